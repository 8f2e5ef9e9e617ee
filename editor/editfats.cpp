// The editor loop and its key dispatch.
#include <algorithm>
#include <array>
#include <string>

#include "editor.h"
#include "keyboard.h"
#include "platform.h"
#include "vzscreen.h"

namespace editor {

using keyboard::KEY;

int32_t OFFSET = 0;
int32_t WINDOFFSET = 0;
uint8_t ACTIVEFAT = 1;
bool EQUAL = true;
bool CHANGED = false;
std::array<uint16_t, 2> unreadable_sectors{};
bool SAVEFAILED = false;

namespace {

constexpr uint8_t kNoticeRow = 23;
constexpr uint8_t kNoticeCol = 3;
constexpr uint8_t kNoticeAttr = 112;  // the status lines' own colours
constexpr uint8_t kNoticeWidth = 50;  // up to the offset figure at column 55
bool notice_shown = false;
ShortString notice;  // shown once the key's own redrawing is done

// A floppy's offsets add in 16 bits, as the DOS program's did; a volume's in 32.
int32_t add(int32_t a, int b) {
  return on_volume() ? a + b : static_cast<int16_t>(static_cast<int16_t>(a) + b);
}

// Moves the cursor to the nearest offset past it, in `step`'s direction, where the copies
// differ; the window follows when the cursor leaves it. False when there is none.
bool go_to_difference(int step) {
  const int64_t at = next_difference(OFFSET, step);
  if (at < 0) {
    return false;
  }
  OFFSET = static_cast<int32_t>(at);
  if (OFFSET < WINDOFFSET || OFFSET >= WINDOFFSET + 128) {
    const int32_t line = OFFSET / 16 * 16;
    WINDOFFSET = std::max(0, std::min(line, MAXOFFSET - 128 + 1));
    WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
  }
  return true;
}

// Copies `from` over `to`; a copy that changes a byte is a change to save.
void copy_fat(const FATTYPE& from, FATTYPE& to) {
  if (to != from) {
    CHANGED = true;
    std::copy(from.begin(), from.end(), to.begin());
  }
}

// The copy copied over takes the other's unreadable sectors with its bytes. Sectors that
// could not be read are not on the disk as shown, so putting readable ones in their place
// is a change to save even where the bytes were 00 in both.
void copy_unreadable(std::size_t from, std::size_t to) {
  if ((unreadable_sectors[to] & ~unreadable_sectors[from]) != 0) {
    CHANGED = true;
  }
  unreadable_sectors[to] = unreadable_sectors[from];
  if (on_volume()) {
    std::vector<uint32_t>& into = open_volume->unreadable[to];
    const std::vector<uint32_t>& taken = open_volume->unreadable[from];
    if (!std::includes(taken.begin(), taken.end(), into.begin(), into.end())) {
      CHANGED = true;
    }
    into = taken;
  }
}

// F3 and F4: copy `from` (1 or 2) over the other one, once the user agrees, and show it.
void copy_over_the_other(uint8_t from) {
  if (!COPYFAT(from)) {
    return;
  }
  copy_fat_over(from);
  WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
  EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
  WRITEFATCOMMANDS(EQUAL);
}

// The key table of the loop: what one key does before the cursor is clamped.
void act_on_key() {
  switch (KEY) {
    case keyboard::UPARROW:
      OFFSET = add(OFFSET, -16);
      break;
    case keyboard::DOWNARROW:
      OFFSET = add(OFFSET, 16);
      break;
    case keyboard::LEFTARROW:
      OFFSET = add(OFFSET, -1);
      break;
    case keyboard::RIGHTARROW:
      OFFSET = add(OFFSET, 1);
      break;
    case keyboard::HOMEKEY:
      OFFSET = 0;
      WINDOFFSET = 0;
      WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
      break;
    case keyboard::ENDKEY:
      OFFSET = MAXOFFSET;
      WINDOFFSET = add(OFFSET, -128 + 1);
      WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
      break;
    case keyboard::PGUP:
      OFFSET = add(OFFSET, -128);
      WINDOFFSET = add(WINDOFFSET, -128);
      if (OFFSET <= 0) {
        OFFSET = 0;
        WINDOFFSET = 0;
      }
      WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
      break;
    case keyboard::PGDN:
      OFFSET = add(OFFSET, 128);
      WINDOFFSET = add(WINDOFFSET, 128);
      if (OFFSET >= MAXOFFSET) {
        OFFSET = MAXOFFSET;
        WINDOFFSET = add(OFFSET, -128 + 1);
      }
      WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
      break;
    case keyboard::TABKEY:
      ACTIVEFAT = ACTIVEFAT == 1 ? 2 : 1;
      WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
      break;
    case keyboard::RETURN:
      EDITBYTE();
      EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
      WRITEFATCOMMANDS(EQUAL);
      break;
    case keyboard::F1:
      HELP();
      break;
    case keyboard::F2:
      // A failed write keeps the FATs marked changed, so that leaving still asks.
      if (write_both_fats(FATBUF1, FATBUF2)) {
        CHANGED = false;
        unreadable_sectors = {};  // the disk now holds the bytes shown
        notice = "FATs saved";
      } else {
        SHOWWRITEERROR();
      }
      break;
    case keyboard::F3:
      copy_over_the_other(1);
      break;
    case keyboard::F4:
      copy_over_the_other(2);
      break;
    case keyboard::F5:
      SHOWBOOTINFO();
      break;
    case keyboard::F6:
      FINDDIFFERENCE();
      break;
    case keyboard::F7:
      CHECKFATS();
      break;
    case keyboard::F10:
      notice = MERGEFATS();
      WRITEFATHEX(static_cast<uint16_t>(WINDOFFSET), ACTIVEFAT);
      EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
      WRITEFATCOMMANDS(EQUAL);
      break;
    case keyboard::F9:
      GOTO();
      break;
    case keyboard::F8:
    case keyboard::SHIFTF8:
      if (!go_to_difference(KEY == keyboard::F8 ? 1 : -1)) {
        notice = "no further difference";
      }
      break;
    default:
      break;
  }
}

}  // namespace

void copy_fat_over(uint8_t from) {
  if (from == 1) {
    copy_fat(FATBUF1, FATBUF2);
    copy_unreadable(0, 1);
  } else {
    copy_fat(FATBUF2, FATBUF1);
    copy_unreadable(1, 0);
  }
  if (on_volume()) {
    // The copies now agree byte for byte: only blocks with an unreadable sector differ.
    open_volume->differing.reset(fat_bytes_held(), volume_sector_bytes());
    for (const uint32_t sector : open_volume->unreadable[0]) {
      const std::size_t at = std::size_t{sector} * volume_sector_bytes();
      recount_differences(at, at + 1);
    }
  }
}

bool unreadable_at(uint32_t offset) {
  if (on_volume()) {
    const uint32_t sector = offset / volume_sector_bytes();
    return std::ranges::any_of(open_volume->unreadable, [sector](const auto& list) {
      return std::binary_search(list.begin(), list.end(), sector);
    });
  }
  const uint32_t sector = offset / BUFSIZE;
  return sector < 16 && (((unreadable_sectors[0] | unreadable_sectors[1]) >> sector) & 1U) != 0;
}

int64_t next_difference(int64_t from, int step) {
  const int64_t end = int64_t{MAXOFFSET} + 1;
  if (!on_volume()) {
    for (int64_t at = from + step; at >= 0 && at < end; at += step) {
      if (FATBUF1[at] != FATBUF2[at] || unreadable_at(static_cast<uint32_t>(at))) {
        return at;
      }
    }
    return -1;
  }
  // A volume's copies run to megabytes: only the blocks known to differ are looked into.
  const std::size_t bytes = fat_bytes_held();
  return open_volume->differing.next(std::span<const uint8_t>(FATBUF1.data(), bytes),
                                     std::span<const uint8_t>(FATBUF2.data(), bytes),
                                     open_volume->unreadable, from + step, step);
}

bool CHECKEQUAL(const FATTYPE& copy1, const FATTYPE& copy2) {
  const std::size_t bytes = fat_bytes_held();
  if (on_volume()) {
    if (&copy1 == &FATBUF1 && &copy2 == &FATBUF2) {
      return open_volume->differing.count() == 0;
    }
    return std::equal(copy1.begin(), copy1.begin() + bytes, copy2.begin()) &&
           open_volume->unreadable[0].empty() && open_volume->unreadable[1].empty();
  }
  bool T = true;
  for (std::size_t C = 0; C < bytes; ++C) {
    if (copy1[C] != copy2[C] || unreadable_at(static_cast<uint32_t>(C))) {
      T = false;
    }
  }
  return T;
}

void show_notice_line(const ShortString& text) {
  vzscreen::VZFILL(kNoticeRow, kNoticeCol, 1, kNoticeWidth, kNoticeAttr, ' ');
  vzscreen::VZWRITE(kNoticeRow, kNoticeCol, kNoticeAttr, text);
  notice_shown = true;
}

void clear_notice_line() {
  if (notice_shown) {
    vzscreen::VZFILL(kNoticeRow, kNoticeCol, 1, kNoticeWidth, kNoticeAttr, ' ');
    notice_shown = false;
  }
}

void read_both_copies() {
  if (on_volume()) {
    read_volume_copies();
    return;
  }
  unreadable_sectors[0] = read_fat_copy(FAT1ADDR, FATBUF1);
  unreadable_sectors[1] = read_fat_copy(FAT2ADDR, FATBUF2);
  // One copy read whole is enough to repair the other from; with neither, nothing is.
  if (unreadable_sectors[0] != 0 && unreadable_sectors[1] != 0) {
    fatal(read_error_message(), failed_read_reason(2));
  }
  remember_copies_read(FATBUF1, FATBUF2);
  remember_unreadable(unreadable_sectors);
}

std::vector<unsigned> unreadable_sector_numbers(uint8_t copy, uint16_t sectors) {
  std::vector<unsigned> numbers;
  const unsigned first = copy == 1 ? FAT1ADDR : FAT2ADDR;
  for (unsigned i = 0; i < 16; ++i) {
    if (((sectors >> i) & 1U) != 0) {
      numbers.push_back(first + i);
    }
  }
  return numbers;
}

std::string unreadable_sectors_named(uint8_t copy, uint16_t sectors) {
  const std::vector<unsigned> numbers = unreadable_sector_numbers(copy, sectors);
  std::string text =
      "FAT " + std::to_string(copy) + (numbers.size() == 1 ? ": sector " : ": sectors ");
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  }
  return text;
}

