// --repair on FAT16 and FAT32 volumes on the memory machine: what the volume's save reads
// again before it writes, what it backs up, which sectors it writes and how, and what a
// write that fails part-way leaves.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "memory_machine.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using platform::DiskOp;

// FAT16, 32 MB: one reserved sector, FAT 1 at sectors 1..64, FAT 2 at 65..128, the root
// directory at 129..160. FAT32, 64 MB: 32 reserved sectors (FSInfo at 1), FAT 1 at
// 32..1055, FAT 2 at 1056..2079.
constexpr std::size_t kSector = 512;
constexpr std::size_t kFat16Copy2 = 65;
constexpr std::size_t kFat32Copy1 = 32;
constexpr std::size_t kFat32Copy2 = 1056;

std::vector<uint8_t> make_volume(const std::string& type) {
  const fixture::TempDir dir;
  const fs::path image = fs::path(dir.path()) / "v.img";
  const std::string size = type == "16" ? "32M" : "64M";
  const fixture::ProcessResult o = fixture::run_process(
      QUELBY_MAKE_VOLUME,
      {"--type", type, "--size", size, "--files", "20", "--dirs", "3", image.string()}, {}, "");
  EXPECT_EQ(o.status, 0) << o.err;
  return fixture::read_file(image);
}

const std::vector<uint8_t>& sound_volume(const std::string& type) {
  static const std::vector<uint8_t> fat16 = make_volume("16");
  static const std::vector<uint8_t> fat32 = make_volume("32");
  return type == "16" ? fat16 : fat32;
}

// A FAT16 volume whose copy 2 holds out-of-range entries (8000h) in entries no file uses,
// in its sectors 10, 11, 12 and 40: copy 1 is to be written over it, in two runs.
std::vector<uint8_t> fat16_copy2_damaged() {
  std::vector<uint8_t> image = sound_volume("16");
  for (const std::size_t sector : {10, 11, 12, 40}) {
    image[(kFat16Copy2 + sector) * kSector + 101] = 0x80;
  }
  return image;
}

std::vector<uint8_t> byte_range(const std::vector<uint8_t>& image, std::size_t sector,
                                std::size_t sectors) {
  const auto at = image.begin() + static_cast<std::ptrdiff_t>(sector * kSector);
  return {at, at + static_cast<std::ptrdiff_t>(sectors * kSector)};
}

// The block writes the drive was asked, as "LBA+COUNT" words.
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

TEST(VolumeRepair, WritesOnlyTheSectorsThatDifferAndBacksUpWhatItReplaces) {
  fixture::Rig rig(fat16_copy2_damaged());
  EXPECT_EQ(rig.run({"--repair", "A:"}), 1);
  const std::vector<std::string>& out = rig.machine.output;
  EXPECT_TRUE(has_line(out, "verdict: copy1-over-2"));
  EXPECT_EQ(out.at(out.size() - 2), "backup: backup-1.img (82432 bytes)");
  EXPECT_EQ(out.back(), "repaired: FAT 1 copied over FAT 2");
  // Sectors 10..12 in one run, 40 alone: nothing else.
  EXPECT_EQ(block_writes(rig.drive_a()), "75+3 105+1 ");
  const std::vector<uint8_t> after = rig.drive_a().bytes();
  EXPECT_TRUE(byte_range(after, kFat16Copy2, 64) == byte_range(sound_volume("16"), 1, 64));
  // The boot sector to the end of the root directory, as it was before the repair.
  ASSERT_EQ(rig.machine.backups.size(), 1U);
  EXPECT_TRUE(rig.machine.backups[0].bytes == byte_range(fat16_copy2_damaged(), 0, 161));

  // A second repair finds nothing to do, and writes nothing.
  fixture::Rig again(after);
  EXPECT_EQ(again.run({"--repair", "A:"}), 0);
  EXPECT_EQ(again.machine.output.back(), "nothing to repair");
  EXPECT_EQ(block_writes(again.drive_a()), "");
  EXPECT_TRUE(again.machine.backups.empty());
}

