// A FAT16 or FAT32 volume planned in memory: layout, directory tree, cluster chains and
// the damage asked for, then laid out as the few byte ranges a sparse image needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace volgen {

enum class DamageKind { kNone, kCut, kOutOfRange, kLoop, kCrossLink, kNeverUpdated };
enum class PartitionScheme { kNone, kMbr, kGpt };

struct Damage {
  DamageKind kind = DamageKind::kNone;
  bool copy1 = false;  ///< copy 1 is damaged (both: in another file than copy 2)
  bool copy2 = false;
};

struct Options {
  int type = 0;                  ///< 16 or 32
  std::uint64_t size_bytes = 0;  ///< the volume's size, without the partition table
  std::uint32_t sector_bytes = 512;
  std::uint32_t cluster_bytes = 0;  ///< 0: as mkfs.fat would choose
  std::uint32_t dirs = 0;
  std::uint32_t files = 0;
  bool fragment = false;
  Damage damage;
  PartitionScheme partition = PartitionScheme::kNone;
};

/// One run of bytes to write at `offset` of the image; everything else reads as zeros.
struct Extent {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct Image {
  std::uint64_t size_bytes = 0;  ///< the whole image, partition table included
  std::vector<Extent> extents;
  std::string summary;  ///< the one line make_volume prints
};

/// Parses "300M", "32G", "2TB", "131072": K/M/G/T are powers of 1024, KB/MB/GB/TB of 1000.
std::optional<std::uint64_t> parse_size(const std::string& text);

/// The image `options` describe, or the reason there is none in `error`.
std::optional<Image> build_image(const Options& options, std::string& error);

/// The partition table around a volume of `volume_sectors` 512-byte sectors placed at
/// 1 MiB: the extents of the table (and for GPT its backup), and the image's size.
struct PartitionTable {
  std::vector<Extent> extents;
  std::uint64_t image_bytes = 0;
};
PartitionTable partition_table(PartitionScheme scheme, int fat_type, std::uint64_t volume_sectors);

/// Little-endian, as every field of a FAT volume and of a partition table is stored.
inline void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value & 0xFFFF);
  put16(at + 2, value >> 16);
}

/// The volume's first sector in a partitioned image, in 512-byte sectors.
inline constexpr std::uint64_t kPartitionStartSector = 2048;

}  // namespace volgen
