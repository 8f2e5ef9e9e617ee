#include "vzstring.h"

namespace vzstring {

ShortString STRL(int32_t L) {
  // The magnitude is taken unsigned so that the most negative value prints in full.
  uint32_t magnitude = L < 0 ? 0U - static_cast<uint32_t>(L) : static_cast<uint32_t>(L);
  char digits[11];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string text = L < 0 ? "-" : "";
  while (n > 0) {
    text.push_back(digits[--n]);
  }
  return text;
}

ShortString STRLF(int32_t L, uint8_t FIELD) {
  const ShortString text = STRL(L);
  if (text.size() >= FIELD) {
    return text;
  }
  return ShortString(std::string(FIELD - text.size(), ' ')) + text;
}

}  // namespace vzstring
