// Drives: CHS addressing, bounds, buffer capacity and status codes, on memory and on
// real image files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "image.h"
#include "loop_device.h"
#include "memory_machine.h"
#include "process.h"

namespace {

using platform::DiskOp;

// Builds an image whose content tells sectors apart. 512 leaves 1 when divided by 7, so the i % 7
// run starts one step later in the next sector: byte 0 is 0 in sector 0, 3 + 1 = 4 in sector 1 and
// 6 + 2 = 8 in sector 2. A transfer that lands one sector or one byte off therefore fails a
// comparison. Values wrap at 256 through the cast.
std::vector<uint8_t> numbered_image(std::size_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i / 512 * 3 + i % 7);  // sector and place within it show
  }
  return bytes;
}

TEST(Geometry, HeadsAndSectorsPerTrackComeFromTheImageSize) {
  struct Case {
    uint64_t size;
    uint16_t heads, spt;
  };
  // The known sizes divide evenly: 163840 bytes are 320 sectors, 40 cylinders of 1 head and 8
  // sectors, and 1720320 are 3360, 80 of 2 heads and 21. 1000000 is not even a multiple of 512 and
  // 0 is an empty medium; both get the fallback of 2 heads and 18 sectors, so the CHS arithmetic
  // has no zero factor for them.
  const Case kCases[] = {
      {163840, 1, 8},   {184320, 1, 9},   {327680, 2, 8},   {368640, 2, 9},
      {737280, 2, 9},   {1228800, 2, 15}, {1474560, 2, 18}, {1720320, 2, 21},
      {2949120, 2, 36}, {1000000, 2, 18}, {0, 2, 18},
  };
  for (const Case& c : kCases) {
    const platform::Geometry g = platform::geometry_for_size(c.size);
    EXPECT_EQ(g.heads, c.heads) << "size=" << c.size;
    EXPECT_EQ(g.sectors_per_track, c.spt) << "size=" << c.size;
  }
}

// The expected place is (cylinder * heads + head) * sectors per track + sector - 1, since sectors
// count from 1 while cylinders and heads count from 0. For 1/1/5 on 2880 sectors that is (1 * 2 +
// 1) * 18 + 4 = 58.
TEST(DriveTransfer, ChsBecomesLbaByTheImageGeometry) {
  struct Case {
    std::size_t sectors;
    uint8_t cylinder, head, sector;
    std::size_t lba;
  };
  // Address 1/0/1 appears for three sizes and lands on LBA 36, 18 and 8, so a geometry fixed at
  // 1.44M values would fail the last two rows.
  const Case kCases[] = {
      {2880, 0, 0, 1, 0},  {2880, 0, 1, 1, 18}, {2880, 1, 0, 1, 36},
      {2880, 1, 1, 5, 58}, {720, 1, 0, 1, 18},  {320, 1, 0, 1, 8},
  };
  for (const Case& c : kCases) {
    platform::MemoryDrive drive(numbered_image(c.sectors));
    std::array<uint8_t, 512> buffer{};
    const platform::TransferResult r =
        drive.transfer(DiskOp::kRead, c.cylinder, c.head, c.sector, 1, buffer);
    ASSERT_EQ(r.status, platform::kDiskOk);
    EXPECT_EQ(r.moved, 1);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(),
                           drive.bytes().begin() + static_cast<std::ptrdiff_t>(c.lba * 512)))
        << "chs=" << int(c.cylinder) << "/" << int(c.head) << "/" << int(c.sector);
  }
}

// The CHS address fixes just the start; from there the transfer counts on through consecutive
// LBAs, here 10 to 18, without wrapping back to the start of the same track.
TEST(DriveTransfer, RunsOnPastTheEndOfATrack) {
  platform::MemoryDrive drive(numbered_image(2880));
  std::vector<uint8_t> buffer(9 * 512);
  // Sectors 11..19 of an 18-sector track: the last one is head 1's first.
  const platform::TransferResult r = drive.transfer(DiskOp::kRead, 0, 0, 11, 9, buffer);
  ASSERT_EQ(r.status, platform::kDiskOk);
  EXPECT_EQ(r.moved, 9);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), drive.bytes().begin() + 10 * 512));
}

