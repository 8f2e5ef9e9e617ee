// A tiny made-up FAT16 or FAT32 volume in memory: 32 reserved sectors (the boot sector
// at 0, FSInfo at 1, the backup boot sector at 6), two FAT copies, FAT16's root directory
// of 512 entries, then the data clusters. Only the sectors a test writes are stored; the
// others read as zeros, so a real FAT32 of 65525 clusters costs its two FAT copies alone.
// Reads come through a run reader that counts every transfer and can fail sectors.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "fat.h"
#include "tiny_disk.h"

namespace wide {

class Disk {
 public:
  /// A volume of `width` with `clusters` data clusters; entries 0 and 1 set in both copies
  /// (media F8h), FAT32's root directory at cluster 2, ending there.
  Disk(fat::FatWidth width, uint32_t clusters, uint8_t sectors_per_cluster = 1,
       uint16_t bytes_per_sector = 512)
      : width_(width), sector_bytes_(bytes_per_sector) {
    const bool fat32 = width == fat::FatWidth::k32;
    const uint32_t entry_bytes = fat32 ? 4 : 2;
    const uint32_t fat_sectors =
        ((clusters + 2) * entry_bytes + bytes_per_sector - 1) / bytes_per_sector;
    const uint32_t root_sectors = fat32 ? 0 : 512 * 32 / bytes_per_sector;
    first_data_ = 32 + 2 * fat_sectors + root_sectors;
    std::vector<uint8_t>& b = sector(0);
    put(b, 11, bytes_per_sector, 2);
    b[13] = sectors_per_cluster;
    put(b, 14, 32, 2);
    b[16] = 2;
    put(b, 17, fat32 ? 0 : 512, 2);
    put(b, 32, first_data_ + clusters * sectors_per_cluster, 4);
    b[21] = 0xF8;
    if (fat32) {
      put(b, 36, fat_sectors, 4);
      put(b, 44, 2, 4);
      put(b, 48, 1, 2);
      put(b, 50, 6, 2);
    } else {
      put(b, 22, fat_sectors, 2);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    if (fat32) {
      // FSInfo with both figures unknown, and the backup as the boot sector.
      std::vector<uint8_t>& info = sector(1);
      put(info, 0, 0x41615252, 4);
      put(info, 484, 0x61417272, 4);
      put(info, 488, 0xFFFFFFFF, 4);
      put(info, 492, 0xFFFFFFFF, 4);
      put(info, 508, 0xAA550000, 4);
      sector(6) = sector(0);
    }
    reread_boot();
    fats_[0].assign(layout_.fat_bytes, 0);
    fats_[1].assign(layout_.fat_bytes, 0);
    const fat::WidthFacts w = fat::width_facts(width);
    set_both(0, (w.mask & ~0xFFU) | 0xF8);
    set_both(1, w.mask);
    if (fat32) {
      set_both(2, w.mask);
    }
  }

  /// The layout read again from the boot sector as a test changed it.
  void reread_boot() {
    layout_ = fat::read_layout(std::span<const uint8_t, 512>(sector(0).data(), 512)).layout;
  }

  const fat::BootLayout& layout() const { return layout_; }
  std::vector<uint8_t>& fat(int copy) { return fats_[static_cast<std::size_t>(copy - 1)]; }
  void set(int copy, uint32_t cluster, uint32_t value) {
    fat::set_entry(fat(copy), cluster, value, width_);
  }
  void set_both(uint32_t cluster, uint32_t value) {
    set(1, cluster, value);
    set(2, cluster, value);
  }

  uint32_t lba_of(uint32_t cluster) const {
    return first_data_ + (cluster - 2) * layout_.sectors_per_cluster;
  }
  uint32_t root_lba() const { return layout_.first_root_sector; }

  /// Sector `lba`'s bytes, made (zeros) on first use.
  std::vector<uint8_t>& sector(uint32_t lba) {
    std::vector<uint8_t>& s = sectors_[lba];
    s.resize(sector_bytes_, 0);
    return s;
  }

  /// Puts a directory entry into the next free slot of sector `lba`; the first cluster's
  /// high word goes to offset 20, its low word to 26.
  void add_entry(uint32_t lba, const char* name, uint8_t attributes, uint32_t first_cluster,
                 uint32_t size) {
    std::vector<uint8_t>& s = sector(lba);
    const std::size_t at = std::size_t{32} * static_cast<std::size_t>(used_[lba]++);
    // A short name such as "\xE5" (a deleted entry) is padded with spaces to its 11 bytes.
    const std::size_t length = std::min<std::size_t>(std::strlen(name), 11);
    std::memcpy(&s[at], name, length);
    std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at + length), 11 - length, ' ');
    s[at + 11] = attributes;
    put(s, at + 20, first_cluster >> 16, 2);
    put(s, at + 26, first_cluster & 0xFFFF, 2);
    put(s, at + 28, size, 4);
  }

  /// The run reader of this disk; every transfer is kept in `transfers`.
  fat::RunReader reader() {
    return [this](uint32_t lba, uint32_t count, std::span<uint8_t> out) -> uint32_t {
      transfers.emplace_back(lba, count);
      for (uint32_t i = 0; i < count; ++i) {
        if (unreadable.count(lba + i) != 0) {
          return i;
        }
        ++reads[lba + i];
        const auto it = sectors_.find(lba + i);
        const auto to = out.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * sector_bytes_);
        if (it == sectors_.end()) {
          std::fill(to, to + sector_bytes_, 0);
        } else {
          std::copy(it->second.begin(), it->second.end(), to);
        }
      }
      return count;
    };
  }

  fat::Analysis analyse() { return fat::analyse(layout_, fats_[0], fats_[1], reader()); }

  static void put(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

  std::set<uint32_t> unreadable;
  std::map<uint32_t, int> reads;
  std::vector<std::pair<uint32_t, uint32_t>> transfers;

 private:
  fat::FatWidth width_;
  uint16_t sector_bytes_;
  uint32_t first_data_ = 0;
  fat::BootLayout layout_;
  std::array<std::vector<uint8_t>, 2> fats_;
  std::map<uint32_t, std::vector<uint8_t>> sectors_;
  std::map<uint32_t, int> used_;
};

/// Every problem of one copy as describe_problem gives it, as for the FAT12 disks.
using tiny::described;

}  // namespace wide