void EDITFATS() {
  notice_shown = false;
  notice = ShortString();
  OFFSET = 0;
  WINDOFFSET = 0;
  ACTIVEFAT = 1;
  read_both_copies();
  CHANGED = false;
  EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
  WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
  WRITEFATCOMMANDS(EQUAL);
  WRITEFATOFFSET();
  SHOWPOSITION(static_cast<uint32_t>(OFFSET), ACTIVEFAT);
  for (uint8_t copy = 1; copy <= 2; ++copy) {
    if (unreadable_sectors[copy - 1] != 0) {
      SHOWUNREADABLE(copy, unreadable_sectors[copy - 1]);
    }
    if (on_volume() && !open_volume->unreadable[copy - 1].empty()) {
      SHOWUNREADABLE(copy, open_volume->unreadable[copy - 1]);
    }
  }
  do {
    keyboard::INKEY();
    clear_notice_line();
    WRITECURSOR(WINDOFFSET, OFFSET, HEXATTR);  // the cursor goes before anything moves
    act_on_key();
    OFFSET = std::max<int32_t>(OFFSET, 0);
    OFFSET = std::min<int32_t>(OFFSET, MAXOFFSET);
    if (KEY == keyboard::F2 || KEY == keyboard::F3) {
      EQUAL = CHECKEQUAL(FATBUF1, FATBUF2);
      WRITEFATCOMMANDS(EQUAL);
    }
    WRITEFATOFFSET();
    SHOWPOSITION(static_cast<uint32_t>(OFFSET), ACTIVEFAT);
    if (!notice.empty()) {
      show_notice_line(notice);
      notice = ShortString();
    }
    // Esc at the save question goes back to the editor, every change kept.
  } while (KEY != keyboard::ESCAPE || (CHANGED && !ASKSAVEFAT(FATBUF1, FATBUF2)));
}

}  // namespace editor
