// UTF-8 decoding, for every reader of outside text.
#include "platform.h"

namespace platform {

// Returns 0 at or past the end too; `cp` is written only on success, so test the length before
// using it or advancing.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& cp) {
  if (at >= text.size()) {
    return 0;
  }
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // C0 and C1 could only begin overlong forms, so the later overlong check can skip length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) {
      return 0;
    }
    // E2 82 AC builds up as 0x2, 0x82, then 0x20AC.
    value = (value << 6) | (byte(k) & 0x3F);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  // Lead F4 can still overshoot: F4 90 80 80 gives 0x110000.
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  cp = value;
  return length;
}

}  // namespace platform
