// Saving and restoring rectangles, and scrolling them by one row.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "memory_machine.h"
#include "screen_bench.h"
#include "vzscreen.h"

namespace {

using screen_bench::cell_index;
using screen_bench::changed_bytes;
using screen_bench::pattern_attr;
using screen_bench::pattern_char;
using screen_bench::ScreenTest;

// Checks the rectangle copies and the scrolls of the screen unit against a page whose bytes are
// known in advance. Most tests paint the pattern, make the call, then work out from row and column
// what each byte should be, or compare with a copy of the segment taken earlier. The painted bytes
// run from 0x21 to 0x70 for characters and from 1 to 25 for attributes, so the filler 0xA5 can't
// be mistaken for a copied byte. Painting has to follow the start of the unit, because it writes
// to the segment VIDEOSEG names.
constexpr uint8_t kUntouched = 0xA5;

TEST_F(ScreenTest, SavedBlockHoldsTheCellsRowByRow) {
  struct {
    uint8_t row, col, rows, cols;
  } kCases[] = {
      {6, 24, 16, 35},  // the boot record window and its shadow
      {1, 1, 25, 80},
      {25, 80, 1, 1},
      {3, 5, 10, 73},
  };
  screen_bench::paint_pattern();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + " " +
                 std::to_string(c.rows) + "x" + std::to_string(c.cols));
    // Two bytes a cell, character then attribute: 16 x 35 cells need 1120 bytes.
    const std::size_t size = std::size_t{c.rows} * c.cols * 2;
    std::vector<uint8_t> block(size + 8, kUntouched);
    // The span ends at the exact size, so a byte written too far lands in the 8 filler bytes
    // behind it.
    vzscreen::VZSTORETOMEM(c.row, c.col, c.rows, c.cols, std::span(block).first(size));
    for (int r = 0; r < c.rows; ++r) {
      for (int k = 0; k < c.cols; ++k) {
        // Rows lie packed in the block, with the width of the rectangle as stride and not the 80
        // of the page. For the case 3,5 10x73 the cell r = 1, k = 0 is at byte 146 and comes from
        // row 4, column 5.
        const std::size_t at = (std::size_t{static_cast<unsigned>(r)} * c.cols + k) * 2;
        ASSERT_EQ(block[at], pattern_char(c.row + r, c.col + k)) << "cell " << r << "," << k;
        ASSERT_EQ(block[at + 1], pattern_attr(c.row + r, c.col + k)) << "cell " << r << "," << k;
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(size), block.end()),
              std::vector<uint8_t>(8, kUntouched));
  }
}

TEST_F(ScreenTest, BootWindowBlockStartsWithItsFirstTwoRows) {
  screen_bench::paint_pattern();
  std::vector<uint8_t> block(1120);
  // With 35 cells a row the second row starts at byte 70, and the last cell, row 21 and column 58,
  // takes bytes 1118 and 1119.
  vzscreen::VZSTORETOMEM(6, 24, 16, 35, block);
  EXPECT_EQ(block[0], platform::page_char(6, 24));
  EXPECT_EQ(block[1], platform::page_attr(6, 24));
  EXPECT_EQ(block[70], platform::page_char(7, 24));
  EXPECT_EQ(block[71], platform::page_attr(7, 24));
  EXPECT_EQ(block[1118], platform::page_char(21, 58));
  EXPECT_EQ(block[1119], platform::page_attr(21, 58));
}

