// MBR and GPT partition tables, and the choice of the FAT partition.
#include "partitions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <string_view>

#include "text.h"

namespace fat {
namespace {

uint16_t le16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

uint64_t le64(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
}

bool power_of_two_within(uint32_t value, uint32_t low, uint32_t high) {
  return value >= low && value <= high && std::has_single_bit(value);
}

bool has_boot_mark(std::span<const uint8_t> sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// One sector of `disk` into `buffer`; a sector past the disk is never asked of the reader.
bool read_sector(const SectorSource& disk, uint64_t lba, std::vector<uint8_t>& buffer) {
  buffer.assign(disk.sector_bytes, 0);
  return lba < disk.sector_count && disk.read && disk.read(lba, buffer);
}

// ---------------------------------------------------------------------------------------
// MBR

// The four 16-byte entries from byte 446: status at +0, type at +4, first LBA at +8,
// sector count at +12 (CHS fields are not read: LBA is what every tool since the 1990s
// keeps right).
constexpr std::size_t kMbrEntriesAt = 446;
constexpr std::size_t kMbrEntryBytes = 16;
constexpr uint8_t kProtectiveType = 0xEE;
// Links of an extended chain past this many are taken as a loop the set of visited EBRs
// did not catch; Linux allows no more partitions on a disk either.
constexpr int kMaxExtendedLinks = 256;

struct MbrEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t first = 0;  // on a primary entry from sector 0; in an EBR see read_extended
  uint32_t count = 0;
  // Linux takes an entry with no sectors as empty, whatever its type; so do we, so that
  // the numbers match the kernel's.
  bool empty() const { return count == 0; }
};

std::array<MbrEntry, 4> mbr_entries(std::span<const uint8_t> sector) {
  std::array<MbrEntry, 4> entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = kMbrEntriesAt + i * kMbrEntryBytes;
    entries[i] = {sector[at], sector[at + 4], le32(sector, at + 8), le32(sector, at + 12)};
  }
  return entries;
}

bool is_extended_type(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool is_fat_mbr_type(uint8_t type) {
  switch (type) {
    case 0x01:  // FAT12
    case 0x04:  // FAT16 under 32 MiB
    case 0x06:  // FAT16
    case 0x0E:  // FAT16, LBA
    case 0x0B:  // FAT32
    case 0x0C:  // FAT32, LBA
    case 0x11:  // the same, hidden
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0xEF:  // EFI system
      return true;
    default:
      return false;
  }
}

// Whether `sector` reads as a partition table of a disk of `sector_count` sectors.
bool is_partition_table(std::span<const uint8_t> sector, uint64_t sector_count) {
  if (!has_boot_mark(sector)) {
    return false;
  }
  const std::array<MbrEntry, 4> entries = mbr_entries(sector);
  for (const MbrEntry& e : entries) {
    if (e.status != 0x00 && e.status != 0x80) {
      return false;
    }
    if (e.empty()) {
      continue;
    }
    // A protective entry may claim FFFFFFFFh sectors on any disk, as the GPT rules allow.
    const uint64_t end = uint64_t{e.first} + (e.type == kProtectiveType ? 1 : e.count);
    if (e.first == 0 || end > sector_count) {
      return false;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      const MbrEntry& a = entries[i];
      const MbrEntry& b = entries[j];
      if (a.empty() || b.empty() || a.type == kProtectiveType || b.type == kProtectiveType) {
        continue;
      }
      if (uint64_t{a.first} < uint64_t{b.first} + b.count &&
          uint64_t{b.first} < uint64_t{a.first} + a.count) {
        return false;
      }
    }
  }
  return true;
}

Partition mbr_partition(uint32_t number, uint64_t first, uint32_t count, uint8_t type) {
  Partition p;
  p.number = number;
  p.first_lba = first;
  p.sector_count = count;
  p.mbr_type = type;
  p.fat_type = is_fat_mbr_type(type);
  return p;
}

// The logical partitions of the extended partition `extended`, numbered from `number` on.
// Each EBR holds a logical partition counted from the EBR itself and a link to the next EBR
// counted from the start of the extended partition.
void read_extended(const SectorSource& disk, const MbrEntry& extended, uint32_t& number,
                   PartitionTable& table) {
  const uint64_t extended_first = extended.first;
  const uint64_t extended_end = extended_first + extended.count;
  std::set<uint64_t> visited;
  std::vector<uint8_t> sector;
  uint64_t ebr = extended_first;
  for (int links = 0;; ++links) {
    if (links == kMaxExtendedLinks || !visited.insert(ebr).second ||
        !read_sector(disk, ebr, sector) || !has_boot_mark(sector)) {
      table.chain_cut = true;
      return;
    }
    const std::array<MbrEntry, 4> entries = mbr_entries(sector);
    const MbrEntry* link = nullptr;
    for (std::size_t slot = 0; slot < entries.size(); ++slot) {
      const MbrEntry& e = entries[slot];
      if (e.empty()) {
        continue;
      }
      if (is_extended_type(e.type)) {
        link = link == nullptr ? &e : link;
        continue;
      }
      const uint64_t first = ebr + e.first;
      // Linux trusts the first two slots of an EBR and takes the last two only when they
      // lie inside the extended partition, as they often hold garbage.
      if (slot >= 2 && (e.first == 0 || first + e.count > extended_end)) {
        continue;
      }
      table.partitions.push_back(mbr_partition(number++, first, e.count, e.type));
    }
    if (link == nullptr) {
      return;
    }
    const uint64_t next = extended_first + link->first;
    if (link->first == 0 || next >= extended_end) {
      table.chain_cut = true;
      return;
    }
    ebr = next;
  }
}

void read_mbr(const SectorSource& disk, std::span<const uint8_t> sector0, PartitionTable& table) {
  const std::array<MbrEntry, 4> entries = mbr_entries(sector0);
  uint32_t next_logical = 5;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    const MbrEntry& e = entries[slot];
    if (e.empty()) {
      continue;
    }
    table.partitions.push_back(
        mbr_partition(static_cast<uint32_t>(slot + 1), e.first, e.count, e.type));
    if (is_extended_type(e.type)) {
      read_extended(disk, e, next_logical, table);
    }
  }
  std::sort(table.partitions.begin(), table.partitions.end(),
            [](const Partition& a, const Partition& b) { return a.number < b.number; });
}

// ---------------------------------------------------------------------------------------
// GPT

// The CRC-32 of IEEE 802.3 (reflected polynomial EDB88320h), which the GPT header and its
// entry array carry.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    table[i] = c;
  }
  return table;
}();

