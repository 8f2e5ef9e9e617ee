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
  return {{"disk", disk_name()},
          {"identical", a.facts.identical},
          {"verdict", fat::verdict_name(a.decision.verdict)},
          {"advice", short_advice(a)},
          {"copies", {copy_json(a.copies[0]), copy_json(a.copies[1])}},
          {"differences", differences},
          {"slack_differences", a.slack_differences}};
}

// The advice for a volume, which the editor does not open: the keys it names are
// --repair's to apply.
std::string for_batch(std::string_view advice) {
  std::string text(advice);
  for (const std::string_view key : {"F3", "F4"}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), "quelby --repair");
    }
  }
  return text;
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
  platform::print_line("advice: " + (volume != nullptr ? for_batch(a.decision.advice)
                                                       : std::string(a.decision.advice)));
}

// ---- FAT16 and FAT32 volumes, read through the extended disk services ----------------

// The most blocks one extended read moves: 64 KB, as a real-mode buffer holds.
constexpr uint16_t kRunBlocks = 128;
constexpr uint32_t kBlockBytes = 512;

// A volume on drive DRIVE, its sectors `window` blocks into the disk (a partition's start).
class VolumeReader {
 public:
  VolumeReader(uint64_t window, uint32_t sector_bytes)
      : window_(window), blocks_per_sector_(sector_bytes / kBlockBytes) {}

  // Reads `count` volume sectors from `lba` into `out`; the whole sectors read before the
  // first that failed (count when none did).
  uint32_t read(uint32_t lba, uint32_t count, std::span<uint8_t> out) const {
    const uint64_t blocks = uint64_t{count} * blocks_per_sector_;
    uint64_t done = 0;
    while (done < blocks) {
      const auto run = static_cast<uint16_t>(std::min<uint64_t>(kRunBlocks, blocks - done));
      const uint16_t moved = read_blocks(window_ + uint64_t{lba} * blocks_per_sector_ + done, run,
                                         out.subspan(static_cast<std::size_t>(done * kBlockBytes),
                                                     std::size_t{run} * kBlockBytes));
      done += moved;
      if (moved != run) {
        break;
      }
    }
    return static_cast<uint32_t>(done / blocks_per_sector_);
  }

  // Reads one volume sector, resetting the drive after each failure; false when every try
  // failed.
  bool read_sector(uint32_t lba, std::span<uint8_t> out) const {
    for (int i = 0; i < kSectorTries; ++i) {
      if (read(lba, 1, out) == 1) {
        return true;
      }
      RESETDRIVE();
    }
    return false;
  }

 private:
  uint16_t read_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> out) const {
    platform::DiskAddressPacket packet;
    packet.count = count;
    packet.buffer = out.data();
    packet.buffer_capacity = out.size();
    packet.lba = lba;
    platform::Registers r;
    r.set_ah(0x42);
    r.set_dl(DRIVE);
    r.packet = &packet;
    platform::disk_service(r);
    STATUS = r.ah();
    return STATUS == platform::kDiskOk ? count : std::min(packet.count, count);
  }

  uint64_t window_;
  uint32_t blocks_per_sector_;
};

// The blocks of drive DRIVE through AH=41h and AH=48h; nothing when the drive offers no
// extended read.
std::optional<uint64_t> extended_blocks() {
  platform::Registers check;
  check.set_ah(0x41);
  check.bx = 0x55AA;
  check.set_dl(DRIVE);
  platform::disk_service(check);
  if (check.carry || check.bx != 0xAA55 || (check.cx & 0x0001) == 0) {
    return std::nullopt;
  }
  platform::DriveParameterBuffer p;
  platform::Registers r;
  r.set_ah(0x48);
  r.set_dl(DRIVE);
  r.parameters = &p;
  platform::disk_service(r);
  if (r.carry || p.sector_bytes != kBlockBytes) {
    return std::nullopt;
  }
  return p.total_sectors;
}

