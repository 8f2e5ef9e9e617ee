// The editor on FAT16 and FAT32 volumes, held sparsely by the memory machine: the panes,
// their titles and the offset, go to (F9), the difference keys over megabytes, and a save
// that writes nothing until a volume's write path is built.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor.h"
#include "fixture.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// A volume made by bench/volumes/make_volume, held as the memory machine's sparse drive.
platform::SparseBytes volume(const std::vector<std::string>& args) {
  const fixture::TempDir dir;
  const fs::path image = fs::path(dir.path()) / "v.img";
  std::vector<std::string> all = args;
  all.push_back(image.string());
  const fixture::ProcessResult o = fixture::run_process(QUELBY_MAKE_VOLUME, all, {}, "");
  EXPECT_EQ(o.status, 0) << o.err;
  return fixture::load_sparse(image.string());
}

// FAT16, 32 MB: one reserved sector, FAT 1 at sectors 1..64, FAT 2 at 65..128.
platform::SparseBytes fat16() {
  return volume({"--type", "16", "--size", "32M", "--files", "20", "--dirs", "3"});
}
// FAT32, 2 GB: 32 reserved sectors, copies of 1024 sectors... as make_volume lays them.
platform::SparseBytes fat32() {
  return volume({"--type", "32", "--size", "2G", "--files", "20", "--dirs", "3"});
}

// Rows `from` to `to` of the page as glyphs, a line each; FFh's glyph, the no-break
// space, as a space (the hex columns tell them apart).
std::string glyph_rows(int from, int to) {
  std::string text = "\n";
  for (int row = from; row <= to; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const uint8_t c = platform::page_char(row, col);
      text += c == 0xFF ? std::string(" ") : platform::cp437_glyph(c);
    }
    text += '\n';
  }
  return text;
}

// The characters of `text` as key-script tokens, one key each.
std::string typed(std::string_view text) {
  std::string keys;
  for (const char c : text) {
    keys += c == ' ' ? std::string("Space ") : std::string(1, c) + " ";
  }
  return keys;
}

// FAT copy 2 of the 2 GB FAT32 volume starts at sector 4128.
constexpr uint64_t kFat32Copy2 = 4128ULL * 512;

TEST(VolumeEditor, PanesTitlesAndOffsetOfAFat32Volume) {
  fixture::Rig rig(fat32(), "");
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(glyph_rows(2, 23), R"(
╔═[ FAT copy  1 ]══════════════════════════════════════════════[ Sector   32 ]═╗
║   F8 FF FF 0F FF FF FF 0F  -  FF FF FF 0F FF FF FF 0F      °  ☼   ☼   ☼   ☼  ↑
║   FF FF FF 0F FF FF FF 0F  -  07 00 00 00 08 00 00 00         ☼   ☼•   ◘     █
║   FF FF FF 0F 0A 00 00 00  -  0B 00 00 00 0C 00 00 00         ☼◙   ♂   ♀     ▒
║   FF FF FF 0F 0E 00 00 00  -  0F 00 00 00 10 00 00 00         ☼♫   ☼   ►     ▒
║   11 00 00 00 FF FF FF 0F  -  13 00 00 00 14 00 00 00      ◄      ☼‼   ¶     ▒
║   15 00 00 00 16 00 00 00  -  17 00 00 00 FF FF FF 0F      §   ▬   ↨      ☼  ▒
║   19 00 00 00 FF FF FF 0F  -  1B 00 00 00 1C 00 00 00      ↓      ☼←   ∟     ▒
║   1D 00 00 00 FF FF FF 0F  -  FF FF FF 0F FF FF FF 0F      ↔      ☼   ☼   ☼  ↓
╚══════════════════════════════════════════════════════════════════════════════╝
┌─[ FAT copy  2 ]──────────────────────────────────────────────[ Sector 4128 ]─┐
│   F8 FF FF 0F FF FF FF 0F  -  FF FF FF 0F FF FF FF 0F      °  ☼   ☼   ☼   ☼  │
│   FF FF FF 0F FF FF FF 0F  -  07 00 00 00 08 00 00 00         ☼   ☼•   ◘     │
│   FF FF FF 0F 0A 00 00 00  -  0B 00 00 00 0C 00 00 00         ☼◙   ♂   ♀     │
│   FF FF FF 0F 0E 00 00 00  -  0F 00 00 00 10 00 00 00         ☼♫   ☼   ►     │
│   11 00 00 00 FF FF FF 0F  -  13 00 00 00 14 00 00 00      ◄      ☼‼   ¶     │
│   15 00 00 00 16 00 00 00  -  17 00 00 00 FF FF FF 0F      §   ▬   ↨      ☼  │
│   19 00 00 00 FF FF FF 0F  -  1B 00 00 00 1C 00 00 00      ↓      ☼←   ∟     │
│   1D 00 00 00 FF FF FF 0F  -  FF FF FF 0F FF FF FF 0F      ↔      ☼   ☼   ☼  │
└──────────────────────────────────────────────────────────────────────────────┘
  Disk A:                                             Status : Identical FATs   
                                                      Offset : 0                
)");
  // Each copy came in extended reads of at most 64 KB, never through CHS.
  const auto& reads = rig.drive_a().block_requests();
  ASSERT_GE(reads.size(), 64U);
  for (const auto& r : reads) {
    EXPECT_LE(r.count, 128);
  }
}

