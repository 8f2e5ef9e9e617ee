#include "session.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "bios_keys.h"
#include "editor.h"
#include "fixture.h"
#include "image.h"
#include "imd_image.h"
#include "keyboard.h"
#include "memory_machine.h"
#include "refusals.h"

namespace session {
namespace {

using platform::DiskOp;

// The keys sessions are made of: every key the editor, its field and its windows act on,
// the answers to the save question, and keys without a class (which repeat the last one).
constexpr std::string_view kKeyNames[] = {
    "Up",       "Down",      "Left",   "Right",  "Home",  "End",      "PgUp", "PgDn", "Tab",
    "Return",   "Esc",       "F1",     "F2",     "F3",    "F4",       "F5",   "F6",   "Ins",
    "Del",      "Backspace", "Space",  "0",      "1",     "2",        "4",    "7",    "9",
    "A",        "C",         "F",      "a",      "f",     "G",        "N",    "n",    "Y",
    "y",        "?",         "Ctrl+A", "Alt+X",  "Alt+N", "F7",       "F10",  "F11",  "F12",
    "Shift+F2", "Ctrl+F2",   "Alt+F2", "0x0000", "F8",    "Shift+F8",
};
constexpr std::size_t kKeyCount = std::size(kKeyNames);
constexpr uint8_t kRawKey = 0xFF;
// Sessions end after this many waits following a key that analyses the disk (a window's
// wait after F7 counts too), so that a long run of F7 is not mistaken for a hang.
constexpr std::size_t kMostAnalyses = 16;
constexpr uint8_t kOutsideChange = 0xFE;
constexpr uint8_t kNoBackup = 0xFD;
constexpr uint8_t kUnreadable = 0xFC;
constexpr uint8_t kStory = 0xFB;
constexpr unsigned kStories = 3 * kDamageKinds * 2;
constexpr std::string_view kChangedReason =
    "drive A: disk.img changed on disk since it was read; nothing written";

uint16_t table_key(std::size_t index) {
  return *platform::key_from_token(kKeyNames[index % kKeyCount]);
}

uint16_t word_at(const std::array<uint8_t, 512>& boot, std::size_t at) {
  return static_cast<uint16_t>(boot[at] | (boot[at + 1] << 8));
}

// The boot record's figures, read here independently of the program.
struct Figures {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved;
  uint8_t fats;
  uint16_t sectors_per_fat;
  uint16_t root_entries;
  uint16_t total_sectors;
  uint8_t media;

  explicit Figures(const std::array<uint8_t, 512>& boot)
      : bytes_per_sector(word_at(boot, 11)),
        sectors_per_cluster(boot[13]),
        reserved(word_at(boot, 14)),
        fats(boot[16]),
        sectors_per_fat(word_at(boot, 22)),
        root_entries(word_at(boot, 17)),
        total_sectors(word_at(boot, 19)),
        media(boot[21]) {}
  uint32_t fat_bytes() const { return 512U * sectors_per_fat; }
  // Bytes from the boot sector to the end of copy 2.
  std::size_t through_copy2() const {
    return (static_cast<std::size_t>(reserved) + 2U * sectors_per_fat) * 512;
  }
  // The root directory's sectors in a backup: none when it would end past sector 255.
  unsigned root_sectors() const {
    const unsigned count = (root_entries * 32U + 511U) / 512U;
    return reserved + 2U * sectors_per_fat + count <= 255 ? count : 0U;
  }
  // What a backup holds: the boot sector to the end of the root directory.
  std::size_t backed_up() const { return through_copy2() + root_sectors() * 512U; }
  bool supported() const {
    return bytes_per_sector == 512 && reserved != 0 && sectors_per_fat != 0 &&
           fat_bytes() <= 4608 && reserved + 2U * sectors_per_fat <= 255;
  }
  // BIOS sector numbers (from 1) of the copies.
  unsigned copy_sector(int copy) const {
    return reserved + static_cast<unsigned>(copy - 1) * sectors_per_fat + 1U;
  }
};

// Whether a story's disk can be told on this boot record, so that how the analysis judges
// it is known: the 1.44 MB disk's figures, its copies wherever the program accepts them.
bool story_fits(const Figures& f) {
  return f.supported() && f.fats == 2 && f.sectors_per_cluster == 1 && f.root_entries == 224 &&
         f.total_sectors == 2880;
}

// Entry `cluster` of the FAT at `fat`, 12 bits packed two in three bytes.
void put_entry(uint8_t* fat, unsigned cluster, uint16_t value) {
  uint8_t* at = fat + cluster * 3 / 2;
  if (cluster % 2 == 0) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((at[1] & 0xF0) | (value >> 8));
  } else {
    at[0] = static_cast<uint8_t>((at[0] & 0x0F) | ((value & 0x0F) << 4));
    at[1] = static_cast<uint8_t>(value >> 4);
  }
}

// A directory record: an 8.3 name as 11 characters, its attributes, first cluster, size.
void put_record(uint8_t* at, std::string_view name, uint8_t attributes, uint16_t cluster,
                uint32_t size) {
  std::copy(name.begin(), name.end(), at);
  at[11] = attributes;
  at[26] = static_cast<uint8_t>(cluster & 0xFF);
  at[27] = static_cast<uint8_t>(cluster >> 8);
  for (int i = 0; i < 4; ++i) {
    at[28 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
}

// The story written over `disk`: /A.TXT of 1500 bytes in clusters 2, 3 and 4; /B.BIN of
// 1000 bytes in 5 and 6, or /DIR in 5 holding B.BIN in 6 and 7; every other entry free.
void tell_story(const Figures& f, const Story& story, std::vector<uint8_t>& disk) {
  constexpr uint8_t kFile = 0x20;
  constexpr uint8_t kDirectory = 0x10;
  constexpr uint16_t kEnd = 0xFFF;
  for (int copy = 1; copy <= 2; ++copy) {
    uint8_t* fat = disk.data() + (f.copy_sector(copy) - 1) * 512;
    std::fill_n(fat, f.fat_bytes(), 0);
    put_entry(fat, 0, static_cast<uint16_t>(0xF00 | f.media));
    put_entry(fat, 1, kEnd);
    put_entry(fat, 2, 3);
    put_entry(fat, 3, 4);
    put_entry(fat, 4, kEnd);
    put_entry(fat, 5, story.subdirectory ? kEnd : 6);
    put_entry(fat, 6, story.subdirectory ? 7 : kEnd);
    if (story.subdirectory) {
      put_entry(fat, 7, kEnd);
    }
    if (copy != story.damaged) {
      continue;
    }
    switch (story.damage) {
      case Damage::kCut:
        put_entry(fat, 3, 0);
        break;
      case Damage::kOutOfRange:
        put_entry(fat, 3, 0xF7E);
        break;
      case Damage::kOutOfRangeUnused:
        put_entry(fat, 20, 0xF7E);
        break;
      case Damage::kLoop:
        put_entry(fat, 4, 2);
        break;
      case Damage::kBad:
        put_entry(fat, 3, 0xFF7);
        break;
    }
  }
  uint8_t* root = disk.data() + (f.copy_sector(2) - 1 + f.sectors_per_fat) * 512;
  std::fill_n(root, f.root_entries * 32U, 0);
  put_record(root, "A       TXT", kFile, 2, 1500);
  if (!story.subdirectory) {
    put_record(root + 32, "B       BIN", kFile, 5, 1000);
    return;
  }
  put_record(root + 32, "DIR        ", kDirectory, 5, 0);
  // Cluster 5, the first sector past the root directory's 14 and clusters 2 to 4.
  uint8_t* dir = root + (14U + 3U) * 512;
  std::fill_n(dir, 512, 0);
  put_record(dir, ".          ", kDirectory, 5, 0);
  put_record(dir + 32, "..         ", kDirectory, 0, 0);
  put_record(dir + 64, "B       BIN", kFile, 6, 1000);
}

// A key word as the key script writes it after "0x": scan code, then character.
std::string key_word(uint16_t key) {
  return editor::BYTETOHEX(static_cast<uint8_t>(key >> 8)).str() +
         editor::BYTETOHEX(static_cast<uint8_t>(key & 0xFF)).str();
}

bool is_f2(uint16_t key) { return key == 0x3C00; }

// Whether a key word has no class, so that the editor repeats the key before it.
bool has_no_class(uint16_t key) {
  const auto character = static_cast<uint8_t>(key & 0xFF);
  const auto scan = static_cast<uint8_t>(key >> 8);
  if (character != 0) {
    return character < 32 && character != 8 && character != 9 && character != 13 && character != 27;
  }
  const bool function_key = scan >= 59 && scan <= 68;
  const bool editing_key =
      (scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4C && scan != 0x4E);
  const bool shift_f8 = scan == 0x5B;
  return !function_key && !editing_key && !shift_f8;
}

// The save question answers no to N or n, and to an extended key whose scan code is N's.
bool answers_no(uint16_t key) {
  const auto character = static_cast<uint8_t>(key & 0xFF);
  const uint8_t code = character != 0 ? character : static_cast<uint8_t>(key >> 8);
  return code == 'N' || code == 'n';
}

// Esc at the save question goes back to the editor: any key word whose character is 27.
bool is_escape(uint16_t key) { return (key & 0xFF) == 27; }

// What the program had done when it waited for one key.
struct Wait {
  std::size_t requests;   // transfers asked so far
  bool question;          // the save question is on screen
  keyboard::KEYTYPE key;  // the class the previous keys left
  bool guard;             // the question before a damaged copy is copied over a sound one
  std::size_t fats;       // a hash of both buffers
  std::size_t said;       // lines on standard error so far
  bool field;             // the cursor shows: the byte field has the key, not the editor
  std::array<std::size_t, 2> copies;  // a hash of each buffer
  // The copies on the disk are the buffers (always so when nothing was written since the
  // wait before).
  bool disk_holds;
  std::string verdict;               // the verdict the F7 window shows, if it shows
  std::array<bool, 2> consistent{};  // whether it calls each copy consistent
};

std::size_t hash_copy(const editor::FATTYPE& buffer) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), editor::FATSIZE));
}

