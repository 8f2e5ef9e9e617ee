// The real program in a real terminal (tmux, 80x25 and 80x24): at every key it shows the
// picture the headless run of the same keys snapshots, cell for cell (without the title
// row on 24 rows); and every way out leaves the terminal as it found it.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <sstream>

#include "concurrent.h"
#include "fixture.h"
#include "process.h"
#include "tmux_harness.h"

namespace {

using harness::Looks;
using harness::Picture;

std::string image_bytes() {
  const std::vector<uint8_t> image = fixture::make_image();
  return {image.begin(), image.end()};
}

// The environment of a terminal run: its drives, a UTF-8 locale, the Esc delay.
std::string environment(const harness::TempDir& dir, const std::string& extra = "") {
  return "env LC_ALL=C.UTF-8 ESCDELAY=25 QUELBY_DRIVE_A=" +
         harness::shell_quoted((dir / "terminal.img").string()) +
         " QUELBY_DRIVE_B=" + harness::shell_quoted((dir / "no-drive-b").string()) + " " + extra +
         " " + harness::shell_quoted(QUELBY_BINARY);
}

// The command that runs the program in the pane between two records of the terminal's
// modes, and leaves its exit status in a file; then it marks the end of the pane's record.
std::string framed(const harness::TempDir& dir, const std::string& run) {
  const std::string d = harness::shell_quoted(dir.path());
  return "cd " + d + " && printf 'before\\n' && stty -g > modes.before; " + run +
         "; echo $? > status; stty -g > modes.after; " + harness::kPrintRecordEnd +
         "; exec sleep 600";
}

std::vector<std::string> tokens(const std::string& script) {
  std::istringstream in(script);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) {
    out.push_back(t);
  }
  return out;
}

// Sends one key. The program takes an Esc only once its Esc delay has passed without a
// next byte, and a key typed sooner would join it; the callers send the next key only when
// the picture this one brings shows, which proves it was taken. `shows` is false where
// there is no such picture: the Esc delay is then let pass.
void send(harness::Tmux& tmux, const std::string& token, bool shows = true) {
  tmux.send_key(token);
  if (token == "Esc" && !shows) {
    harness::pause_ms(80);
  }
}

std::optional<int> wait_for_status(harness::Tmux& tmux, const harness::TempDir& dir) {
  const bool ended = tmux.wait_for([&] { return !fixture::read_text(dir / "status").empty(); });
  if (!ended) {
    return std::nullopt;
  }
  return std::stoi(fixture::read_text(dir / "status"));
}

// The terminal is as the shell had it: same modes, main screen, cursor shown, and nothing
// on the screen but what the shell itself printed (which a pane that grew taller shows
// lower down).
void expect_terminal_restored(harness::Tmux& tmux, const harness::TempDir& dir,
                              const std::string& name, bool grew_taller = false) {
  EXPECT_TRUE(tmux.wait_for([&] { return !fixture::read_text(dir / "modes.after").empty(); }))
      << name;
  EXPECT_EQ(fixture::read_text(dir / "modes.after"), fixture::read_text(dir / "modes.before"))
      << name;
  EXPECT_EQ(tmux.format("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"),
            "0 1 0 0")
      << name;
  std::string text = tmux.text();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  while (grew_taller && text.starts_with('\n')) {
    text.erase(0, 1);
  }
  EXPECT_EQ(text, "before") << name;
}

// Every test here runs the program in tmux, and is skipped where there is none.
class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::have_tmux()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

// The headless run of `keys` on `image`, and a pane of `cols` x `rows` in the same folder
// for the terminal run of the program on drive A, a copy of `image` (terminal.img).
struct Pair {
  harness::TempDir dir;
  std::string image;
  harness::HeadlessRun headless;
  harness::Tmux tmux;

  explicit Pair(const std::string& keys, std::string disk = image_bytes(),
                const std::string& video_mode = "3", Looks looks = Looks::kColour, int cols = 80,
                int rows = 25)
      : image(std::move(disk)),
        headless(harness::run_headless(dir, image, keys, video_mode, looks)),
        tmux(dir, cols, rows) {
    harness::write_file(dir / "terminal.img", image);
  }
  /// Starts the program on drive A in the pane, framed, with `extra` in its environment.
  void start(const std::string& extra = "TERM=tmux-256color",
             const std::filesystem::path& record = {}) {
    tmux.start(framed(dir, environment(dir, extra) + " A:"), record);
  }
};

// Opens and closes every window, edits bytes in both copies, copies a FAT over the other,
// saves, and leaves after one more edit by answering the save question.
constexpr const char* kEveryWindow =
    "Right Right Down Return 4 2 Return F1 Esc F5 Esc F6 Esc F7 Esc F8 F8 Shift+F8 Tab Down Return "
    "9 Return "
    "F3 PgDn PgDn Down End PgUp Up Home Left F2 Right Return 0 Return Esc Y";

