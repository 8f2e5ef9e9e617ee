// Directory entries: 8.3 names, VFAT long names and the entries a directory skips.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fat.h"

namespace {

using Record = std::array<uint8_t, 32>;

// Builds a 32-byte 8.3 record for the readers below. `name11` must hold at least 11 characters,
// the name padded with spaces and no dot, because memcpy takes exactly 11 bytes. Bytes that no
// parameter covers stay zero.
Record short_entry(const char* name11, uint8_t attributes = fat::attr::kArchive,
                   uint16_t cluster = 0, uint32_t size = 0) {
  Record r{};
  std::memcpy(r.data(), name11, 11);
  r[11] = attributes;
  // Little-endian: cluster 0x0A17 is stored as 17h, 0Ah. The size below follows the same order
  // over four bytes.
  r[26] = static_cast<uint8_t>(cluster);
  r[27] = static_cast<uint8_t>(cluster >> 8);
  for (std::size_t i = 0; i < 4; ++i) {
    r[28 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  return r;
}

// Long-name part `number` (1-based, `last` for the one stored first) holding the 13
// UTF-16 units of `name` from (number - 1) * 13, 0000h after its end, then FFFFh.
Record long_part(const std::u16string& name, int number, bool last, uint8_t checksum) {
  Record r{};
  // Bit 40h marks the part with the highest number, so a two-part name is stored as 42h and then
  // 01h.
  r[0] = static_cast<uint8_t>(number | (last ? 0x40 : 0));
  r[11] = fat::attr::kLongName;
  r[13] = checksum;
  // The 13 units are not contiguous: they step around the attribute byte at 11, the checksum at 13
  // and the cluster field at 26 and 27.
  static constexpr std::size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const std::size_t first = static_cast<std::size_t>(number - 1) * 13;
  for (std::size_t i = 0; i < 13; ++i) {
    const std::size_t k = first + i;
    // For the 8 units of "x y.text", k = 8 gives 0000h and 9 to 12 give FFFFh. A name of exactly
    // 13 units fills the part, so k never equals the size and no terminator is written.
    const char16_t c = k < name.size() ? name[k] : (k == name.size() ? u'\0' : u'\xFFFF');
    r[kAt[i]] = static_cast<uint8_t>(c);
    r[kAt[i] + 1] = static_cast<uint8_t>(c >> 8);
  }
  return r;
}

// The stored long-name parts of `name`, last part first, as they precede its 8.3 entry.
std::vector<Record> long_name(const std::u16string& name, uint8_t checksum) {
  // Rounds up: 13 units give 25 / 13 = 1 part, 19 units give 31 / 13 = 2. An empty name gives 12 /
  // 13 = 0 parts, which is why the empty-name case calls long_part itself.
  const int parts = static_cast<int>((name.size() + 12) / 13);
  std::vector<Record> out;
  for (int n = parts; n >= 1; --n) {
    out.push_back(long_part(name, n, n == parts, checksum));
  }
  return out;
}

// `ended` tells a directory closed by a 00h record from one whose records merely ran out.
struct Read {
  std::vector<std::string> names;  // name of every entry, in order
  bool ended = false;
};

// Feeds the records through a single reader, since a long name builds up over several calls. It
// stops at kEnd as a caller must, so whatever follows a 00h record is not offered to the reader.
Read read_all(const std::vector<Record>& records) {
  fat::DirectoryReader reader;
  Read out;
  for (const Record& r : records) {
    fat::DirEntry e;
    const fat::DirectoryReader::Step step = reader.next(r, e);
    if (step == fat::DirectoryReader::Step::kEnd) {
      out.ended = true;
      break;
    }
    if (step == fat::DirectoryReader::Step::kEntry) {
      out.names.push_back(e.name);
    }
  }
  return out;
}

// A view of the first 11 characters, not a copy: the string must be that long and must outlive the
// span.
std::span<const uint8_t, 11> name_of(const char* name11) {
  return std::span<const uint8_t, 11>(reinterpret_cast<const uint8_t*>(name11), 11);
}

TEST(ShortNames, DecodedFromCodePage437) {
  struct Case {
    const char* stored;
    const char* name;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x05BC" would
  // be one escape. The expected names are UTF-8, so 80h becomes U+00C7. Padding is dropped while
  // the space inside "MY FILE" stays, and a blank extension leaves no dot.
  const Case kCases[] = {
      {"README  TXT", "README.TXT"},
      {"A          ", "A"},
      {"DOCS       ", "DOCS"},
      {"NAME    C  ", "NAME.C"},
      {"FULLNAMEEXT", "FULLNAME.EXT"},
      {"MY FILE TXT", "MY FILE.TXT"},
      {"\x05"
       "BC     TXT",
       "\xCF\x83"
       "BC.TXT"},  // 05h stands for E5h, σ
      {"\x80"
       "T\x9B     \xE1  ",
       "\xC3\x87T\xC2\xA2.\xC3\x9F"},
      {"\x01"
       "X         ",
       "\xE2\x98\xBA"
       "X"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::short_name(name_of(c.stored)), c.name) << c.stored;
  }
}

TEST(ShortNames, Checksums) {
  struct Case {
    const char* stored;
    uint8_t checksum;
  };
  // Computed with the VFAT rule (rotate right, add) outside this program.
  const Case kCases[] = {
      {"README  TXT", 0x73},
      {"LONGDI~1   ", 0x1F},
      {"XYLONG~1TEX", 0x15},
      {"\x05"
       "BC     TXT",
       0xC2},
  };
  // The sum runs over the stored bytes: the last case gives C2h with 05h as its first byte, not
  // with the E5h it stands for. The values 1Fh and 15h are the ones the long-name tests give their
  // parts.
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::short_name_checksum(name_of(c.stored)), c.checksum) << c.stored;
  }
}

TEST(DirectoryReader, EntryFieldsFromTheRecord) {
  fat::DirectoryReader reader;
  fat::DirEntry e;
  Record r = short_entry("DOCS       ", fat::attr::kDirectory, 0x0A17, 0x01020304);
  r[20] = 0x55;  // the high word of the first cluster, which FAT12 does not have
  r[21] = 0x66;
  ASSERT_EQ(reader.next(r, e), fat::DirectoryReader::Step::kEntry);
  EXPECT_EQ(e.name, "DOCS");
  EXPECT_EQ(e.attributes, fat::attr::kDirectory);
  EXPECT_EQ(e.short_name, "DOCS");
  EXPECT_TRUE(e.is_directory());
  // Were the high word taken in, this would read 0x66550A17.
  EXPECT_EQ(e.first_cluster, 0x0A17U);
  EXPECT_EQ(e.size, 0x01020304U);
}

TEST(DirectoryReader, WhatADirectorySkipsAndWhereItEnds) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::vector<std::string> names;
    bool ended;
  };
  // E5h in byte 0 marks a deleted entry; the rest of the record is left as it was.
  Record deleted = short_entry(
      "\xE5"
      "ONE    TXT");
  const Case kCases[] = {
      {"deleted entries are skipped", {deleted, short_entry("TWO     TXT")}, {"TWO.TXT"}, false},
      {"a volume label is skipped",
       {short_entry("MYDISK     ", fat::attr::kVolumeLabel | fat::attr::kArchive),
        short_entry("TWO     TXT")},
       {"TWO.TXT"},
       false},
      {"dot entries are skipped",
       {short_entry(".          ", fat::attr::kDirectory, 5),
        short_entry("..         ", fat::attr::kDirectory, 0), short_entry("TWO     TXT")},
       {"TWO.TXT"},
       false},
      {"00h ends the directory",
       {short_entry("ONE     TXT"), Record{}, short_entry("TWO     TXT")},
       {"ONE.TXT"},
       true},
      {"hidden and system files are files",
       {short_entry("IO      SYS", fat::attr::kHidden | fat::attr::kSystem)},
       {"IO.SYS"},
       false},
  };
  for (const Case& c : kCases) {
    const Read got = read_all(c.records);
    EXPECT_EQ(got.names, c.names) << c.what;
    EXPECT_EQ(got.ended, c.ended) << c.what;
  }
}

