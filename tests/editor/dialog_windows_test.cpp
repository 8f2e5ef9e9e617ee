// The windows opened from the editor loop: boot record figures, help, the difference list,
// the notice of identical copies and the notice of a failed save. Each is drawn over the
// editor's screen, waits for one key, and gives the screen back as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "window_pictures.h"

namespace {

using window_pictures::attributes;
using window_pictures::current_page;
using window_pictures::glyphs;
using window_pictures::Page;
using window_pictures::Rect;

// Text-mode attribute bytes hold the background in the high digit and the foreground in the low
// one: 3Fh is bright white on cyan, 7Fh bright white on light grey, and 7Eh below is yellow on the
// same grey.
constexpr uint8_t kCyanWindow = 0x3F;
constexpr uint8_t kGreyWindow = 0x7F;
constexpr uint8_t kGreyKeyName = 0x7E;

// Five waits of 10000 are expected for one window from opening to closing, whatever its size. The
// comparison is with the whole list, so an extra, missing or differently long wait fails it.
std::vector<uint32_t> animation_waits() { return std::vector<uint32_t>(5, 10000); }

// Fixture that gives the boot record fields known values and covers the page with noise, so that a
// picture can come only from the window under test. The tests reach the windows through shown_by
// and then compare the page seen at the key wait.
class DialogWindow : public window_pictures::WindowTest {
 protected:
  // The base set-up runs first, because the assignments below replace what it leaves in the
  // editor's globals. Several values sit above the signed range of their width, such as 255 in a
  // byte and 40000 in a word, so a signed conversion would show up as a negative figure.
  void SetUp() override {
    WindowTest::SetUp();
    editor::BYTESPERSECTOR = 512;
    editor::SECTORSPERCLUSTER = 255;
    editor::RESERVEDSECTORS = 1;
    editor::NUMBEROFFATS = 2;
    editor::ROOTENTRIES = 224;
    editor::NUMBEROFSECTORS = 65535;
    editor::large_total_sectors = 99999;  // not shown while the 16-bit total is not 0
    editor::MEDIADESCRIPTOR = 0xF0;
    editor::SECTORSPERFAT = 9;
    editor::SECTORSPERTRACK = 18;
    editor::NUMBEROFHEADS = 2;
    editor::HIDDENSECTORS = 40000;
    // Noise comes last, so each test starts with a page that the window has to cover and then
    // restore. A test that needs a known background draws its own over it.
    window_pictures::fill_noise();
  }
  /// Opens a window with `open`, closed by `key`; the page it showed.
  template <typename Open>
  Page shown_by(Open open, std::string_view key = "Esc") {
    // Pages recorded by an earlier window in the same test are dropped, so the count below belongs
    // to this opening alone. Tests that loop over cases depend on this.
    machine_.pages_at_keys.clear();
    // The key has to be queued before the window opens, since open() returns only after the window
    // has read it.
    queue(key);
    open();
    // A wrong count is reported without stopping the test, which is why the next line must cope
    // with an empty list and hand back a default page instead of asking for one that was not
    // recorded.
    EXPECT_EQ(machine_.pages_at_keys.size(), 1U) << "one key is awaited";
    return machine_.pages_at_keys.empty() ? Page{} : page_at_key();
  }
};

// ---- Boot record --------------------------------------------------------------------

TEST_F(DialogWindow, BootRecordFigures) {
  const Page shown = shown_by(editor::SHOWBOOTINFO);
  // Rect is first row, first column, number of rows, number of columns, counted from 1. Here that
  // is rows 6 to 20 and columns 24 to 56: title, rule and eleven figures make 13 inside rows, plus
  // the two frame lines.
  const Rect frame{6, 24, 15, 33};
  // The raw string begins with the line break after its opening bracket, so the actual text gets
  // one in front too. This lets the picture start at the left margin.
  EXPECT_EQ("\n" + glyphs(shown, frame), R"(
┌───────────────────────────────┐
│    BOOT RECORD INFORMATION    │
├───────────────────────────────┤
│  Bytes per sector    : 512    │
│  Sectors per cluster : 255    │
│  Reserved sectors    : 1      │
│  FAT copies          : 2      │
│  Root dir.entries    : 224    │
│  Total sectors       : 65535  │
│  Media descriptor    : F0     │
│  Sectors per FAT     : 9      │
│  Sectors per track   : 18     │
│  Sides               : 2      │
│  Hidden sectors      : 40000  │
└───────────────────────────────┘
)");
  // One row of the attribute picture: 33 cells, frame included, all in the window's colour.
  // Repeating it for the 15 rows demands that no cell of the rectangle keeps an attribute of the
  // noise.
  const std::string all_window = std::string(33, 'W') + "\n";
  std::string expected_attrs;
  for (int row = 0; row < frame.rows; ++row) {
    expected_attrs += all_window;
  }
  EXPECT_EQ(attributes(shown, frame, {{kCyanWindow, 'W'}}), expected_attrs);
  // The rule's tees stand in the frame's columns, with no gap to the frame.
  EXPECT_EQ(window_pictures::char_at(shown, 8, 24), 195);
  // In code page 437, 195 is the tee opening to the right and 180 the one opening to the left. Row
  // 8 is the rule under the title, and 24 and 56 are the frame's own columns.
  EXPECT_EQ(window_pictures::char_at(shown, 8, 56), 180);
}

TEST_F(DialogWindow, BootRecordFiguresAreUnsigned) {
  // Each value here has the top bit of its field set, so a figure treated as signed would come out
  // negative: 65535 as -1, 32768 as -32768, and the byte 128 as -128.
  editor::BYTESPERSECTOR = 65535;
  editor::RESERVEDSECTORS = 65535;
  editor::ROOTENTRIES = 65535;
  editor::NUMBEROFSECTORS = 32768;
  editor::SECTORSPERFAT = 65535;
  editor::SECTORSPERTRACK = 65535;
  editor::NUMBEROFHEADS = 65535;
  editor::HIDDENSECTORS = 65535;
  editor::SECTORSPERCLUSTER = 128;
  editor::NUMBEROFFATS = 255;
  const Page shown = shown_by(editor::SHOWBOOTINFO);
  struct Case {
    int row;
    std::string_view value;  // columns 49..55, the rest of the inside
  };
  // Figures start on row 9, after the frame, title and rule on rows 6 to 8. Row 15 is left out
  // because the media descriptor is shown in hexadecimal and has its own test.
  const Case kCases[] = {
      {9, "65535  "},  {10, "128    "}, {11, "65535  "}, {12, "255    "}, {13, "65535  "},
      {14, "32768  "}, {16, "65535  "}, {17, "65535  "}, {18, "65535  "}, {19, "65535  "},
  };
  for (const Case& c : kCases) {
    std::string text;
    // Seven cells are read, so the blanks after the figure are checked as well: a five-digit
    // figure leaves two and a three-digit one four. Column 56 must then still hold the frame's
    // vertical line, 179.
    for (int col = 49; col <= 55; ++col) {
      text.push_back(static_cast<char>(window_pictures::char_at(shown, c.row, col)));
    }
    EXPECT_EQ(text, c.value) << "row " << c.row;
    EXPECT_EQ(window_pictures::char_at(shown, c.row, 56), 179) << "row " << c.row;
  }
}

// Ten digits do not fit the usual figure column: the window widens to the right so that
// every figure stays inside its frame, and the title stays centred.
TEST_F(DialogWindow, BootRecordWidensForTenDigitFigures) {
  // A 16-bit total of 0 makes the window show the 32-bit one. 4294967295 is the largest value that
  // field can hold, and 2147483648 is the smallest with the sign bit set; both have ten digits.
  editor::NUMBEROFSECTORS = 0;
  editor::large_total_sectors = 4294967295U;
  editor::HIDDENSECTORS = 2147483648U;
  const Page before = current_page();
  const Page shown = shown_by(editor::SHOWBOOTINFO);
  // The width grows from 33 to 38 columns: the usual frame has room for five digits, and ten need
  // five more. The left edge stays in column 24 and the number of rows does not change.
  EXPECT_EQ("\n" + glyphs(shown, {6, 24, 15, 38}), R"(
┌────────────────────────────────────┐
│      BOOT RECORD INFORMATION       │
├────────────────────────────────────┤
│  Bytes per sector    : 512         │
│  Sectors per cluster : 255         │
│  Reserved sectors    : 1           │
│  FAT copies          : 2           │
│  Root dir.entries    : 224         │
│  Total sectors       : 4294967295  │
│  Media descriptor    : F0          │
│  Sectors per FAT     : 9           │
│  Sectors per track   : 18          │
│  Sides               : 2           │
│  Hidden sectors      : 2147483648  │
└────────────────────────────────────┘
)");
  // The rectangle passed here is the inside of the window, without its frame: one row and one
  // column further in than the picture's, and two fewer of each, so 15 by 38 becomes 13 by 36.
  window_pictures::expect_frame_surroundings(before, shown, {7, 25, 13, 36});
  // Closed, the screen is as it was, shadow included.
  EXPECT_EQ(current_page(), before);
}

// A container image that records a geometry other than the boot record's shows it on a
// line of its own (cylinders x sides x sectors per track); one that agrees, or a raw
// image, shows the boot record's figures alone.
TEST_F(DialogWindow, BootRecordShowsAContainersOwnGeometryWhereItDiffers) {
  machine_.drives[0] = std::make_unique<platform::MemoryDrive>(std::vector<uint8_t>(1474560));
  // The geometry is given as sides, sectors per track, cylinders, while the window prints
  // cylinders first: {2, 9, 160} becomes 160x2x9. Its 2880 sectors of 512 bytes fill the
  // 1474560-byte drive exactly, so the size alone does not tell it from 80x2x18.
  machine_.drives[0]->set_container("imd", {2, 9, 160});
  const Page before = current_page();
  const Page shown = shown_by(editor::SHOWBOOTINFO);
  // The extra line makes the frame 16 rows high, and "160x2x9", two characters longer than a
  // five-digit figure, widens it from 33 to 35 columns.
  EXPECT_EQ("\n" + glyphs(shown, {6, 24, 16, 35}), R"(
┌─────────────────────────────────┐
│     BOOT RECORD INFORMATION     │
├─────────────────────────────────┤
│  Bytes per sector    : 512      │
│  Sectors per cluster : 255      │
│  Reserved sectors    : 1        │
│  FAT copies          : 2        │
│  Root dir.entries    : 224      │
│  Total sectors       : 65535    │
│  Media descriptor    : F0       │
│  Sectors per FAT     : 9        │
│  Sectors per track   : 18       │
│  Sides               : 2        │
│  Hidden sectors      : 40000    │
│  Image geometry      : 160x2x9  │
└─────────────────────────────────┘
)");
  window_pictures::expect_frame_surroundings(before, shown, {7, 25, 14, 33});
  EXPECT_EQ(current_page(), before);

  struct Case {
    const char* what;
    const char* format;
    platform::Geometry recorded;
  };
  // The first case matches the 2 sides and 18 sectors per track from SetUp. The second repeats the
  // geometry that earned a line above, so the kind of image must be what keeps the line away.
  const Case kCases[] = {
      {"a container that agrees", "imd", {2, 18, 80}},
      {"a raw image", "", {2, 9, 160}},
  };
  for (const Case& c : kCases) {
    machine_.drives[0]->set_container(c.format, c.recorded);
    const Page agreeing = shown_by(editor::SHOWBOOTINFO);
    // Rows 19 and 20 are enough to tell: the bottom frame directly under the hidden sectors, at
    // the usual width of 33, leaves no place for a geometry line.
    EXPECT_EQ(glyphs(agreeing, {19, 24, 2, 33}),
              "│  Hidden sectors      : 40000  │\n"
              "└───────────────────────────────┘\n")
        << c.what;
  }
  machine_.drives[0].reset();
}

TEST_F(DialogWindow, MediaDescriptorInTwoHexDigits) {
  struct Case {
    uint8_t media;
    std::string_view shown;
  };
  // 09h and 00h need their leading zero to fill two digits, ABh checks that letters are capitals,
  // and FFh is the top of the range.
  const Case kCases[] = {{0xF0, "F0"}, {0x09, "09"}, {0x00, "00"}, {0xAB, "AB"}, {0xFF, "FF"}};
  for (const Case& c : kCases) {
    editor::MEDIADESCRIPTOR = c.media;
    const Page shown = shown_by(editor::SHOWBOOTINFO);
    std::string text;
    // Columns 27 to 55 are 29 cells: 22 of label and colon, two digits and five blanks. Comparing
    // them all also catches a stray third digit or leftover noise.
    for (int col = 27; col <= 55; ++col) {
      text.push_back(static_cast<char>(window_pictures::char_at(shown, 15, col)));
    }
    // The failure message gets the byte as an int, because a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(text, "Media descriptor    : " + std::string(c.shown) + "     ") << int{c.media};
  }
}

// ---- Help ---------------------------------------------------------------------------

TEST_F(DialogWindow, HelpListsTheKeys) {
  const Page shown = shown_by(editor::HELP);
  const Rect frame{2, 19, 23, 42};
  EXPECT_EQ("\n" + glyphs(shown, frame), R"(
┌───────────────── HELP ─────────────────┐
│ Key   Description                      │
│ ────────────────────────────────────── │
│ ←↑↓→  Move cursor (also : PgUp/PgDn)   │
│ Home  Go to start of FATs              │
│ End   Go to end of FATs                │
│ Ret   Edit byte at cursor              │
│ F1    This help screen                 │
│ F2    Save both copies of the FAT      │
│ F3    Copy the original FAT (FAT1) to  │
│       the backup copy (FAT2)           │
│ F4    Copy the backup copy of the FAT  │
│       (FAT2) to the original (FAT1)    │
│ F5    Display boot record information  │
│ F6    Search for differences in the    │
│       two FAT tables                   │
│ F7    Check which FAT copy is right    │
│ F8    Next difference (Shift+F8 back)  │
│ F9    Go to offset, #entry or /path    │
│ F10   Merge: each file from whole copy │
│ Tab   Toggle active FAT for editing    │
│ Esc   Quit from the Morvantide         │
└────────────────────────────────────────┘
)");
  // Key names and the "Key" heading are yellow, and the cells around them keep the window's
  // colour. Rows that continue a description, such as the second line of F3, have no yellow at
  // all, so the highlight must follow the text and not the row.
  EXPECT_EQ("\n" + attributes(shown, frame, {{kGreyWindow, 'W'}, {kGreyKeyName, 'Y'}}), R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW
)");
  // The arrows are the bytes themselves in the cells, not control codes acted on.
  const uint8_t kArrows[] = {27, 24, 25, 26};
  // In code page 437 these are left, up, down and right, in columns 21 to 24 of the first key row.
  // 27 is also the Escape code and 24 to 26 are control codes too, hence the check on the raw
  // cells.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(window_pictures::char_at(shown, 5, 21 + i), kArrows[i]) << i;
  }
}

