// INT 13h AH=08h: the geometry a drive reports, by the size of its medium.
#include <gtest/gtest.h>

#include "memory_machine.h"

namespace {

TEST(DriveParameters, GeometryOfEveryDisketteSize) {
  struct Case {
    std::size_t bytes;
    uint16_t cx;  // last cylinder, sectors per track
    uint16_t dx;  // last head, drives
  };
  const Case kCases[] = {
      {163840, 0x2708, 0x0001},   // 160K: 40 cylinders, 1 head, 8 sectors
      {368640, 0x2709, 0x0101},   // 360K
      {737280, 0x4F09, 0x0101},   // 720K: 80 cylinders
      {1228800, 0x4F0F, 0x0101},  // 1.2M
      {1474560, 0x4F12, 0x0101},  // 1.44M
      {2949120, 0x4F24, 0x0101},  // 2.88M
      {512, 0x0012, 0x0101},      // a single sector still has one cylinder
  };
  for (const Case& c : kCases) {
    platform::MemoryMachine machine;
    machine.drives[0] = std::make_unique<platform::MemoryDrive>(std::vector<uint8_t>(c.bytes));
    platform::install(&machine);
    platform::Registers r;
    r.set_ah(0x08);
    platform::disk_service(r);
    EXPECT_EQ(r.ah(), platform::kDiskOk) << c.bytes;
    EXPECT_EQ(r.cx, c.cx) << c.bytes;
    EXPECT_EQ(r.dx, c.dx) << c.bytes;
  }
}

TEST(DriveParameters, NoDriveIsNotReady) {
  platform::MemoryMachine machine;
  platform::install(&machine);
  platform::Registers r;
  r.set_ah(0x08);
  r.set_dl(1);
  platform::disk_service(r);
  EXPECT_EQ(r.ah(), platform::kDiskNotReady);
  EXPECT_EQ(r.cx, 0);
  EXPECT_EQ(r.dx, 0);
}

}  // namespace
