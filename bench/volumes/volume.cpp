/*
 * Builds a FAT16 or FAT32 volume in memory as a list of extents, byte runs with their offsets;
 * what no extent covers reads as zero. build_image drives it in an order that matters: the tree of
 * names comes first, because a FAT16 root directory is sized from its entries; then the layout,
 * because file sizes are multiples of its cluster; then sizes, clusters, FAT, damage and bytes.
 * The cluster lists that Allocator fills in Dir and File are the shared state: chains, directory
 * entries and data offsets are read from them. No clock or random source is used, so equal options
 * give equal bytes.
 */
#include "volume.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>

namespace volgen {
namespace {

// Cluster counts that make a volume FAT16 or FAT32, from Microsoft's FAT layout rules: the
// count alone decides the type, whatever the boot sector's type string says.
constexpr std::uint64_t kMinClusters16 = 4085;
// Clusters are numbered from 2, so 65524 of them end at FFF5h, below the values FAT16 reserves.
constexpr std::uint64_t kMaxClusters16 = 65524;
constexpr std::uint64_t kMinClusters32 = 65525;
constexpr std::uint64_t kMaxClusters32 = 0x0FFFFFF5;
constexpr std::uint32_t kEnd16 = 0xFFFF;
constexpr std::uint32_t kEnd32 = 0x0FFFFFFF;
constexpr std::uint8_t kMedia = 0xF8;  // fixed disk
constexpr std::uint32_t kRootEntries16 = 512;
constexpr std::uint32_t kReserved16 = 1;
constexpr std::uint32_t kReserved32 = 32;
constexpr std::uint32_t kFsInfoSector = 1;
// Both this and the FSInfo copy in the sector behind it lie within the kReserved32 sectors in
// front of the first FAT.
constexpr std::uint32_t kBackupBootSector = 6;
constexpr std::uint32_t kRootCluster32 = 2;
constexpr std::uint32_t kEntryBytes = 32;
constexpr std::uint32_t kLongNameChars = 13;  // UCS-2 characters in one VFAT entry
// Each directory has this many subdirectories, numbered breadth first, so that 2000 of
// them make a tree four levels deep.
constexpr std::uint32_t kBranching = 8;
// At most this many files get their naming bytes written: each one costs the image a page
// of real disk, and a hundred thousand of them would make a sparse volume a dense one.
constexpr std::uint32_t kFilesWithData = 1024;
constexpr std::uint32_t kNameBytes = 16;
// 1 June 2024, 12:00, so that the same options always give the same bytes.
constexpr std::uint16_t kDate = ((2024 - 1980) << 9) | (6 << 5) | 1;
// The hour fills the top five bits; minutes and two-second units stay zero.
constexpr std::uint16_t kTime = 12 << 11;

// splitmix64: a file's size and fragmentation follow from its number alone.
std::uint64_t mix(std::uint64_t x) {
  // Without this addition an input of 0 would pass through the multiplications and shifts as 0.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The volume's geometry. On disk the order is reserved sectors, FAT 1, FAT 2, the root directory
// (FAT16 only), then the clusters. Offsets count from the volume's own first byte, not the
// image's; build_image adds the partition's start.
struct Layout {
  int type = 0;
  std::uint32_t sector_bytes = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t root_sectors = 0;
  std::uint64_t total_sectors = 0;
  std::uint64_t clusters = 0;
  std::uint64_t hidden = 0;

  std::uint64_t cluster_bytes() const {
    return static_cast<std::uint64_t>(sectors_per_cluster) * sector_bytes;
  }
  // Copies count from 1. Copy 3 does not exist, but its offset is the first byte behind both FATs,
  // which is how root_offset finds the root directory.
  std::uint64_t fat_offset(int copy) const {
    return (reserved + static_cast<std::uint64_t>(copy - 1) * fat_sectors) * sector_bytes;
  }
  std::uint64_t root_offset() const { return fat_offset(3); }
  // The cluster must be 2 or more. With 32 reserved sectors, FATs of 1000 sectors, 512-byte
  // sectors and 8 sectors per cluster, cluster 2 is at (32 + 2000) * 512 = 1040384 and cluster 3
  // is 4096 bytes further.
  std::uint64_t cluster_offset(std::uint32_t cluster) const {
    return root_offset() + static_cast<std::uint64_t>(root_sectors) * sector_bytes +
           (cluster - 2ULL) * cluster_bytes();
  }
  std::uint32_t end_mark() const { return type == 16 ? kEnd16 : kEnd32; }
};

// The FATs are sized for every cluster the data area could hold if they took no room, so
// they always cover the clusters that remain once they do.
std::optional<Layout> layout_for(int type, std::uint64_t total_sectors, std::uint32_t sector_bytes,
                                 std::uint32_t sectors_per_cluster, std::uint32_t root_entries) {
  Layout l;
  l.type = type;
  l.sector_bytes = sector_bytes;
  l.sectors_per_cluster = sectors_per_cluster;
  l.total_sectors = total_sectors;
  l.reserved = type == 16 ? kReserved16 : kReserved32;
  l.root_entries = type == 16 ? root_entries : 0;
  // Rounds up to whole sectors; FAT32 has no fixed root area, and its 0 entries give 0 sectors
  // here.
  l.root_sectors = (l.root_entries * kEntryBytes + sector_bytes - 1) / sector_bytes;
  const std::uint64_t before_fats = l.reserved + l.root_sectors;
  if (total_sectors <= before_fats) {
    return std::nullopt;
  }
  // For a FAT16 volume of 65536 sectors of 512 bytes, 4 per cluster and 512 root entries,
  // before_fats is 1 + 32 = 33 and most is 16375. That needs 64 sectors per FAT, and (65536 - 33 -
  // 128) / 4 leaves 16343 clusters, whose 16345 entries fit in the 16384 that a FAT holds.
  const std::uint64_t most = (total_sectors - before_fats) / sectors_per_cluster;
  const std::uint64_t entry_bytes = type == 16 ? 2 : 4;
  const std::uint64_t fat_sectors = ((most + 2) * entry_bytes + sector_bytes - 1) / sector_bytes;
  // Checked before the unsigned subtraction below, which would wrap around on a volume too small
  // for its own FATs, and before fat_sectors is narrowed to 32 bits.
  if (total_sectors <= before_fats + 2 * fat_sectors || fat_sectors > 0xFFFFFFFFULL) {
    return std::nullopt;
  }
  l.fat_sectors = static_cast<std::uint32_t>(fat_sectors);
  l.clusters = (total_sectors - before_fats - 2 * fat_sectors) / sectors_per_cluster;
  return l;
}

bool count_fits(int type, std::uint64_t clusters) {
  return type == 16 ? clusters >= kMinClusters16 && clusters <= kMaxClusters16
                    : clusters >= kMinClusters32 && clusters <= kMaxClusters32;
}

// mkfs.fat's choice (dosfstools 4.2), in sectors whatever their size: FAT32 by the
// volume's size in MiB, as Microsoft's FORMAT does; FAT16 from 4 sectors, doubled while
// the clusters are too many and halved while they are too few.
std::optional<Layout> choose_layout(const Options& o, std::uint32_t root_entries,
                                    std::string& error) {
  const std::uint64_t total = o.size_bytes / o.sector_bytes;
  std::uint32_t spc = 0;
  // Zero means that the size was left to this function; another value was already checked by
  // build_image to be a power of two of whole sectors.
  if (o.cluster_bytes != 0) {
    spc = o.cluster_bytes / o.sector_bytes;
  } else if (o.type == 32) {
    // Rounded up, and the limits below are strict: exactly 8 GiB is 8192 MiB and gets 8 sectors,
    // one sector more makes 8193 and gets 16.
    const std::uint64_t mib = (o.size_bytes + (1U << 20) - 1) >> 20;
    spc = mib > 32 * 1024 ? 64 : mib > 16 * 1024 ? 32 : mib > 8 * 1024 ? 16 : mib > 260 ? 8 : 1;
  } else {
    spc = 4;
    std::optional<Layout> l;
    // A 1 GiB volume of 512-byte sectors goes from 4 to 8, 16 and 32 sectors: 16 still make 131005
    // clusters, 32 make 65518, which fits. Both loops also stop when no layout is possible, and
    // the check after them reports that.
    while (spc < 128 && (l = layout_for(16, total, o.sector_bytes, spc, root_entries)) &&
           l->clusters > kMaxClusters16) {
      spc *= 2;
    }
    // Each halving roughly doubles the count, so from below 4085 it cannot jump past the upper
    // limit.
    while (spc > 1 && (l = layout_for(16, total, o.sector_bytes, spc, root_entries)) &&
           l->clusters < kMinClusters16) {
      spc /= 2;
    }
  }
  // Repeated for the final cluster size, whichever way it was found, so a size given by the caller
  // passes the same count check as a chosen one. A missing layout is reported as 0 clusters.
  std::optional<Layout> l = layout_for(o.type, total, o.sector_bytes, spc, root_entries);
  if (!l || !count_fits(o.type, l->clusters)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%" PRIu64 " bytes in clusters of %" PRIu64 " bytes make %" PRIu64
                  " clusters; FAT%d needs %s",
                  o.size_bytes, static_cast<std::uint64_t>(spc) * o.sector_bytes,
                  l ? l->clusters : std::uint64_t{0}, o.type,
                  o.type == 16 ? "4085 to 65524" : "65525 to 268435445");
    error = text;
    return std::nullopt;
  }
  // Goes only into the boot sector's hidden-sectors field; the offsets in Layout do not include
  // it.
  l->hidden = o.partition == PartitionScheme::kNone ? 0 : kPartitionStartSector;
  return l;
}

// subdirs and files hold indexes into the Tree's vectors. entries counts 32-byte slots, with the
// dot entries and long-name parts, and decides both the clusters taken and the buffer written.
// clusters stays empty for a FAT16 root, which lives outside the data area.
struct Dir {
  std::uint32_t parent = 0;
  std::string name;  // 11 bytes, as the entry holds it
  std::string long_name;
  std::vector<std::uint32_t> subdirs;
  std::vector<std::uint32_t> files;
  std::uint64_t entries = 0;
  std::vector<std::uint32_t> clusters;
};

// clusters is in chain order, not ascending when fragmented, and is empty for a file of size 0.
struct File {
  std::uint32_t dir = 0;
  std::string name;
  std::string long_name;
  std::uint64_t size = 0;
  bool fragmented = false;
  std::vector<std::uint32_t> clusters;
};

// An empty name gives 0, 13 characters give 1 and 14 give 2.
std::uint64_t long_entries(const std::string& long_name) {
  return (long_name.size() + kLongNameChars - 1) / kLongNameChars;
}

// "F0000012TXT" -> "F0000012.TXT".
std::string shown(const std::string& name) {
  // For a part of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // part is erased. A directory's blank extension therefore leaves no dot.
  std::string base = name.substr(0, 8);
  base.erase(base.find_last_not_of(' ') + 1);
  std::string ext = name.substr(8);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

struct Tree {
  std::vector<Dir> dirs;  // 0 is the root
  std::vector<File> files;

  std::string path(const File& f) const {
    std::string p = "/" + shown(f.name);
    // Ends at the root because make_tree gives each directory a parent with a smaller number.
    for (std::uint32_t d = f.dir; d != 0; d = dirs[d].parent) {
      p.insert(0, shown(dirs[d].name));
      p.insert(0, 1, '/');
    }
    return p;
  }
};

// Names: directory k is D000000k, file j F000000j with one of three extensions; every
// eighth of each also has a long name, stored beside the 8.3 one.
Tree make_tree(std::uint32_t dir_count, std::uint32_t file_count) {
  static constexpr std::array<const char*, 3> kExtensions = {"TXT", "DAT", "BIN"};
  static constexpr std::array<const char*, 3> kLowerExtensions = {"txt", "dat", "bin"};
  Tree t;
  t.dirs.resize(dir_count + 1ULL);
  char text[64];
  for (std::uint32_t k = 1; k <= dir_count; ++k) {
    Dir& d = t.dirs[k];
    // Directories 1 to 8 go under the root, 9 to 16 under directory 1. The parent is always below
    // k, so allocating in index order is breadth first.
    d.parent = (k - 1) / kBranching;
    // One letter, seven digits and three blanks make the 11 bytes that put_short_entry copies. An
    // eighth digit would break this, hence build_image's limit of 9999999.
    std::snprintf(text, sizeof text, "D%07u   ", k);
    d.name = text;
    if (k % 8 == 3) {
      std::snprintf(text, sizeof text, "Directory %07u with a long name", k);
      d.long_name = text;
    }
    t.dirs[d.parent].subdirs.push_back(k);
  }
  t.files.resize(file_count);
  for (std::uint32_t j = 0; j < file_count; ++j) {
    File& f = t.files[j];
    // Files are dealt out in turn over all directories, the root included: with two directories,
    // files 0, 1, 2 and 3 go to 0, 1, 2 and 0.
    f.dir = j % (dir_count + 1);
    std::snprintf(text, sizeof text, "F%07u%s", j, kExtensions[j % 3]);
    f.name = text;
    if (j % 8 == 1) {
      std::snprintf(text, sizeof text, "Long name of file %07u.%s", j, kLowerExtensions[j % 3]);
      f.long_name = text;
    }
    t.dirs[f.dir].files.push_back(j);
  }
  // Counted only once all names and lists are complete. The root has no dot entries; the others
  // start with two. A 34-character directory name takes three long entries and its 8.3 entry, four
  // slots in all.
  for (std::uint32_t k = 0; k <= dir_count; ++k) {
    Dir& d = t.dirs[k];
    d.entries = k == 0 ? 0 : 2;
    for (const std::uint32_t s : d.subdirs) {
      d.entries += 1 + long_entries(t.dirs[s].long_name);
    }
    for (const std::uint32_t j : d.files) {
      d.entries += 1 + long_entries(t.files[j].long_name);
    }
  }
  return t;
}

// Sizes relative to the cluster: some empty, half within one cluster, the rest two to
// twelve clusters, some filling their last cluster exactly. The first four files take
// three clusters or more, so that there are always chains to damage.
void size_files(Tree& t, std::uint64_t cluster, bool fragment) {
  for (std::size_t j = 0; j < t.files.size(); ++j) {
    const std::uint64_t h = mix(j);
    // h % 16 never reaches 16, so that value marks the first four files, which get 3, 4, 5 and 6
    // clusters.
    const std::uint64_t kind = j < 4 ? 16 : h % 16;
    std::uint64_t n = 0;
    bool exact = false;
    if (kind == 0) {
      n = 0;
    } else if (kind <= 8) {
      n = 1;
    } else if (kind <= 12) {
      n = 2 + (h >> 8) % 3;
    } else if (kind <= 14) {
      n = 5 + (h >> 8) % 8;
    } else if (kind == 15) {
      n = 1 + (h >> 8) % 4;
      exact = true;
    } else {
      n = 3 + j;
    }
    File& f = t.files[j];
    // Any size computed here needs exactly n clusters. With 4096-byte clusters and n = 3 it lies
    // between 8193 and 12288, and an exact file gets 12288. Separate bits of h choose the count,
    // the tail and the fragmentation.
    f.size = n == 0 ? 0 : exact ? n * cluster : (n - 1) * cluster + 1 + (h >> 24) % cluster;
    f.fragmented = fragment && n >= 2 && ((h >> 40) & 1) != 0;
  }
}

class Allocator {
 public:
  // limit_ is the first number past the last cluster, as numbering starts at 2.
  Allocator(std::uint64_t clusters, bool fragment) : limit_(clusters + 2), fragment_(fragment) {}

  // Consecutive clusters, or with --fragment: a fragmented chain leaves a gap after every
  // second cluster and ends in an earlier gap; a one-cluster file fills a gap.
  bool take(std::uint64_t n, bool fragmented, std::vector<std::uint32_t>& out) {
    // On failure, `out` keeps the clusters handed out so far and used_ does not count them, so the
    // caller has to give up the volume, as build_image does.
    out.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) {
      const bool last = k + 1 == n;
      // A fragmented chain of five starting at 10 with no gaps open takes 10 and 11, skips 12,
      // takes 13 and 14, skips 15, and ends in the oldest gap: 10, 11, 13, 14, 12. Gap 15 stays
      // for a later file.
      if (((fragmented && last) || (fragment_ && n == 1)) && !holes_.empty()) {
        out.push_back(holes_.front());
        holes_.pop_front();
        continue;
      }
      if (next_ >= limit_) {
        return false;
      }
      out.push_back(static_cast<std::uint32_t>(next_++));
      if (fragmented && k % 2 == 1 && !last && next_ < limit_) {
        holes_.push_back(static_cast<std::uint32_t>(next_++));
      }
    }
    used_ += n;
    return true;
  }
  // One past the highest number taken or skipped, and so the number of FAT entries that can differ
  // from zero.
  std::uint64_t high_water() const { return next_; }
  std::uint64_t used() const { return used_; }
  // Goes into FSInfo as the next-free hint. Gaps lie below next_, so while one is open the lowest
  // gap is the answer.
  std::uint64_t first_free() const {
    return holes_.empty() ? next_ : *std::min_element(holes_.begin(), holes_.end());
  }

 private:
  std::uint64_t next_ = 2;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  bool fragment_;
  std::deque<std::uint32_t> holes_;
};

using Fat = std::vector<std::uint32_t>;

// The chain 10, 11, 13 sets entry 10 to 11, entry 11 to 13 and entry 13 to `end`. An empty chain
// changes nothing.
void link(Fat& fat, const std::vector<std::uint32_t>& chain, std::uint32_t end) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    fat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : end;
  }
}

