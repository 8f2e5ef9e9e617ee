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

// Extended keys (character code 0) by their PC keyboard BIOS scan code (INT 16h AH=00h);
// F1..F10 are 59..68 and handled apart.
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
  { 0x5B,  SHIFTF8    },
};
// clang-format on

// Ordinary keys by character code; the codes not listed (the other control characters)
// have no class.
struct CharClass {
  uint8_t first;
  uint8_t last;
  KEYTYPE key;
};
// clang-format off
constexpr CharClass kOrdinaryKeys[] = {
  // first  last  class
  {   8,     8,  BACKSPACEKEY },
  {   9,     9,  TABKEY       },
  {  13,    13,  RETURN       },
  {  27,    27,  ESCAPE       },
  {  32,    32,  SPACEKEY     },
  {  33,    47,  TEXTKEY      },
  {  48,    57,  NUMBERKEY    },  // the digits
  {  58,   255,  TEXTKEY      },  // the rest of the printable characters, 127 and above
};
// clang-format on

// The class of a key, or NULLKEY when it has none.
KEYTYPE classify(uint8_t code, bool extended) {
  if (extended) {
    if (code >= 59 && code <= 68) {
      return static_cast<KEYTYPE>(F1 + (code - 59));
    }
    for (const ScanClass& k : kExtendedKeys) {
      if (k.scan == code) {
        return k.key;
      }
    }
    return NULLKEY;
  }
  for (const CharClass& k : kOrdinaryKeys) {
    if (code >= k.first && code <= k.last) {
      return k.key;
    }
  }
  return NULLKEY;
}

}  // namespace

void KEYBOARDINIT() {
  KEY = NULLKEY;
  INSERTON = false;
}

void INKEY() {
  CH = vzscreen::VZREADKEY(FK);
  const KEYTYPE k = classify(CH, FK);
  if (k != NULLKEY) {
    KEY = k;
  }
}

}  // namespace keyboard
