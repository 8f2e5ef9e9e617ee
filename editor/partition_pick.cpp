/*
 * Reads the partition table through the caller's block reader, has the fat code choose one
 * partition, and flattens that choice and its error into a plain struct, so callers need no
 * partition types.
 */
#include "partition_pick.h"

#include "partitions.h"

namespace editor {

PartitionPick pick_partition(uint64_t blocks, std::optional<uint32_t> wanted,
                             const std::function<bool(uint64_t, std::span<uint8_t>)>& read) {
  const fat::PartitionTable table = fat::read_partitions({512, blocks, read});
  const fat::PartitionChoice choice = fat::choose_partition(table, wanted);
  PartitionPick pick;
  pick.whole_disk = choice.whole_disk;
  pick.first_lba = choice.partition.first_lba;
  pick.number = choice.partition.number;
  pick.error = fat::partition_error_text(choice);
  pick.several = choice.error == fat::PartitionError::kSeveral;
  // The text is fetched whatever the outcome; a successful choice must leave it empty, because
  // callers take a non-empty error as a refusal.
  if (choice.error == fat::PartitionError::kNone) {
    pick.error.clear();
  }
  return pick;
}

}  // namespace editor
