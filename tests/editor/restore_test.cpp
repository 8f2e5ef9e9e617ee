// --restore BACKUP DISK on the memory machine: the backup's copies written back, through
// the checked save, or a refusal that writes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor.h"
#include "fixture.h"
#include "memory_machine.h"

namespace {

using platform::DiskOp;

// A disk as it was (the backup's), and the same disk after FAT copy 2 was damaged; its
// root directory (14 sectors after copy 2) holds a file.
struct Restore {
  fixture::Floppy floppy;
  std::vector<uint8_t> original;
  std::vector<uint8_t> damaged;
  explicit Restore(uint16_t reserved = 1) {
    floppy.reserved_sectors = reserved;
    original = fixture::make_image(floppy);
    const std::string entry = "A       TXT";
    std::copy(entry.begin(), entry.end(), original.begin() + root_at());
    damaged = original;
    for (const std::size_t at : {7U, 3000U}) {
      damaged[fixture::fat_offset(floppy, 2) + at] ^= 0x33;
    }
  }
  std::ptrdiff_t root_at() const {
    return static_cast<std::ptrdiff_t>(fixture::fat_offset(floppy, 3));
  }
  // A backup as quelby writes it: to the end of the root directory.
  std::vector<uint8_t> backup_of(const std::vector<uint8_t>& image) const {
    return {image.begin(), image.begin() + root_at() + 14 * 512};
  }
  // A backup of an earlier quelby, which ended at copy 2.
  std::vector<uint8_t> old_backup_of(const std::vector<uint8_t>& image) const {
    return {image.begin(), image.begin() + root_at()};
  }
};

std::size_t writes(const platform::MemoryDrive& drive) {
  return static_cast<std::size_t>(
      std::count_if(drive.requests().begin(), drive.requests().end(),
                    [](const auto& r) { return r.op == DiskOp::kWrite; }));
}

TEST(Restore, WritesTheBackupsCopiesAfterABackupOfTheOnesItReplaces) {
  enum class Saved : uint8_t { kWhole, kOld, kOtherRoot };
  struct Case {
    std::vector<std::string> args;
    uint16_t reserved;
    Saved saved;
    std::string said;
    std::size_t backups_after;
  };
  const Case kCases[] = {
      {{"--restore", "saved.img", "A:"},
       1,
       Saved::kWhole,
       "Restored both FAT copies of A: from saved.img; the copies it had are in backup-2.img",
       2},
      {{"--restore=saved.img", "--no-backup", "a"},
       4,
       Saved::kWhole,
       "Restored both FAT copies of a from saved.img",
       1},
      // No root directory in the backup: nothing to compare.
      {{"--restore", "saved.img", "A:"},
       1,
       Saved::kOld,
       "Restored both FAT copies of A: from saved.img; the copies it had are in backup-2.img",
       2},
      {{"--force", "--restore", "saved.img", "A:"},
       2,
       Saved::kOtherRoot,
       "Restored both FAT copies of A: from saved.img; the copies it had are in backup-2.img",
       2},
  };
  for (const Case& c : kCases) {
    const Restore r(c.reserved);
    fixture::Rig rig(r.damaged);
    std::vector<uint8_t> saved =
        c.saved == Saved::kOld ? r.old_backup_of(r.original) : r.backup_of(r.original);
    if (c.saved == Saved::kOtherRoot) {
      saved[static_cast<std::size_t>(r.root_at()) + 32] = 'B';  // a file since deleted
    }
    rig.machine.backups.push_back({"saved.img", "disk.img", saved, 0});
    EXPECT_EQ(rig.run(c.args), 0) << c.said;
    EXPECT_EQ(rig.machine.output, std::vector<std::string>{c.said});
    EXPECT_TRUE(rig.machine.diagnostics.empty()) << c.said;
    EXPECT_EQ(rig.drive_a().bytes(), r.original) << c.said;
    ASSERT_EQ(rig.machine.backups.size(), c.backups_after) << c.said;
    if (c.backups_after == 2) {
      EXPECT_EQ(rig.machine.backups[1].bytes, r.backup_of(r.damaged)) << c.said;
    }
    // No editor and no screen: the page was never drawn on, and no key was awaited.
    EXPECT_TRUE(rig.machine.pages_at_keys.empty()) << c.said;
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(platform::page_row(row), std::string(80, ' ')) << c.said << " row " << row;
    }
  }
}