// ---- Differences --------------------------------------------------------------------

TEST_F(DialogWindow, DifferenceListPictures) {
  struct Difference {
    uint16_t offset;
    uint8_t fat1, fat2;
  };
  struct Case {
    const char* name;
    std::vector<Difference> differences;
    const char* picture;  // the frame and its shadow over the background
  };
  const Case kCases[] = {
      {"one, at offset 0", {{0, 0xF0, 0xF9}}, R"(
┌──────────────────────────────┐▒▒
│  Differences :    1          │▒▒
│  Offset    FAT-1    FAT-2    │▒▒
│  ──────    ─────    ─────    │▒▒
│      0      $F0      $F9     │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
│                              │▒▒
└──────────────────────────────┘▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
)"},
      {"ten fill the list",
       {{0, 0xF0, 0xF9},
        {1, 0xFF, 0x00},
        {15, 0x0A, 0xA0},
        {100, 0x12, 0x34},
        {511, 0x00, 0x01},
        {512, 0x80, 0x7F},
        {1000, 0xC3, 0x3C},
        {2047, 0x09, 0x90},
        {4000, 0xFE, 0xEF},
        {4607, 0x5A, 0xA5}},
       R"(
┌──────────────────────────────┐▒▒
│  Differences :   10          │▒▒
│  Offset    FAT-1    FAT-2    │▒▒
│  ──────    ─────    ─────    │▒▒
│      0      $F0      $F9     │▒▒
│      1      $FF      $00     │▒▒
│     15      $0A      $A0     │▒▒
│    100      $12      $34     │▒▒
│    511      $00      $01     │▒▒
│    512      $80      $7F     │▒▒
│   1000      $C3      $3C     │▒▒
│   2047      $09      $90     │▒▒
│   4000      $FE      $EF     │▒▒
│   4607      $5A      $A5     │▒▒
└──────────────────────────────┘▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
)"},
      {"eleven: the ten lowest, the last never written past the list",
       {{0, 0xF0, 0xF9},
        {1, 0xFF, 0x00},
        {15, 0x0A, 0xA0},
        {100, 0x12, 0x34},
        {511, 0x00, 0x01},
        {512, 0x80, 0x7F},
        {1000, 0xC3, 0x3C},
        {2047, 0x09, 0x90},
        {4000, 0xFE, 0xEF},
        {4500, 0x5A, 0xA5},
        {4607, 0x11, 0x22}},
       R"(
┌──────────────────────────────┐▒▒
│  Differences :   11          │▒▒
│  Offset    FAT-1    FAT-2    │▒▒
│  ──────    ─────    ─────    │▒▒
│      0      $F0      $F9     │▒▒
│      1      $FF      $00     │▒▒
│     15      $0A      $A0     │▒▒
│    100      $12      $34     │▒▒
│    511      $00      $01     │▒▒
│    512      $80      $7F     │▒▒
│   1000      $C3      $3C     │▒▒
│   2047      $09      $90     │▒▒
│   4000      $FE      $EF     │▒▒
│   4500      $5A      $A5     │▒▒
└──────────────────────────────┘▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
)"},
  };
  // White on blue for the editor's background, and light grey on black for cells in the window's
  // shadow.
  constexpr uint8_t kBackground = 0x1F;
  constexpr uint8_t kShadow = 0x07;
  for (const Case& c : kCases) {
    // Both copies start out equal, so the offsets written below are the complete set of
    // differences and nothing carries over from the previous case.
    editor::FATBUF1.fill(0x5A);
    editor::FATBUF2.fill(0x5A);
    for (const Difference& d : c.differences) {
      editor::FATBUF1[d.offset] = d.fat1;
      editor::FATBUF2[d.offset] = d.fat2;
    }
    // The editor's own background replaces the noise here, because the picture includes cells
    // outside the frame, and these have to be predictable for the shadow to be compared.
    editor::MAINBACKGROUND();
    const Page shown = shown_by(editor::FINDDIFFERENCE);
    // The frame is 15 rows by 32 columns. One more row and two more columns take in the shadow,
    // which reaches that far down and to the right.
    const Rect around{6, 24, 16, 34};
    EXPECT_EQ("\n" + glyphs(shown, around), c.picture) << c.name;
    // The shadow is displaced by one row and two columns, so the top right and bottom left corners
    // of the rectangle each show two cells of plain background. It changes the attribute and
    // leaves the background's character in place.
    EXPECT_EQ(
        "\n" + attributes(shown, around, {{kCyanWindow, 'W'}, {kBackground, 'b'}, {kShadow, 's'}}),
        R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWbb
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWss
bbssssssssssssssssssssssssssssssss
)") << c.name;
  }
}

