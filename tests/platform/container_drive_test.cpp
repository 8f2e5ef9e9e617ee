// Floppy container images through libdsk, as the drive over them answers: geometry and
// sectors as the raw image's, recorded bad sectors as BIOS statuses, saves whole or not at
// all, TeleDisk read-only, corrupt containers refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "containers.h"
#include "image.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using fixture::ImdRecord;
using platform::DiskOp;

// Byte offsets and buffer sizes below are counted in this unit, which is also the one sector size
// the drive takes from a container: an image of 1024-byte sectors is refused in the
// corrupt-container test.
constexpr std::size_t kSector = 512;

// A 720K floppy with files on it, made by scripts/make-floppy.
fs::path raw_floppy(const fixture::TempDir& dir, const std::string& name,
                    const std::string& size = "720K") {
  const fs::path image = dir / name;
  const fixture::ProcessResult r =
      fixture::run_process(std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy",
                           {"--sample", size, image.string()}, {}, "");
  // Thrown rather than asserted: gtest's ASSERT macros need a function returning void, and this
  // one returns a path and also runs inside MarkedImd's initializer list.
  if (r.status != 0) {
    throw std::runtime_error("make-floppy: " + r.err);
  }
  return image;
}

// Sectors count from 0 here, so LBA 2 is bytes 1024 to 1535. Nothing checks the range: `image`
// must hold at least (lba + 1) * 512 bytes.
std::vector<uint8_t> sector_of(const std::vector<uint8_t>& image, std::size_t lba) {
  const auto from = image.begin() + static_cast<std::ptrdiff_t>(lba * kSector);
  return {from, from + static_cast<std::ptrdiff_t>(kSector)};
}

// Every sector of `drive`, read one transfer a track through CHS.
std::vector<uint8_t> read_all(platform::Drive& drive) {
  // Dereferenced without a check, so the drive must have opened and have a geometry before it is
  // passed in.
  const platform::Geometry g = *drive.parameters();
  std::vector<uint8_t> all;
  std::vector<uint8_t> track(g.sectors_per_track * kSector);
  // Heads turn faster than cylinders because a raw image is laid out that way. With 9 sectors and
  // 2 heads, cylinder 1 head 1 is the fourth track and starts at LBA 27; swapping the loops would
  // make a good drive compare unequal.
  for (uint32_t c = 0; c < g.cylinders; ++c) {
    for (uint16_t h = 0; h < g.heads; ++h) {
      const platform::TransferResult r =
          drive.transfer(DiskOp::kRead, static_cast<uint8_t>(c), static_cast<uint8_t>(h), 1,
                         static_cast<uint8_t>(g.sectors_per_track), track);
      // A failed track is reported but still appended, so the tracks after it stay at their own
      // offsets in the result.
      EXPECT_EQ(r.status, platform::kDiskOk) << "cylinder " << c << " head " << h;
      all.insert(all.end(), track.begin(), track.end());
    }
  }
  return all;
}

// Looks only at the top level of the directory, without descending, and matches the last suffix
// alone. A save is written into a copy first, so anything found here is such a copy left behind.
std::vector<fs::path> partial_files(const fixture::TempDir& dir) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() == ".partial") {
      found.push_back(e.path());
    }
  }
  return found;
}

