// The help window: the editor's keys.
#include <iterator>

#include "editor.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

struct HelpLine {
  const char* key;  // empty: the description goes on from the line above
  const char* description;
};

// clang-format off
constexpr HelpLine kHelpLines[] = {
  // key               description
  { "\x1B\x18\x19\x1A", "Move cursor (also : PgUp/PgDn)"   },  // left, up, down, right
  { "Home",             "Go to start of FATs"              },
  { "End",              "Go to end of FATs"                },
  { "Ret",              "Edit byte at cursor"              },
  { "F1",               "This help screen"                 },
  { "F2",               "Save both copies of the FAT"      },
  { "F3",               "Copy the original FAT (FAT1) to"  },
  { "",                 "the backup copy (FAT2)"           },
  { "F4",               "Copy the backup copy of the FAT"  },
  { "",                 "(FAT2) to the original (FAT1)"    },
  { "F5",               "Display boot record information"  },
  { "F6",               "Search for differences in the"    },
  { "",                 "two FAT tables"                   },
  { "F7",               "Check which FAT copy is right"    },
  { "F8",               "Next difference (Shift+F8 back)"  },
  { "F9",               "Go to offset, #entry or /path"    },
  { "F10",              "Merge: each file from whole copy" },
  { "Tab",              "Toggle active FAT for editing"    },
  { "Esc",              "Quit from the Morvantide"         },
};
// clang-format on

}  // namespace

void HELP() {
  // Two rows above the DOS program's window, for F7 and F8: the frame still clears row 1.
  constexpr uint8_t HELPROW = 3;
  constexpr uint8_t HELPCOL = 20;
  // The heading and its rule, then one row a line.
  constexpr auto HELPROWS = static_cast<uint8_t>(2 + std::size(kHelpLines));
  constexpr uint8_t HELPCOLS = 40;
  constexpr uint8_t HELPATTR = 127;  // white on light grey
  constexpr uint8_t HELPATT2 = 126;  // yellow on light grey
  constexpr uint8_t KEYCOL = HELPCOL + 1;
  constexpr uint8_t DESCRIPTIONCOL = HELPCOL + 7;
  ModalWindow window(HELPROW, HELPCOL, HELPROWS, HELPCOLS, HELPATTR);
  VZWRITEC(HELPROW - 1, 40, SAMEATTR, " HELP ");
  VZWRITE(HELPROW, KEYCOL, HELPATT2, "Key");
  VZWRITE(HELPROW, DESCRIPTIONCOL, HELPATTR, "Description");
  VZWRITE(HELPROW + 1, KEYCOL, HELPATTR, std::string(38, '\xC4'));
  uint8_t row = HELPROW + 2;
  for (const HelpLine& line : kHelpLines) {
    if (line.key[0] != '\0') {
      VZWRITE(row, KEYCOL, HELPATT2, line.key);
    }
    VZWRITE(row, DESCRIPTIONCOL, HELPATTR, line.description);
    ++row;
  }
  window.close_on_key();
}

}  // namespace editor
