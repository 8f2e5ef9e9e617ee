// The BIOS services as the program calls them: registers in, registers and state out.
#include <gtest/gtest.h>

#include "memory_machine.h"

namespace {

// Gives each test a new machine with a zero-filled floppy of 2880 sectors in slot 0 and nothing in
// slot 1. The tests reach it through the platform services, and use machine_ to set the mode,
// queue keys and see what was recorded.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.drives[0] = std::make_unique<platform::MemoryDrive>(std::vector<uint8_t>(2880 * 512));
    platform::install(&machine_);
  }
  platform::MemoryMachine machine_;
};

TEST_F(Services, PageStartsBlankInAttribute7WithUnderlineCursorAtHome) {
  const platform::Display d = platform::current_display();
  for (std::size_t i = 0; i < platform::kPageBytes; i += 2) {
    ASSERT_EQ(d.page[i], ' ') << i;
    ASSERT_EQ(d.page[i + 1], 0x07) << i;
  }
  EXPECT_EQ(d.cursor_row, 0);
  EXPECT_EQ(d.cursor_col, 0);
  EXPECT_EQ(platform::cursor_look(d.mode, d.cursor_start, d.cursor_end),
            platform::CursorLook::kUnderline);
}

TEST_F(Services, CursorShapeLandsInTheBiosDataArea) {
  platform::Registers r;
  r.set_ah(0x01);
  r.set_ch(32);
  r.set_cl(7);
  platform::video_service(r);
  // The shape is kept as a pair of bytes, the end line at 60h and the start line at 61h. The 32
  // that hides the cursor is stored as given.
  EXPECT_EQ(platform::bios_data(0x61), 32);  // start line
  EXPECT_EQ(platform::bios_data(0x60), 7);   // end line
}

TEST_F(Services, ModeAndFontQueries) {
  struct Case {
    uint8_t mode;
    uint16_t scan_lines;  // CX of the font service
  };
  const Case kCases[] = {{2, 16}, {3, 16}, {7, 14}};
  for (const Case& c : kCases) {
    // Set after the machine was installed, so the services have to ask for the mode at each call
    // and not remember it.
    machine_.mode = c.mode;
    platform::Registers r;
    r.set_ah(0x0F);
    platform::video_service(r);
    EXPECT_EQ(r.al(), c.mode) << "mode " << int{c.mode};
    EXPECT_EQ(r.ah(), 80) << "mode " << int{c.mode} << ": columns";
    EXPECT_EQ(r.bh(), 0) << "mode " << int{c.mode} << ": page";
    platform::Registers f;
    // AH 11h with AL 30h asks for font information. The answer comes in CX and DL, unlike the mode
    // query above, which overwrites AX.
    f.ax = 0x1130;
    f.set_bh(2);
    platform::video_service(f);
    EXPECT_EQ(f.dl(), 24) << "mode " << int{c.mode} << ": rows - 1";
    EXPECT_EQ(f.cx, c.scan_lines) << "mode " << int{c.mode};
  }
}

TEST_F(Services, DiskServiceReturnsStatusInAhAndSectorsInAl) {
  struct Case {
    const char* what;
    uint8_t ah, al, cl, dl;
    std::size_t capacity;
    uint8_t status, moved;
  };
  // CL is the sector, counted from 1. Four sectors need 2048 bytes and the buffer has 1536, so the
  // request is refused whole, with 0 moved, and not cut down to three.
  const Case kCases[] = {
      {"three sectors read", 0x02, 3, 2, 0, 3 * 512, platform::kDiskOk, 3},
      {"three sectors written", 0x03, 3, 2, 0, 3 * 512, platform::kDiskOk, 3},
      {"four into a buffer of three", 0x02, 4, 2, 0, 3 * 512, platform::kDiskBufferTooSmall, 0},
      {"no drive B:", 0x02, 1, 1, 1, 3 * 512, platform::kDiskNotReady, 0},
      {"a drive number past B:", 0x02, 1, 1, 0x80, 3 * 512, platform::kDiskNotReady, 0},
      {"reset", 0x00, 0, 0, 0, 0, platform::kDiskOk, 0},
      {"a service there is not", 0x05, 1, 1, 0, 3 * 512, platform::kDiskBadRequest, 0},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> buffer(c.capacity);
    platform::Registers r;
    r.set_ah(c.ah);
    r.set_al(c.al);
    r.set_cl(c.cl);
    r.set_dl(c.dl);
    r.buffer = buffer.data();
    r.buffer_capacity = buffer.size();
    platform::disk_service(r);
    EXPECT_EQ(r.ah(), c.status) << c.what;
    // A reset moves no sectors, so what it leaves in AL is not checked.
    if (c.ah != 0x00) {
      EXPECT_EQ(r.al(), c.moved) << c.what;
    }
  }
}

