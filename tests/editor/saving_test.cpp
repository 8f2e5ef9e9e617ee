// Saving safely: nothing is written behind another program's change to the disk, and the
// run's first write comes after a backup of what it overwrites, on the memory machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor.h"
#include "fixture.h"
#include "memory_machine.h"

namespace {

using platform::DiskOp;

// What another program does to the disk while the editor holds it.
enum class Outside {
  kNothing,
  kBootByte,
  kCopy1Byte,
  kCopy2LastByte,
  kDataByte,
  kCutShort,
  kGrown,
  kReplaced
};

void change_disk(Outside change, platform::MemoryDrive& drive, const fixture::Floppy& f) {
  std::vector<uint8_t>& bytes = drive.bytes();
  switch (change) {
    case Outside::kNothing:
      break;
    case Outside::kBootByte:  // a new volume serial number, as a new format writes it
      bytes[39] ^= 0x01;
      break;
    case Outside::kCopy1Byte:  // a new file's chain, as mcopy writes it
      bytes[fixture::fat_offset(f, 1) + 100] ^= 0x0F;
      break;
    case Outside::kCopy2LastByte:
      bytes[fixture::fat_offset(f, 2) + 9 * 512 - 1] ^= 0x01;
      break;
    case Outside::kDataByte:
      bytes[fixture::fat_offset(f, 3) + 4000] ^= 0xFF;
      break;
    case Outside::kCutShort:
      bytes.resize(bytes.size() - 512);
      break;
    case Outside::kGrown:
      bytes.resize(bytes.size() + 512);
      break;
    case Outside::kReplaced:
      drive.replace();
      break;
  }
}

std::size_t writes(const platform::MemoryDrive& drive) {
  return static_cast<std::size_t>(
      std::count_if(drive.requests().begin(), drive.requests().end(),
                    [](const auto& r) { return r.op == DiskOp::kWrite; }));
}

bool page_shows(const std::vector<uint8_t>& page, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (platform::page_row(page, row).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

constexpr const char* kChanged =
    "drive A: disk.img changed on disk since it was read; nothing written";
constexpr const char* kCopy1NotWritten = "FAT copy 1 was not written to A:; I/O error";
constexpr const char* kCopy2NotWritten = "FAT copy 2 was not written to A:; I/O error";

TEST(StaleSave, NothingIsWrittenBehindAnotherProgramsChange) {
  struct Case {
    const char* what;
    Outside change;
    bool at_question;  // saved at the question on leaving, else by F2
    bool refused;
  };
  const Case kCases[] = {
      {"nothing, F2", Outside::kNothing, false, false},
      {"a data byte, F2", Outside::kDataByte, false, false},
      {"the boot sector, F2", Outside::kBootByte, false, true},
      {"copy 1, F2", Outside::kCopy1Byte, false, true},
      {"copy 2's last byte, F2", Outside::kCopy2LastByte, false, true},
      {"cut short, F2", Outside::kCutShort, false, true},
      {"grown, F2", Outside::kGrown, false, true},
      {"replaced, F2", Outside::kReplaced, false, true},
      {"nothing, question", Outside::kNothing, true, false},
      {"copy 1, question", Outside::kCopy1Byte, true, true},
      {"the boot sector, question", Outside::kBootByte, true, true},
      {"cut short, question", Outside::kCutShort, true, true},
      {"replaced, question", Outside::kReplaced, true, true},
  };
  for (const Case& c : kCases) {
    const fixture::Floppy f;
    // Offset 32 of copy 1 becomes 42; the other program acts while the editor waits for
    // the key that saves (wait 7: F2; wait 8: the answer to the question).
    fixture::Rig rig(fixture::make_image(f), c.at_question
                                                 ? "Down Down Return 4 2 Return Esc y"
                                                 : "Down Down Return 4 2 Return F2 Space Esc n");
    std::vector<uint8_t> after_change;
    const std::size_t change_at = c.at_question ? 8 : 7;
    std::size_t waits = 0;
    rig.machine.on_key = [&](const platform::Display&) {
      if (++waits == change_at) {
        change_disk(c.change, rig.drive_a(), f);
        after_change = rig.drive_a().bytes();
      }
    };
    const int status = rig.run();
    const auto& pages = rig.machine.pages_at_keys;
    ASSERT_FALSE(after_change.empty()) << c.what;
    std::vector<uint8_t> expected = after_change;
    if (!c.refused) {
      expected[fixture::fat_offset(f, 1) + 32] = 0x42;
    }
    EXPECT_EQ(rig.drive_a().bytes(), expected) << c.what;
    EXPECT_EQ(writes(rig.drive_a()), c.refused ? 0U : 2U) << c.what;
    EXPECT_EQ(rig.machine.backups.size(), c.refused ? 0U : 1U) << c.what;
    EXPECT_EQ(rig.machine.diagnostics,
              c.refused ? std::vector<std::string>{kChanged} : std::vector<std::string>{})
        << c.what;
    if (c.at_question) {
      EXPECT_EQ(status, c.refused ? 1 : 0) << c.what;
      EXPECT_EQ(rig.machine.output, c.refused ? std::vector<std::string>{"Error writing drive A: !"}
                                              : std::vector<std::string>{})
          << c.what;
    } else {
      // The window after F2, and the edit still marked changed, so that leaving asks.
      ASSERT_GE(pages.size(), 8U) << c.what;
      EXPECT_EQ(page_shows(pages[7], "Error writing FATs !"), c.refused) << c.what;
      EXPECT_EQ(status, c.refused ? 1 : 0) << c.what << ": a last save that failed is status 1";
      EXPECT_EQ(page_shows(pages.back(), "FATs changed. Save"), c.refused) << c.what;
    }
  }
}

TEST(StaleSave, WhatARunWroteIsWhatItExpectsNext) {
  struct Case {
    const char* what;
    std::size_t failing_transfer;  // 0: none
    uint8_t moved;
    std::vector<std::string> diagnostics;
  };
  // Transfers: 2 boot reads, 2 copy reads, the boot sector and both copies read again
  // before F2, the root directory for the backup, then its writes.
  const Case kCases[] = {
      {"two good saves", 0, 0, {}},
      {"copy 1's write failing after a sector, then a good save", 8, 1, {kCopy1NotWritten}},
      {"copy 1's write failing at once, then a good save", 8, 0, {kCopy1NotWritten}},
      {"copy 2's write failing after a sector, then a good save", 9, 1, {kCopy2NotWritten}},
  };
  for (const Case& c : kCases) {
    const fixture::Floppy f;
    std::vector<uint8_t> expected = fixture::make_image(f);
    fixture::Rig rig(expected, "Return 4 2 Return Tab F2 Space Return 4 3 Return F2 Esc");
    if (c.failing_transfer != 0) {
      rig.drive_a().fail_transfer(c.failing_transfer, platform::kDiskIoError, c.moved);
    }
    EXPECT_EQ(rig.run(), 0) << c.what;
    EXPECT_EQ(rig.machine.diagnostics, c.diagnostics) << c.what;
    EXPECT_EQ(writes(rig.drive_a()), 4U) << c.what;
    expected[fixture::fat_offset(f, 1)] = 0x42;
    expected[fixture::fat_offset(f, 2)] = 0x43;
    EXPECT_EQ(rig.drive_a().bytes(), expected) << c.what;
    EXPECT_FALSE(editor::CHANGED) << c.what;
  }
}

TEST(StaleSave, AChangeBesideWhatAFailedWriteTriedIsStillAChange) {
  const fixture::Floppy f;
  // Copy 1's write of the F2 fails after its first sector; then another program changes
  // copy 1's second sector, which that write never reached.
  fixture::Rig rig(fixture::make_image(f), "Return 4 2 Return F2 Space F2 Space Esc n");
  rig.drive_a().fail_transfer(8, platform::kDiskIoError, 1);
  std::size_t waits = 0;
  std::vector<uint8_t> after_change;
  rig.machine.on_key = [&](const platform::Display&) {
    if (++waits == 6) {  // the Space that closes the error window
      rig.drive_a().bytes()[fixture::fat_offset(f, 1) + 600] ^= 0x0F;
      after_change = rig.drive_a().bytes();
    }
  };
  EXPECT_EQ(rig.run(), 1) << "the last save failed";
  EXPECT_EQ(rig.machine.diagnostics, (std::vector<std::string>{kCopy1NotWritten, kChanged}));
  EXPECT_EQ(rig.drive_a().bytes(), after_change);
}

TEST(StaleSave, TheDriveNamedIsTheOneSaved) {
  fixture::Rig rig(fixture::make_image(), "Return 4 2 Return F2 Space Esc n");
  rig.machine.equipment_word = 0x0041;
  rig.machine.drives[1] = std::make_unique<platform::MemoryDrive>(fixture::make_image(), "b.img");
  rig.machine.on_key = [&](const platform::Display&) { rig.machine.drives[1]->replace(); };
  EXPECT_EQ(rig.run({"b:"}), 1) << "the last save failed";
  EXPECT_EQ(rig.machine.diagnostics,
            std::vector<std::string>{
                "drive B: b.img changed on disk since it was read; nothing written"});
}

TEST(Backup, TheDiskAsReadGoesToABackupBeforeTheFirstWriteOnly) {
  fixture::Floppy f;
  f.reserved_sectors = 3;
  std::vector<uint8_t> image = fixture::make_image(f);
  for (std::size_t at = 512; at < 3 * 512; ++at) {
    image[at] = static_cast<uint8_t>(at * 11);  // the reserved sectors, to be kept too
  }
  // The root directory, sectors 21 to 34, and the first data sector after it, which is not.
  for (std::size_t at = 21 * 512; at < 36 * 512; ++at) {
    image[at] = static_cast<uint8_t>(at * 7);
  }
  const std::vector<uint8_t> original = image;
  fixture::Rig rig(image, "Return 4 2 Return F2 Tab Return 4 3 Return F2 Esc");
  EXPECT_EQ(rig.run(), 0);
  ASSERT_EQ(rig.machine.backups.size(), 1U);
  const auto& backup = rig.machine.backups[0];
  EXPECT_EQ(backup.disk_path, "disk.img");
  // Boot sector, reserved sectors, both copies as they were read, not as edited, and the
  // root directory's 224 entries.
  ASSERT_EQ(backup.bytes.size(), (3U + 2 * 9 + 14) * 512);
  EXPECT_TRUE(std::equal(backup.bytes.begin(), backup.bytes.end(), original.begin()));
  // Transfers: boot twice, both copies, the boot sector and both copies again, the
  // reserved sectors 1-2 in one read, the root directory in one, then the backup and the
  // writes; the second save reads again and writes.
  const auto& r = rig.drive_a().requests();
  ASSERT_EQ(r.size(), 16U);
  EXPECT_EQ(r[7].op, DiskOp::kRead);
  EXPECT_EQ(r[7].sector, 2);
  EXPECT_EQ(r[7].count, 2);
  EXPECT_EQ(r[8].op, DiskOp::kRead);
  EXPECT_EQ(r[8].sector, 22);
  EXPECT_EQ(r[8].count, 14);
  EXPECT_EQ(backup.transfers, 9U);
  EXPECT_EQ(r[9].op, DiskOp::kWrite);
  EXPECT_EQ(r[11].op, DiskOp::kRead);
  EXPECT_EQ(r[11].sector, 1);
  EXPECT_EQ(r[14].op, DiskOp::kWrite);
}

// The root directory goes into a backup only where the BIOS numbers its sectors from
// cylinder 0's first: a directory that ends past sector 255 leaves the backup at copy 2.
TEST(Backup, TheRootDirectoryInTheBackupIsTheOneTheDiskGives) {
  struct Case {
    uint16_t reserved;
    uint16_t root_entries;
    std::size_t backup_sectors;
  };
  const Case kCases[] = {
      {1, 224, 1 + 18 + 14},   {1, 16, 1 + 18 + 1},     {1, 17, 1 + 18 + 2},
      {1, 0, 1 + 18},          {1, 3776, 1 + 18 + 236},  // ends at sector 255
      {1, 3777, 1 + 18},                                 // would end at sector 256
      {200, 16, 200 + 18 + 1},
  };
  for (const Case& c : kCases) {
    fixture::Floppy f;
    f.reserved_sectors = c.reserved;
    f.root_entries = c.root_entries;
    std::vector<uint8_t> image = fixture::make_image(f);
    for (std::size_t at = (c.reserved + 18U) * 512; at < image.size(); ++at) {
      image[at] = static_cast<uint8_t>(at % 251);
    }
    fixture::Rig rig(image, "Return 4 2 Return F2 Esc");
    EXPECT_EQ(rig.run(), 0) << "entries " << c.root_entries;
    ASSERT_EQ(rig.machine.backups.size(), 1U) << "entries " << c.root_entries;
    const std::vector<uint8_t>& bytes = rig.machine.backups[0].bytes;
    EXPECT_EQ(bytes.size(), c.backup_sectors * 512) << "entries " << c.root_entries;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin()))
        << "entries " << c.root_entries;
  }
}

TEST(Backup, OptionsThatTakeNone) {
  struct Case {
    std::vector<std::string> args;
    std::size_t writes_done;
  };
  const Case kCases[] = {
      {{"--no-backup", "A:"}, 2},
      {{"--read-only", "A:"}, 0},  // the writes are refused as write-protected
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fixture::make_image(), "Return 4 2 Return F2 Space Esc n");
    rig.run(c.args);
    EXPECT_TRUE(rig.machine.backups.empty()) << c.args[0];
    const auto& r = rig.drive_a().requests();
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const auto& q) {
                              return q.op == DiskOp::kWrite && q.status == platform::kDiskOk;
                            }),
              static_cast<std::ptrdiff_t>(c.writes_done))
        << c.args[0];
  }
}

