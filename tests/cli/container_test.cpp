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
  fs::remove(screens);
  const cli::Outcome o =
      cli::run(dir, {QUELBY_BINARY, image.string()}, keys, {{"QUELBY_SCREEN", screens.string()}});
  status = o.status;
  return fixture::read_text(screens);
}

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
    imd_report.erase("format");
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
    ASSERT_FALSE(raw_screens.empty()) << c.what;
    EXPECT_EQ(replaced_all(imd_screens, "disk.imd", "disk.img"), raw_screens) << c.what;
  }
}

// A 1.44M sample disk as IMD whose first sector of FAT copy 2 (logical sector 10:
// cylinder 0, head 0, sector 11) the flux reader recorded as `record`.
struct BadFatImd {
  cli::TempDir dir;
  fs::path raw;
  fs::path imd;
  explicit BadFatImd(ImdRecord record)
      : raw(cli::made_floppy(dir, "disk.img", {"--sample", "1.44M"})), imd(dir / "disk.imd") {
    fixture::dsktrans(raw, imd, "imd");
    fixture::write_file(imd, fixture::mark_imd_sector(cli::read_file(imd), 0, 0, 11, record));
  }
};

TEST(Containers, ARecordedBadFatSectorIsUnreadableUntilARepairRewritesIt) {
  struct Case {
    const char* what;
    ImdRecord record;
    const char* repair_keys;  // in the editor; "" for --repair
  };
  const Case kCases[] = {
      {"CRC error, --repair", ImdRecord::kDataError, ""},
      {"no data, --repair", ImdRecord::kUnavailable, ""},
      {"CRC error, F3 then F2", ImdRecord::kDataError, "F3 F2 Esc"},
      {"no data, F3 then F2", ImdRecord::kUnavailable, "F3 F2 Esc"},
  };
  for (const Case& c : kCases) {
    const BadFatImd m(c.record);
    const cli::Outcome check = cli::run(m.dir, {QUELBY_BINARY, "--check", m.imd.string()}, "");
    EXPECT_EQ(check.status, 4) << c.what;
    EXPECT_NE(check.out.find("  FAT 2: FAT sector 10 unreadable\n"), std::string::npos)
        << c.what << "\n"
        << check.out;
    EXPECT_EQ(check.out.rfind("FAT 2: sector 10 could not be read; its bytes count as 00\n", 0), 0U)
        << c.what;

    if (std::string(c.repair_keys).empty()) {
      const cli::Outcome repair = cli::run(m.dir, {QUELBY_BINARY, "--repair", m.imd.string()}, "");
      EXPECT_EQ(repair.status, 1) << c.what << ": " << repair.err;
    } else {
      const cli::Outcome edit = cli::quelby(m.dir, {"A:"}, c.repair_keys, m.imd);
      EXPECT_EQ(edit.status, 0) << c.what << ": " << edit.err;
      EXPECT_EQ(edit.err, "quelby: FAT 2: sector 10 could not be read; its bytes show as 00\n")
          << c.what;
    }
    EXPECT_EQ(fixture::imd_record_type(cli::read_file(m.imd), 0, 0, 11), 0x01) << c.what;
    // libdsk's own reading of the image back to raw reads it whole: the disk as made.
    fixture::dsktrans(m.imd, m.dir / "back.img", "raw");
    EXPECT_TRUE(cli::read_file(m.dir / "back.img") == cli::read_file(m.raw)) << c.what;
    EXPECT_EQ(cli::run(m.dir, {QUELBY_BINARY, "--check", m.imd.string()}, "").status, 0) << c.what;
  }
}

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
  EXPECT_EQ(unknown.status, 8);
  EXPECT_NE(unknown.err.find("unknown image format 'nonesuch' ('quelby --help' lists them)"),
            std::string::npos)
      << unknown.err;
  const cli::Outcome help = cli::run(dir, {QUELBY_BINARY, "--help"}, "");
  for (const char* type : {" raw ", " imd", " tele ", " edsk ", " copyqm ", " cfi"}) {
    EXPECT_NE(help.out.find(type), std::string::npos) << type;
  }
}

}  // namespace
