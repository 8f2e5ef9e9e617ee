// Running the real program in a real terminal: a private tmux server with one pane,
// keys sent to it, and its picture read back cell by cell; and the headless run of the
// same keys, whose snapshots are the pictures the terminal must show.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace harness {

/// One picture: 25 rows of 80 glyphs (UTF-8), 25 rows of 80 attribute cells (two hex
/// digits each, or a look in monochrome), and the cursor ("ROW COL" from 1, "hidden", or
/// "any" where it cannot be told).
struct Picture {
  std::vector<std::string> glyphs;
  std::vector<std::string> attributes;
  std::string cursor;
};
bool operator==(const Picture& a, const Picture& b);
/// What differs between two pictures, for a failure message.
std::string difference(const Picture& expected, const Picture& actual);
/// The picture a terminal of 24 rows shows of `page`: its rows 2..25, the cursor one row
/// higher, and hidden when it is on the title row.
Picture without_title(const Picture& page);

/// How attributes are compared: as colours of the terminal's palette or the PC's own, as
/// the PC's own colours only (a cell in a palette colour, or the terminal's default, then
/// matches none), or as the looks of a monochrome terminal.
enum class Looks { kColour, kPcColour, kMonochrome };

/// The snapshots of a QUELBY_SCREEN file, in order; the attributes in `looks`.
std::vector<Picture> parse_snapshots(const std::string& text, Looks looks);

/// Runs a shell command; its standard output and exit status.
struct Run {
  int status = -1;
  std::string out;
};
Run shell(const std::string& command);
std::string shell_quoted(const std::string& text);
/// What a pane printed after its program has ended, to mark the end of its record: a
/// window title, which changes nothing the tests look at.
inline constexpr char kRecordEnd[] = "\x1b]2;quelby-record-end\x1b\\";
/// The shell command that prints kRecordEnd.
inline constexpr char kPrintRecordEnd[] = "printf '\\033]2;quelby-record-end\\033\\\\'";
/// A pane's record (tmux's pipe-pane) once kRecordEnd has come, without it: every byte
/// the pane's programs wrote before it. Without the end within a few seconds, what came,
/// and a line saying so.
std::string read_record(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

using fixture::TempDir;

/// The headless run of `keys` (a key script) on a copy of `image`: the snapshots it
/// wrote, and the image it left.
struct HeadlessRun {
  std::vector<Picture> pictures;
  std::string image;
  int status = -1;
};
HeadlessRun run_headless(const TempDir& dir, const std::string& image, const std::string& keys,
                         const std::string& video_mode, Looks looks);

/// Whether process `pid` sleeps in poll without a timeout: it has read what it was given,
/// holds no key back as the start of a longer one (that wait has a timeout), and waits
/// for more.
bool waits_for_input_only(int pid);
/// Whether process `pid` sleeps in a write: one to a terminal that reads nothing waits so.
bool waits_to_write(int pid);

bool have_tmux();

/// A tmux server on a private socket with one pane of `cols` x `rows`, no status line.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir, int cols = 80, int rows = 25);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  /// Starts the pane with `command` (run by sh); the pane stays when it ends. With
  /// `record`, every byte the pane's programs write to the terminal is copied there.
  void start(const std::string& command, const std::filesystem::path& record = {});
  /// Sends key-script tokens as the keys a terminal sends for them.
  void send_key(const std::string& token);
  void send_literal(const std::string& text);
  void resize(int cols, int rows);
  /// The page's picture in `looks`, when the page's top left cell is (top, left), of
  /// `rows` rows (24: the page without its title row, from the pane's top row).
  Picture picture(Looks looks, int top = 0, int left = 0, int rows = 25);
  /// The pane's text, without attributes, trailing blanks trimmed.
  std::string text();
  /// A tmux format of the pane (#{alternate_on}, #{cursor_flag}, ...).
  std::string format(const std::string& wanted);
  /// Waits up to `seconds` for `done` to hold; false when it never did.
  template <typename Done>
  bool wait_for(Done done, double seconds = 10.0);
  /// Waits for the pane to show `expected` (at the pane's top left, as many rows as it
  /// has); false, with the last picture seen in `last`, when it did not within the time
  /// allowed.
  bool wait_for_picture(const Picture& expected, Looks looks, Picture& last);
  /// Waits until the program in the pane has read every byte typed to it so far and holds
  /// none back as the start of a longer key; false when it did not within the time allowed.
  bool wait_until_input_read();
  /// The process id of the pane's command's first child (the program under test).
  std::optional<int> program_pid();

 private:
  std::string tmux(const std::string& args);

  std::string socket_;
  std::filesystem::path config_;
  std::filesystem::path go_;
  int cols_;
  int rows_;
};

void pause_ms(int ms);

template <typename Done>
bool Tmux::wait_for(Done done, double seconds) {
  // A short step: a picture usually comes within a few milliseconds of its key.
  const int steps = static_cast<int>(seconds * 200);
  for (int i = 0; i < steps; ++i) {
    if (done()) {
      return true;
    }
    pause_ms(5);
  }
  return done();
}

}  // namespace harness