uint32_t crc32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFU;
  for (const uint8_t b : bytes) {
    c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFU;
}

constexpr std::size_t kGptHeaderMinBytes = 92;
constexpr uint32_t kGptEntryMinBytes = 128;
// Far above the 128 entries of 128 bytes every tool writes; it bounds what a damaged
// header can make us read.
constexpr uint64_t kGptArrayMaxBytes = 1U << 20;
constexpr std::size_t kGptNameAt = 56;
constexpr std::size_t kGptNameUnits = 36;

struct GptHeader {
  uint64_t entries_lba = 0;
  uint32_t entry_count = 0;
  uint32_t entry_bytes = 0;
  uint32_t entries_crc = 0;
};

// The header at `lba` when it is sound: signature, size, CRC, its own place, its bounds.
std::optional<GptHeader> read_gpt_header(const SectorSource& disk, uint64_t lba) {
  std::vector<uint8_t> sector;
  if (!read_sector(disk, lba, sector) || std::memcmp(sector.data(), "EFI PART", 8) != 0) {
    return std::nullopt;
  }
  const std::span<const uint8_t> s(sector);
  const uint32_t header_bytes = le32(s, 12);
  if (header_bytes < kGptHeaderMinBytes || header_bytes > disk.sector_bytes) {
    return std::nullopt;
  }
  std::vector<uint8_t> header(sector.begin(), sector.begin() + header_bytes);
  std::fill_n(header.begin() + 16, 4, 0);  // the CRC is taken with its own field as 0
  if (crc32(header) != le32(s, 16) || le64(s, 24) != lba) {
    return std::nullopt;
  }
  const uint64_t first_usable = le64(s, 40);
  const uint64_t last_usable = le64(s, 48);
  GptHeader h{le64(s, 72), le32(s, 80), le32(s, 84), le32(s, 88)};
  const uint64_t array_bytes = uint64_t{h.entry_count} * h.entry_bytes;
  const uint64_t array_sectors = (array_bytes + disk.sector_bytes - 1) / disk.sector_bytes;
  // Entries are 128 bytes times a power of two.
  if (first_usable > last_usable || last_usable >= disk.sector_count ||
      h.entry_bytes < kGptEntryMinBytes || !std::has_single_bit(h.entry_bytes) ||
      array_bytes > kGptArrayMaxBytes || h.entries_lba == 0 || h.entries_lba >= disk.sector_count ||
      array_sectors > disk.sector_count - h.entries_lba) {
    return std::nullopt;
  }
  return h;
}