std::size_t hash_fats() { return hash_copy(editor::FATBUF1) * 31 + hash_copy(editor::FATBUF2); }

// Whether the copies on `disk` are the editor's buffers, byte for byte.
bool disk_holds_buffers(const Figures& f, const std::vector<uint8_t>& disk) {
  for (int copy = 1; copy <= 2; ++copy) {
    const editor::FATTYPE& buffer = copy == 1 ? editor::FATBUF1 : editor::FATBUF2;
    const std::size_t at = (f.copy_sector(copy) - 1) * 512;
    if (at + f.fat_bytes() > disk.size() ||
        !std::equal(buffer.begin(), buffer.begin() + f.fat_bytes(),
                    disk.begin() + static_cast<std::ptrdiff_t>(at))) {
      return false;
    }
  }
  return true;
}

// What the F7 window, when it shows, says of the copies.
void read_check_window(const platform::Display& display, Wait& wait) {
  constexpr std::string_view kVerdict = "Verdict : ";
  if (platform::page_row(display.page, 2).find(" CHECK ") == std::string::npos) {
    return;
  }
  const std::string verdict_row = platform::page_row(display.page, 3);
  if (verdict_row.compare(3, kVerdict.size(), kVerdict) != 0) {
    return;
  }
  const std::size_t from = 3 + kVerdict.size();
  wait.verdict = verdict_row.substr(from, verdict_row.find(' ', from) - from);
  for (int copy = 1; copy <= 2; ++copy) {
    const std::string said = "FAT " + std::to_string(copy) + "   : consistent";
    wait.consistent[copy - 1] =
        platform::page_row(display.page, 3 + copy).compare(3, said.size(), said) == 0;
  }
}

std::size_t writes_in(const std::vector<platform::MemoryDrive::Request>& requests, std::size_t from,
                      std::size_t to) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(from),
                    requests.begin() + static_cast<std::ptrdiff_t>(to),
                    [](const auto& r) { return r.op == DiskOp::kWrite; }));
}

struct Outcome {
  int status = -1;  // 3: the keys ran out while the program waited
  std::vector<Wait> waits;
  std::vector<platform::MemoryDrive::Request> requests;
  // The disk as the session started, with any change another program made past the copies.
  std::vector<uint8_t> before;
  std::vector<uint8_t> disk;
  std::vector<std::string> output;
  std::vector<std::string> diagnostics;
  std::vector<platform::MemoryMachine::Backup> backups;
  std::size_t keys_left = 0;
  keyboard::KEYTYPE last_key = keyboard::NULLKEY;
  std::string thrown;
  bool no_backup = false;
  // A change from outside that a save must notice, once made: the transfers asked until
  // then, and the disk just before and just after it.
  std::optional<std::size_t> changed_at;
  std::size_t changed_at_block = 0;  // the block transfers asked until then
  std::vector<platform::MemoryDrive::BlockRequest> block_requests;
  std::vector<uint8_t> before_change;
  std::vector<uint8_t> left_by_change;
  // An ImageDisk session's file as the other program left it, and as the session ended.
  bool container = false;
  std::vector<uint8_t> file_left_by_change;
  std::vector<uint8_t> file_at_end;
  // The copy (1 or 2, 0: none) with a sector that never reads, and that sector's number
  // on the disk, once the editor was to open.
  int bad_copy = 0;
  unsigned bad_lba = 0;
  // What the table F10 merged into walks to, when it is damaged ("" when no merge was, or
  // when the merged table is sound).
  std::string merged_damage;
};

// Whether byte `at` of the disk lies in the sector that never reads.
bool in_bad_sector(const Outcome& o, std::size_t at) {
  return o.bad_copy != 0 && at / 512 == o.bad_lba;
}

std::string notice_line(const Outcome& o) {
  return "FAT " + std::to_string(o.bad_copy) + ": sector " + std::to_string(o.bad_lba) +
         " could not be read; its bytes show as 00";
}

// The reason a save gives when copy `copy` still holds the 00s shown for the sector that
// never reads (its own, or the bad copy's copied over it by F3 or F4).
std::string placeholder_reason(const Figures& f, const Outcome& o, int copy) {
  const unsigned index = o.bad_lba - (f.copy_sector(o.bad_copy) - 1U);
  return "drive A: disk.img: FAT " + std::to_string(copy) + ": sector " +
         std::to_string(f.copy_sector(copy) - 1U + index) +
         " could not be read and was not replaced from FAT " + (copy == 1 ? "2" : "1") +
         "; nothing written";
}

// Another program's change, made to `drive` as the session says.
void change_disk(const Figures& f, const OutsideChange& change, platform::MemoryDrive& drive,
                 std::vector<uint8_t>& before, const Outcome& o) {
  std::vector<uint8_t>& bytes = drive.bytes();
  const std::size_t copies_at = static_cast<std::size_t>(f.reserved) * 512;
  switch (change.kind) {
    case Outside::kFatByte: {
      std::size_t at = copies_at + change.where % (2 * f.fat_bytes());
      // A change where no read reaches cannot be seen: the same byte of the other copy.
      if (in_bad_sector(o, at)) {
        at = o.bad_copy == 1 ? at + f.fat_bytes() : at - f.fat_bytes();
      }
      bytes[at] ^= 0x5A;
      break;
    }
    case Outside::kDataByte: {
      // Past the root directory: a backup holds the root directory as it was when the backup
      // was made, which a change there after it would make differ from the disk.
      if (bytes.size() > f.backed_up()) {
        const std::size_t at = f.backed_up() + change.where % (bytes.size() - f.backed_up());
        bytes[at] ^= 0x5A;
        before[at] ^= 0x5A;
      }
      break;
    }
    case Outside::kCutShort:
      bytes.resize(bytes.size() - 512);
      break;
    case Outside::kGrown:
      bytes.resize(bytes.size() + 512, 0);
      break;
    case Outside::kReplaced:
      drive.replace();
      break;
  }
}

// The first problem of copy 1 as the editor holds it that is damage, walked over the
// directories of `disk` as it is; "" when there is none.
std::string merged_table_damage(const Figures& f, const std::vector<uint8_t>& disk) {
  const fat::LayoutResult r = fat::read_layout(std::span<const uint8_t, 512>(disk.data(), 512));
  if (r.error != fat::LayoutError::kNone) {
    return "";
  }
  const std::size_t bytes = std::min<std::size_t>(f.fat_bytes(), editor::FATBUF1.size());
  const std::span<const uint8_t> table(editor::FATBUF1.data(), bytes);
  const fat::Analysis a =
      fat::analyse(r.layout, table, table, [&disk](uint32_t lba, std::span<uint8_t, 512> out) {
        const std::size_t at = std::size_t{lba} * 512;
        if (at + 512 > disk.size()) {
          return false;
        }
        std::copy_n(disk.begin() + static_cast<std::ptrdiff_t>(at), 512, out.begin());
        return true;
      });
  if (a.error != fat::AnalysisError::kNone || !a.copies[0].damaged()) {
    return "";
  }
  for (const fat::Problem& p : a.copies[0].problems) {
    if (p.kind != fat::ProblemKind::kLost) {
      return fat::describe_problem(1, a.copies[0], p);
    }
  }
  return "damaged";
}

