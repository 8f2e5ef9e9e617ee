// A volume's checked save at scale: what it keeps of the disk between saves (digests, not
// copies), its backup handed to the machine a run at a time, and another program's change
// met while the backup is read or just before a run is written.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor.h"
#include "fixture.h"
#include "memory_machine.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using platform::DiskOp;

// FAT16, 32 MB: one reserved sector, FAT 1 at sectors 1..64, FAT 2 at 65..128, the root
// directory at 129..160.
constexpr std::size_t kSector = 512;
constexpr std::size_t kCopy2 = 65;

const std::vector<uint8_t>& sound_fat16() {
  static const std::vector<uint8_t> image = [] {
    const fixture::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "v.img";
    const fixture::ProcessResult o = fixture::run_process(
        QUELBY_MAKE_VOLUME,
        {"--type", "16", "--size", "32M", "--files", "20", "--dirs", "3", path.string()}, {}, "");
    EXPECT_EQ(o.status, 0) << o.err;
    return fixture::read_file(path);
  }();
  return image;
}

// Copy 2 holds out-of-range entries in sectors 10, 11, 12 and 40, where no file reaches:
// --repair writes copy 1 over them, as sectors 75+3 and 105+1.
std::vector<uint8_t> copy2_damaged() {
  std::vector<uint8_t> image = sound_fat16();
  for (const std::size_t sector : {10, 11, 12, 40}) {
    image[(kCopy2 + sector) * kSector + 101] = 0x80;
  }
  return image;
}