// `a` is taken by value, so a shared sequence such as kGood stays unchanged from one case to the
// next.
std::vector<Record> join(std::vector<Record> a, const std::vector<Record>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DirectoryReader, LongNames) {
  const std::u16string kLong = u"Long Directory Name";  // two parts
  const Record kShort = short_entry("LONGDI~1   ", fat::attr::kDirectory, 5);
  // Stored order: kGood[0] is part 2 with the 40h bit, kGood[1] is part 1. 1Fh is the checksum of
  // kShort's name, so each variant derived below has just its own defect to be rejected for.
  const std::vector<Record> kGood = long_name(kLong, 0x1F);
  std::vector<Record> swapped = kGood;
  std::swap(swapped[0], swapped[1]);
  std::vector<Record> mixed_checksums = kGood;
  // Byte 13 is the checksum; the part before it keeps 1Fh.
  mixed_checksums[1][13] = 0x20;
  std::vector<Record> deleted_part = kGood;
  // E5h overwrites both the part number and the 40h bit, so the sequence loses its start.
  deleted_part[0][0] = 0xE5;
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::string name;
  };
  const Case kCases[] = {
      {"a whole sequence", join(kGood, {kShort}), "Long Directory Name"},
      {"one part", join(long_name(u"x y.text", 0x15), {short_entry("XYLONG~1TEX")}), "x y.text"},
      {"exactly 13 units, no terminator",
       join(long_name(u"thirteen.char", 0x15), {short_entry("XYLONG~1TEX")}), "thirteen.char"},
      {"checksum of another 8.3 name", join(long_name(kLong, 0x1E), {kShort}), "LONGDI~1"},
      {"parts in the wrong order", join(swapped, {kShort}), "LONGDI~1"},
      {"parts with different checksums", join(mixed_checksums, {kShort}), "LONGDI~1"},
      {"first part missing", join({kGood[1]}, {kShort}), "LONGDI~1"},
      {"last part missing", join({kGood[0]}, {kShort}), "LONGDI~1"},
      {"a deleted part", join(deleted_part, {kShort}), "LONGDI~1"},
      {"an entry between the parts and the 8.3 name",
       join(kGood, {short_entry("OTHER      "), kShort}), "LONGDI~1"},
      {"a second sequence starts over", join(long_name(u"abandoned", 0x1F), join(kGood, {kShort})),
       "Long Directory Name"},
      {"non-ASCII and a surrogate pair", join(long_name(u"caf\u00e9 \U0001F600", 0x1F), {kShort}),
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a lone surrogate is no name",
       join(long_name(u"a\xD800"
                      "b",
                      0x1F),
            {kShort}),
       "LONGDI~1"},
      {"a slash is no name", join(long_name(u"a/b", 0x1F), {kShort}), "LONGDI~1"},
      {"a control character is no name", join(long_name(u"a\x1b[2Jb", 0x1F), {kShort}), "LONGDI~1"},
      {"an empty long name", {long_part(u"", 1, true, 0x1F), kShort}, "LONGDI~1"},
  };
  for (const Case& c : kCases) {
    fat::DirectoryReader reader;
    fat::DirEntry e;
    fat::DirectoryReader::Step step = fat::DirectoryReader::Step::kSkip;
    std::vector<std::string> names;
    for (const Record& r : c.records) {
      step = reader.next(r, e);
      if (step == fat::DirectoryReader::Step::kEntry) {
        names.push_back(e.name);
      }
    }
    ASSERT_FALSE(names.empty()) << c.what;
    // The last entry is the one compared, because the case with OTHER between the parts and the
    // 8.3 name yields two entries.
    EXPECT_EQ(names.back(), c.name) << c.what;
  }
}

