// The MBR or GPT around a volume at 1 MiB, in 512-byte sectors, from the layouts of the
// PC partition table and of UEFI's GUID partition table (header, 128 entries of 128 bytes,
// CRC32s, the backup array and header at the end of the disk).
#include <algorithm>
#include <array>
#include <cstring>

#include "volume.h"

namespace volgen {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kGptEntries = 128;
constexpr std::uint32_t kGptEntryBytes = 128;
constexpr std::uint64_t kGptArraySectors = kGptEntries * kGptEntryBytes / kSector;
constexpr std::uint32_t kGptHeaderBytes = 92;
// MBR partition types: FAT16 and FAT32 reached by LBA.
constexpr std::uint8_t kMbrFat16Lba = 0x0E;
constexpr std::uint8_t kMbrFat32Lba = 0x0C;
constexpr std::uint8_t kMbrProtective = 0xEE;

// Basic data partition, EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, its first three fields
// little-endian as GPT stores them.
constexpr std::array<std::uint8_t, 16> kBasicData = {
    0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

void put64(std::uint8_t* at, std::uint64_t value) {
  put32(at, static_cast<std::uint32_t>(value));
  put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// CRC-32 as GPT uses it (reflected polynomial EDB88320h, initial and final inversion).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) {
        c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      }
      table[i] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFU;
}

// A cylinder-head-sector address as the MBR holds it, for 255 heads of 63 sectors; past
// cylinder 1023 the convention is FEh FFh FFh, "use the LBA fields".
void put_chs(std::uint8_t* at, std::uint64_t lba) {
  const std::uint64_t cylinder = lba / (255 * 63);
  if (cylinder > 1023) {
    at[0] = 0xFE;
    at[1] = 0xFF;
    at[2] = 0xFF;
    return;
  }
  at[0] = static_cast<std::uint8_t>(lba / 63 % 255);
  at[1] = static_cast<std::uint8_t>((lba % 63 + 1) | ((cylinder >> 2) & 0xC0));
  at[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

std::vector<std::uint8_t> mbr(std::uint8_t type, std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint8_t> s(kSector);
  put32(&s[440], 0x424C4551);  // disk signature
  std::uint8_t* e = &s[446];
  put_chs(e + 1, first);
  e[4] = type;
  put_chs(e + 5, first + count - 1);
  put32(e + 8, static_cast<std::uint32_t>(first));
  put32(e + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFULL)));
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A fixed GUID of version 4's shape, so the same options give the same image.
std::array<std::uint8_t, 16> guid(std::uint8_t seed) {
  std::array<std::uint8_t, 16> g{};
  for (std::size_t i = 0; i < g.size(); ++i) {
    g[i] = static_cast<std::uint8_t>(seed * 37 + i * 101 + 7);
  }
  g[7] = static_cast<std::uint8_t>((g[7] & 0x0F) | 0x40);
  g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);
  return g;
}

std::vector<std::uint8_t> gpt_header(std::uint64_t self, std::uint64_t other, std::uint64_t array,
                                     std::uint64_t disk_sectors, std::uint32_t array_crc) {
  std::vector<std::uint8_t> s(kSector);
  std::memcpy(&s[0], "EFI PART", 8);
  put32(&s[8], 0x00010000);
  put32(&s[12], kGptHeaderBytes);
  put64(&s[24], self);
  put64(&s[32], other);
  put64(&s[40], 2 + kGptArraySectors);
  put64(&s[48], disk_sectors - 2 - kGptArraySectors);
  const std::array<std::uint8_t, 16> disk = guid(1);
  std::copy(disk.begin(), disk.end(), s.begin() + 56);
  put64(&s[72], array);
  put32(&s[80], kGptEntries);
  put32(&s[84], kGptEntryBytes);
  put32(&s[88], array_crc);
  put32(&s[16], crc32(s.data(), kGptHeaderBytes));
  return s;
}

}  // namespace

PartitionTable partition_table(PartitionScheme scheme, int fat_type, std::uint64_t volume_sectors) {
  PartitionTable t;
  const std::uint64_t first = kPartitionStartSector;
  if (scheme == PartitionScheme::kMbr) {
    t.image_bytes = (first + volume_sectors) * kSector;
    t.extents.push_back(
        {0, mbr(fat_type == 16 ? kMbrFat16Lba : kMbrFat32Lba, first, volume_sectors)});
    return t;
  }
  // A mebibyte behind the volume too, which holds the backup array and header.
  const std::uint64_t disk = first + volume_sectors + first;
  t.image_bytes = disk * kSector;
  std::vector<std::uint8_t> array(kGptEntries * kGptEntryBytes);
  std::copy(kBasicData.begin(), kBasicData.end(), array.begin());
  const std::array<std::uint8_t, 16> unique = guid(2);
  std::copy(unique.begin(), unique.end(), array.begin() + 16);
  put64(&array[32], first);
  put64(&array[40], first + volume_sectors - 1);  // the last sector, inclusive
  const char* name = "quelby test volume";
  for (std::size_t i = 0; name[i] != '\0'; ++i) {
    put16(&array[56 + 2 * i], static_cast<std::uint8_t>(name[i]));
  }
  const std::uint32_t array_crc = crc32(array.data(), array.size());
  const std::uint64_t backup_array = disk - 1 - kGptArraySectors;
  t.extents.push_back({0, mbr(kMbrProtective, 1, disk - 1)});
  t.extents.push_back({kSector, gpt_header(1, disk - 1, 2, disk, array_crc)});
  t.extents.push_back({2 * kSector, array});
  t.extents.push_back({backup_array * kSector, array});
  t.extents.push_back(
      {(disk - 1) * kSector, gpt_header(disk - 1, 1, backup_array, disk, array_crc)});
  return t;
}

}  // namespace volgen
