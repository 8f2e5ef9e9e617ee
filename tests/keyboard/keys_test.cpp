// Key classification: the class each BIOS key word gets, and the keys that have none.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixture.h"
#include "keyboard.h"
#include "memory_machine.h"
#include "vzscreen.h"

namespace {

using keyboard::KEYTYPE;

// Checks how INKEY turns a 16-bit key word into the unit's globals KEY, CH and FK. A test queues
// words on the memory machine, calls INKEY and reads the globals back: a low byte of 0 makes the
// key extended, so FK is true and CH holds the scan code; otherwise CH holds the character. KEY
// changes only when the key has a class, so a known KEY is planted first, and two tables give the
// expected classes. The machine is installed before the units are initialised and withdrawn in
// TearDown, before the member is destroyed.
class KeysTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::install(&machine_);
    vzscreen::VZINIT();
    keyboard::KEYBOARDINIT();
  }
  void TearDown() override { platform::install(nullptr); }

  // Classifies one key word into the unit's variables, starting from KEY = `before`.
  void press(uint16_t word, KEYTYPE before) {
    // Must come before INKEY: a word without a class shows itself only by KEY still holding this
    // value.
    keyboard::KEY = before;
    machine_.keys.push_back(word);
    keyboard::INKEY();
  }

  platform::MemoryMachine machine_;
};

// Extended keys, by scan code (PC keyboard BIOS, INT 16h AH=00h).
// clang-format off
const struct {
  uint8_t scan;
  KEYTYPE key;
} kExtended[] = {
  // scan  class
  { 59,  keyboard::F1 },        { 60, keyboard::F2 },  { 61, keyboard::F3 },
  { 62,  keyboard::F4 },        { 63, keyboard::F5 },  { 64, keyboard::F6 },
  { 65,  keyboard::F7 },        { 66, keyboard::F8 },  { 67, keyboard::F9 },
  { 68,  keyboard::F10 },
  { 71,  keyboard::HOMEKEY },   { 72, keyboard::UPARROW },    { 73, keyboard::PGUP },
  { 75,  keyboard::LEFTARROW }, { 77, keyboard::RIGHTARROW }, { 79, keyboard::ENDKEY },
  { 80,  keyboard::DOWNARROW }, { 81, keyboard::PGDN },       { 82, keyboard::INSERTKEY },
  { 83,  keyboard::DELKEY },    { 91, keyboard::SHIFTF8 },
};

// Ordinary keys, by ranges of character codes; no class: KEY stays.
const struct {
  // Both ends are inclusive, and the rows cover 1 to 255 without a gap. 0 is left out because a
  // zero character byte marks an extended key.
  int first, last;
  std::optional<KEYTYPE> key;
} kOrdinary[] = {
  // first last  class
  {   1,   7,  std::nullopt },
  {   8,   8,  keyboard::BACKSPACEKEY },
  {   9,   9,  keyboard::TABKEY },
  {  10,  12,  std::nullopt },
  {  13,  13,  keyboard::RETURN },
  {  14,  26,  std::nullopt },
  {  27,  27,  keyboard::ESCAPE },
  {  28,  31,  std::nullopt },
  {  32,  32,  keyboard::SPACEKEY },
  {  33,  47,  keyboard::TEXTKEY },
  {  48,  57,  keyboard::NUMBERKEY },
  {  58, 255,  keyboard::TEXTKEY },
};
// clang-format on

std::optional<KEYTYPE> extended_class(int scan) {
  for (const auto& k : kExtended) {
    if (k.scan == scan) {
      return k.key;
    }
  }
  // A scan code missing from the table has no class; the caller turns this into "KEY keeps its old
  // value".
  return std::nullopt;
}

TEST_F(KeysTest, EveryScanCodeOfAnExtendedKey) {
  for (int scan = 0; scan <= 255; ++scan) {
    const std::optional<KEYTYPE> expected = extended_class(scan);
    // Two different keys before, so that "unchanged" cannot pass by chance.
    for (const KEYTYPE before : {keyboard::TEXTKEY, keyboard::PGDN}) {
      // The shift leaves the character byte 0, which makes the key extended: scan 59 gives 3B00h,
      // expected as F1 with CH = 59. Scan 0 gives the word 0000h, which must still count as
      // extended.
      press(static_cast<uint16_t>(scan << 8), before);
      ASSERT_EQ(keyboard::KEY, expected.value_or(before)) << "scan " << scan;
      ASSERT_EQ(keyboard::CH, scan) << "scan " << scan;
      ASSERT_TRUE(keyboard::FK) << "scan " << scan;
    }
  }
}