TEST(VolumeRepair, AChangeByAnotherProgramBeforeTheWriteStopsIt) {
  struct Case {
    const char* what;
    std::size_t offset;  // of the byte the other program changes
    const char* reason;
  };
  const std::string changed =
      "drive A: disk.img changed on disk since it was read; nothing written";
  const Case kCases[] = {
      {"the boot sector", 3, changed.c_str()},
      {"a sector of FAT 1 the repair reads from", 1 * kSector + 200, changed.c_str()},
      {"a sector of FAT 2 the repair would not write", (kFat16Copy2 + 30) * kSector + 8,
       changed.c_str()},
  };
  // The repair's reads start where the check's end.
  fixture::Rig check(fat16_copy2_damaged());
  EXPECT_EQ(check.run({"--check", "A:"}), 4);
  const std::size_t first_repair_read = check.drive_a().block_requests().size();
  for (const Case& c : kCases) {
    fixture::Rig rig(fat16_copy2_damaged());
    rig.drive_a().before_block_transfer(
        first_repair_read, [&c](std::vector<uint8_t>& bytes) { bytes[c.offset] ^= 1; });
    EXPECT_EQ(rig.run({"--repair", "A:"}), 8) << c.what;
    EXPECT_TRUE(has_line(rig.machine.diagnostics, c.reason)) << c.what;
    EXPECT_EQ(rig.machine.output.back(), "not repaired: the save failed") << c.what;
    EXPECT_EQ(block_writes(rig.drive_a()), "") << c.what;
    EXPECT_TRUE(rig.machine.backups.empty()) << c.what;
    std::vector<uint8_t> expected = fat16_copy2_damaged();
    expected[c.offset] ^= 1;
    EXPECT_TRUE(rig.drive_a().bytes() == expected) << c.what;
  }
}

// A backup that cannot be written stops the repair before its first write.
TEST(VolumeRepair, ABackupThatCannotBeWrittenStopsItWithNothingWritten) {
  fixture::Rig rig(fat16_copy2_damaged());
  rig.machine.backup_error = "No space left on device";
  EXPECT_EQ(rig.run({"--repair", "A:"}), 8);
  EXPECT_TRUE(std::any_of(rig.machine.diagnostics.begin(), rig.machine.diagnostics.end(),
                          [](const std::string& line) {
                            return line.starts_with("cannot write the backup") &&
                                   line.ends_with("No space left on device; nothing written");
                          }))
      << testing::PrintToString(rig.machine.diagnostics);
  EXPECT_EQ(rig.machine.output.back(), "not repaired: the save failed");
  EXPECT_EQ(block_writes(rig.drive_a()), "");
  EXPECT_TRUE(rig.drive_a().bytes() == fat16_copy2_damaged());
}

TEST(VolumeRepair, AWriteThatFailsPartWayNamesItsSectorAndLeavesTheRestAsItWas) {
  fixture::Rig rig(fat16_copy2_damaged());
  rig.drive_a().fail_write_at(kFat16Copy2 + 11, platform::kDiskIoError);
  EXPECT_EQ(rig.run({"--repair", "A:"}), 8);
  EXPECT_EQ(rig.machine.output.back(), "not repaired: the save failed");
  EXPECT_TRUE(has_line(rig.machine.diagnostics,
                       "FAT copy 2 was not written whole to A:, from sector 76; I/O error"));
  const std::vector<uint8_t>& after = rig.drive_a().bytes();
  const std::vector<uint8_t> damaged = fat16_copy2_damaged();
  // Sector 75 was written before the failure; 76, 77 and 105 hold what they held.
  EXPECT_TRUE(byte_range(after, 75, 1) == byte_range(sound_volume("16"), 11, 1));
  EXPECT_TRUE(byte_range(after, 76, 2) == byte_range(damaged, 76, 2));
  EXPECT_TRUE(byte_range(after, 105, 1) == byte_range(damaged, 105, 1));
  EXPECT_TRUE(byte_range(after, 0, 65) == byte_range(damaged, 0, 65));

  // JSON says so too.
  fixture::Rig json(fat16_copy2_damaged());
  json.drive_a().fail_write_at(kFat16Copy2 + 11, platform::kDiskIoError);
  EXPECT_EQ(json.run({"--repair", "--json", "A:"}), 8);
  const std::string& line = json.machine.output.back();
  EXPECT_NE(line.find(R"("error":"not repaired: the save failed")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("repaired":false)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("backup":"backup-1.img","backup_bytes":82432)"), std::string::npos)
      << line;
}

// Entry `n` of FAT32 copy `copy` of `image`, all 32 bits.
uint32_t entry32(const std::vector<uint8_t>& image, int copy, std::size_t n) {
  const std::size_t at = (copy == 1 ? kFat32Copy1 : kFat32Copy2) * kSector + 4 * n;
  return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
         (static_cast<uint32_t>(image[at + 3]) << 24);
}

