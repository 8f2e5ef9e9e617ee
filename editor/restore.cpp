// --restore BACKUP DISK: a backup's two FAT copies written back to the disk it was taken
// from, through the same checked save as the editor's. No screen: one line says what was
// done, or one line on standard error why not.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "editor.h"
#include "platform.h"

namespace editor {
namespace {

[[noreturn]] void refuse_restore(const std::string& reason) {
  platform::diagnostic(reason + "; nothing restored");
  platform::end_program(kBatchFailed);
}

// Old FAT copies are right only for the files the disk held when they were saved: a
// backup that holds the root directory restores only over that same root directory.
// A backup that ends at copy 2 holds none, and has nothing to compare.
void check_root_directory(const std::string& backup, const std::string& disk,
                          const std::vector<uint8_t>& bytes) {
  const SectorRun root = backup_root_sectors();
  const std::size_t root_at = static_cast<std::size_t>(root.first) * BUFSIZE;
  const std::size_t root_bytes = static_cast<std::size_t>(root.count) * BUFSIZE;
  if (COMMAND.force || root.count == 0 || bytes.size() <= root_at) {
    return;
  }
  const std::string forced = " (--force restores it all the same)";
  if (bytes.size() < root_at + root_bytes) {
    refuse_restore("the backup " + backup + " ends inside the root directory of " + disk + forced);
  }
  std::vector<uint8_t> on_disk(root_bytes);
  read_sectors(root.first, root.count, on_disk);
  if (STATUS != platform::kDiskOk) {
    refuse_restore("the root directory of " + disk +
                   " could not be read: " + platform::disk_failure_text(DRIVE, STATUS) + forced);
  }
  const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(root_at);
  if (!std::equal(on_disk.begin(), on_disk.end(), at)) {
    refuse_restore("the backup " + backup + " is not of " + disk +
                   " as it is now: their root directories differ" + forced);
  }
}

}  // namespace

void restore_fats(const std::string& backup) {
  GETPARAM(DRIVE);
  const std::string disk = ARGS[0];
  GETBOOTINFO();
  if (STATUS != platform::kDiskOk) {
    refuse_restore("the boot sector of " + disk +
                   " could not be read: " + platform::disk_failure_text(DRIVE, STATUS));
  }
  if (boot_layout.error == fat::LayoutError::kNone &&
      boot_layout.layout.width != fat::FatWidth::k12) {
    refuse_restore(disk + " is a FAT" +
                   (boot_layout.layout.width == fat::FatWidth::k32 ? "32" : "16") +
                   " volume: --restore writes back floppies only");
  }
  if (NUMBEROFFATS != 2 || !FORMATSUPPORTED()) {
    refuse_restore(disk + " has no two FAT copies that quelby can handle");
  }
  const platform::BackupFile file = platform::read_backup(backup);
  if (!file.error.empty()) {
    refuse_restore("cannot read the backup " + backup + ": " + file.error);
  }
  const std::size_t fat_bytes = fat_bytes_held();
  const std::size_t copy1_at = static_cast<std::size_t>(FAT1ADDR) * BUFSIZE;
  const std::size_t copy2_at = static_cast<std::size_t>(FAT2ADDR) * BUFSIZE;
  if (file.bytes.size() < copy2_at + fat_bytes) {
    refuse_restore("the backup " + backup + " is too short to hold both FAT copies of " + disk);
  }
  if (!std::equal(BOOTBUFFER.begin(), BOOTBUFFER.end(), file.bytes.begin())) {
    refuse_restore("the backup " + backup + " is not one of " + disk +
                   ": their boot sectors differ");
  }
  check_root_directory(backup, disk, file.bytes);
  for (const auto& [copy, address, buffer] :
       {std::tuple{1, FAT1ADDR, &FATBUF1}, std::tuple{2, FAT2ADDR, &FATBUF2}}) {
    READFAT(address, *buffer);
    if (STATUS != platform::kDiskOk) {
      refuse_restore("FAT copy " + std::to_string(copy) + " of " + disk +
                     " could not be read: " + platform::disk_failure_text(DRIVE, STATUS));
    }
  }
  remember_copies_read(FATBUF1, FATBUF2);
  const auto from = [&](std::size_t at) {
    return file.bytes.begin() + static_cast<std::ptrdiff_t>(at);
  };
  std::copy(from(copy1_at), from(copy1_at + fat_bytes), FATBUF1.begin());
  std::copy(from(copy2_at), from(copy2_at + fat_bytes), FATBUF2.begin());
  if (!write_both_fats(FATBUF1, FATBUF2)) {
    if (!save_refused()) {
      platform::diagnostic("the FAT copies of " + disk + " could not be written whole; run " +
                           "the restore again");
    }
    platform::end_program(kBatchFailed);
  }
  std::string done = "Restored both FAT copies of " + disk + " from " + backup;
  if (!backup_path().empty()) {
    done += "; the copies it had are in " + backup_path();
  }
  platform::print_line(done);
  platform::end_program(0);
}

}  // namespace editor
