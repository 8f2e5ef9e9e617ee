// A FAT16 or FAT32 volume on drive DRIVE, read and written by logical block (INT 13h
// AH=42h, 43h), and its checked save: what this run read of each FAT copy is held, the
// disk is read again and compared before anything is written, a backup goes first, and
// only the sectors that differ are written, under one signal hold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fat.h"

namespace editor {

/// The most blocks one extended transfer moves: 64 KB, as a real-mode buffer holds.
inline constexpr uint16_t kRunBlocks = 128;
inline constexpr uint32_t kBlockBytes = 512;

/// A volume on drive DRIVE whose sectors start `window` blocks into the disk (a
/// partition's first block), addressed by volume sector.
class VolumeDisk {
 public:
  VolumeDisk(uint64_t window, uint32_t sector_bytes)
      : window_(window), blocks_per_sector_(sector_bytes / kBlockBytes) {}

  /// Reads `count` volume sectors from `lba` into `out`, in runs of at most 64 KB; the
  /// whole sectors read before the first that failed (count when none did).
  uint32_t read(uint32_t lba, uint32_t count, std::span<uint8_t> out) const;
  /// Reads one volume sector, resetting the drive after each failure; false when every
  /// try failed.
  bool read_sector(uint32_t lba, std::span<uint8_t> out) const;
  /// Writes `count` volume sectors to `lba` from `in`, in runs of at most 64 KB; the whole
  /// sectors written before the first run that failed (STATUS says why).
  uint32_t write(uint32_t lba, uint32_t count, std::span<const uint8_t> in) const;
  /// Volume sectors in one transfer of at most 64 KB.
  uint32_t run_sectors() const { return kRunBlocks / blocks_per_sector_; }

 private:
  uint16_t move(bool write, uint64_t lba, uint16_t count, std::span<uint8_t> buffer) const;

  uint64_t window_;
  uint32_t blocks_per_sector_;
};

/// The blocks of drive DRIVE through AH=41h and AH=48h; nothing when the drive offers no
/// extended services.
std::optional<uint64_t> extended_blocks();

/// What --check read of a volume: the first 512 bytes of its boot sector, and each FAT
/// copy whole, with the sectors of it (counted from the copy's first) that could not be
/// read, whose bytes are 00.
struct VolumeRead {
  std::vector<uint8_t> boot;
  std::array<std::vector<uint8_t>, 2> copies;
  fat::UnreadableFatSectors unreadable;
};

/// Reads FAT copy `copy` (1 or 2) of the volume of `layout` whole, in runs; a sector that
/// cannot be read (three tries, a reset between) reads as 00 and is listed in `unreadable`.
std::vector<uint8_t> read_volume_fat(const VolumeDisk& disk, const fat::BootLayout& layout,
                                     int copy, std::vector<uint32_t>& unreadable);
/// Sectors [first, first + count) of a copy being read, once they are in its bytes.
using SectorsRead = std::function<void(uint32_t first, uint32_t count)>;
/// The same into `bytes`, which holds at least the copy's sectors; `each_run`, when given,
/// is called after each run (or sector tried alone) while its bytes are still in cache.
void read_volume_fat(const VolumeDisk& disk, const fat::BootLayout& layout, int copy,
                     std::span<uint8_t> bytes, std::vector<uint32_t>& unreadable,
                     const SectorsRead& each_run = {});

/// A 64-bit digest of one sector's bytes, by which a save knows the disk still holds what
/// it held: any change of one 8-byte word changes it, and others almost surely.
uint64_t sector_digest(std::span<const uint8_t> bytes);

/// The checked save of a volume's FAT copies. It keeps a digest of each sector the disk
/// held when it was read (and of what this save since wrote there), never the copies
/// themselves, which run to tens of megabytes; it may be asked to save more than once, as
/// the editor's F2 does.
class VolumeSave {
 public:
  /// `boot`: the first 512 bytes of the volume's boot sector; `copies`: both FAT copies as
  /// just read, each of FAT size; `unreadable`: their sectors that could not be read.
  VolumeSave(const VolumeDisk& disk, const fat::BootLayout& layout, std::span<const uint8_t> boot,
             std::array<std::span<const uint8_t>, 2> copies, fat::UnreadableFatSectors unreadable);
  /// The same from the digests of each sector of both copies as read (sector_digest),
  /// taken while they were read.
  VolumeSave(const VolumeDisk& disk, const fat::BootLayout& layout, std::span<const uint8_t> boot,
             std::array<std::vector<uint64_t>, 2> digests, fat::UnreadableFatSectors unreadable);

