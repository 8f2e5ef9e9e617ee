// The two hex panes, the cursor, one-line scrolling and the position displays.
#include <algorithm>
#include <cmath>
#include <string>

#include "editor.h"
#include "vzscreen.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

uint8_t HEXATTR = 31;
uint8_t ACTIVEATTR = 30;
uint32_t LOGSEC1 = 0;
uint32_t LOGSEC2 = 0;

namespace {

ShortString character(uint8_t c) { return ShortString(std::string(1, static_cast<char>(c))); }

// A floppy's offsets are 16-bit, as the DOS program's were: a window that starts below 0
// wraps to the top of the 64 KB and back to 0 exactly at the line holding offset 0. A
// volume's FAT is larger than that, and its offsets never start below 0.
bool wraps_at_16_bits() { return !on_volume(); }

// The digits of the panes' sector numbers: three on a floppy, as many as the last sector
// of copy 2 needs on a volume, so that the title keeps its place as the cursor moves.
uint8_t sector_digits() {
  if (!on_volume()) {
    return 3;
  }
  const uint32_t last = fat_first_sector(2) + boot_layout.layout.sectors_per_fat - 1;
  return static_cast<uint8_t>(std::max<std::size_t>(3, std::to_string(last).size()));
}

}  // namespace

void WRITEFATHEXLINE(int64_t offset, uint16_t ROW, const FATTYPE& BUFFER) {
  if (wraps_at_16_bits()) {
    offset = static_cast<uint16_t>(offset);
  }
  offset = offset / 16 * 16;
  // A line not wholly within 0..MAXOFFSET is not drawn; a negative MAXOFFSET is below
  // every offset.
  const int64_t last = wraps_at_16_bits() ? static_cast<uint16_t>(offset + 15) : offset + 15;
  if (offset < 0 || last > int64_t{MAXOFFSET}) {
    return;
  }
  const auto row = static_cast<uint8_t>(ROW);
  for (auto C = static_cast<std::size_t>(offset); C <= static_cast<std::size_t>(offset) + 15; ++C) {
    const int p = static_cast<int>(C % 16);
    if (p == 7) {
      VZWRITE(row, static_cast<uint8_t>(hex_column(7) + 4), SAMEATTR, "-");
    }
    VZWRITE(row, hex_column(p), SAMEATTR, BYTETOHEX(BUFFER[C]));
    VZWRITE(row, static_cast<uint8_t>(62 + p), SAMEATTR, character(BUFFER[C]));
  }
}

void WRITEFATHEX(int64_t window_offset, uint8_t active_fat) {
  // On a floppy unsigned on purpose: a window that starts below 0 gives line starts of
  // 65424 and more, which are not drawn, and wraps to 0 exactly at the line holding
  // offset 0.
  const int64_t STARTROW =
      wraps_at_16_bits() ? static_cast<uint16_t>(window_offset) / 16 : window_offset / 16;
  BOX(3, 2, FATROWS, 78, HEXATTR, SINGLEBORDER, ' ');
  for (int K = 1; K <= FATROWS; ++K) {
    WRITEFATHEXLINE(16 * (STARTROW + K - 1), static_cast<uint16_t>(K + 2), FATBUF1);
  }
  BOX(13, 2, FATROWS, 78, HEXATTR, SINGLEBORDER, ' ');
  for (int K = 1; K <= FATROWS; ++K) {
    WRITEFATHEXLINE(16 * (STARTROW + K - 1), static_cast<uint16_t>(K + 12), FATBUF2);
  }
  const uint8_t R = pane_top(active_fat);
  BOX(R, 2, FATROWS, 78, ACTIVEATTR, DOUBLEBORDER, 0);
  VZWRITE(2, 3, SAMEATTR, "[ FAT copy  1 ]");
  VZWRITE(12, 3, SAMEATTR, "[ FAT copy  2 ]");
  VZWRITE(R, 80, SAMEATTR, character(24));
  VZWRITE(static_cast<uint8_t>(R + 7), 80, SAMEATTR, character(25));
  for (int i = 1; i <= 6; ++i) {
    VZWRITE(static_cast<uint8_t>(R + i), 80, SAMEATTR, character(177));
  }
}