// An ImageDisk session's image: a file in a folder of its own, removed with it.
class ImageDiskFile {
 public:
  ImageDiskFile(const std::vector<uint8_t>& raw, std::optional<uint64_t> data_error) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "quelby-session-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder_ = folder;
    path_ = folder_ + "/disk.imd";
    std::vector<fixture::ImdType> types;
    if (data_error) {
      types.push_back({*data_error, 0x05});
    }
    write(fixture::imd_from_raw(raw, kHeads, kSectorsPerTrack, types));
  }
  ~ImageDiskFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ImageDiskFile(const ImageDiskFile&) = delete;
  ImageDiskFile& operator=(const ImageDiskFile&) = delete;
  const std::string& path() const { return path_; }
  std::vector<uint8_t> bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The file rewritten in place: the same file, other bytes.
  void write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Another file with these bytes takes the image's name.
  void replace(const std::vector<uint8_t>& bytes) const {
    const std::string other = folder_ + "/other.imd";
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(other, path_);
  }
  // The sectors it holds in logical order, a sector without data as 00s; nothing when the
  // file does not walk whole.
  std::optional<fixture::RawFromImd> sectors() const {
    return fixture::raw_from_imd(bytes(), kHeads, kSectorsPerTrack, kBytes);
  }

 private:
  static constexpr unsigned kHeads = 2;
  static constexpr unsigned kSectorsPerTrack = 18;
  static constexpr std::size_t kBytes = 2880 * 512;
  std::string folder_;
  std::string path_;
};

// Another program's change, made to the ImageDisk file: every one of them, a data byte's
// too, makes the file another than the one the drive opened.
void change_container(const Figures& f, const OutsideChange& change, const ImageDiskFile& file) {
  std::vector<uint8_t> bytes = file.bytes();
  const auto flip = [&](std::size_t at) {
    std::optional<fixture::RawFromImd> raw = file.sectors();
    if (raw) {
      raw->bytes[at % raw->bytes.size()] ^= 0x5A;
      file.write(fixture::imd_from_raw(raw->bytes, 2, 18, raw->types));
    }
  };
  switch (change.kind) {
    case Outside::kFatByte:
      flip(static_cast<std::size_t>(f.reserved) * 512 + change.where % (2 * f.fat_bytes()));
      break;
    case Outside::kDataByte:
      flip(f.backed_up() + change.where);
      break;
    case Outside::kCutShort:
      bytes.resize(bytes.size() - 512);
      file.write(bytes);
      break;
    case Outside::kGrown:
      bytes.resize(bytes.size() + 512, 0);
      file.write(bytes);
      break;
    case Outside::kReplaced:
      file.replace(bytes);
      break;
  }
}

// One outcome, reused: a session then costs no fresh 1.44 MB allocations, whose page
// faults would otherwise cost more than the run itself.
const Outcome& run(const Input& input) {
  static Outcome outcome;
  outcome.status = -1;
  outcome.waits.clear();
  outcome.thrown.clear();
  outcome.no_backup = input.no_backup;
  outcome.changed_at.reset();
  outcome.merged_damage.clear();
  platform::MemoryMachine machine;
  machine.keep_pages = false;
  outcome.before.assign(base_disk().begin(), base_disk().end());
  std::copy(input.boot.begin(), input.boot.end(), outcome.before.begin());
  const Figures f(input.boot);
  if (input.story && story_fits(f)) {
    tell_story(f, *input.story, outcome.before);
  }
  outcome.bad_copy = 0;
  if (input.unreadable && f.fats == 2 && f.supported()) {
    outcome.bad_copy = input.unreadable->copy;
    outcome.bad_lba = f.copy_sector(outcome.bad_copy) - 1U +
                      input.unreadable->sector % static_cast<unsigned>(f.sectors_per_fat);
  }
  outcome.container = input.container;
  std::optional<ImageDiskFile> file;
  if (input.container) {
    file.emplace(outcome.before,
                 outcome.bad_copy != 0 ? std::optional<uint64_t>(outcome.bad_lba) : std::nullopt);
    machine.drives[0] =
        std::make_unique<platform::MemoryDrive>(platform::open_image_drive(file->path(), false));
  } else {
    outcome.disk.assign(outcome.before.begin(), outcome.before.end());
    machine.drives[0] = std::make_unique<platform::MemoryDrive>(std::move(outcome.disk));
  }
  platform::MemoryDrive& drive = *machine.drives[0];
  machine.keys.assign(input.keys.begin(), input.keys.end());
  machine.scripted = true;
  if (outcome.bad_copy != 0 && !input.container) {
    drive.fail_read_at(outcome.bad_lba, platform::kDiskIoError);
  }
  // The disk's sectors as they are now.
  std::vector<uint8_t> decoded;
  const auto disk_now = [&]() -> const std::vector<uint8_t>& {
    if (!file) {
      return drive.bytes();
    }
    std::optional<fixture::RawFromImd> raw = file->sectors();
    decoded = raw ? std::move(raw->bytes) : std::vector<uint8_t>();
    return decoded;
  };
  std::size_t analyses = 0;
  std::optional<std::size_t> keys_cut;  // the keys left when the session was ended
  machine.on_key = [&](const platform::Display& display) {
    const std::string row = platform::page_row(display.page, 12);
    const bool question = row.find("FATs changed. Save (") != std::string::npos;
    const bool guard = row.find(" is damaged. Copy it over FAT ") != std::string::npos;
    const std::size_t since = outcome.waits.empty() ? 0 : outcome.waits.back().requests;
    const bool disk_holds = writes_in(drive.requests(), since, drive.requests().size()) == 0 ||
                            disk_holds_buffers(f, disk_now());
    if (input.change && input.change->before_key == outcome.waits.size() && file) {
      outcome.changed_at = drive.requests().size();
      outcome.changed_at_block = drive.block_requests().size();
      outcome.before_change = disk_now();
      change_container(f, *input.change, *file);
      outcome.file_left_by_change = file->bytes();
    } else if (input.change && input.change->before_key == outcome.waits.size()) {
      if (input.change->kind != Outside::kDataByte) {
        outcome.changed_at = drive.requests().size();
        outcome.changed_at_block = drive.block_requests().size();
        outcome.before_change = drive.bytes();
      }
      change_disk(f, *input.change, drive, outcome.before, outcome);
      outcome.left_by_change = drive.bytes();
    }
    const std::array<std::size_t, 2> copies = {hash_copy(editor::FATBUF1),
                                               hash_copy(editor::FATBUF2)};
    outcome.waits.push_back(
        {drive.requests().size(),
         question,
         keyboard::KEY,
         guard,
         copies[0] * 31 + copies[1],
         machine.diagnostics.size(),
         platform::cursor_look(display.mode, display.cursor_start, display.cursor_end) !=
             platform::CursorLook::kHidden,
         copies,
         disk_holds,
         {}});
    read_check_window(display, outcome.waits.back());
    // A merge (F10, the buffers now one table) must give a table that walks whole: no
    // damage, whatever the copies had.
    const std::size_t w = outcome.waits.size();
    if (w >= 2 && outcome.merged_damage.empty() && outcome.waits[w - 1].key == keyboard::F10 &&
        copies[0] == copies[1] && outcome.waits[w - 2].copies != copies && f.fats == 2 &&
        f.supported() && !editor::on_volume()) {
      outcome.merged_damage = merged_table_damage(f, disk_now());
    }
    // F3, F4 and F7 analyse the whole disk; once they have done so often, the session
    // ends there, as an input cut short would.
    const keyboard::KEYTYPE k = keyboard::KEY;
    if ((k == keyboard::F3 || k == keyboard::F4 || k == keyboard::F7) &&
        ++analyses == kMostAnalyses) {
      keys_cut = machine.keys.size();
      machine.keys.clear();
    }
  };
  platform::install(&machine);
  try {
    editor::run_program(input.no_backup ? std::vector<std::string>{"--no-backup", "A:"}
                                        : std::vector<std::string>{"A:"});
  } catch (const platform::ProgramEnded& ended) {
    outcome.status = ended.status;
  } catch (const platform::KeysExhausted&) {
    outcome.status = 3;
  } catch (const std::exception& e) {
    outcome.thrown = e.what();
  }
  outcome.requests = drive.requests();
  outcome.block_requests = drive.block_requests();
  if (file) {
    outcome.disk = disk_now();
    outcome.file_at_end = file->bytes();
  } else {
    outcome.disk = std::move(drive.bytes());
  }
  outcome.output = machine.output;
  outcome.diagnostics = machine.diagnostics;
  outcome.backups = machine.backups;
  outcome.keys_left = keys_cut.value_or(machine.keys.size());
  outcome.last_key = keyboard::KEY;
  return outcome;
}

// The checks of a run the program refuses before the editor opens.
std::string check_refusal(const Outcome& o, const std::string& message) {
  if (o.status != 1) {
    return "a refused disk ended with status " + std::to_string(o.status);
  }
  if (o.output != std::vector<std::string>{message}) {
    return "a refused disk did not say \"" + message + "\"";
  }
  if (o.requests.size() != 2) {
    return "a refused disk was asked " + std::to_string(o.requests.size()) + " transfers";
  }
  if (!o.waits.empty()) {
    return "a refused disk waited for a key";
  }
  return "";
}

