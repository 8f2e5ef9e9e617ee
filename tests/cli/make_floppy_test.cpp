// scripts/make-floppy: the images every program test below is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "cli_support.h"
#include "concurrent.h"

namespace {

namespace fs = std::filesystem;

// The FAT12 entry of cluster `n`: 12 bits, two entries packed in three bytes.
unsigned fat12_entry(const std::vector<uint8_t>& fat, unsigned n) {
  // Entry 5 starts at byte 7 and uses the upper 12 bits of bytes 7 and 8; entry 6 starts at byte 9
  // and uses the lower 12 bits of bytes 9 and 10. The FAT must reach one byte past `at`.
  const std::size_t at = n * 3 / 2;
  const unsigned pair = fat[at] | (fat[at + 1] << 8);
  return (n & 1U) != 0 ? pair >> 4 : pair & 0xFFFU;
}

// Looks for the script's temporary files by the start of their names, in this directory only and
// not in folders below it.
bool leftovers_in(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".make-floppy.", 0) == 0) {
      return true;
    }
  }
  return false;
}

TEST(MakeFloppy, EverySizeHasTheBootRecordDosGivesIt) {
  REQUIRE_MKFS_FAT();
  // All but the byte count are strings, written as minfo prints them, so they compare without
  // parsing. The units are added where the checks need them.
  struct Case {
    const char* size;
    std::size_t bytes;
    const char* heads;
    const char* sectors_per_track;
    const char* media;
    const char* cluster;
    const char* root;
    const char* sectors;
    const char* sectors_per_fat;
  };
  // clang-format off
  // The IBM PC diskette formats as DOS's FORMAT writes them.
  const Case kCases[] = {
    // size     bytes     heads spt   media   cluster root   sectors  per FAT
    {"160K",    163840,   "1",  "8",  "0xfe", "1",    "64",  "320",   "1"},
    {"180K",    184320,   "1",  "9",  "0xfc", "1",    "64",  "360",   "2"},
    {"320K",    327680,   "2",  "8",  "0xff", "2",    "112", "640",   "1"},
    {"360K",    368640,   "2",  "9",  "0xfd", "2",    "112", "720",   "2"},
    {"720K",    737280,   "2",  "9",  "0xf9", "2",    "112", "1440",  "3"},
    {"1.2M",    1228800,  "2",  "15", "0xf9", "1",    "224", "2400",  "7"},
    {"1.44M",   1474560,  "2",  "18", "0xf0", "1",    "224", "2880",  "9"},
    {"2.88M",   2949120,  "2",  "36", "0xf0", "2",    "240", "5760",  "9"},
  };
  // clang-format on
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path image = dir / "disk.img";
    const cli::Outcome made = cli::make_floppy(dir, {c.size, image.string()});
    ASSERT_EQ(made.status, 0) << c.size << ": " << made.err;
    // The file covers the whole disk: 2880 sectors of 512 bytes are 1474560 bytes for 1.44M.
    EXPECT_EQ(fs::file_size(image), c.bytes) << c.size;
    std::map<std::string, std::string> info = cli::minfo(dir, image);
    EXPECT_EQ(info["sector size"], "512 bytes") << c.size;
    EXPECT_EQ(info["cluster size"], std::string(c.cluster) + " sectors") << c.size;
    EXPECT_EQ(info["reserved (boot) sectors"], "1") << c.size;
    EXPECT_EQ(info["fats"], "2") << c.size;
    EXPECT_EQ(info["max available root directory slots"], c.root) << c.size;
    EXPECT_EQ(info["small size"], std::string(c.sectors) + " sectors") << c.size;
    EXPECT_EQ(info["media descriptor byte"], c.media) << c.size;
    EXPECT_EQ(info["sectors per fat"], c.sectors_per_fat) << c.size;
    EXPECT_EQ(info["sectors per track"], c.sectors_per_track) << c.size;
    EXPECT_EQ(info["heads"], c.heads) << c.size;
    EXPECT_EQ(info["hidden sectors"], "0") << c.size;
    // The name is padded with blanks to the eight characters of its field in the boot record, and
    // minfo puts it in quotes.
    EXPECT_EQ(info["disk type"], "\"FAT12   \"") << c.size;
    EXPECT_FALSE(leftovers_in(dir.path())) << c.size;
  });
}

