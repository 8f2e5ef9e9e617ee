// Framed boxes, shadows, the opening animation and its waits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "screen_bench.h"
#include "vzscreen.h"

namespace {

using screen_bench::cell_index;
using screen_bench::changed_bytes;

struct Inside {
  int row, col, rows, cols;
};

std::string describe(const Inside& in) {
  return "(" + std::to_string(in.row) + ", " + std::to_string(in.col) + ", " +
         std::to_string(in.rows) + ", " + std::to_string(in.cols) + ")";
}

// Border strings: top-left, horizontal, top-right, vertical, bottom-right, bottom-left.
using Border = std::array<uint8_t, 6>;
// clang-format off
const struct {
  vzscreen::BorderKind kind;
  Border codes;
} kBorders[] = {
  // kind                        TL   H    TR   V    BR   BL     (code page 437)
  { vzscreen::NOBORDER,     {  32,  32,  32,  32,  32,  32 } },
  { vzscreen::SINGLEBORDER, { 218, 196, 191, 179, 217, 192 } },
  { vzscreen::DOUBLEBORDER, { 201, 205, 187, 186, 188, 200 } },
  { vzscreen::DTOPSSIDE,    { 213, 205, 184, 179, 190, 212 } },
  { vzscreen::STOPDSIDE,    { 214, 196, 183, 186, 189, 211 } },
};
// clang-format on
const Border& codes_of(vzscreen::BorderKind kind) { return kBorders[kind].codes; }

// Draws a box into a copy of the page the way a window is meant to look: the inside
// filled (unless `fill` is 0), the frame one cell outside it. Rows and columns >= 1.
void draw_box(std::vector<uint8_t>& page, const Inside& in, uint8_t attr, const Border& b,
              uint8_t fill) {
  for (int row = in.row - 1; row <= in.row + in.rows; ++row) {
    for (int col = in.col - 1; col <= in.col + in.cols; ++col) {
      const bool top = row == in.row - 1;
      const bool bottom = row == in.row + in.rows;
      const bool left = col == in.col - 1;
      const bool right = col == in.col + in.cols;
      int code = -1;
      if (top || bottom) {
        code = left ? (top ? b[0] : b[5]) : right ? (top ? b[2] : b[4]) : b[1];
      } else if (left || right) {
        code = b[3];
      } else if (fill != 0) {
        code = fill;
      }
      if (code >= 0) {
        page[cell_index(row, col) * 2U] = static_cast<uint8_t>(code);
        page[cell_index(row, col) * 2U + 1] = attr;
      }
    }
  }
}

// The memory machine, also keeping the page as it is at every wait.
class WaitRecordingMachine : public platform::MemoryMachine {
 public:
  std::vector<std::vector<uint8_t>> pages_at_waits;
  void wait(uint32_t microseconds) override {
    MemoryMachine::wait(microseconds);
    const platform::Display d = platform::current_display();
    pages_at_waits.emplace_back(d.page.begin(), d.page.end());
  }
};

class FramesTest : public testing::Test {
 protected:
  void SetUp() override { screen_bench::start(machine_); }
  void TearDown() override { platform::install(nullptr); }
  WaitRecordingMachine machine_;
};

TEST_F(FramesTest, BoxOfEveryBorderKind) {
  struct {
    Inside in;
    uint8_t attr;
  } kSizes[] = {
      {{12, 25, 1, 30}, 63},
      {{2, 2, 22, 76}, 0x1F},  // the frame on the page's edges
      {{10, 40, 1, 1}, 0x70},
      {{5, 60, 6, 3}, 0x8E},
  };
  for (const auto& border : kBorders) {
    for (const auto& size : kSizes) {
      SCOPED_TRACE("border " + std::to_string(border.kind) + " inside " + describe(size.in));
      screen_bench::paint_pattern();
      std::vector<uint8_t> expected = screen_bench::segment();
      draw_box(expected, size.in, size.attr, border.codes, ' ');
      vzscreen::BOX(static_cast<uint8_t>(size.in.row), static_cast<uint8_t>(size.in.col),
                    static_cast<uint8_t>(size.in.rows), static_cast<uint8_t>(size.in.cols),
                    size.attr, border.kind, ' ');
      EXPECT_EQ(changed_bytes(expected, screen_bench::segment()), std::vector<std::size_t>{});
      EXPECT_EQ(vzscreen::EOSOFS,
                cell_index(size.in.row + size.in.rows, size.in.col + size.in.cols + 1))
          << "EOSOFS: right of the bottom-right corner";
    }
  }
}

TEST_F(FramesTest, SingleBoxOfTheProgressWindow) {
  vzscreen::BOX(12, 25, 1, 30, 63, vzscreen::SINGLEBORDER, ' ');
  const std::string line = std::string(1, '\xDA') + std::string(30, '\xC4') + '\xBF';
  const std::string middle = std::string(1, '\xB3') + std::string(30, ' ') + '\xB3';
  const std::string bottom = std::string(1, '\xC0') + std::string(30, '\xC4') + '\xD9';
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
  std::vector<uint8_t> expected = screen_bench::segment();
  const Inside in{4, 10, 5, 20};
  draw_box(expected, in, 0x4F, codes_of(vzscreen::DOUBLEBORDER), 0);
  vzscreen::BOX(4, 10, 5, 20, 0x4F, vzscreen::DOUBLEBORDER, 0);
  EXPECT_EQ(changed_bytes(expected, screen_bench::segment()), std::vector<std::size_t>{});
  EXPECT_EQ(platform::page_char(6, 15), screen_bench::pattern_char(6, 15));
  EXPECT_EQ(platform::page_attr(6, 15), screen_bench::pattern_attr(6, 15));
}

TEST_F(FramesTest, BoxWithoutRowsOrColumns) {
  screen_bench::paint_pattern();
  const std::vector<uint8_t> before = screen_bench::segment();
  vzscreen::BOX(8, 8, 0, 10, 0x1F, vzscreen::SINGLEBORDER, '#');
  EXPECT_EQ(changed_bytes(before, screen_bench::segment()), std::vector<std::size_t>{})
      << "no rows: nothing at all";

  vzscreen::BOX(8, 8, 3, 0, 0x1F, vzscreen::DOUBLEBORDER, '#');
  std::vector<std::size_t> expected;
  for (int row = 8; row <= 10; ++row) {
    EXPECT_EQ(platform::page_char(row, 7), 186) << "row " << row;
    EXPECT_EQ(platform::page_char(row, 8), 186) << "row " << row;
    EXPECT_EQ(platform::page_attr(row, 7), 0x1F) << "row " << row;
    for (const int col : {7, 8}) {
      expected.push_back(cell_index(row, col) * 2U);
      expected.push_back(cell_index(row, col) * 2U + 1);
    }
  }
  EXPECT_EQ(changed_bytes(before, screen_bench::segment()), expected)
      << "no columns: the two sides and nothing else";
  EXPECT_EQ(vzscreen::EOSOFS, cell_index(10, 9));
}

TEST_F(FramesTest, ShadowAttribute) {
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

// The cells a shadow covers: two columns right of the frame from its second row to one
// below it, and one row below the frame from its third column to its right edge.
std::set<std::pair<int, int>> shadow_cells(const Inside& in) {
  std::set<std::pair<int, int>> cells;
  for (int row = in.row; row <= in.row + in.rows + 1; ++row) {
    cells.insert({row, in.col + in.cols + 1});
    cells.insert({row, in.col + in.cols + 2});
  }
  for (int col = in.col + 1; col <= in.col + in.cols; ++col) {
    cells.insert({in.row + in.rows + 1, col});
  }
  return cells;
}

TEST_F(FramesTest, ShadowDarkensItsCellsOnceAndKeepsTheirCharacters) {
  struct {
    Inside in;
    std::size_t cells;
  } kCases[] = {
      {{12, 25, 1, 30}, 36},
      {{7, 25, 13, 31}, 61},
      {{3, 3, 2, 0}, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("inside " + describe(c.in));
    screen_bench::paint_pattern();
    vzscreen::VZATTR(1, 1, 25, 80, 0x1F);
    vzscreen::BOX(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                  static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols), 0x3E,
                  vzscreen::SINGLEBORDER, ' ');
    const std::vector<uint8_t> before = screen_bench::segment();
    vzscreen::ADDSHADOW(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                        static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols));
    const std::set<std::pair<int, int>> expected = shadow_cells(c.in);
    EXPECT_EQ(expected.size(), c.cells);
    std::set<std::pair<int, int>> changed;
    for (const std::size_t at : changed_bytes(before, screen_bench::segment())) {
      ASSERT_EQ(at % 2, 1U) << "a character changed at byte " << at;
      changed.insert({static_cast<int>(at / 2 / 80 + 1), static_cast<int>(at / 2 % 80 + 1)});
    }
    EXPECT_EQ(changed, expected);
    for (const auto& [row, col] : expected) {
      EXPECT_EQ(platform::page_attr(row, col), 7) << "row " << row << " col " << col;
    }
    const std::vector<uint8_t> once = screen_bench::segment();
    vzscreen::ADDSHADOW(static_cast<uint8_t>(c.in.row), static_cast<uint8_t>(c.in.col),
                        static_cast<uint8_t>(c.in.rows), static_cast<uint8_t>(c.in.cols));
    EXPECT_EQ(screen_bench::segment(), once) << "a second shadow changes nothing";
  }
}

TEST_F(FramesTest, ShadowOverCellsOfDifferentAttributes) {
  vzscreen::BOX(12, 25, 1, 30, 63, vzscreen::SINGLEBORDER, ' ');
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
  EXPECT_EQ(platform::page_attr(12, 55), 63) << "the frame itself: not shadowed";
}

TEST_F(FramesTest, ExplodeDrawsFiveGrowingBoxesTenMillisecondsApart) {
  struct {
    Inside window;
    uint8_t attr;
    vzscreen::BorderKind border;
    Inside steps[5];  // rows 0: the step draws nothing
  } kCases[] = {
      {{7, 25, 13, 31},
       63,
       vzscreen::SINGLEBORDER,
       {{12, 37, 2, 5}, {11, 34, 4, 11}, {9, 32, 7, 16}, {8, 29, 9, 22}, {7, 26, 11, 28}}},
      {{5, 20, 17, 40},
       127,
       vzscreen::SINGLEBORDER,
       {{11, 36, 3, 7}, {10, 32, 6, 14}, {8, 29, 9, 21}, {7, 25, 12, 29}, {5, 21, 15, 36}}},
      {{13, 26, 1, 26},
       63,
       vzscreen::SINGLEBORDER,
       {{13, 0, 0, 0}, {13, 0, 0, 0}, {13, 0, 0, 0}, {13, 0, 0, 0}, {13, 0, 0, 0}}},
      {{4, 10, 16, 60},
       0x1E,
       vzscreen::DOUBLEBORDER,
       {{10, 34, 2, 10}, {9, 29, 5, 21}, {7, 23, 8, 32}, {6, 18, 11, 43}, {4, 12, 14, 54}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("EXPLODE" + describe(c.window));
    screen_bench::paint_pattern();
    const std::vector<uint8_t> start = screen_bench::segment();
    machine_.waits.clear();
    machine_.pages_at_waits.clear();
    vzscreen::EXPLODE(static_cast<uint8_t>(c.window.row), static_cast<uint8_t>(c.window.col),
                      static_cast<uint8_t>(c.window.rows), static_cast<uint8_t>(c.window.cols),
                      c.attr, c.border);
    EXPECT_EQ(machine_.waits, std::vector<uint32_t>(5, 10000));
    ASSERT_EQ(machine_.pages_at_waits.size(), 5U);
    // Each box covers the one before it, so at each wait the page shows that box alone.
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1) + " inside " + describe(c.steps[i]));
      std::vector<uint8_t> expected(start.begin(), start.begin() + 4000);
      if (c.steps[i].rows > 0) {
        draw_box(expected, c.steps[i], c.attr, codes_of(c.border), ' ');
      }
      EXPECT_EQ(changed_bytes(expected, machine_.pages_at_waits[static_cast<std::size_t>(i)]),
                std::vector<std::size_t>{});
    }
    std::vector<uint8_t> expected = start;
    draw_box(expected, c.window, c.attr, codes_of(c.border), ' ');
    EXPECT_EQ(changed_bytes(expected, screen_bench::segment()), std::vector<std::size_t>{})
        << "the finished window, blank inside, no shadow";
  }
}