// The titles widen as far as the volume's last sector needs and end where a floppy's do;
// the offset takes as many digits as it has.
TEST(VolumeEditor, TitlesAndOffsetAtEitherEnd) {
  struct Case {
    const char* what;
    bool fat32;
    const char* keys;
    const char* title1;  // row 2, columns 58..79
    const char* title2;  // row 12
    const char* offset;  // row 23, columns 55..74
  };
  const Case kCases[] = {
      {"FAT16 start", false, "", "═══════[ Sector   1 ]═", "───────[ Sector  65 ]─",
       "Offset : 0          "},
      {"FAT16 end", false, "End", "═══════[ Sector  64 ]═", "───────[ Sector 128 ]─",
       "Offset : 32767      "},
      {"FAT32 end", true, "End", "══════[ Sector 4127 ]═", "──────[ Sector 8223 ]─",
       "Offset : 2097151    "},
      {"FAT32 End then 4 PgUp", true, "End PgUp PgUp PgUp PgUp", "══════[ Sector 4126 ]═",
       "──────[ Sector 8222 ]─", "Offset : 2096639    "},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(c.fat32 ? fat32() : fat16(), c.keys);
    EXPECT_EQ(rig.run(), -1) << c.what;
    // The title's frame on either side, and the corner where the frame ends.
    const std::string row2 = glyph_rows(2, 2);
    const std::string row12 = glyph_rows(12, 12);
    EXPECT_NE(row2.find(std::string(c.title1) + "╗\n"), std::string::npos) << c.what << row2;
    EXPECT_NE(row12.find(std::string(c.title2) + "┐\n"), std::string::npos) << c.what << row12;
    EXPECT_EQ(platform::page_row(23).substr(54, 20), c.offset) << c.what;
  }
}