TEST_F(Tmux, EveryPictureEqualsTheHeadlessSnapshot) {
  struct Case {
    const char* name;
    const char* term;  // and the rest of the environment that tells the colours
    const char* no_color;
    const char* headless_mode;
    Looks looks;
    bool hides_cursor;
  };
  const Case kCases[] = {
      // From 256 colours up every cell is in the PC's own colours, none in the palette's.
      {"256 colours", "tmux-256color COLORTERM=", "", "3", Looks::kPcColour, true},
      {"direct colour", "tmux-direct COLORTERM=", "", "3", Looks::kPcColour, true},
      {"COLORTERM=truecolor", "tmux-256color COLORTERM=truecolor", "", "3", Looks::kPcColour, true},
      {"8 colours and bold", "screen", "", "3", Looks::kColour, true},
      {"NO_COLOR", "tmux-256color", "1", "2", Looks::kMonochrome, true},
      // Its description has no way to hide the cursor.
      {"no colours", "xterm-mono", "", "7", Looks::kMonochrome, false},
  };
  // 25 rows show the page whole; 24 show it without its title row, every window and the
  // cursor one row higher.
  const int kRowCounts[] = {25, 24};
  struct Run {
    const Case* c;
    int rows;
  };
  std::vector<Run> runs;
  for (const Case& c : kCases) {
    for (const int rows : kRowCounts) {
      runs.push_back({&c, rows});
    }
  }
  fixture::for_each_case_concurrently(runs, [](const Run& run) {
    const Case& c = *run.c;
    const int rows = run.rows;
    const std::string name = std::string(c.name) + ", 80x" + std::to_string(rows);
    Pair pair(kEveryWindow, image_bytes(), c.headless_mode, c.looks, 80, rows);
    auto& [dir, image, headless, tmux] = pair;
    ASSERT_GE(headless.pictures.size(), 2U) << name;
    pair.start(std::string("TERM=") + c.term + " NO_COLOR=" + c.no_color);
    const std::vector<std::string> keys = tokens(kEveryWindow);
    // The pictures by name, not by binding, so that the lambda can capture them.
    const std::vector<Picture>& shots = pair.headless.pictures;
    const auto expected = [&](std::size_t i) {
      Picture p = rows == 24 ? harness::without_title(shots[i]) : shots[i];
      if (!c.hides_cursor && p.cursor == "hidden") {
        p.cursor = "any";
      }
      return p;
    };
    // The last snapshot is the page at the end, which the terminal leaves at once.
    for (std::size_t i = 0; i + 1 < headless.pictures.size(); ++i) {
      Picture seen;
      ASSERT_TRUE(tmux.wait_for_picture(expected(i), c.looks, seen))
          << name << ": screen " << i + 1 << " before key " << (i < keys.size() ? keys[i] : "")
          << "\n"
          << harness::difference(expected(i), seen);
      ASSERT_LT(i, keys.size()) << name;
      const bool last = i + 2 == headless.pictures.size();
      send(tmux, keys[i], last || !(expected(i + 1) == expected(i)));
    }
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(headless.status)) << name;
    EXPECT_TRUE(fixture::read_text(dir / "terminal.img") == headless.image)
        << name << ": the image differs from the headless run's";
    EXPECT_FALSE(fixture::read_text(dir / "terminal.img") == image)
        << name << ": nothing was saved";
    expect_terminal_restored(tmux, dir, name);
  });
}

TEST_F(Tmux, WithoutColourTheCursorOnDifferingBytesLooksUnlikeTheOther) {
  struct Case {
    const char* term;
    const char* no_color;
  };
  const Case kCases[] = {
      {"tmux-256color", "1"},
      {"xterm-mono", ""},
      {"vt100", ""},
      {"linux", "1"},
  };
  // The looks of the two cells of the cursor's hex digits in pane 1 (row 3, columns 5
  // and 6): bold 1, underline 2, reverse 4.
  const auto cursor_look = [](const Picture& p) { return p.attributes.at(2).substr(8, 4); };
  const auto cursor_text = [](const Picture& p) {
    // Column 1 is the frame, one character of three bytes in UTF-8.
    std::string row = p.glyphs.at(2);
    return row.size() < 8 ? std::string() : row.substr(6, 2);
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    harness::TempDir dir;
    harness::write_file(dir / "terminal.img", image_bytes());
    harness::Tmux tmux(dir);
    tmux.start(framed(
        dir, environment(dir, std::string("TERM=") + c.term + " NO_COLOR=" + c.no_color) + " A:"));
    Picture seen;
    // At the start the copies agree under the cursor: bold on a light ground.
    EXPECT_TRUE(tmux.wait_for([&] {
      seen = tmux.picture(Looks::kMonochrome);
      return cursor_text(seen) == "F0";
    })) << c.term;
    EXPECT_EQ(cursor_look(seen), "0505") << c.term;
    // Copy 1's byte 0 becomes 42h: now they differ there, and the cursor is underlined.
    for (const char* key : {"Return", "4", "2", "Return"}) {
      send(tmux, key);
    }
    // The field shows 42 too, in its own look, until the last Return closes it.
    EXPECT_TRUE(tmux.wait_for([&] {
      seen = tmux.picture(Looks::kMonochrome);
      return cursor_text(seen) == "42" && cursor_look(seen) == "0707";
    })) << c.term;
    EXPECT_EQ(cursor_look(seen), "0707") << c.term;
    send(tmux, "Esc");
    // The question whether to save the edit shows once the Esc was taken.
    EXPECT_TRUE(tmux.wait_for([&] {
      return tmux.text().find("FATs changed. Save") != std::string::npos;
    })) << c.term
        << ": " << tmux.text();
    send(tmux, "N");
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0)) << c.term;
  });
}

