// --repair on FAT16 and FAT32 volumes that mkfs.fat made and mtools filled, whole or in an
// MBR or GPT partition: each kind of damage in either copy is mended so that fsck.fat
// passes and every file reads back as it was; both copies damaged leave the disk alone.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// 2048 sectors of 512 bytes are 1 MiB. The same start stands as a literal in the sfdisk script of
// master() and as one skipped 1 MiB block in fsck(), so the three must change together.
constexpr std::size_t kPartitionStart = 2048;  // sectors
// tool() hands this to the programs it runs; with it set, mtools skips most of its sanity checks
// on the volume.
const std::map<std::string, std::string> kMtools = {{"MTOOLS_SKIP_CHECK", "1"}};

// The table string is also the switch between whole and partitioned: empty puts the volume at byte
// 0 of the image, anything else at byte 2048 * 512 = 1048576.
struct Disk {
  fs::path image;
  std::string table;  // "", "mbr" or "gpt"
  std::size_t offset() const { return table.empty() ? 0 : kPartitionStart * 512; }
  // mtools reads a byte offset after two at signs, so a partitioned image is named as its path
  // followed by @@1048576.
  std::string mtools() const {
    return table.empty() ? image.string() : image.string() + "@@" + std::to_string(offset());
  }
};

// A failing program is recorded with EXPECT, which does not stop the test: the caller goes on, and
// later checks may fail because of it.
cli::Outcome tool(const cli::TempDir& dir, const std::string& name,
                  const std::vector<std::string>& args, const std::string& input = "") {
  const std::optional<std::string> path = cli::find_tool(name);
  std::vector<std::string> argv = {path.value_or(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  cli::Outcome o = cli::run(dir, argv, input, kMtools);
  EXPECT_EQ(o.status, 0) << name << " " << testing::PrintToString(args) << ": " << o.err;
  return o;
}

// The product i * 131 repeats every 256 bytes, so without the i / 509 term all 512-byte sectors of
// a file would be alike. With it, neighbouring sectors differ, and a chain that takes a wrong turn
// shows up in the contents. The seed sets the files apart.
void write_bytes(const fs::path& path, std::size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) {
    out.put(static_cast<char>((i * 131 + seed * 7 + i / 509) & 0xFF));
  }
}

// A FAT`type` volume of 32 or 64 MB in `dir`, whole or in a partition of `table`, with
// nested directories, long names and a file fragmented into the gaps of deleted ones.
Disk master(const cli::TempDir& dir, const std::string& type, const std::string& table) {
  Disk d{fs::path(dir.path()) / ("master" + type + table + ".img"), table};
  const std::size_t kb = type == "16" ? 32768 : 65536;
  // resize_file works on a file that exists, so an empty one is made first.
  std::ofstream(d.image).close();
  // A partitioned image gets 2048 KB more than the volume: 1 MiB ahead of the partition and 1 MiB
  // behind it, where GPT keeps its second table.
  fs::resize_file(d.image, (kb + (table.empty() ? 0 : 2048)) * 1024);
  std::vector<std::string> mkfs = {"-F", type};
  // 65536 KB are 131072 sectors. FAT32 needs at least 65525 clusters, and at two sectors per
  // cluster the volume would fall just short, so one sector is asked for.
  if (type == "32") {
    mkfs.insert(mkfs.end(), {"-s", "1"});
  }
  if (!table.empty()) {
    const std::string kind =
        table == "mbr" ? "type=6" : "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    // The table is written before mkfs.fat runs, which then fills the space set aside. Sizes here
    // are in sectors, hence kb * 2.
    tool(dir, "sfdisk", {"-q", d.image.string()},
         std::string("label: ") + (table == "mbr" ? "dos" : "gpt") +
             "\nstart=2048, size=" + std::to_string(kb * 2) + ", " + kind + "\n");
    // This offset is in sectors, unlike Disk::offset(), which is in bytes.
    mkfs.insert(mkfs.end(), {"--offset", std::to_string(kPartitionStart)});
  }
  // The size is given in KB so that the file system ends with the partition and leaves the room
  // behind it alone.
  mkfs.insert(mkfs.end(), {d.image.string(), std::to_string(kb)});
  tool(dir, "mkfs.fat", mkfs);
  const std::string i = d.mtools();
  const std::string nested = "::/docs/Nested Folder With A Long Name";
  tool(dir, "mmd", {"-i", i, "::/docs", nested, "::/src"});
  const fs::path src = fs::path(dir.path()) / "src";
  fs::create_directories(src);
  // Files of 5000 to 12700 bytes are written one after another; those with n divisible by 3 go
  // into the nested directory, the others into docs.
  for (unsigned n = 0; n < 12; ++n) {
    const fs::path f = src / ("f" + std::to_string(n));
    write_bytes(f, 5000 + n * 700, n);
    tool(dir, "mcopy",
         {"-i", i, f.string(),
          (n % 3 == 0 ? nested : "::/docs") + "/file number " + std::to_string(n) + ".txt"});
  }
  // Deleting the odd numbers leaves 0, 2, 4, 6, 8 and 10, with free clusters between them. The
  // path expression must stay the same as the one used for copying in.
  for (unsigned n = 1; n < 12; n += 2) {
    tool(dir, "mdel",
         {"-i", i,
          (n % 3 == 0 ? nested : "::/docs") + "/file number " + std::to_string(n) + ".txt"});
  }
  // At 300000 bytes against 12000 for the largest small file left, this one has the longest chain,
  // which is what damage() relies on when it picks victim 0. The gaps add up to about 55000 bytes,
  // too few to hold it.
  write_bytes(src / "big", 300000, 99);
  tool(dir, "mcopy", {"-i", i, (src / "big").string(), "::/src/a large fragmented file.bin"});
  return d;
}

// Every file of the volume, path -> bytes, as mcopy reads them.
std::map<std::string, std::string> files_of(const cli::TempDir& dir, const Disk& d) {
  const fs::path out = fs::path(dir.path()) / "out";
  // The directory is shared by successive calls, so it is emptied first; a file left from an
  // earlier read would otherwise hide one that is now missing.
  fs::remove_all(out);
  fs::create_directories(out);
  tool(dir, "mcopy", {"-s", "-n", "-i", d.mtools(), "::*", out.string() + "/"});
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      // Keys are relative to the output directory, which lets maps taken from different images be
      // compared directly. Empty directories leave no trace in the map.
      files[fs::relative(e.path(), out).string()] = {std::istreambuf_iterator<char>(in),
                                                     std::istreambuf_iterator<char>()};
    }
  }
  return files;
}