TEST(MakeFloppy, BadArgumentsGiveOneLineAndNoImage) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const std::string out = (dir / "out.img").string();
  const std::string files = (dir / "files").string();
  // The folder has to exist, so that giving both --sample and --files fails because of the pair
  // and not because of a missing folder.
  fs::create_directory(files);
  // The poke cases sit on the edges of the FAT. On 1.44M it has 4608 bytes, so 4607 is the last
  // offset, 4608 is outside and two bytes at 4607 run over the end. On 160K it has 512 bytes. With
  // one FAT there is no copy 2 to poke. A size of 1441 is one more than the 1440 KiB of the disk,
  // and 1000 and 3 are not powers of two.
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"1.44M"},
      {"1.44M", out, "extra"},
      {"1.4M", out},
      {"1440", out},
      {"--bogus", "1.44M", out},
      {"--files"},
      {"--files", (dir / "missing").string(), "1.44M", out},
      {"--sample", "--files", files, "1.44M", out},
      {"--poke", "xyz", "1.44M", out},
      {"--poke", "5=", "1.44M", out},
      {"--poke", "5=ABC", "1.44M", out},
      {"--poke", "5=GG", "1.44M", out},
      {"--poke", "-1=00", "1.44M", out},
      {"--poke", "4608=00", "1.44M", out},
      {"--poke", "4607=0000", "1.44M", out},
      {"--poke", "512=00", "160K", out},
      {"--fats", "1", "--poke", "0=00", "1.44M", out},
      {"--fats", "0", "1.44M", out},
      {"--fats", "two", "1.44M", out},
      {"--reserved", "0", "1.44M", out},
      {"--sector-size", "1000", "1.44M", out},
      {"--cluster", "3", "1.44M", out},
      {"--fs-size", "1441", "1.44M", out},
      {"--fs-size", "0", "1.44M", out},
      {"1.44M", (dir / "no-such-dir" / "out.img").string()},
  };
  // The cases share one directory, which works because none may leave a file behind.
  for (const auto& args : kCases) {
    const cli::Outcome o = cli::make_floppy(dir, args);
    const std::string label = testing::PrintToString(args);
    EXPECT_NE(o.status, 0) << label;
    EXPECT_EQ(o.out, "") << label;
    // The prefix and the single newline together show that a tool called by the script does not
    // get its own messages through.
    EXPECT_EQ(o.err.rfind("make-floppy: ", 0), 0U) << label << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << label << ": " << o.err;
    EXPECT_FALSE(fs::exists(out)) << label;
    EXPECT_FALSE(leftovers_in(dir.path())) << label;
  }
}

TEST(MakeFloppy, KeepsAnExistingFileUnlessForced) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path out = dir / "keep.img";
  { std::ofstream(out) << "keep me"; }
  // Without --force the script must refuse and leave the old contents as they were, which the byte
  // comparison below confirms.
  const cli::Outcome refused = cli::make_floppy(dir, {"720K", out.string()});
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(cli::read_file(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

  const cli::Outcome forced = cli::make_floppy(dir, {"--force", "720K", out.string()});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The size of a full 720K image shows that the short text file was really replaced.
  EXPECT_EQ(fs::file_size(out), 737280U);
  EXPECT_FALSE(leftovers_in(dir.path()));
}

TEST(MakeFloppy, ForceNeverReplacesWhatIsNotARegularFile) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path target = dir / "precious";
  { std::ofstream(target) << "precious"; }
  // The link leads to a regular file, so a script that followed it would think the target
  // replaceable and overwrite it.
  const fs::path link = dir / "link.img";
  fs::create_symlink(target, link);
  const fs::path folder = dir / "folder.img";
  fs::create_directory(folder);
  for (const fs::path& out : {link, folder}) {
    const cli::Outcome o = cli::make_floppy(dir, {"--force", "1.44M", out.string()});
    EXPECT_NE(o.status, 0) << out;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  // Replacing the link itself would also be wrong, so it must still be a link, and its target must
  // still have the 8 bytes of "precious".
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::file_size(target), 8U);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(leftovers_in(dir.path()));
}

