// FAT knowledge as pure functions: the boot record's layout, the entries of the FAT's
// width (12, 16 or 32 bits) and what they mean, directory entries and their names, and the
// analysis of both FAT copies that says which copy is right. Standard library only;
// nothing here throws on bad disk data, touches the operating system or knows the editor.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fat {

constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kDirEntryBytes = 32;
/// The most data clusters a FAT12 volume can have; more make it FAT16.
constexpr uint32_t kMaxFat12Clusters = 4084;
/// The most data clusters a FAT16 volume can have; more make it FAT32.
constexpr uint32_t kMaxFat16Clusters = 65524;
/// The most data clusters a FAT32 volume can number below its reserved values.
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;

/// The 16-bit figure at byte `at` of `bytes`: every figure on a FAT disk is stored low
/// byte first.
constexpr uint16_t le16(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
/// The 32-bit figure at byte `at` of `bytes`, low byte first.
constexpr uint32_t le32(std::span<const uint8_t> bytes, std::size_t at) {
  return le16(bytes, at) | (uint32_t{le16(bytes, at + 2)} << 16);
}

// ---------------------------------------------------------------------------------------
// FAT widths

/// The bits of one FAT entry. The count of data clusters decides it (FAT12 up to
/// kMaxFat12Clusters, FAT16 up to kMaxFat16Clusters, then FAT32), never the label text.
enum class FatWidth : uint8_t {
  k12 = 12,
  k16 = 16,
  k32 = 32,  ///< 28 bits of value; the high 4 bits of each entry are reserved
};

/// The width a volume of `cluster_count` data clusters has.
constexpr FatWidth width_of_clusters(uint32_t cluster_count) {
  if (cluster_count <= kMaxFat12Clusters) {
    return FatWidth::k12;
  }
  return cluster_count <= kMaxFat16Clusters ? FatWidth::k16 : FatWidth::k32;
}

/// The value of one FAT entry, as the width gives it (FAT32: the low 28 bits).
using EntryValue = uint32_t;

/// What a width fixes: the bits a value has, the values with a meaning of their own, and
/// how many data clusters it can number.
struct WidthFacts {
  EntryValue mask = 0;            ///< the bits of a value (FAT12: FFFh)
  EntryValue first_reserved = 0;  ///< reserved from here to bad - 1, as is 001h (FF0h)
  EntryValue bad = 0;             ///< the bad-cluster mark (FF7h)
  EntryValue first_end = 0;       ///< end-of-chain marks from here to mask (FF8h)
  uint32_t max_clusters = 0;      ///< the most data clusters (kMaxFat12Clusters)
};

/// The facts of `width`.
constexpr WidthFacts width_facts(FatWidth width) {
  switch (width) {
    case FatWidth::k12:
      return {0xFFF, 0xFF0, 0xFF7, 0xFF8, kMaxFat12Clusters};
    case FatWidth::k16:
      return {0xFFFF, 0xFFF0, 0xFFF7, 0xFFF8, kMaxFat16Clusters};
    case FatWidth::k32:
      return {0x0FFFFFFF, 0x0FFFFFF0, 0x0FFFFFF7, 0x0FFFFFF8, kMaxFat32Clusters};
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Boot record layout

/// Why a boot sector gives no usable layout.
enum class LayoutError : uint8_t {
  kNone,
  kNoBytesPerSector,     ///< bytes per sector (offset 11) is 0
  kNoSectorsPerCluster,  ///< sectors per cluster (offset 13) is 0
  kNoFat,                ///< FAT count (offset 16) is 0
  kNoSectorsPerFat,      ///< sectors per FAT (offset 22, and on FAT32 offset 36) is 0
  kTooManyClusters,      ///< more than kMaxFat32Clusters data clusters
};

/// The figures of the BIOS parameter block as the boot sector holds them, whatever they
/// say; the offset of each in the boot sector stands beside it.
struct BootFields {
  uint16_t bytes_per_sector = 0;    ///< 11
  uint8_t sectors_per_cluster = 0;  ///< 13
  uint16_t reserved_sectors = 0;    ///< 14
  uint8_t fat_count = 0;            ///< 16
  uint16_t root_entries = 0;        ///< 17
  uint16_t total_sectors16 = 0;     ///< 19; 0 when the 32-bit total counts
  uint8_t media = 0;                ///< 21
  uint16_t sectors_per_fat = 0;     ///< 22; 0 on FAT32, which gives sectors_per_fat32
  uint16_t sectors_per_track = 0;   ///< 24
  uint16_t heads = 0;               ///< 26
  uint32_t hidden_sectors = 0;      ///< 28
  uint32_t total_sectors32 = 0;     ///< 32
  uint32_t sectors_per_fat32 = 0;   ///< 36, FAT32's own field
  // FAT32's own fields, read whatever the volume is.
  uint16_t ext_flags = 0;           ///< 40: bit 7 mirroring off, bits 0-3 the active FAT
  uint16_t fs_version = 0;          ///< 42
  uint32_t root_cluster = 0;        ///< 44
  uint16_t fsinfo_sector = 0;       ///< 48
  uint16_t backup_boot_sector = 0;  ///< 50
};

/// Where the extended parameter block (drive number, the byte another system uses as a
/// dirty flag, signature 29h, serial, label, type text) starts: 36 on FAT12 and FAT16,
/// 64 on FAT32.
constexpr std::size_t extended_bpb_offset(FatWidth width) {
  return width == FatWidth::k32 ? 64 : 36;
}

/// Bytes of one FAT copy: the one definition of a FAT's size.
constexpr uint32_t fat_copy_bytes(uint16_t bytes_per_sector, uint16_t sectors_per_fat) {
  return uint32_t{bytes_per_sector} * sectors_per_fat;
}
/// Bytes of one FAT copy of FAT32's 32-bit sector count; 0 when it would not fit 32 bits.
constexpr uint32_t fat_copy_bytes32(uint16_t bytes_per_sector, uint32_t sectors_per_fat) {
  const uint64_t bytes = uint64_t{bytes_per_sector} * sectors_per_fat;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

/// The figures of a boot record and where they put things. Sector numbers are counted
/// from the boot sector (0). The FAT copies' place and size are given for any boot sector.
struct BootLayout {
  uint16_t bytes_per_sector = 0;
  uint8_t sectors_per_cluster = 0;
  uint16_t reserved_sectors = 0;
  uint8_t fat_count = 0;
  uint16_t root_entries = 0;
  uint32_t total_sectors = 0;  ///< the 16-bit figure, or the 32-bit one when that is 0
  uint8_t media = 0;
  /// The 16-bit figure (offset 22); where it is 0 and there are no root entries (FAT32),
  /// the 32-bit one (offset 36).
  uint32_t sectors_per_fat = 0;
  /// FAT32: the first cluster of the root directory (0 on FAT12/16, whose root has its
  /// own sectors).
  uint32_t root_cluster = 0;
  uint16_t ext_flags = 0;           ///< FAT32: bit 7 mirroring off, bits 0-3 the active FAT
  uint16_t fsinfo_sector = 0;       ///< FAT32: 0 or FFFFh when there is none
  uint16_t backup_boot_sector = 0;  ///< FAT32: 0 or FFFFh when there is none

  uint32_t first_fat_sector = 0;        ///< of FAT copy 1; copy N follows copy N-1
  uint32_t first_root_sector = 0;       ///< after every FAT copy
  uint32_t root_sectors = 0;            ///< ceil(root_entries * 32 / bytes_per_sector)
  uint32_t first_data_sector = 0;       ///< where cluster 2 starts
  uint32_t cluster_count = 0;           ///< whole data clusters; 0 when the data area is empty
  uint32_t last_cluster = 1;            ///< cluster_count + 1
  uint32_t fat_bytes = 0;               ///< bytes of one FAT copy (any boot sector)
  bool fat_holds_all_clusters = false;  ///< one copy has room for entries 0..last_cluster
  FatWidth width = FatWidth::k12;       ///< of the FAT's entries, by cluster_count

  /// FAT32 with mirroring off: only the active copy is kept up to date.
  bool mirroring_off() const { return width == FatWidth::k32 && (ext_flags & 0x80) != 0; }
  /// The FAT copy (1-based) the volume uses when mirroring is off.
  int active_copy() const { return (ext_flags & 0x0F) + 1; }

  uint32_t cluster_bytes() const { return uint32_t{sectors_per_cluster} * bytes_per_sector; }
  /// First sector of FAT copy `copy` (1-based).
  uint32_t fat_sector(int copy) const {
    return first_fat_sector + static_cast<uint32_t>(copy - 1) * sectors_per_fat;
  }
  /// First sector of data cluster `cluster` (2..last_cluster).
  uint32_t cluster_sector(uint32_t cluster) const {
    return first_data_sector + (cluster - 2) * sectors_per_cluster;
  }
};

struct LayoutResult {
  BootFields fields;  ///< every figure of the boot sector, whatever the error
  BootLayout layout;  ///< every figure that could be read, even with an error
  LayoutError error = LayoutError::kNone;
};

/// The one reading of a boot sector: its figures, and the layout they describe; `error`
/// names the first figure that makes it unusable (the layout is then only as far as it
/// could be computed; `fields`, the FAT's place and its size are always there).
LayoutResult read_layout(std::span<const uint8_t, kSectorBytes> boot);

/// One line naming what is wrong ("sectors per cluster is 0"); empty for kNone.
std::string_view layout_error_text(LayoutError error);

/// Bytes a table of `width` needs for entries 0..last_cluster.
constexpr uint32_t fat_bytes_needed(uint32_t last_cluster, FatWidth width = FatWidth::k12) {
  switch (width) {
    case FatWidth::k12:
      // Two entries in three bytes; an even last entry ends in the low half of a byte.
      return last_cluster * 3 / 2 + 2;
    case FatWidth::k16:
      return (last_cluster + 1) * 2;
    case FatWidth::k32:
      return static_cast<uint32_t>(
          std::min<uint64_t>((uint64_t{last_cluster} + 1) * 4, UINT32_MAX));
  }
  return 0;
}

/// The highest entry a table of `fat_bytes` bytes (at least 2) holds wholly.
constexpr uint32_t last_entry_within(uint32_t fat_bytes, FatWidth width = FatWidth::k12) {
  switch (width) {
    case FatWidth::k12:
      return static_cast<uint32_t>(uint64_t{fat_bytes} * 2 / 3 - 1);
    case FatWidth::k16:
      return fat_bytes / 2 - 1;
    case FatWidth::k32:
      return fat_bytes / 4 - 1;
  }
  return 0;
}

/// The bits of the last byte a table needs for entries 0..last_cluster
/// (fat_bytes_needed - 1) that hold no entry: FAT12's high half after an even last entry.
constexpr uint8_t slack_bits_of_last_byte(uint32_t last_cluster, FatWidth width = FatWidth::k12) {
  switch (width) {
    case FatWidth::k12:
      return last_cluster % 2 == 0 ? 0xF0 : 0x00;
    case FatWidth::k16:
    case FatWidth::k32:
      return 0x00;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// FAT entries

/// What an entry says about its cluster (the values are FAT12's; each width has its own,
/// in WidthFacts: FAT16 FFF0h.., FAT32 0FFFFFF0h..).
enum class EntryMeaning : uint8_t {
  kFree,        ///< 000h
  kReserved,    ///< 001h, FF0h..FF6h
  kBad,         ///< FF7h
  kEndOfChain,  ///< FF8h..FFFh
  kNext,        ///< 002h..last cluster: the next cluster of the chain
  kOutOfRange,  ///< above the last cluster, below FF0h
};

/// Entry `n` of a table of `width`; FAT12: 12 bits at byte n*3/2, the low ones for even
/// n, the high ones for odd n; FAT16: 16 bits at 2n; FAT32: the low 28 bits of the 32 at
/// 4n, the reserved high 4 left out. 0 when the entry does not lie wholly within `fat`.
EntryValue entry(std::span<const uint8_t> fat, uint32_t n, FatWidth width = FatWidth::k12);

/// Sets entry `n` to the bits of `value` the width holds (FAT12: the low 12, FAT32: the
/// low 28), keeping the bits it shares a byte with (FAT12: its neighbour's half byte;
/// FAT32: the entry's own reserved high 4); false (nothing
/// changed) when the entry does not lie wholly within `fat`.
bool set_entry(std::span<uint8_t> fat, uint32_t n, EntryValue value,
               FatWidth width = FatWidth::k12);

/// The meaning of `value` in a table of `width` on a disk whose highest cluster is
/// `last_cluster`. The width's marks (FAT12: FF0h..FFFh) keep their meaning even where a
/// cluster of that number would exist.
EntryMeaning meaning(EntryValue value, uint32_t last_cluster, FatWidth width = FatWidth::k12);

/// Stable short name: "free", "reserved", "bad", "end", "next", "out-of-range".
std::string_view meaning_name(EntryMeaning meaning);

/// The entries one byte of a table of `width` holds bits of; FAT12: one, or two when the
/// byte is split between an even and an odd entry; FAT16 and FAT32: one.
struct ByteEntries {
  uint32_t first = 0;  ///< the lower entry number
  uint32_t count = 1;  ///< 1 or 2: entries first..first+count-1
};
ByteEntries entries_of_byte(uint32_t offset, FatWidth width = FatWidth::k12);

/// The bits of byte `offset` of a table of `width` that hold an entry's value: all but
/// the reserved high 4 bits of a FAT32 entry's last byte, which never make copies differ.
constexpr uint8_t value_bits_of_byte(uint32_t offset, FatWidth width = FatWidth::k12) {
  return width == FatWidth::k32 && offset % 4 == 3 ? 0x0F : 0xFF;
}

/// Entry 0 holds the media byte in its low 8 bits and every bit of the width above it
/// (FAT12: Fh).
constexpr EntryValue expected_entry0(uint8_t media, FatWidth width = FatWidth::k12) {
  return static_cast<EntryValue>((width_facts(width).mask & ~0xFFU) | media);
}
/// The bits of entry 1 that FAT16 and FAT32 systems clear to say the volume was not
/// cleanly unmounted (clean) or met a hard disk error (no_error); FAT12 has none.
struct Entry1Bits {
  EntryValue clean = 0;
  EntryValue no_error = 0;
};
constexpr Entry1Bits entry1_bits(FatWidth width) {
  switch (width) {
    case FatWidth::k12:
      return {};
    case FatWidth::k16:
      return {0x8000, 0x4000};
    case FatWidth::k32:
      return {0x08000000, 0x04000000};
  }
  return {};
}
/// Entry 1 is an end-of-chain mark, whatever its clean and error bits say.
constexpr bool entry1_is_end_mark(EntryValue value, FatWidth width = FatWidth::k12) {
  const WidthFacts w = width_facts(width);
  const Entry1Bits b = entry1_bits(width);
  const EntryValue set = value | b.clean | b.no_error;
  return set >= w.first_end && set <= w.mask;
}

/// One entry at a byte offset, in both copies.
struct EntryValues {
  uint32_t cluster = 0;
  EntryValue value1 = 0;
  EntryValue value2 = 0;
};
/// The entries byte `offset` of a FAT copy belongs to, with their values in each copy;
/// only entries that lie wholly within both copies are given (count 0 past their end).
struct OffsetEntries {
  std::array<EntryValues, 2> entries{};
  uint32_t count = 0;
};
OffsetEntries entries_at_offset(std::span<const uint8_t> fat1, std::span<const uint8_t> fat2,
                                uint32_t offset, FatWidth width = FatWidth::k12);

// ---------------------------------------------------------------------------------------
// Directory entries

namespace attr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
/// Read-only + hidden + system + volume label, the four bits of a VFAT long-name entry.
constexpr uint8_t kLongName = 0x0F;
}  // namespace attr

/// The 8.3 name of a directory entry (its first 11 bytes) as UTF-8 "NAME.EXT": code page
/// 437, trailing blanks of each part removed, no dot without an extension, a first byte
/// 05h read as E5h.
std::string short_name(std::span<const uint8_t, 11> name);

/// The checksum of an 8.3 name as its VFAT long-name entries carry it.
uint8_t short_name_checksum(std::span<const uint8_t, 11> name);

/// A file or directory entry found in a directory.
struct DirEntry {
  std::string name;        ///< the long name when a valid one precedes it, else the 8.3 name
  std::string short_name;  ///< always the 8.3 name
  uint8_t attributes = 0;
  uint32_t first_cluster = 0;  ///< offset 26, the low word
  uint16_t cluster_high = 0;   ///< offset 20: FAT32's high word of the first cluster
  /// The first cluster on a volume of `width`: the high word counts on FAT32 only, where
  /// FAT12 and FAT16 keep other figures there.
  uint32_t first_cluster_of(FatWidth width) const {
    return width == FatWidth::k32 ? first_cluster | (uint32_t{cluster_high} << 16) : first_cluster;
  }
  uint32_t size = 0;
  bool is_directory() const { return (attributes & attr::kDirectory) != 0; }
};

/// Reads a directory one 32-byte entry at a time, in the order they are stored, across
/// sector and cluster boundaries, gathering VFAT long names into the entry they precede.
/// A long name is kept only when its parts come in order (last part first, down to part
/// 1), all carry the checksum of the 8.3 name that follows, and it decodes to valid VFAT
/// characters (UTF-16LE, nothing below 20h, none of "*/:<>?\|); otherwise the 8.3 name is
/// used.
class DirectoryReader {
 public:
  enum class Step : uint8_t {
    kEntry,  ///< `out` is a file or directory (not `.` or `..`)
    kSkip,   ///< deleted, volume label, long-name part, `.` or `..`
    kEnd,    ///< first byte 00h: the directory ends here
  };
  /// Takes the next stored entry; with kEntry, `out` is filled.
  Step next(std::span<const uint8_t, kDirEntryBytes> record, DirEntry& out);
  /// Forgets a long name being gathered, as an unreadable sector breaks the sequence.
  void break_sequence() { parts_ = 0; }

  static constexpr int kMaxParts = 20;
  static constexpr int kCharsPerPart = 13;
  static constexpr std::size_t kMaxNameUnits = kMaxParts * kCharsPerPart;

 private:
  std::array<char16_t, kMaxNameUnits> chars_{};
  int parts_ = 0;     ///< parts in the sequence being gathered; 0 = none
  int expected_ = 0;  ///< part number that must come next; 0 = the 8.3 entry
  uint8_t checksum_ = 0;
};

// ---------------------------------------------------------------------------------------
// The analysis of both copies

/// Reads sector `lba` (512 bytes) of the disk into `out`; false when it cannot be read.
using SectorReader = std::function<bool(uint32_t lba, std::span<uint8_t, kSectorBytes> out)>;
/// Reads `count` sectors of the boot record's size from `lba` on into `out` (count times
/// bytes per sector) in one transfer; gives how many sectors from `lba` on were read, all
/// of them unless one could not be, which ends the transfer.
using RunReader = std::function<uint32_t(uint32_t lba, uint32_t count, std::span<uint8_t> out)>;

/// What can be wrong in one FAT copy. The stable short names (kind_name) are for JSON.
enum class ProblemKind : uint8_t {
  kFree,             ///< "free": a chain reaches a cluster whose entry is free
  kBad,              ///< "bad": a chain reaches a cluster marked bad
  kReserved,         ///< "reserved": a chain reaches a cluster with a reserved value
  kOutOfRange,       ///< "out-of-range": an entry of a chain points past the last cluster
  kLoop,             ///< "loop": a chain comes back to a cluster it already passed
  kCrossLink,        ///< "cross-link": a chain reaches a cluster another owner reached first
  kTooLong,          ///< "too-long": a file's whole chain has more clusters than its size needs
  kTooShort,         ///< "too-short": a file's whole chain has fewer (a chain cut short by
                     ///< any kind above says that instead; directories have no size)
  kBadFirstCluster,  ///< "bad-first-cluster": first cluster 1, past the last cluster, or
                     ///< 0 for a directory
  kLost,             ///< "lost": clusters in use that no file reaches
  kMedia,            ///< "media": entry 0 is not F00h + the media byte
  kEndMark,          ///< "end-mark": entry 1 is not an end-of-chain mark
  kUnreadable,       ///< "unreadable": a directory sector, or a sector of the FAT copy
                     ///< itself, could not be read
};

std::string_view kind_name(ProblemKind kind);

/// Indices into CopyReport::files that name no file: the root directory, and nothing.
constexpr int32_t kRootDirectory = -1;
constexpr int32_t kNoFile = -2;

/// One problem of one copy. Fields a kind does not use stay kNoFile or 0.
struct Problem {
  ProblemKind kind = ProblemKind::kFree;
  /// The file or directory (kRootDirectory for an unreadable root directory sector);
  /// kNoFile for lost, media, end-mark, an unreadable sector of the FAT copy, and a loop,
  /// reserved or out-of-range value in a lost chain.
  int32_t file = kNoFile;
  /// Cross-link: the owner that reached the cluster first.
  int32_t other_file = kNoFile;
  /// free, bad, reserved, out-of-range: the cluster whose entry it is; loop, cross-link:
  /// the cluster reached again; too-long, too-short, bad-first-cluster: the first
  /// cluster; lost: the chain's first cluster; media 0, end-mark 1; unreadable: the
  /// directory's cluster holding the sector (0 in the root directory and the FAT).
  uint32_t cluster = 0;
  /// reserved, out-of-range, media, end-mark: the entry's value.
  EntryValue value = 0;
  /// too-long, too-short: clusters in the chain; lost: clusters in the lost chain.
  uint32_t count = 0;
  /// too-long, too-short: clusters the file's size needs; media: the value entry 0
  /// should have.
  uint32_t expected = 0;
  /// unreadable: the sector number.
  uint32_t sector = 0;
};

/// The longest path CopyReport::path gives whole; a longer one is shortened to its last
/// names.
constexpr std::size_t kMaxPathBytes = 255;

/// A file or directory reached in one copy's tree. Paths are not stored but built from
/// the names up the tree, so that a deep tree of long names costs no more than its names.
struct FileInfo {
  std::string name;                 ///< the long name where a valid one exists, else the 8.3
  int32_t parent = kRootDirectory;  ///< index of the directory holding it
  bool directory = false;
  uint32_t size = 0;
  uint32_t first_cluster = 0;
  /// The clusters reached from the first one, in order, each once; ends before a loop
  /// closes, at an entry that is free, bad, reserved or out of range, and at a cluster
  /// another file reached first (those clusters included, as the chain reached them).
  std::vector<uint32_t> chain;
};

/// Per cluster 0..last cluster, the index of the file that reached it first, or kNoFile.
/// Held in pages of kPageClusters, a page only where a file reached one of its clusters:
/// the owners of a large volume whose files fill little of it cost little.
class ClusterOwners {
 public:
  static constexpr uint32_t kPageBits = 10;
  static constexpr uint32_t kPageClusters = uint32_t{1} << kPageBits;

  ClusterOwners() = default;
  /// Room for clusters 0..last_cluster, none of them owned.
  explicit ClusterOwners(uint32_t last_cluster)
      : last_(last_cluster), pages_((std::size_t{last_cluster} >> kPageBits) + 1) {}

  int32_t get(uint32_t cluster) const {
    const std::size_t page = cluster >> kPageBits;
    if (cluster > last_ || pages_.empty() || pages_[page].empty()) {
      return kNoFile;
    }
    return pages_[page][cluster & (kPageClusters - 1)];
  }
  /// Gives `cluster` (at most the last cluster) to `owner`.
  void set(uint32_t cluster, int32_t owner) {
    std::vector<int32_t>& page = pages_[cluster >> kPageBits];
    if (page.empty()) {
      page.assign(kPageClusters, kNoFile);
    }
    page[cluster & (kPageClusters - 1)] = owner;
  }
  /// Whether no cluster of the page holding `cluster` has an owner.
  bool page_unowned(uint32_t cluster) const {
    const std::size_t page = cluster >> kPageBits;
    return page >= pages_.size() || pages_[page].empty();
  }

 private:
  uint32_t last_ = 0;
  std::vector<std::vector<int32_t>> pages_;
};

/// The tree one FAT copy describes and what is wrong with it.
struct CopyReport {
  FatWidth width = FatWidth::k12;  ///< of the copy's entries, as the values are written
  /// Every file and directory reached, each directory's entries before the contents of
  /// its subdirectories, a parent always before its children; the root directory itself
  /// is not listed.
  std::vector<FileInfo> files;
  /// FAT32: the root directory's clusters from the boot record's root cluster, as
  /// FileInfo::chain is a file's (its owner kRootDirectory); empty on FAT12 and FAT16.
  std::vector<uint32_t> root_chain;
  /// Unreadable sectors of the FAT copy, then chain problems and unreadable directory
  /// sectors in the order the walk meets them (files' in the order of `files`), then lost
  /// chains by first cluster, each followed by its loop, reserved or out-of-range value,
  /// then entries 0 and 1.
  std::vector<Problem> problems;
  /// Per cluster 0..last cluster: index into `files` of the first owner, or kNoFile.
  ClusterOwners owners;
  uint32_t file_count = 0;
  uint32_t directory_count = 0;
  uint32_t clusters_in_use = 0;  ///< clusters 2..last whose entry is neither free nor bad
  uint32_t lost_clusters = 0;    ///< clusters in use that no file or directory reaches
  uint32_t lost_chains = 0;

  /// Any problem other than lost clusters.
  bool damaged() const;
  /// No problem at all, lost clusters included.
  bool consistent() const { return problems.empty(); }
  /// "/DOCS/README.TXT" for files[index]; "/" for kRootDirectory; empty for kNoFile. A
  /// path longer than kMaxPathBytes is "…/" and the last names that fit with it in
  /// kMaxPathBytes, or the last name alone when even that one does not fit. Its cost is
  /// bounded by the bytes it gives, whatever the depth.
  std::string path(int32_t index) const;
  /// The index of cluster `cluster`'s owner; kNoFile when none.
  int32_t owner_of(uint32_t cluster) const;
};

/// One line for a person: "FAT 2: /DOCS/README.TXT: chain ends in a free entry at
/// cluster 7". `copy` is 1 or 2, `report` the copy the problem is of.
std::string describe_problem(int copy, const CopyReport& report, const Problem& problem);

/// One entry that differs between the copies.
struct EntryDifference {
  uint32_t cluster = 0;
  EntryValue value1 = 0;
  EntryValue value2 = 0;
  EntryMeaning meaning1 = EntryMeaning::kFree;
  EntryMeaning meaning2 = EntryMeaning::kFree;
  int32_t owner1 = kNoFile;  ///< the cluster's owner in copy 1's files; kNoFile: none
  int32_t owner2 = kNoFile;
};

enum class Verdict : uint8_t {
  kNone,            ///< "none": identical and consistent
  kHarmless,        ///< "harmless": they differ only where no file reaches
  kCopy1OverCopy2,  ///< "copy1-over-2": FAT 1 is the sound one: F3
  kCopy2OverCopy1,  ///< "copy2-over-1": FAT 2 is the sound one: F4
  kUndecided,       ///< "undecided": no copy can be trusted whole
  kMerge,           ///< "merge": each file from the copy that has it whole: F10
};

std::string_view verdict_name(Verdict verdict);

/// What the verdict is decided from.
struct VerdictFacts {
  bool identical = true;      ///< every byte of both copies agrees, and every sector was read
  bool used_differs = false;  ///< a differing entry belongs to a file in either copy
  bool damaged1 = false;      ///< CopyReport::damaged() of copy 1
  bool damaged2 = false;
  uint32_t lost1 = 0;  ///< lost clusters of copy 1
  uint32_t lost2 = 0;
  bool no_file_named = false;  ///< no directory names a file or directory in either copy
  /// Not identical only because a copy has sectors it could not read: every byte outside
  /// them agrees.
  bool only_unreadable_differ = false;
  /// FAT32 with mirroring off: the copies are expected to differ, and the active one
  /// (1 or 2) is the one judged.
  bool mirroring_off = false;
  int active_copy = 1;
  /// The copies that mark bad an entry no file reaches which the other copy does not:
  /// bit 0 copy 1, bit 1 copy 2. Copying the other copy over it would drop the mark.
  int bad_mark_only_in = 0;
  /// The merge of the copies (Merge) decided every file and entry that differs.
  bool merge_decided = false;

  /// An entry no file reaches is marked bad in one copy only.
  bool bad_mark_in_one_copy() const { return bad_mark_only_in != 0; }
};

struct Decision {
  Verdict verdict = Verdict::kNone;
  std::string_view advice;  ///< one sentence for a person
};

/// The verdict, by the first row that fits:
///
///   identical  damaged1  damaged2  lost clusters   used_differs  verdict
///   yes        no        no        both 0          -             none
///   yes        (anything else)                                   undecided
///   no, with no file named, not only unreadable sectors differ   undecided
///   no         yes       yes       -               -             merge, when decided
///   no         yes       yes       -               -             undecided
///   no         no        yes       -               -             copy1-over-2
///   no         yes       no        -               -             copy2-over-1
///   no         no        no        lost1 < lost2   -             copy1-over-2
///   no         no        no        lost1 > lost2   -             copy2-over-1
///   no         no        no        equal           no            merge, when a bad mark is
///                                                                in one copy only
///   no         no        no        equal           no            harmless
///   no         no        no        equal           yes           undecided
///
/// Damage is any problem but lost clusters, an unreadable directory or FAT sector included
/// (the tree is then not whole). Damage outweighs lost clusters: a copy with a broken chain
/// loses to one whose only fault is lost clusters. With no file named, every cluster in
/// use is lost and the count says nothing of which copy is right; only a copy that could
/// not be read whole, where every byte read agrees, is then judged by its damage. Identical copies
/// with damage or lost clusters are undecided, as copying one over the other mends nothing.
/// Harmless means copying FAT 1 over FAT 2 (F3) changes no file in either tree; a bad mark
/// that only one copy has is no harmless difference, as F3 could drop a sector that failed:
/// the merge keeps it in both (undecided when the merge is not).
/// With mirroring off, copies that are not identical are judged by the active copy alone:
/// sound, it is the one to copy over the other; damaged, undecided.
Decision decide(const VerdictFacts& facts);

/// What the analysis notes about a volume beside the FAT copies' problems; none of them
/// makes a copy damaged or changes the verdict but mirroring off.
enum class FindingKind : uint8_t {
  kNotClean,      ///< "not-clean": entry 1's clean-shutdown bit is clear (FAT16/32)
  kHardError,     ///< "hard-error": entry 1's hard-error bit is clear (FAT16/32)
  kMirroringOff,  ///< "mirroring-off": FAT32 keeps only the active copy up to date
  kFreeCount,     ///< "fsinfo-free-count": FSInfo's free count is not the FAT's
  kNextFree,      ///< "fsinfo-next-free": FSInfo's next-free hint is no cluster
  kNoFsInfo,      ///< "fsinfo-signature": the FSInfo sector lacks its signatures
  kBackupBoot,    ///< "backup-boot": a byte of the backup boot sector differs
  kDirtyFlag,     ///< "backup-boot-dirty": it differs at 65, another system's dirty flag
  kUnreadable,    ///< "volume-sector-unreadable": the boot, backup or FSInfo sector
};

struct Finding {
  FindingKind kind = FindingKind::kNotClean;
  int copy = 0;  ///< not-clean, hard-error, free count: the FAT copy; mirroring: the active one
  uint32_t sector = 0;  ///< FSInfo, backup boot sector, unreadable: the sector
  uint32_t offset = 0;  ///< backup-boot, dirty: the byte's offset in the sector
  uint32_t value = 0;   ///< free count, next free: FSInfo's figure; backup: the boot sector's byte
  uint32_t expected = 0;  ///< free count: the FAT's; backup: the backup's byte
};

std::string_view finding_name(FindingKind kind);
/// Whether a finding needs no mending: entry 1's bits, a wrong next-free hint, the dirty
/// flag at 65.
bool harmless(FindingKind kind);
/// One line for a person: "FAT 1 says the volume was not cleanly unmounted".
std::string describe_finding(const Finding& finding);
/// The field of the boot sector byte `offset` belongs to on a volume of `width`, and what
/// it means: "sectors per cluster (the size of a cluster)".
std::string boot_field_text(uint32_t offset, FatWidth width);

/// Why no analysis could be made.
enum class AnalysisError : uint8_t {
  kNone,
  kLayout,      ///< the layout has an error (LayoutResult::error)
  kSectorSize,  ///< sectors are not 512 bytes
  kFatSize,     ///< a FAT copy given is not BootLayout::fat_bytes long
};

/// Why no analysis could be made, in the words of a volume of `width`.
std::string_view analysis_error_text(AnalysisError error, FatWidth width = FatWidth::k12);

/// The sectors of each FAT copy ([0] is FAT 1) that could not be read, counted from the
/// copy's first sector (0); their bytes in the copy given stand for nothing.
using UnreadableFatSectors = std::array<std::vector<uint32_t>, 2>;

/// One file or directory of a merge, and the copy its chain was taken from.
struct MergedFile {
  int copy = 1;            ///< 1 or 2
  int32_t file = kNoFile;  ///< index into that copy's CopyReport::files; kRootDirectory: FAT32's
};

/// Both copies merged into one table: each file or directory whose entries differ taken
/// from the copy where its chain is whole, every bad mark either copy has on a cluster no
/// file reaches kept.
struct Merge {
  bool decided = false;
  /// Why no merge, when undecided: "/A.TXT is whole in neither copy".
  std::string reason;
  /// The merged table for both copies, as long as a copy; empty when undecided.
  std::vector<uint8_t> fat;
  /// The files and directories whose entries differ, by the order of copy 1's files and
  /// then copy 2's, each once.
  std::vector<MergedFile> files;
  uint32_t from1 = 0;  ///< of `files`, those taken from FAT 1
  uint32_t from2 = 0;
  /// Clusters no file reaches that only one copy marked bad, bad in the merged table.
  std::vector<uint32_t> kept_bad;
};

/// Walks a table as a copy, over the same directories the copies were walked over.
using CopyWalk = std::function<CopyReport(std::span<const uint8_t> fat)>;

/// The merge of FAT copies `fat1` and `fat2` of a volume of `layout` (entries
/// 0..last_cluster judged), from their walks `copies`, their `differences` and the sectors
/// of each that could not be read. Entries that differ are grouped by the files and
/// directories that reach them in either copy; a group whose chains are all whole in one
/// copy only is taken from that copy, one whole in both or in neither leaves the merge
/// undecided. An entry no file reaches keeps a bad mark either copy has, else takes the
/// value of the copy in which it is no part of a damaged lost chain, a free value before
/// a lost chain's, else copy 1's; entries 0 and 1 come from the copy whose entry is right.
/// The merged table is then walked by `walk`: it must not be damaged, and every file
/// taken must keep the chain of the copy it was taken from. Width-independent: FAT32's
/// reserved high bits come with the entry from the copy taken.
Merge merge_copies(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat1,
                   std::span<const uint8_t> fat2, const std::array<CopyReport, 2>& copies,
                   const std::vector<EntryDifference>& differences,
                   const UnreadableFatSectors& unreadable, const CopyWalk& walk);

struct Analysis {
  AnalysisError error = AnalysisError::kNone;
  /// The highest cluster analysed: the layout's last cluster, or lower when a FAT copy
  /// has no room for its entry (then higher clusters count as out of range).
  uint32_t last_cluster = 1;
  std::array<CopyReport, 2> copies;          ///< [0] is FAT 1
  std::vector<EntryDifference> differences;  ///< entries 0..last_cluster, by cluster
  /// Offsets of differing bytes that hold no entry bits: past the last entry, and the
  /// unused half of the byte the last entry ends in.
  std::vector<uint32_t> slack_differences;
  VerdictFacts facts;
  Decision decision;
  /// Entry 1's bits of each copy, then mirroring, FSInfo and the backup boot sector.
  std::vector<Finding> findings;
  /// The merge of the copies, made when both are damaged or a bad mark is in one copy
  /// only (merge_copies); with the verdict merge, `merge.fat` is what both copies become.
  Merge merge;
};

/// Walks the tree each FAT copy describes (the root directory, then every subdirectory's
/// chain as that copy has it), checks every chain and the entries 0 and 1, finds lost
/// clusters, compares the copies and decides which is right. Directory sectors come from
/// `read`, each at most once for both copies; one that cannot be read is a problem of
/// the copy that needed it, and the walk goes on. A sector in `unreadable` is a problem of
/// its copy, and the copies are then never identical. Time and memory are linear in the
/// clusters and directory sectors.
Analysis analyse(const BootLayout& layout, std::span<const uint8_t> fat1,
                 std::span<const uint8_t> fat2, const SectorReader& read,
                 const UnreadableFatSectors& unreadable = {});
/// The same for sectors of 512, 1024, 2048 or 4096 bytes, as the boot record gives them:
/// a directory's cluster, and FAT12's and FAT16's root directory, are each asked of `read`
/// in one transfer, every sector at most once for both copies.
Analysis analyse(const BootLayout& layout, std::span<const uint8_t> fat1,
                 std::span<const uint8_t> fat2, const RunReader& read,
                 const UnreadableFatSectors& unreadable = {});

}  // namespace fat
