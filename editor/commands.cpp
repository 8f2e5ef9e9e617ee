// The status lines and the key legend, rows 22 to 25.
#include <algorithm>
#include <string>
#include <string_view>

#include "editor.h"
#include "platform.h"
#include "vzscreen.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

constexpr uint8_t COMMATTR1 = 63;          // legend rows and key descriptions
constexpr uint8_t COMMATTR2 = 62;          // key names
constexpr std::size_t kDiskNameRoom = 50;  // columns 3 to 52 of row 22, clear of the status

struct LegendEntry {
  uint8_t row;
  uint8_t col;
  const char* key;
  const char* description;
};
// Characters 196 and 26 draw an arrow from one copy to the other.
// clang-format off
constexpr LegendEntry kLegend[] = {
  // row col  key    description
  { 24,   3, "F1",  "-Help" },
  { 25,   3, "F2",  "-Save FATs" },
  { 24,  18, "F3",  "-FAT1 \xC4\x1A FAT2" },
  { 25,  18, "F4",  "-FAT2 \xC4\x1A FAT1" },
  { 24,  37, "F5",  "-Boot Record info" },
  { 25,  37, "F6",  "-Search" },
  { 25,  48, "F7",  "-Check" },
  { 24,  60, "Tab", "-Toggle FAT" },
  { 25,  60, "Esc", "-Quit" },
};
// clang-format on

}  // namespace

void WRITEFATCOMMANDS(bool equal) {
  VZFILL(22, 1, 2, 80, 112, ' ');
  // The name as typed is UTF-8; the page holds code page 437. A FAT16 or FAT32 volume is a
  // hard disk or a card, no floppy.
  std::string disk =
      (on_volume() ? "Disk " : "Floppy disk ") + platform::cp437_from_utf8(first_argument().view());
  if (platform::drive_read_only(DRIVE)) {
    // The mark ends before the status, however long the name: it is the one sign that
    // saving cannot work.
    static constexpr std::string_view kMark = " (read-only)";
    disk = disk.substr(0, kDiskNameRoom - kMark.size()) + std::string(kMark);
  }
  // A longer name would run over the status and on into row 23.
  disk.resize(std::min(disk.size(), kDiskNameRoom));
  VZWRITE(22, 3, SAMEATTR, disk);
  VZWRITE(22, 55, SAMEATTR, "Status : ");
  // Without colour both words would look alike in 127; there "Different FATs" takes white on
  // red, which a monochrome terminal shows reversed, bright and underlined.
  const bool monochrome = VIDEOMODE == 2 || VIDEOMODE == 7;
  VZWRITEEOS(!equal && monochrome ? 0x4F : 127, equal ? "Identical FATs" : "Different FATs");
  VZWRITE(23, 55, SAMEATTR, ShortString("Offset : ") + vzstring::STRL(OFFSET));
  VZFILL(24, 1, 2, 80, COMMATTR1, ' ');
  for (const LegendEntry& e : kLegend) {
    VZWRITE(e.row, e.col, COMMATTR2, e.key);
    VZWRITEEOS(SAMEATTR, e.description);
  }
}

}  // namespace editor