  /// The sectors of each copy that could not be read when the save was made.
  const fat::UnreadableFatSectors& unreadable() const { return unreadable_; }

  /// Writes copy 1 as `copy1` and copy 2 as `copy2` (an empty span: that copy is left as
  /// it is), each of FAT size. Before anything is written: the drive is the medium opened,
  /// its boot sector and both copies read again hold what was held (sectors that could not
  /// be read are not compared), and the run's first write is preceded by a backup (unless
  /// --no-backup or a read-only drive) streamed from the disk as it reads again. Then, under
  /// one signal hold, only the sectors whose bytes differ from those read again are
  /// written, copy 1 first, each run read again and checked just before it is written; on
  /// FAT32 every entry keeps the high 4 bits the disk has, and a change to copy 1 sets
  /// FSInfo's free count and next-free hint to unknown. False with a reason line on standard
  /// error when nothing was written, or when a write failed (which copy and sector; the
  /// other copy is still tried).
  bool save(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2);
  /// True when the last save wrote nothing because a check refused (and said why).
  bool refused() const { return refused_; }
  /// The backup this run wrote ("" when none) and its size in bytes.
  const std::string& backup_path() const { return backup_path_; }
  std::size_t backup_bytes() const { return backup_bytes_; }
  /// The sectors the last save wrote, each run of them counted once: a check that nothing
  /// else was written.
  std::size_t sectors_written() const { return sectors_written_; }
  /// The bytes the save keeps about the disk between saves: digests, lists, and what a
  /// failed write may have left.
  std::size_t bytes_kept() const;

 private:
  // What a read again of some sectors found.
  enum class Reread { kAsHeld, kChanged, kUnreadable };
  bool refuse(const std::string& reason);
  // Reads sectors [at, at + count) of copy `copy` into `out` and compares each with what is
  // held; `known[s]` is false for a sector that could not be read, then or now (its bytes
  // 00). A sector a failed write may have reached is taken as it now is.
  Reread reread(int copy, uint32_t at, uint32_t count, std::span<uint8_t> out,
                std::vector<char>& known);
  std::string reread_refusal(Reread result, int copy) const;
  // Reads both copies again: true when they hold what is held; `to_write` gets the sectors
  // of each copy whose wanted bytes differ from the disk's.
  bool disk_as_held(const std::array<std::span<const uint8_t>, 2>& wanted,
                    std::array<std::vector<uint32_t>, 2>& to_write);
  bool backup();
  // Writes the sectors `to_write` of copy `copy` (`changed` once a write is tried); false
  // after a failed write, or when a run read again before its write is not as held.
  bool write_copy(int copy, std::span<const uint8_t> wanted, const std::vector<uint32_t>& to_write,
                  bool& changed);
  bool reset_fsinfo();

  VolumeDisk disk_;
  fat::BootLayout layout_;
  std::vector<uint8_t> boot_;
  std::array<std::vector<uint64_t>, 2> digests_;
  fat::UnreadableFatSectors unreadable_;
  // A run whose write failed: each byte of the sectors it may have reached is either the
  // one it had or the one tried.
  struct Attempt {
    int copy = 0;
    uint32_t first = 0;  // sector of the copy
    std::vector<uint8_t> before;
    std::vector<uint8_t> tried;
  };
  std::vector<Attempt> attempted_;
  bool backed_up_ = false;
  bool refused_ = false;
  std::string backup_path_;
  std::size_t backup_bytes_ = 0;
  std::size_t sectors_written_ = 0;
};

}  // namespace editor