// Whether request `i` is one of the analysis' single-sector reads of the directories (F7, a
// guarded F3 or F4), which may fail: a sector it cannot read is one of its findings.
bool analysis_read(const Figures& f, const std::vector<platform::MemoryDrive::Request>& r,
                   std::size_t i) {
  const auto& q = r[i];
  // The directories lie past the reserved sectors and both copies, which it never reads.
  const unsigned before_root = f.reserved + 2U * f.sectors_per_fat;
  const bool ahead_of_root =
      q.cylinder == 0 && q.head == 0 && q.sector >= 1 && q.sector <= before_root;
  return i >= 4 && q.op == DiskOp::kRead && q.count == 1 && !ahead_of_root;
}

std::string check_transfers(const Figures& f, const Outcome& o) {
  std::vector<platform::MemoryDrive::Request> r;
  const unsigned bad_first = o.bad_copy != 0 ? f.copy_sector(o.bad_copy) : 0;
  for (std::size_t i = 0; i < o.requests.size(); ++i) {
    if (analysis_read(f, o.requests, i)) {
      continue;
    }
    const auto& q = o.requests[i];
    // The copy with the sector that never reads: its one read fails, and it is read again
    // sector by sector, that sector three times. Taken together, one read of the copy. The
    // check before a save asks the one read twice: its own, then that of the reading
    // sector by sector.
    if (o.bad_copy != 0 && q.op == DiskOp::kRead && q.sector == bad_first &&
        q.count == f.sectors_per_fat && q.status != platform::kDiskOk) {
      std::size_t at = i + 1;
      if (!o.waits.empty() && i >= o.waits[0].requests) {
        if (at >= o.requests.size() || o.requests[at].sector != bad_first ||
            o.requests[at].count != f.sectors_per_fat ||
            o.requests[at].status == platform::kDiskOk) {
          return "transfer " + std::to_string(at + 1) + " is not the read again of copy " +
                 std::to_string(o.bad_copy) + " before it is read sector by sector";
        }
        ++at;
      }
      for (unsigned n = 0; n < f.sectors_per_fat; ++n) {
        const bool bad = bad_first - 1U + n == o.bad_lba;
        for (int attempt = 0; attempt < (bad ? 3 : 1); ++attempt, ++at) {
          if (at >= o.requests.size() || o.requests[at].op != DiskOp::kRead ||
              o.requests[at].sector != bad_first + n || o.requests[at].count != 1 ||
              (o.requests[at].status == platform::kDiskOk) == bad) {
            return "transfer " + std::to_string(at + 1) + " is not the next read of copy " +
                   std::to_string(o.bad_copy) + " sector by sector";
          }
        }
      }
      r.push_back(q);
      r.back().status = platform::kDiskOk;
      i = at - 1;
      continue;
    }
    r.push_back(q);
  }
  if (r.size() < 4) {
    return "the copies were not both read";
  }
  for (std::size_t i = 0; i < r.size(); ++i) {
    const std::string which = "transfer " + std::to_string(i + 1);
    if (r[i].status != platform::kDiskOk) {
      return which + " answered " + editor::BYTETOHEX(r[i].status).str();
    }
    if (r[i].cylinder != 0 || r[i].head != 0) {
      return which + " left cylinder 0, head 0";
    }
  }
  const auto is = [&](std::size_t i, DiskOp op, unsigned sector, unsigned count) {
    return i < r.size() && r[i].op == op && r[i].sector == sector && r[i].count == count;
  };
  const unsigned spf = f.sectors_per_fat;
  if (!is(0, DiskOp::kRead, 1, 1) || !is(1, DiskOp::kRead, 1, 1)) {
    return "the first two transfers are not the boot sector's reads";
  }
  if (!is(2, DiskOp::kRead, f.copy_sector(1), spf) ||
      !is(3, DiskOp::kRead, f.copy_sector(2), spf)) {
    return "transfers 3 and 4 are not the reads of copy 1 and copy 2";
  }
  // Then saves: the boot sector and both copies read again (a save refused before it
  // reads, as one that would write a sector's placeholder bytes, reads nothing); before
  // the run's first write, the reserved sectors after the boot sector and the root
  // directory read for the backup; both copies written, copy 1 first.
  const bool reserved_for_backup = !o.no_backup && f.reserved > 1;
  // A root directory of one sector is read as the analysis reads, and is left out above.
  const bool root_for_backup = !o.no_backup && f.root_sectors() > 1;
  const unsigned root_sector = f.copy_sector(2) + f.sectors_per_fat;
  bool reserved_read = false;
  bool root_read = false;
  for (std::size_t i = 4; i < r.size();) {
    const std::string which = "transfer " + std::to_string(i + 1);
    if (!is(i, DiskOp::kRead, 1, 1) || !is(i + 1, DiskOp::kRead, f.copy_sector(1), spf) ||
        !is(i + 2, DiskOp::kRead, f.copy_sector(2), spf)) {
      return which +
             " is not the read again of the boot sector, copy 1, then copy 2, before a save";
    }
    i += 3;
    if (reserved_for_backup && !reserved_read && is(i, DiskOp::kRead, 2, f.reserved - 1U)) {
      reserved_read = true;
      ++i;
    }
    if (root_for_backup && !root_read && is(i, DiskOp::kRead, root_sector, f.root_sectors())) {
      root_read = true;
      ++i;
    }
    if (i < r.size() && r[i].op == DiskOp::kWrite) {
      if ((reserved_for_backup && !reserved_read) || (root_for_backup && !root_read)) {
        return "transfer " + std::to_string(i + 1) + " wrote before the backup was read";
      }
      if (!is(i, DiskOp::kWrite, f.copy_sector(1), spf) ||
          !is(i + 1, DiskOp::kWrite, f.copy_sector(2), spf)) {
        return "transfer " + std::to_string(i + 1) + " is not the write of copy 1, then copy 2";
      }
      i += 2;
    }
  }
  return "";
}

// Whether anything was written, the backup came first and holds the disk as it was read.
std::string check_backups(const Figures& f, const Outcome& o) {
  const auto first_write = std::find_if(o.requests.begin(), o.requests.end(),
                                        [](const auto& r) { return r.op == DiskOp::kWrite; });
  const bool written = first_write != o.requests.end();
  if (o.no_backup || !written) {
    return o.backups.empty() ? "" : "a backup was written with --no-backup or without a write";
  }
  if (o.backups.size() != 1) {
    return std::to_string(o.backups.size()) + " backups were written";
  }
  const auto& backup = o.backups[0];
  if (backup.transfers > static_cast<std::size_t>(first_write - o.requests.begin())) {
    return "the disk was written before its backup";
  }
  if (backup.bytes.size() != f.backed_up()) {
    return "the backup is not the disk from its boot sector to the end of the root directory "
           "as read";
  }
  // The sector that never reads is in it as it was shown: 00s.
  for (std::size_t at = 0; at < backup.bytes.size(); ++at) {
    if (backup.bytes[at] != (in_bad_sector(o, at) ? 0 : o.before[at])) {
      return "the backup is not the disk from its boot sector to the end of the root directory "
             "as read";
    }
  }
  return "";
}

// After another program's change, nothing is written, the disk stays as it left it, and
// every save says why it wrote nothing.
std::string check_outside(const Figures& f, const Outcome& o) {
  for (std::size_t n = 0; n < o.diagnostics.size(); ++n) {
    const std::string& line = o.diagnostics[n];
    // From a script the sector that never reads is named on standard error, first.
    const bool notice = o.bad_copy != 0 && n == 0 && line == notice_line(o);
    const bool placeholder = o.bad_copy != 0 && (line == placeholder_reason(f, o, 1) ||
                                                 line == placeholder_reason(f, o, 2));
    if (!notice && !placeholder && (!o.changed_at || line != kChangedReason)) {
      return "the program said: " + line;
    }
  }
  if (o.bad_copy != 0 && !o.waits.empty() &&
      (o.diagnostics.empty() || o.diagnostics[0] != notice_line(o) || o.waits[0].said != 1)) {
    return "the sector that could not be read was not named on standard error before the editor";
  }
  if (!o.changed_at) {
    return "";
  }
  for (std::size_t i = *o.changed_at; i < o.requests.size(); ++i) {
    if (o.requests[i].op == DiskOp::kWrite) {
      return "transfer " + std::to_string(i + 1) + " wrote after another program changed the disk";
    }
  }
  if (o.container ? o.file_at_end != o.file_left_by_change : o.disk != o.left_by_change) {
    return "the disk is not as the other program left it";
  }
  return "";
}

