// The headless machine as batch users meet it: key scripts, snapshots, exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "fixture.h"
#include "process.h"

namespace {

// Gives each test its own directory with a new image as drive A, since GoogleTest builds a new
// fixture object per test.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override { fixture::write_file(image(), fixture::make_image()); }
  std::string image() const { return dir_.path("disk.img"); }
  std::string screens() const { return dir_.path("screens.txt"); }
  // The defaults are added with emplace, which does not replace an existing key, so a setting
  // passed in `env` wins over the one here. Drive B points to a file that the fixture does not
  // create.
  fixture::ProcessResult run(const std::string& keys,
                             std::map<std::string, std::string> env = {}) const {
    env.emplace("QUELBY_DRIVE_A", image());
    env.emplace("QUELBY_DRIVE_B", dir_.path("none.img"));
    env.emplace("QUELBY_SCREEN", screens());
    return fixture::run_quelby({"A:"}, env, keys);
  }
  std::vector<std::string> snapshot_titles() const {
    std::vector<std::string> titles;
    const std::vector<uint8_t> bytes = fixture::read_file(screens());
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
      // rfind with position 0 matches only at the start of the line, so screen text that contains
      // the word further along is not taken for a title.
      if (line.rfind("screen ", 0) == 0) {
        titles.push_back(line);
      }
    }
    return titles;
  }
  fixture::TempDir dir_;
};

TEST_F(Headless, KeyScriptProblemsEndWithStatus3AndWriteNothing) {
  struct Case {
    std::string keys;
    std::string message;
  };
  // Each script stops short of a normal end. In the first, F2 stands behind the unknown name, so a
  // save that happened anyway would show in the image. The second ends with an edit pending, and
  // the third has no key for the very first wait.
  const Case kCases[] = {
      {"Return 4 2 Return Bogus F2 Esc", "quelby: unknown key 'Bogus'\n"},
      {"Return 4 2 Return", "quelby: the key script ended\n"},
      {"", "quelby: the key script ended\n"},
  };
  for (const Case& c : kCases) {
    // Read again for each case, as the cases share one image.
    const std::vector<uint8_t> before = fixture::read_file(image());
    const fixture::ProcessResult r = run(c.keys);
    EXPECT_EQ(r.status, 3) << c.keys;
    EXPECT_EQ(r.err, c.message) << c.keys;
    EXPECT_EQ(r.out, "") << c.keys;
    EXPECT_EQ(fixture::read_file(image()), before) << c.keys;
  }
}

TEST_F(Headless, SnapshotAtEveryKeyWaitAndAtTheEnd) {
  // A newline and a tab separate keys just as a space does. Three keys mean three waits, and the
  // snapshot at the end makes four.
  const fixture::ProcessResult r = run("Down\nRight\tEsc");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expected = {"screen 1", "screen 2", "screen 3", "screen 4 end"};
  EXPECT_EQ(snapshot_titles(), expected);
  const std::vector<uint8_t> text = fixture::read_file(screens());
  const std::string all(text.begin(), text.end());
  EXPECT_NE(all.find("cursor 1 1 underline\n"), std::string::npos) << "the end: cleared screen";
  // Counts newlines, so four snapshots give 212; a missing or extra line in one of them breaks the
  // sum.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4 * 53) << "four snapshots of 53 lines";
}

