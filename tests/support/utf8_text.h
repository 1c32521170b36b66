// Builds UTF-8 test text from code points.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Appends code point cp (at most U+10FFFF) to out as UTF-8.
void append_utf8(std::string &out, uint32_t cp);

// The code points as one UTF-8 string.
std::string utf8(std::initializer_list<uint32_t> cps);