// A boot record whose clusters make its entries 16 or 32 bits wide, or a partition table,
// is a volume's: the editor opens it through the extended reads and saves it by them.
bool opens_as_volume(const Input& input) {
  if (editor::looks_partitioned(input.boot)) {
    return true;
  }
  const fat::LayoutResult r = fat::read_layout(input.boot);
  const uint16_t bytes = r.layout.bytes_per_sector;
  return r.error == fat::LayoutError::kNone && r.layout.fat_count == 2 &&
         r.layout.width != fat::FatWidth::k12 &&
         (bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096);
}

// The first byte of `a` and `b` (of one size) that differs outside the byte ranges
// `written`, or nothing.
std::optional<std::size_t> changed_outside(
    const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
    const std::vector<std::pair<uint64_t, uint64_t>>& written) {
  for (std::size_t at = 0; at < a.size() && at < b.size(); ++at) {
    if (a[at] != b[at] && std::none_of(written.begin(), written.end(), [at](const auto& w) {
          return at >= w.first && at < w.second;
        })) {
      return at;
    }
  }
  return std::nullopt;
}

// A volume's session: nothing changes on the disk but what a block write wrote, a backup
// comes before the first write, and nothing is written once another program changed the
// boot sector or the FAT copies the editor holds.
std::string check_volume_session(const Input& input, const Outcome& o) {
  std::vector<std::pair<uint64_t, uint64_t>> written;
  std::optional<std::size_t> first_write;
  for (std::size_t i = 0; i < o.block_requests.size(); ++i) {
    const auto& r = o.block_requests[i];
    if (r.op == DiskOp::kWrite) {
      first_write = first_write.value_or(i);
      written.emplace_back(r.lba * 512, (r.lba + r.count) * 512);
    }
  }
  if (writes_in(o.requests, 0, o.requests.size()) > 0) {
    return "a volume was written by cylinder, head and sector";
  }
  if (!first_write && !o.backups.empty()) {
    return "a volume got a backup before a save that wrote nothing";
  }
  if (first_write && o.backups.empty() && !o.no_backup) {
    return "a volume was written without a backup";
  }
  if (o.changed_at) {
    // Where the other program wrote: the editor holds the boot sector and both copies of a
    // plain volume; of a partitioned disk, anything may be what it holds.
    const fat::LayoutResult r = fat::read_layout(input.boot);
    const bool partitioned = editor::looks_partitioned(input.boot);
    const uint64_t bps = r.layout.bytes_per_sector;
    const uint64_t fats_from = uint64_t{r.layout.fat_sector(1)} * bps;
    const uint64_t fats_to = (uint64_t{r.layout.fat_sector(2)} + r.layout.sectors_per_fat) * bps;
    bool held = false;
    for (std::size_t at = 0; at < o.before_change.size() && at < o.left_by_change.size(); ++at) {
      if (o.before_change[at] != o.left_by_change[at]) {
        held = held || partitioned || at < 512 || (at >= fats_from && at < fats_to);
      }
    }
    for (std::size_t i = o.changed_at_block; held && i < o.block_requests.size(); ++i) {
      if (o.block_requests[i].op == DiskOp::kWrite) {
        return "block transfer " + std::to_string(i + 1) +
               " wrote after another program changed the volume";
      }
    }
    if (const auto at = changed_outside(o.before, o.before_change, written)) {
      return "byte " + std::to_string(*at) + " of the volume changed, and no write put it there";
    }
    if (const auto at = changed_outside(o.left_by_change, o.disk, written)) {
      return "byte " + std::to_string(*at) + " of the volume changed, and no write put it there";
    }
    return "";
  }
  if (const auto at = changed_outside(o.before, o.disk, written)) {
    return "byte " + std::to_string(*at) + " of the volume changed, and no write put it there";
  }
  return "";
}

std::string check_disk(const Figures& f, const Outcome& o) {
  // What the program did, without what another program did later (check_outside).
  const std::vector<uint8_t>& disk = o.changed_at ? o.before_change : o.disk;
  // Only the copies' sectors may change, and only when something was written.
  std::size_t first = o.before.size();
  std::size_t last = o.before.size();
  if (writes_in(o.requests, 0, o.requests.size()) > 0) {
    first = std::min(first, static_cast<std::size_t>(f.reserved) * 512);
    last = std::min(last, first + 2 * static_cast<std::size_t>(f.fat_bytes()));
  }
  const auto changed = [&](std::size_t from, std::size_t to) -> std::string {
    // std::equal on bytes is one memcmp; the mismatch is looked for only when there is one.
    if (std::equal(o.before.begin() + static_cast<std::ptrdiff_t>(from),
                   o.before.begin() + static_cast<std::ptrdiff_t>(to),
                   disk.begin() + static_cast<std::ptrdiff_t>(from))) {
      return "";
    }
    const auto at = std::mismatch(o.before.begin() + static_cast<std::ptrdiff_t>(from),
                                  o.before.begin() + static_cast<std::ptrdiff_t>(to),
                                  disk.begin() + static_cast<std::ptrdiff_t>(from));
    return "byte " + std::to_string(at.first - o.before.begin()) + " of the disk changed";
  };
  if (disk.size() != o.before.size()) {
    return "the disk changed its size";
  }
  std::string problem = changed(0, first);
  return problem.empty() ? changed(last, o.before.size()) : problem;
}

// Whether a key word is the character `c` itself, not an extended key.
bool is_character(uint16_t key, std::initializer_list<char> cs) {
  const auto character = static_cast<uint8_t>(key & 0xFF);
  return std::any_of(cs.begin(), cs.end(),
                     [&](char c) { return character == static_cast<uint8_t>(c); });
}

