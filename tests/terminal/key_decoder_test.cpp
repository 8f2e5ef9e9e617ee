// Terminal input decoded into BIOS key words: every form a PC key arrives in from xterm,
// tmux, screen, rxvt and the Linux console, and what the Esc delay decides.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "terminal.h"

namespace {

using platform::terminal::KeyDecoder;

// Turns key words into text so that a failed comparison prints them in hex instead of decimal.
// Scan code and character then read apart: 0x1E61 is scan code 1Eh with character 61h, the letter
// a. An empty list gives an empty string, which is how a case expecting no key compares equal.
std::string hex_words(const std::vector<uint16_t>& words) {
  std::ostringstream out;
  for (const uint16_t w : words) {
    // The width applies to the next value written and then resets, so it is set again for each
    // word and placed after the 0x prefix. The zero fill keeps 0x0082 at four digits.
    out << "0x" << std::hex << std::setw(4) << std::setfill('0') << w << ' ';
  }
  return out.str();
}

// Feeds each chunk's bytes at once, with the Esc delay passing after every chunk.
std::vector<uint16_t> decode(const std::vector<std::string>& chunks, bool utf8 = true) {
  // One decoder lives through all the chunks, so what it remembers from one chunk reaches the
  // next. The cut mouse reports depend on this: after ESC [ M and the delay, "#yYn" must lose its
  // first three bytes and give only n.
  KeyDecoder decoder(utf8);
  std::vector<uint16_t> keys;
  for (const std::string& chunk : chunks) {
    for (const char c : chunk) {
      // A plain char may be signed, so the cast hands over a byte such as C3h as 195 and not as a
      // negative number.
      decoder.feed(static_cast<uint8_t>(c));
    }
    // The delay is what separates the two readings of Esc. "\x1b" and "x" as two chunks give
    // 0x011B and 0x2D78, while "\x1bx" in one chunk gives the single Alt word 0x2D00.
    decoder.timeout();
    // One chunk can leave several keys queued, as "ab1" leaves three, so the queue is emptied in
    // order until it returns no value.
    while (const std::optional<uint16_t> key = decoder.take()) {
      keys.push_back(*key);
    }
  }
  return keys;
}

// One row of a decoding table. Each element of chunks is a burst of bytes that arrives without a
// pause, and the split between elements is part of the test. The chunks are std::string so that
// they can hold a zero byte. An empty keys list means the input must be swallowed without a key.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<uint16_t> keys;
};