const char* kind_name(DamageKind kind) {
  switch (kind) {
    case DamageKind::kCut:
      return "cut";
    case DamageKind::kOutOfRange:
      return "out-of-range";
    case DamageKind::kLoop:
      return "loop";
    case DamageKind::kCrossLink:
      return "cross-link";
    case DamageKind::kNeverUpdated:
      return "never-updated";
    case DamageKind::kNone:
      break;
  }
  return "none";
}

// Damages one copy in file `victim` (and for a cross-link, `other`); says what it did.
std::string damage_copy(Fat& fat, int copy, DamageKind kind, const Tree& t, const Layout& l,
                        const File* victim, const File* other) {
  std::string what = std::to_string(copy) + ":" + kind_name(kind);
  if (kind == DamageKind::kNeverUpdated) {
    // Only files' entries are cleared. The directories' chains stay, so this copy still leads to
    // every directory entry while it shows the files' clusters as free. victim is not read here
    // and may be null.
    for (const File& f : t.files) {
      for (const std::uint32_t c : f.clusters) {
        fat[c] = 0;
      }
    }
    return what;
  }
  // From here on victim must point to a file of three clusters or more; build_image counts the
  // targets before it calls.
  const std::vector<std::uint32_t>& chain = victim->clusters;
  switch (kind) {
    case DamageKind::kCut:
      // The chain now runs into a free entry after its first cluster; the later clusters stay
      // linked to each other but nothing leads to them.
      fat[chain.front()] = 0;
      break;
    // With 16343 clusters, numbered 2 to 16344, the value written is 16345.
    case DamageKind::kOutOfRange:
      // The first number past the last cluster; on a full FAT16 that is in the reserved
      // values, which are out of range too.
      fat[chain.front()] = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(l.clusters + 2, l.type == 16 ? 0xFFF6 : 0x0FFFFFF6));
      break;
    case DamageKind::kLoop:
      fat[chain.back()] = chain.front();
      break;
    case DamageKind::kCrossLink:
      // Enters the other file at its second cluster: with chains 10, 11, 13 and 20, 21, 22, the
      // first now reads 10, 11, 13, 21, 22. The other file's own chain is unchanged.
      fat[chain.back()] = other->clusters[1];
      return what + " from " + t.path(*victim) + " into " + t.path(*other);
    default:
      break;
  }
  return what + " in " + t.path(*victim);
}