TEST(Restore, RefusesABackupThatIsNotOfTheDiskAndWritesNothing) {
  struct Case {
    const char* what;
    std::string reason;
  };
  const Case kCases[] = {
      {"missing", "cannot read the backup saved.img: No such file or directory; nothing restored"},
      {"another disk's",
       "the backup saved.img is not one of A:: their boot sectors differ; nothing restored"},
      {"short",
       "the backup saved.img is too short to hold both FAT copies of A:; nothing restored"},
      {"one FAT", "A: has no two FAT copies that quelby can handle; nothing restored"},
      {"another root directory",
       "the backup saved.img is not of A: as it is now: their root directories differ (--force "
       "restores it all the same); nothing restored"},
      {"a file added since",
       "the backup saved.img is not of A: as it is now: their root directories differ (--force "
       "restores it all the same); nothing restored"},
      {"cut in its root directory",
       "the backup saved.img ends inside the root directory of A: (--force restores it all the "
       "same); nothing restored"},
      {"unreadable root directory",
       "the root directory of A: could not be read: I/O error (--force restores it all the "
       "same); nothing restored"},
      {"unreadable boot", "the boot sector of A: could not be read: I/O error; nothing restored"},
      {"unreadable copy 2",
       "FAT copy 2 of A: could not be read: sector not found (past the end of the disk); "
       "nothing restored"},
      {"changed on disk", "drive A: disk.img changed on disk since it was read; nothing written"},
      {"write failing", "the FAT copies of A: could not be written whole; run the restore again"},
  };
  for (const Case& c : kCases) {
    const std::string what = c.what;
    const Restore r;
    std::vector<uint8_t> disk = r.damaged;
    std::vector<uint8_t> backup = r.backup_of(r.original);
    if (what == "another disk's") {
      backup[43] ^= 0x01;  // the volume serial number
    } else if (what == "short") {
      backup = r.old_backup_of(r.original);
      backup.resize(backup.size() - 1);
    } else if (what == "one FAT") {
      disk[16] = 1;
      backup[16] = 1;
    } else if (what == "another root directory") {
      backup[static_cast<std::size_t>(r.root_at())] = 'C';  // a clone, its files renamed
    } else if (what == "a file added since") {
      disk[static_cast<std::size_t>(r.root_at()) + 13 * 512] = 'Z';  // in its last sector
    } else if (what == "cut in its root directory") {
      backup.resize(backup.size() - 512);
    }
    fixture::Rig rig(disk);
    if (what != "missing") {
      rig.machine.backups.push_back({"saved.img", "disk.img", backup, 0});
    }
    if (what == "unreadable boot") {
      rig.drive_a().fail_transfer(0, platform::kDiskIoError);
    } else if (what == "unreadable root directory") {
      rig.drive_a().fail_transfer(1, platform::kDiskIoError);
    } else if (what == "unreadable copy 2") {
      rig.drive_a().fail_transfer(3, platform::kDiskSectorNotFound);
    } else if (what == "changed on disk") {
      rig.drive_a().replace();
    } else if (what == "write failing") {
      // After the boot sector, the root directory, both copies, the boot sector and both
      // copies again and the root directory for the backup: copy 1's write.
      rig.drive_a().fail_transfer(8, platform::kDiskIoError);
    }
    EXPECT_EQ(rig.run({"--restore", "saved.img", "A:"}), 8) << what;
    EXPECT_TRUE(rig.machine.output.empty()) << what;
    // A failed write also names the copy and the system's reason, as every save does.
    const std::vector<std::string> reasons =
        what == "write failing"
            ? std::vector<std::string>{"FAT copy 1 was not written to A:; I/O error", c.reason}
            : std::vector<std::string>{c.reason};
    EXPECT_EQ(rig.machine.diagnostics, reasons) << what;
    if (what != "write failing") {
      EXPECT_EQ(writes(rig.drive_a()), 0U) << what;
      EXPECT_EQ(rig.drive_a().bytes(), disk) << what;
    }
  }
}

TEST(Restore, WithoutADiskItIsAUsageErrorOfOneLine) {
  fixture::Rig rig;
  EXPECT_EQ(rig.run({"--restore", "saved.img"}), 16);
  EXPECT_TRUE(rig.machine.output.empty());
  EXPECT_EQ(rig.machine.diagnostics,
            (std::vector<std::string>{"missing DISK operand",
                                      "Try 'quelby --help' for more information."}));
  EXPECT_TRUE(rig.drive_a().requests().empty());
}

}  // namespace
