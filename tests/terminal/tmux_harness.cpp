// The tmux harness: pictures parsed from capture-pane -e and from QUELBY_SCREEN snapshots,
// and a private tmux server to run the program in.
#include "tmux_harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "terminal.h"
#include "text.h"

namespace harness {
namespace {

// The page size of a snapshot. The parsers count lines and columns by these and do not take the
// size from the text.
constexpr int kRows = 25;
constexpr int kCols = 80;

// ANSI colour numbers 0..7 as CGA colours (ANSI has red at 1, CGA has blue).
constexpr int kAnsiToCga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC's 16 colours in CGA order, as a 256-colour terminal is told them: the cube's
// nearest, and 24-bit RGB (black and blue a step of green above the palette's numbers).
constexpr int kPcCube[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                             240, 63, 83, 87, 203, 207, 227, 231};
constexpr int kPcRgb[16] = {0x000100, 0x0001AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                            0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                            0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The ANSI colour number (0..15) of the PC colour that `table` gives as `value`; 99 for none.
int ansi_of_pc(const int (&table)[16], int value) {
  // The index is the CGA number, and the colour table serves in this direction too because it is
  // its own inverse. Cube colour 227 is found at index 14, which is 6 with the bright bit, and
  // gives 3 | 8 = 11.
  for (int cga = 0; cga < 16; ++cga) {
    if (table[cga] == value) {
      return kAnsiToCga[cga & 7] | (cga & 8);
    }
  }
  return 99;
}

// Always two capital digits of the low eight bits, so that a cell takes the same width in each
// attribute row and rows compare as plain strings.
std::string hex2(int value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[(value >> 4) & 0x0F], kHex[value & 0x0F]};
}

// The length of the UTF-8 character at byte `at` of `text`; a byte that begins none is one.
std::size_t char_length(std::string_view text, std::size_t at) {
  // A decoded length of 0 means malformed input. Counting it as one byte keeps the callers' loops
  // moving forward.
  char32_t cp = 0;
  const std::size_t n = text::decode_utf8(text, at, cp);
  return n != 0 ? n : 1;
}

// The UTF-8 characters of `text`, one string each.
std::vector<std::string> glyphs_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = char_length(text, i);
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The look of attribute `attr` on a monochrome terminal, as the pane shows it: bold 1,
// underline 2, reverse 4, blink 8.
int mono_look(const platform::terminal::CellStyle& s) {
  // The bits must agree with those in Sgr::cell, since the two sides are compared as text. The
  // hidden flag has no bit: parse_snapshots turns such a glyph into a space instead.
  return (s.bold ? 1 : 0) | (s.underline ? 2 : 0) | (s.reverse ? 4 : 0) | (s.blink ? 8 : 0);
}

// The attributes in force while a capture is read from left to right. A fresh object is the state
// after a reset, which is how code 0 is carried out.
struct Sgr {
  int fg = -1;  // -1: the terminal's own; 0..15; 99: a colour no cell should have
  int bg = -1;
  bool fg_pc = false;  // given as the PC's own colour, not as one of the palette
  bool bg_pc = false;
  bool bold = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;

