// FAT entries of each width read today (FAT12): packing, meanings, and which entries a
// byte belongs to.
#include <gtest/gtest.h>

#include <vector>

#include "fat.h"

namespace {

constexpr fat::FatWidth k12 = fat::FatWidth::k12;

// Entries 0..5 = FF0 FFF 003 004 FFF 123, packed as DOS writes them.
const std::vector<uint8_t> kFat = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x3F, 0x12};

TEST(Entries, TwelveBitsPackedTwoInThreeBytes) {
  struct Case {
    fat::FatWidth width;
    uint32_t n;
    uint16_t value;
  };
  const Case kCases[] = {{k12, 0, 0xFF0}, {k12, 1, 0xFFF}, {k12, 2, 0x003},
                         {k12, 3, 0x004}, {k12, 4, 0xFFF}, {k12, 5, 0x123}};
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::entry(kFat, c.n, c.width), c.value) << "entry " << c.n;
  }
}

TEST(Entries, AnEntryPastTheEndOfTheFatReadsAsZero) {
  // Entry 6 would need bytes 9 and 10.
  EXPECT_EQ(fat::entry(kFat, 6), 0);
  // Entry 2 needs the low half of byte 4 too.
  const std::vector<uint8_t> four = {0xF0, 0xFF, 0xFF, 0x03};
  EXPECT_EQ(fat::entry(four, 2), 0);
  const std::vector<uint8_t> five = {0xF0, 0xFF, 0xFF, 0x03, 0x40};
  EXPECT_EQ(fat::entry(five, 2), 0x003);
  EXPECT_EQ(fat::entry(five, 3), 0);
  EXPECT_EQ(fat::entry({}, 0), 0);
}

TEST(Entries, SettingOneEntryKeepsItsNeighbourHalf) {
  struct Case {
    fat::FatWidth width;
    uint32_t n;
    uint16_t value;
    std::vector<uint8_t> after;
  };
  const Case kCases[] = {
      {k12, 2, 0xABC, {0xF0, 0xFF, 0xFF, 0xBC, 0x4A, 0x00, 0xFF, 0x3F, 0x12}},
      {k12, 3, 0xABC, {0xF0, 0xFF, 0xFF, 0x03, 0xC0, 0xAB, 0xFF, 0x3F, 0x12}},
      {k12, 4, 0x000, {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0x00, 0x30, 0x12}},
      {k12, 5, 0xF7F, {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0xFF, 0xF7}},
      // Only 12 bits are kept.
      {k12, 2, 0xF005, {0xF0, 0xFF, 0xFF, 0x05, 0x40, 0x00, 0xFF, 0x3F, 0x12}},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> fat = kFat;
    EXPECT_TRUE(fat::set_entry(fat, c.n, c.value, c.width)) << "entry " << c.n;
    EXPECT_EQ(fat, c.after) << "entry " << c.n;
  }
  std::vector<uint8_t> fat = kFat;
  EXPECT_FALSE(fat::set_entry(fat, 6, 0x123));
  EXPECT_EQ(fat, kFat);
}

TEST(Entries, Meanings) {
  struct Case {
    fat::FatWidth width;
    uint16_t value;
    fat::EntryMeaning meaning;
  };
  // On a disk whose last cluster is 2848 (B20h).
  const Case kCases[] = {
      {k12, 0x000, fat::EntryMeaning::kFree},       {k12, 0x001, fat::EntryMeaning::kReserved},
      {k12, 0x002, fat::EntryMeaning::kNext},       {k12, 0xB20, fat::EntryMeaning::kNext},
      {k12, 0xB21, fat::EntryMeaning::kOutOfRange}, {k12, 0xFEF, fat::EntryMeaning::kOutOfRange},
      {k12, 0xFF0, fat::EntryMeaning::kReserved},   {k12, 0xFF6, fat::EntryMeaning::kReserved},
      {k12, 0xFF7, fat::EntryMeaning::kBad},        {k12, 0xFF8, fat::EntryMeaning::kEndOfChain},
      {k12, 0xFFF, fat::EntryMeaning::kEndOfChain},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::meaning(c.value, 2848, c.width), c.meaning) << std::hex << "value " << c.value;
  }
  // The marks keep their meaning on the largest FAT12 disk, whose last cluster is FF5h.
  EXPECT_EQ(fat::meaning(0xFF5, 4085), fat::EntryMeaning::kReserved);
  EXPECT_EQ(fat::meaning(0xFEF, 4085), fat::EntryMeaning::kNext);
}

TEST(Entries, MeaningNamesAreStable) {
  struct Case {
    fat::EntryMeaning meaning;
    const char* name;
  };
  const Case kCases[] = {
      {fat::EntryMeaning::kFree, "free"}, {fat::EntryMeaning::kReserved, "reserved"},
      {fat::EntryMeaning::kBad, "bad"},   {fat::EntryMeaning::kEndOfChain, "end"},
      {fat::EntryMeaning::kNext, "next"}, {fat::EntryMeaning::kOutOfRange, "out-of-range"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::meaning_name(c.meaning), c.name);
  }
}

