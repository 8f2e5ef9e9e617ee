// What a disk image format answers for itself: a drive's geometry and its record of sectors
// known bad, as INT 13h hands them to the program.
#include <gtest/gtest.h>

#include <map>

#include "memory_machine.h"

namespace {

using platform::DiskOp;

// A drive as a container format gives one: its geometry and its record of sectors are its
// own, not what the size table says of its bytes; every touch of the medium is kept.
class RecordedDrive : public platform::MemoryDrive {
 public:
  struct Touch {
    DiskOp op;
    uint64_t offset;
    std::size_t bytes;
  };

  RecordedDrive(std::vector<uint8_t> bytes, platform::Geometry geometry)
      : MemoryDrive(std::move(bytes)), geometry_(geometry) {}
  /// Reads of `lba` answer `status`; so do writes when `writes_too`.
  void record(uint64_t lba, uint8_t status, bool writes_too) {
    reads_[lba] = status;
    if (writes_too) {
      writes_[lba] = status;
    }
  }
  const std::vector<Touch>& touches() const { return touches_; }

 protected:
  platform::Geometry geometry() const override { return geometry_; }
  std::optional<uint8_t> known_status(DiskOp op, uint64_t lba) const override {
    const std::map<uint64_t, uint8_t>& known = op == DiskOp::kRead ? reads_ : writes_;
    const auto it = known.find(lba);
    return it == known.end() ? std::nullopt : std::optional<uint8_t>(it->second);
  }
  bool read_at(uint64_t offset, std::span<uint8_t> data) override {
    touches_.push_back({DiskOp::kRead, offset, data.size()});
    return MemoryDrive::read_at(offset, data);
  }
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override {
    touches_.push_back({DiskOp::kWrite, offset, data.size()});
    return MemoryDrive::write_at(offset, data);
  }

 private:
  platform::Geometry geometry_;
  std::map<uint64_t, uint8_t> reads_;
  std::map<uint64_t, uint8_t> writes_;
  std::vector<Touch> touches_;
};

std::vector<uint8_t> numbered_image(std::size_t bytes) {
  std::vector<uint8_t> image(bytes);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(i / 512 * 3 + i % 7);
  }
  return image;
}

// 720 sectors, a 360K image by its size (2 heads, 9 sectors a track), that its format
// records as 72 cylinders of one head and 10 sectors: cylinder 1 starts at LBA 10, not 18.
// LBA 12 was read with a CRC error, LBA 15 is missing.
std::unique_ptr<RecordedDrive> recorded_360k() {
  auto drive =
      std::make_unique<RecordedDrive>(numbered_image(368640), platform::Geometry{1, 10, 72, 512});
  drive->record(12, platform::kDiskDataError, false);  // rewriting it mends it
  drive->record(15, platform::kDiskSectorNotFound, true);
  return drive;
}

platform::Registers disk_request(uint8_t ah, uint8_t cylinder, uint8_t head, uint8_t sector,
                                 uint8_t count, std::vector<uint8_t>& buffer) {
  platform::Registers r;
  r.set_ah(ah);
  r.set_al(count);
  r.set_ch(cylinder);
  r.set_dh(head);
  r.set_cl(sector);
  r.buffer = buffer.data();
  r.buffer_capacity = buffer.size();
  platform::disk_service(r);
  return r;
}