// Expected words carry the scan code in the high byte and the character in the low one, which is
// 00h for keys such as Up (0x4800). In the xterm forms the modifier number is 1 plus Shift 1, Alt
// 2 and Ctrl 4: "\x1b[1;5A" is 1 + 4, so Ctrl+Up, and 7 is Ctrl with Alt, which must give the Alt
// word.
TEST(KeyDecoder, DecodesEveryFormOfEachKey) {
  // A hex escape in a literal takes in every hex digit after it, so ESC followed by 1, 9, 0 or a
  // is written as two adjacent literals; "\x1b1" would be one oversized escape. Ctrl+2 is built
  // with a count because a "\0" literal would convert to an empty string.
  const Case kCases[] = {
      // Characters and control keys.
      {"letter", {"a"}, {0x1E61}},
      {"capital letter", {"A"}, {0x1E41}},
      {"digit", {"5"}, {0x0635}},
      {"space", {" "}, {0x3920}},
      {"punctuation", {"/"}, {0x352F}},
      {"several characters in one read", {"ab1"}, {0x1E61, 0x3062, 0x0231}},
      {"Enter", {"\r"}, {0x1C0D}},
      {"Tab", {"\t"}, {0x0F09}},
      {"Backspace as DEL", {"\x7f"}, {0x0E08}},
      {"Backspace as BS", {"\x08"}, {0x0E08}},
      {"Ctrl+A", {"\x01"}, {0x1E01}},
      {"Ctrl+Z", {"\x1a"}, {0x2C1A}},
      {"Ctrl+J", {"\n"}, {0x240A}},
      {"Ctrl+2", {std::string(1, '\0')}, {0x0300}},
      {"Ctrl+]", {"\x1d"}, {0x1B1D}},
      // Esc and Alt.
      {"Esc alone", {"\x1b"}, {0x011B}},
      {"Esc twice", {"\x1b\x1b"}, {0x011B, 0x011B}},
      {"Esc, then a letter after the delay", {"\x1b", "x"}, {0x011B, 0x2D78}},
      {"Esc followed by a letter is Alt", {"\x1bx"}, {0x2D00}},
      {"Alt with a capital letter", {"\x1bX"}, {0x2D00}},
      {"Alt+1 is F1",
       {"\x1b"
        "1"},
       {0x3B00}},
      {"Alt+9 is F9",
       {"\x1b"
        "9"},
       {0x4300}},
      {"Alt+0 is F10",
       {"\x1b"
        "0"},
       {0x4400}},
      {"Alt+[ alone", {"\x1b["}, {0x1A00}},
      {"Alt+O alone", {"\x1bO"}, {0x1800}},
      {"Alt+-", {"\x1b-"}, {0x8200}},
      {"Alt+Enter", {"\x1b\r"}, {0x1C00}},
      {"Alt with a key the BIOS has no Alt form for", {"\x1b!"}, {0x0221}},
      {"Alt with a control key", {"\x1b\x01"}, {0x1E01}},
      // Cursor and editing keys.
      {"Up", {"\x1b[A"}, {0x4800}},
      {"Down", {"\x1b[B"}, {0x5000}},
      {"Right", {"\x1b[C"}, {0x4D00}},
      {"Left", {"\x1b[D"}, {0x4B00}},
      {"Up in cursor application mode", {"\x1bOA"}, {0x4800}},
      {"Home, xterm", {"\x1b[H"}, {0x4700}},
      {"End, xterm", {"\x1b[F"}, {0x4F00}},
      {"Home, xterm application mode", {"\x1bOH"}, {0x4700}},
      {"End, xterm application mode", {"\x1bOF"}, {0x4F00}},
      {"Home, tmux and screen", {"\x1b[1~"}, {0x4700}},
      {"End, tmux and screen", {"\x1b[4~"}, {0x4F00}},
      {"Home, rxvt", {"\x1b[7~"}, {0x4700}},
      {"End, rxvt", {"\x1b[8~"}, {0x4F00}},
      {"Ins", {"\x1b[2~"}, {0x5200}},
      {"Del", {"\x1b[3~"}, {0x5300}},
      {"PgUp", {"\x1b[5~"}, {0x4900}},
      {"PgDn", {"\x1b[6~"}, {0x5100}},
      {"Shift+Up is Up", {"\x1b[1;2A"}, {0x4800}},
      {"Ctrl+Up", {"\x1b[1;5A"}, {0x8D00}},
      {"Alt+Up", {"\x1b[1;3A"}, {0x9800}},
      {"Ctrl+Home, tmux", {"\x1b[1;5H"}, {0x7700}},
      {"Ctrl+PgDn", {"\x1b[6;5~"}, {0x7600}},
      {"Ctrl+Del, rxvt", {"\x1b[3^"}, {0x9300}},
      {"Shift+Tab", {"\x1b[Z"}, {0x0F00}},
      // Function keys.
      {"F1", {"\x1bOP"}, {0x3B00}},
      {"F2", {"\x1bOQ"}, {0x3C00}},
      {"F3", {"\x1bOR"}, {0x3D00}},
      {"F4", {"\x1bOS"}, {0x3E00}},
      {"F5", {"\x1b[15~"}, {0x3F00}},
      {"F6", {"\x1b[17~"}, {0x4000}},
      {"F7", {"\x1b[18~"}, {0x4100}},
      {"F8", {"\x1b[19~"}, {0x4200}},
      {"F9", {"\x1b[20~"}, {0x4300}},
      {"F10", {"\x1b[21~"}, {0x4400}},
      {"F11", {"\x1b[23~"}, {0x8500}},
      {"F12", {"\x1b[24~"}, {0x8600}},
      {"F1, rxvt", {"\x1b[11~"}, {0x3B00}},
      {"F4, rxvt", {"\x1b[14~"}, {0x3E00}},
      {"F1, Linux console", {"\x1b[[A"}, {0x3B00}},
      {"F5, Linux console", {"\x1b[[E"}, {0x3F00}},
      {"Shift+F1", {"\x1b[1;2P"}, {0x5400}},
      // A cursor position report for row 1 and a column from 2 to 16 looks the same;
      // quelby never asks for one, so the key wins.
      {"Shift+F3", {"\x1b[1;2R"}, {0x5600}},
      {"Ctrl+F3", {"\x1b[1;5R"}, {0x6000}},
      {"Ctrl+Alt+Shift+F3", {"\x1b[1;8R"}, {0x6A00}},
      {"Shift+F1, older xterm", {"\x1bO2P"}, {0x5400}},
      {"Ctrl+F1", {"\x1b[1;5P"}, {0x5E00}},
      {"Alt+F1", {"\x1b[1;3P"}, {0x6800}},
      {"Shift+F5", {"\x1b[15;2~"}, {0x5800}},
      {"Ctrl+F10", {"\x1b[21;5~"}, {0x6700}},
      {"Alt+F10", {"\x1b[21;3~"}, {0x7100}},
      {"Shift+F11", {"\x1b[23;2~"}, {0x8700}},
      {"Ctrl+F12", {"\x1b[24;5~"}, {0x8A00}},
      {"Alt+F12", {"\x1b[24;3~"}, {0x8C00}},
      {"Ctrl+Alt+F1 counts as Alt", {"\x1b[1;7P"}, {0x6800}},
      // Characters reported with modifiers.
      {"Ctrl+A as CSI u", {"\x1b[97;5u"}, {0x1E01}},
      {"Alt+A as CSI u", {"\x1b[97;3u"}, {0x1E00}},
      {"Shift+a as CSI u", {"\x1b[97;2u"}, {0x1E41}},
      {"Enter as CSI u", {"\x1b[13u"}, {0x1C0D}},
      {"Esc as CSI u", {"\x1b[27u"}, {0x011B}},
      {"Ctrl+A as modifyOtherKeys", {"\x1b[27;5;97~"}, {0x1E01}},
      // UTF-8.
      {"a character of code page 437", {"\xc3\xa9"}, {0x0082}},
      {"a shade", {"\xe2\x96\x92"}, {0x00B1}},
      {"a character code page 437 lacks", {"\xe2\x82\xac"}, {}},
      {"a four-byte character", {"\xf0\x9f\x98\x80"}, {}},
      {"a broken character is dropped",
       {"\xc3"
        "a"},
       {0x1E61}},
      {"a character cut off by the delay", {"\xc3", "a"}, {0x1E61}},
      {"a stray continuation byte",
       {"\xa9"
        "a"},
       {0x1E61}},
      // Sequences that are no key.
      {"unknown number", {"\x1b[99~"}, {}},
      {"bracketed paste markers", {"\x1b[200~ab\x1b[201~"}, {0x1E61, 0x3062}},
      {"a report", {"\x1b[?1;2c"}, {}},
      // Reports a terminal sends of itself, or because a program before this one asked.
      {"X10 mouse press", {"\x1b[M !!"}, {}},
      {"X10 mouse report whose bytes look like a key", {"\x1b[MOPQ"}, {}},
      {"a control byte cuts an X10 mouse report off", {"\x1b[M \x1b[A"}, {0x4800}},
      {"X10 mouse report far right and down", {"\x1b[M#\xff\xfe"}, {}},
      {"X10 mouse report, then a key", {"\x1b[M !!a"}, {0x1E61}},
      {"two X10 mouse reports", {"\x1b[M !!\x1b[M#!!"}, {}},
      // A report the terminal sent in two writes, the Esc delay passing between them.
      {"X10 mouse report cut after ESC [ M", {"\x1b[M", " yy"}, {}},
      {"X10 mouse report cut after its button", {"\x1b[M ", "yy"}, {}},
      {"X10 mouse report cut twice", {"\x1b[M", "y", "yy"}, {}},
      {"a cut X10 mouse report, then a key", {"\x1b[M", "#yYn"}, {0x316E}},
      {"a control byte cuts the rest of a cut X10 mouse report",
       {"\x1b[M", "\ry"},
       {0x1C0D, 0x1579}},
      {"Esc cuts the rest of a cut X10 mouse report", {"\x1b[M !", "\x1b[A"}, {0x4800}},
      {"SGR mouse press", {"\x1b[<0;10;5M"}, {}},
      {"SGR mouse release", {"\x1b[<0;10;5m"}, {}},
      {"SGR mouse wheel, then a key", {"\x1b[<64;200;50Mx"}, {0x2D78}},
      {"urxvt mouse report", {"\x1b[32;10;5M"}, {}},
      {"cursor position report", {"\x1b[24;80R"}, {}},
      {"cursor position report at row 1", {"\x1b[1;80R"}, {}},
      {"cursor position report at the top left", {"\x1b[1;1R"}, {}},
      {"cursor position report at row 2, column 2", {"\x1b[2;2R"}, {}},
      {"cursor position report with its page", {"\x1b[?24;80;1R"}, {}},
      {"focus in", {"\x1b[I"}, {}},
      {"focus out", {"\x1b[O"}, {}},
      {"focus out, then a key", {"\x1b[Oa"}, {0x1E61}},
      {"a key after a sequence", {"\x1b[Ax"}, {0x4800, 0x2D78}},
      {"Esc inside a sequence starts a new one", {"\x1b[1\x1b[B"}, {0x5000}},
      {"a control byte inside a sequence", {"\x1b[1\r"}, {0x1C0D}},
      {"a sequence that never ends", {"\x1b[1;5"}, {}},
      {"a sequence too long to be a key", {"\x1b[" + std::string(40, '1') + "~a"}, {0x1E61}},
      {"Esc cuts a sequence too long to be a key",
       {"\x1b[" + std::string(40, '1') + "\x1b[A"},
       {0x4800}},
  };
  for (const Case& c : kCases) {
    // A mismatch is reported under the row's name and the loop goes on, so one run shows every
    // failing form.
    EXPECT_EQ(hex_words(decode(c.chunks)), hex_words(c.keys)) << c.name;
  }
}

