// FAT16 and FAT32: the width chosen by the count of clusters, their entries and what the
// values mean, FAT32's reserved high bits, entry 1's clean and error bits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fat.h"

namespace {

using fat::EntryMeaning;
using fat::FatWidth;

struct Volume {
  uint16_t root_entries;
  uint16_t sectors_per_fat16;
  uint32_t sectors_per_fat32;
  uint32_t total_sectors;
  const char* type_text;  ///< at 54 and at 82, where systems write it
};

std::array<uint8_t, 512> boot_of(const Volume& v) {
  std::array<uint8_t, 512> b{};
  auto put = [&b](std::size_t at, uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
      b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  };
  put(11, 512, 2);
  b[13] = 1;
  put(14, 32, 2);
  b[16] = 2;
  put(17, v.root_entries, 2);
  if (v.total_sectors <= 0xFFFF) {
    put(19, v.total_sectors, 2);
  } else {
    put(32, v.total_sectors, 4);
  }
  b[21] = 0xF8;
  put(22, v.sectors_per_fat16, 2);
  put(36, v.sectors_per_fat32, 4);
  std::memcpy(&b[54], v.type_text, 8);
  std::memcpy(&b[82], v.type_text, 8);
  return b;
}

TEST(WideLayout, TheCountOfClustersChoosesTheWidthNeverTheTypeText) {
  struct Case {
    Volume volume;
    uint32_t clusters;
    FatWidth width;
  };
  // Data from 32 + 2 * 256 + 32 (512 root entries) = 576 on FAT12/16; from 32 + 2 * 600 =
  // 1232 on FAT32, which has no root sectors. The type text says the other width each time.
  // clang-format off
  const Case kCases[] = {
    {{512, 256, 0,   576 + 4084,    "FAT16   "}, 4084,  FatWidth::k12},
    {{512, 256, 0,   576 + 4085,    "FAT12   "}, 4085,  FatWidth::k16},
    {{512, 256, 0,   576 + 65524,   "FAT32   "}, 65524, FatWidth::k16},
    {{0,   0,   600, 1232 + 65525,  "FAT16   "}, 65525, FatWidth::k32},
    {{0,   0,   600, 1232 + 200000, "FAT12   "}, 200000, FatWidth::k32},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const fat::LayoutResult r = fat::read_layout(boot_of(c.volume));
    EXPECT_EQ(r.error, fat::LayoutError::kNone) << c.clusters;
    EXPECT_EQ(r.layout.cluster_count, c.clusters);
    EXPECT_EQ(static_cast<int>(r.layout.width), static_cast<int>(c.width)) << c.clusters;
  }
}

TEST(WideLayout, Fat32FiguresOfItsOwn) {
  std::array<uint8_t, 512> b = boot_of({0, 0, 600, 1232 + 65525, "FAT32   "});
  b[40] = 0x81;  // mirroring off, FAT 2 active
  b[44] = 0x05;
  b[45] = 0x01;  // root cluster 105h
  b[48] = 1;     // FSInfo
  b[50] = 6;     // backup boot sector
  const fat::LayoutResult r = fat::read_layout(b);
  ASSERT_EQ(r.error, fat::LayoutError::kNone);
  EXPECT_EQ(r.fields.sectors_per_fat, 0);
  EXPECT_EQ(r.fields.sectors_per_fat32, 600U);
  EXPECT_EQ(r.layout.sectors_per_fat, 600U);
  EXPECT_EQ(r.layout.fat_bytes, 307200U);
  EXPECT_EQ(r.layout.fat_sector(2), 632U);
  EXPECT_EQ(r.layout.root_sectors, 0U);
  EXPECT_EQ(r.layout.first_data_sector, 1232U);
  EXPECT_EQ(r.layout.root_cluster, 0x105U);
  EXPECT_EQ(r.layout.fsinfo_sector, 1);
  EXPECT_EQ(r.layout.backup_boot_sector, 6);
  EXPECT_TRUE(r.layout.mirroring_off());
  EXPECT_EQ(r.layout.active_copy(), 2);
  EXPECT_EQ(fat::extended_bpb_offset(r.layout.width), 64U);
  EXPECT_EQ(fat::extended_bpb_offset(FatWidth::k16), 36U);

  // The same bytes on a FAT16 volume are its boot code, not FAT32 figures.
  std::array<uint8_t, 512> f16 = boot_of({512, 256, 0, 576 + 5000, "FAT16   "});
  std::memcpy(&f16[40], &b[40], 12);
  const fat::LayoutResult r16 = fat::read_layout(f16);
  EXPECT_EQ(r16.fields.root_cluster, 0x105U);
  EXPECT_EQ(r16.layout.root_cluster, 0U);
  EXPECT_FALSE(r16.layout.mirroring_off());
  EXPECT_EQ(r16.layout.backup_boot_sector, 0);
}

TEST(WideEntries, WhatTheValuesMean) {
  struct Case {
    FatWidth width;
    fat::EntryValue value;
    EntryMeaning meaning;
  };
  // Last cluster 70000 for both, so that FAT16's numbers are all within it.
  // clang-format off
  const Case kCases[] = {
    {FatWidth::k16, 0x0000,     EntryMeaning::kFree},
    {FatWidth::k16, 0x0001,     EntryMeaning::kReserved},
    {FatWidth::k16, 0x0002,     EntryMeaning::kNext},
    {FatWidth::k16, 0xFFEF,     EntryMeaning::kNext},
    {FatWidth::k16, 0xFFF0,     EntryMeaning::kReserved},
    {FatWidth::k16, 0xFFF6,     EntryMeaning::kReserved},
    {FatWidth::k16, 0xFFF7,     EntryMeaning::kBad},
    {FatWidth::k16, 0xFFF8,     EntryMeaning::kEndOfChain},
    {FatWidth::k16, 0xFFFF,     EntryMeaning::kEndOfChain},
    {FatWidth::k32, 0x00000000, EntryMeaning::kFree},
    {FatWidth::k32, 0x00000001, EntryMeaning::kReserved},
    {FatWidth::k32, 0x00011170, EntryMeaning::kNext},
    {FatWidth::k32, 0x00011171, EntryMeaning::kOutOfRange},
    {FatWidth::k32, 0x0000FFF7, EntryMeaning::kNext},
    {FatWidth::k32, 0x0FFFFFEF, EntryMeaning::kOutOfRange},
    {FatWidth::k32, 0x0FFFFFF0, EntryMeaning::kReserved},
    {FatWidth::k32, 0x0FFFFFF6, EntryMeaning::kReserved},
    {FatWidth::k32, 0x0FFFFFF7, EntryMeaning::kBad},
    {FatWidth::k32, 0x0FFFFFF8, EntryMeaning::kEndOfChain},
    {FatWidth::k32, 0x0FFFFFFF, EntryMeaning::kEndOfChain},
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::meaning_name(fat::meaning(c.value, 70000, c.width)),
              fat::meaning_name(c.meaning))
        << static_cast<int>(c.width) << " " << std::hex << c.value;
  }
  EXPECT_EQ(fat::meaning(0xFFF5, 4085, FatWidth::k16), EntryMeaning::kReserved);
  EXPECT_EQ(fat::meaning(0x0FF6, 4085, FatWidth::k16), EntryMeaning::kOutOfRange);
}

