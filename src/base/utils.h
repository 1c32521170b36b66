// Text measurement in grapheme clusters, and small process helpers; all in
// utils.cc.
#pragma once

#include <cstdint>
#include <string>

// Directory of the running executable without a trailing slash, from
// /proc/self/exe; "" if unknown. Any thread.
std::string get_exe_dir();

// Appends one formatted line to "/tmp/log.txt" (diagnostics only), in one
// write so threads' lines never mix; cut at 4094 bytes. Writes nothing when
// the file cannot be opened or is a link or another user's. Any thread.
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Grapheme clusters of a NUL-terminated string (null gives 0), or of its
// first len bytes, which may hold NUL bytes. Pure, like the column helpers
// below.
uint32_t grapheme_strlen(const char *str);
uint32_t grapheme_strlen(const char *str, uint32_t len);

// Column (cluster index) of the cluster holding byte_offset of a line; a final
// newline is not part of the line.
uint32_t get_visual_col_from_bytes(const char *str, uint32_t byte_offset);
uint32_t get_visual_col_from_bytes(const char *str, uint32_t len, uint32_t byte_offset);

// Byte offset where cluster `column` of a line starts (the line's length, its
// newline excluded, when the line has fewer clusters).
uint32_t get_bytes_from_visual_col(const char *str, uint32_t column);
uint32_t get_bytes_from_visual_col(const char *str, uint32_t len, uint32_t column);
