// Which blocks of a volume's two FAT copies differ, and by how many bytes: F8 and Shift+F8
// find the next differing block by a bit scan and compare bytes only inside it, F6's count
// and the status are a sum kept up to date, over copies of tens of megabytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace editor {

/// Bytes at which two runs differ.
std::size_t differing_bytes(const uint8_t* a, const uint8_t* b, std::size_t n);

/// Per block of kBytes of two copies of equal size: the bytes that differ, a sector either
/// copy could not read counting whole. Every change to a copy's bytes or to the lists of
/// unreadable sectors must be followed by `recount` over what it touched.
class DifferingBlocks {
 public:
  static constexpr std::size_t kBytes = 4096;
  /// Per copy ([0] is copy 1), its unreadable sectors in order, counted from 0.
  using Unreadable = std::array<std::vector<uint32_t>, 2>;

  /// For copies of `bytes` bytes in sectors of `sector_bytes` (512 to 4096): every block
  /// taken to agree until counted.
  void reset(std::size_t bytes, uint32_t sector_bytes);
  /// Counts again every block that holds a byte of [first, end).
  void recount(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2,
               const Unreadable& unreadable, std::size_t first, std::size_t end);
  /// Every differing byte of the copies.
  std::size_t count() const { return total_; }
  /// The nearest offset from `from` (itself included) in `step`'s direction (+1 or -1)
  /// where the copies differ or a sector is unreadable; -1 when there is none.
  int64_t next(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2,
               const Unreadable& unreadable, int64_t from, int step) const;

 private:
  bool marked(std::size_t block) const { return ((bits_[block / 64] >> (block % 64)) & 1U) != 0; }
  // The nearest marked block from `block` (itself included) in `step`'s direction, -1 none.
  int64_t marked_toward(int64_t block, int step) const;

  std::size_t bytes_ = 0;
  uint32_t sector_bytes_ = 512;
  std::vector<uint16_t> counts_;  // up to kBytes each
  std::vector<uint64_t> bits_;    // a block's bit set when its count is not 0
  std::size_t total_ = 0;
};

}  // namespace editor