TEST_F(DialogWindow, CountAndListOfDifferences) {
  struct Case {
    const char* name;
    int16_t max_offset;
    std::vector<uint16_t> differing;       // empty: every byte of the buffers
    std::string_view count;                // columns 41..44
    std::vector<std::string_view> listed;  // the offsets of the rows, columns 28..31
  };
  const std::vector<uint16_t> ten = {0, 1, 15, 100, 511, 512, 1000, 2047, 4000, 4607};
  std::vector<uint16_t> eleven = ten;
  // 4500 is lower than 4607 although it is added after it. Listed by offset it takes the tenth
  // row, and 4607 is counted but not shown.
  eleven.push_back(4500);
  const std::vector<std::string_view> first_ten = {"   0", "   1", "   2", "   3", "   4",
                                                   "   5", "   6", "   7", "   8", "   9"};
  // The limits meet in the last cases: with 511 as the last offset, 512 and 4000 differ but are
  // not counted, giving 2; with 32767 the count still stops at the 4608 bytes the buffers hold.
  const Case kCases[] = {
      {"one", 4607, {0}, "   1", {"   0"}},
      {"ten",
       4607,
       ten,
       "  10",
       {"   0", "   1", "  15", " 100", " 511", " 512", "1000", "2047", "4000", "4607"}},
      {"eleven: the ten lowest",
       4607,
       eleven,
       "  11",
       {"   0", "   1", "  15", " 100", " 511", " 512", "1000", "2047", "4000", "4500"}},
      {"every byte", 4607, {}, "4608", first_ten},
      {"at the last offset only", 4607, {4607}, "   1", {"4607"}},
      {"beyond the last offset", 511, {200, 511, 512, 4000}, "   2", {" 200", " 511"}},
      {"a FAT larger than the buffers", 32767, {}, "4608", first_ten},
  };
  for (const Case& c : kCases) {
    editor::MAXOFFSET = c.max_offset;
    // Keeps the sector count in step with the last offset: 4607 gives 9, 511 gives 1 and 32767
    // gives 64. The addition is done in int, so 32767 + 1 does not overflow.
    editor::SECTORSPERFAT = static_cast<uint16_t>((c.max_offset + 1) / 512);
    // Every differing byte is 5Ah in copy 1 and A5h in copy 2.
    editor::FATBUF1.fill(0x5A);
    editor::FATBUF2.fill(0x5A);
    if (c.differing.empty()) {
      editor::FATBUF2.fill(0xA5);
    }
    for (const uint16_t offset : c.differing) {
      editor::FATBUF2[offset] = 0xA5;
    }
    // Copies taken before the window opens, for the check at the end of the loop that the search
    // left both buffers alone.
    const editor::FATTYPE fat1 = editor::FATBUF1;
    const editor::FATTYPE fat2 = editor::FATBUF2;
    const Page shown = shown_by(editor::FINDDIFFERENCE);
    // Reads a run of cells as raw character bytes, so the columns named in Case can be compared
    // one row at a time.
    auto text = [&](int row, int col, int length) {
      std::string s;
      for (int i = 0; i < length; ++i) {
        s.push_back(static_cast<char>(window_pictures::char_at(shown, row, col + i)));
      }
      return s;
    };
    // 28 cells from column 27: 14 of label, the count right-aligned in four, and ten blanks up to
    // the frame.
    EXPECT_EQ(text(7, 27, 28), "Differences : " + std::string(c.count) + std::string(10, ' '))
        << c.name;
    // All ten list rows are checked, not just the used ones. A row past the last difference must
    // be 30 blanks, which catches text left in the window; a used one is three blanks, the offset
    // in four columns, and the two bytes.
    for (std::size_t i = 0; i < 10; ++i) {
      const int row = 10 + static_cast<int>(i);
      std::string expected(30, ' ');
      if (i < c.listed.size()) {
        expected = "   " + std::string(c.listed[i]) + "      $5A      $A5     ";
      }
      EXPECT_EQ(text(row, 25, 30), expected) << c.name << ", row " << row;
    }
    EXPECT_TRUE(editor::FATBUF1 == fat1 && editor::FATBUF2 == fat2)
        << c.name << ": the search changes nothing";
  }
}

