// The terminal machine: the page on the controlling terminal, drawn with the strings of
// its terminfo description, keys from it. This is the one source file that includes
// curses (for terminfo); its macros (TRUE, OK, ERR, KEY_*, box, and terminfo's
// capability names) stay here.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "image.h"
#include "terminal.h"
#include "terminal_events.h"
#include "terminal_restore.h"
#include "text.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

namespace platform::terminal {
namespace {

// DECSCUSR shapes; the PC's cursor blinks.
constexpr int kBlinkingBlock = 1;
constexpr int kBlinkingUnderline = 3;
constexpr uint16_t kCtrlCKey = 0x2E03;

// The terminfo string `name`, or empty when the terminal has none. Every string is written
// to the terminal directly, not through curses' tputs, so its padding is taken out here.
std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
    return {};
  }
  return without_padding(value);
}

// Opens the controlling terminal, so that standard output stays the program's own.
int open_terminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (const char* name = ::ttyname(STDIN_FILENO); name != nullptr) {
      fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  }
  return fd;
}

// Whether the description set up last takes colours as 0xRRGGBB: its "RGB", with no more
// than 256 numbers kept for the palette ("CO"), which the PC's colours are kept above.
bool has_rgb() {
  constexpr int kMostIndexed = 256;
  return tigetflag("RGB") > 0 && tigetnum("CO") <= kMostIndexed;
}

// The direct-colour description to use in place of TERM's, when COLORTERM asks for 24-bit
// colour and TERM names an indexed one of 256 colours; "" when there is none, or it is not
// needed. `facts` then tell its colours. It describes the same terminal, whose other
// capabilities are TERM's.
std::string direct_description(int fd, TerminalFacts& facts,
                               const std::optional<std::string>& term) {
  if (!asks_for_true_colour(std::getenv("COLORTERM")) || facts.rgb || !term ||
      colour_scheme_for(3, facts.colours, facts.colour_pairs) != ColourScheme::kCube) {
    return {};
  }
  const std::string name = direct_colour_description(*term);
  int status = 0;
  if (name.empty() || setupterm(name.c_str(), fd, &status) != OK) {
    return {};
  }
  const int colours = tigetnum("colors");
  const int pairs = tigetnum("pairs");
  const bool usable = has_rgb() && !capability("cup").empty() &&
                      colour_scheme_for(3, colours, pairs, true) == ColourScheme::kDirect;
  del_curterm(cur_term);
  if (!usable) {
    return {};
  }
  facts.rgb = true;
  facts.colours = colours;
  facts.colour_pairs = pairs;
  return name;
}

// `description` is set to the terminfo name curses is to use instead of TERM, if any.
TerminalFacts read_facts(int fd, TerminalLookup& lookup, std::string& description) {
  TerminalFacts facts;
  const char* no_color = std::getenv("NO_COLOR");
  facts.no_color = no_color != nullptr && *no_color != '\0';
  if (const char* term = std::getenv("TERM"); term != nullptr) {
    lookup.term = term;
  }
  int status = 0;
  if (fd < 0) {
    lookup.missing = TerminalLookup::Missing::kTerminal;
    return facts;
  }
  if (setupterm(nullptr, fd, &status) != OK) {
    lookup.missing = status == 1    ? TerminalLookup::Missing::kHardcopy
                     : status == -1 ? TerminalLookup::Missing::kDatabase
                                    : TerminalLookup::Missing::kEntry;
    return facts;
  }
  facts.described = true;
  facts.cursor_addressing = !capability("cup").empty();
  facts.colours = tigetnum("colors");
  facts.colour_pairs = tigetnum("pairs");
  facts.rgb = has_rgb();
  // curses sets the terminal up afresh when it starts.
  del_curterm(cur_term);
  description = direct_description(fd, facts, lookup.term);
  return facts;
}

// A terminfo string (from capability(), so without padding) with its parameters put in;
// "" when the description has no such string.
std::string expanded(const std::string& format, int first, int second = 0) {
  if (format.empty()) {
    return {};
  }
  const char* bytes = tiparm(format.c_str(), first, second);
  return bytes == nullptr ? std::string() : std::string(bytes);
}

// The UTF-8 bytes of `code_point`, which is below 10000h.
std::string utf8(uint32_t code_point) {
  std::string bytes;
  if (code_point < 0x80) {
    bytes += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes += static_cast<char>(0xC0 | (code_point >> 6));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | (code_point >> 12));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return bytes;
}

