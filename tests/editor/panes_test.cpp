// The panes' layout, the position displays and the status rows, drawn directly.
#include <gtest/gtest.h>

#include "editor.h"
#include "fixture.h"
#include "vzscreen.h"

namespace {

// Calls the drawing routines without the key loop and reads the result back from the screen page.
// The editor keeps its state in globals, so SetUp gives each test the same starting values: nine
// sectors per copy, one reserved sector, and two equal buffers.
class Panes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine goes in first, ahead of the screen setup and all drawing.
    platform::install(&machine_);
    vzscreen::VZINIT();
    set_geometry(9);
    editor::ARGS = {"a:"};
    editor::OFFSET = 0;
    // Equal fill in both buffers means the copies differ only where a test changes a byte.
    editor::FATBUF1.fill(0x11);
    editor::FATBUF2.fill(0x11);
  }
  // Derives the addresses the editor works with: 9 sectors per copy and 1 reserved put copy 1 at
  // sector 1, copy 2 at sector 10 and the last offset at 4607. Tests call it again to change the
  // layout before drawing.
  static void set_geometry(uint16_t sectors_per_fat, uint16_t reserved = 1) {
    editor::BYTESPERSECTOR = 512;
    editor::SECTORSPERFAT = sectors_per_fat;
    editor::RESERVEDSECTORS = reserved;
    editor::FAT1ADDR = static_cast<uint8_t>(reserved);
    editor::FAT2ADDR = static_cast<uint8_t>(reserved + sectors_per_fat);
    editor::MAXOFFSET = static_cast<int16_t>(512 * sectors_per_fat - 1);
  }
  // Rows and columns count from 1 as on the screen, hence the shift by one for substr.
  static std::string text(int row, int col, int length) {
    return platform::page_row(row).substr(static_cast<std::size_t>(col - 1),
                                          static_cast<std::size_t>(length));
  }
  platform::MemoryMachine machine_;
};

TEST_F(Panes, HexAndCharacterColumnsOfALine) {
  for (int i = 0; i < 16; ++i) {
    editor::FATBUF1[i] = static_cast<uint8_t>(0xA0 + i);
  }
  editor::WRITEFATHEX(0, 1);
  struct Case {
    int offset, hex_col;
    const char* hex;
  };
  // A byte takes three columns from column 5, and the second eight start four columns later for
  // the dash: offset 7 is at 5 + 21 = 26, offset 8 at 5 + 24 + 4 = 33.
  const Case kCases[] = {{0, 5, "A0"}, {7, 26, "A7"}, {8, 33, "A8"}, {15, 54, "AF"}};
  for (const Case& c : kCases) {
    EXPECT_EQ(text(3, c.hex_col, 2), c.hex) << c.offset;
    EXPECT_EQ(platform::page_char(3, 62 + c.offset), 0xA0 + c.offset) << c.offset;
  }
  EXPECT_EQ(text(3, 5, 51), "A0 A1 A2 A3 A4 A5 A6 A7  -  A8 A9 AA AB AC AD AE AF");
  EXPECT_EQ(text(3, 28, 5), "  -  ");
  // The gaps beside the hex and character columns must be blank: columns 2 to 4, 56 to 61, and 78
  // to 79.
  EXPECT_EQ(text(3, 2, 3), "   ");
  EXPECT_EQ(text(3, 56, 6), "      ");
  EXPECT_EQ(text(3, 78, 2), "  ");
  EXPECT_EQ(platform::page_attr(3, 30), 31);
}

TEST_F(Panes, EveryByteValueShowsAsItsOwnCell) {
  // 7, 10, 13 and 26 are control codes that text output could act on instead of showing; here each
  // must land in its cell as a plain character.
  const uint8_t kValues[] = {0, 7, 10, 13, 26, 255};
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    editor::FATBUF2[16 + i] = kValues[i];
  }
  // Pane 1 is the active one, yet the bytes checked are in copy 2: one call draws both panes.
  // Offset 16 is the second line, which is row 14 in the lower pane.
  editor::WRITEFATHEX(0, 1);
  const char* kHex[] = {"00", "07", "0A", "0D", "1A", "FF"};
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    EXPECT_EQ(platform::page_char(14, static_cast<int>(62 + i)), kValues[i]) << i;
    EXPECT_EQ(text(14, static_cast<int>(5 + 3 * i), 2), kHex[i]) << i;
  }
}