TEST(VolumeEditor, GoToAnOffsetAnEntryOrAFileAndSaysWhatItCannotFind) {
  struct Case {
    const char* target;
    bool fat32;
    int32_t offset, window;
    const char* notice;  // row 23, columns 3..52, trailing blanks left out
  };
  const Case kCases[] = {
      {"4096", true, 4096, 4096, ""},
      {"0x1000", true, 4096, 4096, ""},
      {"  0X7fF  ", true, 2047, 2032, ""},
      {"#1234", true, 4936, 4928, ""},
      {"#1234", false, 2468, 2464, ""},
      {"/F0000004.DAT", true, 96, 0, ""},
      {"/f0000004.dat", true, 96, 0, ""},
      {"/D0000001", false, 4, 0, ""},
      {"2097151", true, 2097151, 2097024, ""},
      {"#524287", true, 2097148, 2097024, ""},
      {"2097152", true, 0, 0, "No offset 2097152 in the FAT"},
      {"#524288", true, 0, 0, "No entry 524288 in the FAT"},
      {"/NOPE.TXT", true, 0, 0, "No file /NOPE.TXT in FAT 1"},
      {"12ab", true, 0, 0, "Not an offset, #entry or /path: 12ab"},
      {"#x", true, 0, 0, "Not an entry: #x"},
      {"", true, 0, 0, "Nothing to go to"},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(c.fat32 ? fat32() : fat16(), "F9 " + typed(c.target) + "Return");
    EXPECT_EQ(rig.run(), -1) << c.target;
    EXPECT_EQ(editor::OFFSET, c.offset) << c.target;
    EXPECT_EQ(editor::WINDOFFSET, c.window) << c.target;
    std::string notice = platform::page_row(23).substr(2, 50);
    notice.erase(notice.find_last_not_of(' ') + 1);
    EXPECT_EQ(notice, c.notice) << c.target;
    EXPECT_EQ(platform::page_row(23).substr(54, 9), "Offset : ") << c.target;
  }
  // The notice stays until the next key; Esc in the field goes back to the editor.
  fixture::Rig rig(fat16(), "F9 x Return Right F9 1 Esc Right");
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(editor::OFFSET, 2);
  EXPECT_EQ(platform::page_row(23).substr(2, 50), std::string(50, ' '));
}

TEST(VolumeEditor, DifferencesFarApartAreCountedListedAndReached) {
  platform::SparseBytes image = fat32();
  // Copy 2 differs at three offsets megabytes apart, one of them in two bytes.
  for (const uint64_t at : {5ULL, 1000000ULL, 1000001ULL, 2097000ULL}) {
    const uint8_t byte = 0xAB;
    image.write(kFat32Copy2 + at, std::span<const uint8_t>(&byte, 1));
  }
  struct Case {
    const char* keys;
    int32_t offset, window;
  };
  const Case kCases[] = {
      {"F8", 5, 0},
      {"F8 F8", 1000000, 1000000},
      {"F8 F8 F8", 1000001, 1000000},
      {"F8 F8 F8 F8", 2097000, 2096992},
      {"F8 F8 F8 F8 F8", 2097000, 2096992},
      {"End Shift+F8", 2097000, 2096992},
      {"End Shift+F8 Shift+F8", 1000001, 1000000},
      {"Right Shift+F8", 1, 0},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(image, c.keys);
    EXPECT_EQ(rig.run(), -1) << c.keys;
    EXPECT_EQ(editor::OFFSET, c.offset) << c.keys;
    EXPECT_EQ(editor::WINDOFFSET, c.window) << c.keys;
  }
  fixture::Rig rig(image, "F6");
  EXPECT_EQ(rig.run(), -1);
  // The window's rows, columns 26 to 54: the offsets take ten digits from the heading's
  // column.
  const char* const kWindow[] = {
      " Differences :    4          ",
      " Offset    FAT-1    FAT-2    ",
      nullptr,
      "          5 $FF      $AB     ",
      "    1000000 $00      $AB     ",
      "    1000001 $00      $AB     ",
      "    2097000 $00      $AB     ",
      "                             ",
  };
  for (int i = 0; i < 8; ++i) {
    if (kWindow[i] != nullptr) {
      EXPECT_EQ(platform::page_row(7 + i).substr(25, 29), kWindow[i]) << "row " << 7 + i;
    }
  }
}

