// Partition tables read from sectors: volumes and tables told apart, MBR with its extended
// chain, GPT with its backup, the FAT partition chosen; and, where sfdisk and mkfs.fat are
// installed, real images those tools made.
#include "partitions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace {

// A disk held as the sectors a test wrote, every other sector zeros. It records each read
// and fails the test when a sector past its end is asked for.
class FakeDisk {
 public:
  FakeDisk(uint32_t sector_bytes, uint64_t sector_count)
      : sector_bytes_(sector_bytes), sector_count_(sector_count) {}

  // Creates the sector zero-filled on first use. The reference stays valid while other sectors are
  // added, because map nodes do not move and resizing to the same size does not reallocate; the
  // builders below rely on this when they mix `s[...]` with put16 calls.
  std::vector<uint8_t>& sector(uint64_t lba) {
    std::vector<uint8_t>& s = sectors_[lba];
    s.resize(sector_bytes_);
    return s;
  }
  // Little-endian, as both MBR and GPT store their numbers; put32 and put64 are built from this,
  // low half first.
  void put16(uint64_t lba, std::size_t at, uint16_t v) {
    std::vector<uint8_t>& s = sector(lba);
    s[at] = static_cast<uint8_t>(v);
    s[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put32(uint64_t lba, std::size_t at, uint32_t v) {
    put16(lba, at, static_cast<uint16_t>(v));
    put16(lba, at + 2, static_cast<uint16_t>(v >> 16));
  }
  void put64(uint64_t lba, std::size_t at, uint64_t v) {
    put32(lba, at, static_cast<uint32_t>(v));
    put32(lba, at + 4, static_cast<uint32_t>(v >> 32));
  }
  // The signature sits at bytes 510 and 511 whatever the sector size, so on a 4096-byte sector it
  // is not at the end.
  void mark(uint64_t lba) {
    sector(lba)[510] = 0x55;
    sector(lba)[511] = 0xAA;
  }
  void fail(uint64_t lba) { failing_.insert(lba); }

  uint32_t sector_bytes() const { return sector_bytes_; }
  uint64_t sector_count() const { return sector_count_; }
  const std::vector<uint64_t>& reads() const { return reads_; }

  // The callback captures `this`, so the disk must stay alive and in place for as long as the
  // source is used.
  fat::SectorSource source() {
    return {sector_bytes_, sector_count_, [this](uint64_t lba, std::span<uint8_t> out) {
              // Recorded before any check, so that failed reads count too when a test looks for
              // repeated ones.
              reads_.push_back(lba);
              if (lba >= sector_count_) {
                ADD_FAILURE() << "sector " << lba << " read on a disk of " << sector_count_;
                return false;
              }
              // A read is expected to ask for exactly one sector.
              EXPECT_EQ(out.size(), sector_bytes_);
              if (failing_.count(lba) != 0) {
                return false;
              }
              // Looks the sector up instead of calling sector(), which would add an entry for each
              // zero sector read.
              const auto found = sectors_.find(lba);
              if (found == sectors_.end()) {
                std::fill(out.begin(), out.end(), 0);
              } else {
                std::copy(found->second.begin(), found->second.end(), out.begin());
              }
              return true;
            }};
  }

 private:
  uint32_t sector_bytes_;
  uint64_t sector_count_;
  // Holds just the sectors that were written, which lets a test describe a 32 TiB disk at almost
  // no cost.
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
  std::set<uint64_t> failing_;
  std::vector<uint64_t> reads_;
};

// Writes one of the four slots (0 to 3) of an MBR or EBR and marks the sector. `first` is stored
// as given: what it counts from depends on the sector and slot, so callers work out the offset.
// The CHS bytes are not set. Slot 3 takes bytes 494 to 509, right up to the mark.
void put_mbr_entry(FakeDisk& d, uint64_t lba, int slot, uint8_t status, uint8_t type,
                   uint32_t first, uint32_t count) {
  const std::size_t at = 446 + static_cast<std::size_t>(slot) * 16;
  d.sector(lba)[at] = status;
  d.sector(lba)[at + 4] = type;
  d.put32(lba, at + 8, first);
  d.put32(lba, at + 12, count);
  d.mark(lba);
}

// The defaults describe a FAT16 volume with 512-byte sectors and no label; a case names just what
// differs.
struct Boot {
  uint16_t bytes_per_sector = 512;
  bool fat32 = false;
  const char* label = nullptr;  // none: the older extended BPB without label
  bool mark = true;
};

// A FAT boot sector as DOS and mkfs.fat write it (FAT16, or FAT32 with its 32-bit FAT size).
void put_fat_boot(FakeDisk& d, uint64_t lba, const Boot& b) {
  std::vector<uint8_t>& s = d.sector(lba);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(&s[3], "MSDOS5.0", 8);
  d.put16(lba, 11, b.bytes_per_sector);
  s[13] = 4;
  // A FAT32 volume is told by its zero fields: no root entries at 17 and no 16-bit FAT size at 22,
  // with the 32-bit size at 36 instead. FatBootSectorTest breaks these one at a time.
  d.put16(lba, 14, b.fat32 ? 32 : 1);
  s[16] = 2;
  d.put16(lba, 17, b.fat32 ? 0 : 512);
  s[21] = 0xF8;
  d.put16(lba, 22, b.fat32 ? 0 : 32);
  d.put32(lba, 32, 65536);
  // FAT32 puts 28 more bytes of BPB before the extended part, which moves the signature from 38 to
  // 66 and the label, five bytes after it, from 43 to 71.
  const std::size_t signature_at = b.fat32 ? 66 : 38;
  if (b.fat32) {
    d.put32(lba, 36, 512);
  }
  // 29h says that a label follows, 28h that the older form without one is in use.
  s[signature_at] = b.label != nullptr ? 0x29 : 0x28;
  if (b.label != nullptr) {
    // The label field is 11 bytes padded with spaces, so `label` must not be longer than that.
    std::memset(&s[signature_at + 5], ' ', 11);
    std::memcpy(&s[signature_at + 5], b.label, std::strlen(b.label));
  }
  if (b.mark) {
    d.mark(lba);
  }
}

// A 1.44M floppy's boot sector, as DOS 3.3 and later write it.
void put_floppy_boot(FakeDisk& d, bool mark) {
  std::vector<uint8_t>& s = d.sector(0);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  d.put16(0, 11, 512);
  s[13] = 1;
  d.put16(0, 14, 1);
  s[16] = 2;
  d.put16(0, 17, 224);
  // The sector count goes in the 16-bit field at 19, where put_fat_boot uses the 32-bit one at 32.
  // 2880 sectors of 512 bytes make 1,474,560 bytes.
  d.put16(0, 19, 2880);
  s[21] = 0xF0;
  d.put16(0, 22, 9);
  if (mark) {
    d.mark(0);
  }
}

// The CRC-32 the GPT carries, bit by bit.
uint32_t crc32(const uint8_t* bytes, std::size_t size) {
  // The reflected form of the CRC: it starts from all ones, shifts right with the polynomial
  // applied when the low bit drops out, and is inverted at the end.
  uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320U : 0);
    }
  }
  return ~c;
}

// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" as stored: the first three fields little-endian.
std::array<uint8_t, 16> guid_bytes(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (c != '-') {
      hex += c;
    }
  }
  std::array<uint8_t, 16> in{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes are gone by now, so `text` must supply 32 hex digits, two for each byte.
    in[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  // For the GUID above, EBD0A0A2 is stored as A2 A0 D0 EB, B9E5 as E5 B9 and 4433 as 33 44; the
  // last eight bytes keep their written order.
  return {in[3], in[2], in[1],  in[0],  in[5],  in[4],  in[7],  in[6],
          in[8], in[9], in[10], in[11], in[12], in[13], in[14], in[15]};
}

constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr const char* kEfiSystem = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
constexpr const char* kLinuxData = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// `index` counts from 0, so the partition number is one more. `last` is inclusive: 2048 to 2559 is
// 512 sectors.
struct GptEntry {
  uint32_t index;
  const char* type;
  uint64_t first, last;
  std::u16string name;
};

constexpr uint32_t kGptEntries = 128;

// One GPT header at `header_lba` and its 128 entries at `entries_lba`, CRCs right.
void put_gpt(FakeDisk& d, uint64_t header_lba, uint64_t alternate_lba, uint64_t entries_lba,
             const std::vector<GptEntry>& entries) {
  // The array is 128 * 128 = 16384 bytes, which is 32 sectors of 512 bytes or 4 of 4096.
  const uint64_t array_sectors = kGptEntries * 128 / d.sector_bytes();
  std::vector<uint8_t> array(kGptEntries * 128);
  for (const GptEntry& e : entries) {
    uint8_t* at = &array[e.index * 128];
    const std::array<uint8_t, 16> type = guid_bytes(e.type);
    std::memcpy(at, type.data(), 16);
    at[16] = static_cast<uint8_t>(e.index + 1);  // a partition GUID of its own
    for (int i = 0; i < 8; ++i) {
      at[32 + i] = static_cast<uint8_t>(e.first >> (8 * i));
      at[40 + i] = static_cast<uint8_t>(e.last >> (8 * i));
    }
    // The name field is the last 72 bytes of the 128-byte entry, so 36 units fit; a longer name
    // would run into the next entry.
    for (std::size_t i = 0; i < e.name.size(); ++i) {
      at[56 + 2 * i] = static_cast<uint8_t>(e.name[i]);
      at[57 + 2 * i] = static_cast<uint8_t>(e.name[i] >> 8);
    }
  }
  for (uint64_t i = 0; i < array_sectors; ++i) {
    std::memcpy(d.sector(entries_lba + i).data(), &array[i * d.sector_bytes()], d.sector_bytes());
  }
  std::vector<uint8_t>& h = d.sector(header_lba);
  std::memcpy(h.data(), "EFI PART", 8);
  d.put32(header_lba, 8, 0x00010000);
  d.put32(header_lba, 12, 92);
  // A header names its own sector and that of its twin, so these two fields are swapped between
  // primary and backup.
  d.put64(header_lba, 24, header_lba);
  d.put64(header_lba, 32, alternate_lba);
  // First and last usable sector, the same in both headers: with 4096 sectors of 512 bytes they
  // are 34 and 4062, and the backup's entries begin at 4063.
  d.put64(header_lba, 40, 2 + array_sectors);
  d.put64(header_lba, 48, d.sector_count() - 2 - array_sectors);
  d.put64(header_lba, 72, entries_lba);
  d.put32(header_lba, 80, kGptEntries);
  d.put32(header_lba, 84, 128);
  // Must be stored before the header's own CRC is taken, as that CRC covers this field.
  d.put32(header_lba, 88, crc32(array.data(), array.size()));
  // Comes last because it covers the 92 header bytes as they finally stand. The CRC field itself
  // has to count as zero, which holds because the header sector is fresh; calling this twice on
  // the same sector would give a different value.
  d.put32(header_lba, 16, crc32(h.data(), 92));
}

// A protective MBR and both GPTs, primary and backup.
void put_gpt_disk(FakeDisk& d, const std::vector<GptEntry>& entries) {
  const uint64_t last = d.sector_count() - 1;
  const uint64_t array_sectors = kGptEntries * 128 / d.sector_bytes();
  // The protective entry covers everything after sector 0. Its count field has 32 bits, so the
  // 2^33-sector disk gets FFFFFFFFh.
  put_mbr_entry(d, 0, 0, 0x00, 0xEE, 1, static_cast<uint32_t>(std::min<uint64_t>(last, ~0U)));
  put_gpt(d, 1, last, 2, entries);
  // The backup mirrors the primary: its header is the last sector and its entries lie just before
  // it, at 4095 - 32 = 4063 on a 4096-sector disk.
  put_gpt(d, last, 1, last - array_sectors, entries);
}

// ---------------------------------------------------------------------------------------
// The disks of the table tests

FakeDisk floppy(bool mark) {
  FakeDisk d(512, 2880);
  put_floppy_boot(d, mark);
  // Boot code where a table's entries would be, whose bytes happen to read as a sound one.
  put_mbr_entry(d, 0, 0, 0x80, 0x06, 1, 100);
  // put_mbr_entry marks the sector whatever `mark` says, so the signature is removed again here.
  if (!mark) {
    d.sector(0)[510] = 0;
    d.sector(0)[511] = 0;
  }
  return d;
}

FakeDisk one_fat16() {
  FakeDisk d(512, 20000);
  // A jump at byte 0 as some boot loaders' MBRs have, with no BPB after it.
  d.sector(0)[0] = 0xEB;
  d.sector(0)[1] = 0x63;
  put_mbr_entry(d, 0, 0, 0x80, 0x06, 63, 8000);
  put_fat_boot(d, 63, {.label = "CARD"});
  return d;
}

// Primary 1 FAT32; 2 extended with logical 5 (Linux) and 6 (FAT16); primary 3 after it.
FakeDisk primary_and_logicals() {
  FakeDisk d(512, 30000);
  put_mbr_entry(d, 0, 0, 0x80, 0x0C, 2048, 4096);
  put_mbr_entry(d, 0, 1, 0x00, 0x0F, 8192, 16384);
  // Starts where the extended partition ends: 8192 + 16384 = 24576. Primary 3 therefore keeps its
  // slot number although it lies behind the logicals, which count from 5.
  put_mbr_entry(d, 0, 2, 0x00, 0x83, 24576, 1000);
  put_fat_boot(d, 2048, {.fat32 = true, .label = "BOOT"});
  put_mbr_entry(d, 8192, 0, 0x00, 0x83, 2048, 2048);  // from this EBR: 10240
  put_mbr_entry(d, 8192, 1, 0x00, 0x05, 4096, 6144);  // from the extended start: 12288
  put_mbr_entry(d, 12288, 0, 0x00, 0x0E, 2048, 4096);
  put_fat_boot(d, 14336, {.label = "DATA"});
  return d;
}

// EBRs at 2048 -> 4096 -> 6144 -> back to 4096.
FakeDisk ebr_loop() {
  FakeDisk d(512, 20000);
  put_mbr_entry(d, 0, 0, 0x00, 0x05, 2048, 8192);
  put_mbr_entry(d, 2048, 0, 0x00, 0x0B, 63, 1000);
  put_mbr_entry(d, 2048, 1, 0x00, 0x05, 2048, 2048);
  put_mbr_entry(d, 4096, 0, 0x00, 0x83, 63, 500);
  put_mbr_entry(d, 4096, 1, 0x00, 0x05, 4096, 2048);
  put_mbr_entry(d, 6144, 0, 0x00, 0x83, 63, 500);
  // Links count from the start of the extended partition, so this one gives 2048 + 2048 = 4096, an
  // EBR already read. The three logicals found before that are still listed.
  put_mbr_entry(d, 6144, 1, 0x00, 0x05, 2048, 2048);
  put_fat_boot(d, 2111, {.fat32 = true});
  return d;
}

// An EBR whose link points past the end of the extended partition.
FakeDisk ebr_link_out() {
  FakeDisk d(512, 20000);
  put_mbr_entry(d, 0, 0, 0x00, 0x85, 2048, 4096);
  put_mbr_entry(d, 2048, 0, 0x00, 0x06, 63, 1000);
  // The extended partition covers 2048 to 6143 and this link gives 2048 + 4096 = 6144, the first
  // sector beyond it.
  put_mbr_entry(d, 2048, 1, 0x00, 0x05, 4096, 2048);
  put_fat_boot(d, 2111, {.label = "LOGICAL"});
  return d;
}

const std::vector<GptEntry> kTwoGptPartitions = {
    {0, kLinuxData, 2048, 2559, u"root"},
    // Entry 2 (index 1) is empty: the next is partition 3, as Linux numbers it.
    {2, kBasicData, 2560, 3999, u"\u00DCn\u00EFcode \U0001D11E"},
};

FakeDisk gpt_two() {
  FakeDisk d(512, 4096);
  put_gpt_disk(d, kTwoGptPartitions);
  // For a GPT partition the label is expected from the entry's name, so this text must not appear
  // in any listing.
  put_fat_boot(d, 2560, {.label = "IGNORED"});
  return d;
}

FakeDisk gpt_bad_primary_header() {
  FakeDisk d = gpt_two();
  d.sector(1)[60] ^= 0x01;  // in the disk GUID, under the header's CRC
  return d;
}

FakeDisk gpt_bad_primary_entries() {
  FakeDisk d = gpt_two();
  // The header and its own CRC stay intact; just the entries' CRC stored in it no longer fits. A
  // reader that checked the header alone would list "Root".
  d.sector(2)[56] = 'R';  // the first name, under the entries' CRC
  return d;
}

FakeDisk gpt_both_bad() {
  FakeDisk d = gpt_two();
  d.sector(1)[60] ^= 0x01;
  // Sector 4095 is the last one, which holds the backup header.
  d.sector(4095)[60] ^= 0x01;
  return d;
}

// 4096-byte sectors, partitions past 2^32 sectors (a 32 TiB disk) and an EFI system one.
FakeDisk gpt_4k_large() {
  FakeDisk d(4096, uint64_t{1} << 33);
  // The second partition is 2^32 sectors long and starts at sector 2^32, so neither number fits in
  // 32 bits.
  put_gpt_disk(
      d, {{0, kEfiSystem, 256, 65791, u"EFI"}, {1, kBasicData, 0x100000000, 0x1FFFFFFFF, u"big"}});
  put_fat_boot(d, 0x100000000, {.bytes_per_sector = 4096, .fat32 = true});
  return d;
}

FakeDisk mbr_1k() {
  FakeDisk d(1024, 10000);
  // Slot 3 gives partition number 4 although the other slots are empty: primaries are numbered by
  // slot. The start and count are in the disk's own 1024-byte sectors.
  put_mbr_entry(d, 0, 3, 0x00, 0x1C, 1024, 8000);
  put_fat_boot(d, 1024, {.bytes_per_sector = 1024, .fat32 = true, .label = "HIDDEN"});
  return d;
}

// A Linux partition and a FAT32 type whose first sector holds no FAT.
FakeDisk no_fat() {
  FakeDisk d(512, 20000);
  put_mbr_entry(d, 0, 0, 0x00, 0x83, 2048, 4096);
  put_mbr_entry(d, 0, 1, 0x00, 0x0C, 6144, 4096);
  return d;
}

FakeDisk fat_first_sector_fails() {
  FakeDisk d = one_fat16();
  // The partition should still be listed, but with no label and not as FAT, because both come from
  // its first sector.
  d.fail(63);
  return d;
}

FakeDisk blank() { return FakeDisk(512, 2880); }

// Varies the second entry beside a sound first one that covers sectors 100 to 1099. Starting at
// 1099 overlaps and 1100 just touches; 9000 + 1001 = 10001 passes the end of the 10000-sector
// disk. One unsound entry is enough for the whole table to be refused.
FakeDisk table_with(uint8_t status, uint32_t first2, uint32_t count2) {
  FakeDisk d(512, 10000);
  put_mbr_entry(d, 0, 0, 0x00, 0x06, 100, 1000);
  put_mbr_entry(d, 0, 1, status, 0x06, first2, count2);
  put_fat_boot(d, 100, {});
  return d;
}

struct Expected {
  uint32_t number;
  uint64_t first, count;
  std::string type, label;
  bool fat;
};

// Turns a table into one line per partition, so that a mismatch prints readably. The overload
// below must keep the same format, since the tests compare the two as strings.
std::string listing(const std::vector<fat::Partition>& partitions) {
  std::string out;
  for (const fat::Partition& p : partitions) {
    out += std::to_string(p.number) + " " + std::to_string(p.first_lba) + " " +
           std::to_string(p.sector_count) + " " + fat::partition_type_text(p) + " [" + p.label +
           "]" + (p.fat ? " FAT" : "") + "\n";
  }
  return out;
}

std::string listing(const std::vector<Expected>& partitions) {
  std::string out;
  for (const Expected& p : partitions) {
    out += std::to_string(p.number) + " " + std::to_string(p.first) + " " +
           std::to_string(p.count) + " " + p.type + " [" + p.label + "]" + (p.fat ? " FAT" : "") +
           "\n";
  }
  return out;
}

TEST(Partitions, TablesAndTheVolumeChosen) {
  using fat::DiskKind;
  using fat::PartitionError;
  struct Case {
    const char* name;
    std::function<FakeDisk()> make;
    DiskKind kind;
    std::vector<Expected> partitions;
    bool chain_cut;
    bool backup_used;
    uint32_t chosen;  // 0: the whole disk, or none
    const char* error_text;
  };
  // Number 2 is absent because its entry is empty. The sizes follow from the inclusive ends: 3999
  // - 2560 + 1 = 1440. The literal is split before "code" because "c" would be read as part of the
  // hex escape.
  const std::vector<Expected> kTwoGpt = {
      {1, 2048, 512, "Linux filesystem", "root", false},
      {3, 2560, 1440, "Microsoft basic data",
       "\xC3\x9Cn\xC3\xAF"
       "code \xF0\x9D\x84\x9E",
       true},
  };
  const Case kCases[] = {
      {"floppy boot sector",
       [] { return floppy(true); },
       DiskKind::kVolume,
       {},
       false,
       false,
       0,
       ""},
      {"old floppy without 55AAh",
       [] { return floppy(false); },
       DiskKind::kVolume,
       {},
       false,
       false,
       0,
       ""},
      {"MBR with one primary FAT16",
       one_fat16,
       DiskKind::kMbr,
       {{1, 63, 8000, "06h", "CARD", true}},
       false,
       false,
       1,
       ""},
      {"primary, extended with two logicals",
       primary_and_logicals,
       DiskKind::kMbr,
       {{1, 2048, 4096, "0Ch", "BOOT", true},
        {2, 8192, 16384, "0Fh", "", false},
        {3, 24576, 1000, "83h", "", false},
        {5, 10240, 2048, "83h", "", false},
        {6, 14336, 4096, "0Eh", "DATA", true}},
       false,
       false,
       0,
       "the disk has several FAT partitions (1 and 6): name one"},
      {"EBR loop",
       ebr_loop,
       DiskKind::kMbr,
       {{1, 2048, 8192, "05h", "", false},
        {5, 2111, 1000, "0Bh", "", true},
        {6, 4159, 500, "83h", "", false},
        {7, 6207, 500, "83h", "", false}},
       true,
       false,
       5,
       ""},
      {"EBR link past the extended partition",
       ebr_link_out,
       DiskKind::kMbr,
       {{1, 2048, 4096, "85h", "", false}, {5, 2111, 1000, "06h", "LOGICAL", true}},
       true,
       false,
       5,
       ""},
      {"protective MBR, GPT of two", gpt_two, DiskKind::kGpt, kTwoGpt, false, false, 3, ""},
      {"GPT, primary header's CRC bad", gpt_bad_primary_header, DiskKind::kGpt, kTwoGpt, false,
       true, 3, ""},
      {"GPT, primary entries' CRC bad", gpt_bad_primary_entries, DiskKind::kGpt, kTwoGpt, false,
       true, 3, ""},
      {"GPT, both headers bad",
       gpt_both_bad,
       DiskKind::kGpt,
       {},
       false,
       false,
       0,
       "the GPT is damaged: neither its header at sector 1 nor the backup at the last sector "
       "is sound"},
      {"GPT, 4096-byte sectors past 2^32",
       gpt_4k_large,
       DiskKind::kGpt,
       {{1, 256, 65536, "EFI system", "EFI", false},
        {2, 0x100000000, 0x100000000, "Microsoft basic data", "big", true}},
       false,
       false,
       2,
       ""},
      {"MBR, 1024-byte sectors, hidden FAT32",
       mbr_1k,
       DiskKind::kMbr,
       {{4, 1024, 8000, "1Ch", "HIDDEN", true}},
       false,
       false,
       4,
       ""},
      {"no FAT partition",
       no_fat,
       DiskKind::kMbr,
       {{1, 2048, 4096, "83h", "", false}, {2, 6144, 4096, "0Ch", "", false}},
       false,
       false,
       0,
       "the disk has no FAT partition"},
      {"FAT partition unreadable",
       fat_first_sector_fails,
       DiskKind::kMbr,
       {{1, 63, 8000, "06h", "", false}},
       false,
       false,
       0,
       "the disk has no FAT partition"},
      {"blank sector 0",
       blank,
       DiskKind::kUnknown,
       {},
       false,
       false,
       0,
       "sector 0 holds neither a FAT boot sector nor a partition table"},
      {"entries overlap",
       [] { return table_with(0x00, 1099, 10); },
       DiskKind::kUnknown,
       {},
       false,
       false,
       0,
       "sector 0 holds neither a FAT boot sector nor a partition table"},
      {"entry past the disk",
       [] { return table_with(0x00, 9000, 1001); },
       DiskKind::kUnknown,
       {},
       false,
       false,
       0,
       "sector 0 holds neither a FAT boot sector nor a partition table"},
      {"status neither 00h nor 80h",
       [] { return table_with(0x01, 2000, 10); },
       DiskKind::kUnknown,
       {},
       false,
       false,
       0,
       "sector 0 holds neither a FAT boot sector nor a partition table"},
      {"entries that touch",
       [] { return table_with(0x80, 1100, 10); },
       DiskKind::kMbr,
       {{1, 100, 1000, "06h", "", true}, {2, 1100, 10, "06h", "", false}},
       false,
       false,
       1,
       ""},
  };
  for (const Case& c : kCases) {
    FakeDisk disk = c.make();
    const fat::PartitionTable table = fat::read_partitions(disk.source());
    EXPECT_EQ(table.kind, c.kind) << c.name;
    EXPECT_EQ(listing(table.partitions), listing(c.partitions)) << c.name;
    EXPECT_EQ(table.chain_cut, c.chain_cut) << c.name;
    EXPECT_EQ(table.gpt_backup_used, c.backup_used) << c.name;
    // With no partition named, the choice succeeds for a volume without a table or for exactly one
    // FAT partition; none or several give an error.
    const fat::PartitionChoice choice = fat::choose_partition(table, std::nullopt);
    EXPECT_EQ(fat::partition_error_text(choice), c.error_text) << c.name;
    EXPECT_EQ(choice.error == PartitionError::kNone, std::string(c.error_text).empty()) << c.name;
    EXPECT_EQ(choice.whole_disk, c.kind == DiskKind::kVolume) << c.name;
    // The number must stay 0 whenever no partition is picked, be it for an error or because the
    // whole disk is the volume.
    EXPECT_EQ(choice.partition.number, c.chosen) << c.name;
    // Each sector is read once at most: no link is followed twice.
    std::set<uint64_t> distinct(disk.reads().begin(), disk.reads().end());
    // A repeated read would make the set smaller than the list. In the EBR loop this shows that
    // sector 4096 is recognised before it is read again.
    EXPECT_EQ(distinct.size(), disk.reads().size()) << c.name;
  }
}

TEST(Partitions, LogicalPartitionSkippedByLinuxIsNotNumbered) {
  // The third and fourth slot of an EBR count only inside the extended partition.
  FakeDisk d(512, 20000);
  put_mbr_entry(d, 0, 0, 0x00, 0x05, 2048, 4096);
  put_mbr_entry(d, 2048, 2, 0x00, 0x83, 10000, 100);  // past the extended partition
  // The third slot starts at 2048 + 10000 = 12048, past the extended partition's end at 6144, and
  // is dropped. This one, at 2048 + 63 = 2111, therefore becomes 5: the dropped slot uses up no
  // number.
  put_mbr_entry(d, 2048, 3, 0x00, 0x0C, 63, 100);
  put_fat_boot(d, 2111, {});
  const fat::PartitionTable table = fat::read_partitions(d.source());
  EXPECT_EQ(listing(table.partitions),
            "1 2048 4096 05h []\n"
            "5 2111 100 0Ch [] FAT\n");
}

TEST(Partitions, PartitionNamed) {
  struct Case {
    const char* disk;
    std::function<FakeDisk()> make;
    // A number the user gave, as opposed to std::nullopt. Zero is thus an ordinary wrong number
    // here, reported like the empty slot 4.
    uint32_t wanted;
    uint64_t first;  // of the partition chosen; 0: none
    const char* error_text;
  };
  const Case kCases[] = {
      {"logicals", primary_and_logicals, 1, 2048, ""},
      {"logicals", primary_and_logicals, 6, 14336, ""},
      {"logicals", primary_and_logicals, 5, 0, "partition 5 is not a FAT volume (type 83h)"},
      {"logicals", primary_and_logicals, 2, 0, "partition 2 is not a FAT volume (type 0Fh)"},
      {"logicals", primary_and_logicals, 4, 0,
       "the disk has no partition 4 (it has 1, 2, 3, 5 and 6)"},
      {"logicals", primary_and_logicals, 0, 0,
       "the disk has no partition 0 (it has 1, 2, 3, 5 and 6)"},
      {"no FAT", no_fat, 2, 0, "partition 2 is not a FAT volume (type 0Ch, no FAT boot sector)"},
      {"unreadable", fat_first_sector_fails, 1, 0, "partition 1 cannot be read (type 06h)"},
      {"GPT", gpt_two, 3, 2560, ""},
      {"GPT", gpt_two, 1, 0, "partition 1 is not a FAT volume (type Linux filesystem)"},
      {"GPT", gpt_two, 2, 0, "the disk has no partition 2 (it has 1 and 3)"},
      {"floppy", [] { return floppy(true); }, 1, 0,
       "the disk has no partition 1: it is a FAT volume itself"},
      {"blank", blank, 1, 0, "sector 0 holds neither a FAT boot sector nor a partition table"},
  };
  for (const Case& c : kCases) {
    FakeDisk disk = c.make();
    const fat::PartitionChoice choice =
        fat::choose_partition(fat::read_partitions(disk.source()), c.wanted);
    const std::string where = std::string(c.disk) + " --partition " + std::to_string(c.wanted);
    EXPECT_EQ(fat::partition_error_text(choice), c.error_text) << where;
    // Holds for the floppy too: asking for a partition by number must not fall back to the whole
    // disk.
    EXPECT_FALSE(choice.whole_disk) << where;
    // With `first` 0 the error text above is the whole expectation.
    if (c.first != 0) {
      EXPECT_EQ(choice.error, fat::PartitionError::kNone) << where;
      EXPECT_EQ(choice.partition.number, c.wanted) << where;
      EXPECT_EQ(choice.partition.first_lba, c.first) << where;
    }
  }
}

TEST(Partitions, DisksThatCannotBeRead) {
  struct Case {
    const char* name;
    uint32_t sector_bytes;
    uint64_t sector_count;
    bool fails;
    fat::PartitionError error;
    const char* text;
  };
  // In the case without sectors the reader has to look at the count before reading: FakeDisk fails
  // the test if sector 0 is asked for on an empty disk.
  const Case kCases[] = {
      {"sectors of 3000 bytes", 3000, 100, false, fat::PartitionError::kSectorSize,
       "the sector size is not 512, 1024, 2048 or 4096 bytes"},
      {"sectors of 256 bytes", 256, 100, false, fat::PartitionError::kSectorSize,
       "the sector size is not 512, 1024, 2048 or 4096 bytes"},
      {"no sector", 512, 0, false, fat::PartitionError::kUnreadable, "sector 0 cannot be read"},
      {"sector 0 fails", 512, 100, true, fat::PartitionError::kUnreadable,
       "sector 0 cannot be read"},
  };
  for (const Case& c : kCases) {
    FakeDisk disk(c.sector_bytes, c.sector_count);
    if (c.fails) {
      disk.fail(0);
    }
    const fat::PartitionTable table = fat::read_partitions(disk.source());
    EXPECT_EQ(table.error, c.error) << c.name;
    EXPECT_TRUE(table.partitions.empty()) << c.name;
    // Choosing from a table that could not be read must pass on that table's error, not report
    // that no FAT partition was found.
    EXPECT_EQ(fat::partition_error_text(fat::choose_partition(table, std::nullopt)), c.text)
        << c.name;
  }
}

TEST(Partitions, GptNamesInUtf8) {
  struct Case {
    std::u16string name;
    std::string utf8;
  };
  // A lone surrogate becomes U+FFFD, EF BF BD in UTF-8, and the units around it survive. This
  // differs from VFAT long names, where one makes the whole name unusable.
  const Case kCases[] = {
      {u"DATA", "DATA"},
      {u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {u"\U0001F4BE", "\xF0\x9F\x92\xBE"},
      {std::u16string{u'A', char16_t{0xD800}, u'B'},
       "A\xEF\xBF\xBD"
       "B"},  // lone surrogate
      {std::u16string{char16_t{0xDC00}}, "\xEF\xBF\xBD"},
      {std::u16string(36, u'x'), std::string(36, 'x')},  // every unit, no 0 after them
  };
  for (const Case& c : kCases) {
    FakeDisk d(512, 4096);
    put_gpt_disk(d, {{0, kBasicData, 2048, 4000, c.name}});
    const fat::PartitionTable table = fat::read_partitions(d.source());
    ASSERT_EQ(table.partitions.size(), 1U) << c.utf8;
    EXPECT_EQ(table.partitions[0].label, c.utf8);
  }
}

TEST(Partitions, MbrLabelsFromTheBootSector) {
  struct Case {
    const char* name;
    Boot boot;
    std::string label;
  };
  // "NO NAME" is the filler mkfs.fat writes when it is given no label, so it counts as none. In
  // the last case the bytes 8Eh and 99h are code page 437 and come out as UTF-8.
  const Case kCases[] = {
      {"FAT16", {.label = "CARD"}, "CARD"},
      {"FAT32", {.fat32 = true, .label = "MY CARD"}, "MY CARD"},
      {"none given to mkfs.fat", {.label = "NO NAME"}, ""},
      {"older extended BPB", {}, ""},
      {"code page 437", {.label = "\x8E\x99RGE"}, "\xC3\x84\xC3\x96RGE"},
  };
  for (const Case& c : kCases) {
    FakeDisk d(512, 10000);
    // The type byte is 0Ch for the FAT16 cases as well: the FAT flag and the label have to come
    // from the boot sector, not from the table.
    put_mbr_entry(d, 0, 0, 0x00, 0x0C, 2048, 4096);
    put_fat_boot(d, 2048, c.boot);
    const fat::PartitionTable table = fat::read_partitions(d.source());
    ASSERT_EQ(table.partitions.size(), 1U) << c.name;
    EXPECT_TRUE(table.partitions[0].fat) << c.name;
    EXPECT_EQ(table.partitions[0].label, c.label) << c.name;
  }
}

TEST(Partitions, FatBootSectorTest) {
  struct Case {
    const char* name;
    bool fat32;
    std::size_t at;
    std::vector<uint8_t> bytes;
    bool fat;
  };
  // Each case overwrites `bytes` at offset `at` in an otherwise valid sector, so a single field
  // decides the result. Values are little-endian: {0x58, 0x02} is 0x0258 = 600. An empty list
  // leaves the sector as built.
  const Case kCases[] = {
      {"FAT16 as written", false, 0, {}, true},
      {"FAT32 as written", true, 0, {}, true},
      {"jump E9h", false, 0, {0xE9}, true},
      {"no jump", false, 0, {0x33}, false},
      {"1024-byte sectors", false, 11, {0x00, 0x04}, true},
      {"4096-byte sectors", false, 11, {0x00, 0x10}, true},
      {"256-byte sectors", false, 11, {0x00, 0x01}, false},
      {"8192-byte sectors", false, 11, {0x00, 0x20}, false},
      {"600-byte sectors", false, 11, {0x58, 0x02}, false},
      {"3 sectors per cluster", false, 13, {3}, false},
      {"0 sectors per cluster", false, 13, {0}, false},
      {"128 sectors per cluster", false, 13, {128}, true},
      {"no reserved sector", false, 14, {0, 0}, false},  // as NTFS has
      {"no FAT", false, 16, {0}, false},
      {"media 12h", false, 21, {0x12}, false},
      {"media F0h", false, 21, {0xF0}, true},
      // Its extended BPB's bytes at 36..39 are no FAT32 FAT size.
      {"FAT16 without its FAT size", false, 22, {0, 0}, false},
      {"FAT32 without its FAT size", true, 36, {0, 0, 0, 0}, false},
      {"FAT32 with root entries", true, 17, {0x00, 0x02}, false},
  };
  for (const Case& c : kCases) {
    FakeDisk d(512, 1);
    put_fat_boot(d, 0, {.fat32 = c.fat32});
    std::vector<uint8_t>& s = d.sector(0);
    std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(fat::is_fat_boot_sector(s), c.fat) << c.name;
  }
  // exFAT: a jump and a name, its BPB zeros.
  std::vector<uint8_t> exfat(512);
  exfat[0] = 0xEB;
  exfat[1] = 0x76;
  exfat[2] = 0x90;
  std::memcpy(&exfat[3], "EXFAT   ", 8);
  EXPECT_FALSE(fat::is_fat_boot_sector(exfat));
  FakeDisk d(512, 1);
  put_fat_boot(d, 0, {});
  // The sector is valid apart from its length: one byte short of 512 has to be refused.
  EXPECT_FALSE(fat::is_fat_boot_sector(std::span(d.sector(0)).first(511)));
}

TEST(Partitions, TypeTexts) {
  // The reverse of guid_bytes: the first three fields are stored little-endian and printed the
  // other way round.
  EXPECT_EQ(fat::guid_text({0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6,
                            0xB7, 0x26, 0x99, 0xC7}),
            "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  fat::Partition p;
  p.mbr_type = 0x0E;
  EXPECT_EQ(fat::partition_type_text(p), "0Eh");
  // mbr_type still holds 0Eh, yet the expected text changes: a type GUID that is set takes
  // precedence.
  p.type_guid = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  EXPECT_EQ(fat::partition_type_text(p), "EFI system");
  p.type_guid = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  // A GUID without a known name is printed in full, and its first three fields show the byte swap:
  // 01 02 03 04 reads 04030201.
  EXPECT_EQ(fat::partition_type_text(p), "04030201-0605-0807-090A-0B0C0D0E0F10");
}

// The GPT disks above get their checksums from crc32. Checking it against a published value keeps
// a mistake there from showing up as a fault of the reader.
TEST(Partitions, FixtureCrcIsTheGptOne) {
  // The check value of CRC-32/ISO-HDLC.
  EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926U);
}

// ---------------------------------------------------------------------------------------
// Images that sfdisk partitioned and mkfs.fat formatted

class PartitionedImage : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and the test body is then not run, so a test that does run can
  // count on both paths being in tools_.
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat"}) {
      const std::optional<std::string> found = fixture::find_tool(tool);
      if (!found) {
        GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs fdisk and "
                     << "dosfstools)";
      }
      tools_[tool] = *found;
    }
  }

  // An 8 MiB sparse image laid out by the sfdisk `script`, with a FAT of `kib` KiB made
  // at sector `offset`.
  std::string make(const std::string& script, uint64_t offset, uint64_t kib,
                   const std::string& label) {
    const std::string image = dir_.path("card.img");
    fixture::write_file(image, {});
    // 8 << 20 bytes are 16384 sectors of 512. Emptying the file first and then growing it makes
    // all of them read as zeros.
    std::filesystem::resize_file(image, 8 << 20);
    // sfdisk reads its script from standard input. The two --no options keep it from dealing with
    // the kernel's view of a device, which an image file does not have.
    const fixture::ProcessResult parted = fixture::run_process(
        tools_["sfdisk"], {"--quiet", "--no-reread", "--no-tell-kernel", image}, {}, script);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(parted.status, 0) << parted.err;
    // The units differ: --offset counts sectors while the final argument counts KiB. A partition
    // of 4096 sectors therefore takes 2048.
    const fixture::ProcessResult formatted = fixture::run_process(
        tools_["mkfs.fat"],
        {"--offset", std::to_string(offset), "-n", label, image, std::to_string(kib)}, {}, "");
    EXPECT_EQ(formatted.status, 0) << formatted.err;
    return image;
  }

  static fat::PartitionTable read(const std::string& image) {
    const std::vector<uint8_t> bytes = fixture::read_file(image);
    // The callback refers to the local `bytes`, so all reading has to finish within this call. It
    // relies on the reader to stay below the sector count given here.
    return fat::read_partitions(
        {512, bytes.size() / 512, [&bytes](uint64_t lba, std::span<uint8_t> out) {
           std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(lba * 512), out.size(),
                       out.begin());
           return true;
         }});
  }

 private:
  std::map<std::string, std::string> tools_;
  fixture::TempDir dir_;
};

