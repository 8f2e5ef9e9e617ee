// The boot record's figures and the places they put the FATs, the root directory and
// the data clusters.
#include "fat.h"

namespace fat {
namespace {

uint16_t word_at(std::span<const uint8_t, kSectorBytes> s, std::size_t at) {
  return static_cast<uint16_t>(s[at] | (s[at + 1] << 8));
}

uint32_t dword_at(std::span<const uint8_t, kSectorBytes> s, std::size_t at) {
  return word_at(s, at) | (uint32_t{word_at(s, at + 2)} << 16);
}

}  // namespace

LayoutResult read_layout(std::span<const uint8_t, kSectorBytes> boot) {
  LayoutResult r;
  BootLayout& l = r.layout;
  l.bytes_per_sector = word_at(boot, 11);
  l.sectors_per_cluster = boot[13];
  l.reserved_sectors = word_at(boot, 14);
  l.fat_count = boot[16];
  l.root_entries = word_at(boot, 17);
  l.total_sectors = word_at(boot, 19);
  if (l.total_sectors == 0) {
    l.total_sectors = dword_at(boot, 32);
  }
  l.media = boot[21];
  l.sectors_per_fat = word_at(boot, 22);

  if (l.bytes_per_sector == 0) {
    r.error = LayoutError::kNoBytesPerSector;
    return r;
  }
  l.first_fat_sector = l.reserved_sectors;
  l.fat_bytes = uint32_t{l.bytes_per_sector} * l.sectors_per_fat;
  l.first_root_sector = l.first_fat_sector + uint32_t{l.fat_count} * l.sectors_per_fat;
  l.root_sectors =
      (uint32_t{l.root_entries} * kDirEntryBytes + l.bytes_per_sector - 1) / l.bytes_per_sector;
  l.first_data_sector = l.first_root_sector + l.root_sectors;
  if (l.sectors_per_cluster == 0) {
    r.error = LayoutError::kNoSectorsPerCluster;
    return r;
  }
  if (l.total_sectors > l.first_data_sector) {
    l.cluster_count = (l.total_sectors - l.first_data_sector) / l.sectors_per_cluster;
  }
  l.last_cluster = l.cluster_count + 1;
  // The count of clusters decides the width; every count read today is FAT12's, and one
  // above it is refused below.
  l.width = FatWidth::k12;
  l.fat_holds_all_clusters = fat_bytes_needed(l.last_cluster, l.width) <= l.fat_bytes;
  if (l.fat_count == 0) {
    r.error = LayoutError::kNoFat;
  } else if (l.sectors_per_fat == 0) {
    r.error = LayoutError::kNoSectorsPerFat;
  } else if (l.cluster_count > kMaxFat12Clusters) {
    r.error = LayoutError::kTooManyClusters;
  }
  return r;
}

std::string_view layout_error_text(LayoutError error) {
  switch (error) {
    case LayoutError::kNone:
      return "";
    case LayoutError::kNoBytesPerSector:
      return "bytes per sector is 0";
    case LayoutError::kNoSectorsPerCluster:
      return "sectors per cluster is 0";
    case LayoutError::kNoFat:
      return "the number of FATs is 0";
    case LayoutError::kNoSectorsPerFat:
      return "sectors per FAT is 0";
    case LayoutError::kTooManyClusters:
      return "more than 4084 clusters: not a FAT12 disk";
  }
  return "";
}

}  // namespace fat
