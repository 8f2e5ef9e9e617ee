// --check and --repair: the analysis of the disk as read, on standard output, as text or
// as one JSON object; --repair then applies the advice when it is unambiguous.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editor.h"
#include "partition_pick.h"
#include "platform.h"
#include "refusals.h"
#include "volume_save.h"

namespace editor {
namespace {

// The disk as typed, whole: the report's ShortString would cut a long path.
std::string disk_name() { return ARGS.empty() ? std::string() : ARGS[0]; }

// One line of JSON that nothing on its way out can change: every character past ASCII is
// \uXXXX (DEL and the C1 controls too), and bytes that are not UTF-8 (a path from an old
// collection) become U+FFFD instead of throwing.
std::string json_line(const nlohmann::json& j) {
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
// Problems listed per copy: a disk made to have one at every cluster still gives a report
// of a few hundred kilobytes.
constexpr std::size_t kListedProblems = 1000;

std::string volume_type(const fat::BootLayout& l) {
  return l.width == fat::FatWidth::k32 ? "FAT32" : "FAT16";
}

nlohmann::json problem_json(const fat::CopyReport& c, const fat::Problem& p) {
  nlohmann::json j = {
      {"kind", fat::kind_name(p.kind)}, {"path", c.path(p.file)}, {"cluster", p.cluster}};
  if (p.other_file != fat::kNoFile) {
    j["other_path"] = c.path(p.other_file);
  }
  if (p.kind == fat::ProblemKind::kLost || p.kind == fat::ProblemKind::kTooLong ||
      p.kind == fat::ProblemKind::kTooShort) {
    j["count"] = p.count;
  }
  if (p.kind == fat::ProblemKind::kUnreadable) {
    j["sector"] = p.sector;
  }
  return j;
}

nlohmann::json copy_json(const fat::CopyReport& c) {
  nlohmann::json problems = nlohmann::json::array();
  for (std::size_t i = 0; i < c.problems.size() && i < kListedProblems; ++i) {
    problems.push_back(problem_json(c, c.problems[i]));
  }
  return {{"consistent", c.consistent()},
          {"damaged", c.damaged()},
          {"files", c.file_count},
          {"directories", c.directory_count},
          {"clusters_used", c.clusters_in_use},
          {"lost_clusters", c.lost_clusters},
          {"problem_count", c.problems.size()},
          {"problems", problems}};
}

nlohmann::json report_json(const fat::Analysis& a) {
  nlohmann::json differences = nlohmann::json::array();
  for (const fat::EntryDifference& d : a.differences) {
    differences.push_back({{"cluster", d.cluster},
                           {"fat1", d.value1},
                           {"fat2", d.value2},
                           {"meaning1", fat::meaning_name(d.meaning1)},
                           {"meaning2", fat::meaning_name(d.meaning2)},
                           {"owner1", a.copies[0].path(d.owner1)},
                           {"owner2", a.copies[1].path(d.owner2)}});
  }
  nlohmann::json j = {{"disk", disk_name()},
                      {"identical", a.facts.identical},
                      {"verdict", fat::verdict_name(a.decision.verdict)},
                      {"advice", short_advice(a)},
                      {"copies", {copy_json(a.copies[0]), copy_json(a.copies[1])}},
                      {"differences", differences},
                      {"slack_differences", a.slack_differences}};
  if (a.decision.verdict == fat::Verdict::kMerge) {
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < a.merge.files.size() && i < kListedProblems; ++i) {
      const fat::MergedFile& f = a.merge.files[i];
      files.push_back({{"path", a.copies[static_cast<std::size_t>(f.copy - 1)].path(f.file)},
                       {"merged_from", f.copy}});
    }
    j["merge"] = {
        {"file_count", a.merge.files.size()}, {"files", files}, {"kept_bad", a.merge.kept_bad}};
  } else if (!a.merge.reason.empty()) {
    j["merge"] = {{"undecided", a.merge.reason}};
  }
  return j;
}

// `volume`: a FAT16 or FAT32 volume's line after the disk's, and its findings before the
// advice; a floppy's report has neither.
void print_report(const fat::Analysis& a, const fat::BootLayout* volume = nullptr) {
  platform::print_line("disk: " + std::string(first_argument().view()));
  if (volume != nullptr) {
    platform::print_line("volume: " + volume_type(*volume) + ", " +
                         std::to_string(volume->cluster_count) + " clusters of " +
                         std::to_string(volume->cluster_bytes()) + " bytes");
  }
  platform::print_line("verdict: " + std::string(fat::verdict_name(a.decision.verdict)));
  for (int copy = 1; copy <= 2; ++copy) {
    const fat::CopyReport& c = a.copies[copy - 1];
    platform::print_line("FAT " + std::to_string(copy) + ": " + copy_summary(c, "; ") + ", " +
                         std::to_string(c.lost_clusters) + " lost");
    for (std::size_t i = 0; i < c.problems.size() && i < kListedProblems; ++i) {
      platform::print_line("  " + fat::describe_problem(copy, c, c.problems[i]));
    }
    if (c.problems.size() > kListedProblems) {
      platform::print_line("  and " + std::to_string(c.problems.size() - kListedProblems) +
                           " more");
    }
  }
  platform::print_line("differences: " + count_text(a.differences.size(), "entry", "entries") +
                       ", " + count_text(a.slack_differences.size(), "byte", "bytes") +
                       " past the last entry");
  for (const fat::EntryDifference& d : a.differences) {
    platform::print_line("  " + entry_difference_text(a, d));
  }
  if (volume != nullptr && !a.findings.empty()) {
    platform::print_line("findings:");
    for (const fat::Finding& f : a.findings) {
      platform::print_line("  " + fat::describe_finding(f));
    }
  }
  if (a.decision.verdict == fat::Verdict::kMerge) {
    platform::print_line("merge: " + count_text(a.merge.from1, "file", "files") + " from FAT 1, " +
                         std::to_string(a.merge.from2) + " from FAT 2");
    for (std::size_t i = 0; i < a.merge.files.size() && i < kListedProblems; ++i) {
      const fat::MergedFile& f = a.merge.files[i];
      platform::print_line("  " + a.copies[static_cast<std::size_t>(f.copy - 1)].path(f.file) +
                           ": from FAT " + std::to_string(f.copy));
    }
    if (a.merge.files.size() > kListedProblems) {
      platform::print_line("  and " + std::to_string(a.merge.files.size() - kListedProblems) +
                           " more");
    }
    for (const uint32_t c : a.merge.kept_bad) {
      platform::print_line("  cluster " + std::to_string(c) + ": bad mark kept in both copies");
    }
  } else if (!a.merge.reason.empty()) {
    platform::print_line("merge: undecided: " + a.merge.reason);
  }
  platform::print_line("advice: " + std::string(a.decision.advice));
}

// Why --repair wrote nothing on an undecided verdict.
const char* undecided_line(const fat::Analysis& a) {
  return unjudged(a) ? "not repaired: no directory names a file; nothing written"
                     : "not repaired: no copy can be trusted whole; nothing written";
}

// ---- FAT16 and FAT32 volumes, through the extended disk services ----------------------

// Applies the advice of `a`, judged on the copies `read`, to the volume `save` holds, as
// repair() does on a floppy; what was done, or "" when nothing could be.
std::string repair_volume(const fat::Analysis& a, const VolumeRead& read, VolumeSave& save) {
  switch (a.decision.verdict) {
    case fat::Verdict::kNone:
      return "nothing to repair";
    case fat::Verdict::kHarmless:
    case fat::Verdict::kCopy1OverCopy2:
      return save.save({}, read.copies[0]) ? "repaired: FAT 1 copied over FAT 2" : "";
    case fat::Verdict::kCopy2OverCopy1:
      return save.save(read.copies[1], {}) ? "repaired: FAT 2 copied over FAT 1" : "";
    case fat::Verdict::kMerge:
      return save.save(a.merge.fat, a.merge.fat) ? "repaired: " + merge_summary(a.merge) : "";
    case fat::Verdict::kUndecided:
      break;
  }
  return "";
}

// The volume whose boot sector `boot` (512 bytes) starts `window` blocks into the disk.
[[noreturn]] void check_volume(uint64_t window, std::span<const uint8_t> boot) {
  const fat::BootLayout& l = boot_layout.layout;
  const std::optional<uint64_t> blocks = extended_blocks();
  if (!blocks.has_value()) {
    refuse_batch_disk("", disk_name() + ": the drive offers no extended read (INT 13h AH=42h)");
  }
  const uint64_t per_sector = l.bytes_per_sector / kBlockBytes;
  const uint64_t fats_end = window + (uint64_t{l.fat_sector(2)} + l.sectors_per_fat) * per_sector;
  if (fats_end > *blocks) {
    refuse_batch_disk("", disk_name() + ": FAT copy 2 ends at byte " +
                              std::to_string(fats_end * kBlockBytes) + ", past the disk's " +
                              std::to_string(*blocks * kBlockBytes));
  }
  const VolumeDisk reader(window, l.bytes_per_sector);
  VolumeRead read;
  read.boot.assign(boot.begin(), boot.end());
  fat::UnreadableFatSectors& unreadable = read.unreadable;
  read.copies[0] = read_volume_fat(reader, l, 1, unreadable[0]);
  read.copies[1] = read_volume_fat(reader, l, 2, unreadable[1]);
  const std::vector<uint8_t>& fat1 = read.copies[0];
  const std::vector<uint8_t>& fat2 = read.copies[1];
  // As on a floppy: one copy read whole is enough to judge and repair the other from;
  // with neither, nothing is.
  if (!unreadable[0].empty() && !unreadable[1].empty()) {
    fatal(read_error_message(), disk_name() + ": " + unreadable_named(l, 1, unreadable[0]) +
                                    " and " + unreadable_named(l, 2, unreadable[1]) +
                                    " could not be read; neither copy was read whole");
  }
  const fat::Analysis a = fat::analyse(
      l, std::span<const uint8_t>(fat1).first(std::min<std::size_t>(fat1.size(), l.fat_bytes)),
      std::span<const uint8_t>(fat2).first(std::min<std::size_t>(fat2.size(), l.fat_bytes)),
      fat::RunReader([&reader](uint32_t lba, uint32_t count, std::span<uint8_t> out) {
        return reader.read(lba, count, out);
      }),
      unreadable);
  if (a.error != fat::AnalysisError::kNone) {
    refuse_batch_disk("", disk_name() + ": the boot record cannot be analysed (" +
                              std::string(fat::analysis_error_text(a.error, l.width)) + ")");
  }
  const fat::Verdict verdict = a.decision.verdict;
  // The whole JSON object is built before anything is written to the disk; the repair
  // only fills in its outcome.
  nlohmann::json j;
  if (COMMAND.json) {
    j = report_json(a);
    j["type"] = volume_type(l);
    j["cluster_bytes"] = l.cluster_bytes();
    j["clusters"] = l.cluster_count;
    for (int copy = 1; copy <= 2; ++copy) {
      nlohmann::json numbers = nlohmann::json::array();
      for (const uint32_t s : unreadable[copy - 1]) {
        numbers.push_back(l.fat_sector(copy) + s);
      }
      j["copies"][copy - 1]["unreadable_sectors"] = numbers;
    }
    nlohmann::json findings = nlohmann::json::array();
    for (const fat::Finding& f : a.findings) {
      findings.push_back({{"kind", fat::finding_name(f.kind)}, {"text", fat::describe_finding(f)}});
    }
    j["findings"] = findings;
  }
  int status = verdict == fat::Verdict::kNone ? kBatchClean : kBatchFindings;
  std::string repaired;
  std::string backup;
  std::size_t backup_bytes = 0;
  if (COMMAND.repair) {
    VolumeSave save(reader, l, read.boot, std::array<std::span<const uint8_t>, 2>{fat1, fat2},
                    read.unreadable);
    repaired = repair_volume(a, read, save);
    if (verdict != fat::Verdict::kNone && verdict != fat::Verdict::kUndecided) {
      status = repaired.empty() ? kBatchFailed : kBatchRepaired;
    }
    backup = save.backup_path();
    backup_bytes = save.backup_bytes();
    // The report below names what was read: each copy's unreadable sectors as they were.
    unreadable = save.unreadable();
  }
  if (COMMAND.json) {
    if (COMMAND.repair) {
      j["repaired"] = status == kBatchRepaired;
      if (status == kBatchFailed) {
        j["error"] = "not repaired: the save failed";
      }
      if (!backup.empty()) {
        j["backup"] = backup;
        j["backup_bytes"] = backup_bytes;
      }
    }
    platform::print_line(json_line(j));
  } else {
    for (int copy = 1; copy <= 2; ++copy) {
      const std::vector<uint32_t>& sectors = unreadable[copy - 1];
      if (!sectors.empty()) {
        platform::print_line(unreadable_named(l, copy, sectors) + " could not be read; " +
                             (sectors.size() == 1 ? "its" : "their") + " bytes count as 00");
      }
    }
    print_report(a, &l);
    if (COMMAND.repair) {
      if (!backup.empty()) {
        platform::print_line("backup: " + backup + " (" + std::to_string(backup_bytes) + " bytes)");
      }
      platform::print_line(verdict == fat::Verdict::kUndecided
                               ? undecided_line(a)
                               : (repaired.empty() ? "not repaired: the save failed" : repaired));
    }
  }
  platform::end_program(status);
}

// A disk whose sector 0 is a partition table, or one named with --partition: its one FAT
// partition, or the one named, checked as a volume at its first sector.
[[noreturn]] void check_partition() {
  const std::optional<uint64_t> blocks = extended_blocks();
  if (!blocks.has_value()) {
    refuse_batch_disk("", disk_name() + ": the drive offers no extended read (INT 13h AH=42h)");
  }
  const PartitionPick pick =
      pick_partition(*blocks, COMMAND.partition,
                     [](uint64_t lba, std::span<uint8_t> out) { return read_block(lba, out); });
  if (!pick.error.empty()) {
    // Several FAT partitions: the command line must name one.
    refuse_batch_disk("",
                      disk_name() + ": " + pick.error + (pick.several ? " with --partition N" : ""),
                      pick.several ? kBatchUsage : kBatchFailed);
  }
  if (pick.whole_disk) {
    check_volume(0, BOOTBUFFER);
  }
  std::array<uint8_t, kBlockBytes> boot{};
  if (!read_block(pick.first_lba, boot)) {
    refuse_batch_disk("", disk_name() + ": the first sector of partition " +
                              std::to_string(pick.number) + " cannot be read");
  }
  boot_layout = fat::read_layout(boot);
  if (boot_layout.error != fat::LayoutError::kNone || boot_layout.layout.fat_count != 2 ||
      boot_layout.layout.width == fat::FatWidth::k12) {
    refuse_batch_disk("", disk_name() + ": partition " + std::to_string(pick.number) +
                              " is no FAT16 or FAT32 volume of 2 FAT copies");
  }
  check_volume(pick.first_lba, boot);
}

// The disk as the editor reads it, with its refusals and their reasons; a copy with
// sectors that cannot be read is analysed with those sectors as 00, as the editor shows it.
void read_disk() {
  GETPARAM(DRIVE);
  INITFATS();
  GETBOOTINFO();
  if (STATUS != platform::kDiskOk) {
    fatal(read_error_message(), failed_read_reason(0));
  }
  if (COMMAND.partition.has_value() || looks_partitioned(BOOTBUFFER)) {
    check_partition();
  }
  if (NUMBEROFFATS != 2) {
    fatal("Wrong number of FATs !", fat_count_reason(BOOTBUFFER));
  }
  // A FAT16 or FAT32 volume is read by logical block, past the floppy's transfers.
  if (boot_layout.error == fat::LayoutError::kNone &&
      boot_layout.layout.width != fat::FatWidth::k12) {
    check_volume(0, BOOTBUFFER);
  }
  if (!FORMATSUPPORTED()) {
    fatal("Unsupported disk format !",
          unsupported_format_reason(BYTESPERSECTOR, RESERVEDSECTORS, SECTORSPERFAT));
  }
  read_both_copies();
}

// Applies the advice of `a`; what was done, or "" when nothing could be.
std::string repair(const fat::Analysis& a) {
  switch (a.decision.verdict) {
    case fat::Verdict::kNone:
      return "nothing to repair";
    case fat::Verdict::kHarmless:
    case fat::Verdict::kCopy1OverCopy2:
      copy_fat_over(1);
      return write_fats(nullptr, &FATBUF2) ? "repaired: FAT 1 copied over FAT 2" : "";
    case fat::Verdict::kCopy2OverCopy1:
      copy_fat_over(2);
      return write_fats(&FATBUF1, nullptr) ? "repaired: FAT 2 copied over FAT 1" : "";
    case fat::Verdict::kMerge:
      take_merge(a);
      return write_both_fats(FATBUF1, FATBUF2) ? "repaired: " + merge_summary(a.merge) : "";
    case fat::Verdict::kUndecided:
      break;
  }
  return "";
}

// What a container image records of the unreadable sector `lba`, by the name --json gives
// it: "crc" (10h), "missing" (04h), or "unreadable" when it failed without a record.
std::string recorded_status_name(uint64_t lba) {
  const std::optional<uint8_t> status = platform::sector_known_status(DRIVE, lba);
  if (!status) {
    return "unreadable";
  }
  return *status == platform::kDiskDataError ? "crc" : "missing";
}

// The line naming copy `copy`'s unreadable sectors `numbers`, each followed by what the
// container recorded of it (`statuses`, recorded_status_name's; empty for a raw image,
// whose line names the sectors alone).
std::string unreadable_line(uint8_t copy, const std::vector<unsigned>& numbers,
                            const std::vector<std::string>& statuses) {
  std::string text =
      "FAT " + std::to_string(copy) + (numbers.size() == 1 ? ": sector " : ": sectors ");
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    const std::string status = i < statuses.size() ? statuses[i] : "";
    if (status == "crc") {
      text += " (recorded as a CRC error)";
    } else if (status == "missing") {
      text += " (recorded as missing)";
    }
  }
  return text + " could not be read; " + (numbers.size() == 1 ? "its" : "their") +
         " bytes count as 00";
}

}  // namespace