// Look attribute bits.
constexpr uint8_t kBold = 1;
constexpr uint8_t kBlink = 2;
constexpr uint8_t kUnderline = 4;
constexpr uint8_t kReverse = 8;

class TerminalMachine : public ImageMachine {
 public:
  explicit TerminalMachine(ImageDrives drives) : ImageMachine(std::move(drives)), decoder_(false) {
    std::setlocale(LC_CTYPE, "");
    utf8_ = is_utf8_codeset(nl_langinfo(CODESET));
    decoder_ = KeyDecoder(utf8_);
    install_fatal_handlers();
    tty_fd_ = open_terminal();
    facts_ = read_facts(tty_fd_, lookup_, description_);
    mode_ = video_mode_for(facts_);
    esc_delay_ms_ = esc_delay_ms(std::getenv("ESCDELAY"));
  }

  uint8_t video_mode() const override { return mode_; }
  void show(const Display& display, Moment moment) override;
  uint16_t read_key() override;
  void wait(uint32_t microseconds) override;
  void print_line(std::string_view text) override { put_line(stdout, text); }
  void diagnostic(std::string_view text) override {
    put_line(stderr, "quelby: " + std::string(text));
  }
  void error_line(std::string_view text) override { put_line(stderr, text); }
  std::string video_mode_problem() const override {
    return terminal::video_mode_problem(facts_, lookup_);
  }
  void set_output_error_status(int status) override { output_error_status_ = status; }
  [[noreturn]] void exit(int status) override;
  void hold_signals() override { signal_hold_.begin(); }
  void release_signals() override { signal_hold_.end(); }

 private:
  bool start();
  void enter();
  PaintStrings paint_strings() const;
  void present(Moment moment);
  void draw();
  std::string place_cursor(const Layout& layout);
  void send(std::string_view bytes);
  void update(const std::string& bytes);
  void handle_events();
  void drop_keys_typed_blind();
  void suspend();
  void take_size();
  void put_line(std::FILE* stream, std::string_view text);
  [[noreturn]] void terminal_lost();

  KeyDecoder decoder_;
  std::optional<int> output_error_status_;  // set_output_error_status
  bool utf8_ = false;
  int tty_fd_ = -1;
  int event_fd_ = -1;
  TerminalFacts facts_;
  TerminalLookup lookup_;
  std::string description_;  // the terminfo entry used in place of TERM's, if any
  uint8_t mode_ = 0;
  int esc_delay_ms_ = 25;

  bool started_ = false;
  ColourScheme scheme_ = ColourScheme::kNone;
  std::optional<Painter> painter_;
  termios program_modes_{};
  int rows_ = 0;
  int cols_ = 0;
  std::optional<bool> cursor_shown_;  // whether the terminal shows its cursor, when known
  std::string set_shape_;             // Ss: DECSCUSR with the shape as its parameter
  bool shape_pushed_ = false;
  int shown_shape_ = -1;
  int next_shape_ = -1;  // to be sent after the cells it belongs with

  std::array<uint8_t, kPageBytes> page_{};
  Display cursor_;
  std::array<uint8_t, kPageBytes> drawn_{};
  bool drawn_valid_ = false;
  bool notice_shown_ = false;
  Layout layout_;

  std::vector<std::pair<std::FILE*, std::string>> held_;
  NestedSignalHold signal_hold_;
};

bool TerminalMachine::start() {
  if (tty_fd_ < 0) {
    return false;
  }
  termios original{};
  if (::tcgetattr(tty_fd_, &original) != 0) {
    return false;
  }
  int status = 0;
  if (setupterm(description_.empty() ? nullptr : description_.c_str(), tty_fd_, &status) != OK) {
    return false;
  }
  event_fd_ = install_event_handlers();
  push_modes(tty_fd_, original);
  take_size();
  scheme_ = colour_scheme_for(mode_, facts_.colours, facts_.colour_pairs, facts_.rgb);
  set_shape_ = capability("Ss");
  painter_.emplace(paint_strings());
  enter();
  started_ = true;
  return true;
}