// The container is first turned back to raw with the tool alone. Once that matches, a difference
// in the bytes the drive returns can be laid to the drive and not to the conversion.
TEST(ContainerDrive, EachFormatRoundTripsAndReadsAsTheRawImage) {
  struct Case {
    const char* type;
    const char* size;
    platform::Geometry geometry;
  };
  // The geometries read heads, sectors a track, cylinders, bytes a sector, and multiply out to the
  // image size: 2 * 9 * 80 * 512 = 737280 for 720K and 2 * 18 * 80 * 512 = 1474560 for 1.44M.
  const Case kCases[] = {
      {"imd", "720K", {2, 9, 80, 512}},    {"imd", "360K", {2, 9, 40, 512}},
      {"imd", "1.44M", {2, 18, 80, 512}},  {"edsk", "720K", {2, 9, 80, 512}},
      {"copyqm", "720K", {2, 9, 80, 512}},
  };
  for (const Case& c : kCases) {
    // A new directory for each case keeps the repeated file names apart. It is declared before the
    // drive, so the drive is destroyed first, while the directory object still exists.
    const fixture::TempDir dir;
    const fs::path raw = raw_floppy(dir, "disk.img", c.size);
    const fs::path container = dir / (std::string("disk.") + c.type);
    fixture::dsktrans(raw, container, c.type);
    fixture::dsktrans(container, dir / "back.img", "raw");
    const std::vector<uint8_t> raw_bytes = fixture::read_file(raw);
    EXPECT_EQ(fixture::read_file(dir / "back.img"), raw_bytes) << c.type << " " << c.size;

    // Found by its contents, without --format.
    const std::unique_ptr<platform::Drive> drive =
        platform::open_image_drive(container.string(), true);
    ASSERT_TRUE(drive->parameters().has_value()) << c.type << ": " << drive->io_error();
    const platform::Geometry g = *drive->parameters();
    EXPECT_EQ(g.heads, c.geometry.heads) << c.type << " " << c.size;
    EXPECT_EQ(g.sectors_per_track, c.geometry.sectors_per_track) << c.type << " " << c.size;
    EXPECT_EQ(g.cylinders, c.geometry.cylinders) << c.type << " " << c.size;
    EXPECT_EQ(drive->medium_bytes(), raw_bytes.size()) << c.type << " " << c.size;
    EXPECT_EQ(drive->format_name(), c.type) << c.size;
    // Compared inside EXPECT_TRUE so that a failure names the case instead of printing from two
    // vectors of image bytes.
    EXPECT_TRUE(read_all(*drive) == raw_bytes) << c.type << " " << c.size;
  }
}

// A 1.44M disk whose boot record says 9 sectors a track, imaged with its real tracks of
// 18: libdsk takes 160 cylinders of 9 from the boot record, and every sector past the
// first nine of a track would be looked for, and written, in the wrong place. The drive
// counts the tracks instead and reads every sector where the raw image has it.
TEST(ContainerDrive, TheTracksNotTheBootRecordGiveAContainersGeometry) {
  const fixture::TempDir dir;
  const fs::path raw = raw_floppy(dir, "disk.img", "1.44M");
  std::vector<uint8_t> bytes = fixture::read_file(raw);
  // The boot record keeps this as a 16-bit little-endian word at offset 24, so both bytes are set.
  // `bytes` is changed before the disk is imaged and serves again as the expected contents at the
  // end.
  bytes[24] = 9;  // sectors a track
  bytes[25] = 0;
  fixture::write_file(raw, bytes);
  const fs::path container = dir / "disk.imd";
  // The format is given by name so that the tool lays down tracks of 18 and does not follow the
  // altered boot record.
  fixture::dsktrans(raw, container, "imd", {"-format", "ibm1440"});
  const std::unique_ptr<platform::Drive> drive =
      platform::open_image_drive(container.string(), true);
  ASSERT_TRUE(drive->parameters().has_value()) << drive->io_error();
  const platform::Geometry g = *drive->parameters();
  // The total size could not tell the two geometries apart: 160 * 2 * 9 and 80 * 2 * 18 are both
  // 2880 sectors. Each number has to be checked by itself.
  EXPECT_EQ(g.sectors_per_track, 18U);
  EXPECT_EQ(g.heads, 2U);
  EXPECT_EQ(g.cylinders, 80U);
  EXPECT_TRUE(read_all(*drive) == bytes) << "a sector was read from another place";
}

TEST(ContainerDrive, ARawImageOfADiskettesSizeStaysRaw) {
  const fixture::TempDir dir;
  const fs::path raw = raw_floppy(dir, "disk.img");
  const std::unique_ptr<platform::Drive> drive = platform::open_image_drive(raw.string(), true);
  EXPECT_EQ(drive->format_name(), "");
  // 80 cylinders * 2 heads * 9 sectors * 512 bytes, the same size a 720K container reports for its
  // medium.
  EXPECT_EQ(drive->medium_bytes(), 737280U);
}

