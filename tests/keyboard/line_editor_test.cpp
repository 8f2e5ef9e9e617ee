// INPUTSTRING: what each key does to the field, the cursor at each wait, how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "keyboard.h"
#include "memory_machine.h"
#include "vzscreen.h"

namespace {

using keyboard::KEYTYPE;
using std::string_literals::operator""s;

// Runs INPUTSTRING on the memory machine and checks the edited text, the cursor and the screen.
// All keys of a script are queued before the call, since the editor runs to its end without
// returning to the test; the machine records the display and the page at each wait for a key, and
// the helpers turn those records into cursor positions and field contents. Records pile up until
// the machine is replaced, so the table tests call start() for each case. KEY and INSERTON are
// globals that outlive a call, and some tests depend on that.
constexpr uint8_t kRow = 10;
// Row and column count from 1, as INPUTSTRING takes them. The recorded cursor and page count from
// 0, so the field starts there at row 9, column 29.
constexpr uint8_t kCol = 30;

// Gives each test a fresh machine in mode 3; tests that need another mode, or several runs, call
// start() again.
class LineEditorTest : public testing::Test {
 protected:
  void SetUp() override { start(3); }
  void TearDown() override { platform::install(nullptr); }

  // Replaces the whole machine, which also empties its key queue and its records, then initialises
  // both units again. That resets KEY and INSERTON, so a test that wants its own KEY on entry must
  // set it afterwards.
  void start(uint8_t mode) {
    machine_ = platform::MemoryMachine();
    machine_.mode = mode;
    platform::install(&machine_);
    vzscreen::VZINIT();
    keyboard::KEYBOARDINIT();
  }

  // Edits `text` in a field of `width` at (kRow, kCol) with the keys of `script`.
  std::string edit(const std::string& text, uint8_t width, const std::string& script,
                   keyboard::KEYSETTYPE keyset = {keyboard::RETURN, keyboard::ESCAPE},
                   int16_t attr = 0x1F) {
    for (const uint16_t word : fixture::keys(script)) {
      machine_.keys.push_back(word);
    }
    vzstring::ShortString s(text);
    keyboard::INPUTSTRING(s, kRow, kCol, width, attr, keyset);
    // An ending key before the last one would leave words in the queue, and the next edit on this
    // machine would read them.
    EXPECT_TRUE(machine_.keys.empty()) << "keys left over: the edit ended early";
    return s.str();
  }

  // The cursor position P in the field at each wait for a key.
  std::vector<int> positions() const {
    std::vector<int> p;
    for (const platform::Display& d : machine_.displays_at_keys) {
      EXPECT_EQ(d.cursor_row, kRow - 1);
      // Turns the screen column into a position counted from 1: column 29 gives 1, column 30 gives
      // 2.
      p.push_back(d.cursor_col - (kCol - 1) + 1);
    }
    return p;
  }

  // The field's characters at each wait for a key.
  std::vector<std::string> fields(uint8_t width) const {
    std::vector<std::string> f;
    for (const std::vector<uint8_t>& page : machine_.pages_at_keys) {
      std::string cells;
      for (int i = 0; i < width; ++i) {
        // A cell takes two bytes, character first, and a row has 80 cells: the field's first
        // character is at (9 * 80 + 29) * 2 = 1498.
        cells.push_back(static_cast<char>(page[((kRow - 1) * 80 + (kCol - 1) + i) * 2]));
      }
      f.push_back(cells);
    }
    return f;
  }

  platform::MemoryMachine machine_;
};

// Makes control characters readable in failure messages: a zero byte becomes \0 and 01h becomes
// \1.
std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    out += (c >= 32 && c < 127) ? std::string(1, c) : "\\" + std::to_string(int{c});
  }
  return out;
}

