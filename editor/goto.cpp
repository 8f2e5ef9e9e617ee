// F9, go to: an offset, an entry or a file's first entry, typed in the line editor on the
// status row, and the cursor moved there.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "editor.h"
#include "keyboard.h"
#include "vzscreen.h"

namespace editor {
namespace {

// Reads a target typed on the status row and moves the cursor to it. GOTO takes the text and
// passes it to go_to_target, whose first character picks the way: a slash looks a file up in the
// active copy's analysis, a # computes an entry's bytes, and the rest is read as an offset. All
// three end in within_fat, so a target outside 0..MAXOFFSET comes back empty with the reason in
// `why`. OFFSET and WINDOFFSET change only on success.
constexpr uint8_t kPromptRow = 23;
constexpr uint8_t kPromptCol = 3;
constexpr uint8_t kFieldCol = 11;    // past "Go to : "
constexpr uint8_t kFieldWidth = 42;  // up to the notice line's end, column 52
constexpr uint8_t kStatusAttr = 112;
constexpr uint8_t kFieldAttr = 15;  // as the byte field
constexpr std::size_t kNoticeWidth = 50;

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A number written in decimal, or in hex after 0x; nothing when it is neither or does not
// fit in 32 bits.
std::optional<uint64_t> number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Ten digits are at most 40 bits in hex, so the sum cannot overflow 64 bits. A bare "0x" keeps
  // base 10 and fails at the x.
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) != 0
                          ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                          : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

fat::FatWidth width_held() { return on_volume() ? boot_layout.layout.width : fat::FatWidth::k12; }

// The first byte of entry `n`, and its last.
std::pair<uint64_t, uint64_t> entry_bytes(uint64_t n) {
  switch (width_held()) {
    case fat::FatWidth::k12:
      return {n * 3 / 2, (n * 3 + 2) / 2};
    case fat::FatWidth::k16:
      return {n * 2, n * 2 + 1};
    case fat::FatWidth::k32:
      break;
  }
  return {n * 4, n * 4 + 3};
}

std::optional<uint32_t> within_fat(uint64_t first, uint64_t last) {
  // The negative test comes first because the cast would turn -1 into a huge limit that lets
  // everything through. Testing `last` refuses an entry that is only partly inside.
  if (MAXOFFSET < 0 || last > static_cast<uint64_t>(MAXOFFSET)) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(first);
}

std::optional<uint32_t> file_entry(const std::string& path, std::string& why) {
  const fat::Analysis a = ANALYSEFATS();
  const std::string copy = "FAT " + std::to_string(ACTIVEFAT);
  if (a.error != fat::AnalysisError::kNone) {
    why = "No directories to look in";
    return std::nullopt;
  }
  const fat::CopyReport& report = a.copies[ACTIVEFAT - 1];
  // Names on a FAT volume are the same whatever their case.
  std::string wanted = upper(path);
  // "/DIR/" is looked up as "/DIR"; a lone "/" is kept.
  while (wanted.size() > 1 && wanted.back() == '/') {
    wanted.pop_back();
  }
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    if (upper(report.path(static_cast<int32_t>(i))) != wanted) {
      continue;
    }
    const uint32_t cluster = report.files[i].first_cluster;
    const std::optional<uint32_t> at =
        cluster < 2 ? std::nullopt
                    : within_fat(entry_bytes(cluster).first, entry_bytes(cluster).second);
    if (!at) {
      why = "No cluster of ";
      why += path;
      why += " in " + copy;
    }
    return at;
  }
  why = "No file " + path + " in " + copy;
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> go_to_target(std::string_view text, std::string& why) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  // Copied after the trimming, so messages and the path lookup see the text without outer spaces.
  const std::string typed(text);
  if (text.empty()) {
    why = "Nothing to go to";
    return std::nullopt;
  }
  if (text.front() == '/') {
    return file_entry(typed, why);
  }
  if (text.front() == '#') {
    // "#3" on FAT12 gives offset 4. A space after the # makes it no number.
    const std::optional<uint64_t> n = number(text.substr(1));
    const std::optional<uint32_t> at =
        n ? within_fat(entry_bytes(*n).first, entry_bytes(*n).second) : std::nullopt;
    if (!at) {
      why = n ? "No entry " + std::to_string(*n) + " in the FAT" : "Not an entry: " + typed;
    }
    return at;
  }
  const std::optional<uint64_t> n = number(text);
  const std::optional<uint32_t> at = n ? within_fat(*n, *n) : std::nullopt;
  if (!at) {
    why = n ? "No offset " + std::to_string(*n) + " in the FAT"
            : "Not an offset, #entry or /path: " + typed;
  }
  return at;
}

void GOTO() {
  vzscreen::VZFILL(kPromptRow, kPromptCol, 1, kNoticeWidth, kStatusAttr, ' ');
  vzscreen::VZWRITE(kPromptRow, kPromptCol, kStatusAttr, "Go to : ");
  ShortString typed;
  keyboard::INPUTSTRING(typed, kPromptRow, kFieldCol, kFieldWidth, kFieldAttr,
                        {keyboard::RETURN, keyboard::ESCAPE});
  // Read before KEY is reset on the next line; otherwise Return could not be told from Escape.
  const bool asked = keyboard::KEY == keyboard::RETURN;
  keyboard::KEY = keyboard::NULLKEY;  // the field's last key does nothing in the editor
  vzscreen::VZFILL(kPromptRow, kPromptCol, 1, kNoticeWidth, kStatusAttr, ' ');
  if (!asked) {
    return;
  }
  std::string why;
  const std::optional<uint32_t> at = go_to_target(typed.view(), why);
  if (!at) {
    show_notice_line(ShortString(why.substr(0, kNoticeWidth)));
    return;
  }
  OFFSET = static_cast<int32_t>(*at);
  // A target already among the 128 bytes shown leaves the window where it is.
  if (OFFSET < WINDOFFSET || OFFSET >= WINDOFFSET + 128) {
    const int32_t line = OFFSET / 16 * 16;
    WINDOFFSET = std::max(0, std::min(line, MAXOFFSET - 128 + 1));
    WRITEFATHEX(WINDOFFSET, ACTIVEFAT);
  }
}

}  // namespace editor