TEST_F(Panes, FramesTitlesAndTheStripOfTheActivePane) {
  // Pane 2 is made active over the page left by pane 1, so the second pass also shows that the old
  // double frame and strip are replaced by plain lines.
  for (const uint8_t active : {1, 2}) {
    editor::WRITEFATHEX(0, active);
    // First of the pane's eight text rows; its title row is one above and its bottom frame eight
    // below.
    const int on = active == 1 ? 3 : 13;
    const int off = active == 1 ? 13 : 3;
    EXPECT_EQ(text(on - 1, 3, 15), active == 1 ? "[ FAT copy  1 ]" : "[ FAT copy  2 ]");
    EXPECT_EQ(platform::page_char(on - 1, 1), 201);
    EXPECT_EQ(platform::page_attr(on - 1, 1), 30);
    EXPECT_EQ(platform::page_attr(on - 1, 5), 30) << "title in the frame's colour";
    // The strip in column 80 has an up arrow, six shaded rows and a down arrow, in the code page
    // 437 characters 24, 177 and 25.
    EXPECT_EQ(platform::page_char(on, 80), 24);
    EXPECT_EQ(platform::page_char(on + 7, 80), 25);
    for (int r = on + 1; r <= on + 6; ++r) {
      EXPECT_EQ(platform::page_char(r, 80), 177) << r;
      EXPECT_EQ(platform::page_attr(r, 80), 30) << r;
    }
    EXPECT_EQ(platform::page_char(off - 1, 1), 218);
    for (int r = off; r <= off + 7; ++r) {
      EXPECT_EQ(platform::page_char(r, 80), 179) << "plain frame line, row " << r;
      EXPECT_EQ(platform::page_attr(r, 80), 31) << r;
      EXPECT_EQ(platform::page_char(r, 1), 179) << r;
    }
    EXPECT_EQ(platform::page_char(off + 8, 80), 217);
  }
}

TEST_F(Panes, SectorIndicators) {
  struct Case {
    uint16_t reserved, offset;
    const char* pane1;
    const char* pane2;
    const char* row23;  // columns 64..74
  };
  // The sector is the reserved count plus offset / 512, and pane 2 adds the nine sectors of a
  // copy. With 4 reserved, offset 4607 gives 4 + 8 = 12 and 12 + 9 = 21.
  const Case kCases[] = {
      {1, 0, "[ Sector   1 ]", "[ Sector  10 ]", "0          "},
      {1, 511, "[ Sector   1 ]", "[ Sector  10 ]", "511        "},
      {1, 512, "[ Sector   2 ]", "[ Sector  11 ]", "512        "},
      {1, 4607, "[ Sector   9 ]", "[ Sector  18 ]", "4607       "},
      // The copies' sectors count from the start of the disk, past the reserved ones.
      {4, 0, "[ Sector   4 ]", "[ Sector  13 ]", "0          "},
      {4, 1023, "[ Sector   5 ]", "[ Sector  14 ]", "1023       "},
      {4, 4607, "[ Sector  12 ]", "[ Sector  21 ]", "4607       "},
      {100, 4607, "[ Sector 108 ]", "[ Sector 117 ]", "4607       "},
  };
  for (const Case& c : kCases) {
    set_geometry(9, c.reserved);
    editor::WRITEFATHEX(0, 1);
    editor::SHOWPOSITION(c.offset, 1);
    EXPECT_EQ(text(2, 65, 14), c.pane1) << "reserved " << c.reserved << ", offset " << c.offset;
    EXPECT_EQ(text(12, 65, 14), c.pane2) << "reserved " << c.reserved << ", offset " << c.offset;
    EXPECT_EQ(platform::page_attr(2, 65), 30) << c.offset;
    EXPECT_EQ(platform::page_attr(12, 78), 31) << c.offset;
    // All eleven cells are compared, so digits left from a longer offset would show.
    EXPECT_EQ(text(23, 64, 11), c.row23) << c.offset;
  }
}

// Runs the whole editor, so the reserved count comes from the boot record of the image and not
// from set_geometry. The first page is the one before End, the second the one after it, with the
// cursor in the ninth sector of the copy.
TEST(PaneTitles, FourReservedSectorsAsTheBootRecordGivesThem) {
  fixture::Floppy f;
  f.reserved_sectors = 4;
  fixture::Rig rig(fixture::make_image(f), "End");
  EXPECT_EQ(rig.run(), -1);
  const auto& pages = rig.machine.pages_at_keys;
  ASSERT_EQ(pages.size(), 2U);
  struct Case {
    std::size_t page;
    const char* row2;
    const char* row12;
  };
  const Case kCases[] = {
      {0, "[ Sector   4 ]", "[ Sector  13 ]"},
      {1, "[ Sector  12 ]", "[ Sector  21 ]"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::page_row(pages[c.page], 2).substr(64, 14), c.row2) << "page " << c.page;
    EXPECT_EQ(platform::page_row(pages[c.page], 12).substr(64, 14), c.row12) << "page " << c.page;
  }
}

