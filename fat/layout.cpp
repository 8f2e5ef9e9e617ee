// The boot record's figures and the places they put the FATs, the root directory and
// the data clusters.
#include <algorithm>

#include "fat.h"

namespace fat {

LayoutResult read_layout(std::span<const uint8_t, kSectorBytes> boot) {
  LayoutResult r;
  BootFields& f = r.fields;
  f.bytes_per_sector = le16(boot, 11);
  f.sectors_per_cluster = boot[13];
  f.reserved_sectors = le16(boot, 14);
  f.fat_count = boot[16];
  f.root_entries = le16(boot, 17);
  f.total_sectors16 = le16(boot, 19);
  f.media = boot[21];
  f.sectors_per_fat = le16(boot, 22);
  f.sectors_per_track = le16(boot, 24);
  f.heads = le16(boot, 26);
  f.hidden_sectors = le32(boot, 28);
  f.total_sectors32 = le32(boot, 32);
  f.sectors_per_fat32 = le32(boot, 36);
  f.ext_flags = le16(boot, 40);
  f.fs_version = le16(boot, 42);
  f.root_cluster = le32(boot, 44);
  f.fsinfo_sector = le16(boot, 48);
  f.backup_boot_sector = le16(boot, 50);

  BootLayout& l = r.layout;
  l.bytes_per_sector = f.bytes_per_sector;
  l.sectors_per_cluster = f.sectors_per_cluster;
  l.reserved_sectors = f.reserved_sectors;
  l.fat_count = f.fat_count;
  l.root_entries = f.root_entries;
  l.total_sectors = f.total_sectors16 != 0 ? f.total_sectors16 : f.total_sectors32;
  l.media = f.media;
  // FAT32 leaves the 16-bit figure 0 and gives its own at 36, and has no root sectors. A
  // boot record with root sectors is FAT12's or FAT16's, whose 36 is the drive number and
  // the extended block's signature, never a FAT's size.
  const bool fat32_size = f.sectors_per_fat == 0 && f.root_entries == 0;
  l.sectors_per_fat = fat32_size ? f.sectors_per_fat32 : f.sectors_per_fat;
  // Where the copies lie and how large they are needs no division: the editor shows and
  // refuses by them whatever else the figures say.
  l.first_fat_sector = l.reserved_sectors;
  l.fat_bytes = fat32_size ? fat_copy_bytes32(l.bytes_per_sector, l.sectors_per_fat)
                           : fat_copy_bytes(l.bytes_per_sector, f.sectors_per_fat);

  if (l.bytes_per_sector == 0) {
    r.error = LayoutError::kNoBytesPerSector;
    return r;
  }
  l.first_root_sector = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{l.first_fat_sector} + uint64_t{l.fat_count} * l.sectors_per_fat, UINT32_MAX));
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
  // The count of clusters decides the width, whatever the label's type text says.
  l.width = width_of_clusters(l.cluster_count);
  if (l.width == FatWidth::k32) {
    l.root_cluster = f.root_cluster;
    l.ext_flags = f.ext_flags;
    l.fsinfo_sector = f.fsinfo_sector;
    l.backup_boot_sector = f.backup_boot_sector;
  }
  l.fat_holds_all_clusters = fat_bytes_needed(l.last_cluster, l.width) <= l.fat_bytes;
  if (l.fat_count == 0) {
    r.error = LayoutError::kNoFat;
  } else if (l.sectors_per_fat == 0) {
    r.error = LayoutError::kNoSectorsPerFat;
  } else if (l.cluster_count > kMaxFat32Clusters) {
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
      return "more than 268435445 clusters: too many for FAT32";
  }
  return "";
}

}  // namespace fat