// The entry array `header` names, when it reads whole and its CRC holds.
std::optional<std::vector<uint8_t>> read_gpt_entries(const SectorSource& disk,
                                                     const GptHeader& header) {
  const std::size_t array_bytes = std::size_t{header.entry_count} * header.entry_bytes;
  std::vector<uint8_t> array;
  std::vector<uint8_t> sector;
  for (uint64_t lba = header.entries_lba; array.size() < array_bytes; ++lba) {
    if (!read_sector(disk, lba, sector)) {
      return std::nullopt;
    }
    array.insert(array.end(), sector.begin(), sector.end());
  }
  array.resize(array_bytes);
  if (crc32(array) != header.entries_crc) {
    return std::nullopt;
  }
  return array;
}

// A GPT name: UTF-16LE, up to 36 units, ended by a 0 unit; a lone surrogate becomes FFFDh.
std::string gpt_name(std::span<const uint8_t> entry) {
  std::string out;
  for (std::size_t i = 0; i < kGptNameUnits; ++i) {
    const char32_t unit = le16(entry, kGptNameAt + 2 * i);
    if (unit == 0) {
      break;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < kGptNameUnits) {
      const char32_t low = le16(entry, kGptNameAt + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    text::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
  }
  return out;
}

struct GptType {
  std::string_view guid;
  std::string_view name;
  bool fat;
};

// clang-format off
// Type GUIDs as UEFI and the operating systems that defined them publish them.
constexpr GptType kGptTypes[] = {
  // GUID                                    name                    FAT
  {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data", true},
  {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system",           true},
  {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved",   false},
  {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem",     false},
  {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap",           false},
  {"21686148-6449-6E6F-744E-656564454649", "BIOS boot",            false},
};
// clang-format on

const GptType* known_gpt_type(const std::array<uint8_t, 16>& guid) {
  const std::string text = guid_text(guid);
  for (const GptType& t : kGptTypes) {
    if (t.guid == text) {
      return &t;
    }
  }
  return nullptr;
}

void list_gpt_entries(const SectorSource& disk, const GptHeader& header,
                      std::span<const uint8_t> array, PartitionTable& table) {
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    const std::span<const uint8_t> entry =
        array.subspan(std::size_t{i} * header.entry_bytes, kGptEntryMinBytes);
    Partition p;
    std::copy_n(entry.begin(), p.type_guid.size(), p.type_guid.begin());
    const uint64_t first = le64(entry, 32);
    const uint64_t last = le64(entry, 40);
    // As Linux: an entry of no type is empty, one beyond the disk no partition; neither
    // takes the number of the entries after it.
    if (std::all_of(p.type_guid.begin(), p.type_guid.end(), [](uint8_t b) { return b == 0; }) ||
        first > last || last >= disk.sector_count) {
      continue;
    }
    p.number = i + 1;
    p.first_lba = first;
    p.sector_count = last - first + 1;
    p.label = gpt_name(entry);
    const GptType* type = known_gpt_type(p.type_guid);
    p.fat_type = type != nullptr && type->fat;
    table.partitions.push_back(std::move(p));
  }
}

void read_gpt(const SectorSource& disk, PartitionTable& table) {
  const uint64_t places[] = {1, disk.sector_count - 1};
  for (const uint64_t lba : places) {
    const std::optional<GptHeader> header = read_gpt_header(disk, lba);
    if (!header) {
      continue;
    }
    const std::optional<std::vector<uint8_t>> array = read_gpt_entries(disk, *header);
    if (!array) {
      continue;
    }
    table.gpt_backup_used = lba != 1;
    list_gpt_entries(disk, *header, *array, table);
    return;
  }
  table.error = PartitionError::kBadGpt;
}

// ---------------------------------------------------------------------------------------
// The volumes in the partitions

// The volume label of a FAT boot sector (FAT32's extended BPB sits after its 32-bit
// fields), blanks at its end cut, "NO NAME" (mkfs.fat's and DOS's word for none) as "".
std::string boot_sector_label(std::span<const uint8_t> boot) {
  const bool fat32 = le16(boot, 22) == 0;
  const std::size_t signature_at = fat32 ? 66 : 38;
  // 28h is the older extended BPB, without label.
  if (boot[signature_at] != 0x29) {
    return "";
  }
  std::span<const uint8_t> label = boot.subspan(signature_at + 5, 11);
  while (!label.empty() && (label.back() == ' ' || label.back() == 0)) {
    label = label.first(label.size() - 1);
  }
  std::string out;
  for (const uint8_t c : label) {
    text::append_utf8(out, text::cp437_code_point(c));
  }
  return out == "NO NAME" ? "" : out;
}

void look_into_fat_partitions(const SectorSource& disk, PartitionTable& table) {
  std::vector<uint8_t> sector;
  for (Partition& p : table.partitions) {
    if (!p.fat_type) {
      continue;
    }
    if (!read_sector(disk, p.first_lba, sector)) {
      p.first_sector_unreadable = true;
      continue;
    }
    p.fat = is_fat_boot_sector(sector);
    if (p.fat && table.kind == DiskKind::kMbr) {
      p.label = boot_sector_label(sector);
    }
  }
}

std::string hex_byte(uint8_t b) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0xF]};
}

// "1", "1 and 5", "1, 5 and 6".
std::string number_list(const std::vector<uint32_t>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      out += i + 1 == numbers.size() ? " and " : ", ";
    }
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace

bool is_fat_boot_sector(std::span<const uint8_t> sector) {
  if (sector.size() < 512 || (sector[0] != 0xEB && sector[0] != 0xE9)) {
    return false;
  }
  const uint8_t media = sector[21];
  // FAT32 keeps its FAT size in a 32-bit field at byte 36, 0 in the 16-bit one, and no
  // root entries; on FAT12/16 those bytes are the extended BPB's.
  const bool fat_size = le16(sector, 22) != 0 || (le16(sector, 17) == 0 && le32(sector, 36) != 0);
  return power_of_two_within(le16(sector, 11), 512, 4096) &&
         power_of_two_within(sector[13], 1, 128) && le16(sector, 14) != 0 && sector[16] != 0 &&
         (media == 0xF0 || media >= 0xF8) && fat_size;
}

PartitionTable read_partitions(const SectorSource& disk) {
  PartitionTable table;
  table.sector_bytes = disk.sector_bytes;
  if (disk.sector_bytes != 512 && disk.sector_bytes != 1024 && disk.sector_bytes != 2048 &&
      disk.sector_bytes != 4096) {
    table.error = PartitionError::kSectorSize;
    return table;
  }
  std::vector<uint8_t> sector0;
  if (!read_sector(disk, 0, sector0)) {
    table.error = PartitionError::kUnreadable;
    return table;
  }
  // A FAT boot sector ends in 55AAh too, and its boot code fills the bytes where a table's
  // entries would be: it is asked first.
  if (is_fat_boot_sector(sector0)) {
    table.kind = DiskKind::kVolume;
    return table;
  }
  if (!is_partition_table(sector0, disk.sector_count)) {
    table.error = PartitionError::kNoTable;
    return table;
  }
  const std::array<MbrEntry, 4> entries = mbr_entries(sector0);
  const bool protective = std::any_of(entries.begin(), entries.end(), [](const MbrEntry& e) {
    return !e.empty() && e.type == kProtectiveType;
  });
  if (protective) {
    table.kind = DiskKind::kGpt;
    read_gpt(disk, table);
  } else {
    table.kind = DiskKind::kMbr;
    read_mbr(disk, sector0, table);
  }
  look_into_fat_partitions(disk, table);
  return table;
}

std::string guid_text(const std::array<uint8_t, 16>& guid) {
  // The first three fields are stored little-endian, the last two as bytes in order.
  constexpr std::size_t kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out;
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += hex_byte(guid[kOrder[i]]);
  }
  return out;
}

std::string partition_type_text(const Partition& partition) {
  if (std::all_of(partition.type_guid.begin(), partition.type_guid.end(),
                  [](uint8_t b) { return b == 0; })) {
    return hex_byte(partition.mbr_type) + "h";
  }
  const GptType* type = known_gpt_type(partition.type_guid);
  return type != nullptr ? std::string(type->name) : guid_text(partition.type_guid);
}

PartitionChoice choose_partition(const PartitionTable& table, std::optional<uint32_t> wanted) {
  PartitionChoice choice;
  choice.wanted = wanted;
  if (table.error != PartitionError::kNone) {
    choice.error = table.error;
    return choice;
  }
  if (table.kind == DiskKind::kVolume) {
    choice.whole_disk = !wanted;
    choice.error = wanted ? PartitionError::kNotPartitioned : PartitionError::kNone;
    return choice;
  }
  if (wanted) {
    const auto found = std::find_if(table.partitions.begin(), table.partitions.end(),
                                    [&](const Partition& p) { return p.number == *wanted; });
    if (found == table.partitions.end()) {
      choice.error = PartitionError::kNoSuchPartition;
      for (const Partition& p : table.partitions) {
        choice.partition_numbers.push_back(p.number);
      }
      return choice;
    }
    choice.partition = *found;
    choice.error = found->fat ? PartitionError::kNone : PartitionError::kNotFat;
    return choice;
  }
  std::vector<const Partition*> fats;
  for (const Partition& p : table.partitions) {
    if (p.fat) {
      fats.push_back(&p);
    }
  }
  if (fats.size() == 1) {
    choice.partition = *fats.front();
  } else if (fats.empty()) {
    choice.error = PartitionError::kNoFatPartition;
  } else {
    choice.error = PartitionError::kSeveral;
    for (const Partition* p : fats) {
      choice.fat_numbers.push_back(p->number);
    }
  }
  return choice;
}

std::string partition_error_text(const PartitionChoice& choice) {
  const std::string wanted = choice.wanted ? std::to_string(*choice.wanted) : "";
  const Partition& p = choice.partition;
  switch (choice.error) {
    case PartitionError::kNone:
      return "";
    case PartitionError::kSectorSize:
      return "the sector size is not 512, 1024, 2048 or 4096 bytes";
    case PartitionError::kUnreadable:
      return "sector 0 cannot be read";
    case PartitionError::kNoTable:
      return "sector 0 holds neither a FAT boot sector nor a partition table";
    case PartitionError::kBadGpt:
      return "the GPT is damaged: neither its header at sector 1 nor the backup at the last "
             "sector is sound";
    case PartitionError::kNoFatPartition:
      return "the disk has no FAT partition";
    case PartitionError::kSeveral:
      return "the disk has several FAT partitions (" + number_list(choice.fat_numbers) +
             "): name one";
    case PartitionError::kNotPartitioned:
      return "the disk has no partition " + wanted + ": it is a FAT volume itself";
    case PartitionError::kNoSuchPartition:
      return "the disk has no partition " + wanted + " (it has " +
             (choice.partition_numbers.empty() ? std::string("none")
                                               : number_list(choice.partition_numbers)) +
             ")";
    case PartitionError::kNotFat:
      if (p.first_sector_unreadable) {
        return "partition " + wanted + " cannot be read (type " + partition_type_text(p) + ")";
      }
      return "partition " + wanted + " is not a FAT volume (type " + partition_type_text(p) +
             (p.fat_type ? ", no FAT boot sector)" : ")");
  }
  return "";
}

}  // namespace fat