// Entries [0, count) of `fat` as bytes, padded to whole sectors.
std::vector<std::uint8_t> fat_bytes(const Fat& fat, const Layout& l) {
  const std::size_t width = l.type == 16 ? 2 : 4;
  // The vector covers the entries up to the allocator's high-water mark only. The rest of the FAT
  // stays a hole in the image and reads as zero, which means free.
  std::vector<std::uint8_t> out((fat.size() * width + l.sector_bytes - 1) / l.sector_bytes *
                                l.sector_bytes);
  for (std::size_t i = 0; i < fat.size(); ++i) {
    if (width == 2) {
      put16(&out[i * 2], fat[i]);
    } else {
      put32(&out[i * 4], fat[i]);
    }
  }
  return out;
}

void put_short_entry(std::uint8_t* e, const std::string& name, std::uint8_t attributes,
                     std::uint32_t cluster, std::uint32_t size) {
  // The name must have 11 bytes, and the slot must be zeroed beforehand, since bytes 12 and 13 are
  // not written.
  std::memcpy(e, name.data(), 11);
  e[11] = attributes;
  put16(e + 14, kTime);
  put16(e + 16, kDate);
  put16(e + 18, kDate);
  // The cluster number is split: 70000 is 11170h, so 1 goes here and 1170h at offset 26. On FAT16
  // this half is zero.
  put16(e + 20, cluster >> 16);
  put16(e + 22, kTime);
  put16(e + 24, kDate);
  put16(e + 26, cluster & 0xFFFF);
  put32(e + 28, size);
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. Each long-name part carries
// the result, which ties it to its 8.3 entry, so it must be taken from the same 11 bytes that are
// written there.
std::uint8_t short_name_checksum(const std::string& name) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                                    static_cast<std::uint8_t>(name[i]));
  }
  return sum;
}

