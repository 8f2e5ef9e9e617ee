// The README and the manual page keep to what the program does: every command in their
// shell blocks and examples is run here with the built program, in a folder of images, or
// is named with the test or CI step that runs it; and the manual's OPTIONS are the help's.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <span>
#include <sstream>

#include "cli_support.h"
#include "command_line.h"
#include "concurrent.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource(QUELBY_SOURCE_DIR);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The commands of a block's lines: a comment after two blanks goes, and a for loop is one
// command from its first line to "done".
std::vector<std::string> commands_of(const std::vector<std::string>& block) {
  std::vector<std::string> commands;
  std::string loop;
  for (std::string line : block) {
    if (const std::size_t comment = line.find("  #"); comment != std::string::npos) {
      line.erase(comment);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) {
      continue;
    }
    if (!loop.empty() || line.rfind("for ", 0) == 0) {
      loop += line + "\n";
      if (line == "done") {
        commands.push_back(loop);
        loop.clear();
      }
      continue;
    }
    commands.push_back(line);
  }
  return commands;
}

// The commands of the blocks of `lines` that open with a line `open` and close with a line
// `close`, in order.
std::vector<std::string> block_commands(const std::vector<std::string>& lines,
                                        const std::string& open, const std::string& close) {
  std::vector<std::string> commands;
  std::vector<std::string> block;
  bool inside = false;
  for (const std::string& line : lines) {
    if (!inside && line == open) {
      inside = true;
      block.clear();
    } else if (inside && line == close) {
      inside = false;
      for (const std::string& c : commands_of(block)) {
        commands.push_back(c);
      }
    } else if (inside) {
      block.push_back(line);
    }
  }
  return commands;
}

// The commands of the README's ```sh blocks, in order.
std::vector<std::string> readme_commands() {
  return block_commands(lines_of(fixture::read_text(kSource / "README.md")), "```sh", "```");
}

// The commands of the manual's .nf/.fi blocks, in order, with its escapes undone.
std::vector<std::string> manual_commands() {
  std::vector<std::string> lines = lines_of(fixture::read_text(kSource / "quelby.1"));
  for (std::string& line : lines) {
    line = replaced(replaced(replaced(line, "\\(aq", "'"), "\\-", "-"), "\\e", "\\");
  }
  return block_commands(lines, ".nf", ".fi");
}

// What is looked at after a command ran.
enum class After : uint8_t {
  kNothing,
  kOnPath,                // quelby on PATH is the build's
  kDiskMade,              // disk.img exists and its copies differ
  kDiskRepaired,          // disk.img's two copies are equal
  kDiskNotRepaired,       // they still differ
  kImagesRepaired,        // so are those of every images/*.img
  kTestImageMade,         // test.img exists and its copies differ
  kPagesWritten,          // pages.txt holds snapshots
  kBatchFigures,          // the batch benchmark printed its figures, every image repaired
  kAnalysisFigures,       // the analysis benchmark printed its figures, every verdict agreeing
  kAnalysisBenchFigures,  // the analysis timing printed its figures, every verdict as built
  kVerdictNone,           // --check found nothing
  kVerdictCopy1Over2,     // --check advises copying FAT 1 over FAT 2
  kJsonNone,              // the same as JSON
  kSummaryClean,          // the folder check: every image good, the summary says so
  kSummaryRepaired,       // the folder repair: nothing left to repair, the summary says so
  kSummaryFindings,       // the folder check: both images' FAT 2 cut, and named
};

