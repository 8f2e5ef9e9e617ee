// The program on floppy container images (ImageDisk, TeleDisk) made with dsktrans: the
// same verdicts and screens as on the raw image, recorded bad sectors as unreadable ones
// that a repair rewrites, TeleDisk read-only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "cli_support.h"
#include "containers.h"

namespace {

namespace fs = std::filesystem;
using fixture::ImdRecord;

// Replaces from left to right and resumes after the inserted text, so a replacement that contains
// `from` is not replaced again. `from` must not be empty: an empty string is found at every
// position.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The screens a headless run leaves for `keys`, as one text.
std::string screens_of(const cli::TempDir& dir, const fs::path& image, const std::string& keys,
                       int& status) {
  const fs::path screens = dir / "screens.txt";
  // A test calls this more than once in one folder; without the removal, the pages of an earlier
  // run could pass for this run's.
  fs::remove(screens);
  const cli::Outcome o =
      cli::run(dir, {QUELBY_BINARY, image.string()}, keys, {{"QUELBY_SCREEN", screens.string()}});
  status = o.status;
  return fixture::read_text(screens);
}

// The raw image serves as the reference: both files hold the same disk, so the text, the JSON and
// the screens have to agree once the differences that come from the container itself are taken
// out.
TEST(Containers, AnImageDiskImageIsJudgedAndShownAsItsRawImage) {
  struct Case {
    const char* what;
    std::vector<std::string> floppy;
  };
  const Case kCases[] = {
      {"whole", {"--sample", "1.44M"}},
      {"FAT 2 damaged", {"--sample", "--poke", "6=FF0F", "720K"}},
  };
  for (const Case& c : kCases) {
    const cli::TempDir dir;
    const fs::path raw = cli::made_floppy(dir, "disk.img", c.floppy);
    const fs::path imd = dir / "disk.imd";
    fixture::dsktrans(raw, imd, "imd");

    const cli::Outcome raw_check = cli::run(dir, {QUELBY_BINARY, "--check", raw.string()}, "");
    const cli::Outcome imd_check = cli::run(dir, {QUELBY_BINARY, "--check", imd.string()}, "");
    EXPECT_EQ(imd_check.status, raw_check.status) << c.what;
    EXPECT_EQ(replaced_all(imd_check.out, "disk.imd", "disk.img"), raw_check.out) << c.what;

    const cli::Outcome raw_json =
        cli::run(dir, {QUELBY_BINARY, "--check", "--json", raw.string()}, "");
    const cli::Outcome imd_json =
        cli::run(dir, {QUELBY_BINARY, "--check", "--json", imd.string()}, "");
    nlohmann::json raw_report = nlohmann::json::parse(raw_json.out);
    nlohmann::json imd_report = nlohmann::json::parse(imd_json.out);
    EXPECT_FALSE(raw_report.contains("format")) << c.what;
    EXPECT_EQ(imd_report.value("format", ""), "imd") << c.what;
    // Only the container's report has this key, so it goes, once checked, before the two reports
    // are compared whole.
    imd_report.erase("format");
    // Only a container says what it recorded of its unreadable sectors; here there are none.
    for (nlohmann::json& copy : imd_report["copies"]) {
      // The default is a JSON null, which differs from an empty array, so a report that lacks the
      // key fails here too.
      EXPECT_EQ(copy.value("unreadable_statuses", nlohmann::json()), nlohmann::json::array())
          << c.what;
      copy.erase("unreadable_statuses");
    }
    // The two runs were given different paths, so this field is levelled to leave the rest of the
    // report to the comparison.
    imd_report["disk"] = raw_report["disk"];
    EXPECT_EQ(imd_report, raw_report) << c.what;

    // The editor's screens: the panes, the boot record window (F5), the check (F7).
    int raw_status = -1;
    int imd_status = -1;
    const std::string keys = "F5 Esc F7 Esc Esc";
    const std::string raw_screens = screens_of(dir, raw, keys, raw_status);
    const std::string imd_screens = screens_of(dir, imd, keys, imd_status);
    EXPECT_EQ(raw_status, 0) << c.what;
    EXPECT_EQ(imd_status, 0) << c.what;
    // Two empty texts would be equal, so the comparison below means something only if the raw run
    // left screens.
    ASSERT_FALSE(raw_screens.empty()) << c.what;
    EXPECT_EQ(replaced_all(imd_screens, "disk.imd", "disk.img"), raw_screens) << c.what;
  }
}

// A 1.44M sample disk as IMD whose first sector of FAT copy 2 (logical sector 10:
// cylinder 0, head 0, sector 11) the flux reader recorded as `record`.
struct BadFatImd {
  // The folder is declared first because members are initialised in declaration order and both
  // paths are made from it.
  cli::TempDir dir;
  fs::path raw;
  fs::path imd;
  explicit BadFatImd(ImdRecord record)
      : raw(cli::made_floppy(dir, "disk.img", {"--sample", "1.44M"})), imd(dir / "disk.imd") {
    fixture::dsktrans(raw, imd, "imd");
    // FAT 2 follows one reserved sector and the nine of FAT 1, so it starts at logical sector 10;
    // sectors on a track are numbered from 1, which makes that sector 11. Only the IMD is marked,
    // and `raw` stays whole as the reference.
    fixture::write_file(imd, fixture::mark_imd_sector(cli::read_file(imd), 0, 0, 11, record));
  }
};

// Runs both kinds of bad record through both ways of repairing, --repair and the editor, and
// expects the same result: a normal record in place of the bad one and a disk equal to the one
// first made.
TEST(Containers, ARecordedBadFatSectorIsUnreadableUntilARepairRewritesIt) {
  struct Case {
    const char* what;
    ImdRecord record;
    const char* repair_keys;  // in the editor; "" for --repair
    const char* first_line;   // of --check
    const char* status;       // of the sector in --check --json
  };
  const Case kCases[] = {
      {"CRC error, --repair", ImdRecord::kDataError, "",
       "FAT 2: sector 10 (recorded as a CRC error) could not be read; its bytes count as 00\n",
       "crc"},
      {"no data, --repair", ImdRecord::kUnavailable, "",
       "FAT 2: sector 10 (recorded as missing) could not be read; its bytes count as 00\n",
       "missing"},
      {"CRC error, F3 then F2", ImdRecord::kDataError, "F3 F2 Esc",
       "FAT 2: sector 10 (recorded as a CRC error) could not be read; its bytes count as 00\n",
       "crc"},
      {"no data, F3 then F2", ImdRecord::kUnavailable, "F3 F2 Esc",
       "FAT 2: sector 10 (recorded as missing) could not be read; its bytes count as 00\n",
       "missing"},
  };
  for (const Case& c : kCases) {
    const BadFatImd m(c.record);
    const cli::Outcome check = cli::run(m.dir, {QUELBY_BINARY, "--check", m.imd.string()}, "");
    EXPECT_EQ(check.status, 4) << c.what;
    EXPECT_NE(check.out.find("  FAT 2: FAT sector 10 unreadable\n"), std::string::npos)
        << c.what << "\n"
        << check.out;
    // rfind from position 0 can match only at the start, so the unreadable sector has to be
    // reported before anything else.
    EXPECT_EQ(check.out.rfind(c.first_line, 0), 0U) << c.what << "\n" << check.out;
    const nlohmann::json report = nlohmann::json::parse(
        cli::run(m.dir, {QUELBY_BINARY, "--check", "--json", m.imd.string()}, "").out);
    const nlohmann::json& copies = report["copies"];
    EXPECT_EQ(copies[0]["unreadable_sectors"], nlohmann::json::array()) << c.what;
    EXPECT_EQ(copies[0]["unreadable_statuses"], nlohmann::json::array()) << c.what;
    EXPECT_EQ(copies[1]["unreadable_sectors"], nlohmann::json::array({10})) << c.what;
    EXPECT_EQ(copies[1]["unreadable_statuses"], nlohmann::json::array({c.status})) << c.what;

    if (std::string(c.repair_keys).empty()) {
      const cli::Outcome repair = cli::run(m.dir, {QUELBY_BINARY, "--repair", m.imd.string()}, "");
      // --repair reports a disk it has mended with status 1, while the editor ends with 0 after
      // the same mend.
      EXPECT_EQ(repair.status, 1) << c.what << ": " << repair.err;
    } else {
      const cli::Outcome edit = cli::quelby(m.dir, {"A:"}, c.repair_keys, m.imd);
      EXPECT_EQ(edit.status, 0) << c.what << ": " << edit.err;
      EXPECT_EQ(edit.err, "quelby: FAT 2: sector 10 could not be read; its bytes show as 00\n")
          << c.what;
    }
    // 0x01 is ImageDisk's record type for a sector of normal data, so the mark of the CRC error or
    // the missing data has to be gone, not just the bytes mended.
    EXPECT_EQ(fixture::imd_record_type(cli::read_file(m.imd), 0, 0, 11), 0x01) << c.what;
    // libdsk's own reading of the image back to raw reads it whole: the disk as made.
    fixture::dsktrans(m.imd, m.dir / "back.img", "raw");
    EXPECT_TRUE(cli::read_file(m.dir / "back.img") == cli::read_file(m.raw)) << c.what;
    EXPECT_EQ(cli::run(m.dir, {QUELBY_BINARY, "--check", m.imd.string()}, "").status, 0) << c.what;
  }
}

// A TeleDisk image can be checked (status 4 for the damaged FAT), but a repair in place is refused
// with status 8, and the bytes taken beforehand show that the refusal wrote nothing.
TEST(Containers, ATeleDiskImageIsReadOnly) {
  const cli::TempDir dir;
  const fs::path raw = cli::made_floppy(dir, "disk.img", {"--sample", "--poke", "6=FF0F", "720K"});
  const fs::path td0 = dir / "disk.td0";
  fixture::dsktrans(raw, td0, "tele");
  const std::vector<uint8_t> before = cli::read_file(td0);
  const cli::Outcome check = cli::run(dir, {QUELBY_BINARY, "--check", td0.string()}, "");
  EXPECT_EQ(check.status, 4);
  const cli::Outcome repair = cli::run(dir, {QUELBY_BINARY, "--repair", td0.string()}, "");
  EXPECT_EQ(repair.status, 8);
  EXPECT_NE(repair.err.find("TeleDisk images are read-only; `--output FILE` writes a repaired "
                            "copy"),
            std::string::npos)
      << repair.err;
  EXPECT_TRUE(cli::read_file(td0) == before);
  // The editor marks it, as any drive opened read-only.
  const fs::path screens = dir / "screens.txt";
  cli::run(dir, {QUELBY_BINARY, td0.string()}, "Esc", {{"QUELBY_SCREEN", screens.string()}});
  const std::vector<cli::Screen> pages = cli::read_screens(screens);
  ASSERT_FALSE(pages.empty());
  // Index 21 is the 22nd row; read_screens() throws unless a page has all 25, so the index is in
  // range.
  EXPECT_NE(pages[0].rows[21].find("(read-only)"), std::string::npos) << pages[0].rows[21];
}

TEST(Containers, TheFormatOptionNamesATypeAndTheHelpListsThem) {
  const cli::TempDir dir;
  const fs::path raw = cli::made_floppy(dir, "disk.img", {"--sample", "720K"});
  const fs::path cfi = dir / "disk.cfi";
  fixture::dsktrans(raw, cfi, "cfi");
  // CFI has no mark to be found by: without --format it is taken as a raw image.
  EXPECT_EQ(cli::run(dir, {QUELBY_BINARY, "--check", cfi.string()}, "").status, 8);
  EXPECT_EQ(cli::run(dir, {QUELBY_BINARY, "--check", "--format", "cfi", cfi.string()}, "").status,
            0);
  const cli::Outcome unknown =
      cli::run(dir, {QUELBY_BINARY, "--check", "--format=nonesuch", raw.string()}, "");
  // The raw image is an undamaged sample, so only the unknown name can cause the refusal; the =
  // form of the option is used here, the separate argument above.
  EXPECT_EQ(unknown.status, 8);
  EXPECT_NE(unknown.err.find("unknown image format 'nonesuch' ('quelby --help' lists them)"),
            std::string::npos)
      << unknown.err;
  const cli::Outcome help = cli::run(dir, {QUELBY_BINARY, "--help"}, "");
  // The leading space keeps a type from matching inside a longer word, and those without a
  // trailing space may be followed by punctuation or a line end.
  for (const char* type : {" raw ", " imd", " tele ", " edsk ", " copyqm ", " cfi"}) {
    EXPECT_NE(help.out.find(type), std::string::npos) << type;
  }
}

// A 720K disk (one reserved sector, FATs of three sectors) with FAT 1 copied over FAT 2:
// what a repair of `raw` that takes FAT 1 makes of it.
std::vector<uint8_t> with_fat1_over_fat2(std::vector<uint8_t> raw) {
  constexpr std::size_t kFat1 = 512;
  constexpr std::size_t kFatBytes = 3 * 512;
  // Bytes 512 to 2047 (FAT 1) go over bytes 2048 to 3583 (FAT 2). The ranges adjoin without
  // overlapping, as copy_n needs, and `raw` was taken by value, so the caller's bytes stay as they
  // were.
  std::copy_n(raw.begin() + kFat1, kFatBytes, raw.begin() + kFat1 + kFatBytes);
  return raw;
}

// The files in `dir` besides those named: what a run left behind.
std::vector<std::string> other_files(const cli::TempDir& dir,
                                     const std::vector<std::string>& named) {
  std::vector<std::string> found;
  const fs::path top = dir.path();
  // run() puts the state folder inside `dir`, so walking the subfolders finds backups too, under
  // their path relative to `dir`. Folders themselves are not reported.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
    const std::string name = fs::relative(e.path(), top).string();
    if (e.is_regular_file() && std::find(named.begin(), named.end(), name) == named.end()) {
      found.push_back(name);
    }
  }
  return found;
}

