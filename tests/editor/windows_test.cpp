// The background and title, the progress window, the yes/no question and the save
// question asked when the editor is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "keyboard.h"
#include "window_pictures.h"

namespace {

using window_pictures::attributes;
using window_pictures::current_page;
using window_pictures::glyphs;
using window_pictures::Page;
using window_pictures::Rect;

// The high digit is the background and the low digit the foreground: window text is bright white
// on cyan, and kLetter changes only the foreground, to yellow.
constexpr uint8_t kWindow = 0x3F;
constexpr uint8_t kLetter = 0x3E;
constexpr uint8_t kBackground = 0x1F;
constexpr uint8_t kShadow = 0x07;  // the background's white on blue, darkened

// One key answers the yes/no question. CONFIRM takes every key but N as yes, Esc too;
// the save question takes Esc as "back to the editor". An extended key answers by its
// scan code: Alt+F7's is the code of n, F7's that of A.
enum class Save : uint8_t { kWritten, kLeftUnwritten, kBackToEditor };
// `key` is the script handed to queue, `confirm` what CONFIRM must return for it, and `save` what
// ASKSAVEFAT must do. Esc is the one key where the two questions part ways.
struct YesNoKey {
  std::string_view key;
  bool confirm;
  Save save;
};
// The rows close to N pin the comparison: m and o are its neighbours in the alphabet, Ctrl+N is a
// control code, and Alt+N is an extended key whose scan code is not the code of n, so these count
// as yes.
const YesNoKey kYesNoKeys[] = {
    {"n", false, Save::kLeftUnwritten},
    {"N", false, Save::kLeftUnwritten},
    {"Alt+F7", false, Save::kLeftUnwritten},
    {"Esc", true, Save::kBackToEditor},
    {"y", true, Save::kWritten},
    {"Y", true, Save::kWritten},
    {"Return", true, Save::kWritten},
    {"Space", true, Save::kWritten},
    {"F1", true, Save::kWritten},
    {"F7", true, Save::kWritten},
    {"Ctrl+N", true, Save::kWritten},
    {"m", true, Save::kWritten},
    {"Alt+N", true, Save::kWritten},
    {"o", true, Save::kWritten},
};

class Background : public window_pictures::WindowTest {};

// Checks all 80 by 25 cells. Character 177 is the medium shade of code page 437. The title's 17
// characters fill columns 32 to 48 of row 1, which leaves 31 blanks before it and 32 after.
TEST_F(Background, ShadedScreenUnderATitleRow) {
  editor::MAINBACKGROUND();
  const std::string title = "Morvantide  v 1.0";
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      uint8_t ch = 177;
      uint8_t attr = kBackground;
      if (row == 1) {
        const bool in_title = col >= 32 && col <= 48;
        ch = in_title ? static_cast<uint8_t>(title[static_cast<std::size_t>(col - 32)]) : ' ';
        attr = kWindow;
      }
      EXPECT_EQ(platform::page_char(row, col), ch) << row << "," << col;
      EXPECT_EQ(platform::page_attr(row, col), attr) << row << "," << col;
    }
  }
  EXPECT_EQ(platform::page_row(1), std::string(31, ' ') + title + std::string(32, ' '));
  EXPECT_TRUE(machine_.waits.empty());
}

TEST_F(Background, ProgressWindowWithItsShadow) {
  editor::MAINBACKGROUND();
  const Page background = current_page();
  editor::READING();
  const Page shown = current_page();
  // Frame and shadow together: the frame takes rows 11 to 13 and columns 24 to 55, and the shadow
  // adds columns 56 and 57 and row 14.
  const Rect r{11, 24, 4, 34};
  EXPECT_EQ("\n" + glyphs(shown, r), R"(
┌──────────────────────────────┐▒▒
│     Reading information...   │▒▒
└──────────────────────────────┘▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
)");
  // Shaded cells keep their character under the shadow, so only the attributes show it. The b
  // cells at the top right and bottom left are background that the shadow's offset leaves free.
  EXPECT_EQ("\n" + attributes(shown, r, {{kWindow, 'W'}, {kBackground, 'b'}, {kShadow, 's'}}),
            R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWbb
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
bbssssssssssssssssssssssssssssssss
)");
  // The rectangle is the inside of the frame; the helper adds the border itself.
  window_pictures::expect_frame_surroundings(background, shown, {12, 25, 1, 30});
  // It returns at once: no key, no animation.
  EXPECT_TRUE(machine_.pages_at_keys.empty());
  EXPECT_TRUE(machine_.waits.empty());
}

class Question : public window_pictures::WindowTest {};

