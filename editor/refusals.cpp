// The reasons given on standard error after a refusal or a failed read.
#include "refusals.h"

#include <bit>

#include "editor.h"
#include "platform.h"

namespace editor {
namespace {

// Taken from the editor's own constants, so the limits tested and named in a refusal follow them
// when they change.
constexpr uint32_t kSectorBytes = BUFSIZE;
constexpr uint32_t kFatBytesMax = FATSIZE;
// The BIOS numbers sectors from 1 in an 8-bit field.
constexpr uint32_t kLastReachableSector = 255;
// A master boot record: four 16-byte partition entries from byte 446, the type at +4.
constexpr std::size_t kPartitionTable = 446;
constexpr std::size_t kPartitionEntryBytes = 16;
constexpr std::size_t kPartitionTypeAt = 4;

// Both bounds are inclusive, and 0 is never a power of two here: with 128 to 4096, 512 passes
// while 0, 64 and 1000 fail.
bool power_of_two_within(uint32_t value, uint32_t low, uint32_t high) {
  return value >= low && value <= high && std::has_single_bit(value);
}

}  // namespace

bool looks_like_fat_boot_sector(std::span<const uint8_t, 512> boot) {
  if (boot[0] != 0xEB && boot[0] != 0xE9) {
    return false;
  }
  const fat::BootFields f = fat::read_layout(boot).fields;
  // FAT32 keeps its FAT size in the 32-bit field and 0 in the 16-bit one.
  const bool fat_size = f.sectors_per_fat != 0 || f.sectors_per_fat32 != 0;
  // Every figure must be plausible at once, since a single byte such as the jump also turns up in
  // other data. Media bytes F1h to F7h are rejected.
  return power_of_two_within(f.bytes_per_sector, 128, 4096) &&
         power_of_two_within(f.sectors_per_cluster, 1, 128) && f.reserved_sectors != 0 &&
         f.fat_count != 0 && (f.media == 0xF0 || f.media >= 0xF8) && fat_size;
}

bool looks_partitioned(std::span<const uint8_t, 512> boot) {
  // A FAT boot sector can end in 55h AAh too, and its boot code may fill the bytes where the
  // entries would be, so it has to be ruled out before they are looked at.
  if (boot[510] != 0x55 || boot[511] != 0xAA || looks_like_fat_boot_sector(boot)) {
    return false;
  }
  for (std::size_t entry = 0; entry < 4; ++entry) {
    // The type bytes tested are at 450, 466, 482 and 498; one that is not 0 is enough.
    if (boot[kPartitionTable + entry * kPartitionEntryBytes + kPartitionTypeAt] != 0) {
      return true;
    }
  }
  return false;
}

std::string fat_count_reason(std::span<const uint8_t, 512> boot) {
  const uint8_t fats = fat::read_layout(boot).fields.fat_count;
  std::string reason = "the boot record says " + std::to_string(fats) +
                       (fats == 1 ? " FAT copy" : " FAT copies") + "; quelby needs 2";
  // The partition test comes first: a partitioned disk also fails the FAT test, and would
  // otherwise get the vaguer ending. A sector that passes the FAT test gets neither.
  if (looks_partitioned(boot)) {
    reason += "; this looks like a partitioned disk, not a floppy";
  } else if (!looks_like_fat_boot_sector(boot)) {
    reason += "; this does not look like a FAT file system";
  }
  return reason;
}

std::string unsupported_format_reason(uint16_t bytes_per_sector, uint16_t reserved_sectors,
                                      uint16_t sectors_per_fat) {
  // The order decides which reason is given when several figures are wrong: only the first is
  // named. Sector size leads, as the later limits count sectors of that size.
  if (bytes_per_sector != kSectorBytes) {
    return "sectors of " + std::to_string(bytes_per_sector) + " bytes";
  }
  if (reserved_sectors == 0) {
    return "no reserved sector";
  }
  const uint32_t fat_bytes = fat::fat_copy_bytes(bytes_per_sector, sectors_per_fat);
  if (fat_bytes == 0) {
    return "an empty FAT";
  }
  if (fat_bytes > kFatBytesMax) {
    return "FAT of " + std::to_string(sectors_per_fat) + " sectors (" + std::to_string(fat_bytes) +
           " bytes, at most " + std::to_string(kFatBytesMax) + ")";
  }
  // Copy 2's last sector, counted from 1 as the BIOS counts.
  const uint32_t last_sector = static_cast<uint32_t>(reserved_sectors) + 2U * sectors_per_fat;
  // With 1 reserved sector and 9 per FAT, copy 2 ends at 1 + 2 * 9 = 19, well within reach. The
  // sum is taken in 32 bits, so large 16-bit figures cannot wrap round and pass.
  if (last_sector > kLastReachableSector) {
    return "FAT copy 2 ends at sector " + std::to_string(last_sector) + ", past sector " +
           std::to_string(kLastReachableSector);
  }
  return {};
}

std::string read_failure_reason(const FailedRead& read) {
  const std::string drive = std::string("drive ") + read.letter + ":";
  // Size is blamed only when the status is sector-not-found and the medium's size is known and too
  // small; a medium of exactly the needed bytes is long enough, so its failure is told by the
  // status text.
  if (read.status == platform::kDiskSectorNotFound && read.medium_bytes &&
      *read.medium_bytes < read.needed_bytes) {
    return drive + (read.path.empty() ? "" : " " + read.path) + " is " +
           std::to_string(*read.medium_bytes) + " bytes; " + read.needed_end + " ends at byte " +
           std::to_string(read.needed_bytes);
  }
  return read.what + " of " + read.disk + " could not be read: " + read.status_text;
}

std::string missing_drive_reason(char letter, const std::string& path) {
  std::string reason = std::string("there is no drive ") + letter + ":";
  if (!path.empty()) {
    reason += " (no file or device " + path + ")";
  }
  return reason;
}

}  // namespace editor
