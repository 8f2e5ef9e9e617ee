// Terminal input as BIOS key words: characters, control keys, and the escape sequences
// that xterm, tmux, screen, rxvt and the Linux console send for the keys of a PC keyboard.
#include <algorithm>
#include <array>

#include "bios_keys.h"
#include "terminal.h"
#include "text.h"

namespace platform::terminal {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint16_t kShiftTabKey = 0x0F00;
// Longer than any key's sequence: a run this long is not a key and is dropped.
constexpr std::size_t kLongestSequence = 32;
// An X10 mouse report: "ESC [ M" and three bytes (button, column, row, each from 20h up).
constexpr std::string_view kX10Report = "\x1b[M";
constexpr std::size_t kX10ReportBytes = 6;
// Modifier numbers of "ESC [ 1 ; m X": Shift (2) up to Meta with every other (16).
constexpr int kFewestModifiers = 2;
constexpr int kMostModifiers = 16;

// clang-format off
// Alt with a key of the main block, as the enhanced keyboard BIOS reports it. Alt with a
// digit is F1..F10 instead, for terminals that keep the function keys for themselves.
struct AltKey {
  uint8_t character;
  uint16_t word;
};
constexpr AltKey kAltKeys[] = {
  // key        word
  { '-',       0x8200 }, { '=',  0x8300 }, { '[',  0x1A00 }, { ']',  0x1B00 },
  { ';',       0x2700 }, { '\'', 0x2800 }, { '`',  0x2900 }, { '\\', 0x2B00 },
  { ',',       0x3300 }, { '.',  0x3400 }, { '/',  0x3500 }, { ' ',  0x3920 },
  { 0x0D,      0x1C00 }, { 0x09, 0xA500 }, { 0x7F, 0x0E00 }, { 0x08, 0x0E00 },
};

// The named keys of the editing and cursor blocks and the function keys.
enum Named : uint8_t {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel,
};

// "ESC [ n ~" (VT220, xterm, tmux, screen, rxvt, Linux console).
struct TildeKey {
  int number;
  Named key;
};
constexpr TildeKey kTildeKeys[] = {
  {  1, kHome }, {  2, kIns }, {  3, kDel }, {  4, kEnd }, {  5, kPgUp }, {  6, kPgDn },
  {  7, kHome }, {  8, kEnd },
  { 11, kF1 },   { 12, kF2 },  { 13, kF3 },  { 14, kF4 },  { 15, kF5 },
  { 17, kF6 },   { 18, kF7 },  { 19, kF8 },  { 20, kF9 },  { 21, kF10 },
  { 23, kF11 },  { 24, kF12 },
};

// "ESC [ X", "ESC [ 1 ; m X" and "ESC O X" with a letter X.
struct LetterKey {
  char final_byte;
  Named key;
};
constexpr LetterKey kLetterKeys[] = {
  { 'A', kUp },  { 'B', kDown }, { 'C', kRight }, { 'D', kLeft }, { 'H', kHome }, { 'F', kEnd },
  { 'P', kF1 },  { 'Q', kF2 },   { 'R', kF3 },    { 'S', kF4 },
};

// The numeric keypad in application mode: "ESC O" and a letter from j up.
constexpr char kKeypad[] = "*+,-./0123456789";
// clang-format on

// Modifiers as xterm numbers them in "ESC [ 1 ; m X": m - 1 is a set of these bits.
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

uint16_t named_word(Named key, int mods) {
  const KeyModifier modifier = (mods & (kAlt | kMeta)) != 0 ? KeyModifier::kAlt
                               : (mods & kCtrl) != 0        ? KeyModifier::kCtrl
                               : (mods & kShift) != 0       ? KeyModifier::kShift
                                                            : KeyModifier::kNone;
  if (key <= kF12) {
    return key_word(function_scan(key - kF1 + 1, modifier), 0);
  }
  return key_word(editing_scan(static_cast<EditingKey>(key - kHome), modifier), 0);
}

// A key that types character `c` (not Esc), as the BIOS delivers it.
std::optional<uint16_t> ordinary(uint8_t c) {
  switch (c) {
    case 0x00:  // Ctrl+2 (Ctrl+Space, Ctrl+@)
      return key_word(0x03, 0);
    case 0x08:
    case 0x7F:  // terminals send either for Backspace
      return kBackspaceKey;
    case 0x09:
      return kTabKey;
    case 0x0D:
      return kEnterKey;
    case 0x1C:
      return key_word(0x2B, c);  // Ctrl+Backslash
    case 0x1D:
      return key_word(0x1B, c);  // Ctrl+]
    case 0x1E:
      return key_word(0x07, c);  // Ctrl+6
    case 0x1F:
      return key_word(0x0C, c);  // Ctrl+-
    default:
      break;
  }
  if (c >= 0x01 && c <= 0x1A) {
    return key_word(printable_scan(static_cast<uint8_t>('A' + c - 1)), c);  // Ctrl+letter
  }
  if (c >= 0x20 && c <= 0x7E) {
    return key_word(printable_scan(c), c);
  }
  return std::nullopt;
}

// Alt with character `c`, where the BIOS has a key word for it.
std::optional<uint16_t> alt_key(uint8_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return key_word(printable_scan(c), 0);
  }
  if (c >= '1' && c <= '9') {
    return named_word(static_cast<Named>(kF1 + (c - '1')), 0);
  }
  if (c == '0') {
    return named_word(kF10, 0);
  }
  for (const AltKey& a : kAltKeys) {
    if (a.character == c) {
      return a.word;
    }
  }
  return std::nullopt;
}

