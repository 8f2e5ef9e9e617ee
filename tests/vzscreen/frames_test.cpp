// Framed boxes, shadows, the opening animation and its waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "memory_machine.h"
#include "screen_bench.h"
#include "vzscreen.h"

namespace {

using screen_bench::cell_index;
using screen_bench::changed_bytes;

// Draws boxes, shadows and the opening animation on an in-memory 25 by 80 page and compares the
// result with snapshots and pictures. The usual path is to paint a known pattern, copy the
// segment, make the drawing call, copy again and compare, so stray writes show up as well as wrong
// cells. Rectangles are given by their inside, with rows and columns counted from 1; the frame
// lies one cell further out on each side. The animation is checked through copies of the page
// taken at its waits, which the machine installed by the fixture collects.
struct Inside {
  int row, col, rows, cols;
};

std::string describe(const Inside& in) {
  return "(" + std::to_string(in.row) + ", " + std::to_string(in.col) + ", " +
         std::to_string(in.rows) + ", " + std::to_string(in.cols) + ")";
}

// Checks that `page` is `before` (both from the page's first cell) with one box over
// it: the inside `in` blank, its frame one cell outside it with `top_left` in the corner,
// all in `attr`, and every other cell as it was. What each border looks like in full is
// pinned by BoxOfEveryBorderKind; here only where a box lies.
void expect_box(const std::vector<uint8_t>& before, const std::vector<uint8_t>& page,
                const Inside& in, uint8_t attr, uint8_t top_left) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      // A cell takes two bytes, the character and then its attribute, so the cell index is doubled
      // to reach the character. Row 2, column 3 is cell 82, with its character at byte 164 and its
      // attribute at 165.
      const std::size_t at = cell_index(row, col) * 2U;
      // True for the whole box, the inside included, so the order of the branches below matters:
      // cells beyond the box first, then the inside, then the corner, and what remains is the
      // border. For the inside {12, 37, 2, 5} the box spans rows 11 to 14 and columns 36 to 42.
      const bool frame = row >= in.row - 1 && row <= in.row + in.rows && col >= in.col - 1 &&
                         col <= in.col + in.cols;
      const bool inside =
          row >= in.row && row < in.row + in.rows && col >= in.col && col < in.col + in.cols;
      if (!frame) {
        // A failed ASSERT leaves this function at the first wrong cell instead of reporting up to
        // 2000 of them, but the calling test carries on. ASSERT also requires the function to
        // return void.
        ASSERT_EQ(page[at], before[at]) << "character beyond the box at " << row << "," << col;
        ASSERT_EQ(page[at + 1], before[at + 1])
            << "attribute beyond the box at " << row << "," << col;
        continue;
      }
      ASSERT_EQ(page[at + 1], attr) << "attribute at " << row << "," << col;
      if (inside) {
        ASSERT_EQ(page[at], ' ') << "inside at " << row << "," << col;
      } else if (row == in.row - 1 && col == in.col - 1) {
        ASSERT_EQ(page[at], top_left) << "corner at " << row << "," << col;
      } else {
        // Any character but a blank passes as border, so this helper suits only borders that are
        // drawn with visible characters; a NOBORDER frame consists of blanks and would fail here.
        ASSERT_NE(page[at], ' ') << "frame at " << row << "," << col;
      }
    }
  }
}

// The memory machine, also keeping the page as it is at every wait.
class WaitRecordingMachine : public platform::MemoryMachine {
 public:
  std::vector<std::vector<uint8_t>> pages_at_waits;
  // Calls the base class first so that the wait is still recorded in waits, then copies the page.
  // A copy is needed because the next step of the animation draws over the same cells. The page is
  // found through current_display, so this works only while a machine is installed.
  void wait(uint32_t microseconds) override {
    MemoryMachine::wait(microseconds);
    const platform::Display d = platform::current_display();
    pages_at_waits.emplace_back(d.page.begin(), d.page.end());
  }
};

// GoogleTest builds a new fixture for each TEST_F, so recorded waits and pages never carry over
// from one test to another. Within a test they do accumulate, and loops that count them must clear
// them first.
class FramesTest : public testing::Test {
 protected:
  void SetUp() override { screen_bench::start(machine_); }
  // Runs before machine_ is destroyed, so the platform is handed a null pointer while the old
  // machine still exists.
  void TearDown() override { platform::install(nullptr); }
  WaitRecordingMachine machine_;
};

