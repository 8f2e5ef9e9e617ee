// Text writes, fills and recolouring: the cells they change and EOSOFS.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memory_machine.h"
#include "screen_bench.h"
#include "vzscreen.h"

namespace {

using screen_bench::cell_index;
using screen_bench::changed_bytes;
using screen_bench::ScreenTest;

// Rows and columns count from 1 and a row has 80 cells, so (5, 14) has index 4 * 80 + 13 = 333.
// The second write takes no position: it starts at the EOSOFS the first one left, so the order of
// the two calls matters.
TEST_F(ScreenTest, WriteThenWriteEosContinuesBehindTheText) {
  vzscreen::VZWRITE(5, 10, 31, "AB");
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(5, 12));
  vzscreen::VZWRITEEOS(62, "CD");
  EXPECT_EQ(vzscreen::EOSOFS, 333) << "the index of (5, 14)";
  const std::string chars = "ABCD";
  const uint8_t attrs[] = {31, 31, 62, 62};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(platform::page_char(5, 10 + i), chars[i]) << "column " << 10 + i;
    EXPECT_EQ(platform::page_attr(5, 10 + i), attrs[i]) << "column " << 10 + i;
  }
  // The blanks on both sides show that neither write spilled over its ends.
  EXPECT_EQ(platform::page_char(5, 14), ' ');
  EXPECT_EQ(platform::page_char(5, 9), ' ');
}

// The attribute argument is 16 bits wide, so a value such as 0x13F can be passed; its low byte
// 0x3F is what reaches the cell. The one value treated differently is SAMEATTR, and -2 sits beside
// it to show that the test is for -1 and not for negative numbers.
TEST_F(ScreenTest, WriteAttributeArgument) {
  struct {
    int16_t attr;
    bool keeps;  // the cell's own attribute stays
    uint8_t written;
  } kCases[] = {
      {vzscreen::SAMEATTR, true, 0},
      {0x13F, false, 0x3F},
      {0x7F07, false, 0x07},
      {-2, false, 0xFE},  // only -1 keeps the attributes
      {0, false, 0x00},
      {0xFF, false, 0xFF},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("attr " + std::to_string(c.attr));
    // Repainting per case gives the cells their pattern attributes back, which the case before may
    // have overwritten.
    screen_bench::paint_pattern();
    const std::vector<uint8_t> before = screen_bench::segment();
    vzscreen::VZWRITE(7, 30, c.attr, "xyz");
    // A written byte that equals the old one does not show up as changed. The loop over this list
    // therefore checks where the changes lie, not how many there are.
    const std::vector<std::size_t> changed = changed_bytes(before, screen_bench::segment());
    for (int i = 0; i < 3; ++i) {
      const int col = 30 + i;
      EXPECT_EQ(platform::page_char(7, col), "xyz"[i]) << "column " << col;
      EXPECT_EQ(platform::page_attr(7, col),
                c.keeps ? screen_bench::pattern_attr(7, col) : c.written)
          << "column " << col;
    }
    // Cell indexes are doubled because a cell takes two bytes, the character and then its
    // attribute. For (7, 30) to (7, 33) the indexes 509 to 512 give the bytes 1018 to 1023.
    for (const std::size_t at : changed) {
      EXPECT_TRUE(at >= cell_index(7, 30) * 2U && at < cell_index(7, 33) * 2U)
          << "byte " << at << " outside the text changed";
    }
    EXPECT_EQ(vzscreen::EOSOFS, cell_index(7, 33));
  }
}

TEST_F(ScreenTest, SameAttrKeepsEachCellsOwnAttribute) {
  const uint8_t attrs[] = {0x1F, 0x4E, 0x70, 0x8A};
  for (int i = 0; i < 4; ++i) {
    // A 1 by 1 fill sets up one cell, so four neighbours can hold four different attributes before
    // the text is laid over them.
    vzscreen::VZFILL(3, static_cast<uint8_t>(11 + i), 1, 1, attrs[i], '.');
  }
  vzscreen::VZWRITE(3, 11, vzscreen::SAMEATTR, "WXYZ");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(platform::page_char(3, 11 + i), "WXYZ"[i]) << "column " << 11 + i;
    EXPECT_EQ(platform::page_attr(3, 11 + i), attrs[i]) << "column " << 11 + i;
  }
  // Column 15 lies behind the filled cells, so the attribute kept there is the 0x07 it had before
  // the test, not the last one in the list.
  vzscreen::VZWRITEEOS(vzscreen::SAMEATTR, "!");
  EXPECT_EQ(platform::page_char(3, 15), '!');
  EXPECT_EQ(platform::page_attr(3, 15), 0x07);
}

