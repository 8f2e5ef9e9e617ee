// Which copy is right: the analysis of the copies the editor holds, its window (F7), and
// the question before a damaged copy is copied over a consistent one (F3, F4).
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor.h"
#include "keyboard.h"
#include "platform.h"
#include "vzscreen.h"
#include "window.h"

namespace editor {

using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own

namespace {

// Judges the two FAT copies held in FATBUF1 and FATBUF2 and turns the result into a window, a
// merge or a question. ANALYSEFATS hands both buffers, the layout and a sector reader to
// fat::analyse; the window, the merge and the copy question each run it anew, so they judge the
// buffers as they stand at that moment. Its error has to be checked before the verdict is used. A
// merge changes the buffers, CHANGED and the records of unreadable sectors, not the disk. The text
// helpers build UTF-8 lines, which write_line converts for the screen.
constexpr uint8_t CHECKROW = 3;
constexpr uint8_t CHECKCOL = 3;
constexpr uint8_t CHECKROWS = 17;  // frame on rows 2 and 20, shadow on row 21
constexpr uint8_t CHECKCOLS = 74;  // frame on columns 2 and 77, shadow to column 79
constexpr uint8_t CHECKATTR = 63;  // white on cyan, as the difference list
constexpr uint8_t CHECKATT2 = 62;  // yellow on cyan
// Four heading rows, a rule, these ten, a second rule and the offset line make up the 17 of
// CHECKROWS, so a change here needs one there too.
constexpr int kListRows = 10;

platform::Registers REGS;

// Bits above the twelfth are dropped: 0x0FF7 gives "FF7".
std::string hex3(uint16_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[(value >> 8) & 0xF], kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
}

// A digit for every four bits of the width, FAT32's reserved high four left out: they never
// make two entries differ.
std::string entry_hex(fat::EntryValue value, fat::FatWidth width) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const fat::EntryValue bits = value & fat::width_facts(width).mask;
  std::string text;
  // The enumerator's number is taken as the count of bits: 16 starts at shift 12 and gives four
  // digits, the highest first.
  for (int shift = static_cast<int>(width) - 4; shift >= 0; shift -= 4) {
    text += kHex[(bits >> static_cast<unsigned>(shift)) & 0xFU];
  }
  return text;
}

// An entry's value under the cursor: three digits on a floppy, as the DOS program wrote
// them; FAT16's four; FAT32's all eight, its reserved high four with them, in two groups.
std::string entry_text(fat::EntryValue value, fat::FatWidth width) {
  switch (width) {
    case fat::FatWidth::k12:
      return hex3(static_cast<uint16_t>(value));
    case fat::FatWidth::k16:
      return entry_hex(value, width);
    case fat::FatWidth::k32:
      break;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The value is not masked here, unlike in entry_hex, so the reserved bits show. The separator
  // follows the fourth digit, at shift 16: 0x0FFFFFFF becomes "0FFF_FFFF".
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += kHex[(value >> static_cast<unsigned>(shift)) & 0xFU];
    if (shift == 16) {
      text += '_';
    }
  }
  return text;
}

// Sectors of the disk by number from the boot sector, through the BIOS with the geometry
// the drive reports.
class DiskSectors {
 public:
  // Service 08h returns the highest sector number in the low six bits of CL and the highest head
  // number, counted from 0, in DH, hence the + 1. If it fails both figures stay 0, and read() then
  // refuses every sector.
  DiskSectors() {
    REGS = {};
    REGS.set_ah(0x08);
    REGS.set_dl(DRIVE);
    platform::disk_service(REGS);
    if (REGS.ah() == platform::kDiskOk) {
      sectors_ = REGS.cl() & 0x3F;
      heads_ = REGS.dh() + 1U;
    }
  }
  bool read(uint32_t lba, std::span<uint8_t, fat::kSectorBytes> out) const {
    // Without a geometry there is nothing to compute, and the division below would be by zero.
    if (sectors_ == 0) {
      return false;
    }
    const uint32_t cylinder = lba / (heads_ * sectors_);
    // READSECTOR is given the cylinder as one byte; a larger number would wrap and read another
    // track as if it were the one asked for.
    if (cylinder > 255) {
      return false;
    }
    BUFTYPE buffer{};
    // Sectors count from 1, heads and cylinders from 0. With 18 sectors and 2 heads, sector 37 of
    // the disk is cylinder 1, head 0, sector 2.
    READSECTOR(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(lba % sectors_ + 1),
               static_cast<uint8_t>(lba / sectors_ % heads_), buffer);
    // READSECTOR reports through the global STATUS. After a failure `out` is left as it was.
    if (STATUS != platform::kDiskOk) {
      return false;
    }
    std::copy(buffer.begin(), buffer.end(), out.begin());
    return true;
  }

