// The two hex panes, the cursor, one-line scrolling and the position displays.
#include <cmath>

#include "editor.h"
#include "vzscreen.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

uint8_t HEXATTR = 31;
uint8_t ACTIVEATTR = 30;
uint16_t LOGSEC1 = 0;
uint16_t LOGSEC2 = 0;

namespace {

ShortString character(uint8_t c) { return ShortString(std::string(1, static_cast<char>(c))); }

}  // namespace

void WRITEFATHEXLINE(uint16_t offset, uint16_t ROW, const FATTYPE& BUFFER) {
  offset = static_cast<uint16_t>((offset / 16) * 16);
  // A line not wholly within 0..MAXOFFSET is not drawn; a negative MAXOFFSET is below
  // every offset.
  if (static_cast<int32_t>(static_cast<uint16_t>(offset + 15)) > static_cast<int32_t>(MAXOFFSET)) {
    return;
  }
  const auto row = static_cast<uint8_t>(ROW);
  for (uint32_t C = offset; C <= static_cast<uint32_t>(offset) + 15; ++C) {
    const int p = static_cast<int>(C % 16);
    if (p == 7) {
      VZWRITE(row, static_cast<uint8_t>(hex_column(7) + 4), SAMEATTR, "-");
    }
    VZWRITE(row, hex_column(p), SAMEATTR, BYTETOHEX(BUFFER[C]));
    VZWRITE(row, static_cast<uint8_t>(62 + p), SAMEATTR, character(BUFFER[C]));
  }
}

void WRITEFATHEX(uint16_t window_offset, uint8_t active_fat) {
  // Unsigned on purpose: a window that starts below 0 gives line starts of 65424 and
  // more, which are not drawn, and wraps to 0 exactly at the line holding offset 0.
  const uint16_t STARTROW = window_offset / 16;
  BOX(3, 2, FATROWS, 78, HEXATTR, SINGLEBORDER, ' ');
  for (int K = 1; K <= FATROWS; ++K) {
    WRITEFATHEXLINE(static_cast<uint16_t>(16 * (STARTROW + K - 1)), static_cast<uint16_t>(K + 2),
                    FATBUF1);
  }
  BOX(13, 2, FATROWS, 78, HEXATTR, SINGLEBORDER, ' ');
  for (int K = 1; K <= FATROWS; ++K) {
    WRITEFATHEXLINE(static_cast<uint16_t>(16 * (STARTROW + K - 1)), static_cast<uint16_t>(K + 12),
                    FATBUF2);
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

void WRITECURSOR(int16_t window_offset, int16_t offset, int16_t ATTR) {
  const auto ROW = static_cast<uint8_t>((offset - window_offset) / 16 + 3);
  const int p = offset % 16;
  const uint8_t COL = hex_column(p);
  const auto char_col = static_cast<uint8_t>(62 + p);
  const auto row2 = static_cast<uint8_t>(ROW + FATROWS + 2);
  VZWRITE(ROW, COL, ATTR, BYTETOHEX(FATBUF1[offset]));
  VZWRITE(row2, COL, ATTR, BYTETOHEX(FATBUF2[offset]));
  VZWRITE(ROW, char_col, ATTR, character(FATBUF1[offset]));
  VZWRITE(row2, char_col, ATTR, character(FATBUF2[offset]));
}

void WRITEFATOFFSET() {
  if (OFFSET < WINDOFFSET && WINDOFFSET > 15) {
    WINDOFFSET = static_cast<int16_t>(WINDOFFSET - 16);
    VZSCROLLDOWN(3, 5, 8, 73, HEXATTR);
    VZSCROLLDOWN(13, 5, 8, 73, HEXATTR);
    WRITEFATHEXLINE(static_cast<uint16_t>(OFFSET), 3, FATBUF1);
    WRITEFATHEXLINE(static_cast<uint16_t>(OFFSET), 13, FATBUF2);
  }
  if (OFFSET >= WINDOFFSET + 128) {
    WINDOFFSET = static_cast<int16_t>(WINDOFFSET + 16);
    VZSCROLLUP(3, 5, 8, 73, HEXATTR);
    VZSCROLLUP(13, 5, 8, 73, HEXATTR);
    WRITEFATHEXLINE(static_cast<uint16_t>(OFFSET), 10, FATBUF1);
    WRITEFATHEXLINE(static_cast<uint16_t>(OFFSET), 20, FATBUF2);
  }
  const bool differ =
      FATBUF1[OFFSET] != FATBUF2[OFFSET] || unreadable_at(static_cast<uint16_t>(OFFSET));
  const int16_t ATTR = differ ? 78 : 62;
  WRITECURSOR(WINDOFFSET, OFFSET, ATTR);
}

void SHOWPOSITION(uint16_t offset, uint8_t active_fat) {
  VZWRITE(23, 64, SAMEATTR, "           ");
  VZWRITE(23, 64, SAMEATTR, vzstring::STRL(offset));
  LOGSEC1 = static_cast<uint16_t>(offset / BYTESPERSECTOR + FAT1ADDR);
  LOGSEC2 = static_cast<uint16_t>(LOGSEC1 + SECTORSPERFAT);
  VZWRITE(2, 65, SAMEATTR, ShortString("[ Sector ") + vzstring::STRLF(LOGSEC1, 3) + " ]");
  VZWRITE(12, 65, SAMEATTR, ShortString("[ Sector ") + vzstring::STRLF(LOGSEC2, 3) + " ]");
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
