// Two-digit hexadecimal text of a byte, and back.
#include "editor.h"

namespace editor {

// Converts between a byte and its two upper-case hex digits. HEXTOBYTE cuts its text to two
// characters and upper-cases it before HEXBYTE, which checks nothing itself, sees them: "3f"
// becomes 3 * 16 + 15 = 63. Text that is too short or holds another character gives 0 with INORDER
// false, so callers must test INORDER to tell it from "00".
ShortString BYTETOHEX(uint8_t B) {
  auto digit = [](int d) { return static_cast<char>(d <= 9 ? 48 + d : 55 + d); };
  std::string text;
  text += digit(B / 16);
  text += digit(B % 16);
  return text;
}

uint8_t HEXBYTE(char H) { return static_cast<uint8_t>(H <= '9' ? H - 48 : H - 55); }

uint8_t HEXTOBYTE(ShortString H, bool& INORDER) {
  if (H.size() > 2) {
    H = H.view().substr(0, 2);
  }
  INORDER = true;
  std::string text(H.view());
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const bool digit = i < text.size() &&
                       ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'));
    if (!digit) {
      INORDER = false;
      return 0;
    }
  }
  const uint8_t TMP1 = HEXBYTE(text[0]);
  const uint8_t TMP2 = HEXBYTE(text[1]);
  return static_cast<uint8_t>(TMP1 * 16 + TMP2);
}

}  // namespace editor
