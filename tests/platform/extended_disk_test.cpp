// INT 13h AH=41h, 42h and 48h: the extended disk services, as a program on a large disk
// calls them.
#include <gtest/gtest.h>

#include "memory_machine.h"

namespace {

constexpr std::size_t kBlocks = 100000;  // a disk past CHS reach: 51 MB

// Puts one drive in slot 0 and leaves slot 1 empty, so DL 0 reaches a disk and DL 1 stands for a
// missing drive B:. The tests pass registers to platform::disk_service, which finds its drives
// through the machine installed here; they touch machine_ directly only to inject failures, set
// read-only or look at the bytes.
class ExtendedDisk : public ::testing::Test {
 protected:
  // Runs before each test, and the tests that damage or write the disk also call it once per case.
  // It must therefore stay repeatable: it replaces the whole drive, which drops earlier writes,
  // injected failures and the read-only setting.
  void SetUp() override {
    std::vector<uint8_t> bytes(kBlocks * 512);
    // Every block starts with its own number, so that a read shows which blocks it moved.
    for (std::size_t b = 0; b < kBlocks; ++b) {
      // The number is stored low byte first in three bytes, since 100000 does not fit in two.
      // Block 70000 is 11170h and starts 70h 11h 01h. The other 509 bytes stay zero, which the
      // write test relies on.
      bytes[b * 512] = static_cast<uint8_t>(b & 0xFF);
      bytes[b * 512 + 1] = static_cast<uint8_t>((b >> 8) & 0xFF);
      bytes[b * 512 + 2] = static_cast<uint8_t>((b >> 16) & 0xFF);
    }
    machine_.drives[0] = std::make_unique<platform::MemoryDrive>(std::move(bytes));
    platform::install(&machine_);
  }
  // Undoes the numbering of SetUp for the i-th block of a buffer, which must hold at least i * 512
  // + 3 bytes.
  static uint32_t block_number(const std::vector<uint8_t>& buffer, std::size_t i) {
    return buffer[i * 512] | (buffer[i * 512 + 1] << 8) | (buffer[i * 512 + 2] << 16);
  }
  platform::MemoryMachine machine_;
};

TEST_F(ExtendedDisk, InstallationCheckAnswersPacketAccessOnlyToItsSignature) {
  struct Case {
    const char* what;
    uint16_t bx;
    uint8_t dl;
    bool supported;
  };
  const Case kCases[] = {
      {"drive A: with 55AAh", 0x55AA, 0, true},
      {"drive A: without the signature", 0x1234, 0, false},
      {"no drive B:", 0x55AA, 1, false},
  };
  for (const Case& c : kCases) {
    platform::Registers r;
    r.set_ah(0x41);
    r.bx = c.bx;
    r.set_dl(c.dl);
    platform::disk_service(r);
    EXPECT_EQ(r.carry, !c.supported) << c.what;
    if (c.supported) {
      // The signature comes back with its bytes exchanged, 55AAh in and AA55h out. Of CX only bit
      // 0 is checked, so further feature bits may be set without failing the test.
      EXPECT_EQ(r.bx, 0xAA55) << c.what;
      EXPECT_EQ(r.cx & 0x0001, 1) << c.what << ": packet access";
    } else {
      EXPECT_EQ(r.ah(), platform::kDiskBadRequest) << c.what;
      EXPECT_EQ(r.bx, c.bx) << c.what << ": BX untouched";
    }
  }
}

TEST_F(ExtendedDisk, ReadMovesTheBlocksOfThePacketWithinItsBuffer) {
  struct Case {
    const char* what;
    uint64_t lba;
    uint16_t count;
    std::size_t capacity;  // bytes the buffer holds
    uint8_t packet_size;
    uint8_t status;
    uint16_t moved;  // the packet's count on return
  };
  // Requests that leave the disk must move nothing, not even the blocks that exist: block 99999
  // with count 2 would need block 100000, one past the last. UINT64_MAX + 2 wraps to 1, so a range
  // check that simply adds would take it for a valid end. Two blocks need 1024 bytes, hence the
  // refusal at 1023.
  const Case kCases[] = {
      {"one block past CHS reach", 70000, 1, 512, 0x10, platform::kDiskOk, 1},
      {"128 blocks (64 KB) at once", 1000, 128, 128 * 512, 0x10, platform::kDiskOk, 128},
      {"the last block", kBlocks - 1, 1, 512, 0x10, platform::kDiskOk, 1},
      {"a packet of the longer form", 5, 2, 1024, 0x18, platform::kDiskOk, 2},
      {"count 0", 5, 0, 512, 0x10, platform::kDiskBadRequest, 0},
      {"a packet too short", 5, 1, 512, 0x0F, platform::kDiskBadRequest, 0},
      {"running past the end", kBlocks - 1, 2, 1024, 0x10, platform::kDiskSectorNotFound, 0},
      {"wholly past the end", kBlocks, 1, 512, 0x10, platform::kDiskSectorNotFound, 0},
      {"an LBA that would wrap", UINT64_MAX, 2, 1024, 0x10, platform::kDiskSectorNotFound, 0},
      {"a buffer one byte too small", 10, 2, 1023, 0x10, platform::kDiskBufferTooSmall, 0},
  };
  for (const Case& c : kCases) {
    // The buffer has a guard byte past its capacity, which no transfer may touch.
    std::vector<uint8_t> buffer(c.capacity + 1, 0xEE);
    platform::DiskAddressPacket packet;
    packet.size = c.packet_size;
    packet.count = c.count;
    packet.buffer = buffer.data();
    // One less than the vector really holds, so the guard byte lies outside what the service is
    // told it may use.
    packet.buffer_capacity = c.capacity;
    packet.lba = c.lba;
    platform::Registers r;
    r.set_ah(0x42);
    r.packet = &packet;
    platform::disk_service(r);
    EXPECT_EQ(r.ah(), c.status) << c.what;
    EXPECT_EQ(r.carry, c.status != platform::kDiskOk) << c.what;
    // The count works both ways: blocks wanted going in, blocks moved coming out. A refused
    // request has to set it to 0.
    EXPECT_EQ(packet.count, c.moved) << c.what;
    // Runs only over the blocks reported as moved, so refused cases compare none. For the
    // 128-block case the last one, i = 127, must carry number 1127.
    for (uint16_t i = 0; i < c.moved; ++i) {
      ASSERT_EQ(block_number(buffer, i), c.lba + i) << c.what << ": block " << i;
    }
    EXPECT_EQ(buffer[c.capacity], 0xEE) << c.what << ": a byte past the buffer was touched";
  }
}

TEST_F(ExtendedDisk, ReadWithoutAPacketOrADriveFails) {
  // The packet pointer is left unset, so there is no count to report back and only AH and the
  // carry flag tell of the failure.
  platform::Registers none;
  none.set_ah(0x42);
  platform::disk_service(none);
  EXPECT_EQ(none.ah(), platform::kDiskBadRequest);
  EXPECT_TRUE(none.carry);

  std::vector<uint8_t> buffer(512);
  platform::DiskAddressPacket packet;
  packet.count = 1;
  packet.buffer = buffer.data();
  packet.buffer_capacity = buffer.size();
  platform::Registers b;
  b.set_ah(0x42);
  b.set_dl(1);
  b.packet = &packet;
  platform::disk_service(b);
  EXPECT_EQ(b.ah(), platform::kDiskNotReady);
  // The count went in as 1, so 0 shows that the service stored it even though no drive was there.
  EXPECT_EQ(packet.count, 0);
}

TEST_F(ExtendedDisk, ReadStopsAtAFailingBlockCountingTheBlocksBeforeIt) {
  struct Case {
    const char* what;
    uint8_t status;
  };
  const Case kCases[] = {
      {"a data error", platform::kDiskDataError},
      {"an I/O error", platform::kDiskIoError},
      {"a missing sector", platform::kDiskSectorNotFound},
  };
  for (const Case& c : kCases) {
    // A fresh drive for each case, so that a failure set for the one before cannot carry over.
    SetUp();
    // Block 70003 is the fourth of the eight asked for, which leaves 70000 to 70002 as the three
    // that count.
    machine_.drives[0]->fail_read_at(70003, c.status);
    std::vector<uint8_t> buffer(8 * 512, 0xEE);
    platform::DiskAddressPacket packet;
    packet.count = 8;
    packet.buffer = buffer.data();
    packet.buffer_capacity = buffer.size();
    packet.lba = 70000;
    platform::Registers r;
    r.set_ah(0x42);
    r.packet = &packet;
    platform::disk_service(r);
    EXPECT_EQ(r.ah(), c.status) << c.what;
    EXPECT_TRUE(r.carry) << c.what;
    EXPECT_EQ(packet.count, 3) << c.what;
    EXPECT_EQ(block_number(buffer, 2), 70002U) << c.what;
    // On the disk block 70003 starts with 73h, so a first byte still at EEh shows that its data
    // did not reach the buffer.
    EXPECT_EQ(buffer[3 * 512], 0xEE) << c.what << ": the failing block was filled";
  }
}

TEST_F(ExtendedDisk, WriteMovesTheBlocksOfThePacketAndNothingElse) {
  struct Case {
    const char* what;
    uint64_t lba;
    uint16_t count;
    std::size_t capacity;  // bytes the buffer holds
    uint8_t packet_size;
    uint8_t al;  // write flags
    bool read_only;
    uint8_t status;
    uint16_t moved;  // the packet's count on return
  };
  constexpr uint8_t kOk = platform::kDiskOk;
  const Case kCases[] = {
      {"one block past CHS reach", 70000, 1, 512, 0x10, 0, false, kOk, 1},
      {"128 blocks (64 KB) at once, AL 1", 1000, 128, 128 * 512, 0x10, 1, false, kOk, 128},
      {"the last block", kBlocks - 1, 1, 512, 0x10, 0, false, kOk, 1},
      {"count 0", 5, 0, 512, 0x10, 0, false, platform::kDiskBadRequest, 0},
      {"a packet too short", 5, 1, 512, 0x0F, 0, false, platform::kDiskBadRequest, 0},
      {"write with verify, which is not offered", 5, 1, 512, 0x10, 2, false,
       platform::kDiskBadRequest, 0},
      {"a read-only drive", 5, 1, 512, 0x10, 0, true, platform::kDiskWriteProtected, 0},
      {"running past the end", kBlocks - 1, 2, 1024, 0x10, 0, false, platform::kDiskSectorNotFound,
       0},
      {"an LBA that would wrap", UINT64_MAX, 2, 1024, 0x10, 0, false, platform::kDiskSectorNotFound,
       0},
      {"a buffer one byte too small", 10, 2, 1023, 0x10, 0, false, platform::kDiskBufferTooSmall,
       0},
  };
  for (const Case& c : kCases) {
    // Earlier cases have written to the disk or made it read-only; each case has to start from
    // numbered blocks.
    SetUp();
    machine_.drives[0]->set_read_only(c.read_only);
    // A copy, not a reference: the old contents must survive the write to be compared with the new
    // ones.
    const std::vector<uint8_t> before = machine_.drives[0]->bytes();
    // A byte past the buffer's capacity differs, so that a write reading it shows.
    std::vector<uint8_t> buffer(c.capacity + 1, 0x5A);
    buffer[c.capacity] = 0xEE;
    platform::DiskAddressPacket packet;
    packet.size = c.packet_size;
    packet.count = c.count;
    packet.buffer = buffer.data();
    packet.buffer_capacity = c.capacity;
    packet.lba = c.lba;
    platform::Registers r;
    r.set_ah(0x43);
    r.set_al(c.al);
    r.packet = &packet;
    platform::disk_service(r);
    EXPECT_EQ(r.ah(), c.status) << c.what;
    EXPECT_EQ(r.carry, c.status != platform::kDiskOk) << c.what;
    EXPECT_EQ(packet.count, c.moved) << c.what;
    const std::vector<uint8_t>& after = machine_.drives[0]->bytes();
    // Counts bytes that differ, not bytes written. A number byte that already was 5Ah goes
    // uncounted, as the low byte of block 1114 (45Ah) does, so the check below asks for at least
    // 509 per block instead of exactly 512.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        ++changed;
        // Changed bytes must come from inside the buffer; EEh here would be the guard byte written
        // to the disk.
        ASSERT_EQ(after[i], 0x5A) << c.what << ": byte " << i;
        ASSERT_GE(i / 512, c.lba) << c.what << ": byte " << i;
        // With moved at 0 the range from lba to lba + moved is empty, so for a refused write any
        // changed byte fails the test.
        ASSERT_LT(i / 512, c.lba + c.moved) << c.what << ": byte " << i;
      }
    }
    // Every block starts with 3 bytes of its number, which the write replaced.
    EXPECT_GE(changed, std::size_t{c.moved} * 509) << c.what;
    EXPECT_EQ(buffer[c.capacity], 0xEE) << c.what;
  }
}