TEST(MakeFloppy, PokesChangeOnlyCopy2WhereTheBootRecordPutsIt) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* size;
    const char* reserved;
  };
  // The cases differ in where copy 2 begins, which depends on the reserved sectors and the FAT
  // length. With 1.44M and one reserved sector it is sector 10, image offset 5120; with three it
  // is sector 12, offset 6144.
  const Case kCases[] = {{"1.44M", "1"}, {"1.44M", "3"}, {"360K", "1"}, {"160K", "2"}};
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path plain = dir / "plain.img";
    const fs::path poked = dir / "poked.img";
    ASSERT_EQ(cli::make_floppy(dir, {"--reserved", c.reserved, c.size, plain.string()}).status, 0);
    // One offset is hexadecimal and one decimal, and the second value has mixed case and four
    // bytes, which fill offsets 100 to 103 in the order written.
    const cli::Outcome o =
        cli::make_floppy(dir, {"--reserved", c.reserved, "--poke", "0x20=42", "--poke",
                               "100=DEADbeef", c.size, poked.string()});
    ASSERT_EQ(o.status, 0) << c.size << " reserved " << c.reserved << ": " << o.err;
    const std::vector<uint8_t> before = cli::read_file(plain);
    const std::vector<uint8_t> after = cli::read_file(poked);
    // Both loops below rely on equal sizes when they use one index for two images.
    ASSERT_EQ(before.size(), after.size());
    const cli::Layout l = cli::layout_of(after);
    // Makes sure that the option took effect; otherwise the cases with more reserved sectors would
    // repeat the plain ones.
    EXPECT_EQ(l.reserved_sectors, static_cast<std::size_t>(std::stoi(c.reserved)));
    const std::map<std::size_t, uint8_t> kPoked = {
        {32, 0x42}, {100, 0xDE}, {101, 0xAD}, {102, 0xBE}, {103, 0xEF}};
    const std::vector<uint8_t> copy1 = cli::fat_copy(after, 1);
    const std::vector<uint8_t> copy2 = cli::fat_copy(after, 2);
    EXPECT_EQ(copy1, cli::fat_copy(before, 1)) << c.size;
    for (std::size_t i = 0; i < copy2.size(); ++i) {
      const auto p = kPoked.find(i);
      // Where nothing was poked, copy 2 must still equal copy 1, so a poke that spilled over its
      // range is caught.
      EXPECT_EQ(copy2[i], p != kPoked.end() ? p->second : copy1[i])
          << c.size << " reserved " << c.reserved << " offset " << i;
    }
    // Nothing outside copy 2 differs, apart from the volume serial number mkfs.fat draws.
    for (std::size_t i = 0; i < after.size(); ++i) {
      const bool in_copy2 = i >= l.fat_offset(2) && i < l.fat_offset(2) + l.fat_bytes();
      // The serial number takes bytes 39 to 42 of the boot sector. The two images come from
      // separate runs, so it may differ between them.
      const bool serial = i >= 39 && i < 43;
      if (!in_copy2 && !serial) {
        ASSERT_EQ(after[i], before[i]) << c.size << " image offset " << i;
      }
    }
  });
}

TEST(MakeFloppy, SampleFilesGiveRealChainsOneOfThemInTwoPieces) {
  REQUIRE_MKFS_FAT();
  fixture::for_each_case_concurrently(cli::kSizes, [&](const std::string& size) {
    cli::TempDir dir;
    const fs::path image = dir / "sample.img";
    const cli::Outcome o = cli::make_floppy(dir, {"--sample", size, image.string()});
    ASSERT_EQ(o.status, 0) << size << ": " << o.err;
    const std::vector<uint8_t> bytes = cli::read_file(image);
    const std::vector<uint8_t> fat = cli::fat_copy(bytes, 1);
    EXPECT_EQ(fat, cli::fat_copy(bytes, 2)) << size;
    unsigned used = 0;
    unsigned jumps = 0;
    // Entries 0 and 1 do not stand for clusters, so counting starts at 2. Entry 59 ends at byte
    // 89, well within the smallest FAT of 512 bytes.
    for (unsigned n = 2; n < 60; ++n) {
      const unsigned next = fat12_entry(fat, n);
      // A zero entry is a free cluster; any other value counts as used, the end of a chain
      // included.
      if (next != 0) {
        ++used;
      }
      // Values from 2 up to FEFh are links, and higher ones are reserved, bad or end marks.
      // Cluster 5 leading to 6 is no jump, but 5 leading to 9 is one, and so shows a file in two
      // pieces.
      if (next >= 2 && next < 0xFF0 && next != n + 1) {
        ++jumps;
      }
    }
    EXPECT_GE(used, 5U) << size;
    EXPECT_GE(jumps, 1U) << size << ": no chain continues elsewhere";
    // The jump must come from a sound file system and not from a broken chain, so fsck.fat has to
    // accept the image.
    const cli::Outcome check = cli::check_filesystem(dir, image);
    EXPECT_EQ(check.status, 0) << size << ": " << check.out;
  });
}

TEST(MakeFloppy, FilesFromAFolderAreOnTheDisk) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path files = dir / "files";
  // Creates both levels at once, so that the copy is tested with a file in a subfolder too.
  fs::create_directories(files / "sub");
  {
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before make-floppy reads it.
    std::ofstream(files / "hello.txt") << "hello, floppy\n";
    std::ofstream(files / "sub" / "deep.txt") << "deeper\n";
  }
  const fs::path image = dir / "files.img";
  const cli::Outcome o = cli::make_floppy(dir, {"--files", files.string(), "720K", image.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::optional<std::string> mtype = cli::find_tool("mtype");
  ASSERT_TRUE(mtype);
  // The double colon is mtools' name for the image given with -i.
  const std::map<std::string, std::string> kFiles = {{"::/hello.txt", "hello, floppy\n"},
                                                     {"::/sub/deep.txt", "deeper\n"}};
  for (const auto& [name, text] : kFiles) {
    const cli::Outcome typed =
        cli::run(dir, {*mtype, "-i", image.string(), name}, "", {{"MTOOLS_SKIP_CHECK", "1"}});
    EXPECT_EQ(typed.status, 0) << name << ": " << typed.err;
    // The whole output is compared, so a file cut short or padded to a full cluster would fail.
    EXPECT_EQ(typed.out, text) << name;
  }
}

}  // namespace