TEST_F(ScreenTest, RestoringGivesBackEveryCellAfterAWindowWasDrawn) {
  screen_bench::paint_pattern();
  vzscreen::GOTORC(3, 3);
  vzscreen::VZWRITE(1, 1, 7, "ab");
  // Copied after the VZWRITE, so its two letters belong to the picture that has to come back.
  const std::vector<uint8_t> before = screen_bench::segment();
  std::vector<uint8_t> block(16 * 35 * 2);
  vzscreen::VZSTORETOMEM(6, 24, 16, 35, block);
  vzscreen::VZFILL(6, 24, 16, 35, 0x1F, 177);
  // The box covers rows 7 to 19 and columns 25 to 55, which leaves the shadow room up to row 21
  // and column 58 of the saved rectangle. Whatever was drawn outside that would stay on the page
  // and fail the comparison below.
  vzscreen::BOX(7, 25, 13, 31, 63, vzscreen::DOUBLEBORDER, ' ');
  vzscreen::ADDSHADOW(7, 25, 13, 31);
  // Without a real change here the restore would pass by doing nothing.
  ASSERT_NE(screen_bench::segment(), before);
  // EOSOFS and the cursor are read after the drawing, so that only the restore lies between these
  // values and the checks.
  const uint16_t eosofs = vzscreen::EOSOFS;
  const platform::Display cursor = platform::current_display();
  vzscreen::VZSTORETOSCR(6, 24, 16, 35, block);
  EXPECT_EQ(changed_bytes(before, screen_bench::segment()), std::vector<std::size_t>{});
  EXPECT_EQ(vzscreen::EOSOFS, eosofs) << "saving and restoring leave EOSOFS alone";
  EXPECT_EQ(platform::current_display().cursor_row, cursor.cursor_row);
  EXPECT_EQ(platform::current_display().cursor_col, cursor.cursor_col);
}

TEST_F(ScreenTest, BlockRestoredElsewhereMovesThePicture) {
  screen_bench::paint_pattern();
  const std::vector<uint8_t> before = screen_bench::segment();
  std::vector<uint8_t> block(4 * 10 * 2);
  vzscreen::VZSTORETOMEM(2, 3, 4, 10, block);
  vzscreen::VZSTORETOSCR(15, 60, 4, 10, block);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const bool moved = row >= 15 && row < 19 && col >= 60 && col < 70;
      // The block came from row 2, column 3 and went to row 15, column 60, hence 13 rows and 57
      // columns back: row 18, column 69 has to show row 5, column 12. The two rectangles don't
      // overlap, so the source still shows its own pattern.
      const int from_row = moved ? row - 13 : row;
      const int from_col = moved ? col - 57 : col;
      ASSERT_EQ(platform::page_char(row, col), pattern_char(from_row, from_col))
          << "row " << row << " col " << col;
      ASSERT_EQ(platform::page_attr(row, col), pattern_attr(from_row, from_col))
          << "row " << row << " col " << col;
    }
  }
  // The visible page takes 25 x 80 x 2 = 4000 bytes; the rest of the segment has to stay as it
  // was.
  EXPECT_TRUE(
      std::equal(before.begin() + 4000, before.end(), screen_bench::segment().begin() + 4000));
}

TEST_F(ScreenTest, ZeroSizedRectanglesCopyNothing) {
  // The last case has a size but starts at row 200, below the page. Its offset, 199 x 80 x 2 =
  // 31840, would still fall inside the 64 KiB segment, so a wrong copy shows up as changed bytes
  // instead of a bad access.
  struct {
    uint8_t row, col, rows, cols;
  } kCases[] = {{1, 1, 0, 5}, {1, 1, 5, 0}, {4, 4, 0, 0}, {200, 1, 100, 2}};
  screen_bench::paint_pattern();
  const std::vector<uint8_t> before = screen_bench::segment();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + " " +
                 std::to_string(c.rows) + "x" + std::to_string(c.cols));
    std::vector<uint8_t> block(64, kUntouched);
    vzscreen::VZSTORETOMEM(c.row, c.col, c.rows, c.cols, block);
    EXPECT_EQ(block, std::vector<uint8_t>(64, kUntouched));
    // The block still holds only filler, which the pattern never uses, so a single byte copied to
    // the page would be noticed.
    vzscreen::VZSTORETOSCR(c.row, c.col, c.rows, c.cols, block);
    EXPECT_EQ(changed_bytes(before, screen_bench::segment()), std::vector<std::size_t>{});
  }
}