TEST_F(ExtendedDisk, WriteWithoutADriveOrFailingPartWayCountsTheBlocksWritten) {
  std::vector<uint8_t> buffer(8 * 512, 0x5A);
  platform::DiskAddressPacket packet;
  packet.count = 1;
  packet.buffer = buffer.data();
  packet.buffer_capacity = buffer.size();
  platform::Registers b;
  b.set_ah(0x43);
  b.set_dl(1);
  b.packet = &packet;
  platform::disk_service(b);
  EXPECT_EQ(b.ah(), platform::kDiskNotReady);
  EXPECT_TRUE(b.carry);
  EXPECT_EQ(packet.count, 0);

  // A medium that fails at its fourth block: the three before it are on the disk.
  machine_.drives[0]->fail_write_at(70003, platform::kDiskIoError);
  // The packet is used again, and the failed call above set its count to 0, so it has to be filled
  // in anew. Buffer and capacity still hold.
  packet.count = 8;
  packet.lba = 70000;
  platform::Registers r;
  r.set_ah(0x43);
  r.packet = &packet;
  platform::disk_service(r);
  EXPECT_EQ(r.ah(), platform::kDiskIoError);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(packet.count, 3);
  const std::vector<uint8_t>& after = machine_.drives[0]->bytes();
  EXPECT_EQ(after[70002 * 512], 0x5A);
  // The failing block keeps its own number, so the 5Ah data did not replace its start.
  EXPECT_EQ(block_number(after, 70003), 70003U);
}