// fsck.fat -n on the volume (taken out of its partition first).
int fsck(const cli::TempDir& dir, const Disk& d) {
  fs::path volume = d.image;
  if (!d.table.empty()) {
    volume = fs::path(dir.path()) / "partition.img";
    fs::remove(volume);
    // One block of 1 MiB is skipped, exactly the 2048 sectors ahead of the partition. Copying runs
    // on to the end of the image, so the file is longer than the volume by the room behind it.
    tool(dir, "dd",
         {"if=" + d.image.string(), "of=" + volume.string(), "bs=1M", "skip=1", "conv=sparse",
          "status=none"});
  }
  return cli::run(dir, {cli::find_tool("fsck.fat").value(), "-n", volume.string()}, "").status;
}

// The FAT of a volume as entries, and its chains.
class Fat {
 public:
  // Takes the layout from the boot sector and the entries from copy 1, once. Later set() calls do
  // not change entries_, so a new object is needed to see them. The sums assume 512-byte sectors
  // and two copies, as master() makes them.
  Fat(const fs::path& image, std::size_t offset) : image_(image) {
    std::ifstream in(image, std::ios::binary);
    std::array<unsigned char, 512> boot{};
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(boot.data()), boot.size());
    const auto word = [&boot](std::size_t at) { return std::size_t{boot[at]} | boot[at + 1] << 8; };
    // A zero 16-bit FAT size at byte 22 marks FAT32, whose size is a 32-bit figure at byte 36. The
    // same test sets the entry width.
    const std::size_t per_fat = word(22) != 0 ? word(22) : word(36) | word(38) << 16;
    width_ = word(22) != 0 ? 2 : 4;
    fat_bytes_ = per_fat * 512;
    first_ = offset + word(14) * 512;
    const std::size_t total = word(19) != 0 ? word(19) : word(32) | word(34) << 16;
    // The root directory's 32-byte entries are rounded up to whole sectors: 512 entries take
    // (16384 + 511) / 512 = 32. On FAT32 the entry count is 0, so the term vanishes.
    const std::size_t data = word(14) + 2 * per_fat + (word(17) * 32 + 511) / 512;
    clusters_ = (total - data) / boot[13];
    std::vector<char> bytes(fat_bytes_);
    in.seekg(static_cast<std::streamoff>(first_));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cluster numbers start at 2, so the table holds two entries more than there are clusters.
    for (std::size_t c = 0; c < clusters_ + 2; ++c) {
      uint32_t v = 0;
      for (std::size_t b = 0; b < width_; ++b) {
        v |= uint32_t{static_cast<unsigned char>(bytes[c * width_ + b])} << (8 * b);
      }
      // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
      entries_.push_back(width_ == 4 ? v & 0x0FFFFFFF : v);
    }
  }
  std::size_t clusters() const { return clusters_; }
  std::size_t width() const { return width_; }
  // The chains of the volume, longest first.
  std::vector<std::vector<uint32_t>> chains() const {
    std::vector<bool> pointed(entries_.size());
    for (const uint32_t v : entries_) {
      // The range leaves out free entries, the reserved value 1 and the end marks, which lie above
      // the last cluster.
      if (v >= 2 && v < entries_.size()) {
        pointed[v] = true;
      }
    }
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t c = 2; c < entries_.size(); ++c) {
      if (entries_[c] != 0 && !pointed[c]) {
        std::vector<uint32_t> chain = {c};
        while (entries_[chain.back()] >= 2 && entries_[chain.back()] < entries_.size()) {
          chain.push_back(entries_[chain.back()]);
        }
        out.push_back(chain);
      }
    }
    // Chains of equal length keep the order of their first clusters, so an index names the same
    // victim each time.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
  }
  // Sets entry `n` of copy `copy` (1 or 2) on the disk.
  void set(int copy, uint32_t n, uint32_t value) const {
    // Opening for both reading and writing keeps the rest of the image; opening for output alone
    // would empty it.
    std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
    // Copy 2 follows copy 1 directly, so its entry n lies fat_bytes_ further on.
    f.seekp(static_cast<std::streamoff>(first_ + (copy - 1) * fat_bytes_ + n * width_));
    for (std::size_t b = 0; b < width_; ++b) {
      f.put(static_cast<char>((value >> (8 * b)) & 0xFF));
    }
  }

 private:
  fs::path image_;
  std::size_t width_ = 2;
  std::size_t fat_bytes_ = 0;
  std::size_t first_ = 0;
  std::size_t clusters_ = 0;
  std::vector<uint32_t> entries_;
};