TEST_F(FramesTest, BoxOfEveryBorderKind) {
  // Each box over the pattern with a margin of one cell: the pattern's characters are
  // the printable ASCII of their column, its attributes the number of their row.
  struct Case {
    vzscreen::BorderKind kind;
    Inside in;
    uint8_t attr;
    const char* picture;     // the inside, the frame and the margin
    const char* attributes;  // B: the box's attribute, digits: the pattern's rows
  };
  // One picture serves all five border kinds because NOBORDER colours its frame cells too: the
  // inside of two by three becomes four rows of five B. The raw string starts and ends with a line
  // break, which the comparison includes.
  const char* const kTwoByThreeAttributes = R"(
1111111
2BBBBB2
3BBBBB3
4BBBBB4
5BBBBB5
6666666
)";
  const char* const kOneByOneAttributes = R"(
11111
2BBB2
3BBB3
4BBB4
55555
)";
  const Case kCases[] = {
      {vzscreen::NOBORDER,
       {3, 4, 2, 3},
       0x4F,
       R"(
"#$%&'(
"     (
"     (
"     (
"     (
"#$%&'(
)",
       kTwoByThreeAttributes},
      {vzscreen::SINGLEBORDER,
       {3, 4, 2, 3},
       0x4F,
       R"(
"#$%&'(
"┌───┐(
"│   │(
"│   │(
"└───┘(
"#$%&'(
)",
       kTwoByThreeAttributes},
      {vzscreen::DOUBLEBORDER,
       {3, 4, 2, 3},
       0x4F,
       R"(
"#$%&'(
"╔═══╗(
"║   ║(
"║   ║(
"╚═══╝(
"#$%&'(
)",
       kTwoByThreeAttributes},
      {vzscreen::DTOPSSIDE,
       {3, 4, 2, 3},
       0x4F,
       R"(
"#$%&'(
"╒═══╕(
"│   │(
"│   │(
"╘═══╛(
"#$%&'(
)",
       kTwoByThreeAttributes},
      {vzscreen::STOPDSIDE,
       {3, 4, 2, 3},
       0x4F,
       R"(
"#$%&'(
"╓───╖(
"║   ║(
"║   ║(
"╙───╜(
"#$%&'(
)",
       kTwoByThreeAttributes},
      {vzscreen::NOBORDER,
       {3, 10, 1, 1},
       0x8E,
       R"(
()*+,
(   ,
(   ,
(   ,
()*+,
)",
       kOneByOneAttributes},
      {vzscreen::SINGLEBORDER,
       {3, 10, 1, 1},
       0x8E,
       R"(
()*+,
(┌─┐,
(│ │,
(└─┘,
()*+,
)",
       kOneByOneAttributes},
      {vzscreen::DOUBLEBORDER,
       {3, 10, 1, 1},
       0x8E,
       R"(
()*+,
(╔═╗,
(║ ║,
(╚═╝,
()*+,
)",
       kOneByOneAttributes},
      {vzscreen::DTOPSSIDE,
       {3, 10, 1, 1},
       0x8E,
       R"(
()*+,
(╒═╕,
(│ │,
(╘═╛,
()*+,
)",
       kOneByOneAttributes},
      {vzscreen::STOPDSIDE,
       {3, 10, 1, 1},
       0x8E,
       R"(
()*+,
(╓─╖,
(║ ║,
(╙─╜,
()*+,
)",
       kOneByOneAttributes},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("border " + std::to_string(c.kind) + " inside " + describe(c.in));
    // Repainted for every case, since the boxes overlap and the previous one would otherwise show
    // in the margin and in the snapshot.
    screen_bench::paint_pattern();
    const std::vector<uint8_t> before = screen_bench::segment();
    vzscreen::BOX(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                  static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols), c.attr, c.kind,
                  ' ');
    const std::vector<uint8_t> after = screen_bench::segment();
    // Two cells out on each side: one for the frame and one of untouched pattern. The inside {3,
    // 4, 2, 3} gives {1, 2, 6, 7}, rows 1 to 6 and columns 2 to 8, which is why its picture starts
    // with the quotation mark, code 34 for column 2.
    const Inside margin{c.in.row - 2, c.in.col - 2, c.in.rows + 4, c.in.cols + 4};
    EXPECT_EQ(screen_bench::glyphs(after, margin.row, margin.col, margin.rows, margin.cols),
              c.picture);
    EXPECT_EQ(screen_bench::attributes(
                  after, margin.row, margin.col, margin.rows, margin.cols,
                  {{1, '1'}, {2, '2'}, {3, '3'}, {4, '4'}, {5, '5'}, {6, '6'}, {c.attr, 'B'}}),
              c.attributes);
    // The pictures cover only the neighbourhood of the box; this loop covers the rest of the
    // segment. A row is 160 bytes, so byte 164 decodes to row 2, column 3. A write past the page
    // decodes to row 26 or more and fails as well.
    for (const std::size_t at : changed_bytes(before, after)) {
      const int row = static_cast<int>(at / 160 + 1);
      const int col = static_cast<int>(at / 2 % 80 + 1);
      EXPECT_TRUE(row > margin.row && row < margin.row + margin.rows - 1 && col > margin.col &&
                  col < margin.col + margin.cols - 1)
          << "changed beyond the frame: " << row << "," << col;
    }
    // BOX leaves EOSOFS one cell past the last one it drew, counted in cells and not in bytes. For
    // the inside {3, 4, 2, 3} the bottom-right corner is row 5, column 7, so the expected position
    // is row 5, column 8.
    EXPECT_EQ(vzscreen::EOSOFS, cell_index(c.in.row + c.in.rows, c.in.col + c.in.cols + 1))
        << "EOSOFS: right of the bottom-right corner";
  }
}

TEST_F(FramesTest, BoxWhoseFrameIsThePageEdges) {
  screen_bench::paint_pattern();
  const std::vector<uint8_t> before = screen_bench::segment();
  // The largest box whose frame still fits: an inside of 23 by 78 starting at row 2, column 2 puts
  // the frame on rows 1 and 25 and columns 1 and 80.
  vzscreen::BOX(2, 2, 23, 78, 0x1F, vzscreen::SINGLEBORDER, ' ');
  const std::vector<uint8_t> after = screen_bench::segment();
  EXPECT_EQ(screen_bench::glyphs(after, 1, 1, 25, 80), R"(
┌──────────────────────────────────────────────────────────────────────────────┐
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
│                                                                              │
└──────────────────────────────────────────────────────────────────────────────┘
)");
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(platform::page_attr(row, col), 0x1F) << row << "," << col;
    }
  }
  // Column 81 of the last row is the position just past the page, so EOSOFS runs on beyond the
  // edge and is not wrapped or clipped.
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(25, 81));
  // The page ends at byte 4000, which is 25 rows of 80 cells of two bytes; the segment continues
  // after it and must stay as it was.
  EXPECT_TRUE(std::equal(before.begin() + 4000, before.end(), after.begin() + 4000))
      << "nothing past the page";
}

TEST_F(FramesTest, SingleBoxOfTheProgressWindow) {
  vzscreen::BOX(12, 25, 1, 30, 63, vzscreen::SINGLEBORDER, ' ');
  // Compares the raw code page 437 bytes in memory, where the picture tests compare readable
  // glyphs. The leading one-character std::string makes the plus signs join strings; two bare char
  // values would be added as numbers.
  const std::string line = std::string(1, '\xDA') + std::string(30, '\xC4') + '\xBF';
  const std::string middle = std::string(1, '\xB3') + std::string(30, ' ') + '\xB3';
  const std::string bottom = std::string(1, '\xC0') + std::string(30, '\xC4') + '\xD9';
  // Column 24 is offset 23 in the row string, and the width of 32 is the 30 inside columns plus
  // both sides.
  EXPECT_EQ(platform::page_row(11).substr(23, 32), line);
  EXPECT_EQ(platform::page_row(12).substr(23, 32), middle);
  EXPECT_EQ(platform::page_row(13).substr(23, 32), bottom);
  for (int col = 24; col <= 55; ++col) {
    for (int row = 11; row <= 13; ++row) {
      ASSERT_EQ(platform::page_attr(row, col), 63) << "row " << row << " col " << col;
    }
  }
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(13, 56));
}

TEST_F(FramesTest, BoxWithFillZeroDrawsOnlyTheFrame) {
  screen_bench::paint_pattern();
  // A fill of 0 means that the inside is skipped, not filled with character 0: the pattern's
  // characters and its row attributes both remain there, while the frame is drawn in full.
  vzscreen::BOX(4, 10, 2, 4, 0x4F, vzscreen::DOUBLEBORDER, 0);
  const std::vector<uint8_t> after = screen_bench::segment();
  EXPECT_EQ(screen_bench::glyphs(after, 2, 8, 6, 8), R"(
()*+,-./
(╔════╗/
(║*+,-║/
(║*+,-║/
(╚════╝/
()*+,-./
)");
  EXPECT_EQ(screen_bench::attributes(
                after, 2, 8, 6, 8,
                {{2, '2'}, {3, '3'}, {4, '4'}, {5, '5'}, {6, '6'}, {7, '7'}, {0x4F, 'B'}}),
            R"(
22222222
3BBBBBB3
4B4444B4
5B5555B5
6BBBBBB6
77777777
)");
}

TEST_F(FramesTest, BoxWithoutRowsOrColumns) {
  screen_bench::paint_pattern();
  const std::vector<uint8_t> before = screen_bench::segment();
  // Without rows not even the top and bottom lines are drawn. The page therefore still equals the
  // snapshot, and the next call can be compared with the same one.
  vzscreen::BOX(8, 8, 0, 10, 0x1F, vzscreen::SINGLEBORDER, '#');
  EXPECT_EQ(changed_bytes(before, screen_bench::segment()), std::vector<std::size_t>{})
      << "no rows: nothing at all";

  // Without columns the right side, at column 8 + 0, lands directly beside the left one at column
  // 7. There is no top, no bottom and no fill, so the '#' appears nowhere.
  vzscreen::BOX(8, 8, 3, 0, 0x1F, vzscreen::DOUBLEBORDER, '#');
  std::vector<std::size_t> expected;
  for (int row = 8; row <= 10; ++row) {
    EXPECT_EQ(platform::page_char(row, 7), 186) << "row " << row;
    EXPECT_EQ(platform::page_char(row, 8), 186) << "row " << row;
    EXPECT_EQ(platform::page_attr(row, 7), 0x1F) << "row " << row;
    // Builds the offsets in ascending order, character before attribute, to match the list of
    // changed bytes. Every one of them really differs from the pattern, whose characters here are
    // codes 39 and 40 and whose attributes are 8 to 10.
    for (const int col : {7, 8}) {
      expected.push_back(cell_index(row, col) * 2U);
      expected.push_back(cell_index(row, col) * 2U + 1);
    }
  }
  EXPECT_EQ(changed_bytes(before, screen_bench::segment()), expected)
      << "no columns: the two sides and nothing else";
  // The last cell drawn is the right side at row 10, column 8. With no bottom line EOSOFS stays on
  // that row, not on row 11 where a full frame would have ended.
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(10, 9));
}

TEST_F(FramesTest, ShadowAttribute) {
  // The background and blink bits are dropped and the foreground loses its bright bit: 4Ch becomes
  // 4 and 1Eh becomes 6. A foreground of exactly 8 is the exception and stays 8, as for F8h, since
  // removing its bright bit would leave black on black. Results map to themselves, so shading a
  // cell twice equals shading it once.
  struct {
    uint8_t attr, shadow;
  } kCases[] = {
      {0x1F, 7}, {63, 7},   {0x1E, 6}, {8, 8},    {0x70, 0}, {0x00, 0}, {0x07, 7},
      {0x09, 1}, {0x0F, 7}, {0x8F, 7}, {0xF8, 8}, {0x4C, 4}, {0xFF, 7},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(vzscreen::SHADOWATTR(c.attr), c.shadow) << "attr " << int{c.attr};
  }
}

TEST_F(FramesTest, ShadowDarkensItsCellsOnceAndKeepsTheirCharacters) {
  // The shadow: two columns right of the frame from its second row to one below it, and
  // one row below the frame from its third column on. Pictures of the attributes around
  // the box: b the background (1Fh), W the box (3Eh), s the shadow (07h).
  struct {
    Inside in;
    Inside around;
    const char* attributes;
  } kCases[] = {
      {{12, 25, 1, 30}, {10, 23, 6, 36}, R"(
bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWbbb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bbbssssssssssssssssssssssssssssssssb
bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
)"},
      {{7, 25, 13, 31}, {5, 23, 18, 37}, R"(
bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWbbb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWssb
bbbsssssssssssssssssssssssssssssssssb
bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
)"},
      // No columns: the frame is its two sides, the shadow the two columns beside them.
      {{3, 3, 2, 0}, {1, 1, 7, 6}, R"(
bbbbbb
bbbbbb
bWWssb
bWWssb
bbbssb
bbbssb
bbbbbb
)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("inside " + describe(c.in));
    screen_bench::paint_pattern();
    // Levels the attributes only, so that the picture needs one letter for the background. The
    // characters keep the pattern, which lets a changed character be noticed below.
    vzscreen::VZATTR(1, 1, 25, 80, 0x1F);
    vzscreen::BOX(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                  static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols), 0x3E,
                  vzscreen::SINGLEBORDER, ' ');
    // Taken after BOX, so that the comparison isolates what ADDSHADOW changes. The call takes the
    // same inside rectangle as BOX and works out the frame from it.
    const std::vector<uint8_t> before = screen_bench::segment();
    vzscreen::ADDSHADOW(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                        static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols));
    const std::vector<uint8_t> once = screen_bench::segment();
    EXPECT_EQ(screen_bench::attributes(once, c.around.row, c.around.col, c.around.rows,
                                       c.around.cols, {{0x1F, 'b'}, {0x3E, 'W'}, {0x07, 's'}}),
              c.attributes);
    for (const std::size_t at : changed_bytes(before, once)) {
      const int row = static_cast<int>(at / 2 / 80 + 1);
      const int col = static_cast<int>(at / 2 % 80 + 1);
      // Attributes sit at odd offsets, so an even offset would mean that a character was
      // overwritten.
      EXPECT_EQ(at % 2, 1U) << "a character changed at " << row << "," << col;
      EXPECT_TRUE(row > c.around.row && row < c.around.row + c.around.rows - 1 &&
                  col > c.around.col && col < c.around.col + c.around.cols - 1)
          << "shadow beyond the picture's margin at " << row << "," << col;
    }
    vzscreen::ADDSHADOW(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                        static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols));
    EXPECT_EQ(screen_bench::segment(), once) << "a second shadow changes nothing";
  }
}

TEST_F(FramesTest, ShadowOverCellsOfDifferentAttributes) {
  vzscreen::BOX(12, 25, 1, 30, 63, vzscreen::SINGLEBORDER, ' ');
  // With the frame on rows 11 to 13 and columns 24 to 55, these cells probe the limits of the
  // shadow: the top of the side strip, its outer column, the corner where both strips meet, and
  // the first, a middle and the last cell under the frame. They are coloured after BOX and before
  // ADDSHADOW, so the shadow must derive each result from the cell's own attribute.
  struct {
    int row, col;
    uint8_t attr, shadow;
  } kCells[] = {
      {12, 56, 0x1F, 7}, {13, 57, 63, 7},   {14, 56, 0x1E, 6},
      {14, 26, 8, 8},    {14, 55, 0x70, 0}, {14, 40, 0xCB, 3},
  };
  for (const auto& c : kCells) {
    vzscreen::VZATTR(static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.col), 1, 1, c.attr);
  }
  vzscreen::ADDSHADOW(12, 25, 1, 30);
  for (const auto& c : kCells) {
    EXPECT_EQ(platform::page_attr(c.row, c.col), c.shadow)
        << "row " << c.row << " col " << c.col << " attr " << int{c.attr};
  }
  EXPECT_EQ(platform::page_attr(14, 25), 7) << "left of the bottom strip: not shadowed";
  EXPECT_EQ(platform::page_attr(11, 56), 7);
  // Attribute 63 would have become 7 if the shadow had reached the right side of the frame.
  EXPECT_EQ(platform::page_attr(12, 55), 63) << "the frame itself: not shadowed";
}

TEST_F(FramesTest, ExplodeDrawsFiveGrowingBoxesTenMillisecondsApart) {
  struct {
    Inside window;
    uint8_t attr;
    vzscreen::BorderKind border;
    uint8_t top_left;
    // Insides of the intermediate boxes, in drawing order. The window of one row yields five steps
    // without rows, for which only the 0 in rows matters: the page must still equal the start at
    // every wait.
    Inside steps[5];  // rows 0: the step draws nothing
  } kCases[] = {
      {{7, 25, 13, 31},
       63,
       vzscreen::SINGLEBORDER,
       218,
       {{12, 37, 2, 5}, {11, 34, 4, 11}, {9, 32, 7, 16}, {8, 29, 9, 22}, {7, 26, 11, 28}}},
      {{5, 20, 17, 40},
       127,
       vzscreen::SINGLEBORDER,
       218,
       {{11, 36, 3, 7}, {10, 32, 6, 14}, {8, 29, 9, 21}, {7, 25, 12, 29}, {5, 21, 15, 36}}},
      {{13, 26, 1, 26},
       63,
       vzscreen::SINGLEBORDER,
       218,
       {{13, 0, 0, 0}, {13, 0, 0, 0}, {13, 0, 0, 0}, {13, 0, 0, 0}, {13, 0, 0, 0}}},
      {{4, 10, 16, 60},
       0x1E,
       vzscreen::DOUBLEBORDER,
       201,
       {{10, 34, 2, 10}, {9, 29, 5, 21}, {7, 23, 8, 32}, {6, 18, 11, 43}, {4, 12, 14, 54}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("EXPLODE" + describe(c.window));
    screen_bench::paint_pattern();
    const std::vector<uint8_t> start = screen_bench::segment();
    // The machine lives as long as the test, so the records of the previous window must go before
    // the counts of five can hold.
    machine_.waits.clear();
    machine_.pages_at_waits.clear();
    vzscreen::EXPLODE(static_cast<uint8_t>(c.window.row), static_cast<uint8_t>(c.window.col),
                      static_cast<uint8_t>(c.window.rows), static_cast<uint8_t>(c.window.cols),
                      c.attr, c.border);
    // Five waits of 10000 microseconds are due even when the steps draw nothing. The parentheses
    // make five equal elements; braces would make a list of two.
    EXPECT_EQ(machine_.waits, std::vector<uint32_t>(5, 10000));
    ASSERT_EQ(machine_.pages_at_waits.size(), 5U);
    // Each box covers the one before it, so at each wait the page shows that box alone.
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1) + " inside " + describe(c.steps[i]));
      const std::vector<uint8_t>& page = machine_.pages_at_waits[static_cast<std::size_t>(i)];
      if (c.steps[i].rows > 0) {
        expect_box(start, page, c.steps[i], c.attr, c.top_left);
      } else {
        // Only the page was copied at the wait, while start holds the longer segment, so the
        // comparison runs over the length of the page.
        EXPECT_TRUE(std::equal(page.begin(), page.end(), start.begin()));
      }
    }
    // The full window is drawn after the fifth wait and is followed by no wait of its own, so it
    // appears in no recorded page and is read from the segment instead.
    const std::vector<uint8_t> finished = screen_bench::segment();
    SCOPED_TRACE("the finished window, blank inside, no shadow");
    expect_box(start, finished, c.window, c.attr, c.top_left);
    EXPECT_TRUE(std::equal(start.begin() + 4000, start.end(), finished.begin() + 4000));
  }
}

TEST_F(FramesTest, ExplodeKeepsItsStepsInEightBits) {
  // Row 255 with 22 rows: the centre lies at row 266, so the steps' top rows 264, 262,
  // 260 and 258 are 8, 6, 4 and 2 when kept in a byte, and their boxes land on the page.
  const std::vector<uint8_t> start = screen_bench::segment();
  vzscreen::EXPLODE(255, 10, 22, 22, 0x1F, vzscreen::SINGLEBORDER);
  ASSERT_EQ(machine_.pages_at_waits.size(), 5U);
  // The first four steps, each moving two rows up and growing by four. At the same spacing the
  // fifth top row would be 256, which is 0 in a byte and lies above row 1. The inside of one step
  // covers the frame of the step before, so each recorded page can be compared directly with the
  // start.
  const Inside kSteps[] = {{8, 19, 4, 4}, {6, 17, 8, 8}, {4, 15, 12, 12}, {2, 13, 16, 16}};
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + " inside " + describe(kSteps[i]));
    expect_box(start, machine_.pages_at_waits[i], kSteps[i], 0x1F, 218);
  }
}

