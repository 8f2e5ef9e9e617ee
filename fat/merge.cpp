// Both damaged copies merged: each file's chain from the copy that has it whole, every bad
// mark kept, and the result walked again before anyone may trust it.
#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "fat.h"

namespace fat {
namespace {

// The byte range entry `n` of a table of `width` lies in.
std::pair<uint32_t, uint32_t> entry_bytes(uint32_t n, FatWidth width) {
  switch (width) {
    case FatWidth::k12:
      return {n * 3 / 2, n * 3 / 2 + 1};
    case FatWidth::k16:
      return {n * 2, n * 2 + 1};
    case FatWidth::k32:
      return {n * 4, n * 4 + 3};
  }
  return {0, 0};
}

// For each copy, per byte of the table: whether its sector could not be read. The sectors
// are kept as listed, not a byte a byte: a 2 TB volume's copies are 61 MB each.
class UnknownBytes {
 public:
  UnknownBytes(const BootLayout& layout, std::size_t fat_bytes,
               const UnreadableFatSectors& unreadable)
      : sector_bytes_(layout.bytes_per_sector), fat_bytes_(fat_bytes) {
    for (std::size_t copy = 0; copy < 2; ++copy) {
      sectors_[copy] = unreadable[copy];
      std::sort(sectors_[copy].begin(), sectors_[copy].end());
    }
  }
  bool byte(int copy, std::size_t at) const {
    const auto& s = sectors_[static_cast<std::size_t>(copy - 1)];
    return at < fat_bytes_ && sector_bytes_ != 0 &&
           std::binary_search(s.begin(), s.end(), static_cast<uint32_t>(at / sector_bytes_));
  }
  bool entry(int copy, uint32_t n, FatWidth width) const {
    const auto [first, last] = entry_bytes(n, width);
    return byte(copy, first) || byte(copy, last);
  }

 private:
  std::size_t sector_bytes_;
  std::size_t fat_bytes_;
  std::array<std::vector<uint32_t>, 2> sectors_;
};

// Which file of tree `from` each file of tree `to` is: the same name, kind, first cluster
// and size in the directory matched to its own. Parents come before their children, so
// one pass matches a whole tree. kNoFile where none is.
std::vector<int32_t> match_files(const CopyReport& from, const CopyReport& to) {
  std::map<std::pair<int32_t, const std::string*>, std::vector<int32_t>,
           bool (*)(const std::pair<int32_t, const std::string*>&,
                    const std::pair<int32_t, const std::string*>&)>
      children([](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
      });
  for (std::size_t i = from.files.size(); i-- > 0;) {
    children[{from.files[i].parent, &from.files[i].name}].push_back(static_cast<int32_t>(i));
  }
  std::vector<int32_t> match(to.files.size(), kNoFile);
  for (std::size_t j = 0; j < to.files.size(); ++j) {
    const FileInfo& f = to.files[j];
    const int32_t parent =
        f.parent == kRootDirectory ? kRootDirectory : match[static_cast<std::size_t>(f.parent)];
    if (parent == kNoFile) {
      continue;
    }
    const auto it = children.find({parent, &f.name});
    if (it == children.end()) {
      continue;
    }
    // Duplicate names are matched in the order they are stored; the list is kept reversed.
    auto& candidates = it->second;
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
      const FileInfo& g = from.files[static_cast<std::size_t>(*c)];
      if (g.directory == f.directory && g.first_cluster == f.first_cluster && g.size == f.size) {
        match[j] = *c;
        candidates.erase(std::next(c).base());
        break;
      }
    }
  }
  return match;
}

// Files and directories of both trees under one number: copy 1's index, then copy 2's
// unmatched ones after them, then FAT32's root directory.
class FileIds {
 public:
  explicit FileIds(const std::array<CopyReport, 2>& copies)
      : n1_(static_cast<int32_t>(copies[0].files.size())),
        n2_(static_cast<int32_t>(copies[1].files.size())),
        match2_(match_files(copies[0], copies[1])),
        match1_(copies[0].files.size(), kNoFile) {
    for (std::size_t j = 0; j < match2_.size(); ++j) {
      if (match2_[j] != kNoFile) {
        match1_[static_cast<std::size_t>(match2_[j])] = static_cast<int32_t>(j);
      }
    }
  }