TEST_F(KeysTest, EveryCharacterCodeOfAnOrdinaryKey) {
  for (const auto& range : kOrdinary) {
    for (int code = range.first; code <= range.last; ++code) {
      // Neither class belongs to an ordinary key, so a KEY left over from before cannot pass for
      // the right answer.
      for (const KEYTYPE before : {keyboard::F3, keyboard::DOWNARROW}) {
        // The scan code says nothing: Home's scan code with a character is that character.
        press(static_cast<uint16_t>(0x4700 | code), before);
        // For code 65 the word is 4741h: the class must be TEXTKEY and CH 65, although 47h alone
        // would be Home.
        ASSERT_EQ(keyboard::KEY, range.key.value_or(before)) << "code " << code;
        ASSERT_EQ(keyboard::CH, code) << "code " << code;
        ASSERT_FALSE(keyboard::FK) << "code " << code;
      }
    }
  }
}

TEST_F(KeysTest, NamedKeys) {
  struct {
    const char* before;  // key pressed first, or "" for a fresh start
    const char* token;
    KEYTYPE key;
    uint8_t ch;
    bool fk;
  } kCases[] = {
      {"", "F1", keyboard::F1, 59, true},
      {"", "F10", keyboard::F10, 68, true},
      {"Right", "Alt+X", keyboard::RIGHTARROW, 45, true},
      {"Up", "Shift+F1", keyboard::UPARROW, 84, true},
      {"Up", "Shift+F8", keyboard::SHIFTF8, 0x5B, true},
      {"Up", "F8", keyboard::F8, 66, true},
      {"Up", "F11", keyboard::UPARROW, 0x85, true},
      {"", "Ctrl+A", keyboard::NULLKEY, 1, false},  // first key after start-up
      {"", "Alt+X", keyboard::NULLKEY, 45, true},
      {"Del", "Ctrl+J", keyboard::DELKEY, 10, false},
      {"", "0", keyboard::NUMBERKEY, '0', false},
      {"", "/", keyboard::TEXTKEY, '/', false},
      {"", ":", keyboard::TEXTKEY, ':', false},
      {"", "Space", keyboard::SPACEKEY, ' ', false},
      {"", "Ctrl+H", keyboard::BACKSPACEKEY, 8, false},
      {"", "Ctrl+I", keyboard::TABKEY, 9, false},
      {"", "Ctrl+M", keyboard::RETURN, 13, false},
      {"", "Backspace", keyboard::BACKSPACEKEY, 8, false},
      {"", "Tab", keyboard::TABKEY, 9, false},
      {"", "Esc", keyboard::ESCAPE, 27, false},
      {"", "0x007F", keyboard::TEXTKEY, 127, false},
      {"", "0x00C8", keyboard::TEXTKEY, 200, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.token);
    // Puts KEY back to NULLKEY, so that a row with an empty `before` does not inherit the class of
    // the previous row.
    keyboard::KEYBOARDINIT();
    for (const uint16_t word : fixture::keys(std::string(c.before) + " " + c.token)) {
      machine_.keys.push_back(word);
    }
    // Only the state after the last word is compared. With "Right" then "Alt+X", KEY stays
    // RIGHTARROW from the first key while CH and FK already describe the second.
    while (!machine_.keys.empty()) {
      keyboard::INKEY();
    }
    EXPECT_EQ(keyboard::KEY, c.key);
    EXPECT_EQ(keyboard::CH, c.ch);
    EXPECT_EQ(keyboard::FK, c.fk);
  }
}

TEST_F(KeysTest, InitForgetsTheKeyAndInsertMode) {
  // Both values differ from what is expected below, so the test passes only if KEYBOARDINIT writes
  // them.
  keyboard::KEY = keyboard::ESCAPE;
  keyboard::INSERTON = true;
  keyboard::KEYBOARDINIT();
  EXPECT_EQ(keyboard::KEY, keyboard::NULLKEY);
  EXPECT_FALSE(keyboard::INSERTON);
}

TEST(KeySetTest, HoldsOneBitPerKey) {
  const keyboard::KEYSETTYPE ends{keyboard::RETURN, keyboard::ESCAPE};
  // The bit number is the KEYTYPE value: RETURN is 11 and ESCAPE is 27. Renumbering the
  // enumeration breaks this test.
  EXPECT_EQ(ends.bits, (1U << 11) | (1U << 27));
  for (int k = keyboard::NULLKEY; k <= keyboard::ESCAPE; ++k) {
    EXPECT_EQ(ends.contains(static_cast<KEYTYPE>(k)), k == 11 || k == 27) << "key " << k;
  }
  EXPECT_EQ(keyboard::KEYSETTYPE{}.bits, 0U);
}

}  // namespace