  // First the text is split into numbers, then the numbers are carried out in order. "1;38;5;227"
  // becomes 1, 38, 5, 227: bold goes on, and the last three set the ink to 11, marked as a PC
  // colour.
  void apply(std::string_view params) {
    std::vector<int> p;
    int value = 0;
    bool any = false;
    for (const char c : params) {
      if (c == ';' || c == ':') {
        // A parameter left empty counts as 0.
        p.push_back(any ? value : 0);
        value = 0;
        any = false;
      } else if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        any = true;
      }
    }
    // The last number has no separator after it. For an empty list this adds the single 0 that
    // makes "ESC[m" a reset.
    p.push_back(any ? value : 0);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int code = p[i];
      if (code == 0) {
        *this = Sgr{};
      } else if (code == 1) {
        bold = true;
      } else if (code == 4) {
        underline = true;
      } else if (code == 5) {
        blink = true;
      } else if (code == 7) {
        reverse = true;
      } else if (code == 22) {
        bold = false;
      } else if (code == 24) {
        underline = false;
      } else if (code == 25) {
        blink = false;
      } else if (code == 27) {
        reverse = false;
      } else if (code >= 30 && code <= 37) {
        set(true, code - 30, false);
      } else if (code == 39) {
        set(true, -1, false);
      } else if (code >= 40 && code <= 47) {
        set(false, code - 40, false);
      } else if (code == 49) {
        set(false, -1, false);
      } else if (code >= 90 && code <= 97) {
        set(true, code - 90 + 8, false);
      } else if (code >= 100 && code <= 107) {
        set(false, code - 100 + 8, false);
      } else if (code == 38 || code == 48) {
        // Stays 99 when the colour is given in a form that is not understood.
        int colour = 99;
        bool pc = false;
        if (i + 2 < p.size() && p[i + 1] == 5) {
          // Numbers below 16 belong to the terminal's own palette and are kept as they are; from
          // 16 on the number has to be one of the PC's colours in the cube.
          pc = p[i + 2] >= 16;
          colour = pc ? ansi_of_pc(kPcCube, p[i + 2]) : p[i + 2];
          // The numbers used up here must be skipped, or the 5 would be read next as blink.
          i += 2;
        } else if (i + 4 < p.size() && p[i + 1] == 2) {
          // Red, green and blue are packed as in the table: 170, 85, 0 makes 0xAA5500, at index 6,
          // which is ANSI 3.
          colour = ansi_of_pc(kPcRgb, (p[i + 2] << 16) | (p[i + 3] << 8) | p[i + 4]);
          pc = true;
          i += 4;
        } else {
          // Where this colour ends is unknown, so the remaining numbers are dropped and not taken
          // for codes of their own.
          i = p.size();
        }
        set(code == 38, colour, pc);
      }
    }
  }

  // The flag is replaced together with the colour, so a later palette colour or a return to the
  // default also ends the mark of a PC colour.
  void set(bool foreground, int colour, bool pc) {
    (foreground ? fg : bg) = colour;
    (foreground ? fg_pc : bg_pc) = pc;
  }

  std::string cell(Looks looks) const {
    if (looks == Looks::kPcColour && (!fg_pc || !bg_pc)) {
      return "??";
    }
    if (looks == Looks::kMonochrome) {
      if (fg != -1 || bg != -1) {
        return "??";
      }
      return hex2((bold ? 1 : 0) | (underline ? 2 : 0) | (reverse ? 4 : 0) | (blink ? 8 : 0));
    }
    // The terminal's own colours are read as light grey on black, which is attribute 0x07.
    const int f = fg < 0 ? 7 : fg;
    const int b = bg < 0 ? 0 : bg;
    // The ground has three bits in an attribute, so a bright ground cannot be expressed; neither
    // can reverse or underline.
    if (f > 15 || b > 7 || reverse || underline) {
      return "??";
    }
    // A bright ink may arrive as colours 8 to 15 or as bold. Ink 3 with bold on ground 1 gives 6 |
    // 8 = 0x0E and ground 4, together 0x4E.
    const int cga_fg = kAnsiToCga[f & 7] | ((f & 8) != 0 || bold ? 8 : 0);
    return hex2(cga_fg | kAnsiToCga[b] << 4 | (blink ? 0x80 : 0));
  }
};