TEST_F(Panes, StripMarkerRows) {
  struct Case {
    uint16_t sectors_per_fat, offset;
    int row;
  };
  // The rows match 4 + 5 * offset / last offset, rounded to the nearest. For nine sectors, 460
  // gives 5 * 460 / 4607 = 0.499 and stays on row 4, while 461 gives 0.5003 and moves to row 5.
  // The pairs sit on both sides of such steps.
  const Case kCases[] = {
      {9, 0, 4},    {9, 460, 4},  {9, 461, 5},  {9, 1382, 5}, {9, 1383, 6}, {9, 2304, 7},
      {9, 3224, 7}, {9, 3225, 8}, {9, 4146, 8}, {9, 4147, 9}, {9, 4607, 9}, {1, 51, 4},
      {1, 52, 5},   {1, 154, 6},  {1, 256, 7},  {1, 358, 8},  {1, 460, 9},  {1, 511, 9},
  };
  for (const Case& c : kCases) {
    set_geometry(c.sectors_per_fat);
    // Making pane 2 active first turns the strip of pane 1 back into a plain line, so the next
    // call draws it fresh, without the marker of the previous case.
    editor::WRITEFATHEX(0, 2);
    editor::WRITEFATHEX(0, 1);
    editor::SHOWPOSITION(c.offset, 1);
    for (int row = 3; row <= 10; ++row) {
      // Exactly one of the six middle rows may hold the marker, character 219; the ends keep their
      // arrows.
      const uint8_t expected = row == 3 ? 24 : row == 10 ? 25 : row == c.row ? 219 : 177;
      EXPECT_EQ(platform::page_char(row, 80), expected)
          << "offset " << c.offset << " of " << 512 * c.sectors_per_fat << ", row " << row;
    }
  }
}

TEST_F(Panes, MarkerMovedByOneRowLeavesNoTrace) {
  editor::WRITEFATHEX(0, 2);
  // Offsets 460 and 461 lie on either side of a step, so the marker goes from row 14 to 15 and
  // back, and each row it leaves must be shaded again.
  editor::SHOWPOSITION(460, 2);
  editor::SHOWPOSITION(461, 2);
  editor::SHOWPOSITION(460, 2);
  for (int row = 14; row <= 19; ++row) {
    EXPECT_EQ(platform::page_char(row, 80), row == 14 ? 219 : 177) << row;
  }
}

TEST_F(Panes, StatusRowsAndKeyLegend) {
  struct Case {
    bool equal;
    int16_t offset;
    const char* rows;  // 22 to 25, as glyphs
  };
  const Case kCases[] = {
      {true, 4607, R"(
  Floppy disk a:                                      Status : Identical FATs   
                                                      Offset : 4607             
  F1-Help        F3-FAT1 ─→ FAT2    F5-Boot Record info    Tab-Toggle FAT       
  F2-Save FATs   F4-FAT2 ─→ FAT1    F6-Search  F7-Check    Esc-Quit             
)"},
      {false, 0, R"(
  Floppy disk a:                                      Status : Different FATs   
                                                      Offset : 0                
  F1-Help        F3-FAT1 ─→ FAT2    F5-Boot Record info    Tab-Toggle FAT       
  F2-Save FATs   F4-FAT2 ─→ FAT1    F6-Search  F7-Check    Esc-Quit             
)"},
  };
  // Grey status rows with the status word bright; the keys' names yellow on cyan.
  const std::string kAttributes = R"(
gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggSSSSSSSSSSSSSSggg
gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg
ddkkdddddddddddddkkdddddddddddddddddkkdddddddddddddddddddddkkkdddddddddddddddddd
ddkkdddddddddddddkkdddddddddddddddddkkdddddddddkkddddddddddkkkdddddddddddddddddd
)";
  for (const Case& c : kCases) {
    // Filling the screen with a letter and colour the status rows do not use exposes any cell that
    // WRITEFATCOMMANDS fails to write.
    vzscreen::VZFILL(1, 1, 25, 80, 0x4E, 'x');
    editor::OFFSET = c.offset;
    editor::WRITEFATCOMMANDS(c.equal);
    // The raw strings begin with a line break, so the collected text must begin with one too.
    std::string glyphs = "\n";
    std::string attributes = "\n";
    for (int row = 22; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        glyphs += platform::cp437_glyph(platform::page_char(row, col));
        const uint8_t attr = platform::page_attr(row, col);
        // One letter per colour keeps the table readable; an unexpected attribute becomes a
        // question mark and breaks the match.
        attributes += attr == 0x70   ? 'g'
                      : attr == 0x7F ? 'S'
                      : attr == 0x3E ? 'k'
                      : attr == 0x3F ? 'd'
                                     : '?';
      }
      glyphs += '\n';
      attributes += '\n';
    }
    EXPECT_EQ(glyphs, c.rows) << c.equal;
    EXPECT_EQ(attributes, kAttributes) << c.equal;
  }
}

