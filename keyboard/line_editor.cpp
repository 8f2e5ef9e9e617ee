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

}  // namespace

void INPUTSTRING(vzstring::ShortString& S, uint8_t R, uint8_t C, uint8_t L, int16_t ATTR,
                 KEYSETTYPE KEYSET) {
  using namespace vzscreen;  // NOLINT: the screen unit's names read as the unit's own
  uint8_t ch = 0;
  bool fk = false;
  INSERTON = false;
  S.resize(L, FILL);
  std::size_t P = 1;
  while (true) {
    VZWRITE(R, C, ATTR, S);
    GOTORC(R, static_cast<uint8_t>(C + P - 1));
    SETCURSOR(INSERTON ? CURSORBLOCK : CURSORUNDERLINE);
    INKEY(ch, fk, KEY);
    SETCURSOR(CURSOROFF);
    switch (KEY) {
      case TEXTKEY:
      case NUMBERKEY:
      case SPACEKEY:
        if (P > S.size()) {
          break;  // a field of width 0 holds nothing
        }
        if (INSERTON) {
          S.insert(P - 1, static_cast<char>(ch));
          S.resize(L, FILL);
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
        if (P <= S.size()) {
          S.erase(P - 1);
          S += FILL;
        }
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
        const std::size_t filler = first_filler(S);
        if (filler != 0 ? P < filler : P < L) {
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
    if (KEYSET.contains(KEY)) {
      break;
    }
  }
  if (const std::size_t filler = first_filler(S); filler != 0) {
    S.resize(filler - 1, FILL);
  }
}

}  // namespace keyboard
