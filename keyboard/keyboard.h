// Key classification and the one-line text field.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "vzstring.h"

namespace keyboard {

enum KEYTYPE : uint8_t {
  NULLKEY,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  RETURN,
  TABKEY,
  BACKSPACEKEY,
  UPARROW,
  DOWNARROW,
  RIGHTARROW,
  LEFTARROW,
  DELKEY,
  INSERTKEY,
  HOMEKEY,
  ENDKEY,
  TEXTKEY,
  NUMBERKEY,
  SPACEKEY,
  PGUP,
  PGDN,
  ESCAPE,
  SHIFTF8,  // the previous difference; after the classes the editor has always had
};

/// A set of key classes, bit n standing for the value n.
struct KEYSETTYPE {
  uint32_t bits = 0;
  constexpr KEYSETTYPE() = default;
  constexpr KEYSETTYPE(std::initializer_list<KEYTYPE> keys) {
    for (const KEYTYPE k : keys) {
      bits |= 1U << k;
    }
  }
  constexpr bool contains(KEYTYPE k) const { return (bits >> k & 1U) != 0; }
};

/// The last classified key, its character (or scan code) and whether it was extended.
extern KEYTYPE KEY;
extern uint8_t CH;
extern bool FK;
/// Insert mode of INPUTSTRING.
extern bool INSERTON;

/// The unit's initialisation: KEY := NULLKEY, INSERTON := false.
void KEYBOARDINIT();
/// Waits for a key; sets CH and FK always and KEY when the key has a class.
void INKEY();
/// Edits S in a field of L cells at (R, C) until a key of KEYSET; returns with KEY at
/// that key and S holding the text without fillers, at most L characters. A field of
/// width 0 edits nothing.
void INPUTSTRING(vzstring::ShortString& S, uint8_t R, uint8_t C, uint8_t L, int16_t ATTR,
                 KEYSETTYPE KEYSET);

}  // namespace keyboard
