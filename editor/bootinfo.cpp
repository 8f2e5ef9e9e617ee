// The window of the boot record's figures.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor.h"
#include "platform.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

constexpr uint8_t BOOTROW = 7;
constexpr uint8_t BOOTCOL = 25;
constexpr uint8_t BOOTROWS = 13;  // the title, its rule and the boot record's figures
constexpr std::size_t kBootFigures = 11;
constexpr uint8_t BOOTCOLS = 31;
constexpr uint8_t BOOTATTR = 63;  // white on cyan
// The figures start 24 columns into the window and keep two blank columns after them.
constexpr std::size_t kFigureColumn = 24;
constexpr std::size_t kRightMargin = 2;
constexpr std::string_view kTitle = "BOOT RECORD INFORMATION";

struct FigureLine {
  const char* label;
  ShortString value;
};

// Every figure is unsigned, the widest 32 bits.
ShortString figure(uint32_t value) { return ShortString(std::to_string(value)); }

// A container image keeps the geometry it was imaged with, which the boot record need not
// agree with: cylinders x sides x sectors per track, when its sides or sectors per track
// are not the boot record's. A raw image's geometry is its size's, so it has none to show.
std::optional<ShortString> container_geometry() {
  if (platform::drive_format(DRIVE).empty()) {
    return std::nullopt;
  }
  platform::Registers r;
  r.set_ah(0x08);
  r.set_dl(DRIVE);
  platform::disk_service(r);
  if (r.ah() != platform::kDiskOk) {
    return std::nullopt;
  }
  const unsigned sectors = r.cl() & 0x3FU;
  const unsigned heads = r.dh() + 1U;
  const unsigned cylinders = (r.ch() | ((r.cl() & 0xC0U) << 2U)) + 1U;
  if (sectors == SECTORSPERTRACK && heads == NUMBEROFHEADS) {
    return std::nullopt;
  }
  return ShortString(std::to_string(cylinders) + "x" + std::to_string(heads) + "x" +
                     std::to_string(sectors));
}

}  // namespace

void SHOWBOOTINFO() {
  // A disk too large for the 16-bit total gives it in the 32-bit field.
  const uint32_t total = NUMBEROFSECTORS != 0 ? NUMBEROFSECTORS : large_total_sectors;
  std::vector<FigureLine> lines = {
      {"Bytes per sector    : ", figure(BYTESPERSECTOR)},
      {"Sectors per cluster : ", figure(SECTORSPERCLUSTER)},
      {"Reserved sectors    : ", figure(RESERVEDSECTORS)},
      {"FAT copies          : ", figure(NUMBEROFFATS)},
      {"Root dir.entries    : ", figure(ROOTENTRIES)},
      {"Total sectors       : ", figure(total)},
      {"Media descriptor    : ", BYTETOHEX(MEDIADESCRIPTOR)},
      {"Sectors per FAT     : ", figure(SECTORSPERFAT)},
      {"Sectors per track   : ", figure(SECTORSPERTRACK)},
      {"Sides               : ", figure(NUMBEROFHEADS)},
      {"Hidden sectors      : ", figure(HIDDENSECTORS)},
  };
  if (std::optional<ShortString> geometry = container_geometry()) {
    lines.push_back({"Image geometry      : ", *geometry});
  }
  // The usual window holds five digits; a wider figure widens it to the right.
  std::size_t widest = 0;
  for (const FigureLine& line : lines) {
    widest = std::max(widest, line.value.size());
  }
  const auto cols =
      static_cast<uint8_t>(std::max<std::size_t>(BOOTCOLS, kFigureColumn + widest + kRightMargin));
  const auto rows = static_cast<uint8_t>(BOOTROWS + lines.size() - kBootFigures);
  ModalWindow window(BOOTROW, BOOTCOL, rows, cols, BOOTATTR);
  VZWRITE(BOOTROW, static_cast<uint8_t>(BOOTCOL + (cols - kTitle.size()) / 2), BOOTATTR,
          ShortString(kTitle));
  // The rule joins the frame on both sides: tees in place of the vertical lines.
  VZWRITE(BOOTROW + 1, BOOTCOL - 1, BOOTATTR, "\xC3");
  for (uint8_t i = 0; i <= cols; ++i) {
    VZWRITE(BOOTROW + 1, static_cast<uint8_t>(BOOTCOL + i), BOOTATTR, "\xC4");
  }
  VZWRITE(BOOTROW + 1, static_cast<uint8_t>(BOOTCOL + cols), BOOTATTR, "\xB4");
  uint8_t row = BOOTROW + 2;
  for (const FigureLine& line : lines) {
    VZWRITE(row, 27, SAMEATTR, ShortString(line.label) + line.value);
    ++row;
  }
  window.close_on_key();
}

}  // namespace editor
