// The yes/no question, and the save question asked when the editor is left.
#include <algorithm>
#include <array>

#include "editor.h"
#include "keyboard.h"
#include "platform.h"
#include "vzscreen.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

// A longer question would put the frame left of column 1 and the shadow right of column 80.
constexpr std::size_t kLongestQuestion = 65;

void draw_question(const ShortString& MSG) {
  const ShortString shown = MSG.view().substr(0, std::min(MSG.size(), kLongestQuestion));
  const auto L = static_cast<uint8_t>((shown.size() + 12) / 2);
  BOX(11, static_cast<uint8_t>(40 - L), 3, static_cast<uint8_t>(2 * L), 63, SINGLEBORDER, ' ');
  ADDSHADOW(11, static_cast<uint8_t>(40 - L), 3, static_cast<uint8_t>(2 * L));
  VZWRITE(12, static_cast<uint8_t>(43 - L), SAMEATTR, shown + " (");
  VZWRITEEOS(62, "Y");
  VZWRITEEOS(63, "/");
  VZWRITEEOS(62, "N");
  VZWRITEEOS(63, ")");
}

}  // namespace

Answer ASK(const ShortString& MSG) {
  draw_question(MSG);
  keyboard::INKEY();
  // Esc itself, not the class a key without one leaves behind.
  if (!keyboard::FK && keyboard::CH == 27) {
    return Answer::kBack;
  }
  // CH is tested whatever FK says: an extended key answers by its scan code (Alt+F7's
  // is that of n).
  uint8_t answer = keyboard::CH;
  if (answer >= 'a' && answer <= 'z') {
    answer = static_cast<uint8_t>(answer - 32);
  }
  return answer == 'N' ? Answer::kNo : Answer::kYes;
}

bool CONFIRM(const ShortString& MSG) { return ASK(MSG) != Answer::kNo; }

bool ask_strictly(const ShortString& MSG) {
  draw_question(MSG);
  while (true) {
    keyboard::INKEY();
    // Characters only: an extended key whose scan code happens to be that of y or n (Alt+F7
    // is n's) is no answer here, where a wrong yes overwrites the sound copy.
    if (keyboard::FK) {
      continue;
    }
    switch (keyboard::CH) {
      case 'Y':
      case 'y':
        return true;
      case 'N':
      case 'n':
      case 27:
        return false;
      default:
        break;
    }
  }
}

bool ASKSAVEFAT(const FATTYPE& copy1, const FATTYPE& copy2) {
  std::array<uint8_t, platform::kPageBytes> screen{};
  VZSTORETOMEM(1, 1, 25, 80, screen);
  switch (ASK("FATs changed. Save")) {
    case Answer::kBack:
      VZSTORETOSCR(1, 1, 25, 80, screen);
      keyboard::KEY = keyboard::NULLKEY;
      return false;
    case Answer::kNo:
      return true;
    case Answer::kYes:
      break;
  }
  if (!write_both_fats(copy1, copy2)) {
    fatal(ShortString("Error writing drive ") + first_argument() + " !");
  }
  return true;
}

}  // namespace editor
