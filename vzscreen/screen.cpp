// Video set-up, cursor and the direct writes into the text page.
#include "platform.h"
#include "vzscreen.h"

namespace vzscreen {

uint8_t VIDEOMODE = 0;
uint16_t VIDEOSEG = 0xB800;
uint8_t CRTCOLS = 80;
uint8_t CRTROWS = 25;
uint16_t CURSORINITIAL = 0;
uint16_t CURSOROFF = 1;
uint16_t CURSORUNDERLINE = 0x76;
uint16_t CURSORHALFBLOCK = 0x74;
uint16_t CURSORBLOCK = 0x71;
// Counts cells, not bytes, so VZWRITEEOS doubles it to get an offset.
uint16_t EOSOFS = 0;
ShortString ERRORSTR = "Wrong video mode";

namespace {

platform::Registers REGS;

// The segment is looked up through VIDEOSEG on each access, so writes follow the choice VZINIT
// makes between B800h and B000h.
uint8_t& video_byte(uint16_t offset) { return platform::video_segment(VIDEOSEG)[offset]; }

// Byte offset of a cell; 16-bit arithmetic, so a write past the page stays in the segment.
uint16_t cell_offset(uint8_t ROW, uint8_t COL) {
  return static_cast<uint16_t>(platform::cell_offset(ROW, COL));
}

// Writes S from byte offset `offset` of the page and returns the offset after it.
uint16_t write_at(uint16_t offset, int16_t ATTR, const ShortString& S) {
  for (std::size_t i = 0; i < S.size(); ++i) {
    video_byte(offset) = static_cast<uint8_t>(S[i]);
    // Under SAMEATTR the attribute byte is skipped, but the offset still moves on by a whole cell.
    if (ATTR != SAMEATTR) {
      video_byte(static_cast<uint16_t>(offset + 1)) = static_cast<uint8_t>(ATTR & 0xFF);
    }
    offset = static_cast<uint16_t>(offset + 2);
  }
  return offset;
}

// Number 0 prints the message and, if the platform gives one, the reason; other numbers end the
// program silently. The status is 1 either way.
[[noreturn]] void VZERROR(uint8_t NUM) {
  if (NUM == 0) {
    platform::print_line(ERRORSTR.view());
    if (const std::string why = platform::video_mode_problem(); !why.empty()) {
      platform::diagnostic(why);
    }
  }
  platform::end_program(1);
}

// The walk shared by VZATTR and VZFILL: each cell of the rectangle, row by row.
template <typename Visit>
void each_cell(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, Visit visit) {
  // This must come before the subtraction: at row 0 a size of 0 would wrap to a last row of 255
  // and walk far more than nothing.
  if (ROWS == 0 || COLS == 0) {
    return;
  }
  const auto last_row = static_cast<uint8_t>(ROW + ROWS - 1);
  const auto last_col = static_cast<uint8_t>(COL + COLS - 1);
  if (last_row < ROW) {
    return;
  }
  for (int row = ROW; row <= last_row; ++row) {
    for (int col = COL; col <= last_col; ++col) {
      visit(cell_offset(static_cast<uint8_t>(row), static_cast<uint8_t>(col)));
    }
  }
}

}  // namespace

// The mode is checked first, since the cursor shapes and the segment depend on it and VZERROR does
// not return.
void VZINIT() {
  VIDEOMODE = GETVIDEOMODE();
  if (VIDEOMODE != 2 && VIDEOMODE != 3 && VIDEOMODE != 7) {
    VZERROR(0);
  }
  // Taken before the program sets a shape of its own, so this is the cursor found at the start.
  GETCURSOR(CURSORINITIAL);
  CRTCOLS = 80;
  if (VIDEOMODE == 7) {
    CURSORUNDERLINE = 0xCB;
    CURSORHALFBLOCK = 0xC6;
    CURSORBLOCK = 0xC1;
    CURSOROFF = 1;
    VIDEOSEG = 0xB000;
  } else {
    CURSORUNDERLINE = 0x76;
    CURSORHALFBLOCK = 0x74;
    CURSORBLOCK = 0x71;
    CURSOROFF = 1;
    VIDEOSEG = 0xB800;
  }
  GETFONT(CRTROWS);
}

uint8_t GETVIDEOMODE() {
  REGS = {};
  REGS.set_ah(0x0F);
  platform::video_service(REGS);
  return REGS.al();
}

void GETFONT(uint8_t& ROWS) {
  REGS = {};
  REGS.ax = 0x1130;
  REGS.set_bh(2);
  platform::video_service(REGS);
  // The BIOS returns the number of the last row counted from 0, so 24 means 25 rows.
  ROWS = static_cast<uint8_t>(REGS.dl() + 1);
}

void GETCURSOR(uint16_t& CURSOR) {
  // The BIOS data area keeps the end line at 60h and the start line at 61h; 7 and 6 combine to 7 *
  // 16 + 6 = 0x76, the form SETCURSOR takes apart again.
  const uint8_t end = platform::bios_data(0x60);
  const uint8_t start = platform::bios_data(0x61);
  CURSOR = static_cast<uint16_t>(end * 16 + start);
}

void SETCURSOR(uint16_t CURSOR) {
  REGS = {};
  REGS.set_ah(0x01);
  REGS.set_ch(static_cast<uint8_t>(CURSOR % 16));
  REGS.set_cl(static_cast<uint8_t>(CURSOR / 16));
  platform::video_service(REGS);
  if (CURSOR == CURSOROFF && VIDEOMODE == 7) {
    GOTORC(1, 81);  // column 81: off the visible page
  }
}

void GOTORC(uint8_t ROW, uint8_t COL) {
  REGS = {};
  REGS.set_ah(0x02);
  REGS.set_dh(static_cast<uint8_t>(ROW - 1));
  REGS.set_dl(static_cast<uint8_t>(COL - 1));
  platform::video_service(REGS);
}

void VZWRITE(uint8_t ROW, uint8_t COL, int16_t ATTR, const ShortString& S) {
  EOSOFS = static_cast<uint16_t>(write_at(cell_offset(ROW, COL), ATTR, S) / 2);
}

void VZWRITEEOS(int16_t ATTR, const ShortString& S) {
  // The doubling is cut to 16 bits, so cell 32766 starts at byte 65532 and a longer text goes on
  // at byte 0.
  EOSOFS = static_cast<uint16_t>(write_at(static_cast<uint16_t>(EOSOFS * 2), ATTR, S) / 2);
}

void VZWRITEC(uint8_t ROW, uint8_t COL, int16_t ATTR, const ShortString& S) {
  // Integer division puts the extra character of an even length to the right: 6 characters on
  // column 40 start at 37 and end at 42.
  VZWRITE(ROW, static_cast<uint8_t>(COL - static_cast<int>(S.size()) / 2), ATTR, S);
}

uint8_t VZREADATTR(uint8_t ROW, uint8_t COL) {
  return video_byte(static_cast<uint16_t>(cell_offset(ROW, COL) + 1));
}

void VZATTR(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR) {
  each_cell(ROW, COL, ROWS, COLS,
            [&](uint16_t offset) { video_byte(static_cast<uint16_t>(offset + 1)) = ATTR; });
}

void VZFILL(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR, uint8_t C) {
  each_cell(ROW, COL, ROWS, COLS, [&](uint16_t offset) {
    video_byte(offset) = C;
    video_byte(static_cast<uint16_t>(offset + 1)) = ATTR;
  });
}

void VZCLRSCR() {
  // The size is fixed at 25 by 80 and does not follow CRTROWS.
  VZFILL(1, 1, 25, 80, 7, ' ');
  GOTORC(1, 1);
}

uint8_t VZREADKEY(bool& FK) {
  FK = false;
  REGS = {};
  REGS.set_ah(0x00);
  platform::keyboard_service(REGS);
  // The BIOS returns 0 in AL for keys without a character. F1, for example, gives AL 0 and AH 3Bh,
  // so the result is 3Bh with FK true.
  if (REGS.al() != 0) {
    return REGS.al();
  }
  FK = true;
  return REGS.ah();
}

}  // namespace vzscreen
