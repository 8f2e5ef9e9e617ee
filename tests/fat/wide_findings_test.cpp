// What the analysis notes beside the copies' problems: entry 1's bits, FAT32's mirroring,
// FSInfo and the backup boot sector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wide_disk.h"

namespace {

using fat::FatWidth;
using Strings = std::vector<std::string>;

// Each test builds a fresh in-memory volume, alters a few bytes of it, runs the whole analysis and
// compares the full list of findings as text, so an extra finding fails as surely as a missing
// one. The verdict is checked beside them, because a finding need not call for copying a FAT. The
// layout is cached, so a changed boot sector counts only after reread_boot. 65525 clusters is the
// fewest that make a volume FAT32; 65524 would be FAT16.
constexpr uint32_t kClusters = 65525;

// Keeps the order of the analysis, so the expected lists depend on it: not-clean comes before
// hard-error when both are noted.
Strings findings_of(const fat::Analysis& a) {
  Strings out;
  for (const fat::Finding& f : a.findings) {
    out.push_back(std::string(fat::finding_name(f.kind)) + ": " + fat::describe_finding(f));
  }
  return out;
}

TEST(WideFindings, Entry1BitsAreNamedAndHarmless) {
  struct Case {
    FatWidth width;
    uint32_t entry1_of_copy1;
    Strings findings;
  };
  // A cleared bit is what raises a finding: 7FFFh lacks bit 15 and BFFFh bit 14. On FAT32 the pair
  // sits at bits 27 and 26, so 03FFFFFFh lacks both and gives two findings.
  const Case kCases[] = {
      {FatWidth::k16, 0x7FFF, {"not-clean: FAT 1 says the volume was not cleanly unmounted"}},
      {FatWidth::k16, 0xBFFF, {"hard-error: FAT 1 says the volume met a hard disk error"}},
      {FatWidth::k32, 0x07FFFFFF, {"not-clean: FAT 1 says the volume was not cleanly unmounted"}},
      {FatWidth::k32,
       0x03FFFFFF,
       {"not-clean: FAT 1 says the volume was not cleanly unmounted",
        "hard-error: FAT 1 says the volume met a hard disk error"}},
  };
  for (const Case& c : kCases) {
    wide::Disk disk(c.width, c.width == FatWidth::k16 ? 5000 : kClusters);
    // An empty file: first cluster 0 and size 0, so it needs no chain in either copy.
    disk.add_entry(c.width == FatWidth::k16 ? disk.root_lba() : disk.lba_of(2), "A       TXT",
                   fat::attr::kArchive, 0, 0);
    // Only copy 1 changes, so the copies really differ in entry 1 and the verdict is harmless, not
    // none.
    disk.set(1, 1, c.entry1_of_copy1);
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(findings_of(a), c.findings) << std::hex << c.entry1_of_copy1;
    EXPECT_TRUE(a.copies[0].problems.empty()) << std::hex << c.entry1_of_copy1;
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), "harmless") << std::hex << c.entry1_of_copy1;
    EXPECT_TRUE(fat::harmless(a.findings[0].kind));
  }
}

TEST(WideFindings, MirroringOffJudgesTheActiveCopy) {
  struct Case {
    uint8_t ext_flags;
    bool damage_copy2;
    const char* verdict;
    const char* advice;
  };
  const Case kCases[] = {
      {0x81, false, "copy2-over-1",
       "Mirroring is off: FAT 2 is the active copy and the copies are expected to differ; FAT 2 "
       "is sound, F4 copies it over FAT 1."},
      {0x81, true, "undecided",
       "Mirroring is off: FAT 2 is the active copy and the copies are expected to differ; FAT 2 "
       "is damaged."},
      {0x80, true, "copy1-over-2",
       "Mirroring is off: FAT 1 is the active copy and the copies are expected to differ; FAT 1 "
       "is sound, F3 copies it over FAT 2."},
      // Mirroring on: the usual rows; copy 1 has more lost clusters than copy 2.
      {0x01, false, "copy2-over-1", "FAT 2 is sound and FAT 1 is not; F4 copies FAT 2 over FAT 1."},
  };
  for (const Case& c : kCases) {
    wide::Disk disk(FatWidth::k32, kClusters);
    wide::Disk::put(disk.sector(0), 40, c.ext_flags, 2);
    // The backup must follow the new flags, or byte 40 would differ and add a backup-boot finding.
    disk.sector(6) = disk.sector(0);
    disk.reread_boot();
    disk.add_entry(disk.lba_of(2), "A       TXT", fat::attr::kArchive, 5, 512);
    disk.set_both(5, 0x0FFFFFFF);
    disk.set(1, 9, 0x0FFFFFFF);  // lost in copy 1, where the system left it
    // Freeing entry 5 in copy 2 leaves the file's first cluster without a chain there. With 80h
    // copy 1 is still called sound despite its lost cluster 9, while with 01h that same cluster
    // decides for copy 2.
    if (c.damage_copy2) {
      disk.set(2, 5, 0);
    }
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), c.verdict) << int{c.ext_flags};
    EXPECT_EQ(a.decision.advice, c.advice) << int{c.ext_flags};
    // Bit 0 gives the active copy counted from zero: 81h names FAT 2, 80h FAT 1. With bit 7 clear,
    // as in 01h, no finding is expected.
    const Strings mirroring = {"mirroring-off: mirroring is off: FAT " +
                               std::to_string((c.ext_flags & 1) + 1) +
                               " is the active copy, the copies are expected to differ"};
    EXPECT_EQ(findings_of(a), (c.ext_flags & 0x80) != 0 ? mirroring : Strings{});
  }
}