TEST_F(Question, SaveQuestionWithItsYellowLetters) {
  editor::MAINBACKGROUND();
  const Page background = current_page();
  queue("y");
  EXPECT_TRUE(editor::CONFIRM("FATs changed. Save"));
  ASSERT_EQ(machine_.pages_at_keys.size(), 1U);
  const Page& shown = page_at_key();
  // The inside is 30 columns wide: 3 blanks, the question's 18 characters, the 6 of " (Y/N)" and 3
  // blanks. Border and shadow make it 34, centred on the screen from column 24.
  const Rect r{10, 24, 6, 34};
  EXPECT_EQ("\n" + glyphs(shown, r), R"(
┌──────────────────────────────┐▒▒
│                              │▒▒
│   FATs changed. Save (Y/N)   │▒▒
│                              │▒▒
└──────────────────────────────┘▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
)");
  EXPECT_EQ("\n" + attributes(shown, r,
                              {{kWindow, 'W'}, {kLetter, 'Y'}, {kBackground, 'b'}, {kShadow, 's'}}),
            R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWbb
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWYWYWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
bbssssssssssssssssssssssssssssssss
)");
  window_pictures::expect_frame_surroundings(background, shown, {11, 25, 3, 30});
  // The question is not an animated window, and it stays until other drawing covers it.
  EXPECT_TRUE(machine_.waits.empty());
  EXPECT_EQ(current_page(), shown);
}

// With no text the same sum gives 3 + 0 + 6 + 3 = 12 inside columns, or 16 with border and shadow,
// centred from column 33.
TEST_F(Question, EmptyQuestionKeepsTheSmallestWindow) {
  editor::MAINBACKGROUND();
  const Page background = current_page();
  queue("n");
  EXPECT_FALSE(editor::CONFIRM(""));
  const Page& shown = page_at_key();
  const Rect r{10, 33, 6, 16};
  EXPECT_EQ("\n" + glyphs(shown, r), R"(
┌────────────┐▒▒
│            │▒▒
│    (Y/N)   │▒▒
│            │▒▒
└────────────┘▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
)");
  EXPECT_EQ("\n" + attributes(shown, r,
                              {{kWindow, 'W'}, {kLetter, 'Y'}, {kBackground, 'b'}, {kShadow, 's'}}),
            R"(
WWWWWWWWWWWWWWbb
WWWWWWWWWWWWWWss
WWWWWWYWYWWWWWss
WWWWWWWWWWWWWWss
WWWWWWWWWWWWWWss
bbssssssssssssss
)");
  window_pictures::expect_frame_surroundings(background, shown, {11, 34, 3, 12});
}

TEST_F(Question, OverlongQuestionIsCutToFitTheScreen) {
  // At 71 characters the text is cut inside a word, after "disket".
  const std::string question =
      "Write both copies of the file allocation table back to the diskette now";
  ASSERT_GT(question.size(), 65U);
  editor::MAINBACKGROUND();
  const Page background = current_page();
  queue("n");
  EXPECT_FALSE(editor::CONFIRM(question));
  const Page& shown = page_at_key();
  // 65 characters: the frame reaches column 1 and the shadow column 80.
  EXPECT_EQ(window_pictures::char_at(shown, 10, 1), 218);
  EXPECT_EQ(window_pictures::char_at(shown, 10, 78), 191);
  EXPECT_EQ(window_pictures::char_at(shown, 14, 1), 192);
  EXPECT_EQ(window_pictures::char_at(shown, 14, 78), 217);
  // substr counts from 0, so offset 4 is column 5: after the border and 3 blanks come 65 + 6 = 71
  // characters, up to column 75. Two blanks remain before the border in column 78, one fewer than
  // in the shorter questions, which gives the 76 inside columns passed below.
  EXPECT_EQ(platform::page_row(12).substr(4, 71), question.substr(0, 65) + " (Y/N)");
  EXPECT_EQ(platform::page_row(12).substr(75, 2), "  ");
  window_pictures::expect_frame_surroundings(background, shown, {11, 2, 3, 76});
}

TEST_F(Question, OnlyNAnswersNoWhateverTheKeyIs) {
  for (const YesNoKey& c : kYesNoKeys) {
    queue(c.key);
    EXPECT_EQ(editor::CONFIRM("FATs changed. Save"), c.confirm) << c.key;
    EXPECT_TRUE(machine_.keys.empty()) << c.key << ": exactly one key is read";
  }
}

