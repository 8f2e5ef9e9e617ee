// FAT12 entries: two 12-bit entries packed in three bytes, even entry first.
#include <algorithm>

#include "fat.h"

namespace fat {

uint16_t entry(std::span<const uint8_t> fat, uint32_t n) {
  const std::size_t at = std::size_t{n} * 3 / 2;
  if (at + 1 >= fat.size()) {
    return 0;
  }
  const unsigned pair = fat[at] | (fat[at + 1] << 8);
  return static_cast<uint16_t>((n & 1U) != 0 ? pair >> 4 : pair & 0xFFFU);
}

bool set_entry(std::span<uint8_t> fat, uint32_t n, uint16_t value) {
  const std::size_t at = std::size_t{n} * 3 / 2;
  if (at + 1 >= fat.size()) {
    return false;
  }
  value &= 0xFFF;
  if ((n & 1U) != 0) {
    fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
    fat[at + 1] = static_cast<uint8_t>(value >> 4);
  } else {
    fat[at] = static_cast<uint8_t>(value & 0xFF);
    fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
  }
  return true;
}

EntryMeaning meaning(uint16_t value, uint32_t last_cluster) {
  if (value == 0x000) {
    return EntryMeaning::kFree;
  }
  if (value == 0x001 || (value >= 0xFF0 && value <= 0xFF6)) {
    return EntryMeaning::kReserved;
  }
  if (value == 0xFF7) {
    return EntryMeaning::kBad;
  }
  if (value >= 0xFF8) {
    return EntryMeaning::kEndOfChain;
  }
  return value <= last_cluster ? EntryMeaning::kNext : EntryMeaning::kOutOfRange;
}

std::string_view meaning_name(EntryMeaning m) {
  switch (m) {
    case EntryMeaning::kFree:
      return "free";
    case EntryMeaning::kReserved:
      return "reserved";
    case EntryMeaning::kBad:
      return "bad";
    case EntryMeaning::kEndOfChain:
      return "end";
    case EntryMeaning::kNext:
      return "next";
    case EntryMeaning::kOutOfRange:
      return "out-of-range";
  }
  return "";
}

ByteEntries entries_of_byte(uint32_t offset) {
  // Every three bytes hold entries 2k (bytes 0 and the low half of 1) and 2k+1 (the high
  // half of byte 1, and byte 2).
  const uint32_t pair = offset / 3 * 2;
  switch (offset % 3) {
    case 0:
      return {pair, 1};
    case 1:
      return {pair, 2};
    default:
      return {pair + 1, 1};
  }
}

OffsetEntries entries_at_offset(std::span<const uint8_t> fat1, std::span<const uint8_t> fat2,
                                uint32_t offset) {
  OffsetEntries out;
  const ByteEntries of = entries_of_byte(offset);
  const std::size_t size = std::min(fat1.size(), fat2.size());
  for (uint32_t n = of.first; n < of.first + of.count; ++n) {
    if (std::size_t{n} * 3 / 2 + 1 < size) {
      out.entries[out.count++] = {n, entry(fat1, n), entry(fat2, n)};
    }
  }
  return out;
}

}  // namespace fat
