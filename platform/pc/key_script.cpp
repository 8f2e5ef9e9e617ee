// Key-script tokens and the BIOS key words they stand for.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "bios_keys.h"
#include "platform.h"
#include "text.h"

namespace platform {
namespace {

// Turns one token of a key script into a 16-bit BIOS key word. key_from_token() tries the forms in
// a fixed order: a single character, a named key, a function key with an optional modifier,
// ctrl+letter, alt+letter, and last a raw word in hex. The first form that fits decides the word,
// and a token that fits none gives nothing. The single character is read before lowercasing, so
// its case counts; the later forms ignore case.
struct NamedKey {
  std::string_view name;
  uint16_t word;  // scan code high, character low
};

constexpr uint16_t editing(EditingKey key) {
  return key_word(editing_scan(key, KeyModifier::kNone), 0);
}

// clang-format off
constexpr NamedKey kNamedKeys[] = {
  // name         word
  { "up",        editing(EditingKey::kUp) },   { "down",  editing(EditingKey::kDown) },
  { "left",      editing(EditingKey::kLeft) }, { "right", editing(EditingKey::kRight) },
  { "home",      editing(EditingKey::kHome) }, { "end",   editing(EditingKey::kEnd) },
  { "pgup",      editing(EditingKey::kPgUp) }, { "pgdn",  editing(EditingKey::kPgDn) },
  { "ins",       editing(EditingKey::kIns) },  { "del",   editing(EditingKey::kDel) },
  { "tab",       kTabKey },       { "return", kEnterKey },   { "enter", kEnterKey },
  { "esc",       kEscKey },       { "backspace", kBackspaceKey }, { "space", kSpaceKey },
};

// The prefixes of the function keys, by modifier.
constexpr std::pair<std::string_view, KeyModifier> kFunctionPrefixes[] = {
  { "",       KeyModifier::kNone },
  { "shift+", KeyModifier::kShift },
  { "ctrl+",  KeyModifier::kCtrl },
  { "alt+",   KeyModifier::kAlt },
};
// clang-format on

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Takes one or two digits, so the value stays within 0 to 99; a leading zero is accepted, and
// "f01" means F1.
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

std::optional<uint16_t> function_key(std::string_view name) {
  // The empty prefix matches every name, so "shift+f1" passes the first round and is turned away
  // there by its 's'. The shift+ round then leaves "f1", which gives scan code 54h and the word
  // 5400h.
  for (const auto& [prefix, modifier] : kFunctionPrefixes) {
    if (name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() < 2 || rest[0] != 'f') {
      continue;
    }
    const std::optional<int> n = number(rest.substr(1));
    if (!n || *n < 1 || *n > 12) {
      continue;
    }
    return key_word(function_scan(*n, modifier), 0);
  }
  return std::nullopt;
}

// Scan code of the key that types an ASCII letter or digit, 0 for any other character.
uint8_t scan_of_character(uint8_t c) {
  // Other characters skip printable_scan(), which would give many of them a scan code: '+' becomes
  // 002Bh, not 0D2Bh.
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alnum ? printable_scan(c) : 0;
}

std::optional<uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint8_t>(c - '0');
  }
  // Lowercase is enough, since the token was lowercased before it got here.
  if (c >= 'a' && c <= 'f') {
    return static_cast<uint8_t>(c - 'a' + 10);
  }
  return std::nullopt;
}

// One UTF-8 character of code page 437, as its code.
std::optional<uint8_t> single_character(std::string_view token) {
  char32_t cp = 0;
  // The one character must fill the whole token, so longer names fall through to the later forms.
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
  // "a" gives 1E61h and "A" gives 1E41h: the same scan code, different characters.
  if (const std::optional<uint8_t> c = single_character(token)) {
    return key_word(scan_of_character(*c), *c);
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
    // Control characters count from 1 at 'a': "ctrl+c" gives 2 + 1 = 3 with scan code 2Eh, so
    // 2E03h.
    return key_word(printable_scan(static_cast<uint8_t>(n[5])), static_cast<uint8_t>(letter + 1));
  }
  if (n.size() == 5 && n.starts_with("alt+") && n[4] >= 'a' && n[4] <= 'z') {
    return key_word(printable_scan(static_cast<uint8_t>(n[4])), 0);
  }
  if (n.size() == 6 && n.starts_with("0x")) {
    uint16_t value = 0;
    // Exactly four digits fill the 16 bits, high digit first: "0x1C0D" builds 1h, 1Ch, 1C0h, then
    // 1C0Dh, the word of Enter.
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