// The question before a damaged copy goes over a sound one, answered no, and the check
// window, on a disk with files whose copy 2 has a chain cut: the same pictures as headless.
TEST_F(Tmux, TheCopyQuestionAndTheCheckWindowEqualTheHeadlessSnapshot) {
  if (!fixture::find_tool("mcopy")) {
    GTEST_SKIP() << "mtools is not installed";
  }
  harness::TempDir made_dir;
  const fixture::ProcessResult made = fixture::run_process(
      std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy",
      {"--sample", "--poke", "9=00", "1.44M", (made_dir / "made.img").string()}, {}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  constexpr const char* kKeys = "F4 n F7 Esc F8 F4 Esc Esc";
  Pair pair(kKeys, fixture::read_text(made_dir / "made.img"));
  auto& [dir, image, headless, tmux] = pair;
  ASSERT_GE(headless.pictures.size(), 2U);
  ASSERT_NE(headless.pictures[1].glyphs[11].find("FAT 2 is damaged. Copy it over FAT 1 (Y/N)"),
            std::string::npos)
      << "the question, on row 12";
  ASSERT_NE(headless.pictures[3].glyphs[2].find("Verdict : copy1-over-2"), std::string::npos)
      << "the check window, on row 3";
  pair.start();
  const std::vector<std::string> keys = tokens(kKeys);
  for (std::size_t i = 0; i + 1 < headless.pictures.size(); ++i) {
    Picture seen;
    ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[i], Looks::kColour, seen))
        << "screen " << i + 1 << "\n"
        << harness::difference(headless.pictures[i], seen);
    ASSERT_LT(i, keys.size());
    send(tmux, keys[i], !(headless.pictures[i + 1] == headless.pictures[i]));
  }
  EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0));
  EXPECT_TRUE(fixture::read_text(dir / "terminal.img") == image) << "nothing was copied or saved";
  expect_terminal_restored(tmux, dir, "copy question");
}

TEST_F(Tmux, RunsThatEndBeforeTheScreenWriteOnlyTheirLines) {
  struct Case {
    const char* name;
    const char* extra;
    const char* args;
    const char* lines;
    int status;
  };
  const Case kCases[] = {
      {"usage", "TERM=tmux-256color", "",
       "\r\nUSAGE : QUELBY Drive\r\n\r\n        where Drive is the name of the floppy drive\r\n"
       "\r\nEx :    QUELBY A:\r\n\r\n",
       1},
      {"refused video mode", "TERM=dumb",
       "A:", "Wrong video mode\r\nquelby: TERM=dumb cannot place the cursor\r\n", 1},
      {"unknown terminal type", "TERM=no-such-terminal",
       "A:", "Wrong video mode\r\nquelby: TERM=no-such-terminal is unknown to terminfo\r\n", 1},
      {"no terminal type", "TERM=", "A:", "Wrong video mode\r\nquelby: TERM is not set\r\n", 1},
      {"no drive B", "TERM=tmux-256color QUELBY_DRIVE_B=/nonexistent/drive-b", "B:",
       "Error reading drive B: !\r\n"
       "quelby: there is no drive B: (no file or device /nonexistent/drive-b)\r\n",
       1},
      {"drive A cannot be opened", "TERM=tmux-256color QUELBY_DRIVE_A=/nonexistent/quelby.img",
       "A:",
       "Error reading drive A: !\r\n"
       "quelby: the boot sector of A: could not be read: cannot open /nonexistent/quelby.img: "
       "No such file or directory\r\n",
       1},
      // No editor and no screen, so a terminal without a video mode will do.
      {"restore", "TERM=dumb", "--no-backup --restore backup.img A:",
       "Restored both FAT copies of A: from backup.img\r\n", 0},
  };
  fixture::for_each_case_concurrently(kCases, [](const Case& c) {
    harness::TempDir dir;
    harness::write_file(dir / "terminal.img", image_bytes());
    harness::write_file(dir / "backup.img", image_bytes());
    harness::Tmux tmux(dir);
    tmux.start("cd " + harness::shell_quoted(dir.path()) + " && " + environment(dir, c.extra) +
                   " " + c.args + "; echo $? > status; " + harness::kPrintRecordEnd +
                   "; exec sleep 600",
               dir / "output");
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(c.status)) << c.name;
    // Every byte the terminal received is the program's own lines: no mode was changed.
    EXPECT_EQ(harness::read_record(dir / "output"), c.lines) << c.name;
    EXPECT_EQ(tmux.format("#{alternate_on} #{cursor_flag}"), "0 1") << c.name;
  });
}