  int32_t count() const { return n1_ + n2_ + 1; }
  int32_t root() const { return n1_ + n2_; }
  // The number of `file` (an index into copy `copy`'s files, or kRootDirectory); -1 for
  // kNoFile.
  int32_t of(int copy, int32_t file) const {
    if (file == kRootDirectory) {
      return root();
    }
    if (file < 0) {
      return -1;
    }
    if (copy == 1) {
      return file;
    }
    const int32_t m = match2_[static_cast<std::size_t>(file)];
    return m != kNoFile ? m : n1_ + file;
  }
  // The index in copy `copy` of number `id`; kNoFile when that copy's tree has none.
  int32_t in_copy(int copy, int32_t id) const {
    if (id == root()) {
      return kRootDirectory;
    }
    if (copy == 1) {
      return id < n1_ ? id : kNoFile;
    }
    if (id >= n1_) {
      return id - n1_;
    }
    return match1_[static_cast<std::size_t>(id)];
  }

 private:
  int32_t n1_;
  int32_t n2_;
  std::vector<int32_t> match2_;  // copy 2's index -> copy 1's
  std::vector<int32_t> match1_;  // copy 1's index -> copy 2's
};

int32_t find_root(std::vector<int32_t>& parent, int32_t x) {
  while (parent[static_cast<std::size_t>(x)] != x) {
    parent[static_cast<std::size_t>(x)] =
        parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
    x = parent[static_cast<std::size_t>(x)];
  }
  return x;
}

// Per cluster, whether it is part of a lost chain of copy `report` that loops or ends in a
// reserved or out-of-range value: the walk lists such a chain's problem right after it.
std::vector<uint8_t> damaged_lost(const CopyReport& report, std::span<const uint8_t> fat,
                                  uint32_t last, FatWidth width) {
  std::vector<uint8_t> marked(std::size_t{last} + 1, 0);
  const std::vector<Problem>& problems = report.problems;
  for (std::size_t i = 0; i + 1 < problems.size(); ++i) {
    const Problem& lost = problems[i];
    const Problem& next = problems[i + 1];
    if (lost.kind != ProblemKind::kLost || next.file != kNoFile ||
        (next.kind != ProblemKind::kLoop && next.kind != ProblemKind::kReserved &&
         next.kind != ProblemKind::kOutOfRange)) {
      continue;
    }
    uint32_t c = lost.cluster;
    for (uint32_t k = 0; k < lost.count && c >= 2 && c <= last; ++k) {
      marked[c] = 1;
      c = entry(fat, c, width);
    }
  }
  return marked;
}

// Takes entry `n` from `source` into `merged`; FAT32's reserved high bits come with it.
void take_entry(std::span<uint8_t> merged, std::span<const uint8_t> source, uint32_t n,
                FatWidth width) {
  if (width == FatWidth::k32) {
    const auto [first, last] = entry_bytes(n, width);
    std::copy(source.begin() + first, source.begin() + last + 1, merged.begin() + first);
    return;
  }
  set_entry(merged, n, entry(source, n, width), width);
}

std::string name_of(const std::array<CopyReport, 2>& copies, const FileIds& ids, int32_t id) {
  const int32_t in1 = ids.in_copy(1, id);
  return in1 != kNoFile ? copies[0].path(in1) : copies[1].path(ids.in_copy(2, id));
}

}  // namespace

