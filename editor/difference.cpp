// The difference search and its windows: the list of differing offsets, the notice of
// identical copies, and the notice of a failed save, which sits where that notice does.
#include <algorithm>
#include <string>
#include <vector>

#include "editor.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

constexpr uint8_t NOTICEROW = 13;
constexpr uint8_t NOTICECOL = 26;
constexpr uint8_t NOTICEROWS = 1;
constexpr uint8_t NOTICECOLS = 26;
constexpr uint8_t NOTICEATTR = 63;  // white on cyan

// A one-line window over the panes: opened, one key, the screen given back.
void show_notice(const ShortString& text) {
  ModalWindow window(NOTICEROW, NOTICECOL, NOTICEROWS, NOTICECOLS, NOTICEATTR);
  VZWRITE(NOTICEROW, NOTICECOL + 2, SAMEATTR, text);
  window.close_on_key();
}

// The last offset both passes look at. The buffers end at FATSIZE - 1, whatever a boot
// record may claim.
int32_t last_compared_offset() { return std::min<int32_t>(MAXOFFSET, FATSIZE - 1); }

}  // namespace

void SHOWEQUAL() { show_notice("The FATs are identical."); }

void SHOWWRITEERROR() { show_notice("Error writing FATs !"); }

void SHOWUNREADABLE(uint8_t copy, uint16_t sectors) {
  constexpr std::size_t kWidest = 64;  // a line of the window, margins apart
  const uint8_t first = copy == 1 ? FAT1ADDR : FAT2ADDR;
  std::string numbers;
  int count = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (((sectors >> i) & 1U) != 0) {
      numbers += (count++ == 0 ? "" : ", ") + std::to_string(first + i);
    }
  }
  const std::string names =
      "FAT " + std::to_string(copy) + (count == 1 ? ": sector " : ": sectors ") + numbers;
  const std::string rest =
      std::string("could not be read; ") + (count == 1 ? "its" : "their") + " bytes show as 00";
  // Too long for one line, the sentence breaks after the numbers (nine of three digits
  // still fit a line).
  const std::vector<std::string> lines = names.size() + 1 + rest.size() <= kWidest
                                             ? std::vector<std::string>{names + " " + rest}
                                             : std::vector<std::string>{names, rest};
  std::size_t width = 0;
  for (const std::string& line : lines) {
    width = std::max(width, line.size());
  }
  // Two blank columns each side; centred on the screen, around the notice's row.
  const auto cols = static_cast<uint8_t>(width + 4);
  const auto col = static_cast<uint8_t>(41 - cols / 2);
  const auto row = static_cast<uint8_t>(NOTICEROW - lines.size() / 2);
  ModalWindow window(row, col, static_cast<uint8_t>(lines.size()), cols, NOTICEATTR);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    VZWRITE(static_cast<uint8_t>(row + i), static_cast<uint8_t>(col + 2), SAMEATTR,
            ShortString(lines[i]));
  }
  window.close_on_key();
}

void FINDDIFFERENCE() {
  constexpr uint8_t DIFFROW = 7;
  constexpr uint8_t DIFFCOL = 25;
  constexpr uint8_t DIFFROWS = 13;
  constexpr uint8_t DIFFCOLS = 30;
  constexpr uint8_t DIFFATTR = 63;  // white on cyan
  constexpr int kListed = 10;

  const bool EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
  if (EQUAL) {
    SHOWEQUAL();
    return;
  }
  const int32_t last = last_compared_offset();

  // Each pass looks at offset 0 before it tests the bound.
  std::array<uint16_t, kListed> LIST{};
  uint16_t COUNT = 0;
  uint16_t I = 0;
  do {
    if (FATBUF1[I] != FATBUF2[I] || unreadable_at(I)) {
      LIST[COUNT] = I;
      ++COUNT;
    }
    ++I;
  } while (COUNT < kListed && I <= last);

  uint16_t ABSCOUNT = 0;
  I = 0;
  do {
    if (FATBUF1[I] != FATBUF2[I] || unreadable_at(I)) {
      ++ABSCOUNT;
    }
    ++I;
  } while (I <= last);

  ModalWindow window(DIFFROW, DIFFCOL, DIFFROWS, DIFFCOLS, DIFFATTR);
  VZWRITE(DIFFROW, 27, DIFFATTR, ShortString("Differences : ") + vzstring::STRLF(ABSCOUNT, 4));
  VZWRITE(DIFFROW + 1, 27, DIFFATTR, "Offset    FAT-1    FAT-2");
  const std::string rule6(6, '\xC4');
  const std::string rule5(5, '\xC4');
  VZWRITE(DIFFROW + 2, 27, DIFFATTR, rule6 + "    " + rule5 + "    " + rule5);
  for (I = 1; I <= COUNT; ++I) {
    const uint16_t OFSE = LIST[I - 1];
    const auto row = static_cast<uint8_t>(DIFFROW + 2 + I);
    VZWRITE(row, 28, DIFFATTR, vzstring::STRLF(OFSE, 4));
    VZWRITE(row, 38, DIFFATTR, ShortString("$") + BYTETOHEX(FATBUF1[OFSE]));
    VZWRITE(row, 47, DIFFATTR, ShortString("$") + BYTETOHEX(FATBUF2[OFSE]));
  }
  window.close_on_key();
}

}  // namespace editor