struct DocRun {
  const char* command;
  const char* input;
  int status;
  After after;
  const char* document = nullptr;  // the one document it is run for so; any when null
};
// clang-format off
const DocRun kRuns[] = {
  // command                                                    input   status  after
  // The README's set-up, in the shell its examples then run in.
  {"export PATH=\"$PWD/build/editor:$PATH\"",                   "",     0, After::kOnPath},
  {"scripts/make-floppy --sample --poke 9=00 1.44M disk.img",   "",     0, After::kDiskMade},
  {"quelby disk.img",                                           "Esc",  0, After::kNothing},
  {"quelby A:",                                                 "Esc",  0, After::kNothing},
  {"quelby --read-only disk.img",                               "Esc",  0, After::kNothing},
  {"quelby -r A:",                                              "Esc",  0, After::kNothing},
  {"scripts/make-floppy --sample --poke 9=00 1.44M test.img",   "",     0, After::kTestImageMade},
  {"QUELBY_DRIVE_B=test.img build/editor/quelby B:",            "Esc",  0, After::kNothing},
  {"echo Esc | QUELBY_DRIVE_B=disk.img quelby B:",              "",     0, After::kNothing},
  // The manual's disk.img has FAT 1 damaged, as the example has it; the README's set-up
  // makes FAT 2 the damaged one, where F4 asks first and the script ends unanswered.
  {"echo 'F4 F2 Esc' | quelby disk.img",                        "",     0, After::kDiskRepaired,
   "quelby.1"},
  {"echo 'F4 F2 Esc' | quelby disk.img",                        "",     3, After::kDiskNotRepaired,
   "README.md"},
  {"echo 'F3 F2 Esc' > repair.keys",                            "",     0, After::kNothing},
  {"for img in images/*.img; do\n"
   "  quelby \"$img\" < repair.keys || echo \"$img: not repaired\"\n"
   "done\n",                                                    "",     0, After::kImagesRepaired},
  {"for img in images/*.img; do\n"
   "  echo 'F3 F2 Esc' | quelby \"$img\" || echo \"$img: failed\"\n"
   "done\n",                                                    "",     0, After::kImagesRepaired},
  {"echo 'F5 Esc Esc' | QUELBY_SCREEN=pages.txt quelby disk.img", "",   0, After::kPagesWritten},
  // disk.img's FAT 2 is still the damaged copy; once repaired, nothing is found any more.
  {"quelby --check disk.img",                                   "",     4, After::kVerdictCopy1Over2},
  {"quelby --repair disk.img",                                  "",     1, After::kDiskRepaired},
  {"quelby --check --json disk.img",                            "",     0, After::kJsonNone},
  // The README's folder was repaired by its key-script loops; the manual's not yet.
  {"quelby --check images/*.img",                               "",     0, After::kSummaryClean},
  {"quelby --repair -j 4 images/*.img",                         "",     0, After::kSummaryRepaired},
  {"quelby --check -j 4 images/*.img",                          "",     4, After::kSummaryFindings},
  // "make" is a stand-in (see Workplace) for the build the tests run on.
  {"make build && bench/batch/run build 200",                   "",     0, After::kBatchFigures},
  {"make build && bench/analysis/run build 200",                "",     0, After::kAnalysisFigures},
  {"make bench-analysis",                                       "",     0,
   After::kAnalysisBenchFigures},
};
// clang-format on

// The benchmarks run on a few images instead of the documents' 200: that they run and print
// their figures is the test's to show, how fast is theirs to tell. (The stand-in make runs
// the analysis timing with 2 runs.)
const std::pair<const char*, const char*> kSmallCounts[] = {
    {"make build && bench/batch/run build 200", "make build && bench/batch/run build 8"},
    {"make build && bench/analysis/run build 200", "make build && bench/analysis/run build 8"},
};

