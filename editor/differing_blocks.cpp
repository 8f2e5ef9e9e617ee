// The differing blocks of a volume's FAT copies.
#include "differing_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace editor {
namespace {

// Binary search, so the list must be in ascending order; on an unsorted one a sector could be
// missed.
bool listed(const std::vector<uint32_t>& sectors, uint32_t sector) {
  return std::binary_search(sectors.begin(), sectors.end(), sector);
}

bool unreadable_sector(const DifferingBlocks::Unreadable& unreadable, uint32_t sector) {
  return listed(unreadable[0], sector) || listed(unreadable[1], sector);
}

}  // namespace

// Takes eight bytes at a time, then the rest singly. For a byte of d, 0x80 gives 0x00 + 0x7F =
// 0x7F, and or-ing d back in sets the top bit; 0x01 gives 0x80; 0x00 gives 0x7F, whose top bit is
// clear. The largest sum, 0x7F + 0x7F = 0xFE, never carries into the next byte.
std::size_t differing_bytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    const uint64_t d = x ^ y;
    // The top bit of each byte set when any of its bits is.
    count += static_cast<std::size_t>(std::popcount((((d & kLow7) + kLow7) | d) & ~kLow7));
  }
  for (; i < n; ++i) {
    count += a[i] != b[i] ? 1 : 0;
  }
  return count;
}

// Rounds up at both levels: 4097 bytes make two blocks and one word of bits. Until `recount` has
// covered the copies, `next` finds nothing.
void DifferingBlocks::reset(std::size_t bytes, uint32_t sector_bytes) {
  bytes_ = bytes;
  sector_bytes_ = sector_bytes;
  const std::size_t blocks = (bytes + kBytes - 1) / kBytes;
  counts_.assign(blocks, 0);
  bits_.assign((blocks + 63) / 64, 0);
  total_ = 0;
}

void DifferingBlocks::recount(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2,
                              const Unreadable& unreadable, std::size_t first, std::size_t end) {
  end = std::min(end, bytes_);
  if (first >= end) {
    return;
  }
  // `end` is exclusive, hence end - 1: bytes [4095, 4097) touch blocks 0 and 1, while [0, 4096)
  // touches block 0 alone.
  for (std::size_t block = first / kBytes; block <= (end - 1) / kBytes; ++block) {
    const std::size_t from = block * kBytes;
    const std::size_t to = std::min(from + kBytes, bytes_);
    std::size_t count = 0;
    // A sector size divides the block's, so a block holds whole sectors.
    for (std::size_t at = from; at < to; at += sector_bytes_) {
      const std::size_t n = std::min<std::size_t>(sector_bytes_, to - at);
      if (unreadable_sector(unreadable, static_cast<uint32_t>(at / sector_bytes_))) {
        count += n;
      } else if (std::memcmp(copy1.data() + at, copy2.data() + at, n) != 0) {
        // Copies mostly agree: the fast compare says so, and only a sector that differs
        // is counted byte by byte.
        count += differing_bytes(copy1.data() + at, copy2.data() + at, n);
      }
    }
    // The block's old count leaves the sum before the new one enters, so this must come before
    // counts_[block] is overwritten.
    total_ = total_ - counts_[block] + count;
    counts_[block] = static_cast<uint16_t>(count);
    const uint64_t bit = uint64_t{1} << (block % 64);
    bits_[block / 64] = count != 0 ? bits_[block / 64] | bit : bits_[block / 64] & ~bit;
  }
}

// A block outside the range gives -1, which lets `next` step past either end without a test of its
// own.
int64_t DifferingBlocks::marked_toward(int64_t block, int step) const {
  const auto blocks = static_cast<int64_t>(counts_.size());
  if (block < 0 || block >= blocks) {
    return -1;
  }
  auto word = static_cast<std::size_t>(block / 64);
  const auto bit = static_cast<unsigned>(block % 64);
  if (step > 0) {
    // Drops the blocks before the starting one: with bit 5, bits 0 to 4 are cleared.
    uint64_t w = bits_[word] & (~uint64_t{0} << bit);
    while (w == 0) {
      if (++word == bits_.size()) {
        return -1;
      }
      w = bits_[word];
    }
    return static_cast<int64_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(w)));
  }
  // The mirror image: with bit 5 the shift is 58, which keeps bits 0 to 5.
  uint64_t w = bits_[word] & (~uint64_t{0} >> (63 - bit));
  while (w == 0) {
    if (word == 0) {
      return -1;
    }
    w = bits_[--word];
  }
  return static_cast<int64_t>(word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(w)));
}

int64_t DifferingBlocks::next(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2,
                              const Unreadable& unreadable, int64_t from, int step) const {
  const auto end = static_cast<int64_t>(bytes_);
  if (from < 0 || from >= end) {
    return -1;
  }
  const auto block_bytes = static_cast<int64_t>(kBytes);
  const auto sector_bytes = static_cast<int64_t>(sector_bytes_);
  // A marked block may differ only behind `from`; the search then goes on to the next marked one.
  for (int64_t block = marked_toward(from / block_bytes, step); block >= 0;
       block = marked_toward(block + step, step)) {
    // Within the block, from `from` when it lies there, sector by sector.
    const int64_t first = block * block_bytes;
    const int64_t last = std::min(first + block_bytes, end) - 1;
    int64_t at = step > 0 ? std::max(first, from) : std::min(last, from);
    while (at >= first && at <= last) {
      const int64_t sector = at / sector_bytes;
      const int64_t sector_end = step > 0 ? std::min(last, (sector + 1) * sector_bytes - 1)
                                          : std::max(first, sector * sector_bytes);
      // Every offset of an unreadable sector is a hit, whatever the buffers hold there.
      if (unreadable_sector(unreadable, static_cast<uint32_t>(sector))) {
        return at;
      }
      // When nothing differs, `at` ends one step beyond the sector, in the neighbouring sector or
      // outside the block, which ends the while loop.
      for (; step > 0 ? at <= sector_end : at >= sector_end; at += step) {
        if (copy1[static_cast<std::size_t>(at)] != copy2[static_cast<std::size_t>(at)]) {
          return at;
        }
      }
    }
  }
  return -1;
}

}  // namespace editor