void WRITECURSOR(int32_t window_offset, int32_t offset, int16_t ATTR) {
  const auto ROW = static_cast<uint8_t>((offset - window_offset) / 16 + 3);
  const auto at = static_cast<std::size_t>(offset);
  const int p = offset % 16;
  const uint8_t COL = hex_column(p);
  const auto char_col = static_cast<uint8_t>(62 + p);
  const auto row2 = static_cast<uint8_t>(ROW + FATROWS + 2);
  VZWRITE(ROW, COL, ATTR, BYTETOHEX(FATBUF1[at]));
  VZWRITE(row2, COL, ATTR, BYTETOHEX(FATBUF2[at]));
  VZWRITE(ROW, char_col, ATTR, character(FATBUF1[at]));
  VZWRITE(row2, char_col, ATTR, character(FATBUF2[at]));
}

void WRITEFATOFFSET() {
  if (OFFSET < WINDOFFSET && WINDOFFSET > 15) {
    WINDOFFSET -= 16;
    VZSCROLLDOWN(3, 5, 8, 73, HEXATTR);
    VZSCROLLDOWN(13, 5, 8, 73, HEXATTR);
    WRITEFATHEXLINE(OFFSET, 3, FATBUF1);
    WRITEFATHEXLINE(OFFSET, 13, FATBUF2);
  }
  if (OFFSET >= WINDOFFSET + 128) {
    WINDOFFSET += 16;
    VZSCROLLUP(3, 5, 8, 73, HEXATTR);
    VZSCROLLUP(13, 5, 8, 73, HEXATTR);
    WRITEFATHEXLINE(OFFSET, 10, FATBUF1);
    WRITEFATHEXLINE(OFFSET, 20, FATBUF2);
  }
  const auto at = static_cast<std::size_t>(OFFSET);
  const bool differ = FATBUF1[at] != FATBUF2[at] || unreadable_at(static_cast<uint32_t>(OFFSET));
  const int16_t ATTR = differ ? 78 : 62;
  WRITECURSOR(WINDOFFSET, OFFSET, ATTR);
}

void SHOWPOSITION(uint32_t offset, uint8_t active_fat) {
  VZWRITE(23, 64, SAMEATTR, "           ");
  VZWRITE(23, 64, SAMEATTR, std::to_string(offset));
  if (on_volume()) {
    LOGSEC1 = offset / BYTESPERSECTOR + fat_first_sector(1);
    LOGSEC2 = offset / BYTESPERSECTOR + fat_first_sector(2);
  } else {
    LOGSEC1 = static_cast<uint16_t>(offset / BYTESPERSECTOR + FAT1ADDR);
    LOGSEC2 = static_cast<uint16_t>(LOGSEC1 + SECTORSPERFAT);
  }
  // The title ends where the floppy's does, a wider number reaching further left.
  const uint8_t digits = sector_digits();
  const auto title_col = static_cast<uint8_t>(65 - (digits - 3));
  const auto title = [digits](uint32_t sector) {
    std::string number = std::to_string(sector);
    return "[ Sector " + std::string(digits - std::min<std::size_t>(digits, number.size()), ' ') +
           number + " ]";
  };
  VZWRITE(2, title_col, SAMEATTR, title(LOGSEC1));
  VZWRITE(12, title_col, SAMEATTR, title(LOGSEC2));
  const int START = pane_top(active_fat);
  // The marker row: 0 for the first tenth of the offsets, 5 for the last, 1..4 a fifth
  // each; std::round takes halves away from zero.
  const auto marker = static_cast<uint8_t>(
      std::round(static_cast<double>(offset) / static_cast<double>(MAXOFFSET) * 5.0));
  if (marker > 0) {
    VZWRITE(static_cast<uint8_t>(START + marker), 80, SAMEATTR, character(177));
  }
  VZWRITE(static_cast<uint8_t>(START + marker + 1), 80, SAMEATTR, character(177));
  if (marker < 5) {
    VZWRITE(static_cast<uint8_t>(START + marker + 2), 80, SAMEATTR, character(177));
  }
  VZWRITE(static_cast<uint8_t>(START + marker + 1), 80, SAMEATTR, character(219));
}

}  // namespace editor