// The save question over a 1.44 MB image in drive A: (or B:), with two buffers that differ
// from the disk and from each other.
class SaveQuestion : public window_pictures::WindowTest {
 protected:
  // The values wrap at 256. At index i the two bytes differ by 2 * i + 1, which is odd and so
  // never 0 modulo 256: the buffers differ at every offset, and swapped copies would show. At i =
  // 85 they hold 0 and 171.
  void SetUp() override {
    WindowTest::SetUp();
    for (std::size_t i = 0; i < editor::FATSIZE; ++i) {
      copy1_[i] = static_cast<uint8_t>(i * 3 + 1);
      copy2_[i] = static_cast<uint8_t>(i * 5 + 2);
    }
  }
  // A disk whose copies the editor has read, as the editor loop leaves it.
  platform::MemoryDrive& insert(uint8_t drive, std::string argument) {
    // Replaces the drive of an earlier call, so image and request log start fresh; a reference
    // returned by that call is no longer valid.
    machine_.drives[drive] = std::make_unique<platform::MemoryDrive>(fixture::make_image(floppy_));
    editor::DRIVE = drive;
    editor::ARGS = {std::move(argument)};
    editor::COMMAND = {};
    // The contents are copied straight from the image, not through transfers, so the request log
    // is still empty when the question is asked.
    const std::vector<uint8_t>& image = machine_.drives[drive]->bytes();
    std::copy_n(image.begin(), editor::BUFSIZE, editor::BOOTBUFFER.begin());
    std::array<editor::FATTYPE, 2> read{};
    for (int copy = 1; copy <= 2; ++copy) {
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset(floppy_, copy)),
                  editor::FATSIZE, read[static_cast<std::size_t>(copy - 1)].begin());
    }
    editor::remember_copies_read(read[0], read[1]);
    return *machine_.drives[drive];
  }
  /// The image with copy `copy` (1 or 2) replaced by `buffer`.
  std::vector<uint8_t> with_copy(std::vector<uint8_t> image, int copy,
                                 const editor::FATTYPE& buffer) const {
    // `image` came in by value, so the caller's bytes stay as they are and calls can be nested to
    // replace both copies.
    std::copy(buffer.begin(), buffer.end(),
              image.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset(floppy_, copy)));
    return image;
  }

  // The image built in insert and the offsets used in with_copy both come from this geometry, so a
  // test that changes it must do so before insert.
  fixture::Floppy floppy_;
  editor::FATTYPE copy1_{};
  editor::FATTYPE copy2_{};
};

TEST_F(SaveQuestion, AnswersAndWhatIsWritten) {
  for (const YesNoKey& c : kYesNoKeys) {
    // Each key gets a new disk, because a yes overwrites both copies.
    platform::MemoryDrive& drive = insert(0, "A:");
    const std::vector<uint8_t> before = drive.bytes();
    editor::MAINBACKGROUND();
    const window_pictures::Page screen = window_pictures::current_page();
    queue(c.key);
    // False means only that the editor goes on; a written save and a refused one both return true.
    EXPECT_EQ(editor::ASKSAVEFAT(copy1_, copy2_), c.save != Save::kBackToEditor) << c.key;
    EXPECT_TRUE(machine_.keys.empty()) << c.key << ": exactly one key is read";
    if (c.save == Save::kBackToEditor) {
      EXPECT_EQ(window_pictures::current_page(), screen)
          << c.key << ": the screen as it was before the question";
      EXPECT_EQ(keyboard::KEY, keyboard::NULLKEY) << c.key;
    }
    if (c.save != Save::kWritten) {
      EXPECT_TRUE(drive.requests().empty()) << c.key;
      EXPECT_EQ(drive.bytes(), before) << c.key;
      continue;
    }
    ASSERT_EQ(drive.requests().size(), 5U) << c.key;
    // The boot sector and both copies read again, then written: copy 1 from the sector
    // after the boot sector, then copy 2 right after it.
    const uint8_t kSectors[] = {1, 2, 11, 2, 11};
    // Sectors count from 1, so the copy at address 10 starts at sector 11. Nine sectors from there
    // reach one past the 18 of a 1.44 MB track, yet a single request starting on head 0 is
    // expected.
    const uint8_t kCounts[] = {1, 9, 9, 9, 9};
    for (std::size_t i = 0; i < 5; ++i) {
      const platform::MemoryDrive::Request& req = drive.requests()[i];
      EXPECT_EQ(req.op, i < 3 ? platform::DiskOp::kRead : platform::DiskOp::kWrite)
          << c.key << " request " << i;
      EXPECT_EQ(req.cylinder, 0) << c.key << " request " << i;
      EXPECT_EQ(req.head, 0) << c.key << " request " << i;
      EXPECT_EQ(req.sector, kSectors[i]) << c.key << " request " << i;
      EXPECT_EQ(req.count, kCounts[i]) << c.key << " request " << i;
    }
    EXPECT_EQ(drive.bytes(), with_copy(with_copy(before, 1, copy1_), 2, copy2_)) << c.key;
  }
}