// One FAT copy whole, each of its sectors that cannot be read as 00 and listed.
std::vector<uint8_t> read_volume_fat(const VolumeReader& reader, const fat::BootLayout& l, int copy,
                                     std::vector<uint32_t>& unreadable) {
  const uint32_t sectors = l.sectors_per_fat;
  std::vector<uint8_t> bytes(std::size_t{sectors} * l.bytes_per_sector);
  const uint32_t first = l.fat_sector(copy);
  uint32_t at = 0;
  while (at < sectors) {
    const uint32_t run = std::min<uint32_t>(sectors - at, kRunBlocks);
    const std::span<uint8_t> out(bytes.data() + std::size_t{at} * l.bytes_per_sector,
                                 std::size_t{run} * l.bytes_per_sector);
    at += reader.read(first + at, run, out);
    if (at < sectors) {
      const std::span<uint8_t> sector(bytes.data() + std::size_t{at} * l.bytes_per_sector,
                                      l.bytes_per_sector);
      if (!reader.read_sector(first + at, sector)) {
        std::fill(sector.begin(), sector.end(), uint8_t{0});
        unreadable.push_back(at);
      }
      ++at;
    }
  }
  return bytes;
}

// "FAT 1: sector 40" or "FAT 1: sectors 40, 41": the volume's sector numbers.
std::string unreadable_named(const fat::BootLayout& l, int copy,
                             const std::vector<uint32_t>& sectors) {
  std::string text =
      "FAT " + std::to_string(copy) + (sectors.size() == 1 ? ": sector " : ": sectors ");
  // A card that died whole has thousands: the first few tell where, JSON lists them all.
  constexpr std::size_t kNamed = 20;
  for (std::size_t i = 0; i < sectors.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(l.fat_sector(copy) + sectors[i]);
  }
  if (sectors.size() > kNamed) {
    text += " and " + std::to_string(sectors.size() - kNamed) + " more";
  }
  return text;
}

[[noreturn]] void check_volume(uint64_t window) {
  const fat::BootLayout& l = boot_layout.layout;
  const int bits = l.width == fat::FatWidth::k32 ? 32 : 16;
  if (COMMAND.repair) {
    refuse_batch_disk("", volume_repair_reason(disk_name(), bits));
  }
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
  const VolumeReader reader(window, l.bytes_per_sector);
  fat::UnreadableFatSectors unreadable;
  const std::vector<uint8_t> fat1 = read_volume_fat(reader, l, 1, unreadable[0]);
  const std::vector<uint8_t> fat2 = read_volume_fat(reader, l, 2, unreadable[1]);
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
  const int status = a.decision.verdict == fat::Verdict::kNone ? kBatchClean : kBatchFindings;
  if (COMMAND.json) {
    nlohmann::json j = report_json(a);
    j["advice"] = for_batch(short_advice(a));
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
  }
  platform::end_program(status);
}

// One block of drive DRIVE by the extended read.
bool read_block(uint64_t lba, std::span<uint8_t> out) {
  return VolumeReader(lba, kBlockBytes).read(0, 1, out) == 1;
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
    check_volume(0);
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
  check_volume(pick.first_lba);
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
    check_volume(0);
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
      return write_both_fats(FATBUF1, FATBUF2) ? "repaired: FAT 1 copied over FAT 2" : "";
    case fat::Verdict::kCopy2OverCopy1:
      copy_fat_over(2);
      return write_both_fats(FATBUF1, FATBUF2) ? "repaired: FAT 2 copied over FAT 1" : "";
    case fat::Verdict::kUndecided:
      break;
  }
  return "";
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
  if (COMMAND.json) {
    j = report_json(a);
    // A container image names its format; a raw image or a device has none to name.
    if (const std::string format = platform::drive_format(DRIVE); !format.empty()) {
      j["format"] = format;
    }
    for (int copy = 1; copy <= 2; ++copy) {
      const auto c = static_cast<uint8_t>(copy);
      j["copies"][copy - 1]["unreadable_sectors"] =
          unreadable_sector_numbers(c, unreadable_sectors[copy - 1]);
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
        const bool one = unreadable_sector_numbers(copy, sectors).size() == 1;
        platform::print_line(unreadable_sectors_named(copy, sectors) + " could not be read; " +
                             (one ? "its" : "their") + " bytes count as 00");
      }
    }
    print_report(a);
    if (COMMAND.repair) {
      const char* undecided = unjudged(a)
                                  ? "not repaired: no directory names a file; nothing written"
                                  : "not repaired: no copy can be trusted whole; nothing written";
      platform::print_line(verdict == fat::Verdict::kUndecided
                               ? undecided
                               : (repaired.empty() ? "not repaired: the save failed" : repaired));
    }
  }
  platform::end_program(status);
}

}  // namespace editor
