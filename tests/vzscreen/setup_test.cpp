// Video set-up, the cursor and key reading of the screen unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "memory_machine.h"
#include "screen_bench.h"
#include "vzscreen.h"

namespace {

using screen_bench::ScreenTest;

// Sets the BIOS cursor shape lines directly, as another program may have left them.
void bios_set_shape(uint8_t start, uint8_t end) {
  // Goes straight to the video service, function 01h with the start line in CH and the end line in
  // CL, so the unit's own variables have no part in it.
  platform::Registers r;
  r.set_ah(0x01);
  r.set_ch(start);
  r.set_cl(end);
  platform::video_service(r);
}

// Sets the cursor through video function 02h. Rows and columns count from 0 here, unlike in
// GOTORC: (4, 9) is the place GOTORC(5, 10) would set.
void bios_set_position(uint8_t row0, uint8_t col0) {
  platform::Registers r;
  r.set_ah(0x02);
  r.set_dh(row0);
  r.set_dl(col0);
  platform::video_service(r);
}

// Leaves the unit unstarted, so that a test can choose the mode or leave a cursor shape behind
// before VZINIT runs. TearDown takes the machine out of use before the member is destroyed.
class SetupTest : public testing::Test {
 protected:
  void TearDown() override { platform::install(nullptr); }
  platform::MemoryMachine machine_;
};

TEST_F(SetupTest, AcceptedModesGiveTheirSegmentAndCursorShapes) {
  struct {
    uint8_t mode;
    uint16_t segment;
    uint16_t underline, halfblock, block, off;
    uint8_t underline_start, underline_end;
  } kCases[] = {
      {2, 0xB800, 0x76, 0x74, 0x71, 1, 6, 7},
      {3, 0xB800, 0x76, 0x74, 0x71, 1, 6, 7},
      {7, 0xB000, 0xCB, 0xC6, 0xC1, 1, 11, 12},
  };
  // Mode 7 first and last, so that no value can be left over from an earlier start.
  for (const uint8_t order : {2, 0, 1, 2}) {
    const auto& c = kCases[order];
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // The mode has to be in the machine before VZINIT, which takes the segment and the cursor
    // shapes from it.
    machine_.mode = c.mode;
    platform::install(&machine_);
    vzscreen::VZINIT();
    EXPECT_EQ(vzscreen::VIDEOMODE, c.mode);
    EXPECT_EQ(vzscreen::VIDEOSEG, c.segment);
    EXPECT_EQ(vzscreen::CURSORUNDERLINE, c.underline);
    EXPECT_EQ(vzscreen::CURSORHALFBLOCK, c.halfblock);
    EXPECT_EQ(vzscreen::CURSORBLOCK, c.block);
    EXPECT_EQ(vzscreen::CURSOROFF, c.off);
    EXPECT_EQ(vzscreen::CRTCOLS, 80);
    EXPECT_EQ(vzscreen::CRTROWS, 25);
    // The page the unit writes is the page the machine shows in this mode.
    vzscreen::VZWRITE(1, 1, 0x1F, "Q");
    EXPECT_EQ(platform::page_char(1, 1), 'Q');
    EXPECT_EQ(platform::page_attr(1, 1), 0x1F);
    // The prepared underline is the one of this mode's character cell.
    vzscreen::SETCURSOR(vzscreen::CURSORUNDERLINE);
    EXPECT_EQ(platform::current_display().cursor_start, c.underline_start);
    EXPECT_EQ(platform::current_display().cursor_end, c.underline_end);
    // An accepted mode prints nothing; the refusal of a mode would leave its message here.
    EXPECT_TRUE(machine_.output.empty());
  }
}

TEST_F(SetupTest, InitTakesTheShapeInForceAndChangesNothingOnTheScreen) {
  platform::install(&machine_);
  bios_set_shape(2, 5);
  bios_set_position(4, 9);
  // Written by segment number, because VIDEOSEG is not set up until VZINIT has run. Byte 0 is the
  // character of row 1, column 1.
  platform::video_segment(0xB800)[0] = 'Z';
  vzscreen::VZINIT();
  EXPECT_EQ(vzscreen::CURSORINITIAL, 5 * 16 + 2);
  const platform::Display d = platform::current_display();
  EXPECT_EQ(d.cursor_start, 2);
  EXPECT_EQ(d.cursor_end, 5);
  EXPECT_EQ(d.cursor_row, 4);
  EXPECT_EQ(d.cursor_col, 9);
  EXPECT_EQ(platform::page_char(1, 1), 'Z');
}

TEST_F(SetupTest, UnsupportedModesEndWithWrongVideoModeAndStatusOne) {
  for (const uint8_t mode : {0, 1, 19}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // One machine serves all the cases, so the message of the case before has to go first.
    machine_.output.clear();
    machine_.mode = mode;
    platform::install(&machine_);
    const std::vector<uint8_t> before = screen_bench::segment();
    // Stays -1 if VZINIT returns normally, so a mode that is wrongly accepted fails the status
    // check.
    int status = -1;
    try {
      vzscreen::VZINIT();
    } catch (const platform::ProgramEnded& end) {
      // The end of the program arrives as an exception, which lets the test go on and read the
      // status.
      status = end.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(machine_.output, std::vector<std::string>{"Wrong video mode"});
    EXPECT_EQ(screen_bench::segment(), before) << "nothing is drawn before the refusal";
  }
}

TEST_F(ScreenTest, CursorShapeRoundTripsThroughTheBiosDataArea) {
  struct {
    uint8_t start, end;          // lines left in the BIOS data area
    uint16_t read;               // what GETCURSOR gives
    uint8_t set_start, set_end;  // what SETCURSOR of that value sets
  } kCases[] = {
      {6, 7, 0x76, 6, 7},     {1, 7, 0x71, 1, 7}, {11, 12, 0xCB, 11, 12}, {1, 0, 0x01, 1, 0},
      {15, 15, 0xFF, 15, 15}, {0, 0, 0x00, 0, 0}, {32, 7, 144, 0, 9},  // a start byte of 16 or more
                                                                       // spills into the end line
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " end " + std::to_string(c.end));
    // For start 32 and end 7 the sum is 7 * 16 + 32 = 144, or 0x90, which SETCURSOR splits into
    // start 0 and end 9. With start lines below 16 the same two lines come back.
    bios_set_shape(c.start, c.end);
    // None of the cases reads as 0xDEAD, so GETCURSOR has to store a value to pass.
    uint16_t shape = 0xDEAD;
    vzscreen::GETCURSOR(shape);
    EXPECT_EQ(shape, c.read);
    // No case expects start 9 or end 3, so the lines checked below must come from SETCURSOR.
    bios_set_shape(9, 3);
    vzscreen::SETCURSOR(shape);
    EXPECT_EQ(platform::current_display().cursor_start, c.set_start);
    EXPECT_EQ(platform::current_display().cursor_end, c.set_end);
  }
}

TEST_F(SetupTest, OnlyHidingInModeSevenMovesTheCursor) {
  struct {
    uint8_t mode;
    bool hide;  // CURSOROFF, or else the block shape
    uint8_t row0, col0;
  } kCases[] = {
      {7, true, 0, 80},  // parked in row 1, column 81
      {7, false, 9, 19}, {3, true, 9, 19}, {3, false, 9, 19}, {2, true, 9, 19},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.hide ? " hide" : " block"));
    screen_bench::start(machine_, c.mode);
    // Placed before the shape is set, so that a move by SETCURSOR shows: row 10, column 20 is 9,
    // 19 counted from 0. Hiding in mode 7 leaves column 80 instead, one past the last visible
    // column, 79.
    vzscreen::GOTORC(10, 20);
    vzscreen::SETCURSOR(c.hide ? vzscreen::CURSOROFF : vzscreen::CURSORBLOCK);
    const platform::Display d = platform::current_display();
    EXPECT_EQ(d.cursor_row, c.row0);
    EXPECT_EQ(d.cursor_col, c.col0);
    // The look is judged together with the mode, because the block is 0x71 in modes 2 and 3 but
    // 0xC1 in mode 7.
    EXPECT_EQ(platform::cursor_look(d.mode, d.cursor_start, d.cursor_end),
              c.hide ? platform::CursorLook::kHidden : platform::CursorLook::kBlock);
  }
}

