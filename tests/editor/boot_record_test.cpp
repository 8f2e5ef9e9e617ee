// The boot record's figures, where the FAT copies lie, and the transfers that move them.
#include <gtest/gtest.h>

#include "editor.h"
#include "fixture.h"
#include "window_pictures.h"

namespace {

using platform::DiskOp;

// Copy 1 is expected right after the reserved sectors, copy 2 one FAT size later, and MAXOFFSET is
// the last byte offset within a copy: 9 * 512 - 1 = 4607. The expected addresses are 8 bits wide
// and MAXOFFSET is a signed 16-bit number, so the cases at full width pin down how the sums wrap.
TEST(BootRecord, FiguresAndDerivedPlacement) {
  struct Case {
    const char* what;
    fixture::Floppy f;
    uint8_t fat1, fat2;
    int16_t maxoffset;
  };
  fixture::Floppy two_per_fat;
  two_per_fat.sectors_per_fat = 2;
  two_per_fat.total_sectors = 720;
  two_per_fat.sectors_per_track = 9;
  fixture::Floppy reserved2;
  reserved2.reserved_sectors = 2;
  fixture::Floppy odd;
  // Bytes per sector at 65535 with 9 sectors per FAT gives 589815; less 1 and cut to 16 signed
  // bits, MAXOFFSET is -10.
  odd.bytes_per_sector = 0xFFFF;
  odd.sectors_per_cluster = 0xFF;
  odd.root_entries = 0xFFFF;
  odd.total_sectors = 0xFFFF;
  odd.media = 0x09;
  odd.sectors_per_track = 0xFFFF;
  odd.heads = 0xFFFF;
  odd.hidden_sectors = 0x0001FFFF;
  odd.large_total_sectors = 0xFEDCBA98;
  odd.image_bytes = 1474560;
  // The FAT size is a 16-bit product: 65535 x 65535 leaves 1 byte.
  fixture::Floppy widest = odd;
  // The 1 byte left of the product makes MAXOFFSET 0, and copy 2's address, 1 + 65535 = 65536,
  // keeps 0 in its low 8 bits.
  widest.sectors_per_fat = 0xFFFF;
  const Case kCases[] = {
      {"9 sectors per FAT", {}, 1, 10, 4607},
      {"2 sectors per FAT", two_per_fat, 1, 3, 1023},
      {"2 reserved sectors", reserved2, 2, 11, 4607},
      {"every figure at its widest", odd, 1, 10, static_cast<int16_t>(0xFFFF * 9 - 1)},
      {"sectors per FAT at its widest too", widest, 1, 0, 0},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fixture::make_image(c.f));
    // The machine must be installed before GETBOOTINFO, which reads the disk through it. The
    // editor's figures are globals, so each case overwrites those of the one before.
    platform::install(&rig.machine);
    editor::DRIVE = 0;
    editor::GETBOOTINFO();
    EXPECT_EQ(editor::BYTESPERSECTOR, c.f.bytes_per_sector) << c.what;
    EXPECT_EQ(editor::SECTORSPERCLUSTER, c.f.sectors_per_cluster) << c.what;
    EXPECT_EQ(editor::RESERVEDSECTORS, c.f.reserved_sectors) << c.what;
    EXPECT_EQ(editor::NUMBEROFFATS, c.f.fats) << c.what;
    EXPECT_EQ(editor::ROOTENTRIES, c.f.root_entries) << c.what;
    EXPECT_EQ(editor::NUMBEROFSECTORS, c.f.total_sectors) << c.what;
    EXPECT_EQ(editor::MEDIADESCRIPTOR, c.f.media) << c.what;
    EXPECT_EQ(editor::SECTORSPERFAT, c.f.sectors_per_fat) << c.what;
    EXPECT_EQ(editor::SECTORSPERTRACK, c.f.sectors_per_track) << c.what;
    EXPECT_EQ(editor::NUMBEROFHEADS, c.f.heads) << c.what;
    EXPECT_EQ(editor::HIDDENSECTORS, c.f.hidden_sectors) << c.what;
    EXPECT_EQ(editor::large_total_sectors, c.f.large_total_sectors) << c.what;
    EXPECT_EQ(editor::FAT1ADDR, c.fat1) << c.what;
    EXPECT_EQ(editor::FAT2ADDR, c.fat2) << c.what;
    EXPECT_EQ(editor::MAXOFFSET, c.maxoffset) << c.what;
  }
}