// The end of the medium is all or nothing: a request that reaches one sector too far moves
// nothing, not even the sectors that do exist. This differs from a bad sector inside the medium,
// where a read delivers what comes before it.
TEST(DriveTransfer, ATransferMayEndOnTheLastSectorButNotOnePast) {
  struct Case {
    const char* what;
    std::size_t sectors;
    uint8_t cylinder, head, sector, count;
    uint8_t status;
    std::size_t lba;  // of the first sector, when moved
  };
  // A medium of 20 sectors matches no known size, so it gets 18 sectors a track; sectors 19 to 21
  // are beyond that track and still map straight to LBA 18 to 20. The bound is on start plus
  // count: 19 + 1 = 20 passes, 19 + 2 = 21 does not. On the 1.44M disk, 79/1/10 is (79 * 2 + 1) *
  // 18 + 9 = 2871, and nine sectors from there end exactly at 2880.
  const Case kCases[] = {
      {"the last sector alone", 20, 0, 0, 20, 1, platform::kDiskOk, 19},
      {"two ending on the last", 20, 0, 0, 19, 2, platform::kDiskOk, 18},
      {"the whole medium", 20, 0, 0, 1, 20, platform::kDiskOk, 0},
      {"the last of a 1.44M disk", 2880, 79, 1, 18, 1, platform::kDiskOk, 2879},
      {"nine ending on the last of a 1.44M disk", 2880, 79, 1, 10, 9, platform::kDiskOk, 2871},
      {"one past the last", 20, 0, 0, 21, 1, platform::kDiskSectorNotFound, 0},
      {"two, the second past the last", 20, 0, 0, 20, 2, platform::kDiskSectorNotFound, 0},
      {"the whole medium and one more", 20, 0, 0, 1, 21, platform::kDiskSectorNotFound, 0},
      {"one past a 1.44M disk", 2880, 79, 1, 18, 2, platform::kDiskSectorNotFound, 0},
  };
  for (const Case& c : kCases) {
    for (const DiskOp op : {DiskOp::kRead, DiskOp::kWrite}) {
      const char* what = op == DiskOp::kRead ? "read" : "write";
      // A new drive for both operations, so that the write starts from the numbered content and
      // not from what an earlier pass left.
      platform::MemoryDrive drive(numbered_image(c.sectors));
      const std::vector<uint8_t> before = drive.bytes();
      // 0xEE has two jobs: for a read it marks the bytes that were not filled, for a write it is
      // the data that must turn up on the medium.
      std::vector<uint8_t> buffer(c.count * 512U, 0xEE);
      const platform::TransferResult r =
          drive.transfer(op, c.cylinder, c.head, c.sector, c.count, buffer);
      EXPECT_EQ(r.status, c.status) << c.what << ", " << what;
      if (c.status != platform::kDiskOk) {
        EXPECT_EQ(r.moved, 0) << c.what << ", " << what;
        EXPECT_EQ(drive.bytes(), before) << c.what << ", " << what;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }))
            << c.what << ", " << what;
        continue;
      }
      EXPECT_EQ(r.moved, c.count) << c.what << ", " << what;
      const auto at = drive.bytes().begin() + static_cast<std::ptrdiff_t>(c.lba * 512);
      if (op == DiskOp::kRead) {
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), at)) << c.what << ", " << what;
      } else {
        // Checking up to the end of the medium works because the accepted rows all finish on its
        // last sector. A row that ends earlier would need its own upper limit here.
        EXPECT_TRUE(std::all_of(at, drive.bytes().end(), [](uint8_t b) { return b == 0xEE; }))
            << c.what << ", " << what;
      }
    }
  }
}