TEST(DriveFormat, AReadStopsAtTheFirstSectorOfKnownStatusHavingMovedThoseBefore) {
  struct Case {
    const char* what;
    uint8_t cylinder, head, sector, count;
    uint8_t ah, al;
    uint64_t lba;  // of the first sector asked
  };
  const Case kCases[] = {
      {"a sector by the drive's geometry", 1, 0, 1, 1, 0x00, 1, 10},
      {"the CRC sector alone", 1, 0, 3, 1, 0x10, 0, 12},
      {"the missing sector alone", 1, 0, 6, 1, 0x04, 0, 15},
      {"through the CRC sector: the two before it", 1, 0, 1, 5, 0x10, 2, 10},
      {"between the two", 1, 0, 4, 2, 0x00, 2, 13},
      {"from past the CRC sector through the missing one", 1, 0, 4, 4, 0x04, 2, 13},
      {"through both: the first one's status", 1, 0, 2, 8, 0x10, 1, 11},
      {"the last sector of the medium", 71, 0, 10, 1, 0x00, 1, 719},
      {"past the end: nothing read", 71, 0, 10, 2, 0x04, 0, 719},
  };
  for (const Case& c : kCases) {
    platform::MemoryMachine machine;
    std::unique_ptr<RecordedDrive> owned = recorded_360k();
    const RecordedDrive& drive = *owned;
    machine.drives[0] = std::move(owned);
    platform::install(&machine);
    std::vector<uint8_t> buffer(c.count * 512U, 0xEE);
    const platform::Registers r = disk_request(0x02, c.cylinder, c.head, c.sector, c.count, buffer);
    EXPECT_EQ(r.ah(), c.ah) << c.what;
    EXPECT_EQ(r.al(), c.al) << c.what;
    const auto moved = static_cast<std::ptrdiff_t>(c.al) * 512;
    const auto from = machine.drives[0]->bytes().begin() + static_cast<std::ptrdiff_t>(c.lba) * 512;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + moved, from)) << c.what;
    EXPECT_TRUE(
        std::all_of(buffer.begin() + moved, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
        << c.what << ": a byte from the known sector on was filled";
    // The known sector is answered from the record: the medium gives only what moved.
    if (c.al == 0) {
      EXPECT_TRUE(drive.touches().empty()) << c.what;
    } else {
      ASSERT_EQ(drive.touches().size(), 1U) << c.what;
      EXPECT_EQ(drive.touches()[0].offset, c.lba * 512) << c.what;
      EXPECT_EQ(drive.touches()[0].bytes, c.al * 512U) << c.what;
    }
  }
}

TEST(DriveFormat, AWriteThatWouldReachASectorOfKnownStatusWritesNothing) {
  struct Case {
    const char* what;
    uint8_t sector, count;  // on cylinder 1, head 0: LBA 9 + sector
    uint8_t ah, al;
  };
  const Case kCases[] = {
      {"over the CRC sector, which a write mends", 1, 5, 0x00, 5},
      {"onto the missing sector", 6, 1, 0x04, 0},
      {"through the missing sector, good ones before it", 4, 4, 0x04, 0},
  };
  // The CHS write (AH=03h) and the write by logical block (AH=43h) alike.
  for (const bool extended : {false, true}) {
    for (const Case& c : kCases) {
      platform::MemoryMachine machine;
      std::unique_ptr<RecordedDrive> owned = recorded_360k();
      const RecordedDrive& drive = *owned;
      machine.drives[0] = std::move(owned);
      platform::install(&machine);
      const std::vector<uint8_t> before = machine.drives[0]->bytes();
      std::vector<uint8_t> buffer(c.count * 512U, 0x5A);
      uint8_t ah = 0;
      uint16_t moved = 0;
      if (extended) {
        platform::DiskAddressPacket packet;
        packet.count = c.count;
        packet.buffer = buffer.data();
        packet.buffer_capacity = buffer.size();
        packet.lba = 9U + c.sector;
        platform::Registers r;
        r.set_ah(0x43);
        r.packet = &packet;
        platform::disk_service(r);
        ah = r.ah();
        moved = packet.count;
      } else {
        const platform::Registers r = disk_request(0x03, 1, 0, c.sector, c.count, buffer);
        ah = r.ah();
        moved = r.al();
      }
      EXPECT_EQ(ah, c.ah) << c.what << (extended ? " (AH=43h)" : "");
      EXPECT_EQ(moved, c.al) << c.what << (extended ? " (AH=43h)" : "");
      const std::vector<uint8_t>& after = machine.drives[0]->bytes();
      const auto first = static_cast<std::ptrdiff_t>(9 + c.sector) * 512;
      if (c.al == 0) {
        EXPECT_EQ(after, before) << c.what;
        EXPECT_TRUE(drive.touches().empty()) << c.what;
        continue;
      }
      EXPECT_TRUE(std::all_of(after.begin() + first, after.begin() + first + c.al * 512,
                              [](uint8_t b) { return b == 0x5A; }))
          << c.what;
      EXPECT_TRUE(std::equal(after.begin() + first + c.al * 512, after.end(),
                             before.begin() + first + c.al * 512))
          << c.what;
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + first, before.begin())) << c.what;
    }
  }
}