TEST_F(Services, WaitAndKeyShowThePageFirstAndPassTheirValues) {
  machine_.keys.push_back(0x3B00);
  platform::Registers w;
  w.set_ah(0x86);
  // CX is the high half and DX the low half of the time in microseconds: 0001h and 2345h make
  // 12345h.
  w.cx = 0x0001;
  w.dx = 0x2345;
  platform::wait_service(w);
  ASSERT_EQ(machine_.waits.size(), 1U);
  EXPECT_EQ(machine_.waits[0], 0x12345U);
  platform::Registers k;
  k.set_ah(0x00);
  platform::keyboard_service(k);
  EXPECT_EQ(k.ax, 0x3B00);
  EXPECT_EQ(machine_.pages_at_keys.size(), 1U);
  // The one queued key has been taken, so this second read finds the queue empty and must throw
  // instead of waiting.
  platform::Registers again;
  EXPECT_THROW(platform::keyboard_service(again), platform::KeysExhausted);
}

TEST_F(Services, ScrollMovesOnlyItsWindow) {
  // Every cell tells where it came from: each row its own letter, each cell its own
  // attribute.
  const auto letter = [](int row) { return static_cast<char>('A' + (row - 1) % 26); };
  // The cast keeps the value modulo 256: row 3, column 5 gives 245 and row 4, column 5 gives 325 -
  // 256 = 69. Rows repeat only 16 apart, so within the 8-row windows a cell taken from the wrong
  // row shows.
  const auto attr_of = [](int row, int col) { return static_cast<uint8_t>(row * 80 + col); };
  struct Case {
    const char* what;
    uint8_t ah, al;
    int top, left, bottom, right;  // from 1
    const char* inside;            // the letter of each row of the window after it
  };
  // Rows 3 to 10 hold the letters C to J. Up 1 drops C, moves D to row 3 and blanks row 10; down 1
  // drops J and blanks row 3. A count of 0, or one that reaches the height of 8, blanks the whole
  // window.
  const Case kCases[] = {
      {"up 1", 0x06, 1, 3, 5, 10, 77, "DEFGHIJ "},
      {"down 1", 0x07, 1, 3, 5, 10, 77, " CDEFGHI"},
      {"up 3", 0x06, 3, 3, 5, 10, 77, "FGHIJ   "},
      {"down 3", 0x07, 3, 3, 5, 10, 77, "   CDEFG"},
      {"up 0: the whole window blank", 0x06, 0, 3, 5, 10, 77, "        "},
      {"down 0: the whole window blank", 0x07, 0, 3, 5, 10, 77, "        "},
      {"up by its height", 0x06, 8, 3, 5, 10, 77, "        "},
      {"down past its height", 0x07, 200, 3, 5, 10, 77, "        "},
      {"up 0 over one cell", 0x06, 0, 25, 80, 25, 80, " "},
      {"up 0 over the page", 0x06, 0, 1, 1, 25, 80, "                         "},
  };
  for (const Case& c : kCases) {
    // The page is filled again for each case, since the scroll before has moved and blanked cells.
    platform::Segment& seg = platform::video_segment(0xB800);
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        seg[platform::cell_offset(row, col)] = static_cast<uint8_t>(letter(row));
        seg[platform::cell_offset(row, col) + 1] = attr_of(row, col);
      }
    }
    platform::Registers r;
    r.set_ah(c.ah);
    r.set_al(c.al);
    r.set_bh(0x1F);
    // The service counts rows and columns from 0 and the table from 1, so the top row 3 goes in as
    // 2.
    r.set_ch(static_cast<uint8_t>(c.top - 1));
    r.set_cl(static_cast<uint8_t>(c.left - 1));
    r.set_dh(static_cast<uint8_t>(c.bottom - 1));
    r.set_dl(static_cast<uint8_t>(c.right - 1));
    platform::video_service(r);
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const bool inside = row >= c.top && row <= c.bottom && col >= c.left && col <= c.right;
        // The expected letter also names the row a cell came from: D - A + 1 is row 4. This works
        // because 25 rows never use a letter twice. The column stays the same, as scrolling is
        // only vertical. Outside the window both letter and attribute must be the original ones.
        const char expected = inside ? c.inside[row - c.top] : letter(row);
        // A moved cell keeps its attribute; a new line is blank in BH.
        const uint8_t attr = expected == ' ' ? 0x1F
                             : inside        ? attr_of(expected - 'A' + 1, col)
                                             : attr_of(row, col);
        ASSERT_EQ(platform::page_char(row, col), expected) << c.what << " at " << row << "," << col;
        ASSERT_EQ(platform::page_attr(row, col), attr) << c.what << " at " << row << "," << col;
      }
    }
  }
}

}  // namespace