TEST_F(ScreenTest, BlockSmallerThanTheRectangleIsNeverOverrun) {
  struct {
    std::size_t size;   // bytes the block has; the rectangle needs 3 x 4 x 2 = 24
    std::size_t cells;  // cells that fit
  } kCases[] = {{0, 0}, {1, 0}, {5, 2}, {8, 4}, {23, 11}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("block of " + std::to_string(c.size));
    // Painted again for each case, since the fill further down wipes the page.
    screen_bench::paint_pattern();
    std::vector<uint8_t> storage(c.size + 16, kUntouched);
    const std::span<uint8_t> block = std::span(storage).first(c.size);
    vzscreen::VZSTORETOMEM(10, 20, 3, 4, block);
    for (std::size_t i = c.size; i < storage.size(); ++i) {
      ASSERT_EQ(storage[i], kUntouched) << "byte " << i << " past the block";
    }
    // An odd last byte is half a cell and stays unwritten: a block of 5 takes two cells in bytes 0
    // to 3 and leaves byte 4 alone.
    for (std::size_t i = c.cells * 2; i < c.size; ++i) {
      EXPECT_EQ(storage[i], kUntouched) << "byte " << i << " of a cell that does not fit";
    }
    // The cells that fit come first, row by row: 4 to a row.
    for (std::size_t k = 0; k < c.cells; ++k) {
      const int row = 10 + static_cast<int>(k / 4);
      const int col = 20 + static_cast<int>(k % 4);
      EXPECT_EQ(storage[k * 2], pattern_char(row, col)) << "cell " << k;
    }
    // Restoring from it changes only the cells it holds.
    vzscreen::VZFILL(1, 1, 25, 80, 0x07, '-');
    // The restored cells have characters 0x34 to 0x37 and attributes 10 to 12, so each of their
    // bytes differs from the '-' and 0x07 of this blank page.
    const std::vector<uint8_t> blank = screen_bench::segment();
    vzscreen::VZSTORETOSCR(10, 20, 3, 4, std::span<const uint8_t>(block));
    const std::vector<std::size_t> changed = changed_bytes(blank, screen_bench::segment());
    for (const std::size_t at : changed) {
      const std::size_t cell = at / 2;
      // Turns a page cell back into its place in the block; 9 and 19 are row 10 and column 20
      // counted from 0. Row 11, column 21 is cell 820 and gives (10 - 9) * 4 + (20 - 19) = 5. When
      // no cell fits, no k is below 0 and any change fails.
      const std::size_t k = (cell / 80 - 9) * 4 + (cell % 80 - 19);
      EXPECT_LT(k, c.cells) << "byte " << at << " restored from past the block";
    }
  }
}

TEST_F(ScreenTest, ScrollsMoveOnlyTheirWindow) {
  struct {
    const char* name;
    bool up;
    uint8_t mode;
  } kCases[] = {{"up", true, 3}, {"down", false, 3}, {"up in mode 7", true, 7}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Mode 7 has another segment, so the unit is started anew before the pattern is painted.
    screen_bench::start(machine_, c.mode);
    screen_bench::paint_pattern();
    vzscreen::GOTORC(2, 2);
    vzscreen::VZWRITE(25, 1, 7, "");
    const uint16_t eosofs = vzscreen::EOSOFS;
    if (c.up) {
      vzscreen::VZSCROLLUP(3, 5, 8, 73, 31);
    } else {
      vzscreen::VZSCROLLDOWN(3, 5, 8, 73, 31);
    }
    // The window covers rows 3 to 10 and columns 5 to 77. Scrolling up frees its bottom row,
    // scrolling down its top row.
    const int blank_row = c.up ? 10 : 3;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const bool inside = row >= 3 && row <= 10 && col >= 5 && col <= 77;
        if (inside && row == blank_row) {
          // The pattern has no space and no attribute above 25, so a space with 31 can only come
          // from the scroll.
          ASSERT_EQ(platform::page_char(row, col), ' ') << "row " << row << " col " << col;
          ASSERT_EQ(platform::page_attr(row, col), 31) << "row " << row << " col " << col;
          continue;
        }
        // After a scroll up row 4 shows what row 5 had; after a scroll down it shows row 3. Cells
        // outside the window keep their own row.
        const int from = inside ? (c.up ? row + 1 : row - 1) : row;
        ASSERT_EQ(platform::page_char(row, col), pattern_char(from, col))
            << "row " << row << " col " << col;
        ASSERT_EQ(platform::page_attr(row, col), pattern_attr(from, col))
            << "row " << row << " col " << col;
      }
    }
    EXPECT_EQ(vzscreen::EOSOFS, eosofs);
    // GOTORC(2, 2) counts from 1 and the display from 0, so 1 means the cursor has not moved.
    EXPECT_EQ(platform::current_display().cursor_row, 1);
    EXPECT_EQ(platform::current_display().cursor_col, 1);
  }
}

}  // namespace
