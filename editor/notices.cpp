// The notices over the panes: the copies are identical, the save failed, sectors could not
// be read. They sit around one row and go with the next key.
#include <algorithm>
#include <string>
#include <vector>

#include "editor.h"
#include "platform.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

constexpr uint8_t NOTICEROW = 13;
constexpr uint8_t NOTICECOL = 26;
constexpr uint8_t NOTICEROWS = 1;
constexpr uint8_t NOTICECOLS = 26;
constexpr uint8_t NOTICEATTR = 63;  // white on cyan

// A one-line window over the panes: opened, one key, the screen given back.
void show_notice(const ShortString& text) {
  ModalWindow window(NOTICEROW, NOTICECOL, NOTICEROWS, NOTICECOLS, NOTICEATTR);
  VZWRITE(NOTICEROW, NOTICECOL + 2, SAMEATTR, text);
  window.close_on_key();
}

// The window of unreadable sectors: `names` ("FAT 1: sectors 3, 4"), `one` when a single
// sector is named.
void show_unreadable(const std::string& names, bool one) {
  constexpr std::size_t kWidest = 64;  // a line of the window, margins apart
  const std::string rest =
      std::string("could not be read; ") + (one ? "its" : "their") + " bytes show as 00";
  // A script's next key was written for the editor, not for this window: taking it would
  // leave the editor a key short, and the next one (an F2) would act out of turn.
  if (platform::keys_from_script()) {
    platform::diagnostic(names + " " + rest);
    return;
  }
  // Too long for one line, the sentence breaks after the numbers (nine of three digits
  // still fit a line).
  const std::vector<std::string> lines = names.size() + 1 + rest.size() <= kWidest
                                             ? std::vector<std::string>{names + " " + rest}
                                             : std::vector<std::string>{names, rest};
  std::size_t width = 0;
  for (const std::string& line : lines) {
    width = std::max(width, line.size());
  }
  // Two blank columns each side; centred on the screen, around the notice's row.
  const auto cols = static_cast<uint8_t>(width + 4);
  const auto col = static_cast<uint8_t>(41 - cols / 2);
  const auto row = static_cast<uint8_t>(NOTICEROW - lines.size() / 2);
  ModalWindow window(row, col, static_cast<uint8_t>(lines.size()), cols, NOTICEATTR);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    VZWRITE(static_cast<uint8_t>(row + i), static_cast<uint8_t>(col + 2), SAMEATTR,
            ShortString(lines[i]));
  }
  window.close_on_key();
}

}  // namespace

void SHOWEQUAL() { show_notice("The FATs are identical."); }

void SHOWWRITEERROR() { show_notice("Error writing FATs !"); }

void SHOWUNREADABLE(uint8_t copy, uint16_t sectors) {
  show_unreadable(unreadable_sectors_named(copy, sectors),
                  unreadable_sector_numbers(copy, sectors).size() == 1);
}

void SHOWUNREADABLE(uint8_t copy, const std::vector<uint32_t>& sectors) {
  show_unreadable(unreadable_named(boot_layout.layout, copy, sectors), sectors.size() == 1);
}

}  // namespace editor
