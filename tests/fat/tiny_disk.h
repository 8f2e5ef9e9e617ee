// A tiny made-up FAT12 disk in memory: 512-byte sectors, one sector per cluster, one
// reserved sector, two FAT copies of one sector (LBA 1 and 2), a root directory of 16
// entries (LBA 3), and data clusters from LBA 4 (cluster 2) on. Tests set FAT entries
// and directory entries by hand and read it through a reader that counts and can fail.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fat.h"

namespace tiny {

constexpr uint32_t kRootLba = 3;
constexpr uint32_t kFirstDataLba = 4;

/// The LBA of data cluster `cluster`.
constexpr uint32_t lba_of(uint32_t cluster) { return kFirstDataLba + cluster - 2; }

/// An 8.3 name as stored: "A       TXT" (11 characters, blanks included).
using StoredName = const char*;

class Disk {
 public:
  /// A disk of `clusters` data clusters (last cluster `clusters` + 1), entries 0 and 1 set
  /// to F0h's FF0h and FFFh in both copies, everything else free and empty.
  explicit Disk(uint32_t clusters = 30) {
    boot_.fill(0);
    put16(11, 512);
    boot_[13] = 1;
    put16(14, 1);
    boot_[16] = 2;
    put16(17, 16);
    put16(19, static_cast<uint16_t>(kFirstDataLba + clusters));
    boot_[21] = 0xF0;
    put16(22, 1);
    layout_ = fat::read_layout(boot_).layout;
    fats_[0].assign(512, 0);
    fats_[1].assign(512, 0);
    set_both(0, 0xFF0);
    set_both(1, 0xFFF);
  }

  const fat::BootLayout& layout() const { return layout_; }
  std::vector<uint8_t>& fat(int copy) { return fats_[static_cast<std::size_t>(copy - 1)]; }

  void set(int copy, uint32_t cluster, uint16_t value) {
    fat::set_entry(fat(copy), cluster, value);
  }
  void set_both(uint32_t cluster, uint16_t value) {
    set(1, cluster, value);
    set(2, cluster, value);
  }

  /// Puts a directory entry into the next free slot of sector `lba`.
  void add_entry(uint32_t lba, StoredName name, uint8_t attributes, uint16_t cluster,
                 uint32_t size) {
    std::array<uint8_t, 32> r{};
    std::memcpy(r.data(), name, 11);
    r[11] = attributes;
    r[26] = static_cast<uint8_t>(cluster);
    r[27] = static_cast<uint8_t>(cluster >> 8);
    for (std::size_t i = 0; i < 4; ++i) {
      r[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    add_record(lba, r);
  }
  /// Puts a raw 32-byte record into the next free slot of sector `lba`.
  void add_record(uint32_t lba, const std::array<uint8_t, 32>& record) {
    int& used = used_[lba];
    std::memcpy(sectors_[lba].data() + used * 32, record.data(), 32);
    ++used;
  }

  /// Fills the free slots of sector `lba` with deleted entries, so that the directory
  /// goes on into its next sector.
  void fill_with_deleted(uint32_t lba) {
    std::array<uint8_t, 32> deleted{};
    deleted[0] = 0xE5;
    while (used_[lba] < 16) {
      add_record(lba, deleted);
    }
  }

  /// The sector reader of this disk: sectors never written read as zeros, those in
  /// `unreadable` fail; every call is counted in `reads`.
  fat::SectorReader reader() {
    return [this](uint32_t lba, std::span<uint8_t, 512> out) {
      ++reads[lba];
      if (unreadable.count(lba) != 0) {
        return false;
      }
      const auto it = sectors_.find(lba);
      if (it == sectors_.end()) {
        std::fill(out.begin(), out.end(), 0);
      } else {
        std::copy(it->second.begin(), it->second.end(), out.begin());
      }
      return true;
    };
  }

  fat::Analysis analyse() {
    return fat::analyse(layout_, fats_[0], fats_[1], reader(), unreadable_fat);
  }

  std::set<uint32_t> unreadable;
  /// The FAT sectors (of each copy, from 0) that the analysis is told could not be read.
  fat::UnreadableFatSectors unreadable_fat;
  std::map<uint32_t, int> reads;

 private:
  void put16(std::size_t at, uint16_t v) {
    boot_[at] = static_cast<uint8_t>(v);
    boot_[at + 1] = static_cast<uint8_t>(v >> 8);
  }

  std::array<uint8_t, 512> boot_{};
  fat::BootLayout layout_;
  std::array<std::vector<uint8_t>, 2> fats_;
  std::map<uint32_t, std::array<uint8_t, 512>> sectors_;
  std::map<uint32_t, int> used_;
};

/// Every problem of one copy as describe_problem gives it.
inline std::vector<std::string> described(const fat::Analysis& a, int copy) {
  std::vector<std::string> out;
  const fat::CopyReport& report = a.copies[static_cast<std::size_t>(copy - 1)];
  for (const fat::Problem& p : report.problems) {
    out.push_back(fat::describe_problem(copy, report, p));
  }
  return out;
}

/// The path of the owner of `cluster` in `copy`; empty when it has none.
inline std::string owner(const fat::Analysis& a, int copy, uint32_t cluster) {
  const fat::CopyReport& report = a.copies[static_cast<std::size_t>(copy - 1)];
  return report.path(report.owner_of(cluster));
}

}  // namespace tiny