TEST(DriveTransfer, StatusCodesAndNothingMovedOnRefusal) {
  struct Case {
    const char* what;
    DiskOp op;
    uint8_t sector, count;
    std::size_t capacity;
    bool read_only;
    uint8_t status;
  };
  // A refused row breaks one condition and meets the others, so its status does not depend on the
  // order in which the drive checks them. The capacity rows turn on whole sectors: two need 1024
  // bytes and 1023 is one short; three need 1536 and get 1024.
  const Case kCases[] = {
      {"sector 0", DiskOp::kRead, 0, 1, 512, false, platform::kDiskBadRequest},
      {"count 0", DiskOp::kRead, 1, 0, 512, false, platform::kDiskBadRequest},
      {"buffer too small", DiskOp::kRead, 1, 2, 1023, false, platform::kDiskBufferTooSmall},
      {"write larger than its buffer", DiskOp::kWrite, 1, 3, 1024, false,
       platform::kDiskBufferTooSmall},
      {"past the end", DiskOp::kRead, 20, 2, 1024, false, platform::kDiskSectorNotFound},
      {"write past the end", DiskOp::kWrite, 21, 1, 512, false, platform::kDiskSectorNotFound},
      {"write on a read-only drive", DiskOp::kWrite, 1, 1, 512, true,
       platform::kDiskWriteProtected},
      {"read on a read-only drive", DiskOp::kRead, 1, 1, 512, true, platform::kDiskOk},
  };
  for (const Case& c : kCases) {
    platform::MemoryDrive drive(numbered_image(20));  // 20 sectors: geometry 2/18
    drive.set_read_only(c.read_only);
    const std::vector<uint8_t> before = drive.bytes();
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);  // 16 guard bytes past capacity
    // The span ends at the capacity while the vector goes on for 16 bytes, so an overrun lands in
    // memory the test owns and shows up as a changed guard byte instead of corrupting the heap.
    const platform::TransferResult r = drive.transfer(
        c.op, 0, 0, c.sector, c.count, std::span<uint8_t>(buffer.data(), c.capacity));
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status != platform::kDiskOk) {
      EXPECT_EQ(r.moved, 0) << c.what;
      EXPECT_EQ(drive.bytes(), before) << c.what;
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }))
          << c.what;
    }
    // Checked after successful transfers too, since an overrun is just as possible there as on a
    // refusal.
    EXPECT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
        << c.what << ": a byte past the capacity was touched";
  }
}

// An armed failure waits for its own kind of operation: the read in between succeeds and does not
// use it up, the first write takes it, and the second write goes through.
TEST(DriveTransfer, MemoryDriveFailsTheNextTransferOfAKindOnce) {
  platform::MemoryDrive drive(numbered_image(20));
  std::array<uint8_t, 512> buffer{};
  drive.fail_next(DiskOp::kWrite, platform::kDiskIoError);
  EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status, platform::kDiskOk);
  const std::vector<uint8_t> before = drive.bytes();
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 1, 1, buffer).status, platform::kDiskIoError);
  EXPECT_EQ(drive.bytes(), before);
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 1, 1, buffer).status, platform::kDiskOk);
  // The request log keeps failed transfers as well, in call order: read, failed write, good write.
  // Index 1 is therefore the write that got the armed status.
  ASSERT_EQ(drive.requests().size(), 3U);
  EXPECT_EQ(drive.requests()[1].status, platform::kDiskIoError);
}