TEST_F(ExtendedDisk, DriveParametersGiveTheTotalSectorsAndTheSectorSize) {
  platform::DriveParameterBuffer p;
  p.size = 0x1E;
  platform::Registers r;
  r.set_ah(0x48);
  r.parameters = &p;
  platform::disk_service(r);
  EXPECT_EQ(r.ah(), platform::kDiskOk);
  EXPECT_FALSE(r.carry);
  // The size also works both ways: the caller offers 1Eh bytes and gets back 1Ah, the length of
  // the result. The case of 19h below is one byte short of that.
  EXPECT_EQ(p.size, 0x1A);
  EXPECT_EQ(p.total_sectors, 100000U);
  EXPECT_EQ(p.sector_bytes, 512);
  EXPECT_EQ(p.heads, 2U);
  EXPECT_EQ(p.sectors_per_track, 18U);
  // 2 heads of 18 sectors make 36 per cylinder, and 2777 * 36 = 99972. The last 28 sectors lie
  // outside the geometry, so only total_sectors gives the true size.
  EXPECT_EQ(p.cylinders, 2777U);  // 100000 / 36, whole cylinders

  struct Case {
    const char* what;
    uint16_t size;
    uint8_t dl;
    uint8_t status;
  };
  const Case kCases[] = {
      {"a buffer too short", 0x19, 0, platform::kDiskBadRequest},
      {"no drive B:", 0x1A, 1, platform::kDiskNotReady},
  };
  for (const Case& c : kCases) {
    platform::DriveParameterBuffer q;
    q.size = c.size;
    platform::Registers f;
    f.set_ah(0x48);
    f.set_dl(c.dl);
    f.parameters = &q;
    platform::disk_service(f);
    EXPECT_EQ(f.ah(), c.status) << c.what;
    EXPECT_TRUE(f.carry) << c.what;
    // A refused call must not leave a sector total that a caller could take for a real one.
    EXPECT_EQ(q.total_sectors, 0U) << c.what;
  }
}

}  // namespace