TEST(WideFindings, FsInfoFreeCountAndHint) {
  struct Case {
    uint32_t free_count, next_free;
    Strings findings;
  };
  // Clusters 2 (the root) and 5 in use: 65523 free.
  const Case kCases[] = {
      {65523, 3, {}},
      {0xFFFFFFFF, 0xFFFFFFFF, {}},
      {65500, 3, {"fsinfo-free-count: FSInfo sector 1 says 65500 clusters free, FAT 1 has 65523"}},
      {65523,
       65527,
       {"fsinfo-next-free: FSInfo sector 1: the next-free hint 65527 is no cluster of the volume "
        "(harmless)"}},
      {65523,
       1,
       {"fsinfo-next-free: FSInfo sector 1: the next-free hint 1 is no cluster of the volume "
        "(harmless)"}},
  };
  // The last cluster is 65526, so the hints 65527 and 1 lie just outside 2..65526. Even the wrong
  // count of 65500 leaves the verdict at none, since both FAT copies agree.
  for (const Case& c : kCases) {
    wide::Disk disk(FatWidth::k32, kClusters);
    disk.set_both(5, 0x0FFFFFFF);
    disk.add_entry(disk.lba_of(2), "A       TXT", fat::attr::kArchive, 5, 1);
    wide::Disk::put(disk.sector(1), 488, c.free_count, 4);
    wide::Disk::put(disk.sector(1), 492, c.next_free, 4);
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(findings_of(a), c.findings) << c.free_count << " " << c.next_free;
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), "none");
  }
  // Both figures are still FFFFFFFFh, unknown, on a new disk, so the broken signature is all there
  // is to report.
  wide::Disk disk(FatWidth::k32, kClusters);
  disk.sector(1)[484] = 0;
  EXPECT_EQ(findings_of(disk.analyse()),
            Strings{"fsinfo-signature: FSInfo sector 1 has no FSInfo signatures"});
  EXPECT_FALSE(fat::harmless(fat::FindingKind::kFreeCount));
  EXPECT_TRUE(fat::harmless(fat::FindingKind::kNextFree));
}

TEST(WideFindings, BackupBootSectorByteForByte) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint8_t backup_byte;
    Strings findings;
  };
  const Case kCases[] = {
      {"equal", 13, 0x01, {}},
      {"sectors per cluster",
       13,
       0x08,
       {"backup-boot: backup boot sector 6 differs at byte 13, sectors per cluster (the size of a "
        "cluster): 01h in the boot sector, 08h in the backup"}},
      {"root cluster",
       45,
       0x01,
       {"backup-boot: backup boot sector 6 differs at byte 45, root cluster (where the root "
        "directory starts): 00h in the boot sector, 01h in the backup"}},
      {"only the dirty flag",
       65,
       0x01,
       {"backup-boot-dirty: backup boot sector 6 differs at byte 65, reserved (another system's "
        "dirty flag): 00h in the boot sector, 01h in the backup (harmless)"}},
  };
  for (const Case& c : kCases) {
    wide::Disk disk(FatWidth::k32, kClusters);
    // Only the backup is written, so the layout stays valid without reread_boot. Byte 45 is the
    // second byte of the root cluster field: 01h there makes the backup say 102h instead of 2.
    disk.sector(6)[c.offset] = c.backup_byte;
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(findings_of(a), c.findings) << c.what;
  }
  // The reader stops short at sector 6, so the read failure is reported and no byte difference is.
  wide::Disk disk(FatWidth::k32, kClusters);
  disk.unreadable.insert(6);
  EXPECT_EQ(findings_of(disk.analyse()), Strings{"volume-sector-unreadable: sector 6 unreadable"});
  // Byte 37 on FAT16 is the same field as byte 65 on FAT32, as the extended fields start at 36 and
  // 64.
  EXPECT_EQ(fat::boot_field_text(37, FatWidth::k16), "reserved (another system's dirty flag)");
  EXPECT_EQ(fat::boot_field_text(82, FatWidth::k32),
            "type text (a label only, never the FAT type)");
}

}  // namespace
