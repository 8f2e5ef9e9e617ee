// One FAT copy's tree: the root directory, then each subdirectory through its chain as
// this copy has it; every chain followed once, every cluster given to its first owner.
#include "walk.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace fat::detail {

const uint8_t* SectorCache::get(uint32_t lba, uint32_t run_first, uint32_t run_count) {
  if (const auto known = sectors_.find(lba); known != sectors_.end()) {
    return known->second ? known->second->data() : nullptr;
  }
  if (sector_read_ != nullptr) {
    std::array<uint8_t, kSectorBytes> bytes{};
    auto& slot = sectors_[lba];
    if (*sector_read_ && (*sector_read_)(lba, bytes)) {
      slot.emplace(bytes.begin(), bytes.end());
    }
    return slot ? slot->data() : nullptr;
  }
  // The rest of the run in one transfer; past a sector that cannot be read, the rest
  // after it in another.
  const uint32_t end = run_first + run_count;
  std::vector<uint8_t> bytes;
  for (uint32_t from = lba; from < end;) {
    const uint32_t count = end - from;
    bytes.assign(std::size_t{count} * sector_bytes_, 0);
    const uint32_t read = *run_read_ ? std::min((*run_read_)(from, count, bytes), count) : 0;
    for (uint32_t i = 0; i < read; ++i) {
      const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * sector_bytes_);
      sectors_[from + i].emplace(at, at + sector_bytes_);
    }
    if (read < count) {
      sectors_[from + read].reset();
    }
    from += read + 1;
  }
  const auto& slot = sectors_[lba];
  return slot ? slot->data() : nullptr;
}

namespace {

// What a chain ending in an entry of meaning `m` (not next, not end) is.
ProblemKind chain_end_problem(EntryMeaning m) {
  switch (m) {
    case EntryMeaning::kFree:
      return ProblemKind::kFree;
    case EntryMeaning::kBad:
      return ProblemKind::kBad;
    case EntryMeaning::kOutOfRange:
      return ProblemKind::kOutOfRange;
    default:
      return ProblemKind::kReserved;
  }
}

class Walk {
 public:
  Walk(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
       SectorCache& sectors)
      : layout_(layout), last_(last_cluster), fat_(fat), sectors_(sectors) {
    report_.width = layout.width;
    report_.owner.assign(std::size_t{last_cluster} + 1, kNoFile);
  }