TEST_F(DialogWindow, OneLineNotices) {
  struct Case {
    const char* name;
    void (*open)();
    const char* picture;
  };
  const Case kCases[] = {
      {"F6 on identical copies", editor::FINDDIFFERENCE, R"(
┌──────────────────────────┐
│  The FATs are identical. │
└──────────────────────────┘
)"},
      {"identical copies", editor::SHOWEQUAL, R"(
┌──────────────────────────┐
│  The FATs are identical. │
└──────────────────────────┘
)"},
      {"a failed save", editor::SHOWWRITEERROR, R"(
┌──────────────────────────┐
│  Error writing FATs !    │
└──────────────────────────┘
)"},
  };
  for (const Case& c : kCases) {
    // Bytes past the end of the FAT are never compared.
    editor::MAXOFFSET = 511;
    // One sector of 512 bytes matches the last offset of 511. The two bytes changed below lie at
    // 512 and at the end of the buffer, so F6 must still call the copies identical.
    editor::SECTORSPERFAT = 1;
    editor::FATBUF2[512] = 0x00;
    editor::FATBUF2[4607] = 0x00;
    // Fresh noise for each case, with the page saved right after it, so the comparison around the
    // window does not depend on what the previous notice left behind.
    window_pictures::fill_noise();
    const Page before = current_page();
    const Page shown = shown_by(c.open);
    const Rect frame{12, 25, 3, 28};
    EXPECT_EQ("\n" + glyphs(shown, frame), c.picture) << c.name;
    EXPECT_EQ("\n" + attributes(shown, frame, {{kCyanWindow, 'W'}}), R"(
WWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWW
WWWWWWWWWWWWWWWWWWWWWWWWWWWW
)") << c.name;
    // Only the one-line window: everything beyond it and its shadow is as it was.
    window_pictures::expect_frame_surroundings(before, shown, {13, 26, 1, 26});
  }
}