// The terminal modes the program runs in, the second screen, and the record of how to
// leave them.
void TerminalMachine::enter() {
  // Keys come one by one and unechoed, Return as itself. Flow control and the literal-next
  // and discard keys would swallow Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O; Ctrl+C, Ctrl+Z and
  // Ctrl+\ stay signals.
  termios modes{};
  if (::tcgetattr(tty_fd_, &modes) == 0) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    modes.c_lflag |= ISIG;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON | IXOFF);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(tty_fd_, TCSADRAIN, &modes);
    program_modes_ = modes;
  }
  // What every way out writes: attributes off, cursor back, main screen. A terminal
  // without a second screen gets its cursor on the last line.
  const std::string main_screen = capability("rmcup");
  std::string leave = capability("sgr0") + capability("cnorm") + main_screen;
  if (main_screen.empty()) {
    leave += expanded(capability("cup"), std::max(rows_ - 1, 0), 0);
  }
  push_bytes(tty_fd_, leave);
  shape_pushed_ = false;
  shown_shape_ = -1;
  cursor_shown_.reset();
  painter_->forget();
  drawn_valid_ = false;
  // quelby asks for no reports, but a program before it (or, after a stop, the shell's)
  // may have left some on: every kind of mouse report, focus reports and bracketed paste
  // are turned off, and stay off. Terminals ignore the modes they do not have. The keypad
  // sends its ordinary sequences.
  constexpr std::string_view kReportsOff =
      "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1004l\x1b[?2004l";
  send(capability("smcup") + capability("rmkx") + std::string(kReportsOff));
}

PaintStrings TerminalMachine::paint_strings() const {
  PaintStrings strings;
  const std::string cup = capability("cup");
  strings.move = [cup](int row, int col) { return expanded(cup, row, col); };
  if (std::string hpa = capability("hpa"); !hpa.empty()) {
    strings.column = [hpa](int col) { return expanded(hpa, col); };
  }
  const std::string sgr = capability("sgr");
  strings.reset = capability("sgr0");
  if (strings.reset.empty() && !sgr.empty()) {
    strings.reset = without_padding(tiparm(sgr.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0));
  }
  strings.clear = capability("clear");
  if (strings.clear.empty()) {
    strings.clear = expanded(cup, 0, 0) + capability("ed");
  }
  const bool colour_erase = tigetflag("bce") > 0;
  strings.erase_rest = capability("el");
  strings.moves_in_looks = tigetflag("msgr") > 0;
  strings.last_column_moves_on = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  strings.margins_off = capability("rmam");
  strings.margins_on = capability("smam");
  if (strings.margins_on.empty()) {
    strings.margins_off.clear();
  }
  if (std::string csr = capability("csr"); !csr.empty()) {
    strings.scroll_region = [csr](int top, int bottom) { return expanded(csr, top, bottom); };
    strings.scroll_up = capability("ind");
    strings.scroll_down = capability("ri");
  }
  const std::string setaf = capability("setaf");
  const std::string setab = capability("setab");
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    strings.glyphs[c] = std::string(1, ascii_look_alike(c));
    if (utf8_) {
      const auto wide = static_cast<wchar_t>(text::cp437_code_point(c));
      if (::wcwidth(wide) == 1) {
        strings.glyphs[c] = utf8(static_cast<uint32_t>(wide));
      }
    }
  }
  for (int attr = 0; attr < 256; ++attr) {
    const CellStyle s = cell_style(scheme_, static_cast<uint8_t>(attr));
    Look& look = strings.looks[attr];
    look.attributes =
        static_cast<uint8_t>((s.bold ? kBold : 0) | (s.blink ? kBlink : 0) |
                             (s.underline ? kUnderline : 0) | (s.reverse ? kReverse : 0));
    if (look.attributes != 0) {
      if (!sgr.empty()) {
        look.set = without_padding(tiparm(sgr.c_str(), 0, s.underline ? 1 : 0, s.reverse ? 1 : 0,
                                          s.blink ? 1 : 0, 0, s.bold ? 1 : 0, 0, 0, 0));
      } else {
        look.set = strings.reset;
        look.set += s.bold ? capability("bold") : "";
        look.set += s.underline ? capability("smul") : "";
        look.set += s.reverse ? capability("rev") : "";
        look.set += s.blink ? capability("blink") : "";
      }
    }
    if (s.fg >= 0) {
      look.fg = expanded(setaf, s.fg);
      look.bg = expanded(setab, s.bg);
    }
    look.hidden = s.hidden;
    look.erases = !s.underline && !s.reverse && (s.fg < 0 || colour_erase);
  }
  return strings;
}