void set_entry32(std::vector<uint8_t>& image, int copy, std::size_t n, uint32_t value) {
  const std::size_t at = (copy == 1 ? kFat32Copy1 : kFat32Copy2) * kSector + 4 * n;
  for (std::size_t i = 0; i < 4; ++i) {
    image[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

TEST(VolumeRepair, Fat32KeepsEachEntrysHighBitsAndResetsFsInfoWhenFat1Changes) {
  // Entry 6 (the first file's first cluster, 7 next) is cut in the damaged copy; entries
  // 9 and 10 carry high bits that differ between the copies.
  struct Case {
    const char* what;
    int damaged;
    bool fsinfo_signature;  // FSInfo keeps its signatures
    bool fsinfo_reset;
  };
  const Case kCases[] = {
      {"FAT 1 rewritten from FAT 2", 1, true, true},
      {"FAT 2 rewritten from FAT 1: FSInfo describes FAT 1", 2, true, false},
      {"FAT 1 rewritten, FSInfo without its signature", 1, false, false},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> image = sound_volume("32");
    ASSERT_EQ(entry32(image, 1, 6), 0x00000007U);
    set_entry32(image, c.damaged, 6, 0);
    set_entry32(image, 1, 9, 0xA000000A);
    set_entry32(image, 2, 10, 0x5000000B);
    if (!c.fsinfo_signature) {
      image[kSector + 484] = 0;
    }
    fixture::Rig rig(image);
    EXPECT_EQ(rig.run({"--repair", "A:"}), 1) << c.what;
    const std::vector<uint8_t>& after = rig.drive_a().bytes();
    const int written = c.damaged;
    EXPECT_EQ(entry32(after, written, 6), 0x00000007U) << c.what;
    // The copy written keeps its own high bits, and takes none from the other copy.
    EXPECT_EQ(entry32(after, written, 9), written == 1 ? 0xA000000AU : 0x0000000AU) << c.what;
    EXPECT_EQ(entry32(after, written, 10), written == 1 ? 0x0000000BU : 0x5000000BU) << c.what;
    const std::size_t first = written == 1 ? kFat32Copy1 : kFat32Copy2;
    std::string writes = std::to_string(first) + "+1 ";
    if (c.fsinfo_reset) {
      writes += "1+1 ";  // FSInfo, after the FAT
    }
    EXPECT_EQ(block_writes(rig.drive_a()), writes) << c.what;
    std::vector<uint8_t> fsinfo = byte_range(image, 1, 1);
    if (c.fsinfo_reset) {
      std::fill_n(fsinfo.begin() + 488, 8, uint8_t{0xFF});
    }
    EXPECT_TRUE(byte_range(after, 1, 1) == fsinfo) << c.what;
    // The backup copy of FSInfo is left as it was.
    EXPECT_TRUE(byte_range(after, 7, 1) == byte_range(image, 7, 1)) << c.what;
    // The backup: the reserved sectors and both copies, as read.
    ASSERT_EQ(rig.machine.backups.size(), 1U) << c.what;
    EXPECT_TRUE(rig.machine.backups[0].bytes == byte_range(image, 0, 2080)) << c.what;
  }
}

// A memory drive that notes, for each block write, whether the signals were held then.
class WatchedDrive : public platform::MemoryDrive {
 public:
  WatchedDrive(std::vector<uint8_t> bytes, const platform::MemoryMachine& machine)
      : MemoryDrive(std::move(bytes)), machine_(machine) {}
  std::vector<int> holds;  // per write: the hold it was in (numbered from 1), 0 when none

  platform::BlockResult write_blocks(uint64_t lba, uint16_t count,
                                     std::span<uint8_t> buffer) override {
    holds.push_back(machine_.signals_held > 0 ? machine_.signal_holds : 0);
    return MemoryDrive::write_blocks(lba, count, buffer);
  }

 private:
  const platform::MemoryMachine& machine_;
};

TEST(VolumeRepair, EveryWriteIsInsideOneSignalHold) {
  std::vector<uint8_t> image = sound_volume("32");
  set_entry32(image, 1, 6, 0);
  set_entry32(image, 1, 50000, 0x0ABCDEF0);  // out of range, in a sector far on
  fixture::Rig rig(image);
  auto drive = std::make_unique<WatchedDrive>(image, rig.machine);
  WatchedDrive& watched = *drive;
  rig.machine.drives[0] = std::move(drive);
  EXPECT_EQ(rig.run({"--repair", "A:"}), 1);
  // Two runs of FAT 1 and FSInfo, all in the first and only hold.
  EXPECT_EQ(watched.holds, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(rig.machine.signal_holds, 1);
  EXPECT_EQ(rig.machine.signals_held, 0);
}

}  // namespace