TEST_F(Panes, CursorColourTellsWhetherTheCopiesAgree) {
  editor::FATBUF2[17] = 0x12;
  editor::WRITEFATHEX(0, 1);
  struct Case {
    int16_t offset;
    uint8_t attr;
  };
  // Offset 16 holds 11h in both copies and gets 62, yellow on cyan. Offset 17 holds 11h and 12h
  // and gets 78, yellow on red.
  const Case kCases[] = {{16, 62}, {17, 78}};
  for (const Case& c : kCases) {
    // WRITEFATOFFSET takes no arguments; it finds the cursor from these two globals, so they must
    // be set before the call.
    editor::WINDOFFSET = 0;
    editor::OFFSET = c.offset;
    editor::WRITEFATOFFSET();
    const int col = 5 + 3 * (c.offset % 16);
    for (const int row : {4, 14}) {
      EXPECT_EQ(platform::page_attr(row, col), c.attr) << c.offset;
      EXPECT_EQ(platform::page_attr(row, col + 1), c.attr) << c.offset;
      EXPECT_EQ(platform::page_attr(row, 62 + c.offset % 16), c.attr) << c.offset;
    }
    // Drawing the cursor again in the normal colour removes it, which leaves the cell ready for
    // the next case.
    editor::WRITECURSOR(0, c.offset, editor::HEXATTR);
    EXPECT_EQ(platform::page_attr(4, col), 31);
  }
}

TEST_F(Panes, WindowStartingBeforeOffsetZero) {
  editor::FATBUF1[0] = 0xF0;
  // The window start is passed as 65520 and must be taken as -16. The line before the data stays
  // blank, and offset 0 moves down to the second row.
  editor::WRITEFATHEX(static_cast<uint16_t>(-16), 1);
  EXPECT_EQ(text(3, 5, 2), "  ");
  EXPECT_EQ(text(4, 5, 2), "F0");
  editor::WRITECURSOR(-16, 0, 62);
  EXPECT_EQ(platform::page_attr(4, 5), 62);
  EXPECT_EQ(platform::page_attr(14, 5), 62);
}

TEST(PaneMoves, ACursorMoveInsideTheWindowRewritesOnlyCursorAndPositionCells) {
  fixture::Rig rig(fixture::make_image(), "Right Down");
  rig.run();
  const auto& pages = rig.machine.pages_at_keys;
  // Two keys give three pages: one before the first key and one after each of them.
  ASSERT_EQ(pages.size(), 3U);
  struct Move {
    int from, to;  // offsets
  };
  const Move kMoves[] = {{0, 1}, {1, 17}};
  for (std::size_t m = 0; m < 2; ++m) {
    // Tells whether a cell belongs to the cursor at an offset, in either pane: two hex digits and
    // one character. The window starts at 0 here, so offset / 16 is the line within the pane.
    const auto in_cursor = [](int offset, int row, int col) {
      const int line = offset / 16;
      const int p = offset % 16;
      const int hex = 5 + 3 * p + (p > 7 ? 4 : 0);
      const bool on_row = row == 3 + line || row == 13 + line;
      return on_row && (col == hex || col == hex + 1 || col == 62 + p);
    };
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const std::size_t i = platform::cell_offset(row, col);
        // A cell is two bytes, character and attribute, and a change in either counts.
        const bool changed =
            pages[m][i] != pages[m + 1][i] || pages[m][i + 1] != pages[m + 1][i + 1];
        // The old cursor position may change as well as the new one, since its normal colour has
        // to come back. Besides these, only the offset, the two sector titles and the strip of the
        // active pane may change.
        const bool allowed = in_cursor(kMoves[m].from, row, col) ||
                             in_cursor(kMoves[m].to, row, col) ||
                             (row == 23 && col >= 64 && col <= 74) ||
                             ((row == 2 || row == 12) && col >= 65 && col <= 78) ||
                             (col == 80 && row >= 3 && row <= 10);
        EXPECT_TRUE(!changed || allowed) << "move " << m << " changed cell " << row << "," << col;
      }
    }
  }
}

}  // namespace