TEST(Entries, WhichEntriesAByteHolds) {
  struct Case {
    fat::FatWidth width;
    uint32_t offset;
    uint32_t first;
    uint32_t count;
  };
  const Case kCases[] = {
      {k12, 0, 0, 1},       {k12, 1, 0, 2},       {k12, 2, 1, 1},       {k12, 3, 2, 1},
      {k12, 4, 2, 2},       {k12, 5, 3, 1},       {k12, 4270, 2846, 2}, {k12, 4271, 2847, 1},
      {k12, 4272, 2848, 1}, {k12, 4273, 2848, 2},
  };
  for (const Case& c : kCases) {
    const fat::ByteEntries e = fat::entries_of_byte(c.offset, c.width);
    EXPECT_EQ(e.first, c.first) << "offset " << c.offset;
    EXPECT_EQ(e.count, c.count) << "offset " << c.offset;
  }
}

TEST(Entries, EntriesAtAnOffsetInBothCopies) {
  std::vector<uint8_t> other = kFat;
  other[4] = 0x70;  // entry 2 becomes 003h still, entry 3 becomes 007h
  struct Case {
    uint32_t offset;
    std::vector<fat::EntryValues> entries;
  };
  const Case kCases[] = {
      {0, {{0, 0xFF0, 0xFF0}}},
      {4, {{2, 0x003, 0x003}, {3, 0x004, 0x007}}},
      {5, {{3, 0x004, 0x007}}},
      {8, {{5, 0x123, 0x123}}},
      // Entry 6 would need byte 10, past the end of both copies.
      {9, {}},
      {1000, {}},
  };
  for (const Case& c : kCases) {
    const fat::OffsetEntries got = fat::entries_at_offset(kFat, other, c.offset);
    ASSERT_EQ(got.count, c.entries.size()) << "offset " << c.offset;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(got.entries[i].cluster, c.entries[i].cluster) << "offset " << c.offset;
      EXPECT_EQ(got.entries[i].value1, c.entries[i].value1) << "offset " << c.offset;
      EXPECT_EQ(got.entries[i].value2, c.entries[i].value2) << "offset " << c.offset;
    }
  }
}

TEST(Entries, EntriesZeroAndOne) {
  EXPECT_EQ(fat::expected_entry0(0xF0), 0xFF0);
  EXPECT_EQ(fat::expected_entry0(0xF9), 0xFF9);
  EXPECT_EQ(fat::expected_entry0(0x00), 0xF00);
  EXPECT_FALSE(fat::entry1_is_end_mark(0xFF7));
  EXPECT_TRUE(fat::entry1_is_end_mark(0xFF8));
  EXPECT_TRUE(fat::entry1_is_end_mark(0xFFF));
  EXPECT_FALSE(fat::entry1_is_end_mark(0x000));
}

TEST(Entries, BytesOfATableForItsLastCluster) {
  // Entry 2848 (even) ends in the low half of byte 4273; entry 2847 (odd) in byte 4271.
  EXPECT_EQ(fat::fat_bytes_needed(2848), 4274U);
  EXPECT_EQ(fat::fat_bytes_needed(2847), 4272U);
  EXPECT_EQ(fat::fat_bytes_needed(1), 3U);
}

TEST(Entries, WhereATableOfAWidthEnds) {
  struct Case {
    fat::FatWidth width;
    uint32_t fat_bytes;
    uint32_t last_entry;  // the highest entry wholly within fat_bytes
  };
  const Case kCases[] = {
      // Entry 0 needs bytes 0 and the low half of 1; entry 2 the low half of byte 4.
      {k12, 2, 0},     {k12, 3, 1},       {k12, 4, 1},       {k12, 5, 2},
      {k12, 512, 340}, {k12, 4273, 2847}, {k12, 4274, 2848}, {k12, 4608, 3071},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::last_entry_within(c.fat_bytes, c.width), c.last_entry)
        << "fat bytes " << c.fat_bytes;
  }
  struct SlackCase {
    fat::FatWidth width;
    uint32_t last_cluster;
    unsigned slack;  // the bits of the table's last byte that no entry holds
  };
  const SlackCase kSlack[] = {
      {k12, 0, 0xF0},
      {k12, 1, 0x00},
      {k12, 2848, 0xF0},
      {k12, 2847, 0x00},
  };
  for (const SlackCase& c : kSlack) {
    EXPECT_EQ(fat::slack_bits_of_last_byte(c.last_cluster, c.width), c.slack)
        << "last cluster " << c.last_cluster;
  }
}

TEST(Entries, WhatTheWidthFixes) {
  const fat::WidthFacts w = fat::width_facts(fat::FatWidth::k12);
  EXPECT_EQ(w.mask, 0xFFF);
  EXPECT_EQ(w.first_reserved, 0xFF0);
  EXPECT_EQ(w.bad, 0xFF7);
  EXPECT_EQ(w.first_end, 0xFF8);
  EXPECT_EQ(w.max_clusters, 4084U);
  // A layout or a report nobody filled in is FAT12's.
  EXPECT_EQ(fat::BootLayout{}.width, fat::FatWidth::k12);
  EXPECT_EQ(fat::CopyReport{}.width, fat::FatWidth::k12);
}

}  // namespace