 private:
  uint32_t sectors_ = 0;
  uint32_t heads_ = 0;
};

// The lines of the list (both copies' problems, then the differing entries) that its
// rows show: the first `rows`, or, when there are more, the first `rows` - 1 and how many
// more there are. Only those are made, however many the disk has.
std::vector<std::string> list_lines(const fat::Analysis& a, std::size_t rows) {
  // With the verdict merge, the copy each file is taken from comes first.
  const fat::Merge* merge = a.decision.verdict == fat::Verdict::kMerge ? &a.merge : nullptr;
  // Stays 0 without a merge verdict, so the sum below counts just the lines that the loops can
  // produce.
  const std::size_t merged = merge != nullptr ? merge->files.size() + merge->kept_bad.size() : 0;
  const std::size_t total = merged + a.copies[0].problems.size() + a.copies[1].problems.size() +
                            a.differences.size() + (a.slack_differences.empty() ? 0 : 1);
  // One row is given up for the closing count when not everything fits: with 10 rows, 14 lines
  // show 9 and "and 5 more", while exactly 10 lines all show. `rows` must be at least 1.
  const std::size_t made = total <= rows ? total : rows - 1;
  std::vector<std::string> lines;
  if (merge != nullptr) {
    for (std::size_t i = 0; i < merge->files.size() && lines.size() < made; ++i) {
      const fat::MergedFile& f = merge->files[i];
      // The file's index belongs to the report of the copy it is taken from, so the path is looked
      // up there; f.copy counts from 1.
      lines.push_back(a.copies[static_cast<std::size_t>(f.copy - 1)].path(f.file) + " from FAT " +
                      std::to_string(f.copy));
    }
    for (std::size_t i = 0; i < merge->kept_bad.size() && lines.size() < made; ++i) {
      lines.push_back("cluster " + std::to_string(merge->kept_bad[i]) +
                      ": bad mark kept in both copies");
    }
  }
  for (int copy = 1; copy <= 2; ++copy) {
    const fat::CopyReport& report = a.copies[copy - 1];
    // Each loop stops at the same limit, so the groups that come first use up the rows and later
    // ones may appear only in the closing count.
    for (std::size_t i = 0; i < report.problems.size() && lines.size() < made; ++i) {
      lines.push_back(fat::describe_problem(copy, report, report.problems[i]));
    }
  }
  for (std::size_t i = 0; i < a.differences.size() && lines.size() < made; ++i) {
    lines.push_back(entry_difference_text(a, a.differences[i]));
  }
  if (!a.slack_differences.empty() && lines.size() < made) {
    lines.push_back(std::to_string(a.slack_differences.size()) +
                    " differing bytes past the last cluster's entry");
  }
  if (made < total) {
    lines.push_back("and " + std::to_string(total - made) + " more");
  }
  return lines;
}

void write_line(uint8_t row, int16_t attr, std::string utf8) {
  // Code page 437 has no ellipsis, which shortened paths begin with.
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  for (std::size_t at = utf8.find(kEllipsis); at != std::string::npos;
       at = utf8.find(kEllipsis, at)) {
    // The search goes on from the same place; the dots put there contain no ellipsis, so the loop
    // ends.
    utf8.replace(at, kEllipsis.size(), "...");
  }
  // Cut after the conversion, when a character is one byte: cutting the UTF-8 text could split a
  // character and would count bytes instead of columns.
  const std::string shown = platform::cp437_from_utf8(utf8).substr(0, CHECKCOLS - 2);
  VZWRITE(row, CHECKCOL + 1, attr, ShortString(shown));
}

}  // namespace