// Checks the state before any delay: timeout() is not called here, unlike in decode(). Besides Esc
// prefixes, an unfinished UTF-8 character such as E2 96 must also wait.
TEST(KeyDecoder, CompleteKeysComeAtOnceAndOnlyEscPrefixesWaitForTheDelay) {
  struct Waiting {
    // Read up to the terminating zero, so a row here cannot contain a zero byte.
    const char* bytes;
    // Whether the decoder must still be holding an undecided input after the last byte. It can be
    // true while a finished key is queued: two Esc bytes release the first as 0x011B and hold the
    // second.
    bool waits;
    std::vector<uint16_t> keys;  // the keys that come before the delay passes
  };
  // Several waiting rows also stand in the table above, where the delay settles them: "\x1b["
  // becomes Alt+[ (0x1A00), "\x1bO" becomes Alt+O (0x1800), and "\x1b[1;5" gives nothing.
  const Waiting kCases[] = {
      {"a", false, {0x1E61}},
      {"\x1b[A", false, {0x4800}},
      {"\x1bx", false, {0x2D00}},
      {"\x1b[1~", false, {0x4700}},
      {"\x1bOP", false, {0x3B00}},
      {"\x1b", true, {}},
      {"\x1b[", true, {}},
      {"\x1bO", true, {}},
      {"\x1b[1;5", true, {}},
      {"\xe2\x96", true, {}},
      {"\x1b\x1b", true, {0x011B}},  // the second Esc may still begin
                                     // a sequence
      {"\x1b[M !", true, {}},        // an X10 mouse report waits for its third byte
  };
  for (const Waiting& c : kCases) {
    // A new decoder for each row, since a row that ends waiting would otherwise change how the
    // next one is read.
    KeyDecoder decoder(true);
    for (const char* p = c.bytes; *p != '\0'; ++p) {
      decoder.feed(static_cast<uint8_t>(*p));
    }
    // Prints the escape bytes in readable form, so that a failure message does not send raw
    // control sequences to the terminal.
    const std::string bytes = testing::PrintToString(std::string(c.bytes));
    // Asked before the queue is emptied. The row "a" expects false while its key is still untaken,
    // so waiting() must not count queued keys.
    EXPECT_EQ(decoder.waiting(), c.waits) << bytes;
    std::vector<uint16_t> keys;
    while (const std::optional<uint16_t> key = decoder.take()) {
      keys.push_back(*key);
    }
    EXPECT_EQ(hex_words(keys), hex_words(c.keys)) << bytes;
  }
}