TEST_F(ScreenTest, GotorcCountsFromOne) {
  struct {
    uint8_t row, col;
  } kCases[] = {{1, 1}, {25, 80}, {12, 40}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " col " + std::to_string(c.col));
    vzscreen::GOTORC(c.row, c.col);
    // The far corner, row 25 and column 80, becomes 24 and 79 in the display.
    EXPECT_EQ(platform::current_display().cursor_row, c.row - 1);
    EXPECT_EQ(platform::current_display().cursor_col, c.col - 1);
  }
}

TEST_F(ScreenTest, ReadKeyTellsOrdinaryFromExtendedKeys) {
  struct {
    const char* token;
    uint8_t code;
    bool extended;
  } kCases[] =
      {
          {"a", 97, false},        {"F1", 59, true},    {"Alt+X", 45, true},
          {"Return", 13, false},   {"Del", 0x53, true}, {"0x4700", 0x47, true},
          {"0x47E0", 0xE0, false},  // a character code other than 0 is ordinary whatever the scan
      };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.token);
    // A key word has the scan code in its high byte and the character in its low byte. 0x4700 has
    // character 0, so the scan code 0x47 is returned as extended; 0x47E0 has a character and
    // returns 0xE0.
    for (const uint16_t word : fixture::keys(c.token)) {
      machine_.keys.push_back(word);
    }
    // Starts as the opposite of the expected answer, so VZREADKEY has to set it both for ordinary
    // and for extended keys.
    bool fk = !c.extended;
    EXPECT_EQ(vzscreen::VZREADKEY(fk), c.code);
    EXPECT_EQ(fk, c.extended);
  }
  // Counted over the whole loop: seven keys read, seven pages recorded.
  EXPECT_EQ(machine_.pages_at_keys.size(), std::size(kCases)) << "the page is shown at each key";
}

}  // namespace