// The DECSCUSR shapes in `bytes`, in order: "1" blinking block, "3" blinking underline,
// "0" the terminal's own.
std::string cursor_shapes(const std::string& bytes) {
  std::string shapes;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    if (at + 4 < bytes.size() && bytes[at + 3] == ' ' && bytes[at + 4] == 'q') {
      shapes += bytes[at + 2];
    }
  }
  return shapes;
}

TEST_F(Tmux, TheCursorTakesItsShapeWhereTheTerminalCanShapeIt) {
  struct Case {
    const char* term;
    bool shapes;
  };
  const Case kCases[] = {
      {"tmux-256color", true}, {"screen", false},  // no DECSCUSR in its description
  };
  // The byte field shows the cursor and Ins changes its shape; Esc leaves the field and the
  // editor, and N answers the question whether to save the edit.
  const std::string script = "Return Ins Esc N";
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    Pair pair(script);
    auto& [dir, image, headless, tmux] = pair;
    ASSERT_EQ(headless.pictures.size(), 5U) << c.term;
    pair.start(std::string("TERM=") + c.term, dir / "output");
    const std::vector<std::string> keys = tokens(script);
    for (std::size_t i = 0; i < 4; ++i) {
      Picture seen;
      ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[i], Looks::kColour, seen))
          << c.term << ": screen " << i + 1 << "\n"
          << harness::difference(headless.pictures[i], seen);
      send(tmux, keys[i], i == 3 || !(headless.pictures[i + 1] == headless.pictures[i]));
    }
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0)) << c.term;
    const std::string shapes = cursor_shapes(harness::read_record(dir / "output"));
    if (c.shapes) {
      // Underline (3) in the field, block (1) after Ins, the underline the program leaves
      // at its end, then the terminal's own (0).
      EXPECT_EQ(shapes, "3130") << c.term;
    } else {
      EXPECT_EQ(shapes, "") << c.term;
    }
  });
}

TEST_F(Tmux, FromTwoHundredFiftySixColoursUpTheColoursAreThePcsOwn) {
  struct Case {
    const char* environment;
    const char* white_on_cyan;  // how the title's colours reach the terminal, in one SGR
  };
  const Case kCases[] = {
      {"TERM=tmux-256color COLORTERM=", "\x1b[38;5;231;48;5;37m"},
      {"TERM=tmux-256color COLORTERM=truecolor", "\x1b[38:2::255:255:255m\x1b[48:2::0:170:170m"},
      {"TERM=tmux-256color COLORTERM=24bit", "\x1b[38:2::255:255:255m\x1b[48:2::0:170:170m"},
      {"TERM=tmux-direct COLORTERM=", "\x1b[38:2::255:255:255m\x1b[48:2::0:170:170m"},
      // Fewer than 256 colours are the terminal's own, whatever COLORTERM says: here 8, and
      // bold for bright.
      {"TERM=screen COLORTERM=truecolor", "\x1b[0;1m\x0f\x1b[37;46m"},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    Pair pair("Esc");
    auto& [dir, image, headless, tmux] = pair;
    ASSERT_EQ(headless.pictures.size(), 2U) << c.environment;
    pair.start(c.environment, dir / "output");
    Picture seen;
    ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
        << c.environment << "\n"
        << harness::difference(headless.pictures[0], seen);
    send(tmux, "Esc", false);
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0)) << c.environment;
    const std::string bytes = harness::read_record(dir / "output");
    EXPECT_NE(bytes.find(c.white_on_cyan), std::string::npos)
        << c.environment << ": " << testing::PrintToString(bytes.substr(0, 400));
  });
}