std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The separator stands only between the state and the counts; with ", " a line reads "2 problems,
// 14 files, 1 directory, 30 clusters in use".
std::string copy_summary(const fat::CopyReport& report, const char* separator) {
  return (report.consistent() ? std::string("consistent")
                              : count_text(report.problems.size(), "problem", "problems")) +
         separator + count_text(report.file_count, "file", "files") + ", " +
         count_text(report.directory_count, "directory", "directories") + ", " +
         count_text(report.clusters_in_use, "cluster", "clusters") + " in use";
}

std::string entry_difference_text(const fat::Analysis& a, const fat::EntryDifference& d) {
  const fat::FatWidth width = a.copies[0].width;
  // An entry without an owner's path gets no parentheses.
  const auto side = [width](int copy, fat::EntryValue value, fat::EntryMeaning meaning,
                            const std::string& owner) {
    std::string text = "FAT " + std::to_string(copy) + " " + entry_hex(value, width) + " " +
                       std::string(fat::meaning_name(meaning));
    if (!owner.empty()) {
      text += " (" + owner + ")";
    }
    return text;
  };
  // Each owner is looked up in its own copy's report, since the two copies may give the same
  // cluster to different files.
  return "cluster " + std::to_string(d.cluster) + ": " +
         side(1, d.value1, d.meaning1, a.copies[0].path(d.owner1)) + ", " +
         side(2, d.value2, d.meaning2, a.copies[1].path(d.owner2));
}

// True when the verdict is open for want of evidence: the copies differ in more than unreadable
// sectors, but no directory names a file to judge them by.
bool unjudged(const fat::Analysis& a) {
  return a.decision.verdict == fat::Verdict::kUndecided && a.facts.no_file_named &&
         !a.facts.identical && !a.facts.only_unreadable_differ;
}

// Every text returned is a literal, so the view stays valid after the analysis is gone.
std::string_view short_advice(const fat::Analysis& a) {
  switch (a.decision.verdict) {
    case fat::Verdict::kNone:
      return "nothing to repair";
    case fat::Verdict::kHarmless:
      return "the differences are harmless: F3 makes the copies identical";
    case fat::Verdict::kCopy1OverCopy2:
      return "F3 copies FAT 1 over FAT 2";
    case fat::Verdict::kCopy2OverCopy1:
      return "F4 copies FAT 2 over FAT 1";
    case fat::Verdict::kMerge:
      return "F10 merges: each file from the copy that has it whole";
    case fat::Verdict::kUndecided:
      break;
  }
  // Tells the two undecided cases apart: nothing to judge by, or no copy good enough.
  if (unjudged(a)) {
    return "no directory names a file: see quelby --check";
  }
  return "no copy is whole: see quelby --check";
}

fat::Analysis ANALYSEFATS() {
  // Without a valid layout nothing can be located, so the result carries just the error; its
  // reports and verdict mean nothing.
  if (boot_layout.error != fat::LayoutError::kNone) {
    fat::Analysis failed;
    failed.error = fat::AnalysisError::kLayout;
    return failed;
  }
  const std::size_t bytes = fat_bytes_held();
  if (on_volume()) {
    // A volume's directories are read by its own sectors, a cluster in one extended read.
    const VolumeReader reader(open_volume->window, boot_layout.layout.bytes_per_sector);
    // Only the bytes held are passed, not the whole buffers, so what lies beyond them cannot count
    // as a difference.
    return fat::analyse(
        boot_layout.layout, std::span<const uint8_t>(FATBUF1).first(bytes),
        std::span<const uint8_t>(FATBUF2).first(bytes),
        fat::RunReader([&reader](uint32_t lba, uint32_t count, std::span<uint8_t> out) {
          return reader.read(lba, count, out);
        }),
        fat::UnreadableFatSectors{open_volume->unreadable[0], open_volume->unreadable[1]});
  }
  const DiskSectors disk;
  fat::UnreadableFatSectors unreadable;
  for (std::size_t copy = 0; copy < 2; ++copy) {
    for (uint32_t s = 0; s < 16; ++s) {
      // On a floppy the unreadable sectors are bits, one mask per copy, while the analysis wants
      // numbers: a mask of 5 gives sectors 0 and 2.
      if (((unreadable_sectors[copy] >> s) & 1U) != 0) {
        unreadable[copy].push_back(s);
      }
    }
  }
  return fat::analyse(
      boot_layout.layout, std::span<const uint8_t>(FATBUF1).first(bytes),
      std::span<const uint8_t>(FATBUF2).first(bytes),
      [&disk](uint32_t lba, std::span<uint8_t, fat::kSectorBytes> out) {
        return disk.read(lba, out);
      },
      unreadable);
}