TEST(DriveTransfer, MemoryDriveBadSectorFailsTheReadsThatReachIt) {
  struct Case {
    const char* what;
    int times;
    uint8_t sector, count;  // a read from head 0, cylinder 0
    uint8_t status, moved;
  };
  // The bad sector is LBA 4, which is sector 5 here. A read of six from sector 2 covers LBA 1 to 6
  // and stops at 4, having moved LBA 1, 2 and 3; a read of four from sector 1 ends at LBA 3 and
  // does not notice it.
  const Case kCases[] = {
      {"a read ending before it", 0, 1, 4, platform::kDiskOk, 4},
      {"a read of it alone", 0, 5, 1, platform::kDiskIoError, 0},
      {"a read through it moves the sectors before it", 0, 2, 6, platform::kDiskIoError, 3},
      {"once: the second read gets it", 1, 5, 1, platform::kDiskOk, 1},
  };
  for (const Case& c : kCases) {
    platform::MemoryDrive drive(numbered_image(20));
    drive.fail_read_at(4, platform::kDiskIoError, c.times);  // sector 5 of track 0
    std::vector<uint8_t> buffer(static_cast<std::size_t>(c.count) * 512, 0xEE);
    // With a limit of one failure, this first read uses it up, so the transfer checked below is
    // the second and must succeed. The other rows go straight to the checked read.
    if (c.times == 1) {
      EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, c.sector, c.count, buffer).status,
                platform::kDiskIoError)
          << c.what;
    }
    const platform::TransferResult r =
        drive.transfer(DiskOp::kRead, 0, 0, c.sector, c.count, buffer);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.moved, c.moved) << c.what;
    const auto from = drive.bytes().begin() + (c.sector - 1) * 512;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.moved * 512, from)) << c.what;
    // What follows the moved part must still hold the fill, which shows that the read stopped at
    // the bad sector and did not skip over it to later ones.
    EXPECT_TRUE(std::all_of(buffer.begin() + c.moved * 512, buffer.end(),
                            [](uint8_t b) { return b == 0xEE; }))
        << c.what << ": a sector past the bad one was moved";
  }
  // Writes to it go through, and do not mend it.
  platform::MemoryDrive drive(numbered_image(20));
  drive.fail_read_at(4, platform::kDiskIoError);
  std::vector<uint8_t> buffer(512, 0x11);
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 5, 1, buffer).status, platform::kDiskOk);
  // Sector 5 starts at byte 4 * 512 = 2048. The new value is there, yet the next read fails all
  // the same: the failure belongs to the sector's position, not to its content.
  EXPECT_EQ(drive.bytes()[4 * 512], 0x11);
  EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 5, 1, buffer).status, platform::kDiskIoError);
}

// A medium whose every transfer fails at the device.
class BrokenDrive : public platform::Drive {
 protected:
  // Ready, writable and of full 1.44M size, so that a request for the first sector passes the
  // checks made before the medium is touched. Otherwise the test would see a not-ready,
  // write-protected or sector-not-found status and not the device failure it is about.
  bool ready() const override { return true; }
  bool writable() const override { return true; }
  uint64_t size_bytes() const override { return 1474560; }
  // A false result is all the device reports; the transfer turns it into kDiskIoError, for reads
  // and writes alike.
  bool read_at(uint64_t, std::span<uint8_t>) override { return false; }
  bool write_at(uint64_t, std::span<const uint8_t>) override { return false; }

 public:
  std::string name() const override { return "broken.img"; }
  bool unchanged() const override { return true; }
};

TEST(DriveTransfer, DeviceFailureIsIoError) {
  BrokenDrive drive;
  std::array<uint8_t, 512> buffer{};
  EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status, platform::kDiskIoError);
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 1, 1, buffer).status, platform::kDiskIoError);
}

// Gives a test its own folder and one image path in it. No image exists until write_image is
// called, so a test can also work with absent paths.
class ImageFile : public ::testing::Test {
 protected:
  // The folder goes with the fixture, after TearDown has made the image removable again.
  void TearDown() override {
    // An immutable file cannot be deleted even by root, so the flag has to go before dir_ is
    // destroyed. Members outlive TearDown, which makes this the right moment.
    if (immutable_) {
      std::system(("chattr -i '" + path().string() + "' 2>/dev/null").c_str());
    }
  }
  std::filesystem::path path() const { return dir_ / "disk.img"; }
  void write_image(const std::vector<uint8_t>& bytes) { fixture::write_file(path(), bytes); }
  std::vector<uint8_t> read_image() const { return fixture::read_file(path()); }
  // Makes the image unwritable even for root, where chattr can.
  bool make_read_only() {
    // Permission bits do not stop root from writing, so mode 0444 serves ordinary users only. It
    // needs no undoing: deleting a file depends on the rights of its folder, not on its own mode.
    if (::geteuid() != 0) {
      return ::chmod(path().c_str(), 0444) == 0;
    }
    // The command fails where chattr is absent, the file system has no such flag or the privilege
    // is lacking; the caller then gets false and skips its test. The outcome is kept in immutable_
    // so that TearDown clears the flag only if it was set.
    immutable_ = std::system(("chattr +i '" + path().string() + "' 2>/dev/null").c_str()) == 0;
    return immutable_;
  }

