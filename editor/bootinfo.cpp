// The window of the boot record's figures.
#include "editor.h"
#include "keyboard.h"
#include "vzscreen.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

constexpr uint8_t BOOTROW = 7;
constexpr uint8_t BOOTCOL = 25;
constexpr uint8_t BOOTROWS = 13;
constexpr uint8_t BOOTCOLS = 31;
constexpr uint8_t BOOTATTR = 63;  // white on cyan

// The frame, the inside and the shadow: rows + 3 by columns + 4 from the frame's corner.
constexpr int kSavedRows = BOOTROWS + 3;
constexpr int kSavedCols = BOOTCOLS + 4;
std::array<uint8_t, kSavedRows * kSavedCols * 2> BOOTSCR{};

struct FigureLine {
  const char* label;
  ShortString value;
};

// Every figure is unsigned; widened to 32 bits it never shows as negative.
ShortString figure(uint16_t value) { return vzstring::STRL(static_cast<int32_t>(value)); }

}  // namespace

void SHOWBOOTINFO() {
  VZSTORETOMEM(BOOTROW - 1, BOOTCOL - 1, kSavedRows, kSavedCols, BOOTSCR);
  EXPLODE(BOOTROW, BOOTCOL, BOOTROWS, BOOTCOLS, BOOTATTR, SINGLEBORDER);
  ADDSHADOW(BOOTROW, BOOTCOL, BOOTROWS, BOOTCOLS);
  VZWRITE(BOOTROW, 29, BOOTATTR, "BOOT RECORD INFORMATION");
  // The rule joins the frame on both sides: tees in place of the vertical lines.
  VZWRITE(BOOTROW + 1, BOOTCOL - 1, BOOTATTR, "\xC3");
  for (uint8_t I = 0; I <= BOOTCOLS; ++I) {
    VZWRITE(BOOTROW + 1, static_cast<uint8_t>(BOOTCOL + I), BOOTATTR, "\xC4");
  }
  VZWRITE(BOOTROW + 1, BOOTCOL + BOOTCOLS, BOOTATTR, "\xB4");
  const FigureLine lines[] = {
      {"Bytes per sector    : ", figure(BYTESPERSECTOR)},
      {"Sectors per cluster : ", figure(SECTORSPERCLUSTER)},
      {"Reserved sectors    : ", figure(RESERVEDSECTORS)},
      {"FAT copies          : ", figure(NUMBEROFFATS)},
      {"Root dir.entries    : ", figure(ROOTENTRIES)},
      {"Total sectors       : ", figure(NUMBEROFSECTORS)},
      {"Media descriptor    : ", BYTETOHEX(MEDIADESCRIPTOR)},
      {"Sectors per FAT     : ", figure(SECTORSPERFAT)},
      {"Sectors per track   : ", figure(SECTORSPERTRACK)},
      {"Sides               : ", figure(NUMBEROFHEADS)},
      {"Hidden sectors      : ", figure(HIDDENSECTORS)},
  };
  uint8_t row = BOOTROW + 2;
  for (const FigureLine& line : lines) {
    VZWRITE(row, 27, SAMEATTR, ShortString(line.label) + line.value);
    ++row;
  }
  keyboard::INKEY(keyboard::CH, keyboard::FK, keyboard::KEY);
  VZSTORETOSCR(BOOTROW - 1, BOOTCOL - 1, kSavedRows, kSavedCols, BOOTSCR);
  keyboard::KEY = keyboard::NULLKEY;
}

}  // namespace editor