// A save of a volume writes the sectors that differ from the disk and no other: byte 0 of
// the copy edited lies in its first sector (FAT 1 at sector 1, FAT 2 at 65), after the
// backup of the reserved sectors, both copies and the root directory.
TEST(VolumeEditor, ASaveWritesOnlyTheSectorsThatChanged) {
  struct Case {
    const char* keys;
    int status;
    uint64_t written;  // the one block written
    uint64_t unchanged;
  };
  const Case kCases[] = {
      {"Return 4 2 Return F2 Esc", 0, 1, 65},
      {"Tab Return 4 2 Return Esc Y", 0, 65, 1},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fat16(), c.keys);
    EXPECT_EQ(rig.run(), c.status)
        << c.keys << ": " << testing::PrintToString(rig.machine.diagnostics);
    std::vector<uint64_t> writes;
    for (const auto& r : rig.drive_a().block_requests()) {
      if (r.op == platform::DiskOp::kWrite) {
        EXPECT_EQ(r.count, 1) << c.keys;
        writes.push_back(r.lba);
      }
    }
    EXPECT_EQ(writes, std::vector<uint64_t>{c.written}) << c.keys;
    ASSERT_EQ(rig.machine.backups.size(), 1U) << c.keys;
    // The boot sector, both copies of 64 sectors and the root directory of 32.
    EXPECT_EQ(rig.machine.backups[0].bytes.size(), std::size_t{(1 + 64 + 64 + 32) * 512}) << c.keys;
    std::array<uint8_t, 1> byte{};
    rig.drive_a().sparse()->read(c.written * 512, byte);
    EXPECT_EQ(byte[0], 0x42) << c.keys;
    rig.drive_a().sparse()->read(c.unchanged * 512, byte);
    EXPECT_EQ(byte[0], 0xF8) << c.keys;
    EXPECT_FALSE(editor::SAVEFAILED) << c.keys;
  }
}

// Row 22 names a volume's drive as a disk, not a floppy, with the read-only mark and the
// name cut clear of the status as on a floppy.
TEST(VolumeEditor, Row22NamesTheDriveADisk) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string row22;
  };
  const std::string long_name = "A" + std::string(60, 'x');
  const Case kCases[] = {
      {"written", {"A:"}, "  Disk A:"},
      {"read-only", {"-r", "A:"}, "  Disk A: (read-only)"},
      {"a long name", {long_name}, "  Disk A" + std::string(44, 'x')},
      {"a long name, read-only",
       {"-r", long_name},
       "  Disk A" + std::string(32, 'x') + " (read-only)"},
  };
  const platform::SparseBytes image = fat16();
  for (const Case& c : kCases) {
    fixture::Rig rig(image, "");
    EXPECT_EQ(rig.run(c.args), -1) << c.what;
    std::string expected = c.row22;
    expected.resize(54, ' ');
    EXPECT_EQ(platform::page_row(22).substr(0, 54), expected) << c.what;
    EXPECT_EQ(platform::page_row(22).substr(54, 23), "Status : Identical FATs") << c.what;
  }
}

// A memory drive over a volume that notes, at each block transfer, what row 12 of the page
// held and how many waits (each shows the page) the program had asked for by then.
class ProgressDrive : public platform::MemoryDrive {
 public:
  ProgressDrive(platform::SparseBytes bytes, const platform::MemoryMachine& machine)
      : MemoryDrive(std::move(bytes)), machine_(machine) {}
  struct Seen {
    platform::DiskOp op;
    uint64_t lba;
    std::string row12;  // columns 24 to 55: the progress window's
    std::size_t waits;
  };
  std::vector<Seen> seen;

  platform::BlockResult read_blocks(uint64_t lba, uint16_t count,
                                    std::span<uint8_t> buffer) override {
    note(platform::DiskOp::kRead, lba);
    return MemoryDrive::read_blocks(lba, count, buffer);
  }
  platform::BlockResult write_blocks(uint64_t lba, uint16_t count,
                                     std::span<uint8_t> buffer) override {
    note(platform::DiskOp::kWrite, lba);
    return MemoryDrive::write_blocks(lba, count, buffer);
  }

 private:
  void note(platform::DiskOp op, uint64_t lba) {
    seen.push_back({op, lba, platform::page_row(12).substr(23, 32), machine_.waits.size()});
  }
  const platform::MemoryMachine& machine_;
};

