// The terminal machine: the program's page on a real terminal, drawn with the strings of
// its terminfo description, keys from it. Its decisions (video mode, colours, glyphs,
// layout, painting, key decoding) are pure functions of strings and numbers, declared here
// so tests reach them without a terminal; only terminal_machine.cpp talks to terminfo.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image.h"

namespace platform::terminal {

// ---------------------------------------------------------------------------------------
// Choices from the terminal's description and the environment

/// What terminfo says about the terminal.
struct TerminalFacts {
  bool described = false;          // a terminfo entry for TERM was found
  bool cursor_addressing = false;  // it has "cup"
  int colours = -1;                // "colors"; negative when absent
  int colour_pairs = -1;           // "pairs"; negative when absent
  bool no_color = false;           // NO_COLOR is set to a non-empty value
  bool rgb = false;                // "RGB": colour numbers are 0xRRGGBB values (direct colour)
};

/// How the description was looked up, so that a refusal can say what was missing.
struct TerminalLookup {
  std::optional<std::string> term;  // TERM, when it is set
  /// Why there is no description (TerminalFacts::described is false).
  enum class Missing : uint8_t { kEntry, kHardcopy, kDatabase, kTerminal };
  Missing missing = Missing::kEntry;
};

/// How the attribute colours reach the terminal.
enum class ColourScheme : uint8_t {
  kNone,       // attributes only: normal, bright, underline, reverse, blink
  kEightBold,  // 8 colours; the bright foregrounds as bold
  kSixteen,    // 16 foreground colours of the terminal's own
  kCube,       // the PC's 16 colours as the nearest of the 256-colour cube and grey ramp
  kDirect,     // the PC's 16 colours exactly, as 24-bit RGB
};

/// Video mode the terminal offers: 0 without cursor addressing (the program refuses it),
/// 2 when NO_COLOR asks for none, 3 with colour, 7 without.
uint8_t video_mode_for(const TerminalFacts& facts);
/// Why video_mode_for(facts) is 0, in a user's words ("TERM=dumb cannot place the
/// cursor"); "" when the mode is one the program uses.
std::string video_mode_problem(const TerminalFacts& facts, const TerminalLookup& lookup);
/// The colour scheme of `mode` on a terminal of `colours` colours and `pairs` pairs;
/// `rgb`: its description has "RGB" (direct colour).
ColourScheme colour_scheme_for(uint8_t mode, int colours, int pairs, bool rgb = false);
/// Whether COLORTERM says the terminal takes 24-bit colour ("truecolor" or "24bit").
bool asks_for_true_colour(const char* colorterm);
/// The direct-colour description of the terminal `term` names ("xterm-256color" gives
/// "xterm-direct", "tmux" gives "tmux-direct"); "" when `term` is one already, or empty.
std::string direct_colour_description(std::string_view term);
/// Milliseconds to wait after Esc for the rest of a key's sequence: ESCDELAY when it is
/// a number, 25 otherwise.
int esc_delay_ms(const char* escdelay);
/// Whether a locale's character set (nl_langinfo(CODESET)) is UTF-8.
bool is_utf8_codeset(std::string_view codeset);
/// A terminfo string without its padding ("$<5>", "$<2*/>"), which only curses' tputs
/// understands: the bytes to write to the terminal directly.
std::string without_padding(std::string_view capability);

// ---------------------------------------------------------------------------------------
// Cells

/// How one attribute byte is drawn. Colours are terminfo colour numbers: 0..15 in the
/// terminal's own palette, 16..255 of the cube for kCube, 0xRRGGBB for kDirect; -1 in the
/// schemes without colour.
struct CellStyle {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool underline = false;
  bool reverse = false;
  bool hidden = false;  // the character is not drawn, only its ground
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};
CellStyle cell_style(ColourScheme scheme, uint8_t attr);
/// Curses colour number of a CGA colour 0..7 (curses orders red before blue).
int curses_colour(int cga);
/// The PC's own colour 0..15 (its CGA and VGA text palette) as 0xRRGGBB.
uint32_t pc_rgb(int colour);
/// The colour of the xterm 256-colour cube and grey ramp (16..255) nearest to `rgb`, by
/// the squared distance of the red, green and blue components.
int nearest_cube_colour(uint32_t rgb);

/// The printable ASCII character that best resembles a code page 437 glyph.
char ascii_look_alike(uint8_t code);

/// Whether `page` is still the blank page a run starts with (blanks in attribute 07h).
bool is_blank_page(std::span<const uint8_t> page);

/// Where the 80x25 page goes on a terminal of `rows` x `cols`: whole and centred on 25
/// rows or more; on exactly 24, rows 2..25 from the top (the title row left out), centred
/// across; on fewer rows or fewer than 80 columns, not at all.
struct Layout {
  bool fits = false;
  int top = 0;        // terminal row (from 0) of the first page row shown
  int left = 0;       // terminal column (from 0) of page column 1
  int first_row = 0;  // the first page row shown (from 0)
  friend bool operator==(const Layout&, const Layout&) = default;
};
Layout page_layout(int rows, int cols);
/// The one line shown while the terminal is too small, ending "Ctrl+C quits".
std::string size_notice(int rows, int cols);

// ---------------------------------------------------------------------------------------
// Painting

/// How the terminal is turned to one look of a cell (an attribute byte, as a scheme draws
/// it). The painter sends only what differs from the look the terminal is in.
struct Look {
  uint8_t attributes = 0;  // bold, blink, underline, reverse: a bit each, as `set` sets them
  std::string set;         // sets exactly `attributes` from none ("" when there are none)
  std::string fg;          // the foreground colour's sequence, "" in the schemes without
  std::string bg;          // the background colour's sequence
  bool hidden = false;     // the characters are drawn as blanks
  bool erases = false;     // erasing the rest of a line in this look leaves its blanks
  friend bool operator==(const Look&, const Look&) = default;
};

/// The terminal's strings the painter sends, padding taken out.
struct PaintStrings {
  std::function<std::string(int row, int col)> move;  // to terminal row, column (from 0)
  std::function<std::string(int col)> column;         // to a column of the row; "" if none
  std::string reset;                                  // all attributes and colours off
  std::string clear;                                  // the whole screen blank
  std::string erase_rest;             // the rest of the line blank; "" when a look cannot use it
  bool moves_in_looks = true;         // the cursor moves safely with attributes on
  bool last_column_moves_on = false;  // writing a row's last column moves to the next row
  std::string margins_off;            // stops that move, "" when the terminal cannot
  std::string margins_on;
  // Scrolling, for rows that moved: the region (terminal rows, from 0) that scroll_up at its
  // last row and scroll_down at its first move up or down one. No function: no scrolling.
  std::function<std::string(int top, int bottom)> scroll_region;
  std::string scroll_up;
  std::string scroll_down;
  std::array<Look, 256> looks;          // by attribute byte
  std::array<std::string, 256> glyphs;  // by character code
};

/// `second` appended to `first`, in one SGR sequence where `first` ends with one and
/// `second` is one ("\x1b[97m" and "\x1b[44m" give "\x1b[97;44m").
std::string merged_sgr(std::string_view first, std::string_view second);

/// Turns what the terminal shows into the page in few bytes: it draws only the changed
/// cells, all of one look before the next, so that each look is set once, and it keeps
/// track of the terminal's look and cursor between calls.
class Painter {
 public:
  explicit Painter(PaintStrings strings);
  /// The bytes that turn the terminal from `shown` to `page` (both kPageBytes, as the
  /// video memory keeps them) where `layout` puts it on a terminal of `rows` x `cols`;
  /// an empty `shown` draws every cell.
  std::string paint(std::span<const uint8_t> page, std::span<const uint8_t> shown,
                    const Layout& layout, int rows, int cols);
  /// The bytes that blank the screen, in no look.
  std::string clear();
  /// The bytes that take the cursor to terminal `row`, `col`.
  std::string move_cursor(int row, int col);
  /// Something else wrote to the terminal: its look and cursor are not known.
  void forget();