  fixture::TempDir dir_;
  bool immutable_ = false;
};

TEST_F(ImageFile, ReadsAndWritesSectorsInPlace) {
  write_image(numbered_image(2880));
  std::vector<uint8_t> expected = read_image();
  {
    // The drive lives in an inner scope so that it is closed before the file is read back and
    // compared.
    platform::ImageDrive drive(path().string());
    ASSERT_TRUE(drive.open_error().empty()) << drive.open_error();
    std::vector<uint8_t> buffer(2 * 512);
    // 0/1/18 is LBA 18 + 17 = 35, the last sector of cylinder 0, so the second sector read comes
    // from cylinder 1.
    ASSERT_EQ(drive.transfer(DiskOp::kRead, 0, 1, 18, 2, buffer).status, platform::kDiskOk);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + 35 * 512));
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    ASSERT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 2, 2, buffer).status, platform::kDiskOk);
  }
  // The write began at sector 2, LBA 1, and covered two sectors: bytes 512 up to but not including
  // 1536. Comparing the whole file afterwards also shows that its neighbours and its size stayed
  // as they were.
  std::fill(expected.begin() + 512, expected.begin() + 3 * 512, 0x5A);
  EXPECT_EQ(read_image(), expected);
}

TEST_F(ImageFile, ReadOnlyImageReadsButRefusesWrites) {
  write_image(numbered_image(2880));
  // The image must be written first, as it cannot be filled once it is read-only. It must also be
  // protected before the drive opens it, because the test expects the drive to find out by itself
  // that it may not write.
  if (!make_read_only()) {
    GTEST_SKIP() << "cannot make a file read-only here";
  }
  const std::vector<uint8_t> before = read_image();
  platform::ImageDrive drive(path().string());
  ASSERT_TRUE(drive.open_error().empty()) << drive.open_error();
  EXPECT_TRUE(drive.read_only());
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status, platform::kDiskOk);
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 1, 1, buffer).status,
            platform::kDiskWriteProtected);
  EXPECT_EQ(read_image(), before);
}

TEST_F(ImageFile, MissingPathOrDirectoryIsNotReady) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case kCases[] = {
      {(dir_ / "absent.img").string(),
       "cannot open " + (dir_ / "absent.img").string() + ": No such file or directory"},
      {dir_.path(), "cannot open " + dir_.path() + ": Is a directory"},
  };
  for (const Case& c : kCases) {
    // A failed open does not throw: the drive object exists, keeps the reason in open_error() and
    // answers transfers with kDiskNotReady.
    platform::ImageDrive drive(c.path);
    EXPECT_EQ(drive.open_error(), c.error) << c.path;
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status, platform::kDiskNotReady)
        << c.path;
  }
}

TEST_F(ImageFile, TruncatedImageReportsSectorNotFound) {
  write_image(numbered_image(5));
  platform::ImageDrive drive(path().string());
  std::vector<uint8_t> buffer(9 * 512);
  // Sector 2 is LBA 1, and nine sectors from there would reach LBA 9, while the file ends with LBA
  // 4. The four sectors that exist do not turn this into a partial success.
  EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 2, 9, buffer).status,
            platform::kDiskSectorNotFound);
}