TEST(Containers, TheOutputOptionWritesTheRepairedCopyAsANewFileAndNeverTheDisk) {
  struct Case {
    const char* what;
    const char* source_type;  // dsktrans's type for the disk; "" for the raw image itself
    const char* output;
    const char* keys;  // in the editor; "" for --repair
    bool imd;          // the copy is ImageDisk, raw otherwise
  };
  // The copy's type depends on its name and on the source: a TeleDisk disk gives ImageDisk even
  // for the bare name fixed, a raw disk gives raw for copy.bin, and .img turns an ImageDisk source
  // into raw.
  const Case kCases[] = {
      {"TeleDisk, --repair, ImageDisk copy", "tele", "fixed.imd", "", true},
      {"TeleDisk, F3 F2, ImageDisk copy", "tele", "fixed.imd", "F3 F2 Esc", true},
      {"TeleDisk, --repair, a copy of any other name is ImageDisk", "tele", "fixed", "", true},
      {"ImageDisk, --repair, raw copy", "imd", "fixed.img", "", false},
      {"raw, --repair, raw copy", "", "fixed.img", "", false},
      {"raw, F3 F2, raw copy", "", "copy.bin", "F3 F2 Esc", false},
  };
  for (const Case& c : kCases) {
    const cli::TempDir dir;
    const fs::path raw =
        cli::made_floppy(dir, "disk.img", {"--sample", "--poke", "6=FF0F", "720K"});
    const std::vector<uint8_t> raw_bytes = cli::read_file(raw);
    fs::path disk = raw;
    if (std::string(c.source_type).empty()) {
      disk = raw;
    } else {
      disk = dir / (std::string("disk.") + c.source_type);
      fixture::dsktrans(raw, disk, c.source_type);
    }
    const std::vector<uint8_t> before = cli::read_file(disk);
    const fs::path output = dir / c.output;
    cli::Outcome o;
    if (std::string(c.keys).empty()) {
      // This branch passes the option as two arguments and the editor's branch joins it with =, so
      // both spellings are run.
      o = cli::run(dir, {QUELBY_BINARY, "--repair", "--output", output.string(), disk.string()},
                   "");
      EXPECT_EQ(o.status, 1) << c.what << ": " << o.err;
    } else {
      o = cli::run(dir, {QUELBY_BINARY, "--output=" + output.string(), disk.string()}, c.keys);
      EXPECT_EQ(o.status, 0) << c.what << ": " << o.err;
    }
    EXPECT_TRUE(cli::read_file(disk) == before) << c.what;
    std::vector<uint8_t> copy = cli::read_file(output);
    if (c.imd) {
      ASSERT_EQ(std::string(copy.begin(), copy.begin() + 4), "IMD ") << c.what;
      fixture::dsktrans(output, dir / "back.img", "raw");
      copy = cli::read_file(dir / "back.img");
      // Removed so that other_files() below does not count the test's own conversion as something
      // the run left.
      fs::remove(dir / "back.img");
    }
    // The expected bytes come from the raw disk even when a container was repaired, so this also
    // shows that the conversion kept the other sectors.
    EXPECT_TRUE(copy == with_fat1_over_fat2(raw_bytes)) << c.what;
    // No backup of a disk that is not written, and no part of a copy left beside it.
    const std::string source_name = disk.filename().string();
    EXPECT_EQ(other_files(dir, {"disk.img", source_name, c.output}), std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(cli::run(dir, {QUELBY_BINARY, "--check", output.string()}, "").status, 0) << c.what;
  }
}

TEST(Containers, AnOutputThatExistsIsRefusedAndLeftAsItIs) {
  const cli::TempDir dir;
  const fs::path raw = cli::made_floppy(dir, "disk.img", {"--sample", "--poke", "6=FF0F", "720K"});
  const fs::path td0 = dir / "disk.td0";
  fixture::dsktrans(raw, td0, "tele");
  const std::vector<uint8_t> before = cli::read_file(td0);
  const fs::path output = dir / "fixed.imd";
  // The first run writes it; a second naming it again is refused, as is any file there.
  ASSERT_EQ(
      cli::run(dir, {QUELBY_BINARY, "--repair", "--output", output.string(), td0.string()}, "")
          .status,
      1);
  const std::vector<uint8_t> first = cli::read_file(output);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* keys;
    int status;
  };
  // The second case names a different, raw source, so the refusal rests on the output alone.
  // --repair ends with status 8, the editor with 1.
  const Case kCases[] = {
      {"--repair", {"--repair", "--output", output.string(), td0.string()}, "", 8},
      {"--repair on the raw image", {"--repair", "--output", output.string(), raw.string()}, "", 8},
      {"the editor", {"--output", output.string(), td0.string()}, "F3 F2 Esc", 1},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> argv = {QUELBY_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const cli::Outcome o = cli::run(dir, argv, c.keys);
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_NE(o.err.find(output.string() +
                         " already exists; --output writes a new file and never over another"),
              std::string::npos)
        << c.what << ": " << o.err;
    EXPECT_TRUE(cli::read_file(output) == first) << c.what;
    EXPECT_TRUE(cli::read_file(td0) == before) << c.what;
  }
}

// Pairs a bad sector the repair rewrites with one it leaves alone, to show that the copy keeps the
// second one's record, or is not written at all when its type cannot hold such a record.
TEST(Containers, AnOutputKeepsTheRecordsOfBadSectorsItDoesNotRewrite) {
  // Sector 11 of cylinder 0, head 0 is FAT 2's first (rewritten by the repair); sector 1 of
  // cylinder 10 is in the files' area, which no repair touches.
  struct Case {
    const char* what;
    const char* output;
    int status;
  };
  const Case kCases[] = {
      {"ImageDisk copy", "fixed.imd", 1},
      {"raw copy: refused, as raw cannot record the bad sector", "fixed.img", 8},
  };
  for (const Case& c : kCases) {
    const BadFatImd m(ImdRecord::kDataError);
    // Cylinder 10, head 0, sector 1 of a disk with two heads and 18 sectors per track is logical
    // sector 10 * 2 * 18 + 0 = 360, the number the refusal below names.
    fixture::write_file(
        m.imd, fixture::mark_imd_sector(cli::read_file(m.imd), 10, 0, 1, ImdRecord::kUnavailable));
    const std::vector<uint8_t> before = cli::read_file(m.imd);
    const fs::path output = m.dir / c.output;
    const cli::Outcome o = cli::run(
        m.dir, {QUELBY_BINARY, "--repair", "--output", output.string(), m.imd.string()}, "");
    EXPECT_EQ(o.status, c.status) << c.what << ": " << o.err;
    EXPECT_TRUE(cli::read_file(m.imd) == before) << c.what;
    if (c.status == 8) {
      EXPECT_NE(o.err.find("sector 360 of " + m.imd.string() +
                           " is recorded as unreadable, which a raw image cannot record"),
                std::string::npos)
          << o.err;
      // A refused run must not leave a file under the output's name; the checks after this need a
      // copy, so the case ends here.
      EXPECT_FALSE(fs::exists(output)) << c.what;
      continue;
    }
    const std::vector<uint8_t> copy = cli::read_file(output);
    EXPECT_EQ(fixture::imd_record_type(copy, 0, 0, 11), 0x01) << c.what;
    // Type 0x00 means the data is unavailable: the copy still says the sector was missing instead
    // of passing filler off as data.
    EXPECT_EQ(fixture::imd_record_type(copy, 10, 0, 1), 0x00) << c.what;
  }
}

}  // namespace