// Damages copy `copy` of the volume as `kind` says, in its longest chain (the fragmented
// file; for a cross-link, into the next longest), or in the chain `victim_index` names.
void damage(const Disk& d, int copy, const std::string& kind, std::size_t victim_index = 0) {
  const Fat fat(d.image, d.offset());
  const std::vector<std::vector<uint32_t>> chains = fat.chains();
  const std::vector<uint32_t>& victim = chains.at(victim_index);
  if (kind == "cut") {
    fat.set(copy, victim.front(), 0);
  } else if (kind == "out-of-range") {
    // Valid numbers run from 2 to clusters() + 1, so this is the first one past the end.
    fat.set(copy, victim.front(), static_cast<uint32_t>(fat.clusters() + 2));
  } else if (kind == "loop") {
    fat.set(copy, victim.back(), victim.front());
  } else if (kind == "cross-link") {
    // The end of the victim runs into the second cluster of the next chain, which must therefore
    // have at least two.
    fat.set(copy, victim.back(), chains.at(1).at(1));
  } else if (kind == "never-updated") {
    // With its whole chain marked free, the copy looks as if the file had never been entered in
    // it.
    for (const uint32_t c : victim) {
      fat.set(copy, c, 0);
    }
  }
}

cli::Outcome quelby(const cli::TempDir& dir, const Disk& d, std::vector<std::string> options) {
  std::vector<std::string> argv = {QUELBY_BINARY};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(d.image.string());
  return cli::run(dir, argv, "");
}