TEST_F(PartitionedImage, MbrWithALogicalFat) {
  // A Linux primary, an unformatted FAT16 primary, and the FAT in the second logical.
  const std::string image = make(
      "label: dos\n"
      "unit: sectors\n"
      "start=2048, size=2048, type=83\n"
      "start=4096, size=1024, type=6\n"
      "start=6144, size=10240, type=5\n"
      "start=8192, size=2048, type=83\n"
      "start=12288, size=4096, type=e\n",
      12288, 2048, "CARD");
  const fat::PartitionTable table = read(image);
  EXPECT_EQ(table.kind, fat::DiskKind::kMbr);
  EXPECT_FALSE(table.chain_cut);
  EXPECT_EQ(listing(table.partitions),
            "1 2048 2048 83h []\n"
            "2 4096 1024 06h []\n"
            "3 6144 10240 05h []\n"
            "5 8192 2048 83h []\n"
            "6 12288 4096 0Eh [CARD] FAT\n");
  // Partition 2 has a FAT type but was not formatted, so it is no candidate, and 6 is chosen
  // without being named.
  const fat::PartitionChoice choice = fat::choose_partition(table, std::nullopt);
  EXPECT_EQ(fat::partition_error_text(choice), "");
  EXPECT_EQ(choice.partition.number, 6U);
  EXPECT_EQ(choice.partition.first_lba, 12288U);
}