// The write runs through consecutive cells and knows no line end. Starting at index 77, five
// characters end at index 82, which is (2, 3). The blank checked after "de" shows that the text
// stops there.
TEST_F(ScreenTest, TextPastColumnEightyContinuesOnTheNextRow) {
  vzscreen::VZWRITE(1, 78, 7, "abcde");
  EXPECT_EQ(platform::page_row(1).substr(77), "abc");
  EXPECT_EQ(platform::page_row(2).substr(0, 3), "de ");
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(2, 3));
}

// An empty text still sets the position, so it can serve to place a later VZWRITEEOS without
// touching a cell.
TEST_F(ScreenTest, EmptyTextOnlyMovesEosofs) {
  const std::vector<uint8_t> before = screen_bench::segment();
  vzscreen::VZWRITE(9, 41, 0x1F, "");
  EXPECT_EQ(screen_bench::segment(), before);
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(9, 41));
  vzscreen::VZWRITEEOS(0x2E, "k");
  EXPECT_EQ(platform::page_char(9, 41), 'k');
  EXPECT_EQ(platform::page_attr(9, 41), 0x2E);
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(9, 42));
}

// The page takes 25 * 80 * 2 = 4000 bytes, so 'p' lands at byte 3998 and the next two characters
// at 4000 and 4002. The write ends at offset 4004, hence an EOSOFS of 2002.
TEST_F(ScreenTest, WritesPastTheLastCellStayInTheSegment) {
  // From the last visible cell on: the page ends, the segment goes on.
  vzscreen::VZWRITE(25, 80, 0x1F, "pqr");
  EXPECT_EQ(platform::page_char(25, 80), 'p');
  const platform::Segment& seg = platform::video_segment(vzscreen::VIDEOSEG);
  EXPECT_EQ(seg[4000], 'q');
  EXPECT_EQ(seg[4001], 0x1F);
  EXPECT_EQ(seg[4002], 'r');
  EXPECT_EQ(vzscreen::EOSOFS, 2002);
  // From the far end of the segment, a 16-bit offset wraps to its start.
  vzscreen::EOSOFS = 32766;
  vzscreen::VZWRITEEOS(0x2F, "WXYZ");
  EXPECT_EQ(seg[65532], 'W');
  EXPECT_EQ(seg[65534], 'X');
  EXPECT_EQ(seg[65535], 0x2F);
  EXPECT_EQ(platform::page_char(1, 1), 'Y');
  EXPECT_EQ(platform::page_char(1, 2), 'Z');
  EXPECT_EQ(platform::page_attr(1, 2), 0x2F);
  EXPECT_EQ(vzscreen::EOSOFS, 2);
  // The farthest cell a row and column can name, with the longest text.
  vzscreen::VZWRITE(255, 255, 7, std::string(255, '#'));
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(255, 255) + 255);
}

// The start is COL minus half the length, rounded down: 17 / 2 = 8 and 40 - 8 = 32. EOSOFS is
// checked for every case, as it gives the end of the text even where there is nothing to read
// back.
TEST_F(ScreenTest, CentredTextStartsHalfItsLengthLeftOfTheColumn) {
  struct {
    uint8_t col;
    std::string text;
    int first_col;
  } kCases[] = {
      {40, "Quelby FAT editor", 32},  // 17 characters: the middle one on column 40
      {40, "abcdef", 37},             // even: the two middle ones on 39 and 40
      {40, "x", 40},
      {40, "", 40},
      {10, std::string(20, 'w'), 0},  // starts at column 0, which is (3, 80)
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("'" + c.text + "' on " + std::to_string(c.col));
    // Without clearing, text left by a longer case would fail the checks for blanks beside a
    // shorter one.
    vzscreen::VZCLRSCR();
    vzscreen::VZWRITEC(4, c.col, vzscreen::SAMEATTR, c.text);
    const int start = cell_index(4, c.first_col);
    EXPECT_EQ(vzscreen::EOSOFS, start + static_cast<int>(c.text.size()));
    // A start at column 0 spreads the text over two rows and would make the substr position -1, so
    // that case is judged by EOSOFS alone: 239 + 20 = 259.
    if (c.first_col >= 1 && !c.text.empty()) {
      EXPECT_EQ(platform::page_row(4).substr(c.first_col - 1, c.text.size()), c.text);
      EXPECT_EQ(platform::page_char(4, c.first_col - 1), ' ');
      EXPECT_EQ(platform::page_char(4, c.first_col + static_cast<int>(c.text.size())), ' ');
    }
  }
}

TEST_F(ScreenTest, ReadAttrReadsTheByteAfterTheCharacter) {
  screen_bench::paint_pattern();
  struct {
    // The cases take in both ends of the first row and the last cell of the page, where a wrong
    // row width or a base of 0 would show.
    uint8_t row, col;
  } kCases[] = {{1, 1}, {1, 80}, {13, 41}, {25, 80}};
  for (const auto& c : kCases) {
    // The int conversion makes the message show numbers; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(vzscreen::VZREADATTR(c.row, c.col), screen_bench::pattern_attr(c.row, c.col))
        << "row " << int{c.row} << " col " << int{c.col};
  }
}