// In one read: an image is tens of megabytes, too many to take a character at a time
// in the sanitizers' builds.
std::vector<char> bytes_of(const fs::path& image) {
  std::vector<char> bytes(fs::file_size(image));
  std::ifstream(image, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would not leave the test.
#define REQUIRE_TOOLS()                                                               \
  do {                                                                                \
    REQUIRE_MKFS_FAT();                                                               \
    for (const char* t : {"mcopy", "mmd", "mdel", "fsck.fat", "sfdisk"}) {            \
      if (!cli::find_tool(t)) {                                                       \
        GTEST_SKIP() << t << " is not installed (scripts/bootstrap installs mtools, " \
                     << "dosfstools and fdisk)";                                      \
      }                                                                               \
    }                                                                                 \
  } while (false)

TEST(VolumeRepair, EachDamageInEitherCopyIsMendedAndEveryFileReadsAsBefore) {
  REQUIRE_TOOLS();
  struct Case {
    const char* type;
    const char* table;
    int copy;
    const char* kind;
  };
  const Case kCases[] = {
      {"16", "", 1, "cut"},    {"16", "", 2, "cut"},           {"16", "", 1, "out-of-range"},
      {"16", "", 2, "loop"},   {"16", "", 1, "cross-link"},    {"16", "", 2, "never-updated"},
      {"32", "", 2, "cut"},    {"32", "", 1, "out-of-range"},  {"32", "", 2, "out-of-range"},
      {"32", "", 1, "loop"},   {"32", "", 2, "cross-link"},    {"32", "", 1, "never-updated"},
      {"16", "mbr", 1, "cut"}, {"32", "gpt", 2, "cross-link"},
  };
  cli::TempDir dir;
  std::map<std::string, Disk> masters;
  std::map<std::string, std::map<std::string, std::string>> files;
  for (const Case& c : kCases) {
    const std::string label =
        std::string("FAT") + c.type + " " + c.table + " " + std::to_string(c.copy) + ":" + c.kind;
    const std::string key = std::string(c.type) + c.table;
    // Building a volume takes dozens of program runs, so one master per type and table is kept and
    // copied afresh for each case.
    if (masters.count(key) == 0) {
      masters[key] = master(dir, c.type, c.table);
      files[key] = files_of(dir, masters[key]);
      // Six small files are left after the deletions, and the large one makes seven.
      ASSERT_EQ(files[key].size(), 7U) << label;
    }
    Disk d{fs::path(dir.path()) / "v.img", c.table};
    fs::remove(d.image);
    tool(dir, "cp", {"--sparse=always", masters[key].image.string(), d.image.string()});
    damage(d, c.copy, c.kind);

    const cli::Outcome repair = quelby(dir, d, {"--repair"});
    EXPECT_EQ(repair.status, 1) << label << ": " << repair.out << repair.err;
    const std::string done =
        c.copy == 1 ? "repaired: FAT 2 copied over FAT 1\n" : "repaired: FAT 1 copied over FAT 2\n";
    EXPECT_TRUE(repair.out.ends_with(done)) << label << ": " << repair.out;
    EXPECT_NE(repair.out.find("\nbackup: "), std::string::npos) << label;
    EXPECT_EQ(fsck(dir, d), 0) << label;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the files' contents.
    EXPECT_TRUE(files_of(dir, d) == files[key]) << label;
    // A second repair must find nothing to do: status 0, nothing repaired and no new backup.
    const cli::Outcome again = quelby(dir, d, {"--repair", "--json"});
    EXPECT_EQ(again.status, 0) << label << ": " << again.out;
    const nlohmann::json j = nlohmann::json::parse(again.out);
    EXPECT_EQ(j["verdict"], "none") << label;
    EXPECT_EQ(j["repaired"], false) << label;
    EXPECT_FALSE(j.contains("backup")) << label;
  }
}

TEST(VolumeRepair, BothCopiesDamagedLeaveTheDiskAsItWas) {
  REQUIRE_TOOLS();
  for (const char* type : {"16", "32"}) {
    cli::TempDir dir;
    const Disk d = master(dir, type, "");
    damage(d, 1, "cut");
    // This call reads copy 1 after the cut, where the large file's chain now starts at its second
    // cluster. It is still the longest, so both copies are damaged in the same file and neither
    // has it whole.
    damage(d, 2, "loop");
    const std::vector<char> before = bytes_of(d.image);
    const cli::Outcome o = quelby(dir, d, {"--repair"});
    EXPECT_EQ(o.status, 4) << type << ": " << o.out << o.err;
    EXPECT_TRUE(o.out.ends_with("not repaired: no copy can be trusted whole; nothing written\n"))
        << type << ": " << o.out;
    EXPECT_TRUE(bytes_of(d.image) == before) << type << ": the image changed";
    // The backup directory may be absent or empty; either shows that no backup was kept.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "state/quelby/backups") &&
                 !fs::is_empty(fs::path(dir.path()) / "state/quelby/backups"))
        << type << ": a backup was made";
  }
}

// Damage in each copy, in different files: each file's chain comes from the copy that has
// it whole, and every file reads as before.
TEST(VolumeRepair, CopiesDamagedInDifferentFilesAreMerged) {
  REQUIRE_TOOLS();
  for (const char* type : {"16", "32"}) {
    cli::TempDir dir;
    const Disk d = master(dir, type, "");
    const std::map<std::string, std::string> before = files_of(dir, d);
    damage(d, 1, "cut");
    // Index 1 is the next longest chain, so copy 1 keeps this file whole while copy 2 keeps the
    // large one.
    damage(d, 2, "loop", 1);
    const cli::Outcome o = quelby(dir, d, {"--repair"});
    EXPECT_EQ(o.status, 1) << type << ": " << o.out << o.err;
    EXPECT_TRUE(o.out.ends_with("repaired: merged: 1 file from FAT 2, 1 from FAT 1\n") ||
                o.out.ends_with("repaired: merged: 1 file from FAT 1, 1 from FAT 2\n"))
        << type << ": " << o.out;
    EXPECT_EQ(fsck(dir, d), 0) << type;
    EXPECT_TRUE(files_of(dir, d) == before) << type;
    EXPECT_EQ(quelby(dir, d, {"--check"}).status, 0) << type;
  }
}

TEST(VolumeRepair, RestoreRefusesAVolumeInOneLine) {
  REQUIRE_TOOLS();
  cli::TempDir dir;
  const Disk d = master(dir, "32", "");
  damage(d, 2, "cut");
  // The repair is there to produce a real backup, so that the refusal is about the kind of volume
  // and not a missing file.
  ASSERT_EQ(quelby(dir, d, {"--repair"}).status, 1);
  const fs::path backups = fs::path(dir.path()) / "state/quelby/backups";
  ASSERT_TRUE(fs::exists(backups));
  const fs::path backup = fs::directory_iterator(backups)->path();
  // Taken after the repair, so the comparison at the end covers the restore alone.
  const std::vector<char> before = bytes_of(d.image);
  const cli::Outcome o = quelby(dir, d, {"--restore", backup.string()});
  EXPECT_EQ(o.status, 8) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "quelby: " + d.image.string() +
                " is a FAT32 volume: --restore writes back floppies only; nothing restored\n");
  EXPECT_TRUE(bytes_of(d.image) == before);
}

}  // namespace