std::optional<uint16_t> from_unicode(char32_t cp) {
  if (cp < 0x80) {
    return ordinary(static_cast<uint8_t>(cp));
  }
  if (const std::optional<uint8_t> code = cp437_from_unicode(cp)) {
    return key_word(0, *code);
  }
  return std::nullopt;
}

// A character with modifiers, as "ESC [ code ; m u" and "ESC [ 27 ; m ; code ~" report it.
std::optional<uint16_t> modified_character(int code, int mods) {
  if (code == kEsc) {
    return kEscKey;
  }
  if (code < 0 || code > 0x10FFFF) {
    return std::nullopt;
  }
  if (code < 0x80 && (mods & (kAlt | kMeta)) != 0) {
    if (const std::optional<uint16_t> alt = alt_key(static_cast<uint8_t>(code))) {
      return alt;
    }
  }
  if (code < 0x80 && (mods & kCtrl) != 0) {
    const int upper = code >= 'a' && code <= 'z' ? code - 0x20 : code;
    if (upper >= 0x40 && upper <= 0x5F) {
      return ordinary(static_cast<uint8_t>(upper & 0x1F));
    }
  }
  if (code == 0x09 && (mods & kShift) != 0) {
    return kShiftTabKey;
  }
  if (code >= 'a' && code <= 'z' && (mods & kShift) != 0) {
    code -= 0x20;
  }
  return from_unicode(static_cast<char32_t>(code));
}

// The numbers of a CSI's parameter string "n;m;..."; an empty field is 0.
std::array<int, 3> parameters(std::string_view text) {
  std::array<int, 3> p{};
  std::size_t field = 0;
  for (const char c : text) {
    if (c == ';') {
      if (++field == p.size()) {
        break;
      }
    } else if (c >= '0' && c <= '9') {
      p[field] = std::min(p[field] * 10 + (c - '0'), 0x10FFFF + 1);
    }
  }
  return p;
}

int modifiers(int xterm_number) { return xterm_number >= 2 ? xterm_number - 1 : 0; }

std::optional<Named> letter_key(char final_byte) {
  for (const LetterKey& k : kLetterKeys) {
    if (k.final_byte == final_byte) {
      return k.key;
    }
  }
  return std::nullopt;
}