std::string block_writes(const platform::MemoryDrive& drive) {
  std::string out;
  for (const auto& r : drive.block_requests()) {
    if (r.op == DiskOp::kWrite) {
      out += std::to_string(r.lba) + "+" + std::to_string(r.count) + " ";
    }
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The block transfers --check makes: a --repair's own start there.
std::size_t check_transfers(const std::vector<uint8_t>& image) {
  fixture::Rig check(image);
  EXPECT_EQ(check.run({"--check", "A:"}), 4);
  return check.drive_a().block_requests().size();
}

TEST(VolumeSave, ADigestChangesWithAnyOneByteOfTheSector) {
  std::vector<uint8_t> sector(512);
  for (std::size_t i = 0; i < sector.size(); ++i) {
    sector[i] = static_cast<uint8_t>(i * 7);
  }
  const uint64_t digest = editor::sector_digest(sector);
  EXPECT_EQ(editor::sector_digest(std::vector<uint8_t>(sector)), digest);
  for (const std::size_t at : {0, 3, 7, 8, 31, 32, 255, 508, 511}) {
    for (const uint8_t flip : {0x01, 0x80, 0xF0}) {
      std::vector<uint8_t> changed = sector;
      changed[at] ^= flip;
      EXPECT_NE(editor::sector_digest(changed), digest) << "byte " << at << " ^ " << int{flip};
    }
  }
  // Two words that trade places, and a sector of another length.
  std::vector<uint8_t> swapped = sector;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 32);
  EXPECT_NE(editor::sector_digest(swapped), digest);
  EXPECT_NE(editor::sector_digest(std::span<const uint8_t>(sector).first(256)),
            editor::sector_digest(std::vector<uint8_t>(256)));
}

TEST(VolumeSave, KeepsADigestPerSectorNotTheCopies) {
  const std::vector<uint8_t> image = copy2_damaged();
  fixture::Rig rig(image);
  platform::install(&rig.machine);
  editor::DRIVE = 0;
  const fat::LayoutResult boot = fat::read_layout(std::span<const uint8_t>(image).first<512>());
  ASSERT_EQ(boot.error, fat::LayoutError::kNone);
  const editor::VolumeDisk disk(0, 512);
  fat::UnreadableFatSectors unreadable;
  const std::vector<uint8_t> copy1 = editor::read_volume_fat(disk, boot.layout, 1, unreadable[0]);
  const std::vector<uint8_t> copy2 = editor::read_volume_fat(disk, boot.layout, 2, unreadable[1]);
  ASSERT_EQ(copy1.size(), 64 * kSector);
  editor::VolumeSave save(disk, boot.layout, std::span<const uint8_t>(image).first(512),
                          {copy1, copy2}, unreadable);
  // The boot sector and 8 bytes for each of the 128 sectors.
  EXPECT_EQ(save.bytes_kept(), 512U + 128U * 8U);
  ASSERT_TRUE(save.save({}, copy1));
  EXPECT_EQ(save.sectors_written(), 4U);
  EXPECT_EQ(block_writes(rig.drive_a()), "75+3 105+1 ");
  EXPECT_EQ(save.bytes_kept(), 512U + 128U * 8U);
  // What it wrote is what it now holds: the same save again writes nothing.
  ASSERT_TRUE(save.save({}, copy1));
  EXPECT_EQ(save.sectors_written(), 0U);
  EXPECT_EQ(block_writes(rig.drive_a()), "75+3 105+1 ");
}

TEST(VolumeSave, TheBackupComesFromTheDiskARunAtATime) {
  fixture::Rig rig(copy2_damaged());
  EXPECT_EQ(rig.run({"--repair", "A:"}), 1);
  ASSERT_EQ(rig.machine.backups.size(), 1U);
  const platform::MemoryMachine::Backup& backup = rig.machine.backups[0];
  // The boot sector to the end of the root directory, no piece over one transfer's 64 KB.
  const std::vector<uint8_t> damaged = copy2_damaged();
  EXPECT_TRUE(backup.bytes == std::vector<uint8_t>(damaged.begin(), damaged.begin() + 161 * 512));
  EXPECT_LE(backup.largest_piece, 65536U);
  EXPECT_GT(backup.largest_piece, 0U);
}

TEST(VolumeSave, AChangeMetWhileBackingUpOrJustBeforeARunStopsTheWrites) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t after_check;  // block transfers of the repair's save before the change
    std::size_t offset;       // of the byte the other program changes
    const char* reason;
    int status;
  };
  const std::string changed =
      "drive A: disk.img changed on disk since it was read; nothing written";
  const std::string before_run =
      "drive A: disk.img changed on disk since it was read; FAT copy 2 was not written from "
      "sector 75";
  // The save reads the boot sector, copy 1 and copy 2 again (a run each), then for the
  // backup the reserved sector and each copy again.
  const Case kCases[] = {
      {"copy 1 changed as the backup reads it",
       {"--repair", "A:"},
       4,
       1 * kSector + 9,
       changed.c_str(),
       8},
      {"copy 2 changed as the backup reads it",
       {"--repair", "A:"},
       5,
       (kCopy2 + 50) * kSector,
       changed.c_str(),
       8},
      {"a sector to be written changed before its run",
       {"--repair", "--no-backup", "A:"},
       3,
       (kCopy2 + 11) * kSector + 3,
       before_run.c_str(),
       8},
  };
  const std::size_t start = check_transfers(copy2_damaged());
  for (const Case& c : kCases) {
    fixture::Rig rig(copy2_damaged());
    rig.drive_a().before_block_transfer(
        start + c.after_check, [&c](std::vector<uint8_t>& bytes) { bytes[c.offset] ^= 1; });
    EXPECT_EQ(rig.run(c.args), c.status) << c.what;
    EXPECT_TRUE(has_line(rig.machine.diagnostics, c.reason))
        << c.what << ": " << testing::PrintToString(rig.machine.diagnostics);
    EXPECT_EQ(block_writes(rig.drive_a()), "") << c.what;
    EXPECT_TRUE(rig.machine.backups.empty()) << c.what;
    std::vector<uint8_t> expected = copy2_damaged();
    expected[c.offset] ^= 1;
    EXPECT_TRUE(rig.drive_a().bytes() == expected) << c.what;
  }
}

}  // namespace