TEST(DirectoryReader, ALongNameKeepsTheShortOneBesideIt) {
  std::vector<Record> records = long_name(u"x y long name.text", 0x15);
  records.push_back(short_entry("XYLONG~1TEX", fat::attr::kArchive, 7, 3));
  fat::DirectoryReader reader;
  fat::DirEntry e;
  for (const Record& r : records) {
    // Two long-name parts come first and fill no entry of their own; `e` is checked after the 8.3
    // record, which is the last one fed.
    reader.next(r, e);
  }
  EXPECT_EQ(e.name, "x y long name.text");
  EXPECT_EQ(e.short_name, "XYLONG~1.TEX");
  EXPECT_EQ(e.first_cluster, 7U);
}

TEST(DirectoryReader, AnUnreadableSectorBreaksTheSequence) {
  const std::vector<Record> parts = long_name(u"Long Directory Name", 0x1F);
  fat::DirectoryReader reader;
  fat::DirEntry e;
  reader.next(parts[0], e);
  reader.next(parts[1], e);
  // Without this call the same three records would yield "Long Directory Name", as the
  // whole-sequence case in LongNames shows.
  reader.break_sequence();
  ASSERT_EQ(reader.next(short_entry("LONGDI~1   ", fat::attr::kDirectory, 5), e),
            fat::DirectoryReader::Step::kEntry);
  EXPECT_EQ(e.name, "LONGDI~1");
}

}  // namespace
