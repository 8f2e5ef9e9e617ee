// The window of the boot record's figures.
#include "editor.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

constexpr uint8_t BOOTROW = 7;
constexpr uint8_t BOOTCOL = 25;
constexpr uint8_t BOOTROWS = 13;
constexpr uint8_t BOOTCOLS = 31;
constexpr uint8_t BOOTATTR = 63;  // white on cyan

struct FigureLine {
  const char* label;
  ShortString value;
};

// Every figure is unsigned; widened to 32 bits it never shows as negative.
ShortString figure(uint16_t value) { return vzstring::STRL(static_cast<int32_t>(value)); }

}  // namespace

void SHOWBOOTINFO() {
  ModalWindow window(BOOTROW, BOOTCOL, BOOTROWS, BOOTCOLS, BOOTATTR);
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
  window.close_on_key();
}

}  // namespace editor