// Every write comes from F2 (or a key without a class repeating it), or from a yes at the
// save question; the question comes whenever an edit would otherwise be lost; the copy
// question comes when a story's damaged copy (or one holding a sector never read) is to
// go over a sound one, and only then, takes only Y or y as yes, which copies, N, n and Esc
// as no, and stays through any other key; no save writes the 00s shown for a sector that
// never reads (F3 or F4 must first fill it whole from the other copy), F7 never calls a
// copy holding them consistent, and every save writes both copies as the editor holds
// them or says why it did not; the run's status is that of its last save.
std::string check_writes(const Figures& f, const Input& input, const Outcome& o, Tally* tally) {
  const std::size_t consumed = input.keys.size() - o.keys_left;
  const bool ran_out = o.status == 3;
  if (o.waits.size() != consumed + (ran_out ? 1 : 0)) {
    return "the program took keys without waiting for them";
  }
  // Four reads, and a copy with a sector that never reads is read again sector by sector.
  const std::size_t opening = 4 + (o.bad_copy != 0 ? f.sectors_per_fat + 2U : 0U);
  if (!o.waits.empty() && o.waits[0].requests != opening) {
    return "the editor opened before both copies were read";
  }
  // Which copies hold the 00s shown for the sector that never reads (index 0: copy 1).
  std::array<bool, 2> placeholder = {o.bad_copy == 1, o.bad_copy == 2};
  int pending = 0;  // the copy (1 or 2) to be copied once the copy question says yes
  // The copies still as read from a disk that tells a story, and no other program has
  // touched the disk: the story says which copy the analysis finds damaged.
  bool as_told = input.story.has_value() && story_fits(f);
  // A copy of `from` over the other one, between wait `i` and the next.
  const auto copy_over = [&](std::size_t i, int from, const std::string& which) -> std::string {
    placeholder[from == 1 ? 1 : 0] = placeholder[from == 1 ? 0 : 1];
    as_told = false;
    const std::size_t copied = o.waits[i].copies[from - 1];
    if (i + 1 < o.waits.size() && o.waits[i + 1].copies != std::array{copied, copied}) {
      return which + " did not copy FAT " + std::to_string(from) + " over FAT " +
             (from == 1 ? "2" : "1");
    }
    return "";
  };
  bool last_save_failed = false;
  bool ended_at_question = false;
  const auto said = [&](std::size_t i, std::string_view line) {
    const std::size_t said_to = i + 1 < o.waits.size() ? o.waits[i + 1].said : o.diagnostics.size();
    const auto end = o.diagnostics.begin() + static_cast<std::ptrdiff_t>(said_to);
    return std::find(o.diagnostics.begin() + static_cast<std::ptrdiff_t>(o.waits[i].said), end,
                     line) != end;
  };
  // A save: both copies written as the editor holds them, or refused with its reason: a
  // placeholder left, or another program's change (no transfer of a session fails).
  const auto save = [&](std::size_t i, std::size_t writes,
                        const std::string& which) -> std::string {
    if (placeholder[0] || placeholder[1]) {
      if (writes != 0) {
        return which + " wrote the 00s shown for a sector that could not be read";
      }
      const std::string reason = placeholder_reason(f, o, placeholder[0] ? 1 : 2);
      if (!said(i, reason)) {
        return which + " refused a save without saying \"" + reason + "\"";
      }
    } else if (writes != 2) {
      const bool changed = o.changed_at && *o.changed_at <= o.waits[i].requests;
      if (!changed || !said(i, kChangedReason)) {
        return which + " saved " + std::to_string(writes) + " copies and said no reason";
      }
    }
    last_save_failed = writes != 2;
    if (writes == 2) {
      placeholder = {false, false};
      as_told = false;
      if (i + 1 < o.waits.size() && !o.waits[i + 1].disk_holds) {
        return which + " saved, and the copies on the disk are not those the editor holds";
      }
    }
    return "";
  };
  // The F7 window at wait `i`, while a copy holds the 00s of a sector that never reads:
  // that copy is damaged, so the copies are never judged sound, nor is it the one to copy.
  const auto judged = [&](std::size_t i) -> std::string {
    const Wait& w = o.waits[i];
    if (w.verdict.empty() || (!placeholder[0] && !placeholder[1])) {
      return "";
    }
    if (tally != nullptr) {
      ++tally->unreadable_judged;
    }
    const std::string which = "the F7 window at wait " + std::to_string(i + 1);
    if (w.verdict == "none" || w.verdict == "harmless") {
      return which + " says \"Verdict : " + w.verdict + "\" with a sector that could not be read";
    }
    for (int copy = 1; copy <= 2; ++copy) {
      if (placeholder[copy - 1] && w.consistent[copy - 1]) {
        return which + " calls FAT " + std::to_string(copy) +
               " consistent, which holds a sector that could not be read";
      }
      if (placeholder[copy - 1] && w.verdict == (copy == 1 ? "copy1-over-2" : "copy2-over-1")) {
        return which + " advises copying FAT " + std::to_string(copy) +
               ", which holds a sector that could not be read";
      }
    }
    return "";
  };
  for (std::size_t i = 0; i < consumed; ++i) {
    const std::size_t to = i + 1 < o.waits.size() ? o.waits[i + 1].requests : o.requests.size();
    const keyboard::KEYTYPE after = i + 1 < o.waits.size() ? o.waits[i + 1].key : o.last_key;
    const bool next_guard = i + 1 < o.waits.size() && o.waits[i + 1].guard;
    const std::size_t writes = writes_in(o.requests, o.waits[i].requests, to);
    const uint16_t key = input.keys[i];
    const std::string which = "key " + std::to_string(i + 1);
    if (std::string problem = judged(i); !problem.empty()) {
      return problem;
    }
    as_told = as_told && o.waits[i].fats == o.waits[0].fats &&
              !(input.change && input.change->before_key <= i);
    if (o.waits[i].guard) {
      const std::size_t fats_after = i + 1 < o.waits.size() ? o.waits[i + 1].fats : hash_fats();
      if (writes != 0) {
        return which + " answered the copy question and something was written";
      }
      const bool yes = is_character(key, {'Y', 'y'});
      const bool no = is_character(key, {'N', 'n', 27});
      if (!yes && fats_after != o.waits[i].fats) {
        return which + " (" + key_word(key) +
               ") was no yes to the copy question and the FATs changed";
      }
      if ((yes || no) && next_guard) {
        return which + " answered the copy question and it stayed";
      }
      if (!yes && !no && i + 1 < o.waits.size() && !next_guard) {
        return which + " (" + key_word(key) + ") is no answer and closed the copy question";
      }
      if (yes && pending != 0) {
        if (std::string problem = copy_over(i, pending, which); !problem.empty()) {
          return problem;
        }
        if (tally != nullptr) {
          ++tally->copied_at_yes;
        }
      }
      continue;
    }
    if (o.waits[i].question && is_escape(key)) {
      if (writes != 0) {
        return which + " (Esc) at the save question wrote " + std::to_string(writes) + " copies";
      }
      if (i + 1 == consumed && o.status != 3) {
        return "Esc at the save question ended the program";
      }
      continue;
    }
    if (o.waits[i].question) {
      ended_at_question = true;
      if (i + 1 != consumed) {
        return "the program went on after the save question";
      }
      if (answers_no(key)) {
        if (writes != 0) {
          return which + " answered no to the save question but wrote";
        }
      } else if (std::string problem = save(i, writes, which); !problem.empty()) {
        return problem;
      }
      const bool refused = !answers_no(key) && writes != 2;
      if (o.output != (refused ? std::vector<std::string>{"Error writing drive A: !"}
                               : std::vector<std::string>{})) {
        return which + " answered the save question and the program said otherwise";
      }
      if (o.status != (last_save_failed ? 1 : 0)) {
        return which + " answered the save question and the run ended with status " +
               std::to_string(o.status);
      }
      if (writes != 0 && writes != 2) {
        return which + " answered the save question but " + std::to_string(writes) +
               " copies were written";
      }
      continue;
    }
    // A window closes with no key left for the editor, so F3, F4 or F2 still there after
    // a key the editor had, not the byte field, is the editor's.
    const bool editor_key = !o.waits[i].field;
    const bool copy_key = editor_key && (after == keyboard::F3 || after == keyboard::F4);
    if (copy_key && as_told && i + 1 < o.waits.size()) {
      const int from = after == keyboard::F3 ? 1 : 2;
      const int other = 3 - from;
      const int damaged = input.story->damaged;
      const bool ask =
          (from == damaged || from == o.bad_copy) && other != damaged && other != o.bad_copy;
      if (ask && !next_guard) {
        return which + " copied the damaged FAT " + std::to_string(from) + " over the sound FAT " +
               std::to_string(other) + " without asking";
      }
      if (!ask && next_guard) {
        return which + " asked before copying FAT " + std::to_string(from) + " over FAT " +
               std::to_string(other) + ", though the one is sound or the other is not";
      }
    }
    if (next_guard) {
      pending = after == keyboard::F3 ? 1 : 2;
    } else if (copy_key) {
      if (std::string problem = copy_over(i, after == keyboard::F3 ? 1 : 2, which);
          !problem.empty()) {
        return problem;
      }
    }
    // F10 merges or changes nothing; a merge makes both copies one table, with every
    // sector that could not be read filled from the copy that read it.
    if (editor_key && after == keyboard::F10 && i + 1 < o.waits.size() &&
        o.waits[i + 1].copies != o.waits[i].copies) {
      if (o.waits[i + 1].copies[0] != o.waits[i + 1].copies[1]) {
        return which + " merged the copies into two different tables";
      }
      placeholder = {false, false};
      as_told = false;
    }
    const bool f2 = editor_key && after == keyboard::F2 && (is_f2(key) || has_no_class(key));
    if (f2) {
      if (std::string problem = save(i, writes, which); !problem.empty()) {
        return problem;
      }
    }
    if (writes == 0) {
      continue;
    }
    if (!f2 || writes != 2) {
      return which + " (" + key_word(key) + ") wrote " + std::to_string(writes) + " copies unasked";
    }
  }
  if (o.waits.size() > consumed) {
    if (std::string problem = judged(consumed); !problem.empty()) {
      return problem;
    }
  }
  if (!ran_out && !ended_at_question) {
    if (!o.output.empty()) {
      return "the program said " + o.output[0];
    }
    if (o.status != (last_save_failed ? 1 : 0)) {
      return "a run whose last save " + std::string(last_save_failed ? "failed" : "did not fail") +
             " ended with status " + std::to_string(o.status);
    }
  }
  if (o.status == 0 && editor::CHANGED && (o.waits.empty() || !o.waits.back().question)) {
    return "the editor ended with an edit unsaved and did not ask";
  }
  return "";
}

// The first copy (1 or 2) the editor holds other than the disk does at the end, or 0;
// with `but_unread`, the sector that never reads is left out, in both copies (the editor
// shows 00s there, copied over the other copy too, until it is filled and saved).
int copy_unlike_disk(const Figures& f, const Outcome& o, bool but_unread = false) {
  const unsigned index = o.bad_copy != 0 ? o.bad_lba - (f.copy_sector(o.bad_copy) - 1U) : 0;
  for (int copy = 1; copy <= 2; ++copy) {
    const editor::FATTYPE& buffer = copy == 1 ? editor::FATBUF1 : editor::FATBUF2;
    const std::size_t at = (f.copy_sector(copy) - 1) * 512;
    for (std::size_t i = 0; i < f.fat_bytes(); ++i) {
      if (but_unread && o.bad_copy != 0 && i / 512 == index) {
        continue;
      }
      if (buffer[i] != o.disk[at + i]) {
        return copy;
      }
    }
  }
  return 0;
}

// Leaving without the question loses nothing: whatever the editor held (edits, F3, F4) is
// what the disk holds.
std::string check_nothing_lost(const Figures& f, const Outcome& o) {
  if (o.status != 0 || o.waits.empty() || o.waits.back().question || o.changed_at) {
    return "";
  }
  const int copy = copy_unlike_disk(f, o, true);
  return copy == 0 ? ""
                   : "the program left without asking while copy " + std::to_string(copy) +
                         " in the editor differed from the disk";
}