void TerminalMachine::show(const Display& display, Moment moment) {
  std::copy(display.page.begin(), display.page.begin() + kPageBytes, page_.begin());
  cursor_ = display;
  cursor_.page = {};
  if (moment == Moment::kDisk) {
    // A transfer from an image file is over before anyone could see the page drawn for
    // it; a device (a real floppy drive) takes long enough to show it, as the drive knew
    // when it opened. While the signals are held a terminal that stopped reading would
    // stall the save, and with it a signal's end; the page can wait for the next key.
    const Drive* drive = drives().opened(display.drive);
    if (drive == nullptr || !drive->block_device() || signal_hold_.active()) {
      return;
    }
  }
  present(moment);
}

void TerminalMachine::present(Moment moment) {
  if (!started_) {
    // Nothing reaches the terminal before the program's first effect on the screen.
    if (moment != Moment::kKey && is_blank_page(page_)) {
      return;
    }
    if (!start()) {
      diagnostic("cannot take over the terminal");
      exit(1);
    }
  }
  draw();
}

void TerminalMachine::draw() {
  // Fatal signals are not held for a draw: a terminal that stops reading would keep the
  // program from ending. A handler's undo cutting a sequence off does no harm, as each
  // begins with ESC, where a terminal drops a sequence it had begun.
  const Layout layout = page_layout(rows_, cols_);
  if (!layout.fits) {
    std::string bytes = painter_->clear();
    bytes += painter_->move_cursor(0, 0);
    bytes += size_notice(rows_, cols_);
    painter_->forget();
    notice_shown_ = true;
    drawn_valid_ = false;
    if (cursor_shown_ != false) {
      bytes += capability("civis");
      cursor_shown_ = false;
    }
    update(bytes);
    return;
  }
  if (notice_shown_ || !(layout == layout_)) {
    notice_shown_ = false;
    drawn_valid_ = false;
  }
  layout_ = layout;
  std::string bytes = drawn_valid_ ? std::string() : painter_->clear();
  bytes += painter_->paint(
      page_, drawn_valid_ ? std::span<const uint8_t>(drawn_) : std::span<const uint8_t>(), layout,
      rows_, cols_);
  drawn_ = page_;
  drawn_valid_ = true;
  bytes += place_cursor(layout);
  update(bytes);
}

std::string TerminalMachine::place_cursor(const Layout& layout) {
  const CursorLook look = cursor_look(cursor_.mode, cursor_.cursor_start, cursor_.cursor_end);
  // The cursor on a page row the terminal leaves out is not shown, as off the page.
  const bool on_page = cursor_.cursor_row >= layout.first_row && cursor_.cursor_row < kPageRows &&
                       cursor_.cursor_col < kPageColumns;
  if (look == CursorLook::kHidden || !on_page) {
    if (cursor_shown_ == false) {
      return {};
    }
    cursor_shown_ = false;
    return capability("civis");
  }
  std::string bytes = painter_->move_cursor(layout.top + cursor_.cursor_row - layout.first_row,
                                            layout.left + cursor_.cursor_col);
  if (cursor_shown_ != true) {
    bytes += capability("cnorm");
    cursor_shown_ = true;
  }
  const int shape = look == CursorLook::kBlock ? kBlinkingBlock : kBlinkingUnderline;
  if (!set_shape_.empty() && shape != shown_shape_) {
    if (!shape_pushed_) {
      // DECSCUSR 0 gives the terminal's own shape back.
      push_bytes(tty_fd_, "\x1b[0 q");
      shape_pushed_ = true;
    }
    next_shape_ = shape;
  }
  return bytes;
}