// A 720K IMD whose sector 3 of cylinder 0, head 0 (LBA 2) was read with a CRC error and
// whose sector 5 (LBA 4) could not be read at all.
struct MarkedImd {
  // Members are initialized in the order they are declared, and `raw` is made inside `dir`, so
  // `dir` has to stay first; `imd` in turn is converted from `raw`.
  fixture::TempDir dir;
  fs::path raw;
  fs::path imd;
  MarkedImd() : raw(raw_floppy(dir, "disk.img")), imd(dir / "disk.imd") {
    fixture::dsktrans(raw, imd, "imd");
    std::vector<uint8_t> bytes = fixture::read_file(imd);
    // Sector numbers here are the 1-based ones of the track. Only the ImageDisk file is marked;
    // `raw` keeps good bytes for both sectors and so remains the reference for what they held.
    bytes = fixture::mark_imd_sector(bytes, 0, 0, 3, ImdRecord::kDataError);
    bytes = fixture::mark_imd_sector(bytes, 0, 0, 5, ImdRecord::kUnavailable);
    fixture::write_file(imd, bytes);
  }
};

TEST(ContainerDrive, RecordedBadSectorsAnswerTheirStatusAndTheSectorsBefore) {
  const MarkedImd m;
  const std::vector<uint8_t> raw = fixture::read_file(m.raw);
  struct Case {
    const char* what;
    uint8_t sector, count;
    uint8_t status, moved;
  };
  // The status is that of the first bad sector met, and `moved` counts the good ones before it.
  // Sectors 1 to 4 stop at 3, giving 0x10 (CRC error) with 2 moved; sectors 4 to 6 stop at 5,
  // giving 0x04 (sector not found) with 1 moved.
  const Case kCases[] = {
      {"a good sector", 1, 1, 0x00, 1},
      {"through the CRC sector", 1, 4, 0x10, 2},
      {"the CRC sector alone", 3, 1, 0x10, 0},
      {"the good one between", 4, 1, 0x00, 1},
      {"through the missing sector", 4, 3, 0x04, 1},
      {"past both", 6, 4, 0x00, 4},
  };
  const std::unique_ptr<platform::Drive> drive = platform::open_image_drive(m.imd.string(), true);
  for (const Case& c : kCases) {
    // The filler shows which parts of the buffer the drive wrote: whatever lies past `moved` must
    // still be 0xEE.
    std::vector<uint8_t> buffer(c.count * kSector, 0xEE);
    const platform::TransferResult r =
        drive->transfer(DiskOp::kRead, 0, 0, c.sector, c.count, buffer);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.moved, c.moved) << c.what;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::vector<uint8_t> got(
          buffer.begin() + static_cast<std::ptrdiff_t>(i * kSector),
          buffer.begin() + static_cast<std::ptrdiff_t>((i + 1) * kSector));
      if (i < c.moved) {
        // On cylinder 0 head 0 the LBA is the sector number less one, so the case that starts at
        // sector 4 compares its first sector with LBA 3.
        EXPECT_EQ(got, sector_of(raw, c.sector - 1 + i)) << c.what << " sector " << i;
      } else {
        EXPECT_EQ(got, std::vector<uint8_t>(kSector, 0xEE))
            << c.what << ": a recorded bad sector's bytes were handed out as data";
      }
    }
  }
}

