// bench/volumes/make_volume: the FAT16 and FAT32 volumes of the large-volume tests and
// benchmarks, judged by tools that share no code with it: fsck.fat, sfdisk and mtools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// 1 MiB is 2048 sectors of 512 bytes. The same start shows up below as start= 2048 in sfdisk's
// listing, as @@1M for mtools and as the bytes 00 08 00 00 at offset 28 of the boot sector, so all
// of them change together.
constexpr std::uint64_t kPartitionStart = 1048576;

// Hands the outcome back unjudged, so that the tests of refusals and failed writes can expect a
// status other than 0; made() is the variant that demands success.
cli::Outcome make_volume(const cli::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUELBY_MAKE_VOLUME};
  argv.insert(argv.end(), args.begin(), args.end());
  return cli::run(dir, argv, "");
}

// Makes `image` from `args`; the summary line without its newline, or an empty string
// (and a failure) when it could not.
std::string made(const cli::TempDir& dir, std::vector<std::string> args, const fs::path& image) {
  // `args` is a copy, so the caller's list stays without the image's name and can be used again,
  // as the damage test does when it makes the same volume several times.
  args.push_back(image.string());
  const cli::Outcome o = make_volume(dir, args);
  // ASSERT_ macros need a function that returns void, so a failure here is only recorded and the
  // calling test goes on.
  EXPECT_EQ(o.status, 0) << testing::PrintToString(args) << ": " << o.err;
  EXPECT_EQ(o.err, "");
  // Cuts the last byte without looking at it: a summary printed without its newline would lose its
  // final character and fail the caller's comparison.
  return o.out.empty() ? "" : o.out.substr(0, o.out.size() - 1);
}

// With -n fsck.fat only reports and leaves the image as it is. value() throws when the tool is not
// there, so a test calls REQUIRE_TOOL("fsck.fat") first. The tests count on status 0 for a volume
// without errors and 1 for one with errors.
cli::Outcome fsck(const cli::TempDir& dir, const fs::path& image) {
  return cli::run(dir, {cli::find_tool("fsck.fat").value(), "-n", image.string()}, "");
}

// The result has `size` bytes whatever happens: the buffer starts as zeros, and what a short or
// failed read does not fill stays zero without an error.
std::vector<std::uint8_t> read_at(const fs::path& image, std::uint64_t offset, std::size_t size) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

