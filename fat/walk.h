// Between the analysis and the walk of one copy's tree; not part of the library's face.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fat.h"

namespace fat::detail {

/// Directory sectors as read once: both copies' walks mostly need the same ones. Only the
/// sectors asked for are kept, in blocks of one allocation: a run read in one transfer
/// (a directory's cluster) is held whole only until a sector outside it is asked for, as a
/// directory's entries end where they end whichever copy's walk reads them.
class SectorCache {
 public:
  /// 512-byte sectors, each read alone.
  explicit SectorCache(const SectorReader& read)
      : sector_read_(&read), sector_bytes_(kSectorBytes) {}
  /// Sectors of `sector_bytes`, a directory's cluster or the root directory read in one go.
  SectorCache(const RunReader& read, uint32_t sector_bytes)
      : run_read_(&read), sector_bytes_(sector_bytes) {}
  /// Sector `lba`'s bytes; nullptr when it cannot be read. `lba` lies in the run
  /// run_first..run_first+run_count-1 (a cluster, the root directory): a run reader is
  /// asked once for the rest of the run from `lba`.
  const uint8_t* get(uint32_t lba, uint32_t run_first, uint32_t run_count);
  uint32_t sector_bytes() const { return sector_bytes_; }

 private:
  static constexpr uint32_t kUnreadable = UINT32_MAX;
  static constexpr uint32_t kBlockSectors = 64;

  // Keeps `bytes` (nullptr: unreadable) as sector `lba`'s; gives where they now are.
  const uint8_t* keep(uint32_t lba, const uint8_t* bytes);
  uint8_t* slot_bytes(uint32_t slot);

  const SectorReader* sector_read_ = nullptr;
  const RunReader* run_read_ = nullptr;
  uint32_t sector_bytes_;
  // Sector number to its slot in blocks_, or kUnreadable.
  std::unordered_map<uint32_t, uint32_t> slots_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint32_t used_slots_ = 0;
  // The rest of the run last read, from run_from_: per sector whether it was read.
  uint32_t run_from_ = 0;
  std::vector<uint8_t> run_bytes_;
  std::vector<bool> run_read_ok_;
};

/// The tree FAT copy `fat` describes, with its problems and lost clusters; clusters above
/// `last_cluster` are out of range. `free_clusters`, when given, is set to the count of
/// free entries among clusters 2..last_cluster; `expected_files` is how many files the
/// walk is likely to find (room is made for them at once).
CopyReport walk_copy(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
                     SectorCache& sectors, uint32_t* free_clusters = nullptr,
                     std::size_t expected_files = 0);

}  // namespace fat::detail