// Works from the buffers alone, without an analysis. Off a volume the entries are taken as 12 bits
// wide.
std::string offset_text(int32_t offset) {
  const std::size_t bytes = fat_bytes_held();
  const fat::FatWidth width = on_volume() ? boot_layout.layout.width : fat::FatWidth::k12;
  const fat::OffsetEntries e = fat::entries_at_offset(
      std::span<const uint8_t>(FATBUF1).first(bytes),
      std::span<const uint8_t>(FATBUF2).first(bytes), static_cast<uint32_t>(offset), width);
  std::string text = "Offset " + std::to_string(offset) + ": ";
  if (e.count == 0) {
    return text + "no entry";
  }
  std::string fat1 = "FAT 1";
  std::string fat2 = "FAT 2";
  for (uint32_t i = 0; i < e.count; ++i) {
    fat1 += " " + entry_text(e.entries[i].value1, width);
    fat2 += " " + entry_text(e.entries[i].value2, width);
  }
  // Two 12-bit entries share three bytes, so the middle byte belongs to both: offset 4 lies in
  // entries 2 and 3.
  text += e.count == 1 ? "entry " + std::to_string(e.entries[0].cluster)
                       : "entries " + std::to_string(e.entries[0].cluster) + " and " +
                             std::to_string(e.entries[1].cluster);
  // Code page 437 has no dash longer than the line character.
  return text + " \xE2\x94\x80 " + fat1 + ", " + fat2;
}

void CHECKFATS() {
  const fat::Analysis a = ANALYSEFATS();
  ModalWindow window(CHECKROW, CHECKCOL, CHECKROWS, CHECKCOLS, CHECKATTR);
  VZWRITEC(CHECKROW - 1, 40, SAMEATTR, " CHECK ");
  // With CHECKROW 3 the rule is on row 7, the list on rows 8 to 17, the second rule on row 18 and
  // the offset on row 19.
  const uint8_t rule_row = CHECKROW + 4;
  if (a.error != fat::AnalysisError::kNone) {
    write_line(CHECKROW, CHECKATT2, "No analysis: the boot record's figures do not add up");
  } else {
    write_line(CHECKROW, CHECKATT2,
               "Verdict : " + std::string(fat::verdict_name(a.decision.verdict)));
    write_line(CHECKROW + 1, CHECKATTR, "FAT 1   : " + copy_summary(a.copies[0], ", "));
    write_line(CHECKROW + 2, CHECKATTR, "FAT 2   : " + copy_summary(a.copies[1], ", "));
    write_line(CHECKROW + 3, CHECKATT2, "Advice  : " + std::string(short_advice(a)));
    const std::vector<std::string> lines = list_lines(a, std::size_t{kListRows});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      write_line(static_cast<uint8_t>(rule_row + 1 + i), CHECKATTR, lines[i]);
    }
    if (lines.empty()) {
      write_line(rule_row + 1, CHECKATTR, "No problems in either copy.");
    }
  }
  // The byte is already code page 437, so it goes straight to VZWRITE; write_line would take it
  // for UTF-8.
  const std::string rule(CHECKCOLS - 2, '\xC4');
  VZWRITE(rule_row, CHECKCOL + 1, CHECKATTR, rule);
  VZWRITE(rule_row + kListRows + 1, CHECKCOL + 1, CHECKATTR, rule);
  // Shown even when the analysis failed, as it does not depend on its result.
  write_line(rule_row + kListRows + 2, CHECKATT2, offset_text(OFFSET));
  window.close_on_key();
}

std::string merge_summary(const fat::Merge& merge) {
  return "merged: " + count_text(merge.from1, "file", "files") + " from FAT 1, " +
         std::to_string(merge.from2) + " from FAT 2";
}