TEST(ContainerDrive, SectorsWrittenWholeAreRecordedGoodAndTheRestOfTheImageKept) {
  const MarkedImd m;
  std::vector<uint8_t> expected = fixture::read_file(m.raw);
  std::vector<uint8_t> data(4 * kSector);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  {
    // The inner scope closes the drive before the file is converted below, since an open writable
    // drive holds its image locked against other openers.
    const std::unique_ptr<platform::Drive> drive =
        platform::open_image_drive(m.imd.string(), false);
    ASSERT_FALSE(drive->read_only()) << drive->io_error();
    // Sectors 2 to 5 (LBA 1 to 4): the CRC one and the one without data among them.
    const platform::TransferResult r = drive->transfer(DiskOp::kWrite, 0, 0, 2, 4, data);
    EXPECT_EQ(r.status, platform::kDiskOk) << drive->io_error();
    EXPECT_TRUE(drive->unchanged()) << "its own save is no change by another program";
    std::vector<uint8_t> back(4 * kSector);
    // Read through the same drive, so the two sectors that were bad must answer as good at once,
    // without the image being opened again.
    EXPECT_EQ(drive->transfer(DiskOp::kRead, 0, 0, 2, 4, back).status, platform::kDiskOk);
    EXPECT_EQ(back, data);
  }
  const std::vector<uint8_t> imd = fixture::read_file(m.imd);
  // 0x01 is ImageDisk's record type for normal data stored in full. The written pattern is not one
  // repeated byte, so the compressed type does not apply.
  EXPECT_EQ(fixture::imd_record_type(imd, 0, 0, 3), 0x01) << "still recorded bad";
  EXPECT_EQ(fixture::imd_record_type(imd, 0, 0, 5), 0x01) << "still without data";
  EXPECT_TRUE(partial_files(m.dir).empty()) << "the copy the save was written into is left";
  // Back to raw through libdsk's own tool, which stops at a sector it cannot read.
  fixture::dsktrans(m.imd, m.dir / "back.img", "raw");
  // LBA 1 to 4 are bytes 512 to 2559. The rest of `expected` is the untouched raw image, so the
  // comparison also proves that no other sector moved or changed.
  std::copy(data.begin(), data.end(), expected.begin() + kSector);
  EXPECT_TRUE(fixture::read_file(m.dir / "back.img") == expected);
}

TEST(ContainerDrive, AWriteThatWouldReachASectorTheImageLacksWritesNothing) {
  const fixture::TempDir dir;
  const fs::path raw = raw_floppy(dir, "disk.img");
  const fs::path imd = dir / "disk.imd";
  // The boot record says 80 cylinders; the image holds 79.
  fixture::dsktrans(raw, imd, "imd", {"-last", "78"});
  const std::vector<uint8_t> before = fixture::read_file(imd);
  const std::unique_ptr<platform::Drive> drive = platform::open_image_drive(imd.string(), false);
  std::vector<uint8_t> data(2 * kSector, 0x55);
  // Cylinder 79 lies within the geometry the boot record claims but not within the image, and the
  // answer is that the sector is not found.
  EXPECT_EQ(drive->transfer(DiskOp::kRead, 79, 0, 1, 1, data).status,
            platform::kDiskSectorNotFound);
  // The run crosses the end of the image. Its first sector is (78 * 2 + 1) * 9 + 8 = LBA 1421, the
  // last one held; the second is LBA 1422, on the absent cylinder 79.
  const platform::TransferResult r = drive->transfer(DiskOp::kWrite, 78, 1, 9, 2, data);
  EXPECT_EQ(r.status, platform::kDiskSectorNotFound);
  // Unlike a read, which hands over the good sectors before a bad one, a write moves nothing, even
  // though its first sector exists.
  EXPECT_EQ(r.moved, 0);
  EXPECT_TRUE(fixture::read_file(imd) == before);
}

TEST(ContainerDrive, AnImageChangedByAnotherProgramIsNotWrittenOver) {
  const MarkedImd m;
  const std::unique_ptr<platform::Drive> drive = platform::open_image_drive(m.imd.string(), false);
  ASSERT_TRUE(drive->unchanged());
  // Another program rewrites the image in place, its size kept.
  std::vector<uint8_t> theirs = fixture::read_file(m.imd);
  // One flipped byte leaves the length as it was, so comparing sizes would not notice the change.
  theirs[theirs.size() - 1] ^= 0xFF;
  fixture::write_file(m.imd, theirs);
  EXPECT_FALSE(drive->unchanged());
  std::vector<uint8_t> data(kSector, 0x66);
  // Sector 1 is recorded good, so the outside change is the only ground for this write to fail.
  EXPECT_EQ(drive->transfer(DiskOp::kWrite, 0, 0, 1, 1, data).status, platform::kDiskIoError);
  EXPECT_NE(drive->io_error().find("changed by another program"), std::string::npos)
      << drive->io_error();
  // The file must hold the other program's bytes, not those the drive opened: the refused write
  // may neither add its sector nor restore the earlier contents.
  EXPECT_TRUE(fixture::read_file(m.imd) == theirs);
  EXPECT_TRUE(partial_files(m.dir).empty());
}