TEST_F(Tmux, SignalsEndTheProgramAtOnceAndRestoreTheTerminal) {
  struct Signal {
    const char* name;
    int signal;
    const char* typed;  // the key that makes the terminal send it, or "" for kill
  };
  const Signal kSignals[] = {
      {"SIGTERM", SIGTERM, ""}, {"SIGHUP", SIGHUP, ""},    {"SIGINT", SIGINT, ""},
      {"SIGQUIT", SIGQUIT, ""}, {"Ctrl+C", SIGINT, "C-c"}, {"Ctrl+\\", SIGQUIT, "C-\\"},
      {"SIGUSR1", SIGUSR1, ""}, {"SIGPIPE", SIGPIPE, ""},  {"SIGRTMIN", SIGRTMIN, ""},
  };
  // An edit not saved, then the help window.
  const std::string script = "Right Return 4 2 Return F1 Esc Esc";
  struct Moment {
    const char* name;
    std::size_t keys;  // of the script, typed before the signal comes
  };
  const Moment kMoments[] = {
      {"waiting for a key after an edit", 5},
      {"with the help window open", 6},
  };
  const std::string image = image_bytes();
  harness::TempDir headless_dir;
  const harness::HeadlessRun headless =
      harness::run_headless(headless_dir, image, script, "3", Looks::kColour);
  ASSERT_GE(headless.pictures.size(), 7U);
  // The edit shows before the signal comes, and the window is more than the page.
  ASSERT_FALSE(headless.pictures[5] == headless.pictures[0]);
  ASSERT_FALSE(headless.pictures[6] == headless.pictures[5]);
  const std::vector<std::string> keys = tokens(script);
  struct Run {
    const Moment* m;
    const Signal* s;
  };
  std::vector<Run> runs;
  for (const Moment& m : kMoments) {
    for (const Signal& s : kSignals) {
      runs.push_back({&m, &s});
    }
  }
  fixture::for_each_case_concurrently(runs, [&](const Run& run) {
    const Moment& m = *run.m;
    const Signal& s = *run.s;
    const std::string name = std::string(s.name) + " " + m.name;
    harness::TempDir dir;
    harness::write_file(dir / "terminal.img", image);
    harness::Tmux tmux(dir);
    tmux.start(framed(dir, environment(dir, "TERM=tmux-256color") + " A:"));
    for (std::size_t i = 0; i <= m.keys; ++i) {
      Picture seen;
      ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[i], Looks::kColour, seen))
          << name << ": screen " << i + 1 << "\n"
          << harness::difference(headless.pictures[i], seen);
      if (i < m.keys) {
        send(tmux, keys[i], !(headless.pictures[i + 1] == headless.pictures[i]));
      }
    }
    if (*s.typed == '\0') {
      const std::optional<int> pid = tmux.program_pid();
      ASSERT_TRUE(pid.has_value()) << name;
      ASSERT_EQ(::kill(*pid, s.signal), 0) << name;
    } else {
      tmux.send_key(s.typed);
    }
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(128 + s.signal)) << name;
    EXPECT_TRUE(fixture::read_text(dir / "terminal.img") == image)
        << name << ": the image was changed";
    expect_terminal_restored(tmux, dir, name);
  });
}

TEST_F(Tmux, ASignalOnATerminalWithoutASecondScreenLeavesNoPaddingMarks) {
  // vt100's sequences carry padding, "$<2>", which is for curses to turn into a delay.
  harness::TempDir dir;
  const std::string image = image_bytes();
  harness::write_file(dir / "terminal.img", image);
  harness::Tmux tmux(dir);
  tmux.start(framed(dir, environment(dir, "TERM=vt100") + " A:"));
  EXPECT_TRUE(tmux.wait_for([&] { return tmux.text().find("Esc-Quit") != std::string::npos; }))
      << tmux.text();
  const std::optional<int> pid = tmux.program_pid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(128 + SIGTERM));
  EXPECT_TRUE(tmux.wait_for([&] { return !fixture::read_text(dir / "modes.after").empty(); }));
  EXPECT_EQ(fixture::read_text(dir / "modes.after"), fixture::read_text(dir / "modes.before"));
  // The page stays on the only screen there is; nothing else was written to it.
  EXPECT_EQ(tmux.text().find("$<"), std::string::npos) << tmux.text();
  EXPECT_EQ(tmux.format("#{cursor_flag}"), "1");
}

// The offsets where two images of one size differ.
std::vector<std::size_t> differing_offsets(const std::string& a, const std::string& b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      out.push_back(i);
    }
  }
  return out;
}