TEST_F(ScreenTest, FillCoversExactlyItsRectangle) {
  struct {
    uint8_t row, col, rows, cols;
  } kCases[] = {
      {1, 1, 25, 80},  // the whole page
      {3, 5, 2, 4},
      {25, 80, 1, 1},
      {10, 70, 3, 11},  // up to column 80
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("fill " + std::to_string(c.row) + "," + std::to_string(c.col) + " " +
                 std::to_string(c.rows) + "x" + std::to_string(c.cols));
    screen_bench::paint_pattern();
    const std::vector<uint8_t> before = screen_bench::segment();
    vzscreen::VZFILL(c.row, c.col, c.rows, c.cols, 31, 177);
    const std::vector<uint8_t> after = screen_bench::segment();
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        // The sums are computed as int, so the bound does not wrap in 8 bits. With column 70 and
        // 11 columns, 80 is the last one inside.
        const bool inside =
            row >= c.row && row < c.row + c.rows && col >= c.col && col < c.col + c.cols;
        const std::size_t at = cell_index(row, col) * 2U;
        // ASSERT leaves the test at the first wrong cell; with EXPECT a bad fill could report
        // thousands of bytes.
        ASSERT_EQ(after[at], inside ? 177 : before[at]) << "row " << row << " col " << col;
        ASSERT_EQ(after[at + 1], inside ? 31 : before[at + 1]) << "row " << row << " col " << col;
      }
    }
    // From byte 4000 on the segment lies behind the visible page, and even the full-page fill must
    // leave it alone.
    EXPECT_TRUE(std::equal(before.begin() + 4000, before.end(), after.begin() + 4000));
  }
}

TEST_F(ScreenTest, AttrRecoloursAndKeepsTheCharacters) {
  screen_bench::paint_pattern();
  const std::vector<uint8_t> before = screen_bench::segment();
  vzscreen::VZATTR(3, 5, 2, 4, 112);
  const std::vector<std::size_t> changed = changed_bytes(before, screen_bench::segment());
  // The expected list is built row by row, which gives ascending offsets, so it can be compared
  // directly with the changed bytes. This needs a pattern in which none of the eight cells already
  // has attribute 112.
  std::vector<std::size_t> expected;
  for (int row = 3; row <= 4; ++row) {
    for (int col = 5; col <= 8; ++col) {
      expected.push_back(cell_index(row, col) * 2U + 1);
      EXPECT_EQ(platform::page_attr(row, col), 112);
    }
  }
  EXPECT_EQ(changed, expected) << "the 8 attribute bytes and nothing else";
}

// The last row and column are kept in 8 bits: 200 + 100 - 1 = 299 becomes 43, which lies before
// 200, so the walk visits no cell.
TEST_F(ScreenTest, EmptyOrWrappingRectanglesChangeNothing) {
  struct {
    uint8_t row, col, rows, cols;
  } kCases[] = {
      {1, 1, 0, 80},    {1, 1, 25, 0},
      {5, 5, 0, 0},     {200, 1, 100, 1},  // the last row passes 255 and wraps below the first
      {1, 200, 1, 100},                    // likewise the last column
  };
  screen_bench::paint_pattern();
  // One snapshot serves the whole table because no case may change anything; a stray write would
  // also show in the cases after it.
  const std::vector<uint8_t> before = screen_bench::segment();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + " " +
                 std::to_string(c.rows) + "x" + std::to_string(c.cols));
    vzscreen::VZFILL(c.row, c.col, c.rows, c.cols, 0x4F, '*');
    vzscreen::VZATTR(c.row, c.col, c.rows, c.cols, 0x4F);
    EXPECT_EQ(changed_bytes(before, screen_bench::segment()), std::vector<std::size_t>{});
  }
}

TEST_F(ScreenTest, ClearScreenBlanksThePageAndHomesTheCursorOnly) {
  screen_bench::paint_pattern();
  // The cursor is moved away from home and given a block shape first, so that the checks at the
  // end can tell a moved cursor from one that was there already.
  vzscreen::GOTORC(12, 34);
  vzscreen::SETCURSOR(vzscreen::CURSORBLOCK);
  vzscreen::VZCLRSCR();
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(platform::page_row(row), std::string(80, ' ')) << "row " << row;
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(platform::page_attr(row, col), 7) << "row " << row << " col " << col;
    }
  }
  const platform::Display d = platform::current_display();
  EXPECT_EQ(d.cursor_row, 0);
  EXPECT_EQ(d.cursor_col, 0);
  EXPECT_EQ(d.cursor_start, 1) << "the shape stays";
  EXPECT_EQ(d.cursor_end, 7);
}

}  // namespace
