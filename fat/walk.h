// Between the analysis and the walk of one copy's tree; not part of the library's face.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fat.h"

namespace fat::detail {

/// Directory sectors as read once: both copies' walks mostly need the same ones.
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
  const SectorReader* sector_read_ = nullptr;
  const RunReader* run_read_ = nullptr;
  uint32_t sector_bytes_;
  std::unordered_map<uint32_t, std::optional<std::vector<uint8_t>>> sectors_;
};

/// The tree FAT copy `fat` describes, with its problems and lost clusters; clusters above
/// `last_cluster` are out of range.
CopyReport walk_copy(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
                     SectorCache& sectors);

}  // namespace fat::detail