// The figure lines each benchmark prints, as patterns of whole lines, on 8 images; a speed
// target may be met or missed.
const char* const kBatchFigureLines[] = {
    R"(batch repair of 8 damaged 1\.44 MB images on \S+, one process per image \(build type: \S+\))",
    R"(  quelby F3 F2 Esc +[0-9.]+ s +[0-9.]+ images/s  FAT copies equal 8/8  fsck\.fat -n clean 8/8  backups 8)",
    R"(  quelby --no-backup F3 F2 Esc +[0-9.]+ s +[0-9.]+ images/s  FAT copies equal 8/8  fsck\.fat -n clean 8/8)",
    R"(  fsck\.fat -a +[0-9.]+ s +[0-9.]+ images/s  FAT copies equal [0-8]/8  fsck\.fat -n clean 8/8)",
    R"(  ratio quelby / fsck\.fat with backups: [0-9.]+ \(target: at least 0\.80, (met|missed)\))",
    R"(  ratio quelby / fsck\.fat without: +[0-9.]+ \(target: at least 1\.00, (met|missed)\))",
};
const char* const kAnalysisFigureLines[] = {
    R"(analysis of 8 images \(1\.44 MB and 2\.88 MB, 5 directories, 60 files; whole, copy 1, copy 2 or both damaged\), one process per image \(build type: \S+\))",
    R"(  quelby --check +[0-9.]+ s +[0-9.]+ images/s)",
    R"(  fsck\.fat -n +[0-9.]+ s +[0-9.]+ images/s)",
    R"(  ratio: [0-9.]+ \(target: at least 1\.00, (met|missed)\); verdicts agreeing with fsck\.fat -n: 8/8)",
    R"(  quelby --repair +[0-9.]+ s +[0-9.]+ images/s  fsck\.fat -n clean afterwards [0-8]/8 \(undecided ones are left alone\))",
    R"(  fsck\.fat -a +[0-9.]+ s +[0-9.]+ images/s  fsck\.fat -n clean afterwards 8/8)",
    R"(  ratio: [0-9.]+)",
};
const char* const kAnalysisBenchFigureLines[] = {
    R"(analysis: medians of 2 runs)",
    R"(1\.44M full, fragmented +2847 clusters +[0-9.]+ us/analysis +[0-9.]+ ns/cluster +[0-9]+ analyses/s +13 sectors read +0 problems  none)",
    R"(2\.88M full, copy 2 damaged +2863 clusters +[0-9.]+ us/analysis +[0-9.]+ ns/cluster +[0-9]+ analyses/s +94 sectors read +368 problems  copy1-over-2)",
    R"(1\.44M deep long-name tree +2847 clusters +[0-9.]+ us/analysis +[0-9.]+ ns/cluster +[0-9]+ analyses/s +2849 sectors read +0 problems  none)",
    R"(1\.44M hostile tree +2847 clusters +[0-9.]+ us/analysis +[0-9.]+ ns/cluster +[0-9]+ analyses/s +2848 sectors read +2847 problems  copy1-over-2)",
    R"(hostile tree, 2847 deep +analysis +[0-9.]+ ms  peak heap +[0-9.]+ MB +2848 sectors read +2847 problems in copy 2  longest path 206 bytes)",
    R"(  quelby --check +[0-9.]+ ms  peak memory +[0-9.]+ MB +[0-9]+ bytes out  status 4  \(target: under 1 s and 64 MB: (met|missed)\))",
    R"(  quelby --check --json +[0-9.]+ ms  peak memory +[0-9.]+ MB +[0-9]+ bytes out  status 4  \(target: under 1 s and 64 MB: (met|missed)\))",
};

// Commands that cannot run inside a test (they install, build or run for minutes), each
// with the file that runs it and the text there that does.
struct Mirror {
  const char* command;
  const char* file;
  const char* runs_it;
};
// clang-format off
const Mirror kMirrors[] = {
  {"quelby --read-only /dev/sdc", "tests/cli/operands_test.cpp",
   "TEST(Operands, AnExistingBlockDeviceIsDriveA)"},
  {"scripts/bootstrap && make demo", "tests/cli/demo_test.cpp",
   "TEST(Demo, MakesAFreshFloppyEachTimeAndShowsTheReadmePicture)"},
  {"scripts/bootstrap && make test", ".ci/run", "scripts/bootstrap\nmake test\n"},
  {"make package", "scripts/check-package", "make --no-print-directory package"},
  {"sudo dpkg -i build/quelby_1.0_amd64.deb", "scripts/check-package", "\"${dpkg_here[@]}\" -i"},
  {"cmake --install build --prefix ~/.local --strip", "tests/cli/manual_test.cpp",
   "TEST(Manual, InstallPutsTheProgramTheManualPageTheDocsAndTheCompletion)"},
  // The backup's name holds the time it was made: the test restores the one it made.
  {"quelby --restore ~/.local/state/quelby/backups/disk.img-20261222-093000.img disk.img",
   "tests/cli/saving_test.cpp",
   "TEST(Backups, TheFirstSaveKeepsTheDiskAsItWasAndDdOrRestorePutsItBack)"},
  {"dd if=BACKUP of=disk.img conv=notrunc", "tests/cli/saving_test.cpp",
   "TEST(Backups, TheFirstSaveKeepsTheDiskAsItWasAndDdOrRestorePutsItBack)"},
  {"make sanitize", ".ci/run", "make sanitize\n"},
  {"make valgrind", ".ci/run", "make valgrind\n"},
  {"make fuzz", ".ci/run", "make fuzz\n"},
  {"make lint", ".ci/run", "make lint\n"},
  // It runs for a minute in a pseudo-terminal: by hand; every build compiles it.
  {"scripts/bootstrap --bench && make bench-terminal", "bench/terminal/CMakeLists.txt",
   "add_custom_target(bench-terminal"},
  // It makes volumes up to 2 TB and runs for a minute: by hand.
  {"make bench-volumes", "Makefile", "bench-volumes: build\n\tbench/analysis/volumes $(BUILD)\n"},
};
// clang-format on