void refuse_batch_disk(const std::string& message, const std::string& reason, int status) {
  if (COMMAND.json) {
    nlohmann::json j = {{"disk", disk_name()}, {"error", message.empty() ? reason : message}};
    if (!message.empty() && !reason.empty()) {
      j["reason"] = reason;
    }
    // Standard output holds the object alone; the program's own line goes with the reason.
    if (!message.empty()) {
      platform::error_line(message);
    }
    if (!reason.empty()) {
      platform::diagnostic(reason);
    }
    platform::print_line(json_line(j));
  } else {
    if (!message.empty()) {
      platform::print_line(message);
    }
    if (!reason.empty()) {
      platform::diagnostic(reason);
    }
  }
  platform::end_program(status);
}

void run_check() {
  read_disk();
  const fat::Analysis a = ANALYSEFATS();
  if (a.error != fat::AnalysisError::kNone) {
    refuse_batch_disk("", disk_name() + ": the boot record cannot be analysed (" +
                              std::string(fat::analysis_error_text(a.error)) + ")");
  }
  const fat::Verdict verdict = a.decision.verdict;
  // The whole JSON object is built before anything is written to the disk; the repair
  // only fills in its outcome.
  nlohmann::json j;
  // What a container recorded of each unreadable sector, asked before a repair rewrites
  // (and so records as good) any of them; a raw image or a device records nothing.
  const std::string format = platform::drive_format(DRIVE);
  std::array<std::vector<std::string>, 2> statuses;
  if (!format.empty()) {
    for (uint8_t copy = 1; copy <= 2; ++copy) {
      for (const unsigned lba : unreadable_sector_numbers(copy, unreadable_sectors[copy - 1])) {
        statuses[copy - 1].push_back(recorded_status_name(lba));
      }
    }
  }
  if (COMMAND.json) {
    j = report_json(a);
    if (!format.empty()) {
      j["format"] = format;
    }
    for (int copy = 1; copy <= 2; ++copy) {
      const auto c = static_cast<uint8_t>(copy);
      j["copies"][copy - 1]["unreadable_sectors"] =
          unreadable_sector_numbers(c, unreadable_sectors[copy - 1]);
      if (!format.empty()) {
        j["copies"][copy - 1]["unreadable_statuses"] = statuses[copy - 1];
      }
    }
    if (COMMAND.repair) {
      j["repaired"] = false;
    }
  }
  std::string repaired;
  int status = verdict == fat::Verdict::kNone ? kBatchClean : kBatchFindings;
  if (COMMAND.repair) {
    repaired = repair(a);
    if (verdict == fat::Verdict::kNone) {
      status = kBatchClean;
    } else if (verdict == fat::Verdict::kUndecided) {
      status = kBatchFindings;
    } else {
      status = repaired.empty() ? kBatchFailed : kBatchRepaired;
    }
  }
  if (COMMAND.json) {
    if (COMMAND.repair) {
      j["repaired"] = status == kBatchRepaired;
      if (status == kBatchFailed) {
        j["error"] = "not repaired: the save failed";
      }
    }
    platform::print_line(json_line(j));
  } else {
    for (uint8_t copy = 1; copy <= 2; ++copy) {
      const uint16_t sectors = unreadable_sectors[copy - 1];
      if (sectors != 0) {
        platform::print_line(
            unreadable_line(copy, unreadable_sector_numbers(copy, sectors), statuses[copy - 1]));
      }
    }
    print_report(a);
    if (COMMAND.repair) {
      platform::print_line(verdict == fat::Verdict::kUndecided
                               ? undecided_line(a)
                               : (repaired.empty() ? "not repaired: the save failed" : repaired));
    }
  }
  platform::end_program(status);
}

}  // namespace editor
