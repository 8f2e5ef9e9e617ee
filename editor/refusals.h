// Why the program refuses a disk or stops at a read: the one line of standard error that
// follows its own message. Pure functions of the boot sector and the figures, so that
// every reason can be checked without a disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace editor {

/// Whether `boot` looks like the boot sector of a FAT file system: a jump (EBh or E9h)
/// at its start and a BIOS parameter block whose figures a FAT formatter could write.
bool looks_like_fat_boot_sector(std::span<const uint8_t, 512> boot);
/// Whether `boot` looks like a master boot record: 55h AAh at byte 510, a partition
/// entry in use, and no FAT boot sector.
bool looks_partitioned(std::span<const uint8_t, 512> boot);

/// Why a boot sector whose FAT count (byte 16) is not 2 is refused ("the boot record says
/// 1 FAT copy; quelby needs 2"), with what the disk looks like when it is not FAT.
std::string fat_count_reason(std::span<const uint8_t, 512> boot);

/// Why a disk with these figures is refused as unsupported ("sectors of 1024 bytes"); ""
/// when the program can edit its FAT copies.
std::string unsupported_format_reason(uint16_t bytes_per_sector, uint16_t reserved_sectors,
                                      uint16_t sectors_per_fat);

/// A read of the program's that failed, for the line after "Error reading drive ... !".
struct FailedRead {
  std::string what;   // "the boot sector", "FAT copy 1"
  std::string disk;   // the disk as typed
  char letter = 'A';  // the drive
  uint8_t status = 0;
  std::string status_text;  // the status in words, the system's own text with it
  std::string path;         // the drive's image or device, "" when unknown
  std::optional<uint64_t> medium_bytes;
  uint64_t needed_bytes = 0;  // where the last sector the program reads ends
  std::string needed_end;     // what ends there: "the boot sector", "FAT copy 2"
};
/// The reason: a medium too short for what must be read names its size and where that
/// ends ("drive A: disk.img is 4096 bytes; FAT copy 2 ends at byte 9728"); any other
/// failure names what was read and the status in words.
std::string read_failure_reason(const FailedRead& read);

/// Why a drive the equipment list lacks cannot be used ("there is no drive B: (no file or
/// device /dev/fd1)").
std::string missing_drive_reason(char letter, const std::string& path);

}  // namespace editor