// With an output path the disk opened is only a source. The first write makes the copy, and from
// then on the drive reads and writes that copy; if the copy cannot be made, the write fails and no
// output file is left.
TEST(ContainerDrive, AnOutputTakesEveryWriteAndTheDiskNone) {
  struct Case {
    const char* what;
    bool container;  // the marked ImageDisk image, else its raw image
    const char* output;
    const char* outside;  // what another program does before the first write
  };
  const Case kCases[] = {
      {"ImageDisk to ImageDisk", true, "out.imd", ""},
      {"raw to raw", false, "out.img", ""},
      {"ImageDisk rewritten in place meanwhile", true, "out.imd", "rewrite"},
      {"raw replaced meanwhile", false, "out.img", "replace"},
      {"into a folder that is not there", true, "none/out.imd", ""},
      {"raw into a folder that is not there", false, "none/out.img", ""},
  };
  for (const Case& c : kCases) {
    const MarkedImd m;
    const fs::path disk = c.container ? m.imd : m.raw;
    const std::vector<uint8_t> before = fixture::read_file(disk);
    const fs::path output = m.dir / c.output;
    std::unique_ptr<platform::Drive> drive =
        platform::open_image_drive(disk.string(), false, {}, output.string());
    ASSERT_TRUE(drive->parameters().has_value()) << c.what << ": " << drive->io_error();
    EXPECT_FALSE(drive->read_only()) << c.what;
    std::vector<uint8_t> theirs = before;
    if (std::string(c.outside) == "rewrite") {
      theirs.back() ^= 0xFF;
      fixture::write_file(disk, theirs);
    } else if (std::string(c.outside) == "replace") {
      // The replacement has the very same bytes under a new file, so contents alone cannot reveal
      // it; the drive has to notice that the name now leads to another file.
      fixture::write_file(m.dir / "other", theirs);
      fs::rename(m.dir / "other", disk);
    }
    // Sector 3 of track 0 is recorded with a data error in the ImageDisk image.
    std::vector<uint8_t> first(kSector, 0x11);
    std::vector<uint8_t> second(2 * kSector, 0x22);
    // A write must fail when the source was touched after opening, or when the output name has a
    // slash, which in these cases means a folder that does not exist.
    const bool fails =
        !std::string(c.outside).empty() || std::string(c.output).find('/') != std::string::npos;
    EXPECT_EQ(drive->transfer(DiskOp::kWrite, 0, 0, 3, 1, first).status,
              fails ? platform::kDiskIoError : platform::kDiskOk)
        << c.what << ": " << drive->io_error();
    // `theirs` equals `before` unless the case rewrote the disk, so this one check covers both an
    // untouched source and one altered from outside.
    EXPECT_TRUE(fixture::read_file(disk) == theirs) << c.what;
    EXPECT_TRUE(partial_files(m.dir).empty()) << c.what;
    if (fails) {
      EXPECT_FALSE(fs::exists(output)) << c.what;
      continue;
    }
    // The drive is over the copy now: the second write goes there, and reads see both.
    EXPECT_EQ(drive->transfer(DiskOp::kWrite, 1, 1, 8, 2, second).status, platform::kDiskOk)
        << c.what << ": " << drive->io_error();
    EXPECT_TRUE(fixture::read_file(disk) == before) << c.what;
    std::vector<uint8_t> back(kSector);
    // This sector was written before the last transfer and lies on another track, so the second
    // write must not have dropped the first.
    EXPECT_EQ(drive->transfer(DiskOp::kRead, 0, 0, 3, 1, back).status, platform::kDiskOk);
    EXPECT_TRUE(back == first) << c.what;
    drive.reset();  // the copy is held under its lock until then
    const std::unique_ptr<platform::Drive> copy = platform::open_image_drive(output.string(), true);
    // The raw image serves as the base for both kinds of disk, because marking changed only the
    // records of sectors 3 and 5. Sector 3 is overwritten by `first`, and sector 5 is excepted in
    // the loop.
    std::vector<uint8_t> expected = fixture::read_file(m.raw);
    std::copy(first.begin(), first.end(), expected.begin() + 2 * kSector);
    // Cylinder 1 head 1 is track 3 and sector 8 is the eighth in it, so the write began at LBA 3 *
    // 9 + 7 = 34, byte 17408, and filled that track to its end.
    std::copy(second.begin(), second.end(), expected.begin() + (3 * 9 + 7) * kSector);
    // In the ImageDisk copy the sector recorded without data (sector 5 of track 0, logical
    // 4) is recorded so still; every other sector reads as written.
    std::size_t differing = 0;
    // One sector is read at a time so that the missing one cannot cut short a longer read and hide
    // the sectors after it.
    for (uint64_t lba = 0; lba < expected.size() / kSector; ++lba) {
      const platform::BlockResult r = copy->read_blocks(lba, 1, back);
      const bool missing = c.container && lba == 4;
      EXPECT_EQ(r.status, missing ? platform::kDiskSectorNotFound : platform::kDiskOk)
          << c.what << ": sector " << lba;
      // The sum counts mismatches instead of reporting each one. The missing sector is left out
      // because its read fails and `back` then holds none of its data.
      differing += !missing && back != sector_of(expected, lba) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0U) << c.what;
  }
}