// Every one of `patterns` is a whole line of `out`; one failure names those that are not.
void expect_figure_lines(const std::string& command, const std::string& out,
                         std::span<const char* const> patterns) {
  const std::vector<std::string> lines = lines_of(out);
  std::string missing;
  for (const char* pattern : patterns) {
    const std::regex line(pattern);
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return std::regex_match(l, line); })) {
      missing += std::string("\n  ") + pattern;
    }
  }
  EXPECT_EQ(missing, "") << command << " printed no figure line for these patterns; it printed:\n"
                         << out;
}

bool copies_equal(const fs::path& image) {
  const std::vector<uint8_t> bytes = cli::read_file(image);
  return cli::fat_copy(bytes, 1) == cli::fat_copy(bytes, 2);
}

// Runs `command` with bash in `dir`, `dir`/bin first on PATH, as a command of one shell
// session: what the commands before it exported holds (the README's `export PATH=...`),
// and with `keep` what it exports holds for those after it.
cli::Outcome run_in(const cli::TempDir& dir, const std::string& command, const std::string& input,
                    bool keep = false) {
  static const char kSession[] =
      "cd \"$1\" || exit 99\n"
      "if [ -f .session ]; then . ./.session; fi\n"
      "eval \"$2\"\n"
      "session_status=$?\n"
      "if [ \"$3\" = keep ]; then export -p >.session.new && mv .session.new .session; fi\n"
      "exit $session_status\n";
  const char* path = std::getenv("PATH");
  return cli::run(
      dir, {"/bin/bash", "-c", kSession, "bash", dir.path(), command, keep ? "keep" : ""}, input,
      {{"PATH", (dir / "bin").string() + ":" + (path != nullptr ? path : "")},
       {"HOME", dir.path()},
       {"QUELBY_DRIVE_A", "drive-a.img"},
       {"QUELBY_DRIVE_B", ""}});
}

// A benchmark makes its images in a folder of its own and reads only the build, so it can
// run beside the document's other commands, which take their turns in the workplace.
bool runs_apart(const DocRun& r) {
  return r.after == After::kBatchFigures || r.after == After::kAnalysisFigures ||
         r.after == After::kAnalysisBenchFigures;
}

