// The reasons after a refusal or a failed read: each figure that is refused named with its
// value, what a disk that is not a FAT floppy looks like, and the line's place after the
// program's own message.
#include "refusals.h"

#include <gtest/gtest.h>

#include <array>

#include "editor.h"
#include "fixture.h"

namespace {

using Sector = std::array<uint8_t, 512>;

// The boot sector of the 1.44 MB fixture disk with `fats` FAT copies.
Sector floppy_boot(uint8_t fats) {
  fixture::Floppy f;
  f.fats = fats;
  // The whole disk image is built just to take its first sector, so the boot record has the same
  // jump, media byte and sizes that the editor's own runs meet; the FAT count lands in byte 16.
  const std::vector<uint8_t> image = fixture::make_image(f);
  Sector boot{};
  std::copy_n(image.begin(), boot.size(), boot.begin());
  return boot;
}

// A master boot record as sfdisk writes it: no boot code, one FAT12 partition from
// sector 2048, the signature.
Sector master_boot_record() {
  // Zero filling matters beyond tidiness: byte 16, where a FAT boot sector keeps its count, stays
  // 0, which is why the reason for this disk says 0 FAT copies.
  Sector mbr{};
  const uint8_t entry[16] = {0x00, 0x20, 0x21, 0x00, 0x01, 0x4E, 0x0E, 0x00,
                             0x00, 0x08, 0x00, 0x00, 0x40, 0x0B, 0x00, 0x00};
  // The partition table starts at byte 446 and has room for four entries of 16 bytes, 446 + 64 =
  // 510, where the signature begins. The three entries after this one stay zero, that is, unused.
  std::copy(std::begin(entry), std::end(entry), mbr.begin() + 446);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

// An empty reason means the format is accepted. The accepted rows sit right at the limits, so a
// bound moved by one shows up: 9 sectors a FAT pass and 10 do not, an end at sector 255 passes and
// one at 256 does not.
TEST(Refusals, UnsupportedFormatNamesTheFigureAndItsValue) {
  struct Case {
    uint16_t bytes_per_sector, reserved, sectors_per_fat;
    const char* reason;
  };
  // The end of copy 2 is reserved + 2 * sectors_per_fat: 239 + 16 = 255 passes, 240 + 16 = 256 is
  // refused. The 65535 rows need arithmetic wider than 16 bits, since 65535 + 2 = 65537 would wrap
  // to 1 and look fine. A FAT of 65535 sectors breaks both limits, and its size is what gets
  // named.
  const Case kCases[] = {
      {512, 1, 9, ""},  // 1.44M
      {512, 1, 1, ""},  // 160K
      {512, 239, 8, ""},
      {1024, 1, 3, "sectors of 1024 bytes"},
      {0, 1, 9, "sectors of 0 bytes"},
      {4096, 0, 0, "sectors of 4096 bytes"},  // the sector size is named first
      {512, 0, 9, "no reserved sector"},
      {512, 1, 0, "an empty FAT"},
      {512, 1, 10, "FAT of 10 sectors (5120 bytes, at most 4608)"},
      {512, 1, 65535, "FAT of 65535 sectors (33553920 bytes, at most 4608)"},
      {512, 240, 8, "FAT copy 2 ends at sector 256, past sector 255"},
      {512, 282, 9, "FAT copy 2 ends at sector 300, past sector 255"},
      {512, 65535, 1, "FAT copy 2 ends at sector 65537, past sector 255"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(editor::unsupported_format_reason(c.bytes_per_sector, c.reserved, c.sectors_per_fat),
              c.reason)
        << c.bytes_per_sector << " " << c.reserved << " " << c.sectors_per_fat;
  }
}

// The reason has two parts: the count as read, and a remark on the disk's looks that is left off
// when the rest of the sector passes for a FAT boot record. Most sectors here start from a good
// one and spoil a single field, so a missing remark points at the check that failed.
TEST(Refusals, FatCountSaysTheCountReadAndWhatTheDiskLooksLike) {
  Sector one = floppy_boot(1);
  Sector four = floppy_boot(4);
  Sector e9 = floppy_boot(1);
  // A boot sector may start with either of two x86 jumps, EB or E9, and both have to count as a
  // FAT disk.
  e9[0] = 0xE9;
  Sector zeros{};
  Sector mbr = master_boot_record();
  // The signature without a partition in use is no partition table.
  Sector signature_only{};
  // The type byte of each table entry is still 0, so the signature by itself must not earn the
  // remark about a partitioned disk.
  signature_only[510] = 0x55;
  signature_only[511] = 0xAA;
  // A FAT boot sector keeps code where a table would be: it is still a FAT boot sector.
  Sector fat_with_code = floppy_boot(0x01);
  // Byte 4 of a partition entry is its type, so this makes the first entry look used. The expected
  // reason still has no remark: the signs of a FAT boot sector outweigh it.
  fat_with_code[446 + 4] = 0x06;
  Sector no_jump = floppy_boot(1);
  no_jump[0] = 0x00;
  Sector odd_sector_size = floppy_boot(1);
  // The sector size is stored low byte first, so 0x00 and 0x03 read as 0x0300 = 768, which is not
  // a power of two.
  odd_sector_size[11] = 0x00;
  odd_sector_size[12] = 0x03;  // 768 bytes
  Sector bad_media = floppy_boot(1);
  // FAT media bytes are F0h or F8h to FFh, so 12h rules the sector out although its jump and sizes
  // are good.
  bad_media[21] = 0x12;
  Sector no_fats = floppy_boot(0);
  Sector fat32 = floppy_boot(1);
  // FAT32 leaves the 16-bit FAT size at bytes 22 and 23 zero and keeps a 32-bit one from byte 36.
  // A check that looked at the 16-bit field alone would wrongly call this disk no FAT file system.
  fat32[22] = fat32[23] = 0;
  fat32[36] = 0x10;  // the 32-bit FAT size
  Sector text{};
  // The letter x is 120 in ASCII, so byte 16 reads as a count of 120 copies.
  text.fill('x');

  struct Case {
    const char* name;
    // A reference, not a copy: the sectors above must stay alive, and keep their final bytes,
    // until the loop has run.
    const Sector& boot;
    const char* reason;
  };
  const Case kCases[] = {
      {"one copy", one, "the boot record says 1 FAT copy; quelby needs 2"},
      {"four copies", four, "the boot record says 4 FAT copies; quelby needs 2"},
      {"near jump", e9, "the boot record says 1 FAT copy; quelby needs 2"},
      {"FAT32 layout", fat32, "the boot record says 1 FAT copy; quelby needs 2"},
      {"code where a partition table would be", fat_with_code,
       "the boot record says 1 FAT copy; quelby needs 2"},
      {"partitioned", mbr,
       "the boot record says 0 FAT copies; quelby needs 2; this looks like a partitioned "
       "disk, not a floppy"},
      {"zeros", zeros,
       "the boot record says 0 FAT copies; quelby needs 2; this does not look like a FAT "
       "file system"},
      {"signature only", signature_only,
       "the boot record says 0 FAT copies; quelby needs 2; this does not look like a FAT "
       "file system"},
      {"no jump", no_jump,
       "the boot record says 1 FAT copy; quelby needs 2; this does not look like a FAT file "
       "system"},
      {"768-byte sectors", odd_sector_size,
       "the boot record says 1 FAT copy; quelby needs 2; this does not look like a FAT file "
       "system"},
      {"media byte 12h", bad_media,
       "the boot record says 1 FAT copy; quelby needs 2; this does not look like a FAT file "
       "system"},
      {"jump and figures but no copy", no_fats,
       "the boot record says 0 FAT copies; quelby needs 2; this does not look like a FAT "
       "file system"},
      {"text", text,
       "the boot record says 120 FAT copies; quelby needs 2; this does not look like a FAT "
       "file system"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(editor::fat_count_reason(c.boot), c.reason) << c.name;
  }
}

TEST(Refusals, ReadFailureNamesWhatWasReadOrHowShortTheMediumIs) {
  struct Case {
    const char* name;
    // Filled by position, so the order counts: what was being read, the disk as the user named it,
    // the drive letter, the status and its text, the medium's path, its size if known, the byte
    // where the needed part ends, and the name of that part.
    editor::FailedRead read;
    const char* reason;
  };
  // The size sentence needs two things: a sector that was not found, and a known size below the
  // needed end. 9727 bytes against 9728 gives it, 9728 against 9728 falls back to the status text.
  // The end is the boot sector and two copies of 9 sectors, 19 * 512 = 9728.
  const Case kCases[] = {
      {"short image, FAT",
       {"FAT copy 1", "disk.img", 'A', platform::kDiskSectorNotFound,
        "sector not found (past the end of the disk)", "disk.img", 4096, 9728, "FAT copy 2"},
       "drive A: disk.img is 4096 bytes; FAT copy 2 ends at byte 9728"},
      {"empty image, boot sector",
       {"the boot sector", "b", 'B', platform::kDiskSectorNotFound,
        "sector not found (past the end of the disk)", "/tmp/x.img", 0, 512, "the boot sector"},
       "drive B: /tmp/x.img is 0 bytes; the boot sector ends at byte 512"},
      {"short medium without a name",
       {"FAT copy 2", "A:", 'A', platform::kDiskSectorNotFound,
        "sector not found (past the end of the disk)", "", 9727, 9728, "FAT copy 2"},
       "drive A: is 9727 bytes; FAT copy 2 ends at byte 9728"},
      {"I/O error",
       {"FAT copy 2", "A:", 'A', platform::kDiskIoError, "I/O error: Input/output error",
        "/dev/fd0", 1474560, 9728, "FAT copy 2"},
       "FAT copy 2 of A: could not be read: I/O error: Input/output error"},
      {"not ready",
       {"the boot sector", "a", 'A', platform::kDiskNotReady, "the drive is not ready", "x.img",
        std::nullopt, 512, "the boot sector"},
       "the boot sector of a could not be read: the drive is not ready"},
      {"not found on a medium long enough",
       {"FAT copy 1", "A:", 'A', platform::kDiskSectorNotFound,
        "sector not found (past the end of the disk)", "x.img", 9728, 9728, "FAT copy 2"},
       "FAT copy 1 of A: could not be read: sector not found (past the end of the disk)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(editor::read_failure_reason(c.read), c.reason) << c.name;
  }
}

// Here the reasons come out of whole runs. The program's own line must arrive in output and the
// reason in diagnostics, each exactly one line, so neither may leak into the other.
TEST(Refusals, TheReasonFollowsTheProgramsOwnLine) {
  struct Case {
    const char* name;
    fixture::Floppy floppy;
    int fail_read;                      // transfer number that ends in an I/O error, or -1
    std::vector<uint64_t> bad_sectors;  // sectors that never read
    std::vector<std::string> output;
    std::vector<std::string> diagnostics;
  };
  fixture::Floppy one_fat;
  one_fat.fats = 1;
  fixture::Floppy big_sectors;
  big_sectors.bytes_per_sector = 2048;
  fixture::Floppy short_image;
  // Copy 1 covers bytes 512 to 5119, so it lacks its last 120 bytes, and copy 2 would start at
  // 5120.
  short_image.image_bytes = 5000;  // copy 1 cut short, copy 2 missing
  // Sectors 5 and 14 count from 0. Copy 1 is sectors 1 to 9 and copy 2 is 10 to 18, so both are
  // the fifth sector of their copy, and neither has a good twin.
  const Case kCases[] = {
      {"FAT count",
       one_fat,
       -1,
       {},
       {"Wrong number of FATs !"},
       {"the boot record says 1 FAT copy; quelby needs 2"}},
      {"format", big_sectors, -1, {}, {"Unsupported disk format !"}, {"sectors of 2048 bytes"}},
      // Transfers: boot sector twice, then copy 1 and copy 2.
      {"boot sector",
       {},
       1,
       {},
       {"Error reading drive A: !"},
       {"the boot sector of A: could not be read: I/O error"}},
      // A sector of each copy: neither can be repaired from the other.
      {"both copies",
       {},
       -1,
       {5, 14},
       {"Error reading drive A: !"},
       {"FAT copy 2 of A: could not be read: I/O error"}},
      {"short image",
       short_image,
       -1,
       {},
       {"Error reading drive A: !"},
       {"drive A: disk.img is 5000 bytes; FAT copy 2 ends at byte 9728"}},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fixture::make_image(c.floppy), "Esc");
    // The check must come before the cast: -1 turned into size_t would be a huge transfer number.
    if (c.fail_read >= 0) {
      rig.drive_a().fail_transfer(static_cast<std::size_t>(c.fail_read), platform::kDiskIoError);
    }
    // These sectors fail on each try. One failed transfer would not be enough, because a copy that
    // cannot be read whole is read again sector by sector.
    for (const uint64_t lba : c.bad_sectors) {
      rig.drive_a().fail_read_at(lba, platform::kDiskIoError);
    }
    EXPECT_EQ(rig.run(), 1) << c.name;
    EXPECT_EQ(rig.machine.output, c.output) << c.name;
    EXPECT_EQ(rig.machine.diagnostics, c.diagnostics) << c.name;
  }
}

TEST(Refusals, ARefusedVideoModeSaysWhatTheMachineLacks) {
  fixture::Rig rig;
  rig.machine.mode = 0;
  // The machine supplies this text, and the editor is expected to pass it on unchanged as the
  // diagnostic.
  rig.machine.mode_problem = "TERM=dumb cannot place the cursor";
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Wrong video mode"});
  EXPECT_EQ(rig.machine.diagnostics, std::vector<std::string>{"TERM=dumb cannot place the cursor"});
}

TEST(Refusals, NoDriveBSaysSo) {
  fixture::Rig rig;
  EXPECT_EQ(rig.run({"B:"}), 1);
  EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error reading drive B: !"});
  EXPECT_EQ(rig.machine.diagnostics, std::vector<std::string>{"there is no drive B:"});
  // Called directly because the run above gives the form without a path; a path, when there is
  // one, is added in brackets.
  EXPECT_EQ(editor::missing_drive_reason('B', "/dev/fd1"),
            "there is no drive B: (no file or device /dev/fd1)");
}

}  // namespace