TEST_F(FramesTest, DelayAsksForWholeMicroseconds) {
  // Milliseconds are turned into microseconds and rounded to the nearest whole number: 1.0004 ms
  // is 1000.4 and gives 1000, while 0.0035 ms is 3.5 and gives 4. Negative and NaN delays become
  // 0, and oversized ones stop at 2147483647, the largest signed 32-bit value.
  struct {
    double ms;
    uint32_t us;
  } kCases[] = {
      {10, 10000},        {0, 0},         {65.536, 65536},  // the high word alone
      {100, 100000},                                        // both words
      {0.0025, 2},                                          // halfway: to the even neighbour
      {0.0035, 4},        {1.0004, 1000}, {-5, 0},          // no wait backwards
      {1e12, 2147483647},                                   // the longest wait a 32-bit count holds
      {std::nan(""), 0},
  };
  for (const auto& c : kCases) {
    machine_.waits.clear();
    vzscreen::VZDELAY(c.ms);
    // Exactly one wait is expected per call, so a delay of zero still reaches the machine. The
    // braces make a list of one element holding c.us; parentheses would make c.us elements of
    // zero.
    EXPECT_EQ(machine_.waits, std::vector<uint32_t>{c.us}) << "ms " << c.ms;
  }
}

}  // namespace
