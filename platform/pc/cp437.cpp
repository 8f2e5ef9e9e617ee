// Code page 437 on the text page: the glyph of every character it can hold, and the way
// back from outside text.
#include <array>

#include "platform.h"
#include "text.h"

namespace platform {

std::string_view cp437_glyph(uint8_t code) {
  static const std::array<std::string, 256> kGlyphs = [] {
    std::array<std::string, 256> glyphs;
    for (std::size_t c = 0; c < glyphs.size(); ++c) {
      text::append_utf8(glyphs[c], text::cp437_code_point(static_cast<uint8_t>(c)));
    }
    return glyphs;
  }();
  return kGlyphs[code];
}

std::optional<uint8_t> cp437_from_unicode(char32_t cp) {
  for (int code = 1; code < 256; ++code) {
    if (text::cp437_code_point(static_cast<uint8_t>(code)) == cp) {
      return static_cast<uint8_t>(code);
    }
  }
  return std::nullopt;
}

std::string cp437_from_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = text::decode_utf8(text, i, cp);
    std::optional<uint8_t> code;
    if (n != 0 && cp >= 0x20 && cp != 0x7F) {
      code = cp < 0x7F ? static_cast<uint8_t>(cp) : cp437_from_unicode(cp);
    }
    out += static_cast<char>(code.value_or('?'));
    i += n != 0 ? n : 1;
  }
  return out;
}

}  // namespace platform
