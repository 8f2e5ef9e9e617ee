// The real program's start: command line, drives, and the disks it refuses, each ending
// with its message and status and leaving the image as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_support.h"
#include "concurrent.h"

namespace {

namespace fs = std::filesystem;

// Standard output is compared with the whole of this text, so a blank line more or less fails a
// test just as a changed word does.
const std::string kUsage =
    "\n"
    "USAGE : QUELBY Drive\n"
    "\n"
    "        where Drive is the name of the floppy drive\n"
    "\n"
    "Ex :    QUELBY A:\n"
    "\n";

// A 1.44 MB image with files on it, made in `dir`.
fs::path sample_image(const cli::TempDir& dir, const std::vector<std::string>& extra = {},
                      const std::string& size = "1.44M") {
  // The name comes from the size alone, "disk-1.44M.img" for the default. A second call with the
  // same `dir` and size means the same file whatever `extra` holds, so a test that needs two such
  // images copies the first.
  const fs::path image = dir / ("disk-" + size + ".img");
  std::vector<std::string> args = {"--sample"};
  // Options go ahead of the two operands: {"--fats", "1"} gives --sample --fats 1 1.44M and then
  // the image's path.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(size);
  args.push_back(image.string());
  const cli::Outcome made = cli::make_floppy(dir, args);
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed make_floppy is
  // reported here and the caller still gets the path and goes on.
  EXPECT_EQ(made.status, 0) << made.err;
  return image;
}

TEST(Start, BadCommandLinesGiveTheUsageAndStatus1) {
  REQUIRE_MKFS_FAT();
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // No operand and two operands give the bare usage. One operand that is neither a drive nor an
  // existing file gets the usage too, and a line on standard error that names it.
  const Case kCases[] = {
      {{}, ""},
      {{"A:", "B:"}, ""},
      {{"C:"}, "quelby: C:: No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    cli::TempDir dir;
    const fs::path image = sample_image(dir);
    // A good disk is in place for each bad command line, so the comparison at the end would show a
    // program that went on to write to it.
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Outcome o = cli::quelby(dir, c.args, "Esc", image);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, 1) << label;
    EXPECT_EQ(o.out, kUsage) << label;
    EXPECT_EQ(o.err, c.err) << label;
    EXPECT_EQ(cli::read_file(image), before) << label;
  }
}

TEST(Start, AnArgumentStartingWithBIsDrive1) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path image = sample_image(dir);
  const std::vector<uint8_t> before = cli::read_file(image);
  // Drive A: does not exist, so only drive B: can give the program its disk.
  const cli::Outcome o =
      cli::run(dir, {QUELBY_BINARY, "Bxyz"}, "Esc", {{"QUELBY_DRIVE_B", image.string()}});
  // Status 0 means that "Bxyz" was taken by its first letter and the disk was found through
  // QUELBY_DRIVE_B.
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(cli::read_file(image), before);
}