// The progress window stands while a volume's copies are read and while its save writes,
// shown before the first transfer; the save gives the screen back as it was.
TEST(VolumeEditor, TheProgressWindowShowsWhileTheCopiesAreReadAndWritten) {
  fixture::Rig rig(fat16(), "Return 4 2 Return F2 Esc");
  auto drive = std::make_unique<ProgressDrive>(fat16(), rig.machine);
  ProgressDrive& watched = *drive;
  rig.machine.drives[0] = std::move(drive);
  EXPECT_EQ(rig.run(), 0) << testing::PrintToString(rig.machine.diagnostics);
  const std::string reading = "\xB3     Reading information...   \xB3";
  const std::string writing = "\xB3     Writing information...   \xB3";
  // FAT 1 at sector 1, FAT 2 at 65: the first read of each at start, the first write.
  const auto first = [&](platform::DiskOp op, uint64_t lba) {
    return std::find_if(watched.seen.begin(), watched.seen.end(),
                        [&](const ProgressDrive::Seen& s) { return s.op == op && s.lba == lba; });
  };
  const auto read1 = first(platform::DiskOp::kRead, 1);
  ASSERT_NE(read1, watched.seen.end());
  EXPECT_EQ(read1->row12, reading);
  EXPECT_GE(read1->waits, 1U);
  EXPECT_EQ(rig.machine.waits.at(read1->waits - 1), 0U);
  const auto write = first(platform::DiskOp::kWrite, 1);
  ASSERT_NE(write, watched.seen.end());
  EXPECT_EQ(write->row12, writing);
  // The save's reads again are under the window too, and it was shown before them.
  const std::size_t waits_before_save = write->waits;
  for (auto s = write; s != watched.seen.begin() && s->waits == waits_before_save; --s) {
    EXPECT_EQ(s->row12, writing) << "block " << s->lba;
  }
  EXPECT_EQ(rig.machine.waits.at(waits_before_save - 1), 0U);
  // The page at the key after F2 is the one before it, but for "FATs saved" on row 23.
  const auto& pages = rig.machine.pages_at_keys;
  ASSERT_GE(pages.size(), 2U);
  const std::vector<uint8_t>& before = pages[pages.size() - 2];
  const std::vector<uint8_t>& after = pages.back();
  for (int row = 1; row <= 22; ++row) {
    EXPECT_EQ(platform::page_row(after, row), platform::page_row(before, row)) << "row " << row;
  }
  EXPECT_EQ(platform::page_row(after, 23).substr(2, 10), "FATs saved");
}

}  // namespace