// The long name's entries, last part first, then its 8.3 entry; returns the next slot.
std::uint8_t* put_entries(std::uint8_t* e, const std::string& name, const std::string& long_name,
                          std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size) {
  // The characters lie in runs of five, six and two, around the attribute, type and checksum bytes
  // at 11 to 13 and the cluster field at 26.
  static constexpr std::array<int, 13> kCharOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                       18, 20, 22, 24, 28, 30};
  const std::uint64_t parts = long_entries(long_name);
  const std::uint8_t checksum = short_name_checksum(name);
  // A 34-character name has three parts, numbered 43h, 02h and 01h as written; 40h marks the last
  // part, which comes first. That part holds characters 26 to 33, one 0000h and four FFFFh.
  // Without a long name the loop does not run.
  for (std::uint64_t part = parts; part >= 1; --part, e += kEntryBytes) {
    e[0] = static_cast<std::uint8_t>(part | (part == parts ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = checksum;
    for (std::size_t i = 0; i < kLongNameChars; ++i) {
      const std::size_t at = (part - 1) * kLongNameChars + i;
      // The name ends in one 0000h when it does not fill the part; FFFFh pads the rest.
      const std::uint32_t unit = at < long_name.size()    ? static_cast<std::uint8_t>(long_name[at])
                                 : at == long_name.size() ? 0x0000
                                                          : 0xFFFF;
      put16(e + kCharOffsets[i], unit);
    }
  }
  put_short_entry(e, name, attributes, cluster, size);
  return e + kEntryBytes;
}

std::vector<std::uint8_t> boot_sector(const Layout& l) {
  std::vector<std::uint8_t> b(l.sector_bytes);
  const bool fat32 = l.type == 32;
  b[0] = 0xEB;
  // The jump counts from byte 2: 2 + 58h is 90 and 2 + 3Ch is 62, which is ext + 26 in each case,
  // where the boot code is copied. Moving that code means changing these too.
  b[1] = fat32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  std::memcpy(&b[3], "MSWIN4.1", 8);
  put16(&b[11], l.sector_bytes);
  b[13] = static_cast<std::uint8_t>(l.sectors_per_cluster);
  put16(&b[14], l.reserved);
  b[16] = 2;
  put16(&b[17], l.root_entries);
  // Just one of the two total-sector fields is filled. A FAT16 volume of 65535 sectors uses the
  // 16-bit one at 19; 65536 sectors, and any FAT32 volume, use the 32-bit one at 32.
  const bool small = !fat32 && l.total_sectors < 0x10000;
  put16(&b[19], small ? static_cast<std::uint32_t>(l.total_sectors) : 0);
  b[21] = kMedia;
  put16(&b[22], fat32 ? 0 : l.fat_sectors);
  put16(&b[24], 63);
  put16(&b[26], 255);
  put32(&b[28], static_cast<std::uint32_t>(l.hidden));
  put32(&b[32], small ? 0 : static_cast<std::uint32_t>(l.total_sectors));
  std::size_t ext = 36;
  // FAT32 puts 28 more bytes of fields here, so the part both types share moves from 36 to 64. Its
  // FAT size goes into 32 bits at 36, while the 16-bit field at 22 stays zero.
  if (fat32) {
    put32(&b[36], l.fat_sectors);
    put32(&b[44], kRootCluster32);
    put16(&b[48], kFsInfoSector);
    put16(&b[50], kBackupBootSector);
    ext = 64;
  }
  b[ext] = 0x80;
  b[ext + 2] = 0x29;
  // The volume serial number, derived from the sector count to keep the image reproducible.
  put32(&b[ext + 3], static_cast<std::uint32_t>(mix(l.total_sectors)));
  std::memcpy(&b[ext + 7], "NO NAME    ", 11);
  std::memcpy(&b[ext + 18], fat32 ? "FAT32   " : "FAT16   ", 8);
  // Not bootable: INT 18h hands the boot to the next device, then a halt loop.
  static constexpr std::array<std::uint8_t, 5> kBootCode = {0xCD, 0x18, 0xF4, 0xEB, 0xFD};
  std::copy(kBootCode.begin(), kBootCode.end(), b.begin() + static_cast<std::ptrdiff_t>(ext + 26));
  // The signature stays at 510 even when the sector is larger than 512 bytes.
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

std::vector<std::uint8_t> fs_info(const Layout& l, std::uint64_t free, std::uint64_t next) {
  std::vector<std::uint8_t> s(l.sector_bytes);
  put32(&s[0], 0x41615252);
  put32(&s[484], 0x61417272);
  put32(&s[488], static_cast<std::uint32_t>(free));
  put32(&s[492], static_cast<std::uint32_t>(next));
  // Stored little-endian, this puts 55h and AAh at bytes 510 and 511.
  put32(&s[508], 0xAA550000);
  return s;
}

}  // namespace

std::optional<std::uint64_t> parse_size(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  // Fifteen digits always fit in 64 bits, so stoull cannot throw.
  if (digits == 0 || digits > 15) {
    return std::nullopt;
  }
  const std::uint64_t number = std::stoull(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  static constexpr std::array<const char*, 5> kUnits = {"", "K", "M", "G", "T"};
  for (std::size_t power = 0; power < kUnits.size(); ++power) {
    // A bare letter counts in 1024s and a letter with B in 1000s: "2K" is 2048, "2KB" is 2000.
    // Units are upper case only, and "B" alone is refused.
    const bool binary = unit == kUnits[power];
    const bool decimal = power > 0 && unit == std::string(kUnits[power]) + "B";
    if (binary || decimal) {
      std::uint64_t value = number;
      for (std::size_t i = 0; i < power; ++i) {
        value *= binary ? 1024 : 1000;
      }
      return value;
    }
  }
  return std::nullopt;
}

std::optional<Image> build_image(const Options& o, std::string& error) {
  if (o.size_bytes % o.sector_bytes != 0) {
    error =
        "the size must be a whole number of " + std::to_string(o.sector_bytes) + "-byte sectors";
    return std::nullopt;
  }
  // The boot sector's total-sectors field has 32 bits.
  if (o.size_bytes / o.sector_bytes > 0xFFFFFFFFULL) {
    error = "a FAT volume holds at most 4294967295 sectors; give a smaller size or larger sectors";
    return std::nullopt;
  }
  if (o.cluster_bytes != 0) {
    const std::uint32_t spc = o.cluster_bytes / o.sector_bytes;
    if (o.cluster_bytes % o.sector_bytes != 0 || spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) {
      error = "a cluster is 1 to 128 sectors, a power of two (sectors of " +
              std::to_string(o.sector_bytes) + " bytes)";
      return std::nullopt;
    }
  }
  if (o.dirs > 9999999 || o.files > 9999999) {
    error = "at most 9999999 directories and 9999999 files";
    return std::nullopt;
  }
  Tree t = make_tree(o.dirs, o.files);
  const std::uint32_t per_sector = o.sector_bytes / kEntryBytes;
  // Rounded up to fill whole sectors. With 512-byte sectors that is a multiple of 16: 513 entries
  // become 528. The count must also fit the boot sector's 16-bit field, hence the check below.
  const std::uint64_t root_need = (t.dirs[0].entries + per_sector - 1) / per_sector * per_sector;
  if (o.type == 16 && root_need > 0xFFFF - per_sector) {
    error = "too many entries for a FAT16 root directory; give more --dirs";
    return std::nullopt;
  }
  const auto root_entries =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(kRootEntries16, root_need));
  std::optional<Layout> layout = choose_layout(o, root_entries, error);
  if (!layout) {
    return std::nullopt;
  }
  const Layout& l = *layout;
  const std::uint64_t cluster = l.cluster_bytes();
  size_files(t, cluster, o.fragment);

  Allocator alloc(l.clusters, o.fragment);
  bool room = true;
  // Directories first, breadth first (the FAT32 root at cluster 2), then the files.
  for (std::size_t k = l.type == 16 ? 1 : 0; k < t.dirs.size() && room; ++k) {
    Dir& d = t.dirs[k];
    // At least one cluster, because an empty FAT32 root has no entries but the boot sector still
    // points to cluster 2.
    const std::uint64_t n =
        std::max<std::uint64_t>(1, (d.entries * kEntryBytes + cluster - 1) / cluster);
    room = alloc.take(n, false, d.clusters);
  }
  for (File& f : t.files) {
    if (!room) {
      break;
    }
    // An empty file asks for 0 clusters, which succeeds and leaves its list empty.
    room = alloc.take((f.size + cluster - 1) / cluster, f.fragmented, f.clusters);
  }
  if (!room) {
    error = "the directories and files need more than the volume's " + std::to_string(l.clusters) +
            " clusters; give fewer --files or a larger --size";
    return std::nullopt;
  }

  // Entries of skipped gaps keep the 0 they get here and so count as free.
  Fat fat(alloc.high_water(), 0);
  fat[0] = (l.type == 16 ? 0xFF00 : 0x0FFFFF00) | kMedia;
  // Entry 1 an end mark with the clean-shutdown and no-error bits set.
  fat[1] = l.end_mark();
  for (const Dir& d : t.dirs) {
    link(fat, d.clusters, l.end_mark());
  }
  for (const File& f : t.files) {
    link(fat, f.clusters, l.end_mark());
  }

  // These pointers stay valid because t.files is not resized after this point.
  std::vector<const File*> targets;
  for (const File& f : t.files) {
    if (f.clusters.size() >= 3) {
      targets.push_back(&f);
    }
  }
  Fat fat1 = fat;
  Fat fat2 = fat;
  std::string damage = "none";
  if (o.damage.kind != DamageKind::kNone) {
    const bool cross = o.damage.kind == DamageKind::kCrossLink;
    const std::size_t per_copy = cross ? 2 : 1;
    const bool both = o.damage.copy1 && o.damage.copy2;
    // A cross-link on both copies needs four files, two for each. The first four files always have
    // three clusters or more, so four files are enough for any damage.
    if (o.damage.kind != DamageKind::kNeverUpdated && targets.size() < per_copy * (both ? 2 : 1)) {
      error = "too few files of three clusters or more to damage; give more --files";
      return std::nullopt;
    }
    std::size_t next = 0;
    std::vector<std::string> parts;
    for (int copy = 1; copy <= 2; ++copy) {
      if (copy == 1 ? !o.damage.copy1 : !o.damage.copy2) {
        continue;
      }
      // Null is possible for a victim only with never-updated damage, which does not read it.
      const File* victim = next < targets.size() ? targets[next] : nullptr;
      const File* other = next + 1 < targets.size() ? targets[next + 1] : nullptr;
      // Moves on so that the copies never share a file: for a cross-link on both, copy 1 uses
      // targets 0 and 1, copy 2 uses 2 and 3.
      next += per_copy;
      parts.push_back(
          damage_copy(copy == 1 ? fat1 : fat2, copy, o.damage.kind, t, l, victim, other));
    }
    // Needs at least one copy selected, as parse_damage ensures; otherwise parts would be empty.
    damage = parts.front() + (parts.size() > 1 ? "; " + parts.back() : "");
  }

  Image image;
  const std::uint64_t volume_sectors = l.total_sectors;
  std::uint64_t base = 0;
  image.size_bytes = volume_sectors * l.sector_bytes;
  if (o.partition != PartitionScheme::kNone) {
    PartitionTable table = partition_table(o.partition, l.type, volume_sectors);
    image.size_bytes = table.image_bytes;
    image.extents = std::move(table.extents);
    base = kPartitionStartSector * 512;
  }
  // Captures base by value, so it has to be defined after the partition has set it.
  auto add = [&image, base](std::uint64_t offset, std::vector<std::uint8_t> bytes) {
    image.extents.push_back({base + offset, std::move(bytes)});
  };
  add(0, boot_sector(l));
  if (l.type == 32) {
    // Open gaps are not in used(), so they count as free here, in agreement with their zero FAT
    // entries.
    const std::vector<std::uint8_t> info =
        fs_info(l, l.clusters - alloc.used(), alloc.first_free());
    add(static_cast<std::uint64_t>(kFsInfoSector) * l.sector_bytes, info);
    add(static_cast<std::uint64_t>(kBackupBootSector) * l.sector_bytes, boot_sector(l));
    add(static_cast<std::uint64_t>(kBackupBootSector + 1) * l.sector_bytes, info);
  }
  add(l.fat_offset(1), fat_bytes(fat1, l));
  add(l.fat_offset(2), fat_bytes(fat2, l));

  for (std::size_t k = 0; k < t.dirs.size(); ++k) {
    const Dir& d = t.dirs[k];
    // Zeroed, as the entry writers expect. The zeros behind the last entry in its cluster end the
    // directory.
    std::vector<std::uint8_t> bytes(d.entries * kEntryBytes);
    std::uint8_t* e = bytes.data();
    if (k != 0) {
      // A ".." entry that leads to the root holds 0, even on FAT32, where the root is at cluster
      // 2.
      const std::uint32_t parent = d.parent == 0 ? 0 : t.dirs[d.parent].clusters.front();
      put_short_entry(e, ".          ", 0x10, d.clusters.front(), 0);
      put_short_entry(e + kEntryBytes, "..         ", 0x10, parent, 0);
      e += 2 * kEntryBytes;
    }
    // What is written here must match the count in make_tree slot for slot, or e would run past
    // the buffer.
    for (const std::uint32_t s : d.subdirs) {
      e = put_entries(e, t.dirs[s].name, t.dirs[s].long_name, 0x10, t.dirs[s].clusters.front(), 0);
    }
    for (const std::uint32_t j : d.files) {
      const File& f = t.files[j];
      e = put_entries(e, f.name, f.long_name, 0x20, f.clusters.empty() ? 0 : f.clusters.front(),
                      static_cast<std::uint32_t>(f.size));
    }
    if (k == 0 && l.type == 16) {
      add(l.root_offset(), std::move(bytes));
      continue;
    }
    // One extent per cluster, each placed by the directory's own cluster list.
    for (std::size_t i = 0; i * cluster < bytes.size(); ++i) {
      const auto from = static_cast<std::ptrdiff_t>(i * cluster);
      const auto to =
          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(bytes.size(), (i + 1) * cluster));
      add(l.cluster_offset(d.clusters[i]), {bytes.begin() + from, bytes.begin() + to});
    }
  }

  // With 100000 files the stride is 98, so 1021 of them are considered.
  const std::size_t stride = (t.files.size() + kFilesWithData - 1) / kFilesWithData;
  for (std::size_t j = 0; j < t.files.size(); j += std::max<std::size_t>(1, stride)) {
    const File& f = t.files[j];
    if (f.size == 0) {
      continue;
    }
    char text[kNameBytes + 1];
    // Fifteen padded characters, the newline and the terminating zero fill text exactly. A file
    // shorter than 16 bytes gets only as many as its size, so nothing is written past its end.
    std::snprintf(text, sizeof text, "%-15s\n", shown(f.name).c_str());
    const std::size_t n = std::min<std::uint64_t>(f.size, kNameBytes);
    add(l.cluster_offset(f.clusters.front()), {text, text + n});
  }

  char line[400];
  const char* scheme = o.partition == PartitionScheme::kMbr   ? " (MBR partition at 1048576)"
                       : o.partition == PartitionScheme::kGpt ? " (GPT partition at 1048576)"
                                                              : "";
  std::snprintf(line, sizeof line,
                "FAT%d%s, %" PRIu64 " bytes, %" PRIu64 " clusters of %" PRIu64
                " bytes, FAT %" PRIu64 " bytes per copy, %u files, %u directories, damage ",
                l.type, scheme, volume_sectors * l.sector_bytes, l.clusters, cluster,
                static_cast<std::uint64_t>(l.fat_sectors) * l.sector_bytes, o.files, o.dirs);
  // The damage text is appended as a string, since it contains paths and is not bound by the size
  // of line.
  image.summary = line + damage;
  return image;
}

}  // namespace volgen