TEST_F(PartitionedImage, GptWithAFat) {
  const std::string image = make(
      "label: gpt\n"
      "unit: sectors\n"
      "start=2048, size=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"root\"\n"
      "start=4096, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Daten\"\n",
      4096, 4096, "CARD");
  const fat::PartitionTable table = read(image);
  EXPECT_EQ(table.kind, fat::DiskKind::kGpt);
  EXPECT_FALSE(table.gpt_backup_used);
  // The label is "Daten" from the GPT entry, not the "CARD" that mkfs.fat wrote into the volume.
  EXPECT_EQ(listing(table.partitions),
            "1 2048 2048 Linux filesystem [root]\n"
            "2 4096 8192 Microsoft basic data [Daten] FAT\n");
  const fat::PartitionChoice choice = fat::choose_partition(table, std::nullopt);
  EXPECT_EQ(choice.partition.number, 2U);
  EXPECT_EQ(choice.partition.first_lba, 4096U);

  // The primary header damaged: the backup sfdisk wrote at the end gives the same table.
  std::vector<uint8_t> bytes = fixture::read_file(image);
  bytes[512 + 56] ^= 0xFF;  // in the disk GUID, under the header's CRC
  fixture::write_file(image, bytes);
  const fat::PartitionTable from_backup = read(image);
  EXPECT_TRUE(from_backup.gpt_backup_used);
  // Equal listings show that the reader finds the backup where sfdisk puts it, and not just where
  // put_gpt_disk does.
  EXPECT_EQ(listing(from_backup.partitions), listing(table.partitions));
}

}  // namespace