// Call it only with the verdict merge, when a.merge.fat is the table to keep. Both buffers receive
// it and end up identical over the bytes copied.
void take_merge(const fat::Analysis& a) {
  // The smaller size keeps the comparison and the copy inside both the held bytes and the merged
  // table.
  const std::size_t bytes = std::min(fat_bytes_held(), a.merge.fat.size());
  for (FATTYPE* copy : {&FATBUF1, &FATBUF2}) {
    // Compared before it is overwritten, so a copy that already equals the merge does not set
    // CHANGED; an earlier CHANGED is never cleared.
    if (!std::equal(a.merge.fat.begin(), a.merge.fat.begin() + static_cast<std::ptrdiff_t>(bytes),
                    copy->begin())) {
      CHANGED = true;
    }
    std::copy_n(a.merge.fat.begin(), bytes, copy->begin());
  }
  // The merge took a sector one copy could not read from the other, which read it.
  if (unreadable_sectors[0] != 0 || unreadable_sectors[1] != 0) {
    // Needed even if the bytes compare equal: the buffers are now complete, but the disk's copy
    // still has the sector that could not be read.
    CHANGED = true;
  }
  unreadable_sectors = {};
  if (on_volume()) {
    for (std::vector<uint32_t>& sectors : open_volume->unreadable) {
      // Tested before the list is cleared, as afterwards nothing would tell that a sector had been
      // unreadable.
      CHANGED = CHANGED || !sectors.empty();
      sectors.clear();
    }
  }
  // Last, because the count has to be taken from the merged buffers.
  recount_differences(0, fat_bytes_held());
}

// Returns a line to show in either case: it begins with "merged:" when the buffers were replaced
// and with "no merge:" when they were left alone.
std::string MERGEFATS() {
  const fat::Analysis a = ANALYSEFATS();
  if (a.error != fat::AnalysisError::kNone) {
    return "no merge: the boot record's figures do not add up";
  }
  switch (a.decision.verdict) {
    case fat::Verdict::kMerge:
      take_merge(a);
      return merge_summary(a.merge);
    case fat::Verdict::kNone:
      return "no merge: the copies are identical";
    case fat::Verdict::kUndecided:
      // The merge's own reason is the most exact and comes first; without one, the facts tell
      // whether both copies are damaged, which is what a merge is for.
      if (!a.merge.reason.empty()) {
        return "no merge: " + a.merge.reason;
      }
      return a.facts.damaged1 && a.facts.damaged2 ? "no merge: see quelby --check"
                                                  : "no merge: not both copies are damaged";
    case fat::Verdict::kHarmless:
    case fat::Verdict::kCopy1OverCopy2:
    case fat::Verdict::kCopy2OverCopy1:
      break;
  }
  // For these verdicts the advice names the key to use instead of the merge.
  return "no merge: " + std::string(short_advice(a));
}

// Copies nothing itself: true lets the caller go on, false means the user declined. FROM must be 1
// or 2, as it picks the report by FROM - 1.
bool COPYFAT(uint8_t FROM) {
  const fat::Analysis a = ANALYSEFATS();
  const fat::CopyReport& from = a.copies[FROM - 1];
  const fat::CopyReport& to = a.copies[FROM == 1 ? 1 : 0];
  // Asks only when a damaged copy would replace an undamaged one. If both are damaged, or there is
  // no analysis, the answer is true without a question.
  if (a.error == fat::AnalysisError::kNone && from.damaged() && !to.damaged()) {
    const ShortString question = ShortString("FAT ") + (FROM == 1 ? "1" : "2") +
                                 " is damaged. Copy it over FAT " + (FROM == 1 ? "2" : "1");
    std::array<uint8_t, platform::kPageBytes> screen{};
    VZSTORETOMEM(1, 1, 25, 80, screen);
    const bool yes = ask_strictly(question);
    // Restored before the answer is looked at, so the question disappears after a no as well.
    VZSTORETOSCR(1, 1, 25, 80, screen);
    keyboard::KEY = keyboard::NULLKEY;  // the answer does nothing in the editor
    if (!yes) {
      return false;
    }
  }
  return true;
}

}  // namespace editor
