// What makes a save safe: the disk read again and compared before every save, so that
// nothing is written behind another program's change, and a backup before the first write.
#include <algorithm>
#include <optional>
#include <vector>

#include "editor.h"
#include "platform.h"

namespace editor {
namespace {

// Per copy, what this run knows the disk holds, and what a write that failed tried to put
// there: such a write may have reached any of its bytes.
struct CopyOnDisk {
  FATTYPE known{};
  std::optional<FATTYPE> attempted;
  uint16_t unknown = 0;  // sectors that could not be read: what they hold is not known
};
std::array<CopyOnDisk, 2> copies_on_disk;
bool backed_up = false;
bool refused = false;
std::string backup_written;

// "drive A: disk.img", the drive as its reason lines name it.
std::string drive_named() {
  return std::string("drive ") + static_cast<char>('A' + DRIVE) + ": " +
         platform::drive_path(DRIVE);
}

bool refuse(const std::string& reason) {
  platform::diagnostic(reason);
  refused = true;
  return false;
}

bool holds(const CopyOnDisk& copy, const FATTYPE& disk) {
  for (std::size_t i = 0; i < fat_bytes_held(); ++i) {
    const std::size_t sector = i / BUFSIZE;
    if (sector < 16 && ((copy.unknown >> sector) & 1U) != 0) {
      continue;
    }
    if (disk[i] != copy.known[i] && (!copy.attempted || disk[i] != (*copy.attempted)[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

void remember_copies_read(const FATTYPE& copy1, const FATTYPE& copy2) {
  // A volume's save compares the disk with what it read by its own means: two more
  // copies of a FAT of megabytes are not kept here.
  if (on_volume()) {
    copies_on_disk = {};
  } else {
    copies_on_disk[0] = {copy1, std::nullopt};
    copies_on_disk[1] = {copy2, std::nullopt};
  }
  backed_up = false;
  refused = false;
  backup_written.clear();
}

void remember_unreadable(const std::array<uint16_t, 2>& sectors) {
  copies_on_disk[0].unknown = sectors[0];
  copies_on_disk[1].unknown = sectors[1];
}

bool no_placeholder_bytes() {
  refused = false;
  for (uint8_t copy = 1; copy <= 2; ++copy) {
    const uint16_t sectors = unreadable_sectors[copy - 1];
    if (sectors != 0) {
      const bool one = unreadable_sector_numbers(copy, sectors).size() == 1;
      return refuse(drive_named() + ": " + unreadable_sectors_named(copy, sectors) +
                    " could not be read and " + (one ? "was" : "were") + " not replaced from FAT " +
                    (copy == 1 ? "2" : "1") + "; nothing written");
    }
  }
  return true;
}

bool disk_as_last_seen() {
  refused = false;
  const std::string changed = drive_named() + " changed on disk since it was read; nothing written";
  if (!platform::drive_unchanged(DRIVE)) {
    return refuse(changed);
  }
  // The copies are found where the boot record says: a boot record rewritten by another
  // program (a new format) may put other data there.
  BUFTYPE boot{};
  READSECTOR(0, 1, 0, boot);
  if (STATUS != platform::kDiskOk) {
    return refuse(drive_named() + ": the boot sector cannot be read again to check it; " +
                  "nothing written");
  }
  if (boot != BOOTBUFFER) {
    return refuse(changed);
  }
  std::array<FATTYPE, 2> on_disk{};
  std::array<uint16_t, 2> unreadable{};
  for (int copy = 1; copy <= 2; ++copy) {
    const uint8_t at = copy == 1 ? FAT1ADDR : FAT2ADDR;
    const uint16_t unknown = copies_on_disk[copy - 1].unknown;
    READFAT(at, on_disk[copy - 1]);
    // A copy with sectors that could not be read is read again sector by sector: those
    // sectors may fail again, and are what the save is to mend; any other may not.
    if (STATUS != platform::kDiskOk && unknown != 0) {
      unreadable[copy - 1] = read_fat_copy(at, on_disk[copy - 1]);
      if ((unreadable[copy - 1] & ~unknown) == 0) {
        STATUS = platform::kDiskOk;
      }
    }
    if (STATUS != platform::kDiskOk) {
      return refuse(drive_named() + ": FAT copy " + std::to_string(copy) +
                    " cannot be read again to check it; nothing written");
    }
  }
  if (!holds(copies_on_disk[0], on_disk[0]) || !holds(copies_on_disk[1], on_disk[1])) {
    return refuse(changed);
  }
  // What a failed write left is now known, but for sectors that still cannot be read.
  for (std::size_t i = 0; i < 2; ++i) {
    copies_on_disk[i] = {on_disk[i], std::nullopt, unreadable[i]};
  }
  return true;
}

SectorRun backup_root_sectors() {
  // The BIOS numbers sectors from 1 in an 8-bit field.
  constexpr unsigned kLastReachableSector = 255;
  constexpr unsigned kEntryBytes = 32;
  const unsigned first = static_cast<unsigned>(FAT2ADDR) + SECTORSPERFAT;
  const unsigned count = (ROOTENTRIES * kEntryBytes + BUFSIZE - 1) / BUFSIZE;
  if (count == 0 || first + count > kLastReachableSector) {
    return {};
  }
  return {static_cast<uint8_t>(first), static_cast<uint8_t>(count)};
}

bool backup_before_first_write() {
  // A drive that cannot be written (asked read-only, or a write-protected medium) gets no
  // backup before a save that must fail; with --output the disk itself is never written.
  if (backed_up || COMMAND.no_backup || COMMAND.read_only || COMMAND.output ||
      platform::drive_read_only(DRIVE)) {
    return true;
  }
  std::vector<uint8_t> bytes(BOOTBUFFER.begin(), BOOTBUFFER.end());
  if (RESERVEDSECTORS > 1) {
    const std::size_t reserved_bytes = static_cast<std::size_t>(RESERVEDSECTORS - 1) * BUFSIZE;
    bytes.resize(BUFSIZE + reserved_bytes);
    read_sectors(1, static_cast<uint8_t>(RESERVEDSECTORS - 1),
                 std::span<uint8_t>(bytes).subspan(BUFSIZE));
    if (STATUS != platform::kDiskOk) {
      return refuse(drive_named() + ": the reserved sectors cannot be read for the backup; " +
                    "nothing written");
    }
  }
  for (const CopyOnDisk& copy : copies_on_disk) {
    bytes.insert(bytes.end(), copy.known.begin(),
                 copy.known.begin() + static_cast<std::ptrdiff_t>(fat_bytes_held()));
  }
  // The root directory tells, at a restore, whether the disk is still the one backed up.
  if (const SectorRun root = backup_root_sectors(); root.count != 0) {
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(root.count) * BUFSIZE);
    read_sectors(root.first, root.count, std::span<uint8_t>(bytes).subspan(at));
    if (STATUS != platform::kDiskOk) {
      return refuse(drive_named() + ": the root directory cannot be read for the backup; " +
                    "nothing written");
    }
  }
  const platform::BackupResult result = platform::write_backup(platform::drive_path(DRIVE), bytes);
  if (!result.error.empty()) {
    const std::string named = result.path.empty() ? "" : " " + result.path;
    return refuse("cannot write the backup" + named + ": " + result.error + "; nothing written");
  }
  backed_up = true;
  backup_written = result.path;
  return true;
}

void remember_copy_written(int copy, const FATTYPE& buffer, bool written) {
  CopyOnDisk& on_disk = copies_on_disk[static_cast<std::size_t>(copy - 1)];
  if (written) {
    // A sector the check could not read stays one whose bytes are not compared: a weak
    // sector that takes a write may still fail to be read back.
    on_disk = {buffer, std::nullopt, on_disk.unknown};
  } else {
    on_disk.attempted = buffer;
  }
}

bool save_refused() { return refused; }

const std::string& backup_path() { return backup_written; }

}  // namespace editor
