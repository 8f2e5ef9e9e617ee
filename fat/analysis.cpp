// Both copies side by side: their trees, where they differ, and which one to trust.
#include <algorithm>
#include <cstring>

#include "walk.h"

namespace fat {

// Lost chains are left out here because `decide` weighs them apart, by their cluster counts. A FAT
// sector that could not be read does count: its kUnreadable problem is not kLost.
bool CopyReport::damaged() const {
  return std::any_of(problems.begin(), problems.end(),
                     [](const Problem& p) { return p.kind != ProblemKind::kLost; });
}

// Climbs from the entry to the top through `parent`, then writes the names in reverse, each after
// a slash. An index outside `files` gives an empty string, so callers need not check it first. A
// path over kMaxPathBytes loses its upper names, never the entry's own.
std::string CopyReport::path(int32_t index) const {
  if (index == kRootDirectory) {
    return "/";
  }
  if (index < 0 || static_cast<std::size_t>(index) >= files.size()) {
    return {};
  }
  static constexpr std::string_view kCut = "\xE2\x80\xA6";  // U+2026, in place of the names above
  // Up the tree only as far as a whole path could reach: a deep tree costs no more.
  std::vector<int32_t> up;
  std::size_t length = 0;
  // Each step adds at least 1 for the slash, so the climb ends even if the parents formed a ring.
  // It stops on the first name that takes the length over the limit, which is how `cut` can tell a
  // long path from a whole one.
  for (int32_t i = index; i >= 0 && length <= kMaxPathBytes;
       i = files[static_cast<std::size_t>(i)].parent) {
    up.push_back(i);
    length += 1 + files[static_cast<std::size_t>(i)].name.size();
  }
  const bool cut = length > kMaxPathBytes;
  if (cut) {
    // The back of `up` is the highest name reached, so names go from the top until the rest fits
    // with the three bytes of the mark. The last one left stays even if it is too long by itself.
    while (up.size() > 1 && kCut.size() + length > kMaxPathBytes) {
      length -= 1 + files[static_cast<std::size_t>(up.back())].name.size();
      up.pop_back();
    }
  }
  std::string out;
  out.reserve(length + (cut ? kCut.size() : 0));
  if (cut) {
    out += kCut;
  }
  for (auto it = up.rbegin(); it != up.rend(); ++it) {
    out += '/';
    out += files[static_cast<std::size_t>(*it)].name;
  }
  return out;
}

int32_t CopyReport::owner_of(uint32_t cluster) const { return owners.get(cluster); }

// Works from the facts alone and changes nothing, so `analyse_from` can ask twice: first as if a
// merge had succeeded, then with what really came of it. The order of the tests matters: identical
// copies, then mirroring, then missing files, then damage, and lost clusters only where neither
// copy is damaged.
Decision decide(const VerdictFacts& f) {
  static constexpr std::string_view kNone = "The FAT copies are identical and consistent.";
  static constexpr std::string_view kHarmless =
      "The FAT copies differ only where no file reaches; F3 makes them identical safely.";
  static constexpr std::string_view kCopy1 =
      "FAT 1 is sound and FAT 2 is not; F3 copies FAT 1 over FAT 2.";
  static constexpr std::string_view kCopy2 =
      "FAT 2 is sound and FAT 1 is not; F4 copies FAT 2 over FAT 1.";
  static constexpr std::string_view kSameButFaulty =
      "The FAT copies are identical but not consistent; copying one over the other mends "
      "nothing.";
  static constexpr std::string_view kBothDamaged =
      "Both FAT copies are damaged; neither can be trusted whole.";
  static constexpr std::string_view kBothSound =
      "The FAT copies differ where files reach them and neither is damaged; neither can be "
      "trusted whole.";
  static constexpr std::string_view kNoFileNamed =
      "No directory names a file: the copies cannot be judged by their files.";
  // Identical copies get no copying verdict, whatever their faults. Lost clusters alone are enough
  // to call them inconsistent, though they are no damage elsewhere.
  if (f.identical) {
    if (!f.damaged1 && !f.damaged2 && f.lost1 == 0 && f.lost2 == 0) {
      return {Verdict::kNone, kNone};
    }
    return {Verdict::kUndecided, kSameButFaulty};
  }
  // With mirroring off only the active copy's own damage counts. The other copy may be long out of
  // date, so its faults and the differences say nothing about which to keep.
  if (f.mirroring_off) {
    static constexpr std::string_view kActive1Sound =
        "Mirroring is off: FAT 1 is the active copy and the copies are expected to differ; "
        "FAT 1 is sound, F3 copies it over FAT 2.";
    static constexpr std::string_view kActive2Sound =
        "Mirroring is off: FAT 2 is the active copy and the copies are expected to differ; "
        "FAT 2 is sound, F4 copies it over FAT 1.";
    static constexpr std::string_view kActive1Damaged =
        "Mirroring is off: FAT 1 is the active copy and the copies are expected to differ; "
        "FAT 1 is damaged.";
    static constexpr std::string_view kActive2Damaged =
        "Mirroring is off: FAT 2 is the active copy and the copies are expected to differ; "
        "FAT 2 is damaged.";
    if (f.active_copy == 2) {
      return f.damaged2 ? Decision{Verdict::kUndecided, kActive2Damaged}
                        : Decision{Verdict::kCopy2OverCopy1, kActive2Sound};
    }
    return f.damaged1 ? Decision{Verdict::kUndecided, kActive1Damaged}
                      : Decision{Verdict::kCopy1OverCopy2, kActive1Sound};
  }
  // With no file named there are no chains to judge a copy by. The exception is a pair that
  // differs only where a sector could not be read: the copy with the gap then counts as damaged,
  // and the tests below can still choose the other.
  if (f.no_file_named && !f.only_unreadable_differ) {
    return {Verdict::kUndecided, kNoFileNamed};
  }
  static constexpr std::string_view kMerge =
      "Both FAT copies are damaged, in different files; F10 takes each file from the copy "
      "that has it whole.";
  static constexpr std::string_view kBadMark =
      "A cluster no file reaches is marked bad in one copy only; F10 merges the copies and "
      "keeps the mark in both.";
  static constexpr std::string_view kBadMarkUnmerged =
      "A cluster no file reaches is marked bad in one copy only, and the copies cannot be "
      "merged to keep it.";
  static constexpr std::string_view kBadMarkIn2 =
      "FAT 1 is sound and FAT 2 is not, but a cluster no file reaches is marked bad in FAT 2 "
      "only; F10 merges the copies and keeps the mark in both.";
  static constexpr std::string_view kBadMarkIn1 =
      "FAT 2 is sound and FAT 1 is not, but a cluster no file reaches is marked bad in FAT 1 "
      "only; F10 merges the copies and keeps the mark in both.";
  if (f.damaged1 && f.damaged2) {
    return f.merge_decided ? Decision{Verdict::kMerge, kMerge}
                           : Decision{Verdict::kUndecided, kBothDamaged};
  }
  // Copying a copy over the other drops a bad mark only the other has: a sector that
  // failed would become free for the next file. The merge keeps the mark.
  const auto over = [&](int from) -> Decision {
    const int overwritten = from == 1 ? 2 : 1;
    // The bits of `bad_mark_only_in` are 1 for FAT 1 and 2 for FAT 2, so a copy's number is also
    // its bit. Copying from FAT 1 overwrites 2: a value of 3 has that bit set and asks for the
    // merge, a value of 1 does not. If no merge was decided, the plain copy stays the verdict.
    if ((f.bad_mark_only_in & overwritten) != 0 && f.merge_decided) {
      return {Verdict::kMerge, from == 1 ? kBadMarkIn2 : kBadMarkIn1};
    }
    return from == 1 ? Decision{Verdict::kCopy1OverCopy2, kCopy1}
                     : Decision{Verdict::kCopy2OverCopy1, kCopy2};
  };
  if (f.damaged2) {
    return over(1);
  }
  if (f.damaged1) {
    return over(2);
  }
  // Here neither copy is damaged, so the one with fewer lost clusters wins: 0 against 5 copies FAT
  // 1 over FAT 2. Equal counts fall through to the differences themselves.
  if (f.lost1 < f.lost2) {
    return over(1);
  }
  if (f.lost1 > f.lost2) {
    return over(2);
  }
  // No file in either copy owns a differing entry, so a bad mark found in one copy only is the
  // last thing that could make copying matter.
  if (!f.used_differs) {
    if (f.bad_mark_in_one_copy()) {
      return f.merge_decided ? Decision{Verdict::kMerge, kBadMark}
                             : Decision{Verdict::kUndecided, kBadMarkUnmerged};
    }
    return {Verdict::kHarmless, kHarmless};
  }
  return {Verdict::kUndecided, kBothSound};
}

namespace {

// This value, like 0, in a boot record's sector field means there is no such sector, and the check
// ends without a finding.
constexpr uint16_t kNoSector = 0xFFFF;

// FSInfo's figures are hints a system keeps for itself: the free count is compared with
// the copy judged, and the next-free hint need only name a cluster.
void check_fsinfo(const BootLayout& layout, uint32_t last, uint32_t counted, int copy,
                  detail::SectorCache& sectors, std::vector<Finding>& findings) {
  constexpr uint32_t kUnknown = 0xFFFFFFFF;
  const uint32_t lba = layout.fsinfo_sector;
  if (lba == 0 || lba == kNoSector) {
    return;
  }
  const uint8_t* data = sectors.get(lba, lba, 1);
  if (data == nullptr) {
    findings.push_back({FindingKind::kUnreadable, 0, lba});
    return;
  }
  const std::span<const uint8_t> info(data, sectors.sector_bytes());
  // All three signatures must match before the figures at 488 and 492 are believed; any other
  // sector would give two random numbers.
  if (le32(info, 0) != 0x41615252 || le32(info, 484) != 0x61417272 ||
      le32(info, 508) != 0xAA550000) {
    findings.push_back({FindingKind::kNoFsInfo, 0, lba});
    return;
  }
  const uint32_t free_count = le32(info, 488);
  // The sector's own figure goes in as the value and the count from the table as the expected one;
  // `describe_finding` prints them in those roles.
  if (free_count != kUnknown && counted != free_count) {
    findings.push_back({FindingKind::kFreeCount, copy, lba, 0, free_count, counted});
  }
  const uint32_t next_free = le32(info, 492);
  // Clusters are numbered from 2, so 2 and `last` are both good hints. The finding carries copy 0
  // because the hint is judged against the volume, not against either FAT.
  if (next_free != kUnknown && (next_free < 2 || next_free > last)) {
    findings.push_back({FindingKind::kNextFree, 0, lba, 0, next_free});
  }
}

void check_backup_boot(const BootLayout& layout, detail::SectorCache& sectors,
                       std::vector<Finding>& findings) {
  // Another system keeps its dirty flag in the byte at 65: a difference there is no damage.
  constexpr uint32_t kDirtyFlagOffset = 65;
  const uint32_t lba = layout.backup_boot_sector;
  if (lba == 0 || lba == kNoSector) {
    return;
  }
  // Both pointers are read together below, so the first sector's bytes must still be in place
  // after the second `get`.
  const uint8_t* boot = sectors.get(0, 0, 1);
  const uint8_t* backup = sectors.get(lba, lba, 1);
  if (boot == nullptr || backup == nullptr) {
    findings.push_back({FindingKind::kUnreadable, 0, boot == nullptr ? 0 : lba});
    return;
  }
  // Every differing byte becomes a finding of its own, with the boot sector's byte as the value
  // and the backup's as the expected one. The whole sector is compared, so with sectors over 512
  // bytes an offset may lie past the boot record.
  for (uint32_t at = 0; at < sectors.sector_bytes(); ++at) {
    if (boot[at] != backup[at]) {
      findings.push_back(
          {at == kDirtyFlagOffset ? FindingKind::kDirtyFlag : FindingKind::kBackupBoot, 0, lba, at,
           boot[at], backup[at]});
    }
  }
}

// Calls `each` with every offset in from..to-1 where the tables' bytes differ; equal
// stretches are passed over a block at a time.
template <typename Each>
void each_differing_byte(std::span<const uint8_t> fat1, std::span<const uint8_t> fat2,
                         uint32_t from, uint32_t to, Each&& each) {
  constexpr uint32_t kBlock = 4096;
  // An empty range calls nothing, which is what happens when the entries fill the table to its
  // end.
  for (uint32_t at = from; at < to;) {
    const uint32_t block_end = std::min(to, at + kBlock);
    if (std::memcmp(fat1.data() + at, fat2.data() + at, block_end - at) != 0) {
      for (uint32_t i = at; i < block_end; ++i) {
        if (fat1[i] != fat2[i]) {
          each(i);
        }
      }
    }
    at = block_end;
  }
}

// The entries 0..a.last_cluster that differ between the copies, with their meanings and
// owners. Only the blocks whose bytes differ are read entry by entry; FAT32 entries that
// differ in their reserved high bits alone differ in no value.
void compare_entries(Analysis& a, std::span<const uint8_t> fat1, std::span<const uint8_t> fat2,
                     FatWidth width) {
  constexpr uint32_t kBlockEntries = 2048;
  const uint32_t last = a.last_cluster;
  // The counter is 64 bits wide so that adding a block cannot wrap for a `last` near the 32-bit
  // limit. With `last` at 5000 the blocks are 0..2047, 2048..4095 and 4096..5000.
  for (uint64_t first = 0; first <= last; first += kBlockEntries) {
    const auto block_last =
        static_cast<uint32_t>(std::min<uint64_t>(first + kBlockEntries - 1, last));
    // The bytes entries first..block_last lie in.
    const uint32_t from = fat_bytes_needed(static_cast<uint32_t>(first), width) -
                          (width == FatWidth::k12 ? 2 : static_cast<uint32_t>(width) / 8);
    // For FAT12 the block 2048..4095 runs from 3074 - 2 = 3072 up to 6144. A last byte shared with
    // the next entry may make a block look different when its entries are not; the comparison by
    // value below then adds nothing.
    const uint32_t to = fat_bytes_needed(block_last, width);
    if (std::memcmp(fat1.data() + from, fat2.data() + from, to - from) == 0) {
      continue;
    }
    for (auto c = static_cast<uint32_t>(first); c <= block_last; ++c) {
      const EntryValue v1 = entry(fat1, c, width);
      const EntryValue v2 = entry(fat2, c, width);
      if (v1 == v2) {
        continue;
      }
      const EntryDifference d{c,
                              v1,
                              v2,
                              meaning(v1, last, width),
                              meaning(v2, last, width),
                              a.copies[0].owner_of(c),
                              a.copies[1].owner_of(c)};
      // One owner in either copy is enough: a cluster only one copy's files reach is still in use.
      // Bad marks are therefore noted only for clusters free of owners in both, and entries 0 and
      // 1 are passed over since they stand for no cluster.
      if (d.owner1 != kNoFile || d.owner2 != kNoFile) {
        a.facts.used_differs = true;
      } else if (c >= 2 &&
                 (d.meaning1 == EntryMeaning::kBad) != (d.meaning2 == EntryMeaning::kBad)) {
        // The bits gather over all entries, so the result is 3 when each copy has a mark the other
        // lacks.
        a.facts.bad_mark_only_in |= d.meaning1 == EntryMeaning::kBad ? 1 : 2;
      }
      a.differences.push_back(d);
    }
  }
}

// Runs in a fixed order: check the layout, walk both copies, note the unreadable sectors, compare
// the tables, gather the facts, merge if that could help, decide, and add the findings about the
// volume. The comparison needs the owners from the walks, and the facts need both.
Analysis analyse_from(const BootLayout& layout, std::span<const uint8_t> fat1,
                      std::span<const uint8_t> fat2, detail::SectorCache& sectors,
                      const UnreadableFatSectors& unreadable) {
  Analysis a;
  if (layout.sectors_per_cluster == 0 || layout.fat_count == 0 || layout.sectors_per_fat == 0 ||
      layout.cluster_count > width_facts(layout.width).max_clusters) {
    a.error = AnalysisError::kLayout;
    return a;
  }
  // Both tables are read by the same offsets from here on, so each must be exactly as long as the
  // layout says.
  if (fat1.size() != layout.fat_bytes || fat2.size() != layout.fat_bytes) {
    a.error = AnalysisError::kFatSize;
    return a;
  }
  const FatWidth width = layout.width;
  // A table may be too short for the clusters the layout counts. Taking the smaller limit keeps
  // every entry read below inside the table.
  const uint32_t last = std::min(layout.last_cluster, last_entry_within(layout.fat_bytes, width));
  a.last_cluster = last;

  const std::size_t sector_bytes = layout.bytes_per_sector;
  std::array<uint32_t, 2> free_clusters{};
  // Copy 1 is walked first because its number of files is handed to the walk of copy 2.
  a.copies[0] = detail::walk_copy(layout, last, fat1, sectors, &free_clusters[0]);
  a.copies[1] =
      detail::walk_copy(layout, last, fat2, sectors, &free_clusters[1], a.copies[0].files.size());
  // A sector either copy could not read is compared with nothing real.
  std::vector<bool> unknown;
  bool any_unreadable = false;
  for (std::size_t copy = 0; copy < 2; ++copy) {
    std::vector<Problem> gaps;
    for (const uint32_t s : unreadable[copy]) {
      // The numbers count from the start of the copy, and those past its end are passed over. The
      // product is made in size_t so that it does not wrap at 32 bits.
      if (std::size_t{s} * sector_bytes >= layout.fat_bytes) {
        continue;
      }
      // Made at the first gap only, with one flag for each sector, a partial last one included.
      // Both copies share the flags, since a sector missing from one leaves the other with nothing
      // to be compared with.
      if (!any_unreadable) {
        unknown.assign((layout.fat_bytes + sector_bytes - 1) / sector_bytes, false);
      }
      any_unreadable = true;
      unknown[s] = true;
      Problem& p = gaps.emplace_back();
      p.kind = ProblemKind::kUnreadable;
      p.sector = layout.fat_sector(static_cast<int>(copy) + 1) + s;
    }
    std::vector<Problem>& problems = a.copies[copy].problems;
    // The gaps go in front of what the walk found, and must be in place before `damaged` is asked
    // below.
    problems.insert(problems.begin(), gaps.begin(), gaps.end());
  }

  compare_entries(a, fat1, fat2, width);
  // The last entry may end inside a byte (FAT12: an even one, in the low half of its second
  // byte); the rest of that byte is no entry's.
  const uint32_t end = fat_bytes_needed(last, width);
  // With FAT12 and a `last` of 4 the entries need 8 bytes, and the high half of byte 7 belongs to
  // none. This byte is tested by its bits and the ones after it whole, so the offsets come out in
  // rising order without repeats.
  if (((fat1[end - 1] ^ fat2[end - 1]) & slack_bits_of_last_byte(last, width)) != 0) {
    a.slack_differences.push_back(end - 1);
  }
  each_differing_byte(fat1, fat2, end, layout.fat_bytes,
                      [&](uint32_t at) { a.slack_differences.push_back(at); });

  // Only asked when a sector could not be read.
  bool differ_where_read = false;
  for (std::size_t s = 0; any_unreadable && s < unknown.size() && !differ_where_read; ++s) {
    if (unknown[s]) {
      continue;
    }
    const auto from = static_cast<uint32_t>(s * sector_bytes);
    const auto to =
        static_cast<uint32_t>(std::min<std::size_t>(from + sector_bytes, layout.fat_bytes));
    // The callback cannot stop the scan, so the test keeps an earlier hit. Masking leaves out bits
    // that belong to no value, such as the reserved ones of FAT32.
    each_differing_byte(fat1, fat2, from, to, [&](uint32_t at) {
      differ_where_read =
          differ_where_read || ((fat1[at] ^ fat2[at]) & value_bits_of_byte(at, width)) != 0;
    });
  }
  // One unreadable sector is enough to deny that the copies are identical, even if the bytes at
  // hand agree.
  a.facts.identical = a.differences.empty() && a.slack_differences.empty() && !any_unreadable;
  a.facts.only_unreadable_differ = any_unreadable && !differ_where_read;
  a.facts.no_file_named = a.copies[0].files.empty() && a.copies[1].files.empty();
  a.facts.damaged1 = a.copies[0].damaged();
  a.facts.damaged2 = a.copies[1].damaged();
  a.facts.lost1 = a.copies[0].lost_clusters;
  a.facts.lost2 = a.copies[1].lost_clusters;
  // An active copy the volume has not is no reason to judge one copy alone.
  a.facts.mirroring_off = layout.mirroring_off() && layout.active_copy() <= 2;
  a.facts.active_copy = layout.active_copy();
  // The merge is made only where it would be the verdict.
  VerdictFacts if_merged = a.facts;
  // A trial on a copy of the facts: merging walks the merged table again, so it is tried only if
  // success would change the verdict to kMerge. The real facts then take the merge's own result,
  // and the final verdict may still be another.
  if_merged.merge_decided = true;
  if (decide(if_merged).verdict == Verdict::kMerge) {
    a.merge = merge_copies(layout, last, fat1, fat2, a.copies, a.differences, unreadable,
                           [&](std::span<const uint8_t> merged) {
                             return detail::walk_copy(layout, last, merged, sectors);
                           });
    a.facts.merge_decided = a.merge.decided;
  }
  a.decision = decide(a.facts);
  const Entry1Bits bits = entry1_bits(width);
  for (int copy = 1; copy <= 2; ++copy) {
    const EntryValue e1 = entry(copy == 1 ? fat1 : fat2, 1, width);
    // These bits are set when all is well, so a cleared one makes the finding. A mask of 0 means
    // the width has no such bit and skips the test.
    if (bits.clean != 0 && (e1 & bits.clean) == 0) {
      a.findings.push_back({FindingKind::kNotClean, copy});
    }
    if (bits.no_error != 0 && (e1 & bits.no_error) == 0) {
      a.findings.push_back({FindingKind::kHardError, copy});
    }
  }
  if (a.facts.mirroring_off) {
    a.findings.push_back({FindingKind::kMirroringOff, a.facts.active_copy});
  }
  if (width == FatWidth::k32) {
    // The free count is held against the active copy when mirroring is off, otherwise against FAT
    // 1. Copies are numbered from 1 and the array from 0.
    const int judged = a.facts.mirroring_off ? a.facts.active_copy : 1;
    check_fsinfo(layout, last, free_clusters[static_cast<std::size_t>(judged - 1)], judged, sectors,
                 a.findings);
    check_backup_boot(layout, sectors, a.findings);
  }
  return a;
}

}  // namespace

// This reader serves one sector size only, so any other is refused before a sector is asked for.
// The cache lives for one analysis and is shared by the walks and the boot sector checks.
Analysis analyse(const BootLayout& layout, std::span<const uint8_t> fat1,
                 std::span<const uint8_t> fat2, const SectorReader& read,
                 const UnreadableFatSectors& unreadable) {
  if (layout.bytes_per_sector != kSectorBytes) {
    Analysis a;
    a.error = AnalysisError::kSectorSize;
    return a;
  }
  detail::SectorCache sectors(read);
  return analyse_from(layout, fat1, fat2, sectors, unreadable);
}

// Takes the larger sector sizes too, and tells the cache which one to use; after that the work is
// the same as for the other reader.
Analysis analyse(const BootLayout& layout, std::span<const uint8_t> fat1,
                 std::span<const uint8_t> fat2, const RunReader& read,
                 const UnreadableFatSectors& unreadable) {
  switch (layout.bytes_per_sector) {
    case 512:
    case 1024:
    case 2048:
    case 4096:
      break;
    default: {
      Analysis a;
      a.error = AnalysisError::kSectorSize;
      return a;
    }
  }
  detail::SectorCache sectors(read, layout.bytes_per_sector);
  return analyse_from(layout, fat1, fat2, sectors, unreadable);
}

}  // namespace fat