// Follows a single Esc through both sides of the delay on one decoder, which the tables check only
// separately.
TEST(KeyDecoder, EscAloneIsNotDeliveredBeforeTheDelay) {
  KeyDecoder decoder(true);
  decoder.feed(0x1B);
  // Nothing may come out yet, because the next byte could turn this Esc into Alt or a sequence.
  EXPECT_FALSE(decoder.take().has_value());
  decoder.timeout();
  EXPECT_EQ(decoder.take(), std::optional<uint16_t>(0x011B));
  // The delay must also clear the held Esc; if it stayed pending, a following letter could be
  // taken as Alt.
  EXPECT_FALSE(decoder.waiting());
}

// With UTF-8 off, each high byte is a whole character, translated from Latin-1 to code page 437:
// E9h becomes 82h and A3h becomes 9Ch, both with scan code 0. In UTF-8, E9h would instead open a
// three-byte character. A4h has no counterpart in the code page and must give no key.
TEST(KeyDecoder, WithoutUtf8HighBytesAreLatin1) {
  const Case kCases[] = {
      {"e acute", {"\xe9"}, {0x0082}},
      {"pound sign", {"\xa3"}, {0x009C}},
      {"a byte with no glyph", {"\xa4"}, {}},
      {"ASCII is unchanged", {"a"}, {0x1E61}},
  };
  for (const Case& c : kCases) {
    // The false argument selects the single-byte mode; left out, decode() would use UTF-8.
    EXPECT_EQ(hex_words(decode(c.chunks, false)), hex_words(c.keys)) << c.name;
  }
}

}  // namespace
