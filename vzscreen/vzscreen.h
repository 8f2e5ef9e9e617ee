// The text screen: an 80x25 page of cells in video memory, the cursor, rectangles,
// frames, shadows, the opening animation and scrolling.
#pragma once

#include <cstdint>
#include <span>

#include "vzstring.h"

namespace vzscreen {

using vzstring::ShortString;

// Attribute bytes: bits 0-3 foreground, 4-6 background, bit 7 blink.
// clang-format off
enum Colour : uint8_t {
  BLACK = 0,    BLUE = 1,      GREEN = 2,       CYAN = 3,
  RED = 4,      MAGENTA = 5,   BROWN = 6,       LIGHTGRAY = 7,
  DARKGRAY = 8, LIGHTBLUE = 9, LIGHTGREEN = 10, LIGHTCYAN = 11,
  LIGHTRED = 12, LIGHTMAGENTA = 13, YELLOW = 14, WHITE = 15,
};
enum Background : uint8_t {
  BLACKBG = 0x00, BLUEBG = 0x10,    GREENBG = 0x20, CYANBG = 0x30,
  REDBG = 0x40,   MAGENTABG = 0x50, BROWNBG = 0x60, LIGHTGRAYBG = 0x70,
};
// clang-format on
inline constexpr uint8_t BLINK = 0x80;
/// Attribute argument of the text writes: write the characters, keep the attributes.
inline constexpr int16_t SAMEATTR = -1;

inline constexpr uint8_t EGA43FONT = 1;
inline constexpr uint8_t NORMALFONT = 2;

/// Border kinds of BOX and EXPLODE.
enum BorderKind : uint8_t { NOBORDER, SINGLEBORDER, DOUBLEBORDER, DTOPSSIDE, STOPDSIDE };

// Set by VZINIT.
extern uint8_t VIDEOMODE;
extern uint16_t VIDEOSEG;
extern uint8_t CRTCOLS;
extern uint8_t CRTROWS;
extern uint16_t CURSORINITIAL;
extern uint16_t CURSOROFF;
extern uint16_t CURSORUNDERLINE;
extern uint16_t CURSORHALFBLOCK;
extern uint16_t CURSORBLOCK;
/// Cell index just after the last cell written by VZWRITE or VZWRITEEOS.
extern uint16_t EOSOFS;
extern ShortString ERRORSTR;

/// Finds the video mode, segment, cursor shapes and rows; refuses modes other than 2, 3
/// and 7 with "Wrong video mode" on standard output and status 1.
void VZINIT();
uint8_t GETVIDEOMODE();
void GETFONT(uint8_t& ROWS);
void GETCURSOR(uint16_t& CURSOR);
/// Shape = end line x 16 + start line. CURSOROFF in mode 7 also parks the cursor at (1, 81).
void SETCURSOR(uint16_t CURSOR);
void GOTORC(uint8_t ROW, uint8_t COL);

/// Writes S from (ROW, COL) on; ATTR = SAMEATTR keeps the attributes, any other value
/// writes its low 8 bits. Sets EOSOFS.
void VZWRITE(uint8_t ROW, uint8_t COL, int16_t ATTR, const ShortString& S);
/// Writes S from cell EOSOFS on. Sets EOSOFS.
void VZWRITEEOS(int16_t ATTR, const ShortString& S);
/// Writes S from column COL - length(S) div 2.
void VZWRITEC(uint8_t ROW, uint8_t COL, int16_t ATTR, const ShortString& S);
uint8_t VZREADATTR(uint8_t ROW, uint8_t COL);
/// Sets the attribute of every cell of the rectangle; nothing for a size of 0.
void VZATTR(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR);
/// Writes character C in ATTR into every cell of the rectangle; nothing for a size of 0.
void VZFILL(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR, uint8_t C);
/// Blanks the page in attribute 7 and puts the cursor at (1, 1).
void VZCLRSCR();
/// Waits for a key: its character, or for an extended key its scan code with FK true.
uint8_t VZREADKEY(bool& FK);

/// Copies the rectangle's cells, row by row, into DEST (2 bytes a cell); never past
/// DEST's end.
void VZSTORETOMEM(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, std::span<uint8_t> DEST);
/// Copies a block saved from a rectangle of the same size back; never past SOURCE's end.
void VZSTORETOSCR(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS,
                  std::span<const uint8_t> SOURCE);
/// Moves the rectangle one row up; its bottom row becomes blanks in BLANKATTR.
void VZSCROLLUP(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t BLANKATTR);
/// Moves the rectangle one row down; its top row becomes blanks in BLANKATTR.
void VZSCROLLDOWN(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t BLANKATTR);

/// Fills the inside (unless FILL is 0) and draws the frame one cell outside it.
void BOX(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR, uint8_t BORDER,
         uint8_t FILL);
uint8_t SHADOWATTR(uint8_t ATTR);
/// Darkens two columns right of the frame of the inside given and one row below it.
void ADDSHADOW(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS);
/// Five growing boxes, 10 ms apart, then the box itself, filled with blanks.
void EXPLODE(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR, uint8_t BORDER);
/// Waits MS milliseconds, rounded to whole microseconds, through the BIOS wait; a
/// negative wait is 0 and one past the 32-bit microsecond count is cut to it.
void VZDELAY(double MS);

}  // namespace vzscreen
