// Code page 437 and UTF-8: the one home of both, for the FAT library (names on the disk)
// and the platform (the page's glyphs, outside text). The standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

/// The Unicode code point of code page 437 character `code`, with the PC's glyphs for the
/// control codes 01h..1Fh and 7Fh, and 00h as a blank.
char32_t cp437_code_point(uint8_t code);

/// Writes `cp` (at most 10FFFFh, no surrogate) as UTF-8 at `out`, which has room for
/// four bytes; returns how many it wrote.
std::size_t encode_utf8(char32_t cp, char* out);

/// Appends `cp` (at most 10FFFFh, no surrogate) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

/// Decodes the character at byte `at` of `text` into `cp`; returns its length in bytes,
/// or 0 when the bytes there are not valid UTF-8 (overlong forms and surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& cp);

}  // namespace text