// The key of "ESC [ params final".
std::optional<uint16_t> csi_key(std::string_view params, char final_byte) {
  if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';') {
    return std::nullopt;  // private parameters: a report, never a key
  }
  const std::array<int, 3> p = parameters(params);
  // A cursor position report, "ESC [ row ; column R", is only sent when asked for, and
  // quelby never asks: one that comes all the same (asked for by a program before) is
  // dropped. Row 1 with a column from 2 to 16 cannot be told from xterm's F3 with
  // modifiers, "ESC [ 1 ; m R", so there the key wins: a typed key is what comes, and
  // F3 with modifiers is no command of the editor, so a report misread as one does
  // nothing.
  if (final_byte == 'R' && params.find(';') != std::string_view::npos &&
      (p[0] != 1 || p[1] < kFewestModifiers || p[1] > kMostModifiers)) {
    return std::nullopt;
  }
  if (const std::optional<Named> key = letter_key(final_byte)) {
    return named_word(*key, modifiers(p[1]));
  }
  switch (final_byte) {
    case 'Z':
      return kShiftTabKey;
    case 'u':
      return modified_character(p[0], modifiers(p[1]));
    case '~':
    case '^':  // rxvt: with Ctrl
    case '@':  // rxvt: with Ctrl and Shift
      break;
    default:
      return std::nullopt;
  }
  if (p[0] == 27 && final_byte == '~') {
    return modified_character(p[2], modifiers(p[1]));
  }
  int mods = modifiers(p[1]);
  if (final_byte == '^') {
    mods |= kCtrl;
  } else if (final_byte == '@') {
    mods |= kCtrl | kShift;
  }
  for (const TildeKey& k : kTildeKeys) {
    if (k.number == p[0]) {
      return named_word(k.key, mods);
    }
  }
  return std::nullopt;
}

// The key of "ESC O [modifier] final".
std::optional<uint16_t> ss3_key(std::string_view params, char final_byte) {
  const int mods = params.empty() ? 0 : modifiers(parameters(params)[0]);
  if (const std::optional<Named> key = letter_key(final_byte)) {
    return named_word(*key, mods);
  }
  if (final_byte == 'M') {
    return kEnterKey;
  }
  if (final_byte >= 'j' && final_byte <= 'y') {
    return ordinary(static_cast<uint8_t>(kKeypad[final_byte - 'j']));
  }
  if (final_byte == 'X') {
    return ordinary('=');
  }
  return std::nullopt;
}

}  // namespace

void KeyDecoder::feed(uint8_t byte) {
  if (x10_rest_ > 0) {
    // The rest of a report the delay cut off: its position bytes would read as keys, "y"
    // among them, and answer a question.
    if (byte >= 0x20) {
      --x10_rest_;
      return;
    }
    x10_rest_ = 0;
  }
  if (pending_.empty()) {
    feed_fresh(byte);
    return;
  }
  if (static_cast<uint8_t>(pending_[0]) != kEsc) {
    if ((byte & 0xC0) == 0x80) {
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() == utf8_length_) {
        finish_utf8();
      }
      return;
    }
    pending_.clear();  // a broken character is dropped
    feed_fresh(byte);
    return;
  }
  if (pending_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      pending_.push_back(static_cast<char>(byte));
      return;
    }
    pending_.clear();
    if (byte == kEsc) {
      // Two Escs: the first is the key, the second may begin a sequence.
      emit(kEscKey);
      pending_.push_back(static_cast<char>(byte));
      return;
    }
    // Esc before a key is how terminals send Alt with it. Where the BIOS has no Alt form,
    // the key comes alone.
    if (const std::optional<uint16_t> alt = alt_key(byte)) {
      emit(*alt);
      return;
    }
    feed_fresh(byte);
    return;
  }
  if (std::string_view(pending_).starts_with(kX10Report)) {
    // The report's bytes are positions, not characters: any value from 20h up, none of
    // them a key. A control byte cannot be one of them and begins what comes next.
    if (byte < 0x20) {
      pending_.clear();
      feed_fresh(byte);
      return;
    }
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() == kX10ReportBytes) {
      pending_.clear();
    }
    return;
  }
  if (byte == kEsc) {
    pending_.assign(1, static_cast<char>(kEsc));  // a new sequence cuts a broken one off
    discarding_ = false;
    return;
  }
  if (byte < 0x20 || byte > 0x7E) {
    pending_.clear();
    discarding_ = false;
    feed_fresh(byte);
    return;
  }
  if (pending_.size() >= kLongestSequence) {
    pending_.assign("\x1b[");
    discarding_ = true;
  }
  if (discarding_) {
    if (byte >= 0x40) {  // its final byte ends it
      pending_.clear();
      discarding_ = false;
    }
    return;
  }
  const bool linux_console = pending_.size() >= 3 && pending_[2] == '[';
  if (pending_ == "\x1b[" && (byte == '[' || byte == 'M')) {
    // Linux console F1..F5 (ESC [ [ A..E), or the start of an X10 mouse report.
    pending_.push_back(static_cast<char>(byte));
    return;
  }
  if (linux_console) {
    pending_.clear();
    if (byte >= 'A' && byte <= 'E') {
      emit(named_word(static_cast<Named>(kF1 + (byte - 'A')), 0));
    }
    return;
  }
  if (byte >= 0x40) {
    finish_escape(byte);
    return;
  }
  if (pending_[1] == 'O' && (byte < '0' || byte > '9')) {
    pending_.clear();  // only a modifier digit may come between ESC O and its letter
    return;
  }
  pending_.push_back(static_cast<char>(byte));
}

