// FAT entries of each width. FAT12: two 12-bit entries packed in three bytes, even entry
// first; FAT16: 16 bits each; FAT32: 32 bits each, of which the high 4 are reserved.
#include <algorithm>

#include "fat.h"

namespace fat {
namespace {

// Entry n's first byte; entry n is whole when that byte and the next lie within the table.
std::size_t fat12_at(uint32_t n) { return std::size_t{n} * 3 / 2; }

bool fat12_within(std::size_t size, uint32_t n) { return fat12_at(n) + 1 < size; }

EntryValue fat12_entry(std::span<const uint8_t> fat, uint32_t n) {
  const std::size_t at = fat12_at(n);
  const unsigned pair = fat[at] | (fat[at + 1] << 8);
  return static_cast<EntryValue>((n & 1U) != 0 ? pair >> 4 : pair & 0xFFFU);
}

void set_fat12_entry(std::span<uint8_t> fat, uint32_t n, EntryValue value) {
  const std::size_t at = fat12_at(n);
  if ((n & 1U) != 0) {
    fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
    fat[at + 1] = static_cast<uint8_t>(value >> 4);
  } else {
    fat[at] = static_cast<uint8_t>(value & 0xFF);
    fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
  }
}

ByteEntries fat12_entries_of_byte(uint32_t offset) {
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

constexpr uint32_t kFat32Reserved = 0xF0000000;

// Whether entry n lies wholly within a table of `size` bytes.
bool entry_within(std::size_t size, uint32_t n, FatWidth width) {
  switch (width) {
    case FatWidth::k12:
      return fat12_within(size, n);
    case FatWidth::k16:
      return (uint64_t{n} + 1) * 2 <= size;
    case FatWidth::k32:
      return (uint64_t{n} + 1) * 4 <= size;
  }
  return false;
}

void put_le(std::span<uint8_t> fat, std::size_t at, uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    fat[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

EntryValue entry(std::span<const uint8_t> fat, uint32_t n, FatWidth width) {
  if (!entry_within(fat.size(), n, width)) {
    return 0;
  }
  switch (width) {
    case FatWidth::k12:
      return fat12_entry(fat, n);
    case FatWidth::k16:
      return le16(fat, std::size_t{n} * 2);
    case FatWidth::k32:
      return le32(fat, std::size_t{n} * 4) & width_facts(width).mask;
  }
  return 0;
}

bool set_entry(std::span<uint8_t> fat, uint32_t n, EntryValue value, FatWidth width) {
  if (!entry_within(fat.size(), n, width)) {
    return false;
  }
  value &= width_facts(width).mask;
  switch (width) {
    case FatWidth::k12:
      set_fat12_entry(fat, n, value);
      return true;
    case FatWidth::k16:
      put_le(fat, std::size_t{n} * 2, value, 2);
      return true;
    case FatWidth::k32: {
      // The reserved high bits belong to whoever set them: a write keeps them as they are.
      const std::size_t at = std::size_t{n} * 4;
      put_le(fat, at, (le32(fat, at) & kFat32Reserved) | value, 4);
      return true;
    }
  }
  return false;
}

EntryMeaning meaning(EntryValue value, uint32_t last_cluster, FatWidth width) {
  const WidthFacts w = width_facts(width);
  if (value == 0) {
    return EntryMeaning::kFree;
  }
  if (value == 1 || (value >= w.first_reserved && value < w.bad)) {
    return EntryMeaning::kReserved;
  }
  if (value == w.bad) {
    return EntryMeaning::kBad;
  }
  if (value >= w.first_end) {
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

ByteEntries entries_of_byte(uint32_t offset, FatWidth width) {
  switch (width) {
    case FatWidth::k12:
      return fat12_entries_of_byte(offset);
    case FatWidth::k16:
      return {offset / 2, 1};
    case FatWidth::k32:
      return {offset / 4, 1};
  }
  return {0, 0};
}

OffsetEntries entries_at_offset(std::span<const uint8_t> fat1, std::span<const uint8_t> fat2,
                                uint32_t offset, FatWidth width) {
  OffsetEntries out;
  const ByteEntries of = entries_of_byte(offset, width);
  const std::size_t size = std::min(fat1.size(), fat2.size());
  for (uint32_t n = of.first; n < of.first + of.count; ++n) {
    if (entry_within(size, n, width)) {
      out.entries[out.count++] = {n, entry(fat1, n, width), entry(fat2, n, width)};
    }
  }
  return out;
}

}  // namespace fat