TEST(Start, ATruncatedImageOpensOnlyWithCopy1WholeAndStaysAsItWas) {
  REQUIRE_MKFS_FAT();
  // A 1.44 MB disk: boot sector 0..511, copy 1 512..5119, copy 2 5120..9727. With copy 1
  // whole, the sectors of copy 2 past the end are named and the editor opens; without a
  // terminal they are named on standard error, and the script's first key is the editor's.
  struct Case {
    std::size_t length;
    const char* window;  // nullptr: the run ends with the read error
  };
  // The lengths lie on both sides of each limit. 511 cuts the boot sector and 512 leaves it whole
  // with no FAT behind it. 5120 / 512 = 10, so at 5120 copy 1 is just complete and all nine
  // sectors of copy 2, 10 to 18, are gone. 9727 is one byte short of 19 * 512 = 9728, so only
  // sector 18 is incomplete.
  const Case kCases[] = {
      {0, nullptr},
      {100, nullptr},
      {511, nullptr},
      {512, nullptr},
      {3000, nullptr},
      {5120,
       "FAT 2: sectors 10, 11, 12, 13, 14, 15, 16, 17, 18 could not be read; their bytes show as "
       "00"},
      {9727, "FAT 2: sector 18 could not be read; its bytes show as 00"},
  };
  // The cases run at the same time, so each makes its own folder and image and shares nothing that
  // it writes. An ASSERT in the lambda ends that case alone.
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path image = sample_image(dir);
    fs::resize_file(image, c.length);
    // Read after the cut, so the comparison at the end is with the short image: a program that
    // filled the file up to its full length again would fail.
    const std::vector<uint8_t> before = cli::read_file(image);
    const fs::path screens = dir / "screens.txt";
    const cli::Outcome o =
        cli::run(dir, {QUELBY_BINARY, "A:"}, "Esc",
                 {{"QUELBY_DRIVE_A", image.string()}, {"QUELBY_SCREEN", screens.string()}});
    EXPECT_EQ(o.status, c.window == nullptr ? 1 : 0) << "length=" << c.length;
    EXPECT_EQ(o.out, c.window == nullptr ? "Error reading drive A: !\n" : "")
        << "length=" << c.length;
    if (c.window != nullptr) {
      const std::vector<cli::Screen> pages = cli::read_screens(screens);
      ASSERT_FALSE(pages.empty()) << "length=" << c.length;
      // The newline after each row keeps the search below from finding the words across the end of
      // one row and the start of the next.
      const std::string rows = [&] {
        std::string all;
        for (const std::string& row : pages[0].rows) {
          all += row + "\n";
        }
        return all;
      }();
      EXPECT_EQ(rows.find("could not be read"), std::string::npos) << "length=" << c.length << "\n"
                                                                   << rows;
      // The whole of standard error is this one line, so the sectors are named once and nothing
      // else is said.
      EXPECT_EQ(o.err, "quelby: " + std::string(c.window) + "\n") << "length=" << c.length;
    }
    EXPECT_EQ(cli::read_file(image), before) << "length=" << c.length;
  });
}

TEST(Start, RefusedDisksAndMissingDrivesEndWithTheirLineAndStatus1Untouched) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // When false, the path handed to the program is one where no file was made, and `options`,
    // `size` and `layout` go unused.
    bool made;  // drive A holds an image made with `options`; otherwise there is none
    std::vector<std::string> options;
    const char* size;
    // What the made image must turn out to have. It is checked before the program runs, so a case
    // cannot pass because the disk was refused for some other property than the one it is named
    // for.
    cli::Layout layout;  // bytes per sector, reserved sectors, FATs, sectors per FAT
    const char* out;
  };
  // The first case has a good disk in drive A and asks for b, so it fails if the program falls
  // back on A. The others each change one property of the disk: the number of FATs, the sector
  // size, the length of a FAT, or the place where the copies end, 240 + 2 * 8 = 256.
  const Case kCases[] = {
      {"drive B without a drive B",
       {"b"},
       true,
       {},
       "1.44M",
       {512, 1, 2, 9},
       "Error reading drive b !\n"},
      {"a missing image", {"A:"}, false, {}, "", {}, "Error reading drive A: !\n"},
      {"one FAT",
       {"A:"},
       true,
       {"--fats", "1"},
       "1.44M",
       {512, 1, 1, 9},
       "Wrong number of FATs !\n"},
      {"1024-byte sectors",
       {"A:"},
       true,
       {"--sector-size", "1024"},
       "1.44M",
       {1024, 1, 2, 3},
       "Unsupported disk format !\n"},
      {"4096-byte sectors",
       {"A:"},
       true,
       {"--sector-size", "4096"},
       "2.88M",
       {4096, 1, 2, 1},
       "Unsupported disk format !\n"},
      {"a FAT of 12 sectors",
       {"A:"},
       true,
       {"--cluster", "1", "--fs-size", "2000"},
       "2.88M",
       {512, 1, 2, 12},
       "Unsupported disk format !\n"},
      // Copy 2 would end at sector 256.
      {"240 reserved sectors",
       {"A:"},
       true,
       {"--reserved", "240"},
       "1.44M",
       {512, 240, 2, 8},
       "Unsupported disk format !\n"},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path image = c.made ? sample_image(dir, c.options, c.size) : dir / "missing.img";
    const std::vector<uint8_t> before = cli::read_file(image);
    if (c.made) {
      // The options only ask for a shape; the boot sector tells what was really made. If the tool
      // chose another FAT length, say, the case stops here with its name.
      const cli::Layout l = cli::layout_of(before);
      ASSERT_EQ(l.bytes_per_sector, c.layout.bytes_per_sector) << c.name;
      ASSERT_EQ(l.reserved_sectors, c.layout.reserved_sectors) << c.name;
      ASSERT_EQ(l.fats, c.layout.fats) << c.name;
      ASSERT_EQ(l.sectors_per_fat, c.layout.sectors_per_fat) << c.name;
    }
    const cli::Outcome o = cli::quelby(dir, c.args, "Esc", image);
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    // Searching backwards from position 0 can match only at the very start. The rest of the line
    // differs from case to case and is left open.
    EXPECT_EQ(o.err.rfind("quelby: ", 0), 0U) << c.name << ": " << o.err;
    // For the missing image this is the check that counts: the program must not create the file it
    // failed to open.
    EXPECT_EQ(fs::exists(image), c.made) << c.name;
    EXPECT_EQ(cli::read_file(image), before) << c.name;
  });
}

