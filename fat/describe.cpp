// Names and one-line texts: stable short names for machines, sentences for people.
#include <cstdio>

#include "fat.h"

namespace fat {
namespace {

// clang-format off
// Indexed by ProblemKind.
constexpr std::string_view kKindNames[] = {
  "free", "bad", "reserved", "out-of-range", "loop", "cross-link", "too-long", "too-short",
  "bad-first-cluster", "lost", "media", "end-mark", "unreadable",
};
// Indexed by FindingKind.
constexpr std::string_view kFindingNames[] = {
  "not-clean", "hard-error", "mirroring-off", "fsinfo-free-count", "fsinfo-next-free",
  "fsinfo-signature", "backup-boot", "backup-boot-dirty", "volume-sector-unreadable",
};
// Indexed by Verdict.
constexpr std::string_view kVerdictNames[] = {
  "none", "harmless", "copy1-over-2", "copy2-over-1", "undecided", "merge",
};
// clang-format on

// An entry value as the editor writes them: a hex digit for every four bits of the width
// (FAT12: three, FAT32: eight, its reserved high ones left out as 0), and h.
std::string hex_value(uint32_t value, FatWidth width) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t mask = width_facts(width).mask;
  std::string text;
  // Starts at the highest digit: for FAT12 the shifts are 8, 4 and 0, so 0xFF7 gives FF7h. FAT32
  // starts at 28, where the masked value always has a 0.
  for (int shift = static_cast<int>(width) - 4; shift >= 0; shift -= 4) {
    // The shift binds tighter than the second `&`, so the value is moved first and then cut to one
    // digit.
    text += kHex[(value & mask) >> shift & 0xFU];
  }
  return text + 'h';
}

std::string hex2(uint8_t value) {
  // Two digits, the h and the closing zero take 4 of the 8 bytes; 10 gives 0Ah.
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// Only 1 takes the singular, so none reads as 0 clusters.
std::string clusters(uint32_t n) { return std::to_string(n) + (n == 1 ? " cluster" : " clusters"); }

// One row of the tables below. The end is exclusive, so each row's `to` is the next one's `from`
// and a byte belongs to one field only.
struct BootField {
  uint32_t from, to;  // offsets from..to-1
  std::string_view name, meaning;
};
// clang-format off
// The BIOS parameter block, then FAT32's own figures and its extended block (at 64).
constexpr BootField kCommonFields[] = {
  {0,   3,   "jump",                  "where the boot code starts"},
  {3,   11,  "OEM name",              "the system that formatted the volume"},
  {11,  13,  "bytes per sector",      "the size of a sector"},
  {13,  14,  "sectors per cluster",   "the size of a cluster"},
  {14,  16,  "reserved sectors",      "where the first FAT starts"},
  {16,  17,  "number of FATs",        "how many FAT copies there are"},
  {17,  19,  "root entries",          "the size of a fixed root directory"},
  {19,  21,  "total sectors (16-bit)", "the size of a small volume"},
  {21,  22,  "media",                 "the kind of disk"},
  {22,  24,  "sectors per FAT (16-bit)", "the size of a FAT copy"},
  {24,  26,  "sectors per track",     "the disk's geometry"},
  {26,  28,  "heads",                 "the disk's geometry"},
  {28,  32,  "hidden sectors",        "where the volume starts on the disk"},
  {32,  36,  "total sectors (32-bit)", "the size of the volume"},
};
// Carries on at 36, where the common fields end, and runs to 512 without a gap. A gap would make
// an offset inside the record read as past it.
constexpr BootField kFat32Fields[] = {
  {36,  40,  "sectors per FAT (32-bit)", "the size of a FAT copy"},
  {40,  42,  "extended flags",        "mirroring and the active FAT"},
  {42,  44,  "version",               "the FAT32 version"},
  {44,  48,  "root cluster",          "where the root directory starts"},
  {48,  50,  "FSInfo sector",         "where the free count is kept"},
  {50,  52,  "backup boot sector",    "where this copy is kept"},
  {52,  64,  "reserved",              "nothing"},
  {64,  65,  "drive number",          "the BIOS drive"},
  {65,  66,  "reserved",              "another system's dirty flag"},
  {66,  67,  "extended boot signature", "whether serial, label and type follow"},
  {67,  71,  "serial number",         "the volume's identity"},
  {71,  82,  "volume label",          "the volume's name"},
  {82,  90,  "type text",             "a label only, never the FAT type"},
  {90,  510, "boot code",             "the loader"},
  {510, 512, "boot signature",        "a valid boot sector"},
};
// Serves FAT12 as well as FAT16. The same fields lie 28 bytes lower than in FAT32's table, with
// the serial number at 39 and not 67, so the width must be known before an offset from 36 on can
// be named.
constexpr BootField kFat16Fields[] = {
  {36,  37,  "drive number",          "the BIOS drive"},
  {37,  38,  "reserved",              "another system's dirty flag"},
  {38,  39,  "extended boot signature", "whether serial, label and type follow"},
  {39,  43,  "serial number",         "the volume's identity"},
  {43,  54,  "volume label",          "the volume's name"},
  {54,  62,  "type text",             "a label only, never the FAT type"},
  {62,  510, "boot code",             "the loader"},
  {510, 512, "boot signature",        "a valid boot sector"},
};
// clang-format on

}  // namespace

// Looks in the common fields first and in the width's own table only if that fails. Offset 65
// gives the reserved byte with the dirty flag for FAT32, but boot code for the other widths.
// Offsets from 512 on are in no table and get the text for bytes past the record, which larger
// sectors can reach.
std::string boot_field_text(uint32_t offset, FatWidth width) {
  auto find = [offset](std::span<const BootField> fields) -> const BootField* {
    for (const BootField& f : fields) {
      if (offset >= f.from && offset < f.to) {
        return &f;
      }
    }
    return nullptr;
  };
  const BootField* f = find(kCommonFields);
  if (f == nullptr) {
    f = width == FatWidth::k32 ? find(kFat32Fields) : find(kFat16Fields);
  }
  if (f == nullptr) {
    return "past the boot record (nothing)";
  }
  return std::string(f->name) + " (" + std::string(f->meaning) + ")";
}

// The kind is used as an index without a check, so a new ProblemKind needs its name at the same
// place in `kKindNames`. The view points at a literal and stays valid.
std::string_view kind_name(ProblemKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Bound to the order of FindingKind in the same way: a name put in the wrong place shifts all
// those after it.
std::string_view finding_name(FindingKind kind) {
  return kFindingNames[static_cast<std::size_t>(kind)];
}

// A kind not listed counts as harmful, so a new one is taken seriously until it is added here. A
// hard error flag is listed although its text sounds grave.
bool harmless(FindingKind kind) {
  switch (kind) {
    case FindingKind::kNotClean:
    case FindingKind::kHardError:
    case FindingKind::kNextFree:
    case FindingKind::kDirtyFlag:
      return true;
    default:
      return false;
  }
}

// The copy's name is made for every finding but used only where one FAT is meant. Findings about
// the volume carry copy 0, and their texts leave it out.
std::string describe_finding(const Finding& f) {
  const std::string copy = "FAT " + std::to_string(f.copy);
  const std::string sector = std::to_string(f.sector);
  switch (f.kind) {
    case FindingKind::kNotClean:
      return copy + " says the volume was not cleanly unmounted";
    case FindingKind::kHardError:
      return copy + " says the volume met a hard disk error";
    case FindingKind::kMirroringOff:
      return "mirroring is off: " + copy + " is the active copy, the copies are expected to differ";
    case FindingKind::kFreeCount:
      // The sector's claim comes first and the count from the table second, as in: says 1 cluster
      // free, FAT 1 has 500.
      return "FSInfo sector " + sector + " says " + clusters(f.value) + " free, " + copy + " has " +
             std::to_string(f.expected);
    case FindingKind::kNextFree:
      return "FSInfo sector " + sector + ": the next-free hint " + std::to_string(f.value) +
             " is no cluster of the volume (harmless)";
    case FindingKind::kNoFsInfo:
      return "FSInfo sector " + sector + " has no FSInfo signatures";
    case FindingKind::kBackupBoot:
    case FindingKind::kDirtyFlag:
      // The field is named by FAT32's table because only FAT32 volumes have their backup compared.
      // Both kinds share the text, and the ending tells them apart: at byte 65 it reads 01h in the
      // boot sector, 00h in the backup (harmless).
      return "backup boot sector " + sector + " differs at byte " + std::to_string(f.offset) +
             ", " + boot_field_text(f.offset, FatWidth::k32) + ": " +
             hex2(static_cast<uint8_t>(f.value)) + " in the boot sector, " +
             hex2(static_cast<uint8_t>(f.expected)) + " in the backup" +
             (f.kind == FindingKind::kDirtyFlag ? " (harmless)" : "");
    case FindingKind::kUnreadable:
      return "sector " + sector + " unreadable";
  }
  return "";
}

// Another unchecked index: the names must stay in the order of Verdict.
std::string_view verdict_name(Verdict verdict) {
  return kVerdictNames[static_cast<std::size_t>(verdict)];
}

// The width picks the wording only. No error gives an empty text, as does a value outside the
// enums, so an empty result does not prove success.
std::string_view analysis_error_text(AnalysisError error, FatWidth width) {
  switch (error) {
    case AnalysisError::kNone:
      return "";
    case AnalysisError::kLayout:
      switch (width) {
        case FatWidth::k12:
          return "the boot record gives no usable FAT12 layout";
        case FatWidth::k16:
          return "the boot record gives no usable FAT16 layout";
        case FatWidth::k32:
          return "the boot record gives no usable FAT32 layout";
      }
      return "";
    case AnalysisError::kSectorSize:
      // A floppy's directories are read a 512-byte sector at a time; a volume's in runs.
      return width == FatWidth::k12 ? "sectors are not 512 bytes"
                                    : "sectors are not 512, 1024, 2048 or 4096 bytes";
    case AnalysisError::kFatSize:
      return "a FAT copy is not the size the boot record gives";
  }
  return "";
}

// Builds the line from the left: the copy, the file's path if the problem has one, then the fault.
// The file numbers in a problem are places in this report's `files`, so the report must be the one
// the problem came from; the other copy's may list other files there.
std::string describe_problem(int copy, const CopyReport& report, const Problem& p) {
  std::string out = "FAT " + std::to_string(copy) + ": ";
  if (p.file != kNoFile) {
    out += report.path(p.file);
    out += ": ";
  }
  const std::string cluster = std::to_string(p.cluster);
  // A chain no file owns is a lost one.
  const std::string chain = p.file == kNoFile ? "lost chain" : "chain";
  switch (p.kind) {
    case ProblemKind::kFree:
      return out + chain + " ends in a free entry at cluster " + cluster;
    case ProblemKind::kBad:
      return out + chain + " runs into a bad cluster at cluster " + cluster;
    case ProblemKind::kReserved:
      return out + chain + " runs into the reserved value " + hex_value(p.value, report.width) +
             " at cluster " + cluster;
    case ProblemKind::kOutOfRange:
      return out + chain + " points past the last cluster (" + hex_value(p.value, report.width) +
             ") at cluster " + cluster;
    case ProblemKind::kLoop:
      return out + chain + " loops back to cluster " + cluster;
    case ProblemKind::kCrossLink:
      // Both sides of a shared cluster are named, the second by its own path from the same report.
      return out + "shares cluster " + cluster + " with " + report.path(p.other_file);
    case ProblemKind::kTooLong:
    case ProblemKind::kTooShort:
      // The count is what the chain has and the expected figure what the file's size asks for: 3
      // against 5 reads as a chain of 3 clusters is too short: its size needs 5.
      return out + "chain of " + clusters(p.count) + " is too " +
             (p.kind == ProblemKind::kTooLong ? "long" : "short") + ": its size needs " +
             std::to_string(p.expected);
    case ProblemKind::kBadFirstCluster:
      return out + "first cluster " + cluster + " is out of range";
    case ProblemKind::kLost:
      return out + "lost chain of " + clusters(p.count) + " from cluster " + cluster;
    case ProblemKind::kMedia:
      // The low byte of the expected entry is the media byte itself, so one number serves for
      // both: an expected 0xFF8 on FAT12 prints as FF8h and then F8h.
      return out + "entry 0 is " + hex_value(p.value, report.width) + ", not " +
             hex_value(p.expected, report.width) + " for media byte " +
             hex2(static_cast<uint8_t>(p.expected));
    case ProblemKind::kEndMark:
      return out + "entry 1 is " + hex_value(p.value, report.width) + ", not an end-of-chain mark";
    case ProblemKind::kUnreadable:
      // The same kind covers two places, told apart by the file: a gap in the table belongs to
      // none, while a directory's sector comes with the directory's path in front.
      return out + (p.file == kNoFile ? "FAT sector " : "directory sector ") +
             std::to_string(p.sector) + " unreadable";
  }
  return out;
}

}  // namespace fat