TEST_F(ImageFile, ImageEndingRightAfterFatCopy2ReadsBothCopiesWhole) {
  // Boot sector, then two copies of 9 sectors: the image ends with copy 2's last sector.
  write_image(numbered_image(19));
  const std::vector<uint8_t> bytes = read_image();
  platform::ImageDrive drive(path().string());
  ASSERT_TRUE(drive.open_error().empty()) << drive.open_error();
  std::vector<uint8_t> buffer(9 * 512);
  // Copy 1 is LBA 1 to 9 and starts at sector 2; copy 2 is LBA 10 to 18 and starts at sector 11,
  // ending on the last sector of the 19. Starting at sector 12 instead asks for LBA 19, one too
  // many.
  for (const uint8_t sector : {2, 11}) {
    const platform::TransferResult r = drive.transfer(DiskOp::kRead, 0, 0, sector, 9, buffer);
    EXPECT_EQ(r.status, platform::kDiskOk) << "sector " << int{sector};
    EXPECT_EQ(r.moved, 9) << "sector " << int{sector};
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + (sector - 1) * 512))
        << "sector " << int{sector};
  }
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 11, 9, buffer).status, platform::kDiskOk);
  EXPECT_EQ(drive.transfer(DiskOp::kRead, 0, 0, 12, 9, buffer).status,
            platform::kDiskSectorNotFound);
  EXPECT_EQ(drive.transfer(DiskOp::kWrite, 0, 0, 12, 9, buffer).status,
            platform::kDiskSectorNotFound);
  // Writing past the end of a regular file would extend it without an error, so the bound has to
  // be checked before the write, and the size shows that it was.
  EXPECT_EQ(read_image().size(), 19U * 512) << "a refused write does not grow the image";
}