void KeyDecoder::feed_fresh(uint8_t byte) {
  if (byte == kEsc) {
    pending_.assign(1, static_cast<char>(byte));
    return;
  }
  if (byte < 0x80) {
    if (const std::optional<uint16_t> key = ordinary(byte)) {
      emit(*key);
    }
    return;
  }
  if (!utf8_) {
    if (const std::optional<uint16_t> key = from_unicode(byte)) {  // Latin-1
      emit(*key);
    }
    return;
  }
  utf8_length_ = byte >= 0xC2 && byte <= 0xDF   ? 2
                 : byte >= 0xE0 && byte <= 0xEF ? 3
                 : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                : 0;
  if (utf8_length_ != 0) {
    pending_.assign(1, static_cast<char>(byte));
  }
}

void KeyDecoder::finish_escape(uint8_t final_byte) {
  const std::string_view params = std::string_view(pending_).substr(2);
  const std::optional<uint16_t> key = pending_[1] == '['
                                          ? csi_key(params, static_cast<char>(final_byte))
                                          : ss3_key(params, static_cast<char>(final_byte));
  pending_.clear();
  if (key) {
    emit(*key);
  }
}

void KeyDecoder::finish_utf8() {
  char32_t cp = 0;
  const bool valid = text::decode_utf8(pending_, 0, cp) == pending_.size();
  pending_.clear();
  if (!valid) {
    return;  // a broken character is dropped
  }
  if (const std::optional<uint16_t> key = from_unicode(cp)) {
    emit(*key);
  }
}

void KeyDecoder::timeout() {
  discarding_ = false;
  if (pending_ == "\x1b") {
    emit(kEscKey);
  } else if (pending_.size() == 2 && static_cast<uint8_t>(pending_[0]) == kEsc) {
    // "ESC [" or "ESC O" and nothing more: Alt with that key.
    if (const std::optional<uint16_t> alt = alt_key(static_cast<uint8_t>(pending_[1]))) {
      emit(*alt);
    }
  }
  // Anything longer is part of a sequence that never ended, and no key. An X10 mouse report
  // can end later all the same: a terminal may send it in two writes.
  if (std::string_view(pending_).starts_with(kX10Report)) {
    x10_rest_ = kX10ReportBytes - pending_.size();
  }
  pending_.clear();
}

std::optional<uint16_t> KeyDecoder::take() {
  if (keys_.empty()) {
    return std::nullopt;
  }
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace platform::terminal
