// The difference search and its window, the list of differing offsets.
#include <algorithm>
#include <string>
#include <vector>

#include "editor.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

// The last offset both passes look at: the buffers end where they end, whatever a boot
// record may claim.
int32_t last_compared_offset() { return static_cast<int32_t>(fat_bytes_held()) - 1; }

// The offsets of the first `wanted` differing bytes, from 0.
std::vector<uint32_t> first_differences(std::size_t wanted) {
  std::vector<uint32_t> found;
  int64_t at = -1;
  while (found.size() < wanted && (at = next_difference(at, 1)) >= 0) {
    found.push_back(static_cast<uint32_t>(at));
  }
  return found;
}

}  // namespace

std::size_t count_differences() {
  const std::size_t bytes = fat_bytes_held();
  if (!on_volume()) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < bytes; ++at) {
      count += FATBUF1[at] != FATBUF2[at] || unreadable_at(static_cast<uint32_t>(at)) ? 1 : 0;
    }
    return count;
  }
  return open_volume->differing.count();
}

void recount_differences(std::size_t first, std::size_t end) {
  if (on_volume()) {
    const std::size_t bytes = fat_bytes_held();
    open_volume->differing.recount(std::span<const uint8_t>(FATBUF1.data(), bytes),
                                   std::span<const uint8_t>(FATBUF2.data(), bytes),
                                   open_volume->unreadable, first, end);
  }
}

void FINDDIFFERENCE() {
  constexpr uint8_t DIFFROW = 7;
  constexpr uint8_t DIFFCOL = 25;
  constexpr uint8_t DIFFROWS = 13;
  constexpr uint8_t DIFFCOLS = 30;
  constexpr uint8_t DIFFATTR = 63;  // white on cyan
  constexpr int kListed = 10;

  if (CHECKEQUAL(FATBUF1, FATBUF2)) {
    SHOWEQUAL();
    return;
  }
  std::vector<uint32_t> LIST;
  std::size_t ABSCOUNT = 0;
  if (on_volume()) {
    LIST = first_differences(kListed);
    ABSCOUNT = count_differences();
  } else {
    const int32_t last = last_compared_offset();
    // Each pass looks at offset 0 before it tests the bound.
    uint16_t at = 0;
    do {
      if (FATBUF1[at] != FATBUF2[at] || unreadable_at(at)) {
        LIST.push_back(at);
      }
      ++at;
    } while (LIST.size() < kListed && at <= last);
    at = 0;
    do {
      if (FATBUF1[at] != FATBUF2[at] || unreadable_at(at)) {
        ++ABSCOUNT;
      }
      ++at;
    } while (at <= last);
  }

  ModalWindow window(DIFFROW, DIFFCOL, DIFFROWS, DIFFCOLS, DIFFATTR);
  VZWRITE(DIFFROW, 27, DIFFATTR,
          ShortString("Differences : ") + vzstring::STRLF(static_cast<int32_t>(ABSCOUNT), 4));
  VZWRITE(DIFFROW + 1, 27, DIFFATTR, "Offset    FAT-1    FAT-2");
  const std::string rule6(6, '\xC4');
  const std::string rule5(5, '\xC4');
  VZWRITE(DIFFROW + 2, 27, DIFFATTR, rule6 + "    " + rule5 + "    " + rule5);
  // A volume's offsets take up to ten digits, from the column the heading starts at.
  const uint8_t offset_col = on_volume() ? 27 : 28;
  const uint8_t offset_digits = on_volume() ? 10 : 4;
  for (std::size_t i = 1; i <= LIST.size(); ++i) {
    const uint32_t OFSE = LIST[i - 1];
    const auto row = static_cast<uint8_t>(DIFFROW + 2 + i);
    VZWRITE(row, offset_col, DIFFATTR, vzstring::STRLF(static_cast<int32_t>(OFSE), offset_digits));
    VZWRITE(row, 38, DIFFATTR, ShortString("$") + BYTETOHEX(FATBUF1[OFSE]));
    VZWRITE(row, 47, DIFFATTR, ShortString("$") + BYTETOHEX(FATBUF2[OFSE]));
  }
  window.close_on_key();
}

}  // namespace editor