// `rows` rows of the page's 80 cells from (top, left) of a capture-pane -e picture.
Picture parse_capture(const std::string& text, Looks looks, int top, int left, int rows) {
  Picture picture;
  Sgr sgr;  // tmux carries the attributes over from one line to the next
  std::istringstream in(text);
  std::string line;
  // The lines above the page are parsed as well, though not kept, because attributes set there may
  // still hold on the page's first row.
  for (int row = 0; row < top + rows; ++row) {
    // A capture with too few lines is continued with empty ones, so the picture always has the
    // number of rows asked for.
    if (!std::getline(in, line)) {
      line.clear();
    }
    std::string glyphs;
    std::string attributes;
    int col = 0;
    for (std::size_t i = 0; i < line.size() && col < left + kCols;) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const std::size_t end =
            line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@`{|}~", i + 2);
        // A sequence cut off by the end of the line has no final letter; the rest of the line is
        // given up.
        if (end == std::string::npos) {
          break;
        }
        // Other sequences are stepped over: they change no attribute and take up no column.
        if (line[end] == 'm') {
          sgr.apply(std::string_view(line).substr(i + 2, end - i - 2));
        }
        i = end + 1;
        continue;
      }
      const std::size_t n = char_length(line, i);
      // Characters left of the page are counted but not kept. Each character is taken to fill one
      // column.
      if (col >= left) {
        glyphs += line.substr(i, n);
        attributes += sgr.cell(looks);
      }
      ++col;
      i += n;
    }
    // The two spaces are no hexadecimal pair, so a missing cell cannot pass for a blank one drawn
    // with attribute 07.
    for (; col < left + kCols; ++col) {
      glyphs += ' ';
      attributes += "  ";  // beyond what the pane holds
    }
    if (row >= top) {
      picture.glyphs.push_back(glyphs);
      picture.attributes.push_back(attributes);
    }
  }
  return picture;
}

int sequence_number() {
  // The cases of a table may each run their own server at once.
  static std::atomic<int> n{0};
  // The atomic increment gives each caller in this process a number of its own, starting at 1,
  // even from several threads.
  return ++n;
}

}  // namespace

// A cursor of "any" on either side matches every cursor. Equality is therefore not transitive:
// "hidden" and "3 4" both equal "any" but not each other.
bool operator==(const Picture& a, const Picture& b) {
  const bool cursors_agree = a.cursor == b.cursor || a.cursor == "any" || b.cursor == "any";
  return a.glyphs == b.glyphs && a.attributes == b.attributes && cursors_agree;
}

std::string difference(const Picture& expected, const Picture& actual) {
  std::ostringstream out;
  // Rows are compared by index in both pictures, so different heights are reported alone. The
  // attributes are expected to have as many rows as the glyphs.
  if (expected.glyphs.size() != actual.glyphs.size()) {
    out << "rows expected " << expected.glyphs.size() << ", actual " << actual.glyphs.size()
        << "\n";
    return out.str();
  }
  int shown = 0;
  // Six differing rows are enough for a failure message; a shifted page would otherwise print all
  // of them.
  for (std::size_t at = 0; at < expected.glyphs.size() && shown < 6; ++at) {
    const int row = static_cast<int>(at);
    const bool glyphs_differ = expected.glyphs.at(at) != actual.glyphs.at(at);
    const bool attributes_differ = expected.attributes.at(at) != actual.attributes.at(at);
    if (glyphs_differ || attributes_differ) {
      out << "row " << row + 1 << (glyphs_differ ? " glyphs" : "")
          << (attributes_differ ? " attributes" : "") << "\n  expected " << expected.glyphs[at]
          << "\n           " << expected.attributes[at] << "\n  actual   " << actual.glyphs[at]
          << "\n           " << actual.attributes[at] << "\n";
      ++shown;
    }
  }
  if (expected.cursor != actual.cursor) {
    out << "cursor expected " << expected.cursor << ", actual " << actual.cursor << "\n";
  }
  return out.str();
}

// Gives the page as a 24-row terminal shows it. The page must have at least one row. A cursor at
// "5 10" becomes "4 10", and one on the title row has nowhere to be shown and becomes hidden.
Picture without_title(const Picture& page) {
  Picture shown;
  shown.glyphs.assign(page.glyphs.begin() + 1, page.glyphs.end());
  shown.attributes.assign(page.attributes.begin() + 1, page.attributes.end());
  std::istringstream cursor(page.cursor);
  int row = 0;
  int col = 0;
  // A word in place of the row makes the extraction fail, which is how the cursors without a
  // position reach the other branch.
  if (cursor >> row >> col) {
    shown.cursor = row == 1 ? "hidden" : std::to_string(row - 1) + " " + std::to_string(col);
  } else {
    shown.cursor = page.cursor;  // "hidden" or "any"
  }
  return shown;
}

// A snapshot is a line starting with "screen ", 25 rows of characters, a heading, 25 rows of
// attributes with two digits per cell, and a cursor line. Lines before such a start are skipped.
// The reads must keep this order, since each takes the next line of the same stream.
std::vector<Picture> parse_snapshots(const std::string& text, Looks looks) {
  std::vector<Picture> pictures;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("screen ")) {
      continue;
    }
    Picture p;
    std::vector<std::vector<std::string>> cells;
    // The row count is tested before the line is read; the other way round, the loop would swallow
    // the line after the last row.
    for (int row = 0; row < kRows && std::getline(in, line); ++row) {
      cells.push_back(glyphs_of(line));
    }
    std::getline(in, line);  // "attributes"
    for (int row = 0; row < kRows && std::getline(in, line); ++row) {
      std::string glyphs;
      std::string attributes;
      for (int col = 0; col < kCols; ++col) {
        const auto c = static_cast<std::size_t>(col);
        // Column 79 is at characters 158 and 159. Text that is not hexadecimal makes stoi throw,
        // and at() below throws for a row with too few characters.
        const int attr = std::stoi(line.substr(c * 2, 2), nullptr, 16);
        std::string glyph = cells.at(static_cast<std::size_t>(row)).at(c);
        if (looks != Looks::kMonochrome) {
          attributes += hex2(attr);
        } else {
          // Snapshots hold colour attributes even for a monochrome run, so the expected look is
          // worked out with the same function the program's cell styles are tested by.
          const platform::terminal::CellStyle s = platform::terminal::cell_style(
              platform::terminal::ColourScheme::kNone, static_cast<uint8_t>(attr));
          if (s.hidden) {
            glyph = " ";
          }
          attributes += hex2(mono_look(s));
        }
        glyphs += glyph;
      }
      p.glyphs.push_back(glyphs);
      p.attributes.push_back(attributes);
    }
    std::getline(in, line);  // "cursor ROW COL LOOK"
    std::istringstream cursor(line.substr(7));
    int row = 0;
    int col = 0;
    std::string look;
    cursor >> row >> col >> look;
    // A position outside the page counts as hidden, whatever look is recorded with it.
    p.cursor = look == "hidden" || row > kRows || col > kCols
                   ? "hidden"
                   : std::to_string(row) + " " + std::to_string(col);
    pictures.push_back(p);
  }
  return pictures;
}

Run shell(const std::string& command) {
  Run run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  // The output is read to its end before pclose, so the command is not cut short by a closed pipe.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    run.out.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  // A status of -1 means that the shell did not exit normally.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Between single quotes the shell takes every character as it is, except the quote. That one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The file may still be growing, so it is read anew each time until the end mark is its last text.
// The mark is removed before the text is returned.
std::string read_record(const std::filesystem::path& path) {
  std::string text;
  // Long enough for a loaded machine; the end usually comes within milliseconds.
  for (int tries = 0; tries < 2000; ++tries) {
    text = fixture::read_text(path);
    if (text.ends_with(kRecordEnd)) {
      text.resize(text.size() - std::string_view(kRecordEnd).size());
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What did arrive is returned with a note, so that a comparison fails and shows how far the
  // record came.
  return text + "\n(the record never ended)";
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is closed on return, so the bytes are in the file before a command is started that
  // reads it.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

HeadlessRun run_headless(const TempDir& dir, const std::string& image, const std::string& keys,
                         const std::string& video_mode, Looks looks) {
  // The file names are fixed, so a second run in the same directory replaces the image and keys of
  // the first.
  write_file(dir / "headless.img", image);
  write_file(dir / "headless.keys", keys);
  const std::string command =
      "QUELBY_DRIVE_A=" + shell_quoted((dir / "headless.img").string()) +
      " QUELBY_DRIVE_B=" + shell_quoted((dir / "no-drive-b").string()) +
      " QUELBY_SCREEN=" + shell_quoted((dir / "headless.screens").string()) +
      " QUELBY_VIDEO_MODE=" + video_mode + " " + shell_quoted(QUELBY_BINARY) + " A: < " +
      shell_quoted((dir / "headless.keys").string()) + " > /dev/null 2>&1";
  HeadlessRun run;
  // The program's own output is discarded, so the echoed status is all that comes back. The shell
  // prints 128 + the signal for a program that a signal ended.
  const std::string status = shell(command + "; echo $?").out;
  run.status = status.empty() ? -1 : std::stoi(status);
  run.pictures = parse_snapshots(fixture::read_text(dir / "headless.screens"), looks);
  // Read after the program has ended, so this is the disk with the changes it made.
  run.image = fixture::read_text(dir / "headless.img");
  return run;
}

namespace {

// The system call that process `pid` sleeps in, as /proc/PID/syscall shows it: its number
// and its first three arguments (hexadecimal); nothing while the process runs.
std::optional<std::vector<std::string>> sleeping_in(int pid) {
  // The number comes first, so word 3 is the third argument. A process that is not asleep in a
  // call has fewer than four words here and gives nothing.
  std::istringstream in(fixture::read_text("/proc/" + std::to_string(pid) + "/syscall"));
  std::vector<std::string> words(4);
  for (std::string& word : words) {
    if (!(in >> word)) {
      return std::nullopt;  // "running", or no such process
    }
  }
  return words;
}

}  // namespace

// True when the program sleeps in a poll without a time limit. A poll with a limit does not count,
// because the program will then go on by itself and may still draw.
bool waits_for_input_only(int pid) {
  const std::optional<std::vector<std::string>> call = sleeping_in(pid);
  if (!call) {
    return false;
  }
  const long number = std::stol(call->at(0));
  const std::string& timeout = call->at(3);
#ifdef SYS_poll
  if (number == SYS_poll) {
    // An int of -1, however much of the register the kernel shows.
    return timeout == "0xffffffff" || timeout == "0xffffffffffffffff";
  }
#endif
  // The third argument of ppoll is a pointer to the time limit, and a null pointer means none.
  return number == SYS_ppoll && timeout == "0x0";
}

// The descriptor is not looked at: a sleep in a write to anything counts.
bool waits_to_write(int pid) {
  const std::optional<std::vector<std::string>> call = sleeping_in(pid);
  if (!call) {
    return false;
  }
  const long number = std::stol(call->at(0));
  return number == SYS_write || number == SYS_writev;
}

bool have_tmux() { return shell("command -v tmux >/dev/null 2>&1").status == 0; }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The process number and the sequence number keep servers apart, between test programs and within
// one. go_ is built from socket_, so socket_ has to be declared before it in the class.
Tmux::Tmux(const TempDir& dir, int cols, int rows)
    : socket_("quelby-test-" + std::to_string(::getpid()) + "-" +
              std::to_string(sequence_number())),
      config_(dir / "tmux.conf"),
      go_(dir / ("go-" + socket_)),
      cols_(cols),
      rows_(rows) {
  // Without the status line the pane has all the rows asked for, and remain-on-exit keeps the last
  // screen readable after the program has ended.
  write_file(config_, "set -g status off\nset -g remain-on-exit on\n");
  ::mkfifo(go_.c_str(), 0600);
}

Tmux::~Tmux() { tmux("kill-server"); }

// Only the standard output is returned; a failed command gives an empty string or less text than
// expected. The arguments go to the shell as they are, so callers must quote them. TMUX is unset
// so that the tests can run from inside another tmux.
std::string Tmux::tmux(const std::string& args) {
  // The shell itself becomes tmux: each call is one process less.
  return shell("unset TMUX; LC_ALL=C.UTF-8 exec tmux -L " + socket_ + " -f " +
               shell_quoted(config_.string()) + " " + args + " 2>/dev/null")
      .out;
}

void Tmux::start(const std::string& command, const std::filesystem::path& record) {
  // The pane waits until the recording runs, so that it catches the first byte.
  const std::string waiting = "read go < " + shell_quoted(go_.string()) + "; " + command;
  tmux("new-session -d -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) + " " +
       shell_quoted(waiting));
  if (!record.empty()) {
    // Quoted twice: the inner quotes are for the shell that tmux starts, the outer ones for the
    // shell that starts tmux.
    tmux("pipe-pane -o " + shell_quoted("cat > " + shell_quoted(record.string())));
  }
  // This has to come last, since it lets the command run. Opening the pipe for writing waits until
  // the pane's shell has opened it for reading, so the line cannot be lost.
  std::ofstream(go_) << "go\n";
}

// Names are tried first, then single characters, then a modifier with a key. The lower-case copy
// is used for comparing only; a single letter is typed in the case it was given.
void Tmux::send_key(const std::string& token) {
  std::string name;
  for (const char c : token) {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  struct Named {
    const char* token;
    const char* key;
  };
  static constexpr Named kNamed[] = {
      {"up", "Up"},       {"down", "Down"},  {"left", "Left"},        {"right", "Right"},
      {"home", "Home"},   {"end", "End"},    {"pgup", "PPage"},       {"pgdn", "NPage"},
      {"ins", "IC"},      {"del", "DC"},     {"tab", "Tab"},          {"return", "Enter"},
      {"enter", "Enter"}, {"esc", "Escape"}, {"backspace", "BSpace"}, {"space", "Space"},
  };
  for (const Named& n : kNamed) {
    if (name == n.token) {
      tmux(std::string("send-keys ") + n.key);
      return;
    }
  }
  if (token.size() == 1) {
    send_literal(token);
    return;
  }
  std::string key = token;
  for (const auto& [prefix, tmux_prefix] :
       {std::pair{"shift+", "S-"}, std::pair{"ctrl+", "C-"}, std::pair{"alt+", "M-"}}) {
    // At most one prefix is translated, as the token begins with just one. The length can be taken
    // from the lower-case form because lowering changes no byte count.
    if (name.starts_with(prefix)) {
      key = std::string(tmux_prefix) + token.substr(std::string_view(prefix).size());
    }
  }
  // "Ctrl+C" has become "C-C" and is sent as "C-c". The test for the dash leaves names such as
  // "S-F5" or "C-Up" alone.
  if (key.size() >= 2 && (key.back() >= 'A' && key.back() <= 'Z') && key[key.size() - 2] == '-') {
    key.back() = static_cast<char>(key.back() - 'A' + 'a');
  }
  tmux("send-keys " + shell_quoted(key));
}

// With -l the text is typed character by character: "Enter" arrives as five letters and not as the
// key.
void Tmux::send_literal(const std::string& text) { tmux("send-keys -l " + shell_quoted(text)); }

void Tmux::resize(int cols, int rows) {
  tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

Picture Tmux::picture(Looks looks, int top, int left, int rows) {
  // The pane and its cursor in one call, so that both are of the same moment: the cursor is
  // the last line.
  std::string pane =
      tmux("capture-pane -p -e -N \\; display -p '#{cursor_flag} #{cursor_x} #{cursor_y}'");
  // The newline after the cursor line is removed, so that the last one left is the one in front of
  // that line.
  if (!pane.empty() && pane.back() == '\n') {
    pane.pop_back();
  }
  const std::size_t last_line = pane.rfind('\n');
  std::istringstream cursor(last_line == std::string::npos ? "" : pane.substr(last_line + 1));
  // The pane's own final newline is kept. Without any newline the call gave no usable picture, and
  // the whole text is dropped.
  pane.erase(last_line == std::string::npos ? 0 : last_line + 1);
  Picture p = parse_capture(pane, looks, top, left, rows);
  // If the cursor line is missing, the flag stays 0 and the cursor counts as hidden.
  int flag = 0;
  int x = 0;
  int y = 0;
  cursor >> flag >> x >> y;
  // tmux counts from 0 on the terminal, pictures from 1 on the page. With top 2 and left 10, y 4
  // and x 11 give "3 2".
  p.cursor =
      flag == 0 ? "hidden" : std::to_string(y - top + 1) + " " + std::to_string(x - left + 1);
  return p;
}

std::string Tmux::text() { return tmux("capture-pane -p"); }

std::string Tmux::format(const std::string& wanted) {
  std::string out = tmux("display -p " + shell_quoted(wanted));
  while (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return out;
}

// The height of the expected picture sets how many rows are read, from the terminal's top left
// corner. The last picture seen is left in `last`, for the message when the wait fails.
bool Tmux::wait_for_picture(const Picture& expected, Looks looks, Picture& last) {
  return wait_for([&] {
    last = picture(looks, 0, 0, static_cast<int>(expected.glyphs.size()));
    return last == expected;
  });
}

bool Tmux::wait_until_input_read() {
  const std::optional<int> pid = program_pid();
  const std::string tty = format("#{pane_tty}");
  // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal.
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!pid || fd < 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return false;
  }
  // Both conditions are needed: the queue may be empty while the program still works on the last
  // key. The queue is looked at first, so a sleep seen afterwards comes after the keys were taken.
  const bool read = wait_for([&] {
    int unread = -1;
    return ::ioctl(fd, TIOCINQ, &unread) == 0 && unread == 0 && waits_for_input_only(*pid);
  });
  ::close(fd);
  return read;
}

// The pane's own process is the shell that waited for the go, so the program is looked for as its
// first child. There is no result before the program has started or once it has ended.
std::optional<int> Tmux::program_pid() {
  const std::string pane = format("#{pane_pid}");
  if (pane.empty()) {
    return std::nullopt;
  }
  std::istringstream children(fixture::read_text("/proc/" + pane + "/task/" + pane + "/children"));
  int pid = 0;
  if (children >> pid) {
    return pid;
  }
  return std::nullopt;
}

}  // namespace harness