// ---- What every window shares -------------------------------------------------------

TEST_F(DialogWindow, EachWindowGivesTheScreenBackAndSwallowsItsKey) {
  // One way to open a window, with the state it needs. The inside rectangle leaves out the frame;
  // the loop works the frame out from it by adding one cell on each side.
  struct Window {
    const char* name;
    void (*open)();
    // F6 opens the difference list or the one-line notice depending on the buffers, so the same
    // function appears twice in the table with this flag set and cleared.
    bool copies_differ;
    Rect inside;
  };
  // Windows that take arguments are wrapped in lambdas without captures, which convert to the
  // plain function pointer in Window. The mask 000Ch has two bits set and needs one inside row;
  // 01FFh has nine and needs two.
  const Window kWindows[] = {
      {"help", editor::HELP, false, {3, 20, 21, 40}},
      {"boot record", editor::SHOWBOOTINFO, false, {7, 25, 13, 31}},
      {"check", editor::CHECKFATS, false, {3, 3, 17, 74}},
      {"difference list", editor::FINDDIFFERENCE, true, {7, 25, 13, 30}},
      {"identical copies", editor::FINDDIFFERENCE, false, {13, 26, 1, 26}},
      {"identical-copies notice", editor::SHOWEQUAL, false, {13, 26, 1, 26}},
      {"write error", editor::SHOWWRITEERROR, false, {13, 26, 1, 26}},
      {"unreadable sectors", [] { editor::SHOWUNREADABLE(1, 0x000C); }, false, {13, 9, 1, 65}},
      {"many unreadable sectors",
       [] { editor::SHOWUNREADABLE(2, 0x01FF); },
       false,
       {12, 15, 2, 53}},
  };
  // Ctrl+A and Alt+X have no class: the key read leaves KEY as it was, and the window
  // still clears it.
  const std::string_view kClosingKeys[] = {"Esc", "F1", "F2", "F6", "Return", "Ctrl+A", "Alt+X"};
  // Every window is closed with every key, so keys that mean something to the editor loop, such as
  // F1 or F6, are also shown to do no more than close it.
  for (const Window& w : kWindows) {
    for (const std::string_view key : kClosingKeys) {
      editor::FATBUF1.fill(0x5A);
      editor::FATBUF2.fill(0x5A);
      // A single differing byte is enough to get the list. The buffers are filled again on each
      // pass, so the windows after it find equal copies.
      if (w.copies_differ) {
        editor::FATBUF2[3] = 0x00;
      }
      window_pictures::fill_noise();
      // A stale key is planted so that NULLKEY afterwards can only come from the window. Without
      // it, a KEY that was already clear would pass for the keys that leave it alone.
      keyboard::KEY = keyboard::F6;
      // Waits add up across openings, so they are cleared here for the comparison with the five of
      // a single window.
      machine_.waits.clear();
      const Page before = current_page();
      const Page shown = shown_by(w.open, key);
      window_pictures::expect_frame_surroundings(before, shown, w.inside);
      EXPECT_EQ(current_page(), before) << w.name << ", " << key;
      EXPECT_EQ(keyboard::KEY, keyboard::NULLKEY) << w.name << ", " << key;
      // An empty queue shows that the closing key was consumed and will not reach the editor loop
      // as a second command.
      EXPECT_TRUE(machine_.keys.empty()) << w.name << ", " << key;
      EXPECT_EQ(machine_.waits, animation_waits()) << w.name << ", " << key;
      // The window covered its whole frame: no cell of it shows the page beneath.
      const Rect frame{w.inside.row - 1, w.inside.col - 1, w.inside.rows + 2, w.inside.cols + 2};
      int unchanged = 0;
      for (int row = frame.row; row < frame.row + frame.rows; ++row) {
        for (int col = frame.col; col < frame.col + frame.cols; ++col) {
          // A cell is two bytes, the character and then its attribute. It counts as unchanged when
          // both match, so a blank drawn over a blank in another colour is still a covered cell.
          const std::size_t at = platform::cell_offset(row, col);
          unchanged += shown[at] == before[at] && shown[at + 1] == before[at + 1] ? 1 : 0;
        }
      }
      EXPECT_EQ(unchanged, 0) << w.name << ", " << key;
    }
  }
}

}  // namespace