// A disk that gives its total in the 32-bit field (the 16-bit one is 0) and has more
// hidden sectors than 16 bits hold: the window shows both figures as the disk says them.
TEST(BootRecord, TheWindowShowsThe32BitTotalAndHiddenSectors) {
  fixture::Floppy f;
  f.total_sectors = 0;
  f.large_total_sectors = 2864;
  // Cut to 16 bits, 70000 would show as 4464.
  f.hidden_sectors = 70000;
  f.image_bytes = 1474560;
  fixture::Rig rig(fixture::make_image(f), "F5 Esc Esc");
  EXPECT_EQ(rig.run(), 0);
  // One page is kept per key, taken as the key is asked for. Page 1 is thus the screen after F5
  // and before the first Esc, with the window open.
  ASSERT_EQ(rig.machine.pages_at_keys.size(), 3U);
  // The last two numbers are the window's 15 rows and 33 columns. The leading newline matches the
  // one that opens the raw string.
  EXPECT_EQ("\n" + window_pictures::glyphs(rig.machine.pages_at_keys[1], {6, 24, 15, 33}), R"(
┌───────────────────────────────┐
│    BOOT RECORD INFORMATION    │
├───────────────────────────────┤
│  Bytes per sector    : 512    │
│  Sectors per cluster : 1      │
│  Reserved sectors    : 1      │
│  FAT copies          : 2      │
│  Root dir.entries    : 224    │
│  Total sectors       : 2864   │
│  Media descriptor    : F0     │
│  Sectors per FAT     : 9      │
│  Sectors per track   : 18     │
│  Sides               : 2      │
│  Hidden sectors      : 70000  │
└───────────────────────────────┘
)");
}

// With no sectors per FAT the size is 0, and the last offset becomes 0 - 1 = -1. Reading such a
// record must still finish and leave the refusal to FORMATSUPPORTED.
TEST(BootRecord, AllZeroBootSector) {
  fixture::Rig rig(std::vector<uint8_t>(1474560, 0));
  platform::install(&rig.machine);
  editor::DRIVE = 0;
  editor::GETBOOTINFO();
  EXPECT_EQ(editor::NUMBEROFFATS, 0);
  EXPECT_EQ(editor::FAT2ADDR, 0);
  EXPECT_EQ(editor::MAXOFFSET, -1);
  EXPECT_FALSE(editor::FORMATSUPPORTED());
}

// The figures, the refusals and the analysis all come from the one reading GETBOOTINFO
// keeps: a boot record that gives no layout still sets every figure, and gives no analysis.
TEST(BootRecord, TheFiguresAndTheAnalysisShareOneReading) {
  struct Case {
    const char* what;
    fixture::Floppy f;
    fat::LayoutError error;
  };
  fixture::Floppy no_cluster_size;
  no_cluster_size.sectors_per_cluster = 0;
  // Three reserved sectors instead of the usual one show that FAT1ADDR comes from this record even
  // though its layout is refused.
  no_cluster_size.reserved_sectors = 3;
  const Case kCases[] = {
      {"a 1.44M diskette", {}, fat::LayoutError::kNone},
      {"no sectors per cluster", no_cluster_size, fat::LayoutError::kNoSectorsPerCluster},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fixture::make_image(c.f));
    platform::install(&rig.machine);
    editor::DRIVE = 0;
    editor::GETBOOTINFO();
    EXPECT_EQ(editor::boot_layout.error, c.error) << c.what;
    EXPECT_EQ(editor::boot_layout.fields.sectors_per_cluster, c.f.sectors_per_cluster) << c.what;
    EXPECT_EQ(editor::SECTORSPERCLUSTER, c.f.sectors_per_cluster) << c.what;
    EXPECT_EQ(editor::FAT1ADDR, c.f.reserved_sectors) << c.what;
    EXPECT_EQ(editor::MAXOFFSET, 4607) << c.what;
    // Both sides are booleans: the analysis must report a layout error exactly when the boot
    // record gave one.
    EXPECT_EQ(editor::ANALYSEFATS().error == fat::AnalysisError::kLayout,
              c.error != fat::LayoutError::kNone)
        << c.what;
  }
}

// The figures are set straight into the globals without a disk. A FAT of 1 to 9 sectors of 512
// bytes passes, and the reserved sectors plus both copies may come to 255 at most: 237 + 2 * 9 =
// 255 is accepted, 238 + 18 = 256 is not.
TEST(BootRecord, SupportedFormats) {
  struct Case {
    const char* what;
    uint16_t bytes_per_sector, reserved, sectors_per_fat;
    bool supported;
  };
  const Case kCases[] = {
      {"1.44M", 512, 1, 9, true},
      {"one sector a FAT", 512, 1, 1, true},
      {"1024-byte sectors", 1024, 1, 2, false},
      {"256-byte sectors", 256, 1, 9, false},
      {"no reserved sector", 512, 0, 9, false},
      {"empty FAT", 512, 1, 0, false},
      {"FAT of 10 sectors", 512, 1, 10, false},
      {"copy 2 ends at sector 255", 512, 237, 9, true},
      {"copy 2 ends past sector 255", 512, 238, 9, false},
  };
  for (const Case& c : kCases) {
    editor::BYTESPERSECTOR = c.bytes_per_sector;
    editor::RESERVEDSECTORS = c.reserved;
    editor::SECTORSPERFAT = c.sectors_per_fat;
    EXPECT_EQ(editor::FORMATSUPPORTED(), c.supported) << c.what;
  }
}