TEST(Backup, ABackupThatCannotBeMadeStopsTheSave) {
  struct Case {
    const char* what;
    uint16_t reserved_sectors;
    bool backup_fails;
    std::string reason;
  };
  const Case kCases[] = {
      {"the backup write failing", 1, true,
       "cannot write the backup backup-1.img: No space left on device; nothing written"},
      {"the reserved sectors unreadable", 2, false,
       "drive A: disk.img: the reserved sectors cannot be read for the backup; nothing written"},
      {"the root directory unreadable", 1, false,
       "drive A: disk.img: the root directory cannot be read for the backup; nothing written"},
  };
  for (const Case& c : kCases) {
    fixture::Floppy f;
    f.reserved_sectors = c.reserved_sectors;
    const std::vector<uint8_t> original = fixture::make_image(f);
    fixture::Rig rig(original, "Return 4 2 Return F2 Space Esc n");
    if (c.backup_fails) {
      rig.machine.backup_error = "No space left on device";
    } else {
      rig.drive_a().fail_transfer(7, platform::kDiskIoError);
    }
    EXPECT_EQ(rig.run(), 1) << c.what << ": the last save failed";
    EXPECT_EQ(rig.machine.diagnostics, std::vector<std::string>{c.reason}) << c.what;
    EXPECT_TRUE(page_shows(rig.machine.pages_at_keys[5], "Error writing FATs !")) << c.what;
    EXPECT_EQ(writes(rig.drive_a()), 0U) << c.what;
    EXPECT_EQ(rig.drive_a().bytes(), original) << c.what;
  }
}

}  // namespace