// The second opening asks only to read and is refused all the same. A refused opening still
// returns a drive object; the failure shows in its absent parameters and its error text.
TEST(ContainerDrive, ASecondOpeningOfALockedImageIsRefused) {
  const MarkedImd m;
  const std::unique_ptr<platform::Drive> first = platform::open_image_drive(m.imd.string(), false);
  ASSERT_TRUE(first->parameters().has_value());
  const std::unique_ptr<platform::Drive> second = platform::open_image_drive(m.imd.string(), true);
  EXPECT_FALSE(second->parameters().has_value());
  EXPECT_EQ(second->io_error(), m.imd.string() + " is in use by another program");
}

TEST(ContainerDrive, TeleDiskIsReadOnlyWithItsReason) {
  const fixture::TempDir dir;
  const fs::path raw = raw_floppy(dir, "disk.img");
  const fs::path td0 = dir / "disk.td0";
  fixture::dsktrans(raw, td0, "tele");
  const std::vector<uint8_t> before = fixture::read_file(td0);
  // Opened with writing allowed, so the read-only state checked below comes from the format and
  // not from the caller.
  const std::unique_ptr<platform::Drive> drive = platform::open_image_drive(td0.string(), false);
  EXPECT_EQ(drive->format_name(), "tele");
  EXPECT_TRUE(drive->read_only());
  EXPECT_EQ(drive->read_only_reason(),
            "TeleDisk images are read-only; `--output FILE` writes a repaired copy");
  EXPECT_TRUE(read_all(*drive) == fixture::read_file(raw));
  std::vector<uint8_t> data(kSector, 0x77);
  // The answer is write-protected, not an I/O error, so a program using the drive sees what it
  // would see with a protected diskette.
  EXPECT_EQ(drive->transfer(DiskOp::kWrite, 0, 0, 2, 1, data).status,
            platform::kDiskWriteProtected);
  EXPECT_TRUE(fixture::read_file(td0) == before);
}

