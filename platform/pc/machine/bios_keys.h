// The keys of an enhanced PC keyboard as INT 16h delivers them: key words (scan code high,
// character low) and the scan codes behind them, shared by the key script and the
// terminal's key decoder. For machines and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

/// The key word of a key: its scan code high, its character low.
constexpr uint16_t key_word(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>((scan << 8) | character);
}

inline constexpr uint16_t kEscKey = 0x011B;
inline constexpr uint16_t kEnterKey = 0x1C0D;
inline constexpr uint16_t kTabKey = 0x0F09;
inline constexpr uint16_t kBackspaceKey = 0x0E08;
inline constexpr uint16_t kSpaceKey = 0x3920;

/// The modifier a key is held with, as far as its scan code tells.
enum class KeyModifier : uint8_t { kNone, kShift, kCtrl, kAlt };

/// The keys of the editing and cursor blocks.
enum class EditingKey : uint8_t {
  kHome,
  kUp,
  kPgUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPgDn,
  kIns,
  kDel
};

/// The scan code of an editing or cursor key with `modifier` (Shift changes nothing).
constexpr uint8_t editing_scan(EditingKey key, KeyModifier modifier) {
  struct Scans {
    uint8_t plain, ctrl, alt;
  };
  // clang-format off
  constexpr Scans kScans[] = {
    //           plain  ctrl  alt
    /* Home  */ { 0x47, 0x77, 0x97 },
    /* Up    */ { 0x48, 0x8D, 0x98 },
    /* PgUp  */ { 0x49, 0x84, 0x99 },
    /* Left  */ { 0x4B, 0x73, 0x9B },
    /* Right */ { 0x4D, 0x74, 0x9D },
    /* End   */ { 0x4F, 0x75, 0x9F },
    /* Down  */ { 0x50, 0x91, 0xA0 },
    /* PgDn  */ { 0x51, 0x76, 0xA1 },
    /* Ins   */ { 0x52, 0x92, 0xA2 },
    /* Del   */ { 0x53, 0x93, 0xA3 },
  };
  // clang-format on
  const Scans& s = kScans[static_cast<int>(key)];
  return modifier == KeyModifier::kAlt ? s.alt : modifier == KeyModifier::kCtrl ? s.ctrl : s.plain;
}

/// The scan code of function key F`number` (1..12) with `modifier`.
constexpr uint8_t function_scan(int number, KeyModifier modifier) {
  struct Scans {
    uint8_t f1, f11;  // F2..F10 follow F1, F12 follows F11
  };
  // clang-format off
  constexpr Scans kScans[] = {
    //            F1    F11
    /* alone */ { 0x3B, 0x85 },
    /* Shift */ { 0x54, 0x87 },
    /* Ctrl  */ { 0x5E, 0x89 },
    /* Alt   */ { 0x68, 0x8B },
  };
  // clang-format on
  const Scans& s = kScans[static_cast<int>(modifier)];
  return static_cast<uint8_t>(number <= 10 ? s.f1 + number - 1 : s.f11 + number - 11);
}

/// The scan code of the US keyboard's key that types the printable character `c`
/// (20h..7Eh), shifted or not (IBM PC/AT scan code set 1); 0 for any other character.
constexpr uint8_t printable_scan(uint8_t c) {
  // clang-format off
  constexpr uint8_t kScans[95] = {
    //       x0    x1    x2    x3    x4    x5    x6    x7    x8    x9    xA    xB    xC    xD    xE    xF
    /* 2 */ 0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    /* 3 */ 0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    /* 4 */ 0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    /* 5 */ 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    /* 6 */ 0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    /* 7 */ 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
  };
  // clang-format on
  return c >= 0x20 && c <= 0x7E ? kScans[c - 0x20] : 0;
}

/// The BIOS key word for one key-script token, or nothing when the token is unknown.
std::optional<uint16_t> key_from_token(std::string_view token);

}  // namespace platform
