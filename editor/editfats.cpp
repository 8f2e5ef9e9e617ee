// The editor loop and its key dispatch.
#include <algorithm>

#include "editor.h"
#include "keyboard.h"
#include "platform.h"

namespace editor {

using keyboard::KEY;

int16_t OFFSET = 0;
int16_t WINDOFFSET = 0;
uint8_t ACTIVEFAT = 1;
bool EQUAL = true;
bool CHANGED = false;
std::array<uint16_t, 2> unreadable_sectors{};

namespace {

int16_t add(int16_t a, int b) { return static_cast<int16_t>(a + b); }

// The key table of the loop: what one key does before the cursor is clamped.
void act_on_key() {
  switch (KEY) {
    case keyboard::UPARROW:
      OFFSET = add(OFFSET, -16);
      break;
    case keyboard::DOWNARROW:
      OFFSET = add(OFFSET, 16);
      break;
    case keyboard::LEFTARROW:
      OFFSET = add(OFFSET, -1);
      break;
    case keyboard::RIGHTARROW:
      OFFSET = add(OFFSET, 1);
      break;
    case keyboard::HOMEKEY:
      OFFSET = 0;
      WINDOFFSET = 0;
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      break;
    case keyboard::ENDKEY:
      OFFSET = MAXOFFSET;
      WINDOFFSET = add(OFFSET, -128 + 1);
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      break;
    case keyboard::PGUP:
      OFFSET = add(OFFSET, -128);
      WINDOFFSET = add(WINDOFFSET, -128);
      if (OFFSET <= 0) {
        OFFSET = 0;
        WINDOFFSET = 0;
      }
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      break;
    case keyboard::PGDN:
      OFFSET = add(OFFSET, 128);
      WINDOFFSET = add(WINDOFFSET, 128);
      if (OFFSET >= MAXOFFSET) {
        OFFSET = MAXOFFSET;
        WINDOFFSET = add(OFFSET, -128 + 1);
      }
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      break;
    case keyboard::TABKEY:
      ACTIVEFAT = ACTIVEFAT == 1 ? 2 : 1;
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      break;
    case keyboard::RETURN:
      EDITBYTE(WINDOFFSET, OFFSET, ACTIVEFAT, CHANGED);
      EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
      WRITEFATCOMMANDS(EQUAL);
      break;
    case keyboard::F1:
      HELP();
      break;
    case keyboard::F2:
      // A failed write keeps the FATs marked changed, so that leaving still asks.
      if (write_both_fats(FATBUF1, FATBUF2)) {
        CHANGED = false;
        unreadable_sectors = {};  // the disk now holds the bytes shown
      } else {
        SHOWWRITEERROR();
      }
      break;
    case keyboard::F3:
      FATBUF2 = FATBUF1;
      unreadable_sectors[1] = unreadable_sectors[0];
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      EQUAL = true;
      WRITEFATCOMMANDS(EQUAL);
      break;
    case keyboard::F4:
      FATBUF1 = FATBUF2;
      unreadable_sectors[0] = unreadable_sectors[1];
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      EQUAL = true;
      WRITEFATCOMMANDS(EQUAL);
      break;
    case keyboard::F5:
      SHOWBOOTINFO();
      break;
    case keyboard::F6:
      FINDDIFFERENCE();
      break;
    default:
      break;
  }
}

}  // namespace

bool unreadable_at(uint16_t offset) {
  const unsigned sector = offset / BUFSIZE;
  return sector < 16 && (((unreadable_sectors[0] | unreadable_sectors[1]) >> sector) & 1U) != 0;
}

bool CHECKEQUAL(const FATTYPE& FATBUF1, const FATTYPE& FATBUF2) {
  bool T = true;
  const auto last =
      static_cast<uint16_t>(static_cast<uint32_t>(BYTESPERSECTOR) * SECTORSPERFAT - 1);
  for (uint32_t C = 0; C <= last && C < FATSIZE; ++C) {
    if (FATBUF1[C] != FATBUF2[C] || unreadable_at(static_cast<uint16_t>(C))) {
      T = false;
    }
  }
  return T;
}

bool write_both_fats(const FATTYPE& FATBUF1, const FATTYPE& FATBUF2) {
  // Both copies are tried, so that one bad write still leaves the other copy saved.
  WRITEFAT(DRIVE, FAT1ADDR, FATBUF1);
  const bool first = STATUS == platform::kDiskOk;
  WRITEFAT(DRIVE, FAT2ADDR, FATBUF2);
  const bool second = STATUS == platform::kDiskOk;
  return first && second;
}

void EDITFATS() {
  OFFSET = 0;
  WINDOFFSET = 0;
  ACTIVEFAT = 1;
  unreadable_sectors[0] = read_fat_copy(DRIVE, FAT1ADDR, FATBUF1);
  unreadable_sectors[1] = read_fat_copy(DRIVE, FAT2ADDR, FATBUF2);
  // One copy read whole is enough to repair the other from; with neither, nothing is.
  if (unreadable_sectors[0] != 0 && unreadable_sectors[1] != 0) {
    fatal(read_error_message());
  }
  CHANGED = false;
  EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
  WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
  WRITEFATCOMMANDS(EQUAL);
  WRITEFATOFFSET(WINDOFFSET, OFFSET, FATBUF1, FATBUF2);
  SHOWPOSITION(static_cast<uint16_t>(OFFSET), ACTIVEFAT);
  for (uint8_t copy = 1; copy <= 2; ++copy) {
    if (unreadable_sectors[copy - 1] != 0) {
      SHOWUNREADABLE(copy, unreadable_sectors[copy - 1]);
    }
  }
  do {
    keyboard::INKEY(keyboard::CH, keyboard::FK, KEY);
    WRITECURSOR(WINDOFFSET, OFFSET, HEXATTR);  // the cursor goes before anything moves
    act_on_key();
    OFFSET = std::max<int16_t>(OFFSET, 0);
    OFFSET = std::min<int16_t>(OFFSET, MAXOFFSET);
    if (KEY == keyboard::F2 || KEY == keyboard::F3) {
      EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
      WRITEFATCOMMANDS(EQUAL);
    }
    WRITEFATOFFSET(WINDOFFSET, OFFSET, FATBUF1, FATBUF2);
    SHOWPOSITION(static_cast<uint16_t>(OFFSET), ACTIVEFAT);
  } while (KEY != keyboard::ESCAPE);
  if (CHANGED) {
    ASKSAVEFAT(FATBUF1, FATBUF2);
  }
}

}  // namespace editor