TEST(ContainerDrive, ACorruptContainerIsRefusedWithItsReason) {
  const fixture::TempDir dir;
  const fs::path raw = raw_floppy(dir, "disk.img");
  fixture::dsktrans(raw, dir / "good.imd", "imd");
  const std::vector<uint8_t> good = fixture::read_file(dir / "good.imd");
  const fs::path big = dir / "big.img";
  const fixture::ProcessResult made =
      fixture::run_process(std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy",
                           {"--sector-size", "1024", "720K", big.string()}, {}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  fixture::dsktrans(big, dir / "big.imd", "imd");

  std::vector<uint8_t> wrong_header = good;
  wrong_header[2] = 'X';
  // An ImageDisk file opens with a text header and comment ended by 0x1A. One past that byte is
  // the first track's header: mode, cylinder, head, sector count, size code.
  const auto comment_end =
      std::find(good.begin(), good.end(), 0x1A) - good.begin() + 1;  // the first track's
  std::vector<uint8_t> bad_size_code = good;
  // The code means 128 << code bytes, so 2 stands for 512 and 6, the largest defined, for 8192.
  bad_size_code[static_cast<std::size_t>(comment_end) + 4] = 0x09;  // its sector size code
  std::vector<uint8_t> bad_record = good;
  // The first track's first sector record, past its five-byte header and sector map.
  bad_record[static_cast<std::size_t>(comment_end) + 5 + good[comment_end + 3]] = 0xEB;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;  // what the reason says
  };
  // Most cases fail as ImageDisk files. The one cut after its comment has a whole header but no
  // track, so the reason expected there is about sectors instead.
  const Case kCases[] = {
      {"a sector record of no type IMD knows", bad_record, "as imd"},
      {"cut short in its first track", {good.begin(), good.begin() + 600}, "as imd"},
      {"cut short after its comment",
       {good.begin(), good.begin() + comment_end},
       "512-byte sectors"},
      {"a wrong header", wrong_header, "as imd"},
      {"a sector size code past 6", bad_size_code, "as imd"},
      {"sectors of 1024 bytes", fixture::read_file(dir / "big.imd"),
       "has sectors of 1024 bytes; quelby reads 512-byte sectors"},
      {"empty", {}, "as imd"},
  };
  for (const Case& c : kCases) {
    const fs::path path = dir / "case.imd";
    fixture::write_file(path, c.bytes);
    // Started before the opening, so that complaints from both the opening and the read are
    // caught. gtest allows one stderr capture at a time, so each pass must collect its own before
    // the next begins.
    testing::internal::CaptureStderr();
    // The format is named so that the refusal comes from reading the file as ImageDisk, whatever
    // detection would make of a broken header or an empty file.
    const std::unique_ptr<platform::Drive> drive =
        platform::open_image_drive(path.string(), true, "imd");
    EXPECT_FALSE(drive->parameters().has_value()) << c.what;
    std::vector<uint8_t> buffer(kSector);
    // A refused drive can still be called: it answers not ready instead of needing a check by the
    // caller first.
    EXPECT_EQ(drive->transfer(DiskOp::kRead, 0, 0, 1, 1, buffer).status, platform::kDiskNotReady)
        << c.what;
    // libdsk's own complaints never reach the terminal.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_NE(drive->io_error().find(c.reason), std::string::npos)
        << c.what << ": " << drive->io_error();
  }
}

TEST(ContainerDrive, AnUnknownFormatIsRefusedAndTheKnownOnesListed) {
  const fixture::TempDir dir;
  const fs::path raw = raw_floppy(dir, "disk.img");
  // The image itself is good, so the format's name is the only thing that can be refused.
  const std::unique_ptr<platform::Drive> drive =
      platform::open_image_drive(raw.string(), true, "nonesuch");
  EXPECT_FALSE(drive->parameters().has_value());
  EXPECT_EQ(drive->io_error(), "unknown image format 'nonesuch' ('quelby --help' lists them)");
  const std::vector<std::string> formats = platform::container_formats();
  // Only these names are required; a libdsk that offers more formats still passes, unless one of
  // them is in the list below, which must stay out.
  for (const char* type : {"imd", "tele", "dsk", "edsk", "copyqm", "apridisk", "qrst", "cfi"}) {
    EXPECT_NE(std::find(formats.begin(), formats.end(), type), formats.end()) << type;
  }
  for (const char* type : {"raw", "floppy", "ldbs", "remote"}) {
    EXPECT_EQ(std::find(formats.begin(), formats.end(), type), formats.end()) << type;
  }
}

}  // namespace
