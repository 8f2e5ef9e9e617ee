// Key classification: BIOS key words become key classes.
#include "keyboard.h"
#include "vzscreen.h"

namespace keyboard {

KEYTYPE KEY = NULLKEY;
uint8_t CH = 0;
bool FK = false;
bool INSERTON = false;

namespace {

struct ScanClass {
  uint8_t scan;
  KEYTYPE key;
};

// Extended keys (character code 0) by scan code; F1..F10 are 59..68 and follow below.
// clang-format off
constexpr ScanClass kExtendedKeys[] = {
  // scan   class
  { 0x47,  HOMEKEY    },
  { 0x48,  UPARROW    },
  { 0x49,  PGUP       },
  { 0x4B,  LEFTARROW  },
  { 0x4D,  RIGHTARROW },
  { 0x4F,  ENDKEY     },
  { 0x50,  DOWNARROW  },
  { 0x51,  PGDN       },
  { 0x52,  INSERTKEY  },
  { 0x53,  DELKEY     },
};
// clang-format on

// The class of a key, or NULLKEY when it has none.
KEYTYPE classify(uint8_t CH, bool FK) {
  if (FK) {
    if (CH >= 59 && CH <= 68) {
      return static_cast<KEYTYPE>(F1 + (CH - 59));
    }
    for (const ScanClass& k : kExtendedKeys) {
      if (k.scan == CH) {
        return k.key;
      }
    }
    return NULLKEY;
  }
  switch (CH) {
    case 8:
      return BACKSPACEKEY;
    case 9:
      return TABKEY;
    case 13:
      return RETURN;
    case 27:
      return ESCAPE;
    case 32:
      return SPACEKEY;
    default:
      break;
  }
  if (CH >= '0' && CH <= '9') {
    return NUMBERKEY;
  }
  if (CH >= 33) {
    return TEXTKEY;  // every other printable character, 127 and the codes above it
  }
  return NULLKEY;  // the other control characters
}

}  // namespace

void KEYBOARDINIT() {
  KEY = NULLKEY;
  INSERTON = false;
}

void INKEY(uint8_t& CH, bool& FK, KEYTYPE& KEY) {
  CH = vzscreen::VZREADKEY(FK);
  const KEYTYPE k = classify(CH, FK);
  if (k != NULLKEY) {
    KEY = k;
  }
}

}  // namespace keyboard