TEST_F(Tmux, AnImageOpenInOneProgramIsRefusedToAnotherUntilTheFirstEnds) {
  // Byte 32 of FAT copy 1, the first of its third row, becomes 42h, and F2 saves it.
  const std::string script = "Down Down Return 4 2 Return F2 Esc";
  Pair pair(script);
  auto& [dir, image, headless, tmux] = pair;
  const std::vector<std::string> keys = tokens(script);
  ASSERT_EQ(headless.pictures.size(), keys.size() + 1);
  const std::string path = (dir / "terminal.img").string();
  const std::map<std::string, std::string> env = {
      {"QUELBY_DRIVE_A", path},
      {"QUELBY_DRIVE_B", (dir / "no-drive-b").string()},
      {"QUELBY_SCREEN", ""},
  };
  pair.start();
  Picture seen;
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
      << harness::difference(headless.pictures[0], seen);

  // The editor holds the image: the same keys in a second program do nothing to it.
  const fixture::ProcessResult second = fixture::run_process(QUELBY_BINARY, {"A:"}, env, script);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "Error reading drive A: !\n");
  EXPECT_NE(second.err.find(": " + path + " is in use by another program"), std::string::npos)
      << second.err;
  EXPECT_TRUE(fixture::read_text(path) == image) << "the second program changed the image";

  // The first goes on as if nothing had happened, and saves its edit.
  for (std::size_t i = 0; i + 1 < headless.pictures.size(); ++i) {
    ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[i], Looks::kColour, seen))
        << "screen " << i + 1 << " before key " << keys[i] << "\n"
        << harness::difference(headless.pictures[i], seen);
    send(tmux, keys[i],
         i + 2 == headless.pictures.size() || !(headless.pictures[i + 1] == headless.pictures[i]));
  }
  EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0));
  expect_terminal_restored(tmux, dir, "after the save");
  const std::string saved = fixture::read_text(path);
  ASSERT_EQ(saved.size(), image.size());
  const std::size_t bytes_per_sector =
      static_cast<uint8_t>(image.at(11)) | static_cast<uint8_t>(image.at(12)) << 8;
  const std::size_t reserved_sectors =
      static_cast<uint8_t>(image.at(14)) | static_cast<uint8_t>(image.at(15)) << 8;
  const std::size_t edited = reserved_sectors * bytes_per_sector + 32;
  ASSERT_NE(static_cast<uint8_t>(image.at(edited)), 0x42);
  EXPECT_EQ(differing_offsets(image, saved), std::vector<std::size_t>{edited});
  EXPECT_EQ(static_cast<uint8_t>(saved.at(edited)), 0x42);
  EXPECT_TRUE(saved == headless.image) << "the image differs from the headless run's";

  // Once the first has ended, the image opens again.
  const fixture::ProcessResult third = fixture::run_process(QUELBY_BINARY, {"A:"}, env, "Esc");
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.err, "");
  EXPECT_TRUE(fixture::read_text(path) == saved) << "leaving at once changed the image";
}

TEST_F(Tmux, ResizesAreNoKeysAndTheSmallTerminalSaysWhatItNeeds) {
  Pair pair("Down Down Esc");
  // References, not bindings, so that the waits' lambdas can capture them.
  const harness::TempDir& dir = pair.dir;
  const harness::HeadlessRun& headless = pair.headless;
  harness::Tmux& tmux = pair.tmux;
  ASSERT_EQ(headless.pictures.size(), 4U);
  pair.start();
  Picture seen;
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
      << harness::difference(headless.pictures[0], seen);

  send(tmux, "Down");
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[1], Looks::kColour, seen))
      << harness::difference(headless.pictures[1], seen);
  tmux.resize(60, 20);
  EXPECT_TRUE(tmux.wait_for([&] {
    return tmux.text().starts_with("needs 80x24, has 60x20; Ctrl+C quits");
  })) << tmux.text();
  tmux.resize(100, 30);
  // A larger terminal shows the page centred: from row 3, column 11.
  EXPECT_TRUE(tmux.wait_for([&] {
    seen = tmux.picture(Looks::kColour, 2, 10);
    return seen == headless.pictures[1];
  })) << harness::difference(headless.pictures[1], seen);
  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[1], Looks::kColour, seen))
      << harness::difference(headless.pictures[1], seen);
  // 24 rows leave the title row out, at once, centred in a wider terminal too.
  tmux.resize(80, 24);
  ASSERT_TRUE(
      tmux.wait_for_picture(harness::without_title(headless.pictures[1]), Looks::kColour, seen))
      << harness::difference(harness::without_title(headless.pictures[1]), seen);
  tmux.resize(100, 24);
  EXPECT_TRUE(tmux.wait_for([&] {
    seen = tmux.picture(Looks::kColour, 0, 10, 24);
    return seen == harness::without_title(headless.pictures[1]);
  })) << harness::difference(harness::without_title(headless.pictures[1]), seen);
  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[1], Looks::kColour, seen))
      << harness::difference(headless.pictures[1], seen);
  send(tmux, "Down");
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[2], Looks::kColour, seen))
      << harness::difference(headless.pictures[2], seen);
  send(tmux, "Esc");
  EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0));
  expect_terminal_restored(tmux, dir, "after resizes");
}

TEST_F(Tmux, MouseAndOtherReportsAreTurnedOffAtStart) {
  Pair pair("Esc");
  auto& [dir, image, headless, tmux] = pair;
  ASSERT_EQ(headless.pictures.size(), 2U);
  // A program before this one left every kind of mouse report on, focus reports and
  // bracketed paste too.
  const std::string reports_on =
      "printf '\\033[?1000h\\033[?1002h\\033[?1003h\\033[?1006h\\033[?1004h\\033[?2004h' && ";
  tmux.start(framed(dir, reports_on + environment(dir, "TERM=tmux-256color") + " A:"),
             dir / "output");
  Picture seen;
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
      << harness::difference(headless.pictures[0], seen);
  EXPECT_EQ(tmux.format("#{mouse_standard_flag} #{mouse_button_flag} #{mouse_any_flag} "
                        "#{mouse_sgr_flag}"),
            "0 0 0 0");
  send(tmux, "Esc");
  EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0));
  // tmux has no flag for these two: the program's bytes show they were turned off.
  const std::string output = harness::read_record(dir / "output");
  EXPECT_NE(output.find("\x1b[?1004l"), std::string::npos) << "focus reports";
  EXPECT_NE(output.find("\x1b[?2004l"), std::string::npos) << "bracketed paste";
  expect_terminal_restored(tmux, dir, "after the reports were turned off");
}