TEST_F(Headless, RefusedVideoModesAndBadSettings) {
  struct Case {
    std::map<std::string, std::string> env;
    int status;
    std::string out, err;
  };
  // A number that is not a usable mode gives a message on both streams, while a value that is not
  // a number is reported on the error stream alone. Both end with status 1.
  const Case kCases[] = {
      {{{"QUELBY_VIDEO_MODE", "1"}},
       1,
       "Wrong video mode\n",
       "quelby: QUELBY_VIDEO_MODE=1 is not a text mode quelby can use (2, 3 or 7)\n"},
      {{{"QUELBY_VIDEO_MODE", "19"}},
       1,
       "Wrong video mode\n",
       "quelby: QUELBY_VIDEO_MODE=19 is not a text mode quelby can use (2, 3 or 7)\n"},
      {{{"QUELBY_VIDEO_MODE", "5"}},
       1,
       "Wrong video mode\n",
       "quelby: QUELBY_VIDEO_MODE=5 is not a text mode quelby can use (2, 3 or 7)\n"},
      {{{"QUELBY_VIDEO_MODE", "x"}},
       1,
       "",
       "quelby: QUELBY_VIDEO_MODE must be a number from 0 to 255\n"},
  };
  for (const Case& c : kCases) {
    const fixture::ProcessResult r = run("Esc", c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Modes 2 and 7 must be accepted, which shows that the check does not refuse everything but the
  // default.
  for (const char* mode : {"2", "7"}) {
    const fixture::ProcessResult r = run("Esc", {{"QUELBY_VIDEO_MODE", mode}});
    EXPECT_EQ(r.status, 0) << mode << r.err;
  }
}

TEST_F(Headless, DifferenceListWhileItWaitsThenNothingWritten) {
  fixture::Floppy f;
  std::vector<uint8_t> bytes = fixture::make_image(f);
  // The offsets have one, three and four digits, to test the alignment of the column, and 4607 is
  // the last byte of a 4608-byte FAT.
  for (const std::size_t offset : {5U, 700U, 4607U}) {
    // XOR with a nonzero value changes the byte whatever it held, so exactly three differences
    // arise.
    bytes[fixture::fat_offset(f, 2) + offset] ^= 0x0F;
  }
  fixture::write_file(image(), bytes);
  const fixture::ProcessResult r = run("F6 Esc Esc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fixture::read_file(image()), bytes);
  // Snapshot 2 is taken while the list waits for its key: rows 7 to 13 of the page.
  const std::vector<uint8_t> file = fixture::read_file(screens());
  std::istringstream in(std::string(file.begin(), file.end()));
  std::string line;
  std::vector<std::string> rows;
  // Turned on by the title of snapshot 2 and off by the next title. Only the 25 rows of the page
  // are kept; the lines after them in the snapshot are left out.
  bool in_second = false;
  while (std::getline(in, line)) {
    if (line.rfind("screen ", 0) == 0) {
      in_second = line == "screen 2";
      continue;
    }
    if (in_second && rows.size() < 25) {
      rows.push_back(line);
    }
  }
  // The lookups below index up to row 13, so a short snapshot must end the test here.
  ASSERT_EQ(rows.size(), 25U);
  // Takes rows counted from 1, as on the screen. It searches for text instead of comparing columns
  // because the frame characters take several bytes each in UTF-8.
  const auto has = [&](int row, const std::string& text) {
    return rows[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos;
  };
  EXPECT_TRUE(has(7, "Differences :    3")) << rows[6];
  // Copy 1 holds 26h, 27h and FCh there; copy 2 the same with the low four bits flipped.
  EXPECT_TRUE(has(10, "│      5      $26      $29     │")) << rows[9];
  EXPECT_TRUE(has(11, "│    700      $27      $28     │")) << rows[10];
  EXPECT_TRUE(has(12, "│   4607      $FC      $F3     │")) << rows[11];
  // No dollar sign in the next row means that the list stops after the third difference.
  EXPECT_FALSE(has(13, "$")) << rows[12];
}

TEST_F(Headless, AReadOnlyDriveIsMarkedAndNeverWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool unwritable;  // the image itself cannot be opened for writing
  };
  // The same failed save is reached in two ways: by the option on an image that could be written,
  // and by an image that cannot be opened for writing.
  const Case kCases[] = {
      {"--read-only", {"--read-only"}, false},
      {"an image that cannot be written", {}, true},
  };
  for (const Case& c : kCases) {
    // Removes the snapshots of the previous case, so that its text cannot satisfy the search for
    // the read-only mark.
    std::filesystem::remove(screens());
    const std::vector<uint8_t> before = fixture::read_file(image());
    // Root may write any file but an immutable one.
    if (c.unwritable && ::geteuid() == 0) {
      // chattr fails where the file system or the container does not allow the flag; the case
      // cannot be set up there and is skipped.
      if (std::system(("chattr +i '" + image() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "cannot make a file unwritable for root here";
      }
    } else if (c.unwritable) {
      ASSERT_EQ(::chmod(image().c_str(), 0444), 0);
    }
    std::vector<std::string> args = c.options;
    args.emplace_back("A:");
    // Called directly because run() passes nothing but the drive, and this test needs options
    // before it.
    const fixture::ProcessResult r = fixture::run_quelby(args,
                                                         {{"QUELBY_DRIVE_A", image()},
                                                          {"QUELBY_DRIVE_B", dir_.path("none.img")},
                                                          {"QUELBY_SCREEN", screens()}},
                                                         "Down Return 4 2 Return F2 Space Esc y");
    // Undone before the checks, so that the image can be changed and deleted again whatever they
    // find. Both commands run for either user; the one that was not needed does no harm.
    if (c.unwritable) {
      std::system(("chattr -i '" + image() + "' 2>/dev/null").c_str());
      ::chmod(image().c_str(), 0644);
    }
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Error writing drive A: !\n") << c.what;
    EXPECT_EQ(fixture::read_file(image()), before) << c.what;
    const std::vector<uint8_t> file = fixture::read_file(screens());
    const std::string all(file.begin(), file.end());
    // The leading newline ties the text to the start of a row, and the trailing blanks show that
    // nothing follows the mark directly.
    EXPECT_NE(all.find("\n  Floppy disk A: (read-only)          "), std::string::npos) << c.what;
  }
}

TEST_F(Headless, LockedImageIsReportedAsADriveError) {
  // flock(1) holds the image's lock while quelby runs under it.
  const fixture::ProcessResult r =
      fixture::run_process("/usr/bin/flock", {image(), QUELBY_BINARY, "A:"},
                           {{"QUELBY_DRIVE_A", image()}, {"QUELBY_SCREEN", ""}}, "Esc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error reading drive A: !\n");
  // The error stream names the cause and the file, while the standard output has only the general
  // drive error.
  EXPECT_EQ(r.err, "quelby: the boot sector of A: could not be read: " + image() +
                       " is in use by another program\n");
}

}  // namespace