void TerminalMachine::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(tty_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // a terminal gone is found by the next read
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One write for the cells and the cursor, so that the terminal shows no half-drawn
// update; the cursor's shape goes after the cells it belongs with.
void TerminalMachine::update(const std::string& bytes) {
  send(bytes);
  if (next_shape_ >= 0) {
    send(expanded(set_shape_, next_shape_));
    shown_shape_ = next_shape_;
    next_shape_ = -1;
  }
}

void TerminalMachine::take_size() {
  winsize size{};
  if (::ioctl(tty_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
  } else if (rows_ == 0) {
    rows_ = std::max(tigetnum("lines"), 0);
    cols_ = std::max(tigetnum("cols"), 0);
  }
}

void TerminalMachine::handle_events() {
  bool redraw = false;
  bool stop = false;
  while (const std::optional<Event> event = next_event()) {
    stop = stop || *event == Event::kStopRequested;
    redraw = true;
  }
  if (!started_ || !redraw) {
    return;
  }
  if (stop) {
    suspend();
  } else {
    // After a stop the shell may have had the terminal: its modes and its screen.
    ::tcsetattr(tty_fd_, TCSADRAIN, &program_modes_);
    painter_->forget();
  }
  take_size();
  drawn_valid_ = false;
  shown_shape_ = -1;
  draw();
}

void TerminalMachine::suspend() {
  undo_changes();
  stop_process();
  while (next_event()) {
  }
  // Back in the foreground: the program takes the terminal again, and draws it whole.
  termios original{};
  if (::tcgetattr(tty_fd_, &original) == 0) {
    push_modes(tty_fd_, original);
  }
  enter();
}

uint16_t TerminalMachine::read_key() {
  if (!started_ && !start()) {
    diagnostic("cannot take over the terminal");
    exit(1);
  }
  while (true) {
    drop_keys_typed_blind();
    if (const std::optional<uint16_t> key = decoder_.take()) {
      return *key;
    }
    pollfd fds[2] = {{tty_fd_, POLLIN, 0}, {event_fd_, POLLIN, 0}};
    // Without a sequence to finish, the wait has no end: no time is spent on polling.
    const int timeout_ms = decoder_.waiting() ? esc_delay_ms_ : -1;
    const int ready = ::poll(fds, event_fd_ >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno != EINTR) {
        terminal_lost();
      }
      continue;
    }
    if (ready == 0) {
      decoder_.timeout();
      continue;
    }
    // Bytes that came before a resize are taken before it, so that keys typed while the
    // notice showed are dropped, and keys typed at the page are not.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      uint8_t bytes[256];
      const ssize_t n = ::read(tty_fd_, bytes, sizeof bytes);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (n <= 0) {
        terminal_lost();
      }
      for (ssize_t i = 0; i < n; ++i) {
        decoder_.feed(bytes[i]);
      }
      drop_keys_typed_blind();
    }
    if ((fds[1].revents & POLLIN) != 0) {
      handle_events();
    }
  }
}

void TerminalMachine::drop_keys_typed_blind() {
  if (!notice_shown_) {
    return;
  }
  // The page cannot be seen, and a key typed blind could write the disk. Only the way out
  // the notice names is taken, also where the terminal does not make Ctrl+C a signal.
  while (const std::optional<uint16_t> key = decoder_.take()) {
    if (*key == kCtrlCKey) {
      ::raise(SIGINT);
    }
  }
}

void TerminalMachine::wait(uint32_t microseconds) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline_ns =
      now.tv_sec * 1000000000LL + now.tv_nsec + static_cast<long long>(microseconds) * 1000;
  while (true) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left_ns = deadline_ns - (now.tv_sec * 1000000000LL + now.tv_nsec);
    if (left_ns <= 0) {
      return;
    }
    const timespec left{static_cast<time_t>(left_ns / 1000000000LL),
                        static_cast<long>(left_ns % 1000000000LL)};
    pollfd fd{event_fd_, POLLIN, 0};
    if (::ppoll(&fd, event_fd_ >= 0 ? 1 : 0, &left, nullptr) > 0) {
      handle_events();
    }
  }
}

void TerminalMachine::put_line(std::FILE* stream, std::string_view text) {
  if (terminal_changed()) {
    held_.emplace_back(stream, text);  // shown once the terminal is the shell's again
    return;
  }
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void TerminalMachine::exit(int status) {
  undo_changes();
  for (const auto& [stream, text] : held_) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
  held_.clear();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (output_error_status_) {
      std::fputs("quelby: cannot write standard output\n", stderr);
      status = *output_error_status_;
    }
  }
  std::exit(status);
}

// The terminal hung up or can no longer be read: end as a hangup would.
void TerminalMachine::terminal_lost() {
  undo_changes();
  ::_exit(128 + SIGHUP);
}

}  // namespace

std::unique_ptr<Machine> make_terminal_machine(ImageDrives drives) {
  return std::make_unique<TerminalMachine>(std::move(drives));
}

}  // namespace platform::terminal