Merge merge_copies(const BootLayout& layout, uint32_t last, std::span<const uint8_t> fat1,
                   std::span<const uint8_t> fat2, const std::array<CopyReport, 2>& copies,
                   const std::vector<EntryDifference>& differences,
                   const UnreadableFatSectors& unreadable, const CopyWalk& walk) {
  Merge m;
  const FatWidth width = layout.width;
  const WidthFacts facts = width_facts(width);
  const std::array<std::span<const uint8_t>, 2> fats = {fat1, fat2};
  const UnknownBytes unknown(layout, fat1.size(), unreadable);
  const FileIds ids(copies);

  // Which numbers each copy has whole: in its tree and named by no problem.
  std::array<std::vector<uint8_t>, 2> whole;
  for (int copy = 1; copy <= 2; ++copy) {
    const CopyReport& r = copies[static_cast<std::size_t>(copy - 1)];
    auto& w = whole[static_cast<std::size_t>(copy - 1)];
    w.assign(static_cast<std::size_t>(ids.count()), 0);
    for (std::size_t i = 0; i < r.files.size(); ++i) {
      w[static_cast<std::size_t>(ids.of(copy, static_cast<int32_t>(i)))] = 1;
    }
    if (width == FatWidth::k32) {
      w[static_cast<std::size_t>(ids.root())] = 1;
    }
    for (const Problem& p : r.problems) {
      for (const int32_t file : {p.file, p.other_file}) {
        if (const int32_t id = ids.of(copy, file); id >= 0) {
          w[static_cast<std::size_t>(id)] = 0;
        }
      }
    }
  }

  // Groups: the owners of one differing entry in the two copies are one group.
  std::vector<int32_t> parent(static_cast<std::size_t>(ids.count()));
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<uint8_t> member(parent.size(), 0);
  for (const EntryDifference& d : differences) {
    const int32_t a = ids.of(1, d.owner1);
    const int32_t b = ids.of(2, d.owner2);
    for (const int32_t x : {a, b}) {
      if (x >= 0) {
        member[static_cast<std::size_t>(x)] = 1;
      }
    }
    if (a >= 0 && b >= 0) {
      parent[static_cast<std::size_t>(find_root(parent, a))] = find_root(parent, b);
    }
  }
  // A group is taken from the copy that has every one of its members whole, and only that.
  std::vector<int> group_copy(parent.size(), 0);
  {
    std::vector<std::array<bool, 2>> can(parent.size(), {true, true});
    std::vector<int32_t> first_member(parent.size(), -1);
    for (int32_t id = 0; id < ids.count(); ++id) {
      if (member[static_cast<std::size_t>(id)] == 0) {
        continue;
      }
      const auto g = static_cast<std::size_t>(find_root(parent, id));
      for (std::size_t copy = 0; copy < 2; ++copy) {
        can[g][copy] = can[g][copy] && whole[copy][static_cast<std::size_t>(id)] != 0;
      }
      if (first_member[g] < 0) {
        first_member[g] = id;
      }
    }
    for (std::size_t g = 0; g < parent.size(); ++g) {
      if (first_member[g] < 0) {
        continue;
      }
      const std::string name = name_of(copies, ids, first_member[g]);
      if (can[g][0] == can[g][1]) {
        m.reason = name + (can[g][0] ? " is whole in both copies, as different chains"
                                     : " is whole in neither copy");
        return m;
      }
      group_copy[g] = can[g][0] ? 1 : 2;
    }
  }

  // The merged table: copy 1's bytes but for the sectors copy 1 could not read; then every
  // entry that differs, by its rule.
  m.fat.assign(fat1.begin(), fat1.end());
  std::vector<uint32_t> unread1 = unreadable[0];
  std::sort(unread1.begin(), unread1.end());
  for (const uint32_t sector : unread1) {
    const std::size_t from = std::size_t{sector} * layout.bytes_per_sector;
    const std::size_t to = std::min(from + layout.bytes_per_sector, m.fat.size());
    for (std::size_t at = from; at < to; ++at) {
      if (unknown.byte(2, at)) {
        m.reason = "byte " + std::to_string(at) + " could be read in neither copy";
        m.fat.clear();
        return m;
      }
      m.fat[at] = fat2[at];
    }
  }
  const std::array<std::vector<uint8_t>, 2> in_damaged_lost = {
      damaged_lost(copies[0], fat1, last, width), damaged_lost(copies[1], fat2, last, width)};
  auto fail = [&m](std::string reason) {
    m.reason = std::move(reason);
    m.fat.clear();
    return m;
  };
  for (const EntryDifference& d : differences) {
    const uint32_t c = d.cluster;
    const std::string cluster = "cluster " + std::to_string(c);
    const std::array<bool, 2> known = {!unknown.entry(1, c, width), !unknown.entry(2, c, width)};
    const int32_t owner = d.owner1 != kNoFile ? ids.of(1, d.owner1) : ids.of(2, d.owner2);
    int from = 0;
    if (owner >= 0) {
      from = group_copy[static_cast<std::size_t>(find_root(parent, owner))];
      if (!known[static_cast<std::size_t>(from - 1)]) {
        return fail(name_of(copies, ids, owner) + " is whole only in FAT " + std::to_string(from) +
                    ", which could not read " + cluster);
      }
    } else if (!known[0] || !known[1]) {
      from = known[0] ? 1 : 2;
    } else if (c == 0) {
      from = d.value1 == expected_entry0(layout.media, width) ? 1 : 2;
    } else if (c == 1) {
      from = entry1_is_end_mark(d.value1, width) ? 1 : 2;
    } else if (d.meaning1 == EntryMeaning::kBad || d.meaning2 == EntryMeaning::kBad) {
      set_entry(m.fat, c, facts.bad, width);
      m.kept_bad.push_back(c);
      continue;
    } else if (in_damaged_lost[0][c] != 0 || in_damaged_lost[1][c] != 0) {
      if (in_damaged_lost[0][c] != 0 && in_damaged_lost[1][c] != 0) {
        return fail(cluster + " is in a damaged lost chain in both copies");
      }
      from = in_damaged_lost[0][c] != 0 ? 2 : 1;
    } else {
      from = d.meaning2 == EntryMeaning::kFree && d.meaning1 != EntryMeaning::kFree ? 2 : 1;
    }
    take_entry(m.fat, fats[static_cast<std::size_t>(from - 1)], c, width);
  }

  // Walked as a copy: no damage, and every file taken has the chain of its copy.
  const CopyReport merged = walk(m.fat);
  const std::vector<int32_t> from_copy1 = match_files(copies[0], merged);
  const std::vector<int32_t> from_copy2 = match_files(copies[1], merged);
  auto taken_from = [&](int32_t file) -> std::string {
    if (file == kRootDirectory || file < 0) {
      return "";
    }
    int32_t id = -1;
    if (from_copy1[static_cast<std::size_t>(file)] != kNoFile) {
      id = from_copy1[static_cast<std::size_t>(file)];
    } else if (from_copy2[static_cast<std::size_t>(file)] != kNoFile) {
      id = ids.of(2, from_copy2[static_cast<std::size_t>(file)]);
    }
    if (id < 0 || member[static_cast<std::size_t>(id)] == 0) {
      return "";
    }
    return " (from FAT " +
           std::to_string(group_copy[static_cast<std::size_t>(find_root(parent, id))]) + ")";
  };
  for (const Problem& p : merged.problems) {
    if (p.kind == ProblemKind::kLost) {
      continue;
    }
    if (p.kind == ProblemKind::kCrossLink) {
      return fail("the merge cross-links " + merged.path(p.file) + taken_from(p.file) + " and " +
                  merged.path(p.other_file) + taken_from(p.other_file) + " at cluster " +
                  std::to_string(p.cluster));
    }
    std::string text = describe_problem(1, merged, p);
    text.erase(0, text.find(':') + 2);
    return fail("the merged table is damaged: " + text);
  }
  std::vector<int32_t> merged_of(static_cast<std::size_t>(ids.count()), kNoFile);
  for (std::size_t i = 0; i < merged.files.size(); ++i) {
    if (from_copy1[i] != kNoFile) {
      merged_of[static_cast<std::size_t>(from_copy1[i])] = static_cast<int32_t>(i);
    } else if (from_copy2[i] != kNoFile) {
      merged_of[static_cast<std::size_t>(ids.of(2, from_copy2[i]))] = static_cast<int32_t>(i);
    }
  }
  for (int32_t id = 0; id < ids.count(); ++id) {
    if (member[static_cast<std::size_t>(id)] == 0) {
      continue;
    }
    const int copy = group_copy[static_cast<std::size_t>(find_root(parent, id))];
    const CopyReport& source = copies[static_cast<std::size_t>(copy - 1)];
    const int32_t file = ids.in_copy(copy, id);
    const std::vector<uint32_t>& want = file == kRootDirectory
                                            ? source.root_chain
                                            : source.files[static_cast<std::size_t>(file)].chain;
    const int32_t at = id == ids.root() ? kRootDirectory : merged_of[static_cast<std::size_t>(id)];
    const bool kept =
        at == kRootDirectory
            ? merged.root_chain == want
            : at != kNoFile && merged.files[static_cast<std::size_t>(at)].chain == want;
    if (!kept) {
      return fail(source.path(file) + " does not keep its chain of FAT " + std::to_string(copy) +
                  " in the merged table");
    }
    m.files.push_back({copy, file});
    (copy == 1 ? m.from1 : m.from2) += 1;
  }
  m.decided = true;
  return m;
}

}  // namespace fat
