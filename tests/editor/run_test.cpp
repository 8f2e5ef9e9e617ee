// The program's run on the memory machine: command line, drive check, boot record,
// refusals and their messages.
#include <gtest/gtest.h>

#include "editor.h"
#include "fixture.h"
#include "vzscreen.h"

namespace {

// The empty strings are blank lines of the text. The tests compare the whole list, so a lost or
// extra blank line fails them too.
const std::vector<std::string> kUsage = {
    "", "USAGE : QUELBY Drive", "", "        where Drive is the name of the floppy drive",
    "", "Ex :    QUELBY A:",    "",
};

TEST(Run, BadCommandLinesGiveTheUsageAndStatus1BeforeAnythingIsDrawn) {
  // No argument, two arguments, a letter other than A or B, a digit, an empty one, blanks, and two
  // drives within one argument. The last is refused although trailing text as in "Bxyz" is
  // accepted by the next test.
  const std::vector<std::vector<std::string>> kArgs = {
      {}, {"A:", "B:"}, {"C:"}, {"1"}, {""}, {"  "}, {"A: B:"},
  };
  for (const auto& args : kArgs) {
    fixture::Rig rig;
    EXPECT_EQ(rig.run(args), 1) << testing::PrintToString(args);
    EXPECT_EQ(rig.machine.output, kUsage) << testing::PrintToString(args);
    EXPECT_TRUE(rig.drive_a().requests().empty());
    // A blank in the normal attribute at the top left shows that no part of the editor's screen
    // was left there.
    EXPECT_EQ(platform::page_char(1, 1), ' ');
    EXPECT_EQ(platform::page_attr(1, 1), 0x07);
  }
}

// The first letter picks the drive, in either case, and the error line repeats the argument as it
// was typed. Drive B also needs the equipment word to report a second floppy drive, while A is
// tried even when the word is 0.
TEST(Run, DriveArgument) {
  struct Case {
    const char* arg;
    uint16_t equipment;
    // -1 means that the run got as far as waiting for a key; 1 is a refusal.
    int status;
    uint8_t drive;
  };
  const Case kCases[] = {
      {"A:", 0x0001, -1, 0},   {"a", 0x0000, -1, 0}, {"Bxyz", 0x0041, -1, 1},
      {"b:/x", 0x0041, -1, 1}, {"b", 0x0001, 1, 1},  {"B:", 0x0000, 1, 1},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig;
    // Drive B has a good disk in every case, so a refusal can come only from the equipment word
    // and not from a missing drive or image.
    rig.machine.drives[1] = std::make_unique<platform::MemoryDrive>(fixture::make_image());
    rig.machine.equipment_word = c.equipment;
    EXPECT_EQ(rig.run({c.arg}), c.status) << c.arg;
    // DRIVE is set before the drive is checked, so it holds 1 even where B is refused.
    EXPECT_EQ(editor::DRIVE, c.drive) << c.arg;
    if (c.status == 1) {
      EXPECT_EQ(rig.machine.output,
                std::vector<std::string>{std::string("Error reading drive ") + c.arg + " !"})
          << c.arg;
    } else {
      // Two boot reads and one for each FAT copy, counted on the drive that was asked for.
      EXPECT_EQ(rig.machine.drives[c.drive]->requests().size(), 4U) << c.arg;
    }
  }
}

TEST(Run, BootSectorIsReadTwiceThenBothCopies) {
  fixture::Rig rig;
  EXPECT_EQ(rig.run(), -1);  // the editor waits for a key
  const auto& r = rig.drive_a().requests();
  ASSERT_EQ(r.size(), 4U);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].sector, 1);
    EXPECT_EQ(r[i].count, 1);
  }
  // Sectors are numbered from 1 as the BIOS does: the boot sector is 1, copy 1 starts at 2, and
  // copy 2 at 2 + 9 = 11.
  EXPECT_EQ(r[2].sector, 2);
  EXPECT_EQ(r[3].sector, 11);
}

TEST(Run, AnImageEndingRightAfterFatCopy2Opens) {
  // The boot sector and two copies of 9 sectors, nothing after them: copy 2's transfer
  // ends on the image's last sector.
  const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> i = fixture::make_image();
    // 1 + 2 * 9 = 19 sectors. One sector less would cut copy 2, so this is the shortest image that
    // can open without a failed read.
    i.resize(19 * 512);
    return i;
  }();
  fixture::Rig rig(image);
  EXPECT_EQ(rig.run(), -1) << "the editor waits for its first key";
  EXPECT_TRUE(rig.machine.output.empty());
  const auto& r = rig.drive_a().requests();
  ASSERT_EQ(r.size(), 4U);
  EXPECT_EQ(r[3].sector, 11);
  EXPECT_EQ(r[3].count, 9);
  EXPECT_EQ(r[3].status, platform::kDiskOk);
  // Copy 2 starts after the boot sector and copy 1, ten sectors in. Comparing from there catches a
  // buffer filled from copy 1's place or left partly unread.
  EXPECT_TRUE(std::equal(editor::FATBUF2.begin(), editor::FATBUF2.end(), image.begin() + 10 * 512))
      << "copy 2 as the image holds it";
  EXPECT_EQ(platform::page_row(22).substr(54, 23), "Status : Identical FATs");
}