TEST(Start, EverySizeOpensAndEscLeavesTheImageAsItWas) {
  REQUIRE_MKFS_FAT();
  fixture::for_each_case_concurrently(cli::kSizes, [&](const std::string& size) {
    cli::TempDir dir;
    const fs::path image = sample_image(dir, {"--poke", "9=00"}, size);
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Outcome o = cli::quelby(dir, {"A:"}, "Esc", image);
    EXPECT_EQ(o.status, 0) << size << ": " << o.out << o.err;
    EXPECT_EQ(o.out, "") << size;
    EXPECT_EQ(cli::read_file(image), before) << size;
  });
}

TEST(Start, CopiesAfterMoreReservedSectorsAreSupportedUpToSector255) {
  REQUIRE_MKFS_FAT();
  // 239 reserved sectors and two copies of 8: copy 2 ends on sector 255, the last one a
  // single request reaches.
  const char* const kReserved[] = {"2", "4", "239"};
  for (const char* reserved : kReserved) {
    cli::TempDir dir;
    const fs::path image = sample_image(dir, {"--reserved", reserved});
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Layout l = cli::layout_of(before);
    // The sum is reserved sectors plus both copies: 239 + 2 * 8 = 255 is the largest allowed here,
    // and 240 reserved sectors, refused in the test above, give 256. The assertion stops the test
    // if the image was made with longer FATs than that.
    ASSERT_LE(l.reserved_sectors + 2 * l.sectors_per_fat, 255U) << reserved;
    const cli::Outcome o = cli::quelby(dir, {"A:"}, "Esc", image);
    EXPECT_EQ(o.status, 0) << reserved << ": " << o.out << o.err;
    EXPECT_EQ(o.out, "") << reserved;
    EXPECT_EQ(cli::read_file(image), before) << reserved;
  }
}

TEST(Start, KeyScriptFaultsEndWithStatus3AndWriteNothing) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* keys;
    const char* message;
  };
  // In the first two scripts a key that would save comes after the unknown one: F2, or y as the
  // answer to the question at Esc. A program that skipped the bad key and carried on would
  // therefore change the image. The last two stop with a change made and not saved.
  const Case kCases[] = {
      {"F3 X1 F2 Esc", "quelby: unknown key 'X1'\n"},
      {"Down Down Return 4 2 Return F13 Esc y", "quelby: unknown key 'F13'\n"},
      {"F3", "quelby: the key script ended\n"},
      // The save question waits for the key that would say yes.
      {"Down Down Return 4 2 Return Esc", "quelby: the key script ended\n"},
  };
  for (const Case& c : kCases) {
    cli::TempDir dir;
    // The poke leaves the two copies different, so F3 has something to change and a save would
    // show in the comparison below.
    const fs::path image = sample_image(dir, {"--poke", "9=00"});
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Outcome o = cli::quelby(dir, {"A:"}, c.keys, image);
    // Status 3 sets a fault in the script apart from a refused disk or command line, which ends
    // with 1.
    EXPECT_EQ(o.status, 3) << c.keys;
    EXPECT_EQ(o.err, c.message) << c.keys;
    EXPECT_EQ(o.out, "") << c.keys;
    EXPECT_EQ(cli::read_file(image), before) << c.keys;
  }
}

}  // namespace

