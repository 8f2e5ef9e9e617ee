// What the terminal machine offers, decided from the terminal's description and the
// environment alone.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "terminal.h"

namespace platform::terminal {
namespace {

constexpr int kDefaultEscDelayMs = 25;
constexpr int kLongestEscDelayMs = 10000;
constexpr int kSixteenColourPairs = 16 * 8;  // every foreground on every background
constexpr int kEightColourPairs = 8 * 8;
constexpr int kCubeColours = 256;
// Direct colour packs 8 bits of red, green and blue into each colour number.
constexpr int kDirectColours = 1 << 24;

}  // namespace

uint8_t video_mode_for(const TerminalFacts& facts) {
  if (!facts.described || !facts.cursor_addressing) {
    return 0;
  }
  if (facts.no_color) {
    return 2;
  }
  return colour_scheme_for(3, facts.colours, facts.colour_pairs) == ColourScheme::kNone ? 7 : 3;
}

std::string video_mode_problem(const TerminalFacts& facts, const TerminalLookup& lookup) {
  if (video_mode_for(facts) != 0) {
    return {};
  }
  if (!lookup.term || lookup.term->empty()) {
    return "TERM is not set";
  }
  const std::string term = "TERM=" + *lookup.term;
  if (facts.described) {
    return term + " cannot place the cursor";
  }
  switch (lookup.missing) {
    case TerminalLookup::Missing::kEntry:
      break;
    case TerminalLookup::Missing::kHardcopy:
      return term + " is a hardcopy terminal, which cannot place the cursor";
    case TerminalLookup::Missing::kDatabase:
      return term + " cannot be looked up: no terminfo database was found";
    case TerminalLookup::Missing::kTerminal:
      return "the terminal could not be opened";
  }
  return term + " is unknown to terminfo";
}

ColourScheme colour_scheme_for(uint8_t mode, int colours, int pairs, bool rgb) {
  if (mode != 3) {
    return ColourScheme::kNone;
  }
  // Pair 0 cannot be redefined on every terminal, so 16 colours need one pair more than
  // their combinations; 8 colours use pair 0 for light grey on black. From 256 colours up
  // the page is drawn in the PC's own colours, not the terminal's palette, which users
  // and themes change (xterm's own light grey is #E5E5E5, under white text).
  if (rgb && colours >= kDirectColours && pairs > kSixteenColourPairs) {
    return ColourScheme::kDirect;
  }
  if (colours >= kCubeColours && pairs > kSixteenColourPairs) {
    return ColourScheme::kCube;
  }
  if (colours >= 16 && pairs > kSixteenColourPairs) {
    return ColourScheme::kSixteen;
  }
  if (colours >= 8 && pairs >= kEightColourPairs) {
    return ColourScheme::kEightBold;
  }
  return ColourScheme::kNone;
}

bool asks_for_true_colour(const char* colorterm) {
  if (colorterm == nullptr) {
    return false;
  }
  const std::string_view value = colorterm;
  return value == "truecolor" || value == "24bit";
}

std::string direct_colour_description(std::string_view term) {
  // terminfo names a terminal's variants by suffix: xterm, xterm-256color, xterm-direct.
  constexpr std::string_view kIndexed = "-256color";
  constexpr std::string_view kDirect = "-direct";
  if (term.empty() || term.find(kDirect) != std::string_view::npos) {
    return {};
  }
  if (term.ends_with(kIndexed)) {
    term.remove_suffix(kIndexed.size());
  }
  return std::string(term) + std::string(kDirect);
}

int esc_delay_ms(const char* escdelay) {
  if (escdelay == nullptr) {
    return kDefaultEscDelayMs;
  }
  const char* end = escdelay + std::strlen(escdelay);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(escdelay, end, value);
  if (ec != std::errc() || ptr != end || ptr == escdelay || value < 0) {
    return kDefaultEscDelayMs;
  }
  return std::min(value, kLongestEscDelayMs);
}

bool is_utf8_codeset(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return name == "utf8";
}

std::string without_padding(std::string_view capability) {
  // Padding is "$<", a number of milliseconds (a decimal point allowed), "*" and "/"
  // optionally, and ">".
  std::string bytes;
  std::size_t at = 0;
  while (at < capability.size()) {
    const std::size_t start = capability.find("$<", at);
    if (start == std::string_view::npos) {
      break;
    }
    const std::size_t end = capability.find('>', start + 2);
    const std::string_view inside = end == std::string_view::npos
                                        ? std::string_view()
                                        : capability.substr(start + 2, end - start - 2);
    const bool padding = !inside.empty() && std::isdigit(static_cast<unsigned char>(inside[0])) &&
                         inside.find_first_not_of("0123456789.*/") == std::string_view::npos;
    const std::size_t next = padding ? end + 1 : start + 2;
    bytes.append(capability.substr(at, start - at));
    if (!padding) {
      bytes.append("$<");
    }
    at = next;
  }
  bytes.append(capability.substr(at));
  return bytes;
}

}  // namespace platform::terminal
