// --check on a FAT16 volume on the memory machine: the FAT copies come through the
// extended read in runs, and a sector that cannot be read is named as on a floppy.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// A FAT16 volume of 32 MB, 20 files in 3 directories: one reserved sector, FAT 1 at
// sectors 1..64, FAT 2 at 65..128.
std::vector<uint8_t> fat16_volume() {
  const fixture::TempDir dir;
  const fs::path image = fs::path(dir.path()) / "v.img";
  const fixture::ProcessResult o = fixture::run_process(
      QUELBY_MAKE_VOLUME,
      {"--type", "16", "--size", "32M", "--files", "20", "--dirs", "3", image.string()}, {}, "");
  EXPECT_EQ(o.status, 0) << o.err;
  return fixture::read_file(image);
}

TEST(VolumeCheckCommand, ReadsTheCopiesInRunsAndNamesASectorThatCannotBeRead) {
  const std::vector<uint8_t> image = fat16_volume();
  struct Case {
    const char* what;
    uint64_t bad_lba;
    int times;  // reads of it that fail; 0: every one
    int status;
    const char* first_line;
    const char* verdict;
  };
  const Case kCases[] = {
      {"FAT 2's fourth sector never reads", 68, 0, 4,
       "FAT 2: sector 68 could not be read; its bytes count as 00", "verdict: copy1-over-2"},
      {"FAT 1's first sector never reads", 1, 0, 4,
       "FAT 1: sector 1 could not be read; its bytes count as 00", "verdict: copy2-over-1"},
      {"FAT 2's sector reads on its own after the run failed", 68, 1, 0,
       "disk: A:", "verdict: none"},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(image);
    rig.drive_a().fail_read_at(c.bad_lba, platform::kDiskIoError, c.times);
    EXPECT_EQ(rig.run({"--check", "A:"}), c.status) << c.what;
    const std::vector<std::string>& out = rig.machine.output;
    ASSERT_GE(out.size(), 3U) << c.what;
    EXPECT_EQ(out[0], c.first_line) << c.what;
    EXPECT_NE(std::find(out.begin(), out.end(), c.verdict), out.end()) << c.what;
    EXPECT_NE(std::find(out.begin(), out.end(), "volume: FAT16, 16343 clusters of 2048 bytes"),
              out.end())
        << c.what;
    // Each copy comes in one extended read of its 64 sectors, the failing run then sector
    // by sector; no read moves more than 64 KB.
    const auto& reads = rig.drive_a().block_requests();
    ASSERT_GE(reads.size(), 2U) << c.what;
    EXPECT_EQ(reads[0].lba, 1U) << c.what;
    EXPECT_EQ(reads[0].count, 64) << c.what;
    for (const auto& r : reads) {
      EXPECT_LE(r.count, 128) << c.what;
    }
    EXPECT_TRUE(rig.drive_a().bytes() == image) << c.what << ": --check wrote to the disk";
  }
}

// With a sector of each copy unreadable neither can be trusted to repair the other: the
// run stops as a floppy's does, naming both, and no report judges bytes that count as 00.
TEST(VolumeCheckCommand, ASectorUnreadableInEachCopyStopsTheRun) {
  const std::vector<uint8_t> image = fat16_volume();
  fixture::Rig rig(image);
  rig.drive_a().fail_read_at(68, platform::kDiskIoError);
  rig.drive_a().fail_read_at(1, platform::kDiskIoError);
  EXPECT_EQ(rig.run({"--check", "A:"}), 8);
  EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error reading drive A: !"});
  EXPECT_EQ(rig.machine.diagnostics,
            std::vector<std::string>{"A:: FAT 1: sector 1 and FAT 2: sector 68 could not be read; "
                                     "neither copy was read whole"});
}

}  // namespace
