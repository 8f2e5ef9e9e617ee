// Key-script tokens and the BIOS key words they stand for.
#include <algorithm>
#include <cctype>
#include <string>

#include "bios_keys.h"
#include "platform.h"
#include "text.h"

namespace platform {
namespace {

struct NamedKey {
  std::string_view name;
  uint16_t word;  // scan code high, character low
};

// Key words of an enhanced PC keyboard as INT 16h AH=00h delivers them.
// clang-format off
constexpr NamedKey kNamedKeys[] = {
  // name         word
  { "up",        0x4800 }, { "down",   0x5000 }, { "left",   0x4B00 }, { "right",  0x4D00 },
  { "home",      0x4700 }, { "end",    0x4F00 }, { "pgup",   0x4900 }, { "pgdn",   0x5100 },
  { "ins",       0x5200 }, { "del",    0x5300 },
  { "tab",       0x0F09 }, { "return", 0x1C0D }, { "enter",  0x1C0D }, { "esc",    0x011B },
  { "backspace", 0x0E08 }, { "space",  0x3920 },
};

// Scan codes of the letter keys A..Z.
constexpr uint8_t kLetterScan[26] = {
  // A     B     C     D     E     F     G     H     I     J     K     L     M
  0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
  // N     O     P     Q     R     S     T     U     V     W     X     Y     Z
  0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Scan codes of F1..F12 alone and with Shift, Ctrl and Alt.
struct FunctionRow {
  std::string_view prefix;
  uint8_t f1_to_f10;  // F1's scan code; F2..F10 follow it
  uint8_t f11;        // F11's; F12 follows it
};
constexpr FunctionRow kFunctionRows[] = {
  // prefix     F1    F11
  { "",        0x3B, 0x85 },
  { "shift+",  0x54, 0x87 },
  { "ctrl+",   0x5E, 0x89 },
  { "alt+",    0x68, 0x8B },
};
// clang-format on

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<int> number(std::string_view s) {
  if (s.empty() || s.size() > 2) {
    return std::nullopt;
  }
  int n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    n = n * 10 + (c - '0');
  }
  return n;
}

uint16_t word(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>((scan << 8) | character);
}

std::optional<uint16_t> function_key(std::string_view name) {
  for (const FunctionRow& row : kFunctionRows) {
    if (name.substr(0, row.prefix.size()) != row.prefix) {
      continue;
    }
    const std::string_view rest = name.substr(row.prefix.size());
    if (rest.size() < 2 || rest[0] != 'f') {
      continue;
    }
    const std::optional<int> n = number(rest.substr(1));
    if (!n || *n < 1 || *n > 12) {
      continue;
    }
    const int scan = *n <= 10 ? row.f1_to_f10 + *n - 1 : row.f11 + *n - 11;
    return word(static_cast<uint8_t>(scan), 0);
  }
  return std::nullopt;
}

// Scan code of the key that types an ASCII character, 0 where none is listed.
uint8_t scan_of_character(uint8_t c) {
  if (c >= 'a' && c <= 'z') {
    return kLetterScan[c - 'a'];
  }
  if (c >= 'A' && c <= 'Z') {
    return kLetterScan[c - 'A'];
  }
  if (c >= '1' && c <= '9') {
    return static_cast<uint8_t>(0x02 + (c - '1'));
  }
  if (c == '0') {
    return 0x0B;
  }
  return 0;
}

std::optional<uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<uint8_t>(c - 'a' + 10);
  }
  return std::nullopt;
}

// One UTF-8 character of code page 437, as its code.
std::optional<uint8_t> single_character(std::string_view token) {
  char32_t cp = 0;
  if (text::decode_utf8(token, 0, cp) != token.size()) {
    return std::nullopt;
  }
  return cp < 0x80 ? std::optional<uint8_t>(static_cast<uint8_t>(cp)) : cp437_from_unicode(cp);
}

}  // namespace

std::optional<uint16_t> key_from_token(std::string_view token) {
  if (token.empty()) {
    return std::nullopt;
  }
  if (const std::optional<uint8_t> c = single_character(token)) {
    return word(scan_of_character(*c), *c);
  }
  const std::string name = lower(token);
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) {
      return key.word;
    }
  }
  if (std::optional<uint16_t> f = function_key(name)) {
    return f;
  }
  const std::string_view n = name;
  if (n.size() == 6 && n.starts_with("ctrl+") && n[5] >= 'a' && n[5] <= 'z') {
    const int letter = n[5] - 'a';
    return word(kLetterScan[letter], static_cast<uint8_t>(letter + 1));
  }
  if (n.size() == 5 && n.starts_with("alt+") && n[4] >= 'a' && n[4] <= 'z') {
    return word(kLetterScan[n[4] - 'a'], 0);
  }
  if (n.size() == 6 && n.starts_with("0x")) {
    uint16_t value = 0;
    for (std::size_t i = 2; i < 6; ++i) {
      const std::optional<uint8_t> d = hex_digit(n[i]);
      if (!d) {
        return std::nullopt;
      }
      value = static_cast<uint16_t>((value << 4) | *d);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace platform
