// Partitioned disks as pure functions: whether sector 0 is a FAT volume's boot sector or a
// partition table, the MBR (primary, extended and logical partitions) and GPT tables read
// from sectors a caller supplies, and the choice of the FAT partition to work on. Standard
// library only; nothing here throws on bad disk data or touches the operating system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fat {

/// Reads sector `lba` whole into `out` (one sector long); false when it cannot be read.
using SectorReader = std::function<bool(uint64_t lba, std::span<uint8_t> out)>;

/// A disk as the partition code sees it: its sectors, their size and how to read one.
/// Sectors past `sector_count` are never asked for.
struct SectorSource {
  uint32_t sector_bytes = 512;  ///< 512, 1024, 2048 or 4096
  uint64_t sector_count = 0;
  SectorReader read;
};

/// Whether `sector` (at least 512 bytes) opens a FAT volume: a jump (EBh or E9h) and a
/// sane BPB: bytes per sector a power of two 512..4096, sectors per cluster a power of two,
/// reserved sectors and FATs not 0, a FAT size (FAT32's only with no root entries), a media
/// byte F0h or F8h..FFh. The 55AAh mark is not asked for, as old DOS floppies lack it.
bool is_fat_boot_sector(std::span<const uint8_t> sector);

/// What sector 0 of a disk turned out to be.
enum class DiskKind : uint8_t {
  kUnknown,  ///< unreadable, or neither of the others
  kVolume,   ///< a FAT volume's boot sector: the disk is the volume itself
  kMbr,      ///< an MBR partition table
  kGpt,      ///< a protective MBR and a GUID partition table
};

/// Why no partition, or not the one asked for, can be worked on.
enum class PartitionError : uint8_t {
  kNone,
  kSectorSize,       ///< the sector size is not 512, 1024, 2048 or 4096 bytes
  kUnreadable,       ///< sector 0 cannot be read (or the disk has no sector)
  kNoTable,          ///< sector 0 is neither a FAT boot sector nor a partition table
  kBadGpt,           ///< a protective MBR, but neither GPT header with its entries is sound
  kNoFatPartition,   ///< the table holds no FAT partition
  kSeveral,          ///< several FAT partitions and none named
  kNotPartitioned,   ///< a partition named, but the disk is a FAT volume itself
  kNoSuchPartition,  ///< the partition named is not in the table
  kNotFat,           ///< the partition named holds no FAT volume
};

/// One partition of a table, numbered as Linux numbers it: MBR primaries 1..4 by their
/// slot, logical partitions from 5 in the order of the extended chain, GPT entries by
/// their place in the table (the entry's index + 1).
struct Partition {
  uint32_t number = 0;
  uint64_t first_lba = 0;
  uint64_t sector_count = 0;
  uint8_t mbr_type = 0;                  ///< the MBR type byte; 0 on a GPT disk
  std::array<uint8_t, 16> type_guid{};   ///< the GPT type GUID as stored; zeros on MBR
  std::string label;                     ///< UTF-8: the GPT name, or an MBR FAT's label
  bool fat_type = false;                 ///< the type is one a FAT volume is given
  bool first_sector_unreadable = false;  ///< of a FAT type, its first sector failed
  bool fat = false;                      ///< a FAT type and a FAT boot sector at its start
};

/// The partitions of a disk, in number order.
struct PartitionTable {
  DiskKind kind = DiskKind::kUnknown;
  PartitionError error = PartitionError::kNone;  ///< kNone, kSectorSize, kUnreadable,
                                                 ///< kNoTable or kBadGpt
  uint32_t sector_bytes = 0;
  std::vector<Partition> partitions;
  /// The extended chain ended at a link that loops, leaves the extended partition, or
  /// whose sector cannot be read or is no EBR: logical partitions past it are not listed.
  bool chain_cut = false;
  /// The primary GPT (its header at sector 1 or its entries) is damaged; the backup at
  /// the last sector was read.
  bool gpt_backup_used = false;
};

/// Reads the partitions of `disk`. A disk whose sector 0 is a FAT boot sector is a volume
/// (no partitions), even when the bytes where a table would be look like one; else an MBR
/// (55AAh, every entry's status 00h or 80h, entries within the disk and apart) with an
/// entry of type EEh is a GPT disk, any other an MBR disk. Each partition of a FAT type
/// has its first sector read to tell whether it holds a FAT.
PartitionTable read_partitions(const SectorSource& disk);

/// The text of a partition's type: "0Ch" on MBR; on GPT the name of a well-known type GUID
/// ("Microsoft basic data", "EFI system", ...) or the GUID in its usual form.
std::string partition_type_text(const Partition& partition);

/// The GUID `guid` (as stored on disk) in its usual form,
/// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7".
std::string guid_text(const std::array<uint8_t, 16>& guid);

/// Which volume to work on.
struct PartitionChoice {
  PartitionError error = PartitionError::kNone;
  bool whole_disk = false;  ///< the disk is the volume itself
  /// The partition chosen; with kNotFat the one named.
  Partition partition;
  std::optional<uint32_t> wanted;           ///< the number asked for
  std::vector<uint32_t> fat_numbers;        ///< with kSeveral, the FAT partitions
  std::vector<uint32_t> partition_numbers;  ///< with kNoSuchPartition, those there are
};

/// The volume of `table` to work on: the disk itself when it is a volume and no number is
/// `wanted`; the partition numbered `wanted` when it holds a FAT; else the one FAT
/// partition of the table, or an error when it has none or several.
PartitionChoice choose_partition(const PartitionTable& table, std::optional<uint32_t> wanted);

/// One line saying why `choice` failed ("partition 3 is not a FAT volume (type 83h)");
/// empty for kNone.
std::string partition_error_text(const PartitionChoice& choice);

}  // namespace fat
