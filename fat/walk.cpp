// One FAT copy's tree: the root directory, then each subdirectory through its chain as
// this copy has it; every chain followed once, every cluster given to its first owner.
#include "walk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace fat::detail {

uint8_t* SectorCache::slot_bytes(uint32_t slot) {
  return blocks_[slot / kBlockSectors].get() + std::size_t{slot % kBlockSectors} * sector_bytes_;
}

const uint8_t* SectorCache::keep(uint32_t lba, const uint8_t* bytes) {
  if (bytes == nullptr) {
    slots_[lba] = kUnreadable;
    return nullptr;
  }
  const uint32_t slot = used_slots_++;
  if (slot / kBlockSectors == blocks_.size()) {
    blocks_.push_back(
        std::make_unique_for_overwrite<uint8_t[]>(std::size_t{kBlockSectors} * sector_bytes_));
  }
  slots_[lba] = slot;
  uint8_t* to = slot_bytes(slot);
  std::copy_n(bytes, sector_bytes_, to);
  return to;
}

const uint8_t* SectorCache::get(uint32_t lba, uint32_t run_first, uint32_t run_count) {
  if (const auto known = slots_.find(lba); known != slots_.end()) {
    return known->second == kUnreadable ? nullptr : slot_bytes(known->second);
  }
  if (sector_read_ != nullptr) {
    std::array<uint8_t, kSectorBytes> bytes{};
    const bool read = *sector_read_ && (*sector_read_)(lba, bytes);
    return keep(lba, read ? bytes.data() : nullptr);
  }
  const auto held = [&](uint32_t at) {
    const std::size_t i = at - run_from_;
    return keep(at, run_read_ok_[i] ? run_bytes_.data() + i * sector_bytes_ : nullptr);
  };
  if (lba >= run_from_ && lba - run_from_ < run_read_ok_.size()) {
    return held(lba);
  }
  // The rest of the run in one transfer; past a sector that cannot be read, the rest
  // after it in another.
  const uint32_t end = run_first + run_count;
  const uint32_t total = lba < end ? end - lba : 0;
  run_from_ = lba;
  run_bytes_.assign(std::size_t{total} * sector_bytes_, 0);
  run_read_ok_.assign(total, false);
  for (uint32_t from = lba; from < end;) {
    const uint32_t count = end - from;
    const std::span<uint8_t> out(run_bytes_.data() + std::size_t{from - lba} * sector_bytes_,
                                 std::size_t{count} * sector_bytes_);
    const uint32_t read = *run_read_ ? std::min((*run_read_)(from, count, out), count) : 0;
    for (uint32_t i = 0; i < read; ++i) {
      run_read_ok_[from - lba + i] = true;
    }
    from += read + 1;
  }
  return total == 0 ? keep(lba, nullptr) : held(lba);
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

// The entries of a table of width W, read in place: the walk's passes over every cluster
// of a large volume spend their time here. Entries 0..last_entry_within(size) only.
template <FatWidth W>
class Entries {
 public:
  explicit Entries(std::span<const uint8_t> fat) : fat_(fat.data()) {}

  EntryValue operator[](uint32_t n) const {
    if constexpr (W == FatWidth::k12) {
      const std::size_t at = std::size_t{n} * 3 / 2;
      const unsigned pair = fat_[at] | (fat_[at + 1] << 8);
      return (n & 1U) != 0 ? pair >> 4 : pair & 0xFFFU;
    } else if constexpr (W == FatWidth::k16) {
      const std::size_t at = std::size_t{n} * 2;
      return fat_[at] | (fat_[at + 1] << 8);
    } else {
      const std::size_t at = std::size_t{n} * 4;
      return (fat_[at] | (fat_[at + 1] << 8) | (fat_[at + 2] << 16) |
              (uint32_t{fat_[at + 3]} << 24)) &
             width_facts(W).mask;
    }
  }

  // Whether entries first..first+kRun-1 are all free; FAT16 and FAT32 only.
  static constexpr uint32_t kRun = 16;
  bool run_free(uint32_t first) const {
    constexpr std::size_t kBytes = kRun * static_cast<std::size_t>(W) / 8;
    // FAT32's reserved high bits say nothing of a free entry.
    constexpr uint64_t kValue = W == FatWidth::k32
                                    ? std::bit_cast<uint64_t>(std::array<uint8_t, 8>{
                                          0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F})
                                    : ~uint64_t{0};
    const uint8_t* at = fat_ + std::size_t{first} * static_cast<std::size_t>(W) / 8;
    uint64_t any = 0;
    for (std::size_t i = 0; i < kBytes; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, at + i, 8);
      any |= word;
    }
    return (any & kValue) == 0;
  }

 private:
  const uint8_t* fat_;
};

