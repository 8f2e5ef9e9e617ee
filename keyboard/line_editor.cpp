// INPUTSTRING: a one-line text field with overwrite and insert modes.
#include "keyboard.h"
#include "vzscreen.h"

namespace keyboard {
namespace {

constexpr char FILL = '\0';

// Position (from 1) of the first filler, or 0 when the field holds none.
std::size_t first_filler(const vzstring::ShortString& S) {
  const std::size_t at = S.view().find(FILL);
  return at == std::string_view::npos ? 0 : at + 1;
}

// Acts on one classified key. P stays within 1..L; a field of width 0 has no cell to
// edit, so there every key leaves S and P alone.
void act(KEYTYPE key, uint8_t ch, vzstring::ShortString& S, std::size_t& P, std::size_t L) {
  if (L == 0 && key != INSERTKEY) {
    return;
  }
  switch (key) {
    case TEXTKEY:
    case NUMBERKEY:
    case SPACEKEY:
      if (INSERTON) {
        S.insert(P - 1, static_cast<char>(ch));
        S.resize(L, FILL);  // the last character drops off
      } else {
        S.set(P - 1, static_cast<char>(ch));
      }
      if (P < L) {
        ++P;
      }
      break;
    case INSERTKEY:
      INSERTON = !INSERTON;
      break;
    case DELKEY:
      S.erase(P - 1);
      S += FILL;
      break;
    case BACKSPACEKEY:
      if (P > 1) {
        --P;
        S.erase(P - 1);
        S += FILL;
      }
      break;
    case LEFTARROW:
      if (P > 1) {
        --P;
      }
      break;
    case RIGHTARROW: {
      // The cursor may reach the first empty cell after the text, not beyond it.
      const std::size_t filler = first_filler(S);
      if (P < (filler != 0 ? filler : L)) {
        ++P;
      }
      break;
    }
    case HOMEKEY:
      P = 1;
      break;
    case ENDKEY: {
      const std::size_t filler = first_filler(S);
      P = filler != 0 ? filler : L;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void INPUTSTRING(vzstring::ShortString& S, uint8_t R, uint8_t C, uint8_t L, int16_t ATTR,
                 KEYSETTYPE KEYSET) {
  // The field's keys were the DOS unit's own variables: the unit's CH and FK are the
  // caller's again once the field is left.
  const uint8_t callers_ch = CH;
  const bool callers_fk = FK;
  INSERTON = false;
  S.resize(L, FILL);
  std::size_t P = 1;
  while (true) {
    vzscreen::VZWRITE(R, C, ATTR, S);
    vzscreen::GOTORC(R, static_cast<uint8_t>(C + P - 1));
    vzscreen::SETCURSOR(INSERTON ? vzscreen::CURSORBLOCK : vzscreen::CURSORUNDERLINE);
    // KEY is not cleared first: a key without a class repeats the previous action.
    INKEY();
    vzscreen::SETCURSOR(vzscreen::CURSOROFF);
    act(KEY, CH, S, P, L);
    if (KEYSET.contains(KEY)) {
      break;
    }
  }
  CH = callers_ch;
  FK = callers_fk;
  if (const std::size_t filler = first_filler(S); filler != 0) {
    S.resize(filler - 1, FILL);
  }
}

}  // namespace keyboard