// Opening for reading as well as writing keeps the file's other bytes; for writing alone it would
// be emptied first. The file must exist already, which is why extract() creates its output before
// it calls this.
void write_at(const fs::path& image, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Where a volume's FAT copies are, read from its boot sector as any FAT reader would.
struct Fats {
  // Both values are in bytes, not sectors: where copy 1 starts in the volume and how long one copy
  // is. Copy 2 follows directly, at copy1 + bytes.
  std::uint64_t copy1 = 0;
  std::uint64_t bytes = 0;
};

// Reads the boot sector at offset 0, so the image must be a bare volume, not a partitioned disk.
Fats fats_of(const fs::path& image) {
  const std::vector<std::uint8_t> b = read_at(image, 0, 512);
  // FAT fields are little-endian and `at` may be odd, as 11 is, so the value is put together byte
  // by byte. Each byte is widened before the shift, which lets the result be shifted by another 16
  // bits below.
  const auto word = [&b](std::size_t at) {
    return std::uint64_t{b[at]} | std::uint64_t{b[at + 1]} << 8;
  };
  // Offset 11 holds the bytes per sector; the other fields count sectors, so both results are
  // multiplied by it.
  const std::uint64_t sector = word(11);
  // The 16-bit FAT size at offset 22 is 0 on FAT32, which keeps a 32-bit one at 36, read here as
  // two halves. A 32M FAT16 volume with 32768 bytes per copy has 64 at offset 22; a 64M FAT32
  // volume with 524288 has 0 there and 1024 at 36.
  const std::uint64_t per_fat = word(22) != 0 ? word(22) : word(36) | word(38) << 16;
  // Offset 14 counts the reserved sectors, the boot sector among them; the first FAT begins right
  // after them.
  return {word(14) * sector, per_fat * sector};
}

// Copies FAT copy `from` over copy `to` (1 or 2), so that the volume holds one FAT twice.
void copy_fat(const fs::path& image, int from, int to) {
  const Fats f = fats_of(image);
  // Copy 1 gives copy1 + 0 and copy 2 gives copy1 + bytes.
  const auto at = [&f](int copy) {
    return f.copy1 + static_cast<std::uint64_t>(copy - 1) * f.bytes;
  };
  // The whole source copy is in memory before the first byte is written.
  write_at(image, at(to), read_at(image, at(from), f.bytes));
}

// The partition's bytes as a file of their own, zeros left as holes.
void extract(const fs::path& image, std::uint64_t offset, std::uint64_t size, const fs::path& out) {
  { std::ofstream create(out, std::ios::binary); }
  // Gives the file its full length as one hole that reads as zeros, so the loop can skip a chunk
  // of zeros and the volume still has its right size.
  fs::resize_file(out, size);
  constexpr std::size_t kChunk = 65536;
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    // The last chunk may be shorter than 64 KiB; without the min the read would run on into what
    // follows the partition. The template argument is spelled out because std::min needs both
    // operands to have one type.
    const std::vector<std::uint8_t> chunk =
        read_at(image, offset + at, std::min<std::uint64_t>(kChunk, size - at));
    // One byte other than zero is enough to have the whole chunk written.
    if (std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t v) { return v != 0; })) {
      write_at(out, at, chunk);
    }
  }
}

