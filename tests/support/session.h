// Whole program runs on the memory machine, checked against what the program promises
// about disks: it touches no byte outside the two FAT copies, writes only when told to
// and only after a backup of what it overwrites, writes nothing once another program
// changed the disk, asks every transfer right, keeps no edit from the save question, asks
// before a damaged copy goes over a sound one and copies only at Y or y, never judges a
// copy sound that holds a sector it could not read, and ends with one of its statuses.
// Random sessions in the ordinary suite and fuzzed ones share these checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace session {

/// What another program does to the disk while the editor holds it.
enum class Outside : uint8_t {
  kFatByte,   // a byte of the FAT copies changes (a new file's chain)
  kDataByte,  // a byte past the FAT copies changes: nothing a save must look at
  kCutShort,  // the image loses its last sector
  kGrown,     // the image gains a sector
  kReplaced,  // another file takes the image's place
};
inline constexpr int kOutsideKinds = 5;
struct OutsideChange {
  std::size_t before_key;  // made while the program waits for this key (from 0)
  Outside kind;
  uint16_t where;  // which byte, for the byte changes
};

/// A sector of one FAT copy that never reads (a weak sector; a write to it goes through).
struct Unreadable {
  uint8_t copy;    // 1 or 2
  uint8_t sector;  // of the copy, from 0; taken modulo the copy's sectors
};

/// The fault a story's damaged copy has.
enum class Damage : uint8_t {
  kCut,               // /A.TXT's chain ends in a free entry
  kOutOfRange,        // /A.TXT's chain reaches F7Eh, past the last cluster
  kOutOfRangeUnused,  // an entry no file reaches holds F7Eh
  kLoop,              // /A.TXT's last entry points back to its first cluster
  kBad,               // /A.TXT's chain reaches a cluster marked bad
};
inline constexpr int kDamageKinds = 5;

/// A disk whose copies the analysis can judge, in place of the patterned one: the root
/// directory names /A.TXT and /B.BIN (or /DIR and /DIR/B.BIN), both copies hold their
/// chains and nothing else, and copy `damaged` (1 or 2; 0: neither) has one fault. Told
/// only on the boot records random sessions make for it (see story_fits in session.cpp).
struct Story {
  uint8_t damaged;  // 0, 1 or 2
  Damage damage;
  bool subdirectory;
};

/// One session: the disk's first sector, the keys typed (BIOS key words, a key script:
/// a window that opens by itself takes none of them), whether --no-backup is given,
/// another program's change to the disk, a sector that cannot be read, and the story the
/// copies tell, if any; and whether the disk is an ImageDisk image.
struct Input {
  std::array<uint8_t, 512> boot{};
  std::vector<uint16_t> keys;
  bool no_backup = false;
  /// The disk is an ImageDisk file in a folder of its own, opened by the libdsk drive under
  /// the memory drive: the sector that cannot be read is recorded as read with a data error
  /// (05h), and another program's change is made to the file, which any change makes no
  /// longer the one opened.
  bool container = false;
  std::optional<OutsideChange> change;
  std::optional<Unreadable> unreadable;
  std::optional<Story> story;
};

/// The disk every session starts from: 1.44 MB, FAT copies that differ in three bytes,
/// every other sector patterned so that a misplaced write shows; as directories, only
/// one sector in 16 holds entries.
const std::vector<uint8_t>& base_disk();

/// Fuzzer bytes as a session: the first 512 bytes are the boot sector (missing bytes are
/// 0); each later byte picks a key from a table of the keys that matter, FFh followed by
/// two more bytes gives a raw key word, scan code first, FEh followed by three more an
/// outside change before the next key (its kind, then where, high byte first; only the
/// first counts), FDh asks for --no-backup, FCh followed by two more bytes makes a
/// sector unreadable (the copy, 1 when even, then the sector; only the first counts), and
/// FBh followed by one more byte starts from a story (modulo 30: the damaged copy, modulo
/// 3; then the damage, modulo 5; then a subdirectory when odd; only the first counts).
Input decode(std::span<const uint8_t> bytes);
/// The bytes `decode` turns back into `input`.
std::vector<uint8_t> encode(const Input& input);

/// A session drawn from `random`: mostly boot records the program accepts, some it must
/// refuse, and key runs that open every window and field.
Input random_session(std::mt19937& random);

/// A session on a small FAT16 volume: a boot record of 8 MB (clusters of one sector, copies
/// of 64 sectors from sector 1, a root of 512 entries) over the disk every session starts
/// from, whose sectors its copies and data take as they are; keys that edit, copy (F3,
/// F4), merge (F10), save (F2) and leave, answering the save question or not; sometimes
/// --no-backup and another program's change.
Input random_volume_session(std::mt19937& random);

/// A session of random_session's whose disk the program accepts (a 1.44 MB floppy's
/// geometry, two FAT copies it can hold), on an ImageDisk image (Input::container).
Input random_container_session(std::mt19937& random);

/// How sessions ended, so that a run of many can show it reached every outcome.
struct Tally {
  int refused = 0;               // the boot record was refused before the editor opened
  int edited = 0;                // the editor opened
  int saved_by_f2 = 0;           // F2 wrote both copies at least once
  int asked = 0;                 // the save question came
  int saved_at_end = 0;          // and was answered yes
  int ran_out = 0;               // the keys ran out while the program waited
  int backed_up = 0;             // a backup was written before the first write
  int changed = 0;               // another program changed the FAT copies, the size or the file
  int saves_refused = 0;         // and a save came after it, and was refused
  int unreadable = 0;            // the editor opened with a sector that could not be read
  int placeholders_refused = 0;  // and a save was refused for it
  int unreadable_repaired = 0;   // and a save wrote the copy filled from the other one
  int copy_asked = 0;            // the question before a damaged copy is copied came
  int copied_at_yes = 0;         // and Y or y answered it
  int told = 0;                  // the editor opened on a disk telling a story
  int unreadable_judged = 0;     // F7 judged a copy holding the 00s of a sector never read
  int volume_saved = 0;          // the editor opened a volume and a save wrote to it
  int merged = 0;                // F10 merged the copies into one table
};

/// Runs the whole program on `input` and checks every promise; what was broken, or "".
/// `tally`, when given, counts how the session ended. A session that has analysed the
/// disk 16 times (F3, F4, F7) ends there, as if its keys had run out.
std::string check(const Input& input, Tally* tally = nullptr);

/// The session as text: the boot record's figures and the keys as a headless key script.
std::string describe(const Input& input);

}  // namespace session
