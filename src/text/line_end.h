// The bytes that frame a file's text and stay as they are: the line end of
// each line (LF or CR LF), and a UTF-8 byte order mark at the start. The
// cursor stands inside neither. Defined in line_end.cc; pure, main thread
// (the rope is read without a lock: the main thread is its only writer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lines.h"

// The line end a line has, or that a new line takes.
enum LineEnd : uint8_t { LINE_END_LF = 0, LINE_END_CRLF = 1 };

// The bytes of a line end.
inline std::string_view line_end_bytes(LineEnd end) { return end == LINE_END_CRLF ? "\r\n" : "\n"; }

// The bytes a UTF-8 byte order mark takes.
constexpr uint32_t BOM_LEN = 3;

// Whether the line ends in CR LF: a CR right before its newline. The last
// line, having no newline, never does.
bool line_has_crlf(Knot *root, const LineExtent &extent);
// The line's bytes before its line end: len, less the CR of a CR LF. The
// cursor's last place on the line.
uint32_t line_text_len(Knot *root, const LineExtent &extent);
// The line's line end, or when it has none (the last line) `fallback`.
LineEnd line_end_of(Knot *root, const LineExtent &extent, LineEnd fallback);
// The first byte the cursor may stand on in the text: past a UTF-8 byte
// order mark at its start, else 0.
uint32_t text_first_byte(Knot *root);
// The first byte the cursor may stand on in line `line`.
inline uint32_t line_first_byte(Knot *root, uint32_t line) { return line == 0 ? text_first_byte(root) : 0; }
// Makes every LF of bytes not already after a CR into CR LF, for text put
// into a line whose line end is CR LF.
std::string with_crlf(std::string_view bytes);
