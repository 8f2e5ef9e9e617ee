// The choice of the volume on a partitioned disk for --check, apart from the editor's
// headers: the partition code and the analysis each name their own sector reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace editor {

/// The volume to check on a disk of `blocks` blocks of 512 bytes.
struct PartitionPick {
  bool whole_disk = false;  // sector 0 is the volume's own boot sector
  uint64_t first_lba = 0;   // of the partition chosen
  uint32_t number = 0;
  std::string error;     // why none can be checked; "" when one can
  bool several = false;  // several FAT partitions and none named
};

/// The FAT partition of the disk `read` reads (block by block), or the one numbered
/// `wanted`.
PartitionPick pick_partition(uint64_t blocks, std::optional<uint32_t> wanted,
                             const std::function<bool(uint64_t, std::span<uint8_t>)>& read);

}  // namespace editor