// One bit per cluster.
class Bits {
 public:
  explicit Bits(std::size_t n = 0) : words_((n + 63) / 64, 0) {}
  bool operator[](std::size_t i) const { return ((words_[i / 64] >> (i % 64)) & 1U) != 0; }
  void set(std::size_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
  // Each set bit from `from` on, in order; set bits stay set while it runs.
  template <typename Each>
  void each_set(std::size_t from, Each&& each) const {
    for (std::size_t w = from / 64; w < words_.size(); ++w) {
      uint64_t word = words_[w];
      if (w == from / 64) {
        word &= ~uint64_t{0} << (from % 64);
      }
      while (word != 0) {
        each(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
        word &= word - 1;
      }
    }
  }

 private:
  std::vector<uint64_t> words_;
};

template <FatWidth W>
class Walk {
 public:
  Walk(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
       SectorCache& sectors, std::size_t expected_files)
      : layout_(layout),
        last_(last_cluster),
        readable_(readable(fat.size(), last_cluster)),
        next_max_(std::min(last_cluster, width_facts(W).first_reserved - 1)),
        fat_(fat),
        entries_(fat),
        sectors_(sectors) {
    report_.width = W;
    report_.owners = ClusterOwners(last_cluster);
    report_.files.reserve(expected_files);
  }

  CopyReport run(uint32_t* free_clusters) {
    if (W == FatWidth::k32) {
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
    const uint32_t free = find_lost();
    if (free_clusters != nullptr) {
      *free_clusters = free;
    }
    check_entries_0_and_1();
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
    if (dir == kRootDirectory && W != FatWidth::k32) {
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
      if (report_.owners.get(c) != dir) {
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
    FileInfo& f = report_.files.emplace_back();
    f.name = e.name;
    f.parent = dir;
    f.directory = e.is_directory();
    f.size = e.size;
    f.first_cluster = e.first_cluster_of(W);
    const auto index = static_cast<int32_t>(report_.files.size() - 1);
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
      const int32_t owner = report_.owners.get(c);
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
      report_.owners.set(c, index);
      const EntryValue value = value_of(c);
      if (is_next(value)) {
        c = value;
        continue;
      }
      const EntryMeaning m = meaning_of(value);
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

  static uint32_t readable(std::size_t fat_bytes, uint32_t last) {
    const std::size_t whole = W == FatWidth::k12
                                  ? fat_bytes * 2 / 3
                                  : fat_bytes / (std::size_t{static_cast<uint8_t>(W)} / 8);
    return static_cast<uint32_t>(std::min<std::size_t>(whole, std::size_t{last} + 1));
  }

  EntryValue value_of(uint32_t c) const { return c < readable_ ? entries_[c] : 0; }
  EntryMeaning meaning_of(EntryValue value) const { return meaning(value, last_, W); }
  // meaning_of(value) == kNext, without the other meanings.
  bool is_next(EntryValue value) const { return value >= 2 && value <= next_max_; }
  uint32_t next_of(uint32_t c) const {
    const EntryValue v = value_of(c);
    return is_next(v) ? v : 0;
  }

  // One pass over clusters 2..last: those in use (neither free nor bad), and of them the
  // lost ones, which no chain reached, with the lost clusters their entries point to.
  // Gives the count of free entries.
  uint32_t scan(Bits& lost, Bits& pointed) {
    const EntryValue bad = width_facts(W).bad;
    uint32_t free = 0;
    uint32_t c = 2;
    const auto one = [&](uint32_t at) {
      const EntryValue v = entries_[at];
      if (v == 0) {
        ++free;
        return;
      }
      if (v == bad) {
        return;
      }
      ++report_.clusters_in_use;
      if (report_.owners.get(at) != kNoFile) {
        return;
      }
      if (report_.lost_clusters++ == 0) {
        lost = Bits(std::size_t{last_} + 1);
        pointed = Bits(std::size_t{last_} + 1);
      }
      lost.set(at);
      if (is_next(v)) {
        pointed.set(v);
      }
    };
    if constexpr (W != FatWidth::k12) {
      constexpr uint32_t kRun = Entries<W>::kRun;
      // Free runs are skipped a word at a time; most of a large volume is free.
      for (; c % kRun != 0 && c < readable_; ++c) {
        one(c);
      }
      for (; readable_ >= kRun && c <= readable_ - kRun; c += kRun) {
        if (entries_.run_free(c)) {
          free += kRun;
          continue;
        }
        for (uint32_t i = 0; i < kRun; ++i) {
          one(c + i);
        }
      }
    }
    for (; c < readable_; ++c) {
      one(c);
    }
    // Past the table every entry reads as free.
    if (last_ >= c) {
      free += last_ - c + 1;
    }
    return free;
  }

  // Clusters in use that no chain reached, as chains: each starts at a lost cluster no
  // other lost cluster points to, or, for a lost chain that is a closed loop, at its
  // lowest cluster. A lost chain that loops or ends in a reserved or out-of-range value
  // is damage as much as a file's: that copy's entries are wrong, whoever they belong to.
  // Gives the count of free entries.
  uint32_t find_lost() {
    Bits lost;
    Bits pointed;
    const uint32_t free = scan(lost, pointed);
    if (report_.lost_clusters == 0) {
      return free;
    }
    Bits counted(std::size_t{last_} + 1);
    // Each lost chain, and what is wrong with its entries beyond being lost.
    std::vector<std::pair<Problem, std::optional<Problem>>> chains;
    auto count_chain = [&](uint32_t start) {
      uint32_t length = 0;
      uint32_t c = start;
      uint32_t at = start;
      for (; c != 0 && lost[c] && !counted[c]; c = next_of(c)) {
        counted.set(c);
        ++length;
        at = c;
      }
      // It stopped at a cluster counted before: by this chain, a loop, or by another.
      bool loop = false;
      if (c != 0 && lost[c]) {
        uint32_t k = start;
        for (uint32_t i = 0; i < length && !loop; ++i, k = next_of(k)) {
          loop = k == c;
        }
      }
      Problem p;
      p.kind = ProblemKind::kLost;
      p.cluster = start;
      p.count = length;
      std::optional<Problem> wrong;
      const EntryValue value = value_of(at);
      const EntryMeaning m = meaning_of(value);
      if (loop) {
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
    lost.each_set(2, [&](std::size_t c) {
      if (!pointed[c]) {
        count_chain(static_cast<uint32_t>(c));
      }
    });
    lost.each_set(2, [&](std::size_t c) {
      if (!counted[c]) {
        count_chain(static_cast<uint32_t>(c));
      }
    });
    std::sort(chains.begin(), chains.end(),
              [](const auto& a, const auto& b) { return a.first.cluster < b.first.cluster; });
    report_.lost_chains = static_cast<uint32_t>(chains.size());
    for (const auto& [chain, wrong] : chains) {
      report_.problems.push_back(chain);
      if (wrong) {
        report_.problems.push_back(*wrong);
      }
    }
    return free;
  }

  void check_entries_0_and_1() {
    const EntryValue e0 = value_of(0);
    const EntryValue expected0 = expected_entry0(layout_.media, W);
    if (e0 != expected0) {
      Problem& p = problem(ProblemKind::kMedia, kNoFile, 0);
      p.value = e0;
      p.expected = expected0;
    }
    const EntryValue e1 = value_of(1);
    if (!entry1_is_end_mark(e1, W)) {
      problem(ProblemKind::kEndMark, kNoFile, 1).value = e1;
    }
  }

  const BootLayout& layout_;
  const uint32_t last_;
  // Entries 0..readable_-1 lie wholly within the table; those past it read as free, as
  // entry() reads them.
  const uint32_t readable_;
  const uint32_t next_max_;
  const std::span<const uint8_t> fat_;
  const Entries<W> entries_;
  SectorCache& sectors_;
  CopyReport report_;
};

}  // namespace

CopyReport walk_copy(const BootLayout& layout, uint32_t last_cluster, std::span<const uint8_t> fat,
                     SectorCache& sectors, uint32_t* free_clusters, std::size_t expected_files) {
  switch (layout.width) {
    case FatWidth::k12:
      return Walk<FatWidth::k12>(layout, last_cluster, fat, sectors, expected_files)
          .run(free_clusters);
    case FatWidth::k16:
      return Walk<FatWidth::k16>(layout, last_cluster, fat, sectors, expected_files)
          .run(free_clusters);
    case FatWidth::k32:
      break;
  }
  return Walk<FatWidth::k32>(layout, last_cluster, fat, sectors, expected_files).run(free_clusters);
}

}  // namespace fat::detail