TEST_F(ImageFile, SecondProcessCannotOpenALockedImage) {
  write_image(numbered_image(2880));
  platform::ImageDrive holder(path().string());
  ASSERT_TRUE(holder.open_error().empty());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, 0 for refused, since a failed expectation in it would
  // not reach the parent. It leaves by _exit, which skips destructors and exit handlers; otherwise
  // it could delete the folder the parent is still using.
  if (child == 0) {
    platform::ImageDrive second(path().string());
    std::vector<uint8_t> buffer(512);
    const bool refused =
        second.transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status == platform::kDiskNotReady &&
        second.open_error().find("in use") != std::string::npos;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended normally; a child killed by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process got the locked image";
}

TEST_F(ImageFile, AnImageReplacedResizedOrRemovedIsNoLongerTheOneOpened) {
  // What another program does to the image while the drive holds it open.
  struct Case {
    const char* what;
    void (*change)(const std::filesystem::path& image);
    bool unchanged;
  };
  // The image counts as the same one while path, file and size agree; content is not compared, so
  // the rewritten byte passes. The renamed copy has equal bytes and equal size, so it can be told
  // apart only by being a different file.
  const Case kCases[] = {
      {"nothing", [](const std::filesystem::path&) {}, true},
      {"a byte rewritten in place",
       [](const std::filesystem::path& image) {
         // Opening for both input and output keeps the existing content. Output alone would
         // truncate the file and turn this row into a change of size.
         std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(600);
         f.put('\x5A');
       },
       true},
      {"cut short by a sector",
       [](const std::filesystem::path& image) { std::filesystem::resize_file(image, 2879 * 512); },
       false},
      {"grown by a sector",
       [](const std::filesystem::path& image) { std::filesystem::resize_file(image, 2881 * 512); },
       false},
      {"another file renamed over it",
       [](const std::filesystem::path& image) {
         const std::filesystem::path other = image.string() + ".new";
         std::filesystem::copy_file(image, other);
         std::filesystem::rename(other, image);
       },
       false},
      {"removed", [](const std::filesystem::path& image) { std::filesystem::remove(image); },
       false},
  };
  for (const Case& c : kCases) {
    // Made anew for each row, since the previous one ended with the image removed.
    write_image(numbered_image(2880));
    platform::ImageDrive drive(path().string());
    ASSERT_TRUE(drive.open_error().empty()) << c.what << ": " << drive.open_error();
    EXPECT_EQ(drive.name(), path().string()) << c.what;
    ASSERT_TRUE(drive.unchanged()) << c.what << ": changed before anything was done";
    c.change(path());
    EXPECT_EQ(drive.unchanged(), c.unchanged) << c.what;
    // In the last row the image is already gone; remove then returns false and does not throw.
    std::filesystem::remove(path());
  }
}

TEST(MemoryDrive, ResizedOrReplacedIsNoLongerTheOneOpened) {
  platform::MemoryDrive drive(numbered_image(20));
  EXPECT_EQ(drive.name(), "disk.img");
  EXPECT_TRUE(drive.unchanged());
  drive.bytes()[600] ^= 0xFF;  // the bytes are the program's to compare
  EXPECT_TRUE(drive.unchanged());
  drive.bytes().resize(19 * 512);
  EXPECT_FALSE(drive.unchanged());
  // Growing back fills the last sector with zeros, not with its old content, and the drive still
  // counts as unchanged: the size is compared at the time of the call, and an earlier mismatch is
  // not remembered.
  drive.bytes().resize(20 * 512);
  EXPECT_TRUE(drive.unchanged());
  // Stands for another file taking the place of this one: the size is still right, yet the answer
  // becomes false.
  drive.replace();
  EXPECT_FALSE(drive.unchanged());
}

// A loop device over the image is the same disk under another name: whichever name is
// opened first, a second drive that could write is refused under the other name too.
TEST_F(ImageFile, ALoopDeviceAndItsBackingFileAreOneDisk) {
  write_image(numbered_image(2880));
  LOOP_DEVICE_OR_SKIP(loop, path().string());
  const std::string image = path().string();
  struct Case {
    const char* what;
    std::string first;
    bool first_read_only;
    std::string second;
    bool second_read_only;
    std::string refusal;  // empty: the second drive opens
  };
  // The two names may be open together in the rows where both drives are read-only; one writer is
  // enough to refuse the second drive, even if that one would just read. The wording depends on
  // what is opened second: a loop device blocked through its image names the backing file, while
  // one already open itself gives the system's busy error.
  const Case kCases[] = {
      {"image, then its loop device", image, false, loop.path(), false,
       loop.path() + " is in use: another program holds its backing file " + image},
      {"loop device, then its image", loop.path(), false, image, false,
       image + " is in use by another program"},
      {"loop device twice", loop.path(), false, loop.path(), false,
       loop.path() + " is in use (mounted or held by another program): Device or resource busy"},
      {"image, then its loop device read-only", image, false, loop.path(), true,
       loop.path() + " is in use: another program holds its backing file " + image},
      {"loop device, then its image read-only", loop.path(), false, image, true,
       image + " is in use by another program"},
      {"both read-only", image, true, loop.path(), true, ""},
      {"loop device read-only twice", loop.path(), true, loop.path(), true, ""},
  };
  for (const Case& c : kCases) {
    // This drive has to stay alive while the second one is tried, as it is what holds the disk.
    // Both are destroyed at the end of the pass, so the next row starts with the disk free.
    const platform::ImageDrive first(c.first, c.first_read_only);
    ASSERT_EQ(first.open_error(), "") << c.what;
    platform::ImageDrive second(c.second, c.second_read_only);
    EXPECT_EQ(second.open_error(), c.refusal) << c.what;
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(second.transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status,
              c.refusal.empty() ? platform::kDiskOk : platform::kDiskNotReady)
        << c.what;
  }
  // Once both are closed, either name opens again.
  for (const std::string& name : {image, loop.path()}) {
    // Closed again at the end of the pass, so that opening the image does not block the loop
    // device that follows.
    const platform::ImageDrive again(name);
    EXPECT_EQ(again.open_error(), "") << name;
  }
}

TEST_F(ImageFile, EquipmentWordFollowsWhichPathsExist) {
  write_image(numbered_image(10));
  const std::string present = path().string();
  const std::string absent = (dir_ / "none").string();
  struct Case {
    std::string a, b;
    uint16_t word;
  };
  // In the PC equipment word bit 0 says that there are diskette drives, and bits 7-6 hold their
  // number less one. A second drive without a first still gives 0x0041, two drives, because a
  // count of one would leave drive 1 out of reach.
  const Case kCases[] = {
      {present, present, 0x0041},
      {present, absent, 0x0001},
      {absent, present, 0x0041},
      {absent, absent, 0x0000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::ImageDrives(c.a, c.b).equipment(), c.word) << c.a << " / " << c.b;
  }
}

}  // namespace