TEST(DriveFormat, DriveParametersAreTheDrivesGeometry) {
  struct Case {
    const char* what;
    platform::Geometry geometry;
    uint8_t ah;
    uint16_t cx;  // last cylinder, its bits 9-8 over the sectors a track
    uint16_t dx;  // last head, drives
  };
  const Case kCases[] = {
      {"one head, ten sectors, 72 cylinders", {1, 10, 72, 512}, 0x00, 0x470A, 0x0001},
      {"300 cylinders: the high bits in CL", {2, 18, 300, 512}, 0x00, 0x2B52, 0x0101},
      {"no head", {0, 18, 80, 512}, 0x80, 0x0000, 0x0000},
      {"no sector a track", {2, 0, 80, 512}, 0x80, 0x0000, 0x0000},
      {"no cylinder", {2, 18, 0, 512}, 0x80, 0x0000, 0x0000},
      {"sectors of no bytes", {2, 18, 80, 0}, 0x80, 0x0000, 0x0000},
  };
  for (const Case& c : kCases) {
    platform::MemoryMachine machine;
    machine.drives[0] = std::make_unique<RecordedDrive>(numbered_image(368640), c.geometry);
    platform::install(&machine);
    platform::Registers r;
    r.set_ah(0x08);
    platform::disk_service(r);
    EXPECT_EQ(r.ah(), c.ah) << c.what;
    EXPECT_EQ(r.cx, c.cx) << c.what;
    EXPECT_EQ(r.dx, c.dx) << c.what;
    // A geometry no sector can be addressed by is no medium to transfer from either.
    std::vector<uint8_t> buffer(512, 0xEE);
    EXPECT_EQ(disk_request(0x02, 0, 0, 1, 1, buffer).ah(), c.ah == 0x00 ? 0x00 : 0x80) << c.what;
  }
}

TEST(DriveFormat, SectorsAreAsLongAsTheDriveSays) {
  struct Case {
    const char* what;
    uint8_t sector;
    std::size_t capacity;
    uint8_t ah, al;
  };
  const Case kCases[] = {
      {"the second sector starts at byte 1024", 2, 1024, 0x00, 1},
      {"the last sector of the medium", 20, 1024, 0x00, 1},
      {"one past it", 21, 1024, 0x04, 0},
      {"a sector larger than its buffer", 2, 1023, 0x09, 0},
  };
  for (const Case& c : kCases) {
    platform::MemoryMachine machine;
    // 20 sectors of 1024 bytes, one track of one head.
    machine.drives[0] = std::make_unique<RecordedDrive>(numbered_image(20 * 1024),
                                                        platform::Geometry{1, 20, 1, 1024});
    platform::install(&machine);
    std::vector<uint8_t> buffer(c.capacity, 0xEE);
    const platform::Registers r = disk_request(0x02, 0, 0, c.sector, 1, buffer);
    EXPECT_EQ(r.ah(), c.ah) << c.what;
    EXPECT_EQ(r.al(), c.al) << c.what;
    const auto from = machine.drives[0]->bytes().begin() + (c.sector - 1) * 1024;
    if (c.al == 1) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), from)) << c.what;
    } else {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }))
          << c.what;
    }
  }
}

}  // namespace