// A folder where the documents' commands find what they name: images/*.img with copies
// that differ, drive A: on another such image, and the repository's build, scripts and
// bench. The README's set-up puts quelby on PATH and makes disk.img itself; for the
// manual, whose reader has quelby installed and a disk of their own, `installed` puts
// them there.
struct Workplace {
  cli::TempDir dir;
  explicit Workplace(bool installed = true) {
    // Copy 2 is damaged (a chain cut at cluster 6), as F3 mends: the images of the
    // folder; copy 1 damaged the same way, as F4 mends: disk.img.
    const fs::path damaged2 = dir / "damaged2.img";
    const cli::Outcome made =
        cli::make_floppy(dir, {"--sample", "--poke", "9=00", "1.44M", damaged2.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(copies_equal(damaged2));
    const fs::path disk = dir / "disk.img";
    std::vector<uint8_t> bytes = cli::read_file(damaged2);
    std::swap_ranges(bytes.begin() + 512, bytes.begin() + 512 + 4608, bytes.begin() + 5120);
    std::ofstream(disk, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::copy_file(damaged2, dir / "drive-a.img");
    fs::create_directory(dir / "images");
    fs::copy_file(damaged2, dir / "images" / "one.img");
    fs::rename(damaged2, dir / "images" / "two.img");
    fs::create_directory(dir / "bin");
    if (installed) {
      fs::create_symlink(QUELBY_BINARY, dir / "bin" / "quelby");
    } else {
      fs::remove(disk);
    }
    // "make build" made the build the tests run on; "make bench-analysis" runs what that
    // target runs, with 2 runs instead of 200.
    std::ofstream(dir / "bin" / "make")
        << "#!/bin/sh\ncase \"$*\" in\n  build) exit 0 ;;\n"
           "  bench-analysis) exec build/bench/analysis/analysis_bench 2 build/editor/quelby ;;\n"
           "esac\nexit 2\n";
    fs::permissions(dir / "bin" / "make", fs::perms::owner_all);
    fs::create_directory_symlink(fs::path(QUELBY_BINARY).parent_path().parent_path(),
                                 dir / "build");
    fs::create_directory_symlink(kSource / "scripts", dir / "scripts");
    fs::create_directory_symlink(kSource / "bench", dir / "bench");
  }

  cli::Outcome run(const DocRun& r) const {
    std::string command = r.command;
    for (const auto& [documented, small] : kSmallCounts) {
      command = command == documented ? small : command;
    }
    // A benchmark runs beside the session's commands, so it leaves the session as it is.
    return run_in(dir, command, r.input, !runs_apart(r));
  }

  void check(const DocRun& r, const cli::Outcome& o) const {
    switch (r.after) {
      case After::kNothing:
        break;
      case After::kOnPath:
        EXPECT_EQ(run_in(dir, "command -v quelby", "").out,
                  (dir / "build" / "editor" / "quelby").string() + "\n")
            << r.command;
        break;
      case After::kDiskMade:
        ASSERT_TRUE(fs::exists(dir / "disk.img")) << r.command;
        EXPECT_FALSE(copies_equal(dir / "disk.img")) << r.command;
        break;
      case After::kDiskRepaired:
        EXPECT_TRUE(copies_equal(dir / "disk.img")) << r.command;
        break;
      case After::kDiskNotRepaired:
        EXPECT_FALSE(copies_equal(dir / "disk.img")) << r.command;
        break;
      case After::kImagesRepaired:
        // The loops say when an image was not repaired.
        EXPECT_EQ(o.out.find(": not repaired"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find(": failed"), std::string::npos) << o.out;
        for (const char* image : {"one.img", "two.img"}) {
          EXPECT_TRUE(copies_equal(dir / "images" / image)) << r.command << ": " << image;
        }
        break;
      case After::kTestImageMade:
        ASSERT_TRUE(fs::exists(dir / "test.img")) << r.command;
        EXPECT_FALSE(copies_equal(dir / "test.img")) << r.command;
        break;
      case After::kPagesWritten:
        EXPECT_EQ(fixture::read_text(dir / "pages.txt").rfind("screen 1\n", 0), 0U) << r.command;
        break;
      case After::kBatchFigures:
        expect_figure_lines(r.command, o.out, kBatchFigureLines);
        break;
      case After::kAnalysisFigures:
        expect_figure_lines(r.command, o.out, kAnalysisFigureLines);
        break;
      case After::kAnalysisBenchFigures:
        expect_figure_lines(r.command, o.out, kAnalysisBenchFigureLines);
        break;
      case After::kVerdictNone:
        EXPECT_NE(o.out.find("\nverdict: none\n"), std::string::npos) << o.out;
        break;
      case After::kVerdictCopy1Over2:
        EXPECT_NE(o.out.find("\nverdict: copy1-over-2\n"), std::string::npos) << o.out;
        break;
      case After::kJsonNone:
        EXPECT_EQ(o.out.rfind('{', 0), 0U) << o.out;
        EXPECT_NE(o.out.find("\"verdict\":\"none\""), std::string::npos) << o.out;
        break;
      case After::kSummaryClean:
        EXPECT_TRUE(o.out.ends_with("\n\nsummary: 2 none\n")) << o.out;
        break;
      case After::kSummaryRepaired:
        EXPECT_TRUE(o.out.ends_with("\n\nsummary: 2 none; 0 repaired\n")) << o.out;
        break;
      case After::kSummaryFindings:
        EXPECT_TRUE(
            o.out.ends_with("\n\nsummary: 2 copy1-over-2\n"
                            "needs attention: images/one.img: copy1-over-2\n"
                            "needs attention: images/two.img: copy1-over-2\n"))
            << o.out;
        break;
    }
  }
};

// Runs `commands` in one workplace, in order but for the benchmarks, which run beside
// them: each must be one of kRuns or kMirrors.
void run_document(const std::string& name, const std::vector<std::string>& commands, bool installed,
                  std::set<std::string>& seen) {
  Workplace place(installed);
  std::vector<const DocRun*> in_turn;
  std::vector<const DocRun*> apart;
  for (const std::string& command : commands) {
    seen.insert(command);
    bool found = false;
    for (const DocRun& r : kRuns) {
      if (command == r.command && (r.document == nullptr || name == r.document)) {
        found = true;
        (runs_apart(r) ? apart : in_turn).push_back(&r);
      }
    }
    for (const Mirror& m : kMirrors) {
      found = found || command == m.command;
    }
    EXPECT_TRUE(found) << name << " has a command no test runs: " << command;
  }
  const auto run = [&](const DocRun& r) {
    const cli::Outcome o = place.run(r);
    EXPECT_EQ(o.status, r.status) << name << ": " << r.command << "\n" << o.out << o.err;
    place.check(r, o);
  };
  // Task 0 is the commands in turn; each benchmark is a task of its own.
  fixture::for_each_concurrently(apart.size() + 1, [&](std::size_t task) {
    if (task > 0) {
      run(*apart[task - 1]);
      return;
    }
    for (const DocRun* r : in_turn) {
      run(*r);
    }
  });
}

TEST(Docs, EveryCommandOfTheReadmeAndTheManualRuns) {
  REQUIRE_MKFS_FAT();
  const std::vector<std::string> readme = readme_commands();
  const std::vector<std::string> manual = manual_commands();
  ASSERT_GE(readme.size(), 10U);
  ASSERT_GE(manual.size(), 6U);
  // The README leads with its set-up, which ends with quelby on PATH and a disk to try;
  // then both give the two ways to name the disk.
  EXPECT_EQ(
      std::vector<std::string>(readme.begin(), readme.begin() + 6),
      (std::vector<std::string>{"scripts/bootstrap && make demo", "scripts/bootstrap && make test",
                                "export PATH=\"$PWD/build/editor:$PATH\"",
                                "scripts/make-floppy --sample --poke 9=00 1.44M disk.img",
                                "quelby disk.img", "quelby A:"}));
  EXPECT_EQ(std::vector<std::string>(manual.begin(), manual.begin() + 2),
            (std::vector<std::string>{"quelby disk.img", "quelby A:"}));
  // Each document runs in its own workplace, both at once.
  // The README's reader starts from a clean clone; the manual's has quelby installed.
  const struct {
    const char* name;
    const std::vector<std::string>& commands;
    bool installed;
  } kDocuments[] = {{"README.md", readme, false}, {"quelby.1", manual, true}};
  std::set<std::string> seen_in[std::size(kDocuments)];
  fixture::for_each_concurrently(std::size(kDocuments), [&](std::size_t i) {
    run_document(kDocuments[i].name, kDocuments[i].commands, kDocuments[i].installed, seen_in[i]);
  });
  std::set<std::string> seen;
  for (const std::set<std::string>& s : seen_in) {
    seen.insert(s.begin(), s.end());
  }
  // The tables hold no command that the documents have lost.
  for (const DocRun& r : kRuns) {
    EXPECT_EQ(seen.count(r.command), 1U) << "in no document any more: " << r.command;
  }
  for (const Mirror& m : kMirrors) {
    EXPECT_EQ(seen.count(m.command), 1U) << "in no document any more: " << m.command;
    EXPECT_NE(fixture::read_text(kSource / m.file).find(m.runs_it), std::string::npos)
        << m.file << " does not run " << m.command;
  }
}

// The benchmark commands' outputs, as they print them with a small count: the figures, and
// a speed target missed, which is for the benchmark to tell, not for a test to fail on.
const char kBatchOutput[] =
    "batch repair of 8 damaged 1.44 MB images on ext2/ext3, one process per image (build type: "
    "RelWithDebInfo)\n"
    "  quelby F3 F2 Esc                0.026 s     311.1 images/s  FAT copies equal 8/8  fsck.fat "
    "-n clean 8/8  backups 8\n"
    "  quelby --no-backup F3 F2 Esc    0.018 s     435.7 images/s  FAT copies equal 8/8  fsck.fat "
    "-n clean 8/8\n"
    "  fsck.fat -a                     0.014 s     576.4 images/s  FAT copies equal 0/8  fsck.fat "
    "-n clean 8/8\n"
    "  ratio quelby / fsck.fat with backups: 0.54 (target: at least 0.80, missed)\n"
    "  ratio quelby / fsck.fat without:      0.76 (target: at least 1.00, missed)\n";
const char kAnalysisRunOutput[] =
    "analysis of 8 images (1.44 MB and 2.88 MB, 5 directories, 60 files; whole, copy 1, copy 2 "
    "or both damaged), one process per image (build type: RelWithDebInfo)\n"
    "  quelby --check    0.015 s     520.8 images/s\n"
    "  fsck.fat -n       0.017 s     461.5 images/s\n"
    "  ratio: 0.93 (target: at least 1.00, missed); verdicts agreeing with fsck.fat -n: 8/8\n"
    "  quelby --repair   0.024 s     332.6 images/s  fsck.fat -n clean afterwards 6/8 (undecided "
    "ones are left alone)\n"
    "  fsck.fat -a       0.019 s     430.5 images/s  fsck.fat -n clean afterwards 8/8\n"
    "  ratio: 0.77\n";
const char kAnalysisBenchOutput[] =
    "analysis: medians of 2 runs\n"
    "1.44M full, fragmented         2847 clusters     264.6 us/analysis    93.0 ns/cluster      "
    "3779 analyses/s     13 sectors read      0 problems  none\n"
    "2.88M full, copy 2 damaged     2863 clusters     850.1 us/analysis   296.9 ns/cluster      "
    "1176 analyses/s     94 sectors read    368 problems  copy1-over-2\n"
    "1.44M deep long-name tree      2847 clusters    8474.4 us/analysis  2976.6 ns/cluster       "
    "118 analyses/s   2849 sectors read      0 problems  none\n"
    "1.44M hostile tree             2847 clusters    6193.4 us/analysis  2175.4 ns/cluster       "
    "161 analyses/s   2848 sectors read   2847 problems  copy1-over-2\n"
    "hostile tree, 2847 deep      analysis      7.1 ms  peak heap   3.81 MB   2848 sectors read   "
    "2847 problems in copy 2  longest path 206 bytes\n"
    "  quelby --check                 32.7 ms  peak memory    7.9 MB    1579136 bytes out  status "
    "4  (target: under 1 s and 64 MB: missed)\n"
    "  quelby --check --json          80.9 ms  peak memory   16.9 MB    2598075 bytes out  status "
    "4  (target: under 1 s and 64 MB: met)\n";

// A benchmark command of the documents counts as run only when it printed its figures: one
// that ended well but printed nothing, or stopped before its last figure, fails the check;
// one whose speed missed its target does not.
TEST(Docs, ABenchmarkCommandCountsAsRunOnlyWhenItPrintedItsFigures) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* command;
    const char* output;
  };
  const Case kCases[] = {
      {"make build && bench/batch/run build 200", kBatchOutput},
      {"make build && bench/analysis/run build 200", kAnalysisRunOutput},
      {"make bench-analysis", kAnalysisBenchOutput},
  };
  // The stand-in make's "bench-analysis" is the target's command but for the count.
  EXPECT_NE(fixture::read_text(kSource / "bench/analysis/CMakeLists.txt")
                .find("COMMAND analysis_bench 200 $<TARGET_FILE:quelby>"),
            std::string::npos);
  const Workplace place;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    const DocRun* run = nullptr;
    for (const DocRun& r : kRuns) {
      run = c.command == std::string(r.command) ? &r : run;
    }
    ASSERT_NE(run, nullptr);
    const std::string whole = c.output;
    const std::string cut = whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
    place.check(*run, {0, whole, ""});
    EXPECT_NONFATAL_FAILURE(place.check(*run, {0, "", ""}), "figure");
    EXPECT_NONFATAL_FAILURE(place.check(*run, {0, cut, ""}), "figure");
  }
}

// The first batch example copies FAT 2 over FAT 1. On a disk whose FAT 2 is the damaged
// copy, F4 asks first; F2 is no answer there and Esc answers no, so the editor is back with
// nothing copied and nothing written, and the script ends while it waits (status 3).
TEST(Docs, TheFirstBatchExampleWritesNothingOnADiskWhoseFat2IsDamaged) {
  REQUIRE_MKFS_FAT();
  const std::string command = "echo 'F4 F2 Esc' | quelby disk.img";
  for (const auto& commands : {readme_commands(), manual_commands()}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end());
  }
  const Workplace place;
  fs::copy_file(place.dir / "images" / "one.img", place.dir / "disk.img",
                fs::copy_options::overwrite_existing);
  const std::vector<uint8_t> before = cli::read_file(place.dir / "disk.img");
  ASSERT_FALSE(copies_equal(place.dir / "disk.img"));
  const std::string watched = "echo 'F4 F2 Esc' | QUELBY_SCREEN=pages.txt quelby disk.img";
  const cli::Outcome o = place.run({watched.c_str(), "", 3, After::kNothing});
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  EXPECT_EQ(cli::read_file(place.dir / "disk.img"), before) << "the damaged copy was written";
  const std::vector<cli::Screen> pages = cli::read_screens(place.dir / "pages.txt");
  // Waits for F4, F2, Esc and the key after them, then the end.
  ASSERT_EQ(pages.size(), 5U);
  // The question stayed through F2, and Esc gave back the editor with the copies as
  // they were, asking nothing more.
  for (const std::size_t n : {1U, 2U}) {
    EXPECT_NE(pages[n].rows[11].find("FAT 2 is damaged. Copy it over FAT 1 (Y/N)"),
              std::string::npos)
        << n;
  }
  EXPECT_EQ(pages[3].rows[11].find("(Y/N)"), std::string::npos) << pages[3].rows[11];
  EXPECT_NE(pages[3].rows[21].find("Different FATs"), std::string::npos) << pages[3].rows[21];
}