// The space taken on disk, not the length: st_blocks counts units of 512 bytes whatever the file
// system's block size, and holes are not in it. If stat fails, the zeroed struct makes the result
// 0 and the failure is recorded here.
std::uint64_t allocated_bytes(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Looks at the names directly in `dir` and not in its subfolders; rfind with position 0 tests for
// a prefix.
bool leftovers_in(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".make_volume.", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so from a helper it would
// leave only the helper and the test would run on to a value() that throws. The do-while makes it
// a single statement.
#define REQUIRE_TOOL(name)                                                           \
  do {                                                                               \
    if (!cli::find_tool((name))) {                                                   \
      GTEST_SKIP() << (name) << " is not installed (scripts/bootstrap installs it)"; \
    }                                                                                \
  } while (false)

// The summary is the tool's own account of the volume, and fsck.fat's counts are worked out from
// the image, so the numbers are checked from two sides.
TEST(MakeVolume, WholeVolumesAreCleanToFsckAndSparse) {
  REQUIRE_TOOL("fsck.fat");
  struct Case {
    std::vector<std::string> args;
    const char* summary;
    const char* fsck_counts;  // fsck.fat's last line after the image's name
  };
  // fsck.fat counts directories as files: 300 files and 20 directories are its "320 files". A FAT
  // must have an entry for each cluster and two more in front: 16343 clusters need 16345 entries
  // of 2 bytes, 32690 bytes, which fit in the 32768 of a copy.
  const Case kCases[] = {
      {{"--type", "16", "--size", "32M", "--dirs", "20", "--files", "300"},
       "FAT16, 33554432 bytes, 16343 clusters of 2048 bytes, FAT 32768 bytes per copy, 300 files, "
       "20 directories, damage none",
       "320 files, 675/16343 clusters"},
      {{"--type", "16", "--size", "32M", "--dirs", "40", "--files", "1000", "--fragment"},
       "FAT16, 33554432 bytes, 16343 clusters of 2048 bytes, FAT 32768 bytes per copy, 1000 files, "
       "40 directories, damage none",
       "1040 files, 2404/16343 clusters"},
      {{"--type", "16", "--size", "16M", "--cluster", "512", "--dirs", "3", "--files", "40"},
       "FAT16, 16777216 bytes, 32479 clusters of 512 bytes, FAT 65536 bytes per copy, 40 files, "
       "3 directories, damage none",
       "43 files, 113/32479 clusters"},
      {{"--type", "32", "--size", "64M", "--dirs", "20", "--files", "300"},
       "FAT32, 67108864 bytes, 128992 clusters of 512 bytes, FAT 524288 bytes per copy, 300 files, "
       "20 directories, damage none",
       "320 files, 698/128992 clusters"},
      {{"--type", "32", "--size", "300M", "--dirs", "200", "--files", "3000", "--fragment"},
       "FAT32, 314572800 bytes, 76646 clusters of 4096 bytes, FAT 307200 bytes per copy, 3000 "
       "files, 200 directories, damage none",
       "3200 files, 7504/76646 clusters"},
      {{"--type", "32", "--size", "300M", "--sector-size", "4096", "--cluster", "4K", "--files",
        "50"},
       "FAT32, 314572800 bytes, 76618 clusters of 4096 bytes, FAT 307200 bytes per copy, 50 files, "
       "0 directories, damage none",
       "50 files, 123/76618 clusters"},
  };
  for (const Case& c : kCases) {
    const std::string label = testing::PrintToString(c.args);
    // A fresh folder for each case, so that leftovers_in sees what this run alone left behind.
    cli::TempDir dir;
    const fs::path image = dir / "volume.img";
    EXPECT_EQ(made(dir, c.args, image), c.summary) << label;
    // fsck.fat's count of the clusters is its own reading of the boot sector.
    const cli::Outcome checked = fsck(dir, image);
    EXPECT_EQ(checked.status, 0) << label << ": " << checked.out;
    // The newline at the end of the sought text keeps a longer line from matching by its
    // beginning.
    EXPECT_NE(checked.out.find(image.string() + ": " + c.fsck_counts + "\n"), std::string::npos)
        << label << ": " << checked.out;
    // The limit is 8 MiB. In the 300M case with 3000 files, 7504 clusters of 4096 bytes are in
    // use, about 30 MB, so most of the files' own clusters must be holes too, not just the free
    // space.
    EXPECT_LT(allocated_bytes(image), 8U << 20) << label;
    EXPECT_FALSE(leftovers_in(dir.path())) << label;
  }
}

TEST(MakeVolume, ClusterSizeIsTheOneMkfsFatChooses) {
  REQUIRE_TOOL("mkfs.fat");
  struct Case {
    const char* type;
    const char* size;
    // Stored in one byte of the boot sector; the 128 of the 2G case makes clusters of 65536 bytes,
    // 32768 of them in 2 GiB.
    int sectors_per_cluster;
  };
  // clang-format off
  const Case kCases[] = {
    // type  size    sectors per cluster
    {"16",   "32M",   4},
    {"16",   "300M",  16},
    {"16",   "2G",    128},
    {"32",   "64M",   1},
    {"32",   "261M",  8},
    {"32",   "9G",    16},
    {"32",   "17G",   32},
    {"32",   "33G",   64},
  };
  // clang-format on
  for (const Case& c : kCases) {
    cli::TempDir dir;
    const fs::path ours = dir / "ours.img";
    const fs::path theirs = dir / "theirs.img";
    made(dir, {"--type", c.type, "--size", c.size}, ours);
    { std::ofstream create(theirs, std::ios::binary); }
    // mkfs.fat is given no size and takes it from the file, so the empty file is first stretched
    // to exactly the length of ours. It stays sparse, which keeps the 33G case cheap.
    fs::resize_file(theirs, fs::file_size(ours));
    const cli::Outcome mkfs =
        cli::run(dir, {cli::find_tool("mkfs.fat").value(), "-F", c.type, theirs.string()}, "");
    // Without a formatted volume byte 13 means nothing, so a failure here ends the test.
    ASSERT_EQ(mkfs.status, 0) << c.size << ": " << mkfs.err;
    // Offset 13 holds the sectors per cluster. Each image is held against the table and not
    // against the other, so a failure tells whether make_volume or the installed mkfs.fat departs
    // from it.
    EXPECT_EQ(read_at(ours, 13, 1)[0], c.sectors_per_cluster) << "FAT" << c.type << " " << c.size;
    EXPECT_EQ(read_at(theirs, 13, 1)[0], c.sectors_per_cluster) << "FAT" << c.type << " " << c.size;
  }
}

TEST(MakeVolume, PartitionedImagesHoldTheVolumeAtOneMebibyte) {
  REQUIRE_TOOL("fsck.fat");
  REQUIRE_TOOL("sfdisk");
  struct Case {
    const char* scheme;
    const char* type;
    const char* size;
    std::uint64_t volume_bytes;
    const char* listed;  // the partition's line of sfdisk --dump, after the device's name
  };
  // sfdisk counts in sectors of 512 bytes: 65536 of them are 33554432 bytes and 131072 are
  // 67108864. The GPT lines stop at "uuid=", so the test does not depend on the identifier's
  // value.
  const Case kCases[] = {
      {"mbr", "16", "32M", 33554432, "1 : start=        2048, size=       65536, type=e\n"},
      {"mbr", "32", "64M", 67108864, "1 : start=        2048, size=      131072, type=c\n"},
      {"gpt", "16", "32M", 33554432,
       "1 : start=        2048, size=       65536, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
       "uuid="},
      {"gpt", "32", "64M", 67108864,
       "1 : start=        2048, size=      131072, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
       "uuid="},
  };
  const std::string sfdisk = cli::find_tool("sfdisk").value();
  for (const Case& c : kCases) {
    const std::string label = std::string(c.scheme) + " FAT" + c.type;
    cli::TempDir dir;
    const fs::path image = dir / "disk.img";
    made(dir,
         {"--type", c.type, "--size", c.size, "--dirs", "3", "--files", "20", "--partition",
          c.scheme},
         image);
    const cli::Outcome dump = cli::run(dir, {sfdisk, "--dump", image.string()}, "");
    EXPECT_EQ(dump.status, 0) << label << ": " << dump.err;
    EXPECT_EQ(dump.err, "") << label;
    // sfdisk names a partition by the image's path with the number directly after it, hence the
    // "1" at the start of `listed`.
    EXPECT_NE(dump.out.find(image.string() + c.listed), std::string::npos)
        << label << ": " << dump.out;
    const cli::Outcome verify = cli::run(dir, {sfdisk, "--verify", image.string()}, "");
    EXPECT_EQ(verify.status, 0) << label << ": " << verify.out << verify.err;
    // The wording is checked besides the status, so a quiet exit with 0 is not enough.
    EXPECT_NE(verify.out.find("No errors detected."), std::string::npos)
        << label << ": " << verify.out;

    // fsck.fat expects the volume at the start of its file, so the partition is cut out first.
    const fs::path volume = dir / "volume.img";
    extract(image, kPartitionStart, c.volume_bytes, volume);
    const cli::Outcome checked = fsck(dir, volume);
    EXPECT_EQ(checked.status, 0) << label << ": " << checked.out;
    // The boot sector counts the sectors before the volume.
    EXPECT_EQ(read_at(volume, 28, 4), (std::vector<std::uint8_t>{0x00, 0x08, 0x00, 0x00})) << label;

    // Only GPT keeps a second table to fall back on. The conversion to std::string makes ==
    // compare the text and not two pointers.
    if (std::string(c.scheme) == "gpt") {
      // With the primary header gone, the backup at the end of the disk, with its own
      // CRCs, still gives the partition.
      write_at(image, 512, std::vector<std::uint8_t>(512, 0));
      const cli::Outcome backup = cli::run(dir, {sfdisk, "--dump", image.string()}, "");
      EXPECT_NE(backup.out.find(image.string() + c.listed), std::string::npos)
          << label << ": " << backup.out << backup.err;
      // This message shows that the listing came from the backup; the partition's line alone would
      // also match if the primary header were still readable.
      EXPECT_NE(backup.err.find("backup appears OK"), std::string::npos)
          << label << ": " << backup.err;
    }
  }
}

// With ten directories and the root there are eleven places, so directory 1 gets files 1, 12, 23,
// 34, 45 and 56. The extensions go round by the number modulo 3: 12 gives TXT, 23 gives BIN and 34
// gives DAT.
TEST(MakeVolume, MtoolsListsTheFilesOfADirectory) {
  REQUIRE_TOOL("mdir");
  REQUIRE_TOOL("mtype");
  // Directory 1 holds directories 9 and 10 and every eleventh file from file 1, in the
  // order of its entries.
  const char* const kListing =
      "::/D0000001/D0000009/\n"
      "::/D0000001/D0000010/\n"
      "::/D0000001/Long name of file 0000001.dat\n"
      "::/D0000001/F0000012.TXT\n"
      "::/D0000001/F0000023.BIN\n"
      "::/D0000001/F0000034.DAT\n"
      "::/D0000001/F0000045.TXT\n"
      "::/D0000001/F0000056.BIN\n";
  struct Case {
    std::vector<std::string> args;
    const char* at;  // mtools' offset of the volume in the image
  };
  const Case kCases[] = {
      {{"--type", "16", "--size", "32M"}, ""},
      {{"--type", "32", "--size", "64M"}, ""},
      {{"--type", "32", "--size", "64M", "--partition", "gpt"}, "@@1M"},
  };
  // Makes mtools skip most of its own checks of the boot sector, so that the listing and the
  // contents are what is judged here.
  const std::map<std::string, std::string> env = {{"MTOOLS_SKIP_CHECK", "1"}};
  for (const Case& c : kCases) {
    const std::string label = testing::PrintToString(c.args);
    cli::TempDir dir;
    const fs::path image = dir / "volume.img";
    std::vector<std::string> args = c.args;
    // The counts are the same for all cases because kListing depends on them: another number of
    // directories would spread the files differently.
    args.insert(args.end(), {"--dirs", "10", "--files", "60"});
    made(dir, args, image);
    const std::string drive = image.string() + c.at;
    const cli::Outcome listed =
        cli::run(dir, {cli::find_tool("mdir").value(), "-b", "-i", drive, "::/D0000001"}, "", env);
    EXPECT_EQ(listed.status, 0) << label << ": " << listed.err;
    EXPECT_EQ(listed.out, kListing) << label;
    // A file's first 16 bytes name it.
    const cli::Outcome typed = cli::run(
        dir, {cli::find_tool("mtype").value(), "-i", drive, "::/D0000001/F0000012.TXT"}, "", env);
    // Twelve characters of name, three spaces and a newline make the 16 bytes.
    EXPECT_EQ(typed.out.substr(0, 16), "F0000012.TXT   \n") << label;
  }
}

// A damaged volume has two FATs that differ, so fsck.fat on the image as made cannot tell which
// copy is at fault. The test therefore also gives it each copy alone: the damaged one must show
// its error, and a whole one must pass, which proves that the damage is not there.
TEST(MakeVolume, EachDamageIsInTheCopyItNames) {
  REQUIRE_TOOL("fsck.fat");
  struct Case {
    const char* type;
    const char* damage;
    const char* said;   // the summary's damage
    const char* copy1;  // what fsck.fat says of copy 1 alone; "" when it is whole
    const char* copy2;
  };
  // The path and the indented line after it are matched as one text, which ties the finding to
  // that file and not to another one.
  const char* const kCut0 = "/F0000000.TXT\n  Contains a free cluster";
  const char* const kLoop0 = "/F0000000.TXT\n  Circular cluster chain.";
  // Clusters are numbered from 2, so with 16343 of them the last is 16344 and 16345 is the first
  // out of range. In the cross-link cases the file's own clusters are full size: 4476 bytes need
  // three of 2048, 6144 bytes, and the chain runs on past them. The summary uses short names where
  // fsck.fat gives file 1 its long name.
  const Case kCases[] = {
      {"16", "1:cut", "1:cut in /F0000000.TXT", kCut0, ""},
      {"32", "2:cut", "2:cut in /F0000000.TXT", "", kCut0},
      {"16", "2:out-of-range", "2:out-of-range in /F0000000.TXT", "",
       "Cluster 20 out of range (16345 > 16344)."},
      {"32", "1:out-of-range", "1:out-of-range in /F0000000.TXT",
       "Cluster 43 out of range (128994 > 128993).", ""},
      {"16", "2:loop", "2:loop in /F0000000.TXT", "", kLoop0},
      {"32", "1:loop", "1:loop in /F0000000.TXT", kLoop0, ""},
      {"16", "1:cross-link", "1:cross-link from /F0000000.TXT into /D0000001/F0000001.DAT",
       "/F0000000.TXT\n  File size is 4476 bytes, cluster chain length is > 6144 bytes.", ""},
      {"32", "2:cross-link", "2:cross-link from /F0000000.TXT into /D0000001/F0000001.DAT", "",
       "/F0000000.TXT\n  File size is 1404 bytes, cluster chain length is > 1536 bytes."},
      // Only the directories keep their clusters: one each on FAT16; on FAT32 the root's
      // and the directories' 43 clusters of 512 bytes.
      {"16", "2:never-updated", "2:never-updated", "", "320 files, 20/16343 clusters"},
      {"32", "2:never-updated", "2:never-updated", "", "320 files, 43/128992 clusters"},
      {"32", "1:never-updated", "1:never-updated", "320 files, 43/128992 clusters", ""},
      {"16", "both:cut", "1:cut in /F0000000.TXT; 2:cut in /D0000001/F0000001.DAT", kCut0,
       "/D0000001/Long name of file 0000001.dat\n  Contains a free cluster"},
      {"32", "both:loop", "1:loop in /F0000000.TXT; 2:loop in /D0000001/F0000001.DAT", kLoop0,
       "/D0000001/Long name of file 0000001.dat\n  Circular cluster chain."},
  };
  for (const Case& c : kCases) {
    const std::string label = std::string("FAT") + c.type + " " + c.damage;
    // The same sizes and counts as in the test of whole volumes, so the cluster totals 16343 and
    // 128992 hold here too.
    const std::vector<std::string> args = {
        "--type",   c.type,  "--size",  std::string(c.type) == "16" ? "32M" : "64M",
        "--dirs",   "20",    "--files", "300",
        "--damage", c.damage};
    cli::TempDir dir;
    const fs::path image = dir / "volume.img";
    const std::string summary = made(dir, args, image);
    // 7 is the length of "damage ", so the comparison is with all that follows it.
    EXPECT_EQ(summary.substr(summary.find("damage ") + 7), c.said) << label;
    const cli::Outcome both = fsck(dir, image);
    EXPECT_EQ(both.status, 1) << label << ": " << both.out;
    // Each copy on its own, written over the other.
    for (int copy = 1; copy <= 2; ++copy) {
      // Made anew for each copy, because copy_fat in the round before has overwritten one of the
      // two FATs.
      made(dir, args, image);
      // 3 - copy is the other one: 2 for copy 1 and 1 for copy 2.
      copy_fat(image, copy, 3 - copy);
      const cli::Outcome alone = fsck(dir, image);
      const std::string expected = copy == 1 ? c.copy1 : c.copy2;
      if (expected.empty()) {
        EXPECT_EQ(alone.status, 0) << label << ", copy " << copy << " alone: " << alone.out;
      } else {
        EXPECT_EQ(alone.status, 1) << label << ", copy " << copy << " alone: " << alone.out;
        EXPECT_NE(alone.out.find(expected), std::string::npos)
            << label << ", copy " << copy << " alone: " << alone.out;
      }
    }
  }
}

// Status 2 stands for a request that is refused, as opposed to the 1 of a write that fails in the
// next test. All cases share one folder, so a file left by one would also show up in the cases
// after it.
TEST(MakeVolume, RefusesWhatItCannotMakeAndLeavesNothing) {
  cli::TempDir dir;
  const fs::path out = dir / "out.img";
  const std::string o = out.string();
  // Some of these are limits of the format. FAT32 needs at least 65525 clusters, and 32M has just
  // 65536 sectors of 512 bytes before the FATs take their share. 2T is 2^32 such sectors, one more
  // than a 32-bit count can hold. A 128K cluster is 256 sectors, too many for the single byte at
  // offset 13.
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"--type", "16", "--size", "32M"},
      {"--type", "12", "--size", "32M", o},
      {"--type", "16", o},
      {"--type", "16", "--size", "32Q", o},
      {"--type", "32", "--size", "32M", o},
      {"--type", "16", "--size", "4G", o},
      {"--type", "32", "--size", "2T", o},
      {"--type", "16", "--size", "32M", "--cluster", "3000", o},
      {"--type", "32", "--size", "2TB", "--cluster", "128K", o},
      {"--type", "16", "--size", "32M", "--sector-size", "520", o},
      {"--type", "16", "--size", "32M", "--files", "100000", "--dirs", "100", o},
      {"--type", "16", "--size", "32M", "--damage", "3:cut", o},
      {"--type", "16", "--size", "32M", "--damage", "1:bend", o},
      {"--type", "16", "--size", "32M", "--damage", "both:never-updated", o},
      {"--type", "16", "--size", "32M", "--files", "0", "--damage", "1:cut", o},
      {"--type", "16", "--size", "32M", "--files", "3", "--damage", "both:cross-link", o},
      {"--type", "32", "--size", "300M", "--sector-size", "4096", "--partition", "mbr", o},
      {"--type", "16", "--size", "32M", "--partition", "apm", o},
      {"--type", "16", "--size", "32M", "--bogus", "1", o},
      {"--type", "16", "--size", "32M", o, "extra.img"},
      {"--type", "16", "--size", "32M", "/dev/null"},
  };
  for (const auto& args : kCases) {
    const std::string label = testing::PrintToString(args);
    const cli::Outcome r = make_volume(dir, args);
    EXPECT_EQ(r.status, 2) << label << ": " << r.err;
    EXPECT_EQ(r.out, "") << label;
    // Only the start of the message is fixed, so the reason after it can be reworded without
    // touching the test.
    EXPECT_EQ(r.err.rfind("make_volume: ", 0), 0U) << label << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << label;
    EXPECT_FALSE(leftovers_in(dir.path())) << label;
  }
}

