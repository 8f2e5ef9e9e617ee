// The boot record's figures and the layout they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "fat.h"

namespace {

// The boot record figures a test row sets. Rows fill it by position, so the order of the fields
// has to match the table columns.
struct Figures {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved;
  uint8_t fats;
  uint16_t root_entries;
  uint16_t total16;
  uint32_t total32;
  uint8_t media;
  uint16_t sectors_per_fat;
};

// Builds a sector of zeros with the figures at their boot record offsets. Bytes 510 and 511 stay 0
// too, so the tests that expect kNone need read_layout to accept a sector without the usual end
// signature.
std::array<uint8_t, 512> boot_sector(const Figures& f) {
  std::array<uint8_t, 512> b{};
  // Low byte first, as on disk: 512 is stored as 00 02.
  auto put16 = [&b](std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(11, f.bytes_per_sector);
  b[13] = f.sectors_per_cluster;
  put16(14, f.reserved);
  b[16] = f.fats;
  put16(17, f.root_entries);
  put16(19, f.total16);
  b[21] = f.media;
  put16(22, f.sectors_per_fat);
  // The 32-bit total goes in as two halves, low half first: 2880 is 0x0B40 and then 0.
  put16(32, static_cast<uint16_t>(f.total32));
  put16(34, static_cast<uint16_t>(f.total32 >> 16));
  // Figures the layout must not read.
  b[24] = 18;
  b[26] = 2;
  return b;
}

// Traced for 1.44M: the root starts after 1 reserved and 2 * 9 FAT sectors, at 19; its 224 entries
// of 32 bytes fill 14 sectors, so data starts at 33. That leaves 2880 - 33 = 2847 clusters, and as
// numbering starts at 2 the last is 2848.
TEST(Layout, StandardDisketteFormats) {
  struct Case {
    const char* size;
    Figures figures;
    // The results are literals, not a repeat of the formula, so a mistake in read_layout cannot
    // cancel itself out. With two sectors per cluster, 360K has (720 - 12) / 2 = 354 clusters.
    uint32_t first_root, root_sectors, first_data, clusters, last, fat_bytes;
  };
  // clang-format off
  // The IBM PC diskette formats as DOS's FORMAT writes them.
  const Case kCases[] = {
    //       bps  spc res fats root total   32  media  spf   root rsec data  clusters last  FAT bytes
    {"160K",  {512, 1, 1,  2,   64,  320,   0,  0xFE,  1},    3,   4,   7,    313,     314,  512},
    {"180K",  {512, 1, 1,  2,   64,  360,   0,  0xFC,  2},    5,   4,   9,    351,     352,  1024},
    {"320K",  {512, 2, 1,  2,   112, 640,   0,  0xFF,  1},    3,   7,   10,   315,     316,  512},
    {"360K",  {512, 2, 1,  2,   112, 720,   0,  0xFD,  2},    5,   7,   12,   354,     355,  1024},
    {"720K",  {512, 2, 1,  2,   112, 1440,  0,  0xF9,  3},    7,   7,   14,   713,     714,  1536},
    {"1.2M",  {512, 1, 1,  2,   224, 2400,  0,  0xF9,  7},    15,  14,  29,   2371,    2372, 3584},
    {"1.44M", {512, 1, 1,  2,   224, 2880,  0,  0xF0,  9},    19,  14,  33,   2847,    2848, 4608},
    {"2.88M", {512, 2, 1,  2,   240, 5760,  0,  0xF0,  9},    19,  15,  34,   2863,    2864, 4608},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const fat::LayoutResult r = fat::read_layout(boot_sector(c.figures));
    const fat::BootLayout& l = r.layout;
    EXPECT_EQ(r.error, fat::LayoutError::kNone) << c.size;
    EXPECT_EQ(l.first_fat_sector, 1U) << c.size;
    EXPECT_EQ(l.fat_sector(2), 1U + c.figures.sectors_per_fat) << c.size;
    EXPECT_EQ(l.first_root_sector, c.first_root) << c.size;
    EXPECT_EQ(l.root_sectors, c.root_sectors) << c.size;
    EXPECT_EQ(l.first_data_sector, c.first_data) << c.size;
    EXPECT_EQ(l.cluster_count, c.clusters) << c.size;
    EXPECT_EQ(l.last_cluster, c.last) << c.size;
    EXPECT_EQ(l.fat_bytes, c.fat_bytes) << c.size;
    // A FAT12 entry takes one and a half bytes: 160K's 512 bytes hold 341 entries, and entries 0
    // to 314 are needed.
    EXPECT_TRUE(l.fat_holds_all_clusters) << c.size;
    EXPECT_EQ(l.width, fat::FatWidth::k12) << c.size;
    EXPECT_EQ(l.media, c.figures.media) << c.size;
    // Cluster 2 is the first in the data area; checking 3 as well shows that the step is a whole
    // cluster.
    EXPECT_EQ(l.cluster_sector(2), c.first_data) << c.size;
    EXPECT_EQ(l.cluster_sector(3), c.first_data + c.figures.sectors_per_cluster) << c.size;
  }
}

// Unusual figures that still give a layout. 200 root entries need 12.5 sectors, rounded up to 13;
// 721 sectors leave 709 for data, so 354 whole clusters of two. With 20 sectors in all and data
// due at 33, the count must stop at 0 instead of wrapping, and the last cluster is then 1.
TEST(Layout, OddFigures) {
  struct Case {
    const char* what;
    Figures figures;
    uint32_t total, root_sectors, first_data, clusters, last;
    bool holds;
  };
  // clang-format off
  const Case kCases[] = {
    // what                            bps  spc res fats root  total  32    media spf    total rsec data clusters last holds
    {"32-bit total when 16-bit is 0",  {512, 1, 1,  2,   224,  0,     2880, 0xF0, 9},    2880, 14,  33,  2847,    2848, true},
    {"16-bit total wins when set",     {512, 1, 1,  2,   224,  2880,  9999, 0xF0, 9},    2880, 14,  33,  2847,    2848, true},
    {"root entries not a sector's",    {512, 1, 1,  2,   200,  2880,  0,    0xF0, 9},    2880, 13,  32,  2848,    2849, true},
    {"partial last cluster dropped",   {512, 2, 1,  2,   112,  721,   0,    0xFD, 2},    721,  7,   12,  354,     355,  true},
    {"FAT too small for the clusters", {512, 1, 1,  2,   224,  2880,  0,    0xF0, 1},    2880, 14,  17,  2863,    2864, false},
    {"data area before nothing",       {512, 1, 1,  2,   224,  20,    0,    0xF0, 9},    20,   14,  33,  0,       1,    true},
    {"1024-byte sectors",              {1024,1, 1,  2,   224,  1440,  0,    0xF0, 5},    1440, 7,   18,  1422,    1423, true},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const fat::LayoutResult r = fat::read_layout(boot_sector(c.figures));
    EXPECT_EQ(r.error, fat::LayoutError::kNone) << c.what;
    // The 16-bit total is used unless it is 0: in the second row 2880 wins over 9999.
    EXPECT_EQ(r.layout.total_sectors, c.total) << c.what;
    EXPECT_EQ(r.layout.root_sectors, c.root_sectors) << c.what;
    EXPECT_EQ(r.layout.first_data_sector, c.first_data) << c.what;
    EXPECT_EQ(r.layout.cluster_count, c.clusters) << c.what;
    EXPECT_EQ(r.layout.last_cluster, c.last) << c.what;
    // A FAT that is too small is a flag, not an error: 512 bytes hold 341 entries where clusters
    // up to 2864 need 2865.
    EXPECT_EQ(r.layout.fat_holds_all_clusters, c.holds) << c.what;
    EXPECT_EQ(r.layout.width, fat::FatWidth::k12) << c.what;
  }
}

// The first four rows take the 1.44M figures and set one to 0, so each error has a single cause.
// In the last the 16-bit total is 0, so 0xFFFFFFFF counts; less 1 reserved and 2 FAT sectors, that
// is 4294967292 clusters, beyond the limit in the message.
TEST(Layout, FiguresThatGiveNoLayout) {
  struct Case {
    Figures figures;
    fat::LayoutError error;
    const char* text;
  };
  // clang-format off
  const Case kCases[] = {
    {{0,   1, 1, 2, 224, 2880, 0, 0xF0, 9},  fat::LayoutError::kNoBytesPerSector,    "bytes per sector is 0"},
    {{512, 0, 1, 2, 224, 2880, 0, 0xF0, 9},  fat::LayoutError::kNoSectorsPerCluster, "sectors per cluster is 0"},
    {{512, 1, 1, 0, 224, 2880, 0, 0xF0, 9},  fat::LayoutError::kNoFat,               "the number of FATs is 0"},
    {{512, 1, 1, 2, 224, 2880, 0, 0xF0, 0},  fat::LayoutError::kNoSectorsPerFat,     "sectors per FAT is 0"},
    {{512, 1, 1, 2, 0, 0, 0xFFFFFFFF, 0xF0, 1}, fat::LayoutError::kTooManyClusters,
     "more than 268435445 clusters: too many for FAT32"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const fat::LayoutResult r = fat::read_layout(boot_sector(c.figures));
    EXPECT_EQ(r.error, c.error) << c.text;
    // Compared word for word, so rewording a message means changing its row too.
    EXPECT_EQ(fat::layout_error_text(r.error), c.text);
  }
  EXPECT_EQ(fat::layout_error_text(fat::LayoutError::kNone), "");
}

TEST(Layout, FiguresAreStoredLowByteFirst) {
  // The 0xAA in front shows that the offset is honoured: read from 0, le16 would give 0x01AA.
  const std::array<uint8_t, 5> bytes = {0xAA, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(fat::le16(bytes, 1), 0x0201);
  EXPECT_EQ(fat::le32(bytes, 1), 0x04030201U);
}

// The figures come whole whatever the layout makes of them, and so do the FAT's place and
// size: the editor shows them, and refuses by them, for a boot sector that gives no layout.
TEST(Layout, EveryFigureIsReadEvenWhenThereIsNoLayout) {
  struct Case {
    const char* what;
    uint8_t bps_low, bps_high, sectors_per_cluster, fats, spf_low, spf_high;
    uint16_t bytes_per_sector, sectors_per_fat;
    fat::LayoutError error;
    // Copy 2 comes after 513 reserved sectors and one FAT: 513 + 9 = 522. The widest FAT is 65535
    // * 65535 = 4294836225 bytes, which fits 32 unsigned bits but not a signed int.
    uint32_t fat_bytes, fat2;
  };
  // clang-format off
  const Case kCases[] = {
    // what                    bps         spc fats spf         bps    spf    error                                  FAT bytes    copy 2
    {"no bytes per sector",    0x00, 0x00, 4,  2,   0x09, 0x00, 0,     9,     fat::LayoutError::kNoBytesPerSector,    0,           522},
    {"no sectors per cluster", 0x00, 0x02, 0,  2,   0x09, 0x00, 512,   9,     fat::LayoutError::kNoSectorsPerCluster, 4608,        522},
    {"no FAT",                 0x00, 0x02, 4,  0,   0x09, 0x00, 512,   9,     fat::LayoutError::kNoFat,               4608,        522},
    {"no sectors per FAT",     0x00, 0x02, 4,  2,   0x00, 0x00, 512,   0,     fat::LayoutError::kNoSectorsPerFat,     0,           513},
    {"the widest FAT",         0xFF, 0xFF, 0,  2,   0xFF, 0xFF, 65535, 65535, fat::LayoutError::kNoSectorsPerCluster, 4294836225U, 66048},
  };
  // clang-format on
  for (const Case& c : kCases) {
    std::array<uint8_t, 512> boot{};
    // Entry n here lands at byte 11 + n of the sector, so adding or dropping one would shift all
    // that follow. The reserved count's bytes differ, so that a swapped order shows: 01 02 has to
    // come out as 0x0201.
    const uint8_t bpb[] = {c.bps_low,  c.bps_high, c.sectors_per_cluster,
                           0x01,       0x02,       c.fats,
                           0xE0,       0x00,       0x00,
                           0x00,       0xF0,       c.spf_low,
                           c.spf_high, 0x12,       0x00,
                           0x02,       0x00,       0x78,
                           0x56,       0x34,       0x12,
                           0x40,       0x0B,       0x00,
                           0x00,       0x01,       0x02,
                           0x03,       0x04};
    std::copy(std::begin(bpb), std::end(bpb), boot.begin() + 11);
    const fat::LayoutResult r = fat::read_layout(boot);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.fields.bytes_per_sector, c.bytes_per_sector) << c.what;
    EXPECT_EQ(r.fields.sectors_per_cluster, c.sectors_per_cluster) << c.what;
    EXPECT_EQ(r.fields.reserved_sectors, 0x0201) << c.what;
    EXPECT_EQ(r.fields.fat_count, c.fats) << c.what;
    EXPECT_EQ(r.fields.root_entries, 224) << c.what;
    EXPECT_EQ(r.fields.total_sectors16, 0) << c.what;
    EXPECT_EQ(r.fields.media, 0xF0) << c.what;
    EXPECT_EQ(r.fields.sectors_per_fat, c.sectors_per_fat) << c.what;
    EXPECT_EQ(r.fields.sectors_per_track, 18) << c.what;
    EXPECT_EQ(r.fields.heads, 2) << c.what;
    EXPECT_EQ(r.fields.hidden_sectors, 0x12345678U) << c.what;
    EXPECT_EQ(r.fields.total_sectors32, 2880U) << c.what;
    EXPECT_EQ(r.fields.sectors_per_fat32, 0x04030201U) << c.what;
    EXPECT_EQ(r.layout.total_sectors, 2880U) << c.what << ": the 32-bit total, as 19 holds 0";
    EXPECT_EQ(r.layout.first_fat_sector, 0x0201U) << c.what;
    // The place of copy 2 does not depend on the FAT count: the row with 0 FATs expects 522 too.
    EXPECT_EQ(r.layout.fat_sector(2), c.fat2) << c.what;
    EXPECT_EQ(r.layout.fat_bytes, c.fat_bytes) << c.what;
  }
}

TEST(Layout, LargestFat12DiskIsStillFat12) {
  // 4084 clusters of one sector after 1 + 2*12 + 14 sectors.
  const fat::LayoutResult r = fat::read_layout(boot_sector({512, 1, 1, 2, 224, 4123, 0, 0xF0, 12}));
  // FAT12 ends below 4085 clusters, so this disk sits right at the limit: 4123 - 39 = 4084. Its
  // last cluster number is 4085, so choosing the width by that number instead of the count would
  // fail here.
  EXPECT_EQ(r.error, fat::LayoutError::kNone);
  EXPECT_EQ(r.layout.cluster_count, 4084U);
  EXPECT_EQ(r.layout.last_cluster, 4085U);
  EXPECT_EQ(r.layout.width, fat::FatWidth::k12);
}

}  // namespace
