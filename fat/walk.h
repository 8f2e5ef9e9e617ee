// Between the analysis and the walk of one copy's tree; not part of the library's face.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "fat.h"

namespace fat::detail {

/// Directory sectors as read once: both copies' walks mostly need the same ones.
class SectorCache {
 public:
  explicit SectorCache(const SectorReader& read) : read_(read) {}
  /// The sector's bytes; nullptr when it cannot be read.
  const std::array<uint8_t, kSectorBytes>* get(uint32_t lba);

 private:
  const SectorReader& read_;
  std::unordered_map<uint32_t, std::optional<std::array<uint8_t, kSectorBytes>>> sectors_;
};

/// The tree FAT copy `fat` describes, with its problems and lost clusters; clusters above
/// `last_cluster` are out of range.
CopyReport walk_copy(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
                     SectorCache& sectors);

}  // namespace fat::detail
