// The difference search and its window, the list of differing offsets.
#include <algorithm>
#include <string>
#include <vector>

#include "editor.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

// The last offset both passes look at: the buffers end where they end, whatever a boot
// record may claim.
int32_t last_compared_offset() { return static_cast<int32_t>(fat_bytes_held()) - 1; }

}  // namespace

void FINDDIFFERENCE() {
  constexpr uint8_t DIFFROW = 7;
  constexpr uint8_t DIFFCOL = 25;
  constexpr uint8_t DIFFROWS = 13;
  constexpr uint8_t DIFFCOLS = 30;
  constexpr uint8_t DIFFATTR = 63;  // white on cyan
  constexpr int kListed = 10;

  if (CHECKEQUAL(FATBUF1, FATBUF2)) {
    SHOWEQUAL();
    return;
  }
  const int32_t last = last_compared_offset();

  // Each pass looks at offset 0 before it tests the bound.
  std::array<uint16_t, kListed> LIST{};
  uint16_t COUNT = 0;
  uint16_t at = 0;
  do {
    if (FATBUF1[at] != FATBUF2[at] || unreadable_at(at)) {
      LIST[COUNT] = at;
      ++COUNT;
    }
    ++at;
  } while (COUNT < kListed && at <= last);

  uint16_t ABSCOUNT = 0;
  at = 0;
  do {
    if (FATBUF1[at] != FATBUF2[at] || unreadable_at(at)) {
      ++ABSCOUNT;
    }
    ++at;
  } while (at <= last);

  ModalWindow window(DIFFROW, DIFFCOL, DIFFROWS, DIFFCOLS, DIFFATTR);
  VZWRITE(DIFFROW, 27, DIFFATTR, ShortString("Differences : ") + vzstring::STRLF(ABSCOUNT, 4));
  VZWRITE(DIFFROW + 1, 27, DIFFATTR, "Offset    FAT-1    FAT-2");
  const std::string rule6(6, '\xC4');
  const std::string rule5(5, '\xC4');
  VZWRITE(DIFFROW + 2, 27, DIFFATTR, rule6 + "    " + rule5 + "    " + rule5);
  for (uint16_t i = 1; i <= COUNT; ++i) {
    const uint16_t OFSE = LIST[i - 1];
    const auto row = static_cast<uint8_t>(DIFFROW + 2 + i);
    VZWRITE(row, 28, DIFFATTR, vzstring::STRLF(OFSE, 4));
    VZWRITE(row, 38, DIFFATTR, ShortString("$") + BYTETOHEX(FATBUF1[OFSE]));
    VZWRITE(row, 47, DIFFATTR, ShortString("$") + BYTETOHEX(FATBUF2[OFSE]));
  }
  window.close_on_key();
}

}  // namespace editor