TEST_F(SaveQuestion, CopiesAreWrittenWhereTheReservedSectorsEnd) {
  floppy_.reserved_sectors = 4;
  platform::MemoryDrive& drive = insert(0, "A:");
  // These replace the addresses from SetUp: copy 1 follows the 4 reserved sectors, and copy 2
  // comes 9 sectors later, at 13. Counted from 1, they are sectors 5 and 14.
  editor::FAT1ADDR = 4;
  editor::FAT2ADDR = 13;
  const std::vector<uint8_t> before = drive.bytes();
  queue("y");
  editor::ASKSAVEFAT(copy1_, copy2_);
  ASSERT_EQ(drive.requests().size(), 5U);
  EXPECT_EQ(drive.requests()[3].sector, 5);
  EXPECT_EQ(drive.requests()[4].sector, 14);
  EXPECT_EQ(drive.bytes(), with_copy(with_copy(before, 1, copy1_), 2, copy2_));
}

TEST_F(SaveQuestion, FailedWriteEndsTheProgramWithTheDriveError) {
  enum class Fault { kFirstWrite, kSecondWrite, kReadOnly };
  struct Case {
    const char* name;
    Fault fault;
    uint8_t drive;
    std::string argument;
    bool copy1_written, copy2_written;
  };
  // One failed write does not stop the other, so only the read-only drive loses both copies.
  const Case kCases[] = {
      {"first write", Fault::kFirstWrite, 0, "A:", false, true},
      {"second write", Fault::kSecondWrite, 0, "A:", true, false},
      {"read-only drive", Fault::kReadOnly, 0, "A:", false, false},
      {"drive b", Fault::kFirstWrite, 1, "b:", false, true},
  };
  for (const Case& c : kCases) {
    machine_.output.clear();
    platform::MemoryDrive* drive = &insert(c.drive, c.argument);
    // The fault is placed by counting transfers: the boot sector, the two copies read and the
    // write of copy 1 pass, and the fifth fails.
    if (c.fault == Fault::kSecondWrite) {
      // After the boot sector and both copies are read again.
      drive->fail_transfer(4, platform::kDiskIoError);
    }
    if (c.fault == Fault::kFirstWrite) {
      drive->fail_next(platform::DiskOp::kWrite, platform::kDiskWriteProtected);
    }
    drive->set_read_only(c.fault == Fault::kReadOnly);
    const std::vector<uint8_t> before = drive->bytes();
    queue("y");
    // Stays -1 if ASKSAVEFAT returns instead of ending the program, and the check for 1 then
    // fails.
    int status = -1;
    try {
      editor::ASKSAVEFAT(copy1_, copy2_);
    } catch (const platform::ProgramEnded& ended) {
      status = ended.status;
    }
    EXPECT_EQ(status, 1) << c.name;
    ASSERT_FALSE(machine_.output.empty()) << c.name;
    // The drive is named as it was typed, so the last case expects a lower-case b:.
    EXPECT_EQ(machine_.output.back(), "Error writing drive " + c.argument + " !") << c.name;
    // One line a copy not written, saying which and why.
    std::vector<std::string> reasons;
    const std::string why = c.fault == Fault::kSecondWrite
                                ? "; I/O error"
                                : "; the disk is write-protected (open read-only)";
    if (!c.copy1_written) {
      reasons.push_back("FAT copy 1 was not written to " + c.argument + why);
    }
    if (!c.copy2_written) {
      reasons.push_back("FAT copy 2 was not written to " + c.argument + why);
    }
    // The whole list is compared, so order counts and a stray line fails: two lines for the
    // read-only drive, one for the other cases.
    EXPECT_EQ(machine_.diagnostics, reasons) << c.name;
    machine_.diagnostics.clear();
    // Both copies are tried, copy 1 first; a failed one leaves the disk as it was.
    ASSERT_EQ(drive->requests().size(), 5U) << c.name;
    EXPECT_EQ(drive->requests()[3].sector, 2) << c.name;
    EXPECT_EQ(drive->requests()[4].sector, 11) << c.name;
    std::vector<uint8_t> expected = before;
    if (c.copy1_written) {
      expected = with_copy(expected, 1, copy1_);
    }
    if (c.copy2_written) {
      expected = with_copy(expected, 2, copy2_);
    }
    EXPECT_EQ(drive->bytes(), expected) << c.name;
  }
}

}  // namespace