namespace {

// F8 from the start and Shift+F8 from the end after each kind of change to either copy,
// and F6's count: the differing blocks kept beside the copies follow every change. FAT16:
// copies of 32768 bytes, FAT 2 from sector 65; FAT32: of 2097152, FAT 2 from sector 4128.
TEST(VolumeEditor, TheDifferenceKeysFollowEveryChangeToEitherCopy) {
  struct Case {
    const char* what;
    bool fat32;
    bool damaged;         // each copy damaged in another file, for F10
    int64_t unreadable;   // a block of the disk no read reaches, or -1
    const char* change;   // keys, after the notice of an unreadable sector when there is one
    int32_t first, last;  // where F8 from Home and Shift+F8 from End stop; -1: nowhere
    std::size_t count;    // differing bytes
  };
  const Case kCases[] = {
      {"an edit of FAT 2", false, false, -1, "F9 1 0 0 0 Return Tab Return A B Return", 1000, 1000,
       1},
      {"two edits far apart", false, false, -1,
       "F9 1 0 0 Return Return A B Return F9 3 0 0 0 0 Return Return C D Return", 100, 30000, 2},
      {"an edit put back", false, false, -1,
       "F9 1 0 0 0 Return Return A B Return Return 0 0 Return", -1, -1, 0},
      {"an edit saved by F2", false, false, -1, "F9 1 0 0 0 Return Tab Return A B Return F2", 1000,
       1000, 1},
      {"F3 over an edit of FAT 2", false, false, -1, "F9 1 0 0 0 Return Tab Return A B Return F3",
       -1, -1, 0},
      {"F4 over an edit of FAT 1", false, false, -1, "F9 1 0 0 0 Return Return A B Return F4", -1,
       -1, 0},
      {"F10 merging two damaged copies", false, true, -1, "F10", -1, -1, 0},
      {"a sector of FAT 2 unreadable", false, false, 65 + 3, "Space", 1536, 2047, 512},
      {"an edit beside an unreadable sector", false, false, 65 + 3,
       "Space F9 2 0 4 8 Return Return A B Return", 1536, 2048, 513},
      {"F3 over an unreadable sector", false, false, 65 + 3, "Space F3", -1, -1, 0},
      {"an edit of FAT 2", true, false, -1, "F9 1 0 0 0 0 0 0 Return Tab Return A B Return",
       1000000, 1000000, 1},
      {"edits in one block and the last", true, false, -1,
       "F9 8 1 9 2 Return Return 0 1 Return F9 1 2 2 8 7 Return Return 0 1 Return "
       "F9 2 0 9 7 1 5 0 Return Return 0 1 Return",
       8192, 2097150, 3},
      {"an edit put back", true, false, -1,
       "F9 1 0 0 0 0 0 0 Return Return A B Return Return 0 0 Return", -1, -1, 0},
      {"F3 over an edit of FAT 2", true, false, -1,
       "F9 1 0 0 0 0 0 0 Return Tab Return A B Return F3", -1, -1, 0},
      {"F10 merging two damaged copies", true, true, -1, "F10", -1, -1, 0},
      {"a sector of FAT 1 unreadable, then F4", true, false, 32 + 4000, "Space F4", -1, -1, 0},
      {"a sector of FAT 1 unreadable", true, false, 32 + 4000, "Space", 2048000, 2048511, 512},
  };
  const std::array<platform::SparseBytes, 4> images = {
      fat16(),
      volume({"--type", "16", "--size", "32M", "--files", "20", "--dirs", "3", "--damage",
              "both:cut"}),
      fat32(),
      volume(
          {"--type", "32", "--size", "2G", "--files", "20", "--dirs", "3", "--damage", "both:cut"}),
  };
  for (const Case& c : kCases) {
    const std::string what = std::string(c.fat32 ? "FAT32: " : "FAT16: ") + c.what;
    for (const bool forward : {true, false}) {
      const std::size_t image = (c.fat32 ? 2 : 0) + (c.damaged ? 1 : 0);
      fixture::Rig rig(images[image],
                       std::string(c.change) + (forward ? " Home F8" : " End Shift+F8"));
      if (c.unreadable >= 0) {
        rig.drive_a().fail_read_at(static_cast<uint64_t>(c.unreadable), 0x10);
      }
      ASSERT_EQ(rig.run(), -1) << what << testing::PrintToString(rig.machine.diagnostics);
      const int32_t expected = forward ? c.first : c.last;
      EXPECT_EQ(editor::OFFSET, expected >= 0 ? expected
                                : forward     ? 0
                                              : editor::MAXOFFSET)
          << what << (forward ? ", F8" : ", Shift+F8");
      EXPECT_EQ(platform::page_row(23).substr(2, 21) == "no further difference", expected < 0)
          << what << (forward ? ", F8" : ", Shift+F8");
      EXPECT_EQ(editor::count_differences(), c.count) << what;
      EXPECT_EQ(editor::EQUAL, c.count == 0) << what;
    }
  }
}

// FAT 1 with a sector that cannot be read and FAT 2 cut short in a file: both damaged,
// F10 merges them, the unreadable sector filled from FAT 2, and F2 saves the merge.
TEST(VolumeEditor, AMergeFillsAnUnreadableSectorAndIsSaved) {
  fixture::Rig rig(volume({"--type", "16", "--size", "32M", "--files", "20", "--dirs", "3",
                           "--damage", "2:cut"}),
                   "Space F10 F2 Esc");
  rig.drive_a().fail_read_at(1 + 3, 0x10);
  EXPECT_EQ(rig.run(), 0) << testing::PrintToString(rig.machine.diagnostics);
  EXPECT_TRUE(rig.machine.diagnostics.empty()) << testing::PrintToString(rig.machine.diagnostics);
  EXPECT_FALSE(editor::SAVEFAILED);
  std::size_t writes = 0;
  for (const auto& r : rig.drive_a().block_requests()) {
    writes += r.op == platform::DiskOp::kWrite ? 1 : 0;
  }
  EXPECT_GT(writes, 0U);
  EXPECT_EQ(editor::count_differences(), 0U);
}

}  // namespace