TEST(WideEntries, ReadAndWrittenLowByteFirst) {
  // Entries 0..3 of a FAT16 table, then of a FAT32 table whose entry 2 has reserved bits
  // set (the high nibble of its last byte).
  std::vector<uint8_t> f16 = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x34, 0x12};
  EXPECT_EQ(fat::entry(f16, 0, FatWidth::k16), 0xFFF8U);
  EXPECT_EQ(fat::entry(f16, 3, FatWidth::k16), 0x1234U);
  EXPECT_EQ(fat::entry(f16, 4, FatWidth::k16), 0U);
  EXPECT_TRUE(fat::set_entry(f16, 2, 0xABCD, FatWidth::k16));
  EXPECT_EQ(f16, (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0xCD, 0xAB, 0x34, 0x12}));
  EXPECT_FALSE(fat::set_entry(f16, 4, 1, FatWidth::k16));

  std::vector<uint8_t> f32 = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF,
                              0x03, 0x00, 0x00, 0xA0, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(fat::entry(f32, 1, FatWidth::k32), 0x0FFFFFFFU);
  EXPECT_EQ(fat::entry(f32, 2, FatWidth::k32), 0x00000003U);
  EXPECT_EQ(fat::entry(f32, 3, FatWidth::k32), 0x01020304U);
  // The reserved bits stay as they are whatever the value written says of them.
  EXPECT_TRUE(fat::set_entry(f32, 2, 0xF0000009, FatWidth::k32));
  EXPECT_TRUE(fat::set_entry(f32, 3, 0x0FFFFFF8, FatWidth::k32));
  EXPECT_EQ(f32, (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00,
                                       0x00, 0xA0, 0xF8, 0xFF, 0xFF, 0x0F}));
  EXPECT_FALSE(fat::set_entry(std::span<uint8_t>(f32).first(15), 3, 1, FatWidth::k32));
}