namespace {

TEST(Start, HelpVersionAndRefusedOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_starts;
    const char* err;
  };
  // "-h" wins over the operand "C:", which by itself ends with status 1. In the last case the
  // escape byte is named as the four visible characters \x1B, and only that first letter of the
  // group is reported.
  const Case kCases[] = {
      {{"--help"}, 0, "Usage: quelby [OPTION]... DISK\n", ""},
      {{"-h", "C:"}, 0, "Usage: quelby [OPTION]... DISK\n", ""},
      // The GNU form: the version, then the copyright and the licence.
      {{"--version"},
       0,
       "quelby 1.0\n"
       "Copyright (C) 2026 the quelby maintainers\n"
       "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
       "This is free software: you are free to change and redistribute it.\n"
       "There is NO WARRANTY, to the extent permitted by law.\n",
       ""},
      {{"--bogus", "A:"},
       1,
       "",
       "quelby: unrecognized option '--bogus'\nTry 'quelby --help' for more information.\n"},
      {{"-\x1b]2;x\x07"},
       1,
       "",
       "quelby: invalid option -- '\\x1B'\nTry 'quelby --help' for more information.\n"},
  };
  for (const Case& c : kCases) {
    cli::TempDir dir;
    // No file is made at this path, so these answers must come without a disk, and the test needs
    // no tool to make one.
    const cli::Outcome o = cli::quelby(dir, c.args, "Esc", dir / "none.img");
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << label;
    // Only the start is compared, as the help text goes on after its first line. An empty
    // `out_starts` matches whatever was printed.
    EXPECT_EQ(o.out.substr(0, std::string(c.out_starts).size()), c.out_starts) << label;
    EXPECT_EQ(o.err, c.err) << label;
  }
}

TEST(Start, AnImagePathIsDriveAAndTheScreenNamesIt) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path image = sample_image(dir, {"--poke", "9=00"});
  const fs::path other = dir / "other.img";
  // Both images start out equal byte for byte, so a later difference between them can only come
  // from the program's save.
  fs::copy_file(image, other);
  const std::vector<uint8_t> other_before = cli::read_file(other);
  const fs::path screen = dir / "screen.txt";
  // QUELBY_DRIVE_A names another image: the operand is the one edited.
  const cli::Outcome o =
      cli::run(dir, {QUELBY_BINARY, image.string()}, "F3 F2 Esc",
               {{"QUELBY_DRIVE_A", other.string()}, {"QUELBY_SCREEN", screen.string()}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<cli::Screen> screens = cli::read_screens(screen);
  ASSERT_FALSE(screens.empty());
  // "Floppy disk " has 12 characters and takes columns 3 to 14, so a path of n characters ends at
  // column 14 + n.
  EXPECT_EQ(screens[0].text(22, 3, 14 + static_cast<int>(image.string().size())),
            "Floppy disk " + image.string());
  EXPECT_EQ(cli::read_file(other), other_before);
  const std::vector<uint8_t> after = cli::read_file(image);
  // F3 copies FAT 1 over FAT 2 and F2 saves, so the copies end up equal. That alone would also
  // hold if they had been equal from the start; the next line rules it out, since copy 2 must
  // differ from the untouched image's.
  EXPECT_EQ(cli::fat_copy(after, 1), cli::fat_copy(after, 2));
  EXPECT_NE(cli::fat_copy(after, 2), cli::fat_copy(other_before, 2));
}

TEST(Start, AMissingFileTakenByItsFirstLetterSaysSo) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path image = sample_image(dir);
  // The name starts with a, so the run goes on with the image in drive A and ends with 0. The line
  // on standard error is what tells the user that another disk was opened than the name suggests.
  const cli::Outcome o = cli::quelby(dir, {"archive.img"}, "Esc", image);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "quelby: no file 'archive.img'; taking it as drive A:\n");
}

}  // namespace

namespace {

TEST(Start, OutsideTextReachesTheTerminalEscaped) {
  cli::TempDir dir;
  // The path holds a raw escape and a bell byte and no file is there, so the program has to put
  // the name into its error message.
  const std::string path = (dir / "x\x1b]2;pwned\x07").string();
  // The byte 9B follows the drive letter, so the argument still means drive A and is repeated in
  // the message on standard output. This way both streams carry a control byte from outside.
  const cli::Outcome o = cli::run(dir, {QUELBY_BINARY, "a\x9b"}, "Esc", {{"QUELBY_DRIVE_A", path}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Error reading drive a\\x9B !\n");
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
  // Without this line a message that left out the path altogether would pass the check above.
  EXPECT_NE(o.err.find("x\\x1B]2;pwned\\x07"), std::string::npos) << o.err;
}

}  // namespace