// After the last save, the copies on the disk are the buffers the editor held.
std::string check_saved(const Figures& f, const Outcome& o) {
  const std::size_t after_last_wait = o.waits.empty() ? 0 : o.waits.back().requests;
  if (writes_in(o.requests, after_last_wait, o.requests.size()) == 0) {
    return "";
  }
  const int copy = copy_unlike_disk(f, o);
  return copy == 0 ? ""
                   : "copy " + std::to_string(copy) + " on the disk is not what the editor saved";
}

}  // namespace

const std::vector<uint8_t>& base_disk() {
  static const std::vector<uint8_t> disk = [] {
    const fixture::Floppy floppy;
    std::vector<uint8_t> image = fixture::make_image(floppy);
    const std::size_t data = fixture::fat_offset(floppy, 3);
    // Read as directories, most sectors end at once (a record starting with 00); one in
    // 16 is full of entries, the root directory's first among them. An analysis then
    // meets files and subdirectories without walking the whole disk as a tree.
    for (std::size_t at = data; at < image.size(); ++at) {
      const bool ends = at % 32 == 0 && at / 512 % 16 != 3;
      image[at] = ends ? 0 : static_cast<uint8_t>((at * 13 + 5) & 0xFF);
    }
    for (const std::size_t at : {5U, 700U, 4607U}) {
      image[fixture::fat_offset(floppy, 2) + at] ^= 0x5A;
    }
    return image;
  }();
  return disk;
}

Input decode(std::span<const uint8_t> bytes) {
  Input input;
  const std::size_t boot = std::min<std::size_t>(bytes.size(), 512);
  std::copy_n(bytes.begin(), boot, input.boot.begin());
  for (std::size_t at = boot; at < bytes.size(); ++at) {
    if (bytes[at] == kRawKey && at + 2 < bytes.size()) {
      input.keys.push_back(static_cast<uint16_t>((bytes[at + 1] << 8) | bytes[at + 2]));
      at += 2;
    } else if (bytes[at] == kOutsideChange && at + 3 < bytes.size()) {
      if (!input.change) {
        input.change =
            OutsideChange{input.keys.size(), static_cast<Outside>(bytes[at + 1] % kOutsideKinds),
                          static_cast<uint16_t>((bytes[at + 2] << 8) | bytes[at + 3])};
      }
      at += 3;
    } else if (bytes[at] == kNoBackup) {
      input.no_backup = true;
    } else if (bytes[at] == kUnreadable && at + 2 < bytes.size()) {
      if (!input.unreadable) {
        input.unreadable =
            Unreadable{static_cast<uint8_t>(bytes[at + 1] % 2 == 0 ? 1 : 2), bytes[at + 2]};
      }
      at += 2;
    } else if (bytes[at] == kStory && at + 1 < bytes.size()) {
      if (!input.story) {
        const unsigned story = bytes[at + 1] % kStories;
        input.story = Story{static_cast<uint8_t>(story % 3),
                            static_cast<Damage>(story / 3 % kDamageKinds), story / 15 % 2 == 1};
      }
      ++at;
    } else {
      input.keys.push_back(table_key(bytes[at]));
    }
  }
  return input;
}

std::vector<uint8_t> encode(const Input& input) {
  std::vector<uint8_t> bytes(input.boot.begin(), input.boot.end());
  if (input.no_backup) {
    bytes.push_back(kNoBackup);
  }
  if (input.unreadable) {
    bytes.insert(bytes.end(),
                 {kUnreadable, static_cast<uint8_t>(input.unreadable->copy == 1 ? 0 : 1),
                  input.unreadable->sector});
  }
  if (input.story) {
    bytes.insert(bytes.end(),
                 {kStory, static_cast<uint8_t>(input.story->damaged +
                                               3 * static_cast<unsigned>(input.story->damage) +
                                               (input.story->subdirectory ? 15 : 0))});
  }
  const auto put_change = [&](std::size_t before_key) {
    if (input.change && input.change->before_key == before_key) {
      bytes.insert(bytes.end(), {kOutsideChange, static_cast<uint8_t>(input.change->kind),
                                 static_cast<uint8_t>(input.change->where >> 8),
                                 static_cast<uint8_t>(input.change->where & 0xFF)});
    }
  };
  for (std::size_t k = 0; k < input.keys.size(); ++k) {
    put_change(k);
    const uint16_t key = input.keys[k];
    std::size_t index = 0;
    while (index < kKeyCount && table_key(index) != key) {
      ++index;
    }
    if (index < kKeyCount) {
      bytes.push_back(static_cast<uint8_t>(index));
    } else {
      bytes.insert(bytes.end(),
                   {kRawKey, static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key & 0xFF)});
    }
  }
  put_change(input.keys.size());
  return bytes;
}

Input random_session(std::mt19937& random) {
  const auto below = [&](unsigned n) {
    return std::uniform_int_distribution<unsigned>(0, n - 1)(random);
  };
  const auto named = [](std::string_view name) { return *platform::key_from_token(name); };
  Input input;
  fixture::Floppy floppy;
  const unsigned kind = below(20);
  if (kind < 4) {  // a disk telling a story, its copies wherever they may be
    floppy.reserved_sectors = static_cast<uint16_t>(1 + below(4));
    floppy.sectors_per_fat = static_cast<uint16_t>(1 + below(9));
    input.story = Story{static_cast<uint8_t>(below(3)), static_cast<Damage>(below(kDamageKinds)),
                        below(2) == 0};
  } else if (kind < 12) {  // a disk the program accepts, its copies wherever they may be
    floppy.reserved_sectors = static_cast<uint16_t>(1 + below(4));
    floppy.sectors_per_fat = static_cast<uint16_t>(1 + below(9));
  } else if (kind < 14) {
    floppy.fats = static_cast<uint8_t>(below(2) == 0 ? below(2) : 3 + below(253));
  } else if (kind < 17) {  // one figure out of what the program can hold
    switch (below(4)) {
      case 0:
        floppy.bytes_per_sector = static_cast<uint16_t>(below(2) == 0 ? 256 : 1024 + below(3));
        floppy.sectors_per_fat = static_cast<uint16_t>(1 + below(4));  // a FAT the buffer holds
        break;
      case 1:
        // No reserved sector, or copy 2 ending on sector 255 or just past it.
        floppy.reserved_sectors = below(3) == 0 ? 0 : static_cast<uint16_t>(237 + below(2));
        break;
      default:
        floppy.sectors_per_fat = static_cast<uint16_t>(below(2) == 0 ? 0 : 10 + below(65526));
        break;
    }
  }
  const std::vector<uint8_t> image = fixture::make_image(floppy);
  std::copy_n(image.begin(), 512, input.boot.begin());
  if (kind == 17 || kind == 18) {  // a few figures damaged at random
    for (unsigned n = 1 + below(4); n > 0; --n) {
      input.boot[11 + below(19)] = static_cast<uint8_t>(below(256));
    }
  } else if (kind == 19) {
    for (uint8_t& b : input.boot) {
      b = static_cast<uint8_t>(below(256));
    }
  }
  const auto any_key = [&] {
    return below(20) == 0 ? static_cast<uint16_t>(below(65536)) : table_key(below(kKeyCount));
  };
  if (input.story) {
    // F3 and F4 often, each followed by keys that answer the copy question or do not,
    // among them extended keys whose scan codes are the codes of Y, y, N and n; F2 and F7
    // often too.
    static constexpr std::string_view kAnswers[] = {
        "Y", "y", "N", "n", "Esc", "F2", "Alt+N", "Tab", "Space", "Shift+F6", "0x7900", "Alt+F7",
    };
    for (unsigned n = below(41); n > 0; --n) {
      const unsigned pick = below(16);
      if (pick < 3) {
        input.keys.push_back(named(below(2) == 0 ? "F3" : "F4"));
        for (unsigned answers = 1 + below(3); answers > 0; --answers) {
          input.keys.push_back(below(4) == 0 ? any_key()
                                             : named(kAnswers[below(std::size(kAnswers))]));
        }
      } else if (pick == 3) {
        input.keys.push_back(named("F2"));
      } else if (pick == 4) {
        input.keys.push_back(named("F7"));
      } else if (pick == 5) {
        input.keys.push_back(named("F10"));
      } else {
        input.keys.push_back(any_key());
      }
    }
  } else {
    for (unsigned n = below(61); n > 0; --n) {
      input.keys.push_back(any_key());
    }
  }
  input.no_backup = below(8) == 0;
  if (below(5) == 0) {
    // A story's sound copy with a sector that never reads is a second damage: both copies
    // damaged, in different places, which F10 can merge.
    const bool other_copy = input.story && input.story->damaged != 0 && below(2) == 0;
    input.unreadable =
        Unreadable{static_cast<uint8_t>(other_copy ? 3 - input.story->damaged : 1 + below(2)),
                   static_cast<uint8_t>(below(256))};
  }
  if (below(4) == 0) {
    input.change = OutsideChange{below(static_cast<unsigned>(input.keys.size()) + 1),
                                 static_cast<Outside>(below(kOutsideKinds)),
                                 static_cast<uint16_t>(below(65536))};
  }
  return input;
}