TEST(WideEntries, SizesAndBytes) {
  struct Case {
    FatWidth width;
    uint32_t last_cluster, bytes_needed, fat_bytes, last_within, offset, first;
    uint8_t value_bits;
  };
  // clang-format off
  const Case kCases[] = {
    {FatWidth::k16, 4086,  8174,   8192,   4095,  8173, 4086,  0xFF},
    {FatWidth::k16, 65526, 131054, 131072, 65535, 7,    3,     0xFF},
    {FatWidth::k32, 65526, 262108, 262144, 65535, 11,   2,     0x0F},
    {FatWidth::k32, 65526, 262108, 262144, 65535, 10,   2,     0xFF},
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::fat_bytes_needed(c.last_cluster, c.width), c.bytes_needed) << c.last_cluster;
    EXPECT_EQ(fat::last_entry_within(c.fat_bytes, c.width), c.last_within) << c.fat_bytes;
    EXPECT_EQ(fat::slack_bits_of_last_byte(c.last_cluster, c.width), 0);
    const fat::ByteEntries e = fat::entries_of_byte(c.offset, c.width);
    EXPECT_EQ(e.first, c.first) << c.offset;
    EXPECT_EQ(e.count, 1U) << c.offset;
    EXPECT_EQ(fat::value_bits_of_byte(c.offset, c.width), c.value_bits) << c.offset;
  }
}

TEST(WideEntries, Entry0And1) {
  EXPECT_EQ(fat::expected_entry0(0xF8, FatWidth::k16), 0xFFF8U);
  EXPECT_EQ(fat::expected_entry0(0xF8, FatWidth::k32), 0x0FFFFFF8U);
  struct Case {
    FatWidth width;
    fat::EntryValue value;
    bool end_mark;
  };
  // clang-format off
  const Case kCases[] = {
    {FatWidth::k16, 0xFFFF,     true},
    {FatWidth::k16, 0x7FFF,     true},   // not cleanly unmounted
    {FatWidth::k16, 0xBFFF,     true},   // a hard error
    {FatWidth::k16, 0x3FF8,     true},
    {FatWidth::k16, 0x3FF7,     false},
    {FatWidth::k16, 0x0000,     false},
    {FatWidth::k32, 0x0FFFFFFF, true},
    {FatWidth::k32, 0x07FFFFFF, true},
    {FatWidth::k32, 0x03FFFFFF, true},
    {FatWidth::k32, 0x0BFFFFF0, false},
    {FatWidth::k12, 0x7FF,      false},  // FAT12 has no such bits
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::entry1_is_end_mark(c.value, c.width), c.end_mark) << std::hex << c.value;
  }
}

}  // namespace