TEST(Run, RefusedDisksAndFailedReads) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    // Empty when no failure is injected. The number counts transfers from 0, so 1 is the second
    // boot read.
    std::optional<int> fail_read;  // which read fails: 0, 1 boot; 2, 3 FAT copies
    const char* message;
    std::size_t reads;
  };
  fixture::Floppy one_fat;
  one_fat.fats = 1;
  fixture::Floppy big_sectors;
  big_sectors.bytes_per_sector = 1024;
  big_sectors.sectors_per_fat = 3;
  fixture::Floppy big_fat;
  big_fat.sectors_per_fat = 10;
  fixture::Floppy no_reserved;
  no_reserved.reserved_sectors = 0;
  // A refusal on the boot record's figures costs just the two boot reads, as the FAT copies are
  // not touched until the format has been accepted.
  const Case kCases[] = {
      {"one FAT", fixture::make_image(one_fat), {}, "Wrong number of FATs !", 2},
      {"1024-byte sectors", fixture::make_image(big_sectors), {}, "Unsupported disk format !", 2},
      {"10 sectors a FAT", fixture::make_image(big_fat), {}, "Unsupported disk format !", 2},
      {"no reserved sector", fixture::make_image(no_reserved), {}, "Unsupported disk format !", 2},
      {"image shorter than a sector", std::vector<uint8_t>(100), {}, "Error reading drive A: !", 2},
      // Copy 1 ends in its fifth sector and copy 2 is missing: each copy is read whole
      // once, then sector by sector, three tries for each sector past the end.
      {"truncated in copy 1",
       [] {
         std::vector<uint8_t> i = fixture::make_image();
         // Four of copy 1's sectors remain and five are missing: 1 + 4 + 15 = 20 reads for copy 1,
         // 1 + 27 = 28 for copy 2, and 50 with the two boot reads.
         i.resize(5 * 512);
         return i;
       }(),
       {},
       "Error reading drive A: !",
       2 + (1 + 4 + 5 * 3) + (1 + 9 * 3)},
      {"second boot read fails", fixture::make_image(), 1, "Error reading drive A: !", 2},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(c.image);
    if (c.fail_read) {
      rig.drive_a().fail_transfer(static_cast<std::size_t>(*c.fail_read), platform::kDiskIoError);
    }
    // Taken before the run, to show that a refused disk keeps its bytes.
    const std::vector<uint8_t> before = rig.drive_a().bytes();
    EXPECT_EQ(rig.run(), 1) << c.what;
    EXPECT_EQ(rig.machine.output, std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(rig.drive_a().requests().size(), c.reads) << c.what;
    EXPECT_EQ(rig.drive_a().bytes(), before) << c.what;
    // The screen is cleared, the cursor an underline at the top left.
    EXPECT_EQ(platform::page_row(1), std::string(80, ' ')) << c.what;
    EXPECT_EQ(platform::page_attr(12, 30), 0x07) << c.what;
    const platform::Display d = platform::current_display();
    EXPECT_EQ(d.cursor_row, 0);
    // The cursor's shape depends on the video mode as well as its start and end lines, so all
    // three go in.
    EXPECT_EQ(platform::cursor_look(d.mode, d.cursor_start, d.cursor_end),
              platform::CursorLook::kUnderline)
        << c.what;
  }
}

TEST(Run, OnlyACheckSharesTheDriveWithOtherReaders) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool read_only;
  };
  // The rig's disk names no file, so neither copy can be trusted: a finding.
  const Case kCases[] = {
      {{"--check", "A:"}, 4, true},
      {{"--check", "--json", "A:"}, 4, true},
      {{"--repair", "A:"}, 4, false},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig;
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(rig.run(c.args), c.status) << label;
    // An assertion that stops the test, since the next line looks inside the optional.
    ASSERT_TRUE(rig.machine.choices[0].has_value()) << label;
    EXPECT_EQ(rig.machine.choices[0]->read_only, c.read_only) << label;
  }
}

// Batch options change how a bad command line is reported: status 16 and two diagnostic lines
// instead of status 1 and the usage text. The last case names two disks where one is wanted.
TEST(Run, ABatchRunThatNamesNoDiskWritesNoUsageText) {
  const std::vector<std::vector<std::string>> kArgs = {
      {"--check"}, {"--repair", "--json"}, {"--restore", "saved.img", "A:", "B:"}};
  for (const auto& args : kArgs) {
    fixture::Rig rig;
    EXPECT_EQ(rig.run(args), 16) << testing::PrintToString(args);
    EXPECT_TRUE(rig.machine.output.empty()) << testing::PrintToString(args);
    EXPECT_EQ(rig.machine.diagnostics.size(), 2U) << testing::PrintToString(args);
    EXPECT_TRUE(rig.drive_a().requests().empty());
  }
}

TEST(Run, WrongVideoModeIsRefusedBeforeTheCommandLine) {
  // Modes 0 and 1 are text of 40 columns and 19 is graphics.
  for (const uint8_t mode : {0, 1, 19}) {
    fixture::Rig rig;
    rig.machine.mode = mode;
    // An empty command line would also end in status 1, so it is the message, not the status, that
    // proves the mode is checked first.
    EXPECT_EQ(rig.run({}), 1) << int(mode);
    EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Wrong video mode"}) << int(mode);
  }
}

}  // namespace