 private:
  struct Run {
    int row;  // terminal row
    int col;  // terminal column of the first cell
    int page_row;
    int page_col;
    int cells;   // drawn one by one
    bool erase;  // the blanks after them are left to erase_rest
    int look;
  };
  std::string scroll(std::span<const uint8_t> page, std::span<uint8_t> known,
                     std::array<bool, kPageRows>& whole, const Layout& layout, int rows, int cols);
  std::string to_look(int look);
  std::string go_to(int row, int col);
  std::string cells(std::span<const uint8_t> page, const Run& run, int rows, int cols);
  std::size_t glyph_bytes(uint8_t character, int look) const;

  PaintStrings strings_;
  std::array<int, 256> look_of_{};  // attribute byte -> the first attribute of its look
  bool look_known_ = false;
  Look look_;     // the terminal's look, when known
  int row_ = -1;  // the terminal's cursor; -1 when not known
  int col_ = -1;
};

// ---------------------------------------------------------------------------------------
// Keys

/// Turns the bytes a terminal sends into BIOS key words (scan code high, character low).
/// Bytes that could begin a longer sequence are held until more arrive or `timeout()`
/// says the Esc delay passed.
class KeyDecoder {
 public:
  /// `utf8`: input is UTF-8; otherwise bytes from 80h up are Latin-1.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}
  void feed(uint8_t byte);
  /// No byte arrived within the Esc delay.
  void timeout();
  /// Bytes are held that may still become part of a longer key.
  bool waiting() const { return !pending_.empty(); }
  /// The next decoded key, in the order typed.
  std::optional<uint16_t> take();

 private:
  void feed_fresh(uint8_t byte);
  void finish_escape(uint8_t final_byte);
  void finish_utf8();
  void emit(uint16_t word) { keys_.push_back(word); }

  bool utf8_;
  std::string pending_;
  std::size_t utf8_length_ = 0;
  bool discarding_ = false;   // the rest of a sequence too long to be a key
  std::size_t x10_rest_ = 0;  // bytes still to come of an X10 mouse report the delay cut
  std::deque<uint16_t> keys_;
};

// ---------------------------------------------------------------------------------------
// The machine

/// The terminal machine over the controlling terminal, for a run whose standard input is
/// a terminal.
std::unique_ptr<Machine> make_terminal_machine(ImageDrives drives);

}  // namespace platform::terminal
