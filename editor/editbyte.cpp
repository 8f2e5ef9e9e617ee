// Editing the byte under the cursor in the active copy.
#include "editor.h"
#include "keyboard.h"

namespace editor {

void EDITBYTE() {
  // With WINDOFFSET 0 and OFFSET 26 in copy 1, line is 1, ROW 4, p 10 and COL 5 + 30 + 4 = 39.
  const int line = (OFFSET - WINDOFFSET) / 16;
  const auto ROW = static_cast<uint8_t>(line + pane_top(ACTIVEFAT));
  const int p = OFFSET % 16;
  const uint8_t COL = hex_column(p);
  FATTYPE& active = ACTIVEFAT == 1 ? FATBUF1 : FATBUF2;
  const auto at = static_cast<std::size_t>(OFFSET);
  ShortString S = BYTETOHEX(active[at]);
  keyboard::INPUTSTRING(S, ROW, COL, 2, 15, {keyboard::RETURN, keyboard::ESCAPE});
  bool INORDER = false;
  const uint8_t TMP = HEXTOBYTE(S, INORDER);
  if (INORDER) {
    active[at] = TMP;
    CHANGED = true;
    // Must follow the store: on a volume, the CHECKEQUAL run after this edit trusts the block
    // count instead of comparing bytes.
    recount_differences(at, at + 1);
  }
}

}  // namespace editor