TEST_F(Tmux, KeysTypedWhileTheTerminalIsTooSmallAreDropped) {
  struct Case {
    int cols;
    int rows;
    const char* notice;
  };
  const Case kCases[] = {
      {79, 24, "quelby needs a terminal of 80x24 or larger, this one is 79x24; Ctrl+C quits"},
      {80, 23, "quelby needs a terminal of 80x24 or larger, this one is 80x23; Ctrl+C quits"},
  };
  const std::string image = image_bytes();
  harness::TempDir headless_dir;
  const harness::HeadlessRun headless =
      harness::run_headless(headless_dir, image, "Esc", "3", Looks::kColour);
  ASSERT_EQ(headless.pictures.size(), 2U);
  // An edit saved by F2, a copy over the other saved again, and Esc: delivered, any of
  // them would change the image or end the program.
  const std::vector<std::string> blind = tokens("Down Return 4 2 Return F2 F3 F2 Esc");
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    const std::string name = std::to_string(c.cols) + "x" + std::to_string(c.rows);
    harness::TempDir dir;
    harness::write_file(dir / "terminal.img", image);
    harness::Tmux tmux(dir, c.cols, c.rows);
    tmux.start(framed(dir, environment(dir, "TERM=tmux-256color") + " A:"));
    EXPECT_TRUE(tmux.wait_for([&] { return tmux.text().starts_with(c.notice); }))
        << name << ": " << tmux.text();
    // Nothing shows what a key typed blind did: the program has read them all once none
    // waits on the terminal.
    for (const std::string& key : blind) {
      send(tmux, key);
    }
    EXPECT_TRUE(tmux.wait_until_input_read()) << name << ": the program stopped reading keys";
    EXPECT_TRUE(tmux.text().starts_with(c.notice)) << name << ": " << tmux.text();
    EXPECT_TRUE(fixture::read_text(dir / "terminal.img") == image)
        << name << ": a key typed blind changed the image";
    tmux.resize(80, 25);
    Picture seen;
    ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
        << name << "\n"
        << harness::difference(headless.pictures[0], seen);
    send(tmux, "Esc");
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0)) << name;
    EXPECT_TRUE(fixture::read_text(dir / "terminal.img") == image) << name;
    expect_terminal_restored(tmux, dir, name, true);
  });
}

TEST_F(Tmux, CtrlCEndsTheProgramWhileTheTerminalIsTooSmall) {
  // With the terminal's interrupt key, and with none, when Ctrl+C arrives as a byte.
  const char* const kModes[] = {"", "stty intr undef && "};
  fixture::for_each_case_concurrently(kModes, [](const char* modes) {
    harness::TempDir dir;
    const std::string image = image_bytes();
    harness::write_file(dir / "terminal.img", image);
    harness::Tmux tmux(dir, 60, 20);
    tmux.start(framed(dir, std::string(modes) + environment(dir, "TERM=tmux-256color") + " A:"));
    EXPECT_TRUE(tmux.wait_for([&] {
      return tmux.text().find("Ctrl+C quits") != std::string::npos;
    })) << modes
        << tmux.text();
    send(tmux, "Down");
    tmux.send_key("C-c");
    EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(128 + SIGINT)) << modes;
    EXPECT_TRUE(fixture::read_text(dir / "terminal.img") == image) << modes;
  });
}

TEST_F(Tmux, CtrlZSuspendsAndFgRedrawsThePageWhole) {
  Pair pair("Down Esc");
  const harness::TempDir& dir = pair.dir;
  const harness::HeadlessRun& headless = pair.headless;
  harness::Tmux& tmux = pair.tmux;
  ASSERT_EQ(headless.pictures.size(), 3U);
  // An interactive shell, which has job control.
  tmux.start("cd " + harness::shell_quoted(dir.path()) + " && PS1='$ ' sh -i");
  tmux.send_literal(environment(dir, "TERM=tmux-256color") + " A:");
  tmux.send_key("Return");
  Picture seen;
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
      << harness::difference(headless.pictures[0], seen);
  tmux.send_key("C-z");
  EXPECT_TRUE(tmux.wait_for([&] {
    return tmux.format("#{alternate_on} #{cursor_flag}") == "0 1" &&
           tmux.text().find("Stopped") != std::string::npos;
  })) << tmux.text();
  tmux.send_literal("fg");
  tmux.send_key("Return");
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[0], Looks::kColour, seen))
      << harness::difference(headless.pictures[0], seen);
  send(tmux, "Down");
  ASSERT_TRUE(tmux.wait_for_picture(headless.pictures[1], Looks::kColour, seen))
      << harness::difference(headless.pictures[1], seen);
  send(tmux, "Esc");
  EXPECT_TRUE(tmux.wait_for([&] { return tmux.format("#{alternate_on}") == "0"; }));
}

}  // namespace