// There is one position for each key, the ending key included, since a position is taken at the
// wait before the key acts. With "AB" in 4 cells and "Ins Right C Return", Ins leaves the cursor
// at 1, Right moves it to 2, and C is inserted there and moves it to 3: 1, 1, 2, 3 and the text
// "ACB".
TEST_F(LineEditorTest, KeysActOnTheField) {
  struct {
    std::string text;
    uint8_t width;
    const char* keys;
    std::string result;
    std::vector<int> positions;          // P at each wait
    KEYTYPE key = keyboard::RETURN;      // KEY after
    // Matters when the first key has no class: it repeats the action of this KEY, so with RETURN
    // here a single Ctrl+A ends the edit.
    KEYTYPE before = keyboard::NULLKEY;  // KEY on entry
  } kCases[] = {
      // Overwrite, and the cursor stopping at the last cell.
      {"3F", 2, "4 Return", "4F", {1, 2}},
      {"", 2, "A Return", "A", {1, 2}},
      {"AB", 2, "Right X Return", "AX", {1, 2, 2}},
      {"AB", 2, "X Y Z Return", "XZ", {1, 2, 2, 2}},
      {"AB", 2, "Space Return", " B", {1, 2}},
      // Insert: at the start, at the end, into a field with room.
      {"AB", 2, "Ins C Return", "CA", {1, 1, 2}},
      {"AB", 2, "Right Ins C Return", "AC", {1, 2, 2, 2}},
      {"AB", 4, "Ins Right C Return", "ACB", {1, 1, 2, 3}},
      {"A", 3, "Ins End C D Return", "ACD", {1, 1, 2, 3, 3}},
      // Delete and Backspace.
      {"AB", 2, "Del Return", "B", {1, 1}},
      {"ABC", 3, "End Del Return", "AB", {1, 3, 3}},
      {"ABCD", 4, "Right Del Return", "ACD", {1, 2, 2}},
      {"AB", 3, "Del Del Del Return", "", {1, 1, 1, 1}},
      {"AB", 2, "Backspace Return", "AB", {1, 1}},
      {"AB", 2, "Right Backspace Return", "B", {1, 2, 1}},
      {"ABC", 3, "End Backspace Backspace Return", "C", {1, 3, 2, 1}},
      // Moving: Left, Right and End stop at the first filler, Home.
      {"AB", 2, "Left Return", "AB", {1, 1}},
      {"AB", 2, "Right Left Return", "AB", {1, 2, 1}},
      {"A", 4, "Right Right Right Return", "A", {1, 2, 2, 2}},
      {"A", 4, "End Home Return", "A", {1, 2, 1}},
      {"AB", 2, "End Right Return", "AB", {1, 2, 2}},
      {"", 3, "End Right Return", "", {1, 1, 1}},
      {"A\0B"s, 3, "Right Right Return", "A", {1, 2, 2}},
      // A key without a class repeats the previous action with its own character.
      {"", 4, "x Ctrl+A Return", "x\x01", {1, 2, 3}},
      {"ABC", 3, "Del Alt+X Return", "C", {1, 1, 1}},
      {"ABC", 3, "Right Alt+X Return", "ABC", {1, 2, 3}},
      {"AB", 2, "Ctrl+A Return", "AB", {1, 1}},
      // Keys outside the ending set that the field has no use for.
      {"AB", 2, "Up PgDn PgUp Tab F1 F10 Down Return", "AB", {1, 1, 1, 1, 1, 1, 1, 1}},
      // A text longer than the field is cut before the edit.
      {"ABCDE", 3, "Return", "ABC", {1}},
      // Ending: Esc like Return, with the edited text.
      {"3F", 2, "4 Esc", "4F", {1, 2}, keyboard::ESCAPE},
      {"ABC", 2, "Ctrl+A", "AB", {1}, keyboard::RETURN, keyboard::RETURN},
      {"A", 2, "Alt+X", "A", {1}, keyboard::ESCAPE, keyboard::ESCAPE},
      // A field of width 0 has nothing to edit.
      {"ABC",
       0,
       "End x Home Right Del Backspace Left Ins y Return",
       "",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("'" + printable(c.text) + "' width " + std::to_string(c.width) + ": " + c.keys);
    start(3);
    // Must follow start(), whose KEYBOARDINIT would overwrite it with NULLKEY.
    keyboard::KEY = c.before;
    EXPECT_EQ(edit(c.text, c.width, c.keys), c.result);
    EXPECT_EQ(positions(), c.positions);
    EXPECT_EQ(keyboard::KEY, c.key);
  }
}

TEST_F(LineEditorTest, FieldShowsTheTextAndItsFillersAtEachWait) {
  struct {
    std::string text;
    uint8_t width;
    const char* keys;
    std::vector<std::string> fields;
  } kCases[] = {
      {"3F", 2, "4 Return", {"3F", "4F"}},
      {"", 2, "A Return", {"\0\0"s, "A\0"s}},
      {"AB", 2, "Del Return", {"AB", "B\0"s}},
      {"ABCDE", 3, "Return", {"ABC"}},
      {"AB", 3, "Ins Home Z Return", {"AB\0"s, "AB\0"s, "AB\0"s, "ZAB"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("'" + printable(c.text) + "' width " + std::to_string(c.width) + ": " + c.keys);
    start(3);
    // The dots reach past the field, so a cell wrongly written after it shows, and so does a
    // filler that was not written, as fillers are zero bytes.
    vzscreen::VZFILL(kRow, kCol, 1, 10, 0x07, '.');
    edit(c.text, c.width, c.keys);
    EXPECT_EQ(fields(c.width), c.fields);
    // The page at the last wait has seen all redraws but those after the ending key.
    const std::vector<uint8_t>& last = machine_.pages_at_keys.back();
    EXPECT_EQ(last[((kRow - 1) * 80 + (kCol - 1) + c.width) * 2], '.')
        << "the cell after the field is not written";
  }
}

TEST_F(LineEditorTest, FieldIsWrittenInItsAttribute) {
  struct {
    int16_t attr;
    uint8_t shown;
  } kCases[] = {{0x1F, 0x1F}, {0x170, 0x70}, {vzscreen::SAMEATTR, 0x4E}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("attr " + std::to_string(c.attr));
    start(3);
    // Fills one cell more than the field's three; that fourth cell must keep 4Eh whatever
    // attribute the field gets.
    vzscreen::VZFILL(kRow, kCol, 1, 4, 0x4E, '.');
    edit("ab", 3, "Return", {keyboard::RETURN}, c.attr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(platform::page_attr(kRow, kCol + i), c.shown) << "cell " << i;
    }
    EXPECT_EQ(platform::page_attr(kRow, kCol + 3), 0x4E);
  }
}

TEST_F(LineEditorTest, EndingKeyIsActedOnButNotShown) {
  // X is an ending key here and still overwrites the 3 in the returned text, but the field is not
  // drawn again, so the screen keeps the 3.
  EXPECT_EQ(edit("3F", 2, "X", {keyboard::TEXTKEY}), "XF");
  EXPECT_EQ(keyboard::KEY, keyboard::TEXTKEY);
  EXPECT_EQ(platform::page_char(kRow, kCol), '3');
}

TEST_F(LineEditorTest, InsertTogglesTheCursorShapeAtTheNextWait) {
  struct {
    uint8_t mode;
  } kModes[] = {{3}, {7}};
  for (const auto& m : kModes) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    start(m.mode);
    // Four keys give four waits: underline at the start, block after the first Ins, still block
    // after x, underline again after the second Ins.
    edit("ab", 2, "Ins x Ins Return");
    const platform::CursorLook kUnderline = platform::CursorLook::kUnderline;
    const platform::CursorLook kBlock = platform::CursorLook::kBlock;
    const std::vector<platform::CursorLook> expected = {kUnderline, kBlock, kBlock, kUnderline};
    std::vector<platform::CursorLook> looks;
    for (const platform::Display& d : machine_.displays_at_keys) {
      looks.push_back(platform::cursor_look(d.mode, d.cursor_start, d.cursor_end));
      // Packs the shape with the end line in the high half of a byte and the start line in the low
      // half: start 6 and end 7 would give 76h.
      const uint16_t shape = static_cast<uint16_t>(d.cursor_end * 16 + d.cursor_start);
      EXPECT_TRUE(shape == vzscreen::CURSORUNDERLINE || shape == vzscreen::CURSORBLOCK);
    }
    EXPECT_EQ(looks, expected);
    EXPECT_FALSE(keyboard::INSERTON) << "the last mode stays";
    const platform::Display after = platform::current_display();
    EXPECT_EQ(platform::cursor_look(after.mode, after.cursor_start, after.cursor_end),
              platform::CursorLook::kHidden);
    if (m.mode == 7) {
      // Position 80, counted from 0, is just past the last visible column.
      EXPECT_EQ(after.cursor_row, 0) << "hidden in mode 7: parked in row 1, column 81";
      EXPECT_EQ(after.cursor_col, 80);
    } else {
      EXPECT_EQ(after.cursor_row, kRow - 1) << "hidden where it stood at the last wait";
      // Inserting x moved the cursor to the second cell, which is column kCol when counted from 0.
      EXPECT_EQ(after.cursor_col, kCol);
    }
  }
}

TEST_F(LineEditorTest, EveryCallStartsInOverwriteMode) {
  edit("ab", 2, "Ins Return");
  EXPECT_TRUE(keyboard::INSERTON) << "insert mode is kept after the call";
  // Drops the first call's records, so that front() below is the second call's first wait. Calling
  // start() instead would also reset INSERTON and leave nothing to test.
  machine_.displays_at_keys.clear();
  // An insert into the full field would have given "xa".
  EXPECT_EQ(edit("ab", 2, "x Return"), "xb") << "overwrites, does not insert";
  const platform::Display& first = machine_.displays_at_keys.front();
  EXPECT_EQ(platform::cursor_look(first.mode, first.cursor_start, first.cursor_end),
            platform::CursorLook::kUnderline);
  EXPECT_FALSE(keyboard::INSERTON);
}

TEST_F(LineEditorTest, WidestFieldHoldsAShortStringAndPushesOutItsLastCharacter) {
  const std::string full(255, 'a');
  // Z pushes out the last of the 255 characters, leaving Z and 254 a's. End then stops on the last
  // cell, and Y, still inserted, pushes out the a there, leaving 253.
  EXPECT_EQ(edit(full, 255, "Ins Z End Y Return"), "Z" + std::string(253, 'a') + "Y");
}

TEST_F(LineEditorTest, UnitCharacterAndFlagAreLeftAlone) {
  // Neither value can come from the script: Return, its last key, would leave CH = 13 and FK false
  // if the editor read its keys into the unit's variables.
  keyboard::CH = '%';
  keyboard::FK = true;
  edit("", 2, "q F1 Return");
  EXPECT_EQ(keyboard::CH, '%');
  EXPECT_TRUE(keyboard::FK);
}

}  // namespace