TEST_F(FramesTest, ExplodeKeepsItsStepsInEightBits) {
  // Row 255 with 22 rows: the centre lies at row 266, so the steps' top rows 264, 262,
  // 260 and 258 are 8, 6, 4 and 2 when kept in a byte, and their boxes land on the page.
  const std::vector<uint8_t> start = screen_bench::segment();
  vzscreen::EXPLODE(255, 10, 22, 22, 0x1F, vzscreen::SINGLEBORDER);
  ASSERT_EQ(machine_.pages_at_waits.size(), 5U);
  const Inside kSteps[] = {{8, 19, 4, 4}, {6, 17, 8, 8}, {4, 15, 12, 12}, {2, 13, 16, 16}};
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + " inside " + describe(kSteps[i]));
    std::vector<uint8_t> expected(start.begin(), start.begin() + 4000);
    draw_box(expected, kSteps[i], 0x1F, codes_of(vzscreen::SINGLEBORDER), ' ');
    EXPECT_EQ(changed_bytes(expected, machine_.pages_at_waits[i]), std::vector<std::size_t>{});
  }
}

TEST_F(FramesTest, DelayAsksForWholeMicroseconds) {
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
    EXPECT_EQ(machine_.waits, std::vector<uint32_t>{c.us}) << "ms " << c.ms;
  }
}

}  // namespace
