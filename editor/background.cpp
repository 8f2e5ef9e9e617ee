// The screen background with its title, and the progress window.
#include "editor.h"
#include "vzscreen.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

void MAINBACKGROUND() {
  VZFILL(1, 1, 25, 80, 31, 177);
  VZFILL(1, 1, 1, 80, 63, ' ');
  VZWRITEC(1, 40, SAMEATTR, "Morvantide  v 1.0");
}

void READING() {
  BOX(12, 25, 1, 30, 63, SINGLEBORDER, ' ');
  ADDSHADOW(12, 25, 1, 30);
  VZWRITE(12, 30, SAMEATTR, "Reading information...");
}

Writing::Writing() {
  VZSTORETOMEM(1, 1, 25, 80, saved_);
  BOX(12, 25, 1, 30, 63, SINGLEBORDER, ' ');
  ADDSHADOW(12, 25, 1, 30);
  VZWRITE(12, 30, SAMEATTR, "Writing information...");
  // A wait of nothing shows the page: a disk transfer from an image file does not, and
  // the save of a large volume reads and writes for a while.
  VZDELAY(0);
}

Writing::~Writing() { VZSTORETOSCR(1, 1, 25, 80, saved_); }

}  // namespace editor