// scripts/bootstrap installs what a clean clone needs; the README's set-up names each of
// those packages, so that a reader knows what their machine gets.
TEST(Docs, TheReadmeNamesEveryPackageBootstrapInstalls) {
  const std::string bootstrap = fixture::read_text(kSource / "scripts" / "bootstrap");
  const std::size_t from = bootstrap.find("packages=(\n");
  ASSERT_NE(from, std::string::npos);
  const std::size_t to = bootstrap.find("\n)", from);
  ASSERT_NE(to, std::string::npos);
  std::istringstream list(bootstrap.substr(from + 10, to - from - 10));
  std::vector<std::string> packages;
  for (std::string name; list >> name;) {
    packages.push_back(name);
  }
  // The Set-up section, as one line of words.
  const std::string readme = fixture::read_text(kSource / "README.md");
  const std::size_t setup = readme.find("\n## Set-up\n");
  ASSERT_NE(setup, std::string::npos);
  const std::string section =
      replaced(readme.substr(setup, readme.find("\n## ", setup + 1) - setup), "\n", " ");
  EXPECT_EQ(packages.size(), 24U);
  // A name stands as a word of its own: "clang" is not found in "clang-format".
  const auto named = [&](const std::string& name) {
    for (std::size_t at = section.find(name); at != std::string::npos;
         at = section.find(name, at + 1)) {
      const char before = at > 0 ? section[at - 1] : ' ';
      const char after = at + name.size() < section.size() ? section[at + name.size()] : ' ';
      if (std::string(" (").find(before) != std::string::npos &&
          std::string(" ,;)").find(after) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  for (const std::string& name : packages) {
    EXPECT_TRUE(named(name)) << "the README's set-up does not name " << name;
  }
}

// The option names in `text`: --long and -x words.
std::set<std::string> option_names(const std::string& text) {
  static const std::regex kOption(R"((^|[\s,])(--?[A-Za-z][-A-Za-z]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[2]);
  }
  return names;
}

TEST(Docs, TheManualsOptionsAreTheHelps) {
  // The help's "Options:" block, up to the empty line after it.
  std::string help;
  bool inside = false;
  for (const std::string& line : editor::help_text()) {
    if (line == "Options:") {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside) {
      // The option column: what comes before the description.
      help += line.substr(0, 23) + "\n";
    }
  }
  // The manual's OPTIONS section: the tags of its .TP paragraphs.
  const std::vector<std::string> page = lines_of(fixture::read_text(kSource / "quelby.1"));
  std::string manual;
  bool options = false;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i].rfind(".SH ", 0) == 0) {
      options = page[i] == ".SH OPTIONS";
    } else if (options && page[i] == ".TP" && i + 1 < page.size()) {
      manual += replaced(replaced(page[i + 1], "\\-", "-"), "\"", " ") + "\n";
    }
  }
  const std::set<std::string> expected = {
      "-r",       "--read-only", "--no-backup", "--restore", "--force",  "--check",
      "--repair", "--json",      "--partition", "--format",  "--output", "-h",
      "--help",   "-V",          "--version",   "-j",        "--jobs"};
  EXPECT_EQ(option_names(help), expected) << help;
  EXPECT_EQ(option_names(manual), expected) << manual;
}

}  // namespace
