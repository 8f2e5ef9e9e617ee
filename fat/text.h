// Text inside the library: UTF-8 out of code page 437 and UTF-16 code points. Kept in one
// small place so that one shared home for these conversions can replace it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fat {

/// The Unicode code point of code page 437 character `code`, with the PC's glyphs for the
/// control codes 01h..1Fh and 7Fh, and 00h as a blank.
char32_t cp437_code_point(uint8_t code);

/// Writes `cp` (at most 10FFFFh, no surrogate) as UTF-8 at `out`, which has room for
/// four bytes; returns how many it wrote.
std::size_t encode_utf8(char32_t cp, char* out);

/// Appends `cp` (at most 10FFFFh, no surrogate) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace fat
