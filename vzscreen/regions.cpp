// Saving and restoring screen rectangles, and scrolling them through the BIOS.
#include "platform.h"
#include "vzscreen.h"

namespace vzscreen {
namespace {

// Scratch registers for the BIOS calls of this file; scroll clears them before use, so nothing
// carries over between calls.
platform::Registers REGS;

// Calls `copy(page offset, block offset)` for each cell of the rectangle, row by row, as
// long as the block of `block_size` bytes has room for it.
template <typename Copy>
void each_saved_cell(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, std::size_t block_size,
                     Copy copy) {
  // The sums wrap in 8 bits: row 200 with 100 rows gives 43, and the walk is refused. A last
  // column before COL needs no test, as the inner loop then does not run.
  const auto last_row = static_cast<uint8_t>(ROW + ROWS - 1);
  const auto last_col = static_cast<uint8_t>(COL + COLS - 1);
  if (last_row < ROW) {
    return;
  }
  std::size_t at = 0;
  // The counters are int because a uint8_t could never pass a last row or column of 255.
  for (int row = ROW; row <= last_row; ++row) {
    for (int col = COL; col <= last_col; ++col) {
      // Cells are copied whole or not at all: a 5-byte block takes two cells and its last byte is
      // not used.
      if (at + 2 > block_size) {
        return;
      }
      copy(static_cast<uint16_t>(platform::cell_offset(row, col)), at);
      at += 2;
    }
  }
}

void scroll(uint8_t service, uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS,
            uint8_t BLANKATTR) {
  REGS = {};
  REGS.set_ah(service);
  // One line per call; the BIOS takes a count of 0 as a request to blank the whole window.
  REGS.set_al(1);
  REGS.set_bh(BLANKATTR);
  REGS.set_ch(static_cast<uint8_t>(ROW - 1));
  REGS.set_cl(static_cast<uint8_t>(COL - 1));
  // The BIOS wants inclusive corners counted from 0: row 3 with 2 rows gives 2 in CH and 3 in DH.
  REGS.set_dh(static_cast<uint8_t>(ROW + ROWS - 2));
  REGS.set_dl(static_cast<uint8_t>(COL + COLS - 2));
  platform::video_service(REGS);
}

}  // namespace

void VZSTORETOMEM(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, std::span<uint8_t> DEST) {
  platform::Segment& seg = platform::video_segment(VIDEOSEG);
  each_saved_cell(ROW, COL, ROWS, COLS, DEST.size(), [&](uint16_t offset, std::size_t at) {
    DEST[at] = seg[offset];
    DEST[at + 1] = seg[static_cast<uint16_t>(offset + 1)];
  });
}

// The block carries no size of its own, so another width would put its cells in the wrong columns.
void VZSTORETOSCR(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS,
                  std::span<const uint8_t> SOURCE) {
  platform::Segment& seg = platform::video_segment(VIDEOSEG);
  each_saved_cell(ROW, COL, ROWS, COLS, SOURCE.size(), [&](uint16_t offset, std::size_t at) {
    seg[offset] = SOURCE[at];
    seg[static_cast<uint16_t>(offset + 1)] = SOURCE[at + 1];
  });
}

void VZSCROLLUP(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t BLANKATTR) {
  scroll(0x06, ROW, COL, ROWS, COLS, BLANKATTR);
}

void VZSCROLLDOWN(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t BLANKATTR) {
  scroll(0x07, ROW, COL, ROWS, COLS, BLANKATTR);
}

}  // namespace vzscreen