TEST(FatTransfer, EachCopyMovesInOneRequestFromWhereItLies) {
  struct Case {
    uint16_t reserved, sectors_per_fat;
  };
  const Case kCases[] = {{1, 9}, {1, 2}, {2, 9}, {4, 3}};
  for (const Case& c : kCases) {
    fixture::Floppy f;
    f.reserved_sectors = c.reserved;
    f.sectors_per_fat = c.sectors_per_fat;
    std::vector<uint8_t> image = fixture::make_image(f);
    image[fixture::fat_offset(f, 2) + 100] = 0xAB;  // tells the copies apart
    fixture::Rig rig(image);
    platform::install(&rig.machine);
    editor::DRIVE = 0;
    editor::GETBOOTINFO();
    // The buffers are globals shared by the cases; clearing them lets the last check tell
    // untouched bytes from those read.
    editor::FATBUF1.fill(0);
    editor::FATBUF2.fill(0);
    editor::READFAT(editor::FAT1ADDR, editor::FATBUF1);
    editor::READFAT(editor::FAT2ADDR, editor::FATBUF2);
    const auto& requests = rig.drive_a().requests();
    // The first request is GETBOOTINFO's own read of the boot record, so the two FAT reads are
    // requests 1 and 2.
    ASSERT_EQ(requests.size(), 3U);
    // Sectors in a request count from 1, hence the + 1: with one reserved sector and 9 per FAT,
    // the copies start at sectors 2 and 11.
    EXPECT_EQ(requests[1].sector, c.reserved + 1);
    EXPECT_EQ(requests[2].sector, c.reserved + c.sectors_per_fat + 1);
    // Copy 2 of a 1.44M diskette covers sectors 11 to 19, past the 18 of a track, and is still
    // asked for in one piece on head 0.
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(requests[i].count, c.sectors_per_fat);
      EXPECT_EQ(requests[i].cylinder, 0);
      EXPECT_EQ(requests[i].head, 0);
    }
    const std::size_t bytes = c.sectors_per_fat * 512U;
    EXPECT_TRUE(std::equal(editor::FATBUF1.begin(), editor::FATBUF1.begin() + bytes,
                           image.begin() + fixture::fat_offset(f, 1)));
    EXPECT_TRUE(std::equal(editor::FATBUF2.begin(), editor::FATBUF2.begin() + bytes,
                           image.begin() + fixture::fat_offset(f, 2)));
    EXPECT_TRUE(std::all_of(editor::FATBUF1.begin() + bytes, editor::FATBUF1.end(), [](uint8_t b) {
      return b == 0;
    })) << "bytes past the FAT stay as they were";
  }
}

// The whole buffer is filled with 0x77 though the FAT takes just 1024 bytes of it, so writing too
// many sectors would show in the image.
TEST(FatTransfer, WriteTouchesOnlyTheCopysSectors) {
  fixture::Floppy f;
  f.sectors_per_fat = 2;
  f.total_sectors = 720;
  f.sectors_per_track = 9;
  const std::vector<uint8_t> image = fixture::make_image(f);
  fixture::Rig rig(image);
  platform::install(&rig.machine);
  editor::DRIVE = 0;
  editor::GETBOOTINFO();
  editor::FATBUF2.fill(0x77);
  editor::WRITEFAT(editor::FAT2ADDR, editor::FATBUF2);
  ASSERT_EQ(editor::STATUS, platform::kDiskOk);
  const std::vector<uint8_t>& after = rig.drive_a().bytes();
  for (std::size_t i = 0; i < image.size(); ++i) {
    // One reserved sector and two for copy 1 put copy 2 at sectors 3 and 4 counted from 0, bytes
    // 1536 to 2559. Comparing the entire image also catches a write that lands elsewhere.
    const bool in_copy2 = i >= 3 * 512 && i < 5 * 512;
    ASSERT_EQ(after[i], in_copy2 ? 0x77 : image[i]) << "byte " << i;
  }
}

}  // namespace