Input random_container_session(std::mt19937& random) {
  for (;;) {
    Input input = random_session(random);
    const Figures f(input.boot);
    if (f.fats == 2 && f.supported() && !opens_as_volume(input) && f.total_sectors == 2880 &&
        word_at(input.boot, 24) == 18 && word_at(input.boot, 26) == 2) {
      input.container = true;
      return input;
    }
  }
}

Input random_volume_session(std::mt19937& random) {
  const auto below = [&](unsigned n) {
    return std::uniform_int_distribution<unsigned>(0, n - 1)(random);
  };
  const auto named = [](std::string_view name) { return *platform::key_from_token(name); };
  fixture::Floppy volume;
  volume.total_sectors = 16384;  // 16000 clusters and more: FAT16
  volume.sectors_per_fat = 64;
  volume.root_entries = 512;
  volume.media = 0xF8;
  Input input;
  const std::vector<uint8_t> image = fixture::make_image(volume);
  std::copy_n(image.begin(), 512, input.boot.begin());
  // Edits of either copy at the cursor, moves across the copy, and the keys that change
  // or save it, among the table's keys.
  static constexpr std::string_view kMoves[] = {"Right", "Down", "PgDn",     "End",  "Home",
                                                "Tab",   "F8",   "Shift+F8", "PgUp", "Up"};
  static constexpr std::string_view kAnswers[] = {"Y", "y", "N", "n", "Esc", "Space"};
  static constexpr std::string_view kDigits[] = {"0", "7", "A", "F", "x"};
  for (unsigned n = 1 + below(30); n > 0; --n) {
    const unsigned pick = below(12);
    if (pick < 3) {
      input.keys.push_back(named("Return"));
      for (unsigned d = below(3); d > 0; --d) {
        input.keys.push_back(named(kDigits[below(std::size(kDigits))]));
      }
      input.keys.push_back(named(below(6) == 0 ? "Esc" : "Return"));
    } else if (pick < 6) {
      input.keys.push_back(named(kMoves[below(std::size(kMoves))]));
    } else if (pick == 6) {
      input.keys.push_back(named(below(2) == 0 ? "F3" : "F4"));
      input.keys.push_back(named(kAnswers[below(std::size(kAnswers))]));
    } else if (pick == 7) {
      input.keys.push_back(named("F10"));
    } else if (pick < 10) {
      input.keys.push_back(named("F2"));
    } else if (pick == 10) {
      input.keys.push_back(named("Esc"));
      input.keys.push_back(named(kAnswers[below(std::size(kAnswers))]));
    } else {
      input.keys.push_back(table_key(below(kKeyCount)));
    }
  }
  input.no_backup = below(8) == 0;
  if (below(3) == 0) {
    input.change = OutsideChange{below(static_cast<unsigned>(input.keys.size()) + 1),
                                 static_cast<Outside>(below(kOutsideKinds)),
                                 static_cast<uint16_t>(below(65536))};
  }
  return input;
}

void count(const Figures& f, const Input& input, const Outcome& o, Tally& tally) {
  if (opens_as_volume(input) && o.output.empty()) {
    ++tally.edited;
    tally.unreadable += input.unreadable ? 1 : 0;
    tally.changed += o.changed_at ? 1 : 0;
    tally.backed_up += o.backups.empty() ? 0 : 1;
    tally.volume_saved += std::any_of(o.block_requests.begin(), o.block_requests.end(),
                                      [](const auto& r) { return r.op == DiskOp::kWrite; })
                              ? 1
                              : 0;
    return;
  }
  if (f.fats != 2 || !f.supported()) {
    ++tally.refused;
    return;
  }
  ++tally.edited;
  tally.told += input.story && story_fits(f) ? 1 : 0;
  tally.ran_out += o.status == 3 ? 1 : 0;
  const std::size_t end_writes =
      o.waits.empty() ? 0 : writes_in(o.requests, o.waits.back().requests, o.requests.size());
  const bool asked = !o.waits.empty() && o.waits.back().question;
  tally.asked += asked ? 1 : 0;
  tally.saved_at_end += asked && end_writes > 0 ? 1 : 0;
  const std::size_t writes = writes_in(o.requests, 0, o.requests.size());
  tally.saved_by_f2 += writes > (asked ? end_writes : 0) ? 1 : 0;
  tally.backed_up += o.backups.empty() ? 0 : 1;
  tally.changed += o.changed_at ? 1 : 0;
  const auto said = [&](const std::string& line) {
    return std::find(o.diagnostics.begin(), o.diagnostics.end(), line) != o.diagnostics.end();
  };
  tally.saves_refused += said(std::string(kChangedReason)) ? 1 : 0;
  tally.unreadable += o.bad_copy != 0 ? 1 : 0;
  tally.placeholders_refused +=
      o.bad_copy != 0 && (said(placeholder_reason(f, o, 1)) || said(placeholder_reason(f, o, 2)))
          ? 1
          : 0;
  tally.unreadable_repaired += o.bad_copy != 0 && writes > 0 ? 1 : 0;
  tally.copy_asked +=
      std::any_of(o.waits.begin(), o.waits.end(), [](const Wait& w) { return w.guard; }) ? 1 : 0;
  for (std::size_t i = 1; i < o.waits.size(); ++i) {
    if (o.waits[i].key == keyboard::F10 && o.waits[i].copies != o.waits[i - 1].copies) {
      ++tally.merged;
      break;
    }
  }
}

std::string check(const Input& input, Tally* tally) {
  const Figures f(input.boot);
  const Outcome& o = run(input);
  if (tally != nullptr) {
    count(f, input, o, *tally);
  }
  if (!o.thrown.empty()) {
    return "the program threw: " + o.thrown;
  }
  if (!o.merged_damage.empty()) {
    return "F10 merged the copies into a damaged table: " + o.merged_damage;
  }
  if (o.status != 0 && o.status != 1 && o.status != 3) {
    return "the program ended with status " + std::to_string(o.status);
  }
  if (opens_as_volume(input)) {
    return check_volume_session(input, o);
  }
  if (std::string problem = check_disk(f, o); !problem.empty()) {
    return problem;
  }
  if (f.fats != 2) {
    return check_refusal(o, "Wrong number of FATs !");
  }
  if (!f.supported()) {
    return check_refusal(o, "Unsupported disk format !");
  }
  if (std::string problem = check_outside(f, o); !problem.empty()) {
    return problem;
  }
  for (const auto& step : {check_transfers, check_saved, check_nothing_lost, check_backups}) {
    if (std::string problem = step(f, o); !problem.empty()) {
      return problem;
    }
  }
  return check_writes(f, input, o, tally);
}

std::string describe(const Input& input) {
  const Figures f(input.boot);
  std::ostringstream text;
  text << "bytes/sector " << f.bytes_per_sector << ", reserved " << f.reserved << ", FATs "
       << static_cast<int>(f.fats) << ", sectors/FAT " << f.sectors_per_fat
       << (input.no_backup ? ", --no-backup" : "");
  if (input.unreadable) {
    text << "; copy " << static_cast<int>(input.unreadable->copy) << "'s sector "
         << static_cast<int>(input.unreadable->sector) << " (modulo its sectors) never reads";
  }
  if (input.story) {
    static constexpr std::string_view kDamages[] = {
        "A.TXT's chain cut", "F7Eh in A.TXT's chain", "F7Eh where no file reaches",
        "A.TXT's chain a loop", "a bad cluster in A.TXT's chain"};
    text << "; the copies tell a story" << (input.story->subdirectory ? " with /DIR" : "") << ": ";
    if (input.story->damaged == 0) {
      text << "neither damaged";
    } else {
      text << "copy " << static_cast<int>(input.story->damaged) << " damaged, "
           << kDamages[static_cast<int>(input.story->damage)];
    }
  }
  if (input.change) {
    static constexpr std::string_view kKinds[] = {"a FAT byte", "a data byte", "cut short", "grown",
                                                  "replaced"};
    text << "; before key " << input.change->before_key + 1
         << " another program: " << kKinds[static_cast<int>(input.change->kind)] << " (where "
         << input.change->where << ")";
  }
  text << "; keys:";
  for (const uint16_t key : input.keys) {
    text << " 0x" << key_word(key);
  }
  return text.str();
}

}  // namespace session