namespace {

TEST_F(Tmux, SeveralDisksDrawAProgressLineInPlaceAndEraseIt) {
  harness::TempDir dir;
  // Enough disks, one at a time, that the run outlasts the first tenth of a second.
  constexpr int kDisks = 40;
  for (int i = 0; i < kDisks; ++i) {
    harness::write_file(dir / ("d" + std::to_string(1000 + i) + ".img"), image_bytes());
  }
  harness::Tmux tmux(dir);
  tmux.start("cd " + harness::shell_quoted(dir.path()) + " && " + environment(dir) +
                 " --check -j 1 d*.img > reports; echo $? > status; " + harness::kPrintRecordEnd +
                 "; exec sleep 600",
             dir / "output");
  // The tiny image names no file, so its verdict is undecided: status 4. A sanitizer's
  // build forks slowly: the run has a minute.
  ASSERT_TRUE(tmux.wait_for([&] { return !fixture::read_text(dir / "status").empty(); }, 60.0));
  EXPECT_EQ(std::stoi(fixture::read_text(dir / "status")), 4);
  const std::string record = harness::read_record(dir / "output");
  // Only carriage returns and erase-line: each drawing replaces the last, and the last
  // one erases it.
  const std::string kErase = "\r\x1b[K";
  ASSERT_TRUE(record.starts_with(kErase)) << record;
  EXPECT_TRUE(record.ends_with(kErase)) << record;
  std::size_t escapes = 0;
  std::size_t drawings = 0;
  for (std::size_t at = record.find('\x1b'); at != std::string::npos;
       at = record.find('\x1b', at + 1)) {
    ++escapes;
    EXPECT_EQ(record.compare(at - 1, kErase.size(), kErase), 0) << record;
  }
  for (std::size_t at = record.find(" disks, "); at != std::string::npos;
       at = record.find(" disks, ", at + 1)) {
    ++drawings;
  }
  EXPECT_GE(drawings, 1U) << record;
  EXPECT_EQ(escapes, drawings + 1) << record;
  EXPECT_EQ(record.find('\n'), std::string::npos) << record;
  EXPECT_NE(record.find("/" + std::to_string(kDisks) + " disks, "), std::string::npos) << record;
  // Erased: the pane shows nothing of it.
  EXPECT_EQ(tmux.text().find("disks"), std::string::npos) << tmux.text();
  EXPECT_NE(fixture::read_text(dir / "reports")
                .find("\nsummary: " + std::to_string(kDisks) + " undecided\n"),
            std::string::npos);
}

// A FAT32 volume in a terminal: F8 finds the difference, F9 a file's first entry, F3 mends
// FAT 2 and F2 saves it; the volume then checks whole.
TEST_F(Tmux, AFat32VolumeIsFoundMendedAndSavedInTheTerminal) {
  harness::TempDir dir;
  const fixture::ProcessResult made =
      fixture::run_process(QUELBY_MAKE_VOLUME,
                           {"--type", "32", "--size", "64M", "--files", "20", "--dirs", "3",
                            "--damage", "2:cut", (dir / "terminal.img").string()},
                           {}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  harness::Tmux tmux(dir);
  tmux.start(framed(
      dir, environment(dir, "XDG_STATE_HOME=" + harness::shell_quoted((dir / "state").string())) +
               " A:"));
  const auto shows = [&](const std::string& text) {
    return tmux.wait_for([&] { return tmux.text().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("Status : Different FATs")) << tmux.text();
  EXPECT_NE(tmux.text().find("Disk A:"), std::string::npos) << tmux.text();
  // Cluster 6's entry differs: bytes 24 to 27.
  tmux.send_key("F8");
  EXPECT_TRUE(shows("Offset : 24")) << tmux.text();
  tmux.send_key("F9");
  tmux.send_literal("0x64");
  tmux.send_key("Return");
  EXPECT_TRUE(shows("Offset : 100")) << tmux.text();
  // The file whose chain FAT 2 cut: it starts at cluster 6.
  tmux.send_key("F9");
  tmux.send_literal("/F0000000.TXT");
  tmux.send_key("Return");
  EXPECT_TRUE(shows("Offset : 24")) << tmux.text();
  tmux.send_key("F3");
  EXPECT_TRUE(shows("Status : Identical FATs")) << tmux.text();
  tmux.send_key("F2");
  EXPECT_TRUE(shows("FATs saved")) << tmux.text();
  tmux.send_key("Escape");
  EXPECT_EQ(wait_for_status(tmux, dir), std::optional<int>(0));
  const fixture::ProcessResult check =
      fixture::run_process(QUELBY_BINARY, {"--check", (dir / "terminal.img").string()}, {}, "");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
