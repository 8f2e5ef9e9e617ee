// The editor loop and its key dispatch.
#include "editor.h"
#include "keyboard.h"
#include "platform.h"
#include "vzscreen.h"

namespace editor {

int16_t OFFSET = 0;
int16_t WINDOFFSET = 0;
uint8_t ACTIVEFAT = 1;
bool EQUAL = true;
bool CHANGED = false;

bool CHECKEQUAL(const FATTYPE& FATBUF1, const FATTYPE& FATBUF2) {
  bool T = true;
  const auto last = static_cast<uint16_t>(BYTESPERSECTOR * SECTORSPERFAT - 1);
  for (uint32_t C = 0; C <= last && C < FATSIZE; ++C) {
    if (FATBUF1[C] != FATBUF2[C]) {
      T = false;
    }
  }
  return T;
}

void EDITFATS() {
  OFFSET = 0;
  WINDOFFSET = 0;
  ACTIVEFAT = 1;
  READFAT(DRIVE, FAT1ADDR, FATBUF1);
  if (STATUS != platform::kDiskOk) {
    fatal(read_error_message());
  }
  READFAT(DRIVE, FAT2ADDR, FATBUF2);
  if (STATUS != platform::kDiskOk) {
    fatal(read_error_message());
  }
  CHANGED = false;
  EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
}

}  // namespace editor