  CopyReport run() {
    if (layout_.width == FatWidth::k32) {
      follow_chain(kRootDirectory);
    }
    std::vector<int32_t> pending = {kRootDirectory};
    while (!pending.empty()) {
      const int32_t dir = pending.back();
      pending.pop_back();
      const std::size_t first_sub = pending.size();
      read_directory(dir, pending);
      // Subdirectories in the order they are stored.
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_sub), pending.end());
    }
    find_lost();
    check_entries_0_and_1();
    for (uint32_t c = 2; c <= last_; ++c) {
      if (in_use(c)) {
        ++report_.clusters_in_use;
      }
    }
    return std::move(report_);
  }

 private:
  // A new problem of this copy, for the caller to fill in what its kind says more.
  Problem& problem(ProblemKind kind, int32_t file, uint32_t cluster) {
    Problem& p = report_.problems.emplace_back();
    p.kind = kind;
    p.file = file;
    p.cluster = cluster;
    return p;
  }

  // Reads the entries of directory `dir` (kRootDirectory or an index into files), adding each to
  // the tree and each subdirectory to `pending`.
  void read_directory(int32_t dir, std::vector<int32_t>& pending) {
    DirectoryReader reader;
    // false once the directory has ended.
    auto take_sector = [&](uint32_t lba, uint32_t cluster, uint32_t records, uint32_t run_first,
                           uint32_t run_count) {
      const uint8_t* bytes = sectors_.get(lba, run_first, run_count);
      if (bytes == nullptr) {
        problem(ProblemKind::kUnreadable, dir, cluster).sector = lba;
        reader.break_sequence();
        return true;
      }
      for (uint32_t i = 0; i < records; ++i) {
        DirEntry e;
        const auto record = std::span<const uint8_t, kDirEntryBytes>(
            bytes + std::size_t{i} * kDirEntryBytes, kDirEntryBytes);
        switch (reader.next(record, e)) {
          case DirectoryReader::Step::kEnd:
            return false;
          case DirectoryReader::Step::kSkip:
            break;
          case DirectoryReader::Step::kEntry:
            add_entry(dir, e, pending);
            break;
        }
      }
      return true;
    };
    const uint32_t per_sector = sectors_.sector_bytes() / kDirEntryBytes;
    if (dir == kRootDirectory && layout_.width != FatWidth::k32) {
      for (uint32_t s = 0; s < layout_.root_sectors; ++s) {
        const uint32_t records = std::min(per_sector, layout_.root_entries - s * per_sector);
        if (!take_sector(layout_.first_root_sector + s, 0, records, layout_.first_root_sector,
                         layout_.root_sectors)) {
          return;
        }
      }
      return;
    }
    // Only the clusters this directory reached first hold its entries: past a cross-link
    // they belong to another owner, whose entries are read as its own.
    // Indexed anew each time: the entries read add files, which moves their chains.
    for (std::size_t k = 0; k < chain_of(dir).size(); ++k) {
      const uint32_t c = chain_of(dir)[k];
      if (report_.owner[c] != dir) {
        return;
      }
      const uint32_t first = layout_.cluster_sector(c);
      for (uint32_t s = 0; s < layout_.sectors_per_cluster; ++s) {
        if (!take_sector(first + s, c, per_sector, first, layout_.sectors_per_cluster)) {
          return;
        }
      }
    }
  }

  void add_entry(int32_t dir, const DirEntry& e, std::vector<int32_t>& pending) {
    FileInfo f;
    f.name = e.name;
    f.parent = dir;
    f.directory = e.is_directory();
    f.size = e.size;
    f.first_cluster = e.first_cluster_of(layout_.width);
    const auto index = static_cast<int32_t>(report_.files.size());
    report_.files.push_back(std::move(f));
    if (e.is_directory()) {
      ++report_.directory_count;
      pending.push_back(index);
    } else {
      ++report_.file_count;
    }
    follow_chain(index);
  }

  // The chain of a file or directory, or of the root directory on FAT32.
  std::vector<uint32_t>& chain_of(int32_t index) {
    return index == kRootDirectory ? report_.root_chain
                                   : report_.files[static_cast<std::size_t>(index)].chain;
  }

  void follow_chain(int32_t index) {
    const bool root = index == kRootDirectory;
    const bool directory = root || report_.files[static_cast<std::size_t>(index)].directory;
    const uint32_t first =
        root ? layout_.root_cluster : report_.files[static_cast<std::size_t>(index)].first_cluster;
    std::vector<uint32_t>& chain = chain_of(index);
    if (first == 0 && !directory) {
      check_length(index);
      return;
    }
    if (first < 2 || first > last_) {
      problem(ProblemKind::kBadFirstCluster, index, first);
      return;
    }
    bool broken = false;
    for (uint32_t c = first;;) {
      // Every cluster this chain passed is its own, as it stops at any other owner's.
      const int32_t owner = report_.owner[c];
      if (owner == index) {
        problem(ProblemKind::kLoop, index, c);
        broken = true;
        break;
      }
      chain.push_back(c);
      if (owner != kNoFile) {
        // The rest is the first owner's chain, followed and judged as that one's.
        problem(ProblemKind::kCrossLink, index, c).other_file = owner;
        broken = true;
        break;
      }
      report_.owner[c] = index;
      const EntryValue value = value_of(c);
      const EntryMeaning m = meaning_of(value);
      if (m == EntryMeaning::kNext) {
        c = value;
        continue;
      }
      if (m != EntryMeaning::kEndOfChain) {
        problem(chain_end_problem(m), index, c).value = value;
        broken = true;
      }
      break;
    }
    // A broken or cross-linked chain has said what is wrong with it; its length says
    // nothing more.
    if (!broken && !directory) {
      check_length(index);
    }
  }

  void check_length(int32_t index) {
    const FileInfo& f = report_.files[static_cast<std::size_t>(index)];
    const uint64_t cluster_bytes = layout_.cluster_bytes();
    const auto needed =
        static_cast<uint32_t>((uint64_t{f.size} + cluster_bytes - 1) / cluster_bytes);
    const auto have = static_cast<uint32_t>(f.chain.size());
    if (have != needed) {
      Problem& p = problem(have > needed ? ProblemKind::kTooLong : ProblemKind::kTooShort, index,
                           f.first_cluster);
      p.count = have;
      p.expected = needed;
    }
  }

  EntryValue value_of(uint32_t c) const { return entry(fat_, c, layout_.width); }
  EntryMeaning meaning_of(EntryValue value) const { return meaning(value, last_, layout_.width); }

  bool in_use(uint32_t c) const {
    const EntryMeaning m = meaning_of(value_of(c));
    return m != EntryMeaning::kFree && m != EntryMeaning::kBad;
  }

  // Clusters in use that no chain reached, as chains: each starts at a lost cluster no
  // other lost cluster points to, or, for a lost chain that is a closed loop, at its
  // lowest cluster. A lost chain that loops or ends in a reserved or out-of-range value
  // is damage as much as a file's: that copy's entries are wrong, whoever they belong to.
  void find_lost() {
    const std::size_t n = std::size_t{last_} + 1;
    std::vector<uint8_t> lost(n, 0);
    std::vector<uint8_t> pointed(n, 0);
    std::vector<uint32_t> counted(n, 0);  // the chain's number (from 1) that counted it
    for (uint32_t c = 2; c <= last_; ++c) {
      lost[c] = report_.owner[c] == kNoFile && in_use(c) ? 1 : 0;
      report_.lost_clusters += lost[c];
    }
    auto next_of = [&](uint32_t c) -> uint32_t {
      const EntryValue v = value_of(c);
      return meaning_of(v) == EntryMeaning::kNext ? v : 0;
    };
    for (uint32_t c = 2; c <= last_; ++c) {
      if (lost[c] != 0) {
        pointed[next_of(c)] = 1;
      }
    }
    // Each lost chain, and what is wrong with its entries beyond being lost.
    std::vector<std::pair<Problem, std::optional<Problem>>> chains;
    auto count_chain = [&](uint32_t start) {
      const auto number = static_cast<uint32_t>(chains.size() + 1);
      uint32_t length = 0;
      uint32_t c = start;
      uint32_t at = start;
      for (; c != 0 && lost[c] != 0 && counted[c] == 0; c = next_of(c)) {
        counted[c] = number;
        ++length;
        at = c;
      }
      Problem p;
      p.kind = ProblemKind::kLost;
      p.cluster = start;
      p.count = length;
      std::optional<Problem> wrong;
      const EntryValue value = value_of(at);
      const EntryMeaning m = meaning_of(value);
      if (c != 0 && counted[c] == number) {
        wrong.emplace();
        wrong->kind = ProblemKind::kLoop;
        wrong->cluster = c;
      } else if (c == 0 && (m == EntryMeaning::kReserved || m == EntryMeaning::kOutOfRange)) {
        wrong.emplace();
        wrong->kind = chain_end_problem(m);
        wrong->cluster = at;
        wrong->value = value;
      }
      chains.emplace_back(p, wrong);
    };
    for (uint32_t c = 2; c <= last_; ++c) {
      if (lost[c] != 0 && pointed[c] == 0) {
        count_chain(c);
      }
    }
    for (uint32_t c = 2; c <= last_; ++c) {
      if (lost[c] != 0 && counted[c] == 0) {
        count_chain(c);
      }
    }
    std::sort(chains.begin(), chains.end(),
              [](const auto& a, const auto& b) { return a.first.cluster < b.first.cluster; });
    report_.lost_chains = static_cast<uint32_t>(chains.size());
    for (const auto& [chain, wrong] : chains) {
      report_.problems.push_back(chain);
      if (wrong) {
        report_.problems.push_back(*wrong);
      }
    }
  }

  void check_entries_0_and_1() {
    const EntryValue e0 = value_of(0);
    const EntryValue expected0 = expected_entry0(layout_.media, layout_.width);
    if (e0 != expected0) {
      Problem& p = problem(ProblemKind::kMedia, kNoFile, 0);
      p.value = e0;
      p.expected = expected0;
    }
    const EntryValue e1 = value_of(1);
    if (!entry1_is_end_mark(e1, layout_.width)) {
      problem(ProblemKind::kEndMark, kNoFile, 1).value = e1;
    }
  }

  const BootLayout& layout_;
  const uint32_t last_;
  const std::span<const uint8_t> fat_;
  SectorCache& sectors_;
  CopyReport report_;
};

}  // namespace

CopyReport walk_copy(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
                     SectorCache& sectors) {
  return Walk(layout, last_cluster, fat, sectors).run();
}

}  // namespace fat::detail