TEST(MakeVolume, AFailedWriteKeepsTheOldImageAndLeavesNoTemporary) {
  REQUIRE_TOOL("prlimit");
  cli::TempDir dir;
  const fs::path out = dir / "out.img";
  { std::ofstream(out) << "old image"; }
  // A file-size limit of 64 KiB: the 32 MB image cannot be made.
  const cli::Outcome r =
      cli::run(dir,
               {cli::find_tool("prlimit").value(), "--fsize=65536", QUELBY_MAKE_VOLUME, "--type",
                "16", "--size", "32M", out.string()},
               "");
  // Going over the limit also raises SIGXFSZ, which by default kills the process. An ordinary exit
  // with 1 and a message therefore needs the tool to outlive the signal and see the failed call.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("make_volume: cannot write " + out.string() + ": ", 0), 0U) << r.err;
  // The old bytes must be intact, so the tool may not open the target for writing before the new
  // image is complete.
  EXPECT_EQ(cli::read_file(out),
            (std::vector<std::uint8_t>{'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e'}));
  EXPECT_FALSE(leftovers_in(dir.path()));
  // A parent folder that does not exist counts as a failed write, status 1, and the tool must not
  // create it.
  const cli::Outcome missing =
      make_volume(dir, {"--type", "16", "--size", "32M", (dir / "no" / "x.img").string()});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
