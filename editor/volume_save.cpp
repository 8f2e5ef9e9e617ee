// A volume's sectors by logical block, and its checked save: nothing is written behind
// another program's change, a backup goes first, and only the sectors that differ from
// the disk are written, under one signal hold.
#include "volume_save.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "editor.h"
#include "platform.h"

namespace editor {
namespace {

// "drive A: disk.img", the drive as its reason lines name it.
std::string drive_named() {
  return std::string("drive ") + static_cast<char>('A' + DRIVE) + ": " +
         platform::drive_path(DRIVE);
}

bool listed(const std::vector<uint32_t>& sectors, uint32_t sector) {
  return std::binary_search(sectors.begin(), sectors.end(), sector);
}

// FSInfo's signatures and the two figures a change to the FAT makes stale.
constexpr std::size_t kLeadSignatureAt = 0;
constexpr std::size_t kStructSignatureAt = 484;
constexpr std::size_t kFreeCountAt = 488;
constexpr std::size_t kNextFreeAt = 492;
constexpr std::size_t kTrailSignatureAt = 508;
constexpr uint32_t kLeadSignature = 0x41615252;
constexpr uint32_t kStructSignature = 0x61417272;
constexpr uint32_t kTrailSignature = 0xAA550000;
constexpr uint32_t kUnknown = 0xFFFFFFFF;

void put_le32(std::span<uint8_t> bytes, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

uint16_t VolumeDisk::move(bool write, uint64_t lba, uint16_t count,
                          std::span<uint8_t> buffer) const {
  platform::DiskAddressPacket packet;
  packet.count = count;
  packet.buffer = buffer.data();
  packet.buffer_capacity = buffer.size();
  packet.lba = lba;
  platform::Registers r;
  r.set_ah(write ? 0x43 : 0x42);
  r.set_dl(DRIVE);
  r.packet = &packet;
  platform::disk_service(r);
  STATUS = r.ah();
  return STATUS == platform::kDiskOk ? count : std::min(packet.count, count);
}

uint32_t VolumeDisk::read(uint32_t lba, uint32_t count, std::span<uint8_t> out) const {
  const uint64_t blocks = uint64_t{count} * blocks_per_sector_;
  uint64_t done = 0;
  while (done < blocks) {
    const auto run = static_cast<uint16_t>(std::min<uint64_t>(kRunBlocks, blocks - done));
    const uint16_t moved = move(
        false, window_ + uint64_t{lba} * blocks_per_sector_ + done, run,
        out.subspan(static_cast<std::size_t>(done * kBlockBytes), std::size_t{run} * kBlockBytes));
    done += moved;
    if (moved != run) {
      break;
    }
  }
  return static_cast<uint32_t>(done / blocks_per_sector_);
}

bool VolumeDisk::read_sector(uint32_t lba, std::span<uint8_t> out) const {
  for (int i = 0; i < kSectorTries; ++i) {
    if (read(lba, 1, out) == 1) {
      return true;
    }
    RESETDRIVE();
  }
  return false;
}

uint32_t VolumeDisk::write(uint32_t lba, uint32_t count, std::span<const uint8_t> in) const {
  const uint64_t blocks = uint64_t{count} * blocks_per_sector_;
  uint64_t done = 0;
  while (done < blocks) {
    const auto run = static_cast<uint16_t>(std::min<uint64_t>(kRunBlocks, blocks - done));
    // The packet names a buffer the BIOS may write to; a write only reads it.
    const std::span<const uint8_t> part =
        in.subspan(static_cast<std::size_t>(done * kBlockBytes), std::size_t{run} * kBlockBytes);
    const uint16_t moved =
        move(true, window_ + uint64_t{lba} * blocks_per_sector_ + done, run,
             std::span<uint8_t>(const_cast<uint8_t*>(part.data()), part.size()));  // NOLINT
    done += moved;
    if (moved != run) {
      break;
    }
  }
  return static_cast<uint32_t>(done / blocks_per_sector_);
}

std::optional<uint64_t> extended_blocks() {
  platform::Registers check;
  check.set_ah(0x41);
  check.bx = 0x55AA;
  check.set_dl(DRIVE);
  platform::disk_service(check);
  if (check.carry || check.bx != 0xAA55 || (check.cx & 0x0001) == 0) {
    return std::nullopt;
  }
  platform::DriveParameterBuffer p;
  platform::Registers r;
  r.set_ah(0x48);
  r.set_dl(DRIVE);
  r.parameters = &p;
  platform::disk_service(r);
  if (r.carry || p.sector_bytes != kBlockBytes) {
    return std::nullopt;
  }
  return p.total_sectors;
}

std::vector<uint8_t> read_volume_fat(const VolumeDisk& disk, const fat::BootLayout& l, int copy,
                                     std::vector<uint32_t>& unreadable) {
  std::vector<uint8_t> bytes(std::size_t{l.sectors_per_fat} * l.bytes_per_sector);
  read_volume_fat(disk, l, copy, bytes, unreadable);
  return bytes;
}

void read_volume_fat(const VolumeDisk& disk, const fat::BootLayout& l, int copy,
                     std::span<uint8_t> bytes, std::vector<uint32_t>& unreadable,
                     const SectorsRead& each_run) {
  const uint32_t sectors = l.sectors_per_fat;
  const uint32_t first = l.fat_sector(copy);
  uint32_t at = 0;
  while (at < sectors) {
    const uint32_t run = std::min<uint32_t>(sectors - at, disk.run_sectors());
    const std::span<uint8_t> out =
        bytes.subspan(std::size_t{at} * l.bytes_per_sector, std::size_t{run} * l.bytes_per_sector);
    const uint32_t read = disk.read(first + at, run, out);
    if (each_run && read != 0) {
      each_run(at, read);
    }
    at += read;
    if (at < sectors) {
      const std::span<uint8_t> sector =
          bytes.subspan(std::size_t{at} * l.bytes_per_sector, l.bytes_per_sector);
      if (!disk.read_sector(first + at, sector)) {
        std::fill(sector.begin(), sector.end(), uint8_t{0});
        unreadable.push_back(at);
      }
      if (each_run) {
        each_run(at, 1);
      }
      ++at;
    }
  }
}

uint64_t sector_digest(std::span<const uint8_t> bytes) {
  // Four lanes of 8-byte words, each step a bijection of its lane, so that a change of one
  // word always shows; the lanes and the length are mixed at the end.
  constexpr uint64_t kWord = 0xC2B2AE3D27D4EB4FULL;
  constexpr uint64_t kStep = 0x9E3779B97F4A7C15ULL;
  const auto step = [](uint64_t lane, uint64_t word) {
    return std::rotl(lane ^ (word * kWord), 31) * kStep;
  };
  std::array<uint64_t, 4> lanes = {1, 2, 3, 4};
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at + 8 * k, 8);
      lanes[k] = step(lanes[k], word);
    }
  }
  for (std::size_t k = 0; at < bytes.size(); ++at, ++k) {
    lanes[k % 4] = step(lanes[k % 4], bytes[at]);
  }
  uint64_t digest = bytes.size();
  for (const uint64_t lane : lanes) {
    digest = step(digest, lane);
  }
  digest ^= digest >> 29;
  return digest * kStep;
}

VolumeSave::VolumeSave(const VolumeDisk& disk, const fat::BootLayout& layout,
                       std::span<const uint8_t> boot,
                       std::array<std::span<const uint8_t>, 2> copies,
                       fat::UnreadableFatSectors unreadable)
    : disk_(disk),
      layout_(layout),
      boot_(boot.begin(), boot.end()),
      unreadable_(std::move(unreadable)) {
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  for (std::size_t c = 0; c < copies.size(); ++c) {
    const std::size_t sectors =
        std::min<std::size_t>(layout_.sectors_per_fat, copies[c].size() / sector_bytes);
    digests_[c].resize(sectors);
    for (std::size_t s = 0; s < sectors; ++s) {
      digests_[c][s] = sector_digest(copies[c].subspan(s * sector_bytes, sector_bytes));
    }
  }
}

VolumeSave::VolumeSave(const VolumeDisk& disk, const fat::BootLayout& layout,
                       std::span<const uint8_t> boot, std::array<std::vector<uint64_t>, 2> digests,
                       fat::UnreadableFatSectors unreadable)
    : disk_(disk),
      layout_(layout),
      boot_(boot.begin(), boot.end()),
      digests_(std::move(digests)),
      unreadable_(std::move(unreadable)) {}

std::size_t VolumeSave::bytes_kept() const {
  std::size_t bytes = boot_.size();
  for (int c = 0; c < 2; ++c) {
    bytes += digests_[c].size() * sizeof(uint64_t) + unreadable_[c].size() * sizeof(uint32_t);
  }
  for (const Attempt& a : attempted_) {
    bytes += a.before.size() + a.tried.size();
  }
  return bytes;
}

bool VolumeSave::refuse(const std::string& reason) {
  platform::diagnostic(reason);
  refused_ = true;
  return false;
}

VolumeSave::Reread VolumeSave::reread(int copy, uint32_t at, uint32_t count, std::span<uint8_t> out,
                                      std::vector<char>& known) {
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  const std::vector<uint32_t>& unknown = unreadable_[copy - 1];
  std::vector<uint64_t>& digests = digests_[copy - 1];
  const uint32_t first = layout_.fat_sector(copy);
  known.assign(count, 1);
  for (uint32_t s = 0; s < count;) {
    s += disk_.read(
        first + at + s, count - s,
        out.subspan(std::size_t{s} * sector_bytes, std::size_t{count - s} * sector_bytes));
    if (s < count) {
      // The sector the read stopped at: one that could not be read at first may fail again,
      // and is what a save may mend; any other must read.
      const std::span<uint8_t> sector = out.subspan(std::size_t{s} * sector_bytes, sector_bytes);
      if (!disk_.read_sector(first + at + s, sector)) {
        if (!listed(unknown, at + s)) {
          return Reread::kUnreadable;
        }
        std::fill(sector.begin(), sector.end(), uint8_t{0});
        known[s] = 0;
      }
      ++s;
    }
  }
  for (uint32_t s = 0; s < count; ++s) {
    if (known[s] == 0 || listed(unknown, at + s)) {
      continue;
    }
    const std::span<const uint8_t> sector =
        out.subspan(std::size_t{s} * sector_bytes, sector_bytes);
    const Attempt* tried = nullptr;
    for (const Attempt& a : attempted_) {
      if (a.copy == copy && at + s >= a.first && at + s - a.first < a.tried.size() / sector_bytes) {
        tried = &a;
      }
    }
    if (tried == nullptr) {
      if (sector_digest(sector) != digests[at + s]) {
        return Reread::kChanged;
      }
      continue;
    }
    const std::size_t from = std::size_t{at + s - tried->first} * sector_bytes;
    for (std::size_t i = 0; i < sector_bytes; ++i) {
      if (sector[i] != tried->before[from + i] && sector[i] != tried->tried[from + i]) {
        return Reread::kChanged;
      }
    }
    // What a failed write left is now known.
    digests[at + s] = sector_digest(sector);
  }
  return Reread::kAsHeld;
}

std::string VolumeSave::reread_refusal(Reread result, int copy) const {
  if (result == Reread::kUnreadable) {
    return drive_named() + ": FAT copy " + std::to_string(copy) +
           " cannot be read again to check it";
  }
  return drive_named() + " changed on disk since it was read";
}

namespace {

// Whether the sector `wanted` would change the disk's `on_disk`: on FAT32 the high 4 bits of
// each entry are the disk's whatever is wanted, so they never make a difference.
bool sector_differs(fat::FatWidth width, std::span<const uint8_t> wanted,
                    std::span<const uint8_t> on_disk) {
  if (width != fat::FatWidth::k32) {
    return !std::equal(wanted.begin(), wanted.end(), on_disk.begin());
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const uint8_t mask = i % 4 == 3 ? 0x0F : 0xFF;
    if (((wanted[i] ^ on_disk[i]) & mask) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool VolumeSave::disk_as_held(const std::array<std::span<const uint8_t>, 2>& wanted,
                              std::array<std::vector<uint32_t>, 2>& to_write) {
  const std::string changed = drive_named() + " changed on disk since it was read; nothing written";
  if (!platform::drive_unchanged(DRIVE)) {
    return refuse(changed);
  }
  // The copies are where the boot record says: one rewritten by another program (a new
  // format) may put other data there.
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  std::vector<uint8_t> buffer(std::size_t{disk_.run_sectors()} * sector_bytes);
  if (!disk_.read_sector(0, std::span<uint8_t>(buffer).first(sector_bytes))) {
    return refuse(drive_named() + ": the boot sector cannot be read again to check it; " +
                  "nothing written");
  }
  if (!std::equal(boot_.begin(), boot_.end(), buffer.begin())) {
    return refuse(changed);
  }
  std::vector<char> known;
  for (int copy = 1; copy <= 2; ++copy) {
    const std::vector<uint32_t>& unknown = unreadable_[copy - 1];
    const uint32_t sectors = layout_.sectors_per_fat;
    // One run at a time, compared and let go: a large volume's copies are tens of MB.
    for (uint32_t at = 0; at < sectors;) {
      const uint32_t run = std::min<uint32_t>(sectors - at, disk_.run_sectors());
      const Reread result = reread(copy, at, run, buffer, known);
      if (result != Reread::kAsHeld) {
        return refuse(reread_refusal(result, copy) + "; nothing written");
      }
      if (!wanted[copy - 1].empty()) {
        for (uint32_t s = 0; s < run; ++s) {
          const std::size_t from = std::size_t{at + s} * sector_bytes;
          if (listed(unknown, at + s) ||
              sector_differs(layout_.width, wanted[copy - 1].subspan(from, sector_bytes),
                             std::span<const uint8_t>(buffer).subspan(std::size_t{s} * sector_bytes,
                                                                      sector_bytes))) {
            to_write[copy - 1].push_back(at + s);
          }
        }
      }
      at += run;
    }
  }
  attempted_.clear();
  return true;
}

bool VolumeSave::backup() {
  // A drive that cannot be written gets no backup before a save that must fail.
  if (backed_up_ || COMMAND.no_backup || COMMAND.read_only || COMMAND.output ||
      platform::drive_read_only(DRIVE)) {
    return true;
  }
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  // The reserved sectors (the boot sector, and on FAT32 FSInfo and the backup boot sector),
  // both copies as read, and FAT16's root directory, which tells at a restore whether the
  // volume is still the one backed up (FAT32's root is a chain of clusters like any
  // directory). They go to the backup a run at a time, the copies checked as they are read.
  struct Part {
    int copy;  // 0: sectors of the volume
    uint32_t first;
    uint32_t count;
    const char* what;
  };
  std::vector<Part> parts = {{0, 0, layout_.reserved_sectors, "the reserved sectors"},
                             {1, 0, layout_.sectors_per_fat, ""},
                             {2, 0, layout_.sectors_per_fat, ""}};
  if (layout_.width == fat::FatWidth::k16 && layout_.root_sectors != 0) {
    parts.push_back({0, layout_.first_root_sector, layout_.root_sectors, "the root directory"});
  }
  std::vector<uint8_t> buffer(std::size_t{disk_.run_sectors()} * sector_bytes);
  std::vector<char> known;
  std::string why;
  std::size_t part = 0;
  uint32_t at = 0;
  std::size_t bytes = 0;
  const platform::BackupPieces pieces = [&](std::span<const uint8_t>& piece) {
    while (part < parts.size() && at == parts[part].count) {
      ++part;
      at = 0;
    }
    if (part == parts.size()) {
      piece = {};
      return true;
    }
    const Part& p = parts[part];
    const uint32_t run = std::min<uint32_t>(p.count - at, disk_.run_sectors());
    const std::span<uint8_t> out =
        std::span<uint8_t>(buffer).first(std::size_t{run} * sector_bytes);
    if (p.copy == 0) {
      if (disk_.read(p.first + at, run, out) != run) {
        why = drive_named() + ": " + p.what + " cannot be read for the backup; nothing written";
        return false;
      }
    } else {
      const Reread result = reread(p.copy, at, run, out, known);
      if (result != Reread::kAsHeld) {
        why = reread_refusal(result, p.copy) + "; nothing written";
        return false;
      }
      // A sector that could not be read when the copies were read was 00 then.
      for (uint32_t s = 0; s < run; ++s) {
        if (listed(unreadable_[p.copy - 1], at + s)) {
          std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(std::size_t{s} * sector_bytes),
                      sector_bytes, uint8_t{0});
        }
      }
    }
    at += run;
    bytes += out.size();
    piece = out;
    return true;
  };
  const platform::BackupResult result = platform::write_backup(platform::drive_path(DRIVE), pieces);
  if (!why.empty()) {
    return refuse(why);
  }
  if (!result.error.empty()) {
    const std::string named = result.path.empty() ? "" : " " + result.path;
    return refuse("cannot write the backup" + named + ": " + result.error + "; nothing written");
  }
  backed_up_ = true;
  backup_path_ = result.path;
  backup_bytes_ = bytes;
  return true;
}

bool VolumeSave::write_copy(int copy, std::span<const uint8_t> wanted,
                            const std::vector<uint32_t>& to_write, bool& changed) {
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  std::vector<uint64_t>& digests = digests_[copy - 1];
  std::vector<uint8_t> before(std::size_t{disk_.run_sectors()} * sector_bytes);
  std::vector<char> known;
  for (std::size_t i = 0; i < to_write.size();) {
    const uint32_t s = to_write[i];
    uint32_t end = s + 1;
    for (++i; i < to_write.size() && to_write[i] == end && end - s < disk_.run_sectors(); ++i) {
      ++end;
    }
    const uint32_t count = end - s;
    const std::size_t from = std::size_t{s} * sector_bytes;
    const std::size_t length = std::size_t{count} * sector_bytes;
    const uint32_t lba = layout_.fat_sector(copy) + s;
    // Read again just before it is written: another program's change since the check
    // stops the save here, and FAT32's high bits come from what the disk now holds.
    const Reread result = reread(copy, s, count, before, known);
    if (result != Reread::kAsHeld) {
      platform::diagnostic(reread_refusal(result, copy) + "; FAT copy " + std::to_string(copy) +
                           " was not written from sector " + std::to_string(lba));
      return false;
    }
    std::vector<uint8_t> bytes(wanted.begin() + static_cast<std::ptrdiff_t>(from),
                               wanted.begin() + static_cast<std::ptrdiff_t>(from + length));
    if (layout_.width == fat::FatWidth::k32) {
      // A FAT32 entry's high 4 bits are reserved: they stay as the disk has them. Where the
      // disk's sector could not be read they are not known, and the wanted ones stand.
      for (std::size_t b = 3; b < length; b += 4) {
        if (known[b / sector_bytes] != 0) {
          bytes[b] = static_cast<uint8_t>((bytes[b] & 0x0F) | (before[b] & 0xF0));
        }
      }
    }
    changed = true;
    const uint32_t written = disk_.write(lba, count, bytes);
    for (uint32_t k = 0; k < written; ++k) {
      digests[s + k] = sector_digest(
          std::span<const uint8_t>(bytes).subspan(std::size_t{k} * sector_bytes, sector_bytes));
    }
    sectors_written_ += written;
    if (written != count) {
      const auto left = static_cast<std::ptrdiff_t>(std::size_t{written} * sector_bytes);
      const auto all = static_cast<std::ptrdiff_t>(length);
      attempted_.push_back({copy, s + written,
                            std::vector<uint8_t>(before.begin() + left, before.begin() + all),
                            std::vector<uint8_t>(bytes.begin() + left, bytes.end())});
      platform::diagnostic("FAT copy " + std::to_string(copy) + " was not written whole to " +
                           std::string(first_argument().view()) + ", from sector " +
                           std::to_string(lba + written) + "; " +
                           platform::disk_failure_text(DRIVE, STATUS));
      return false;
    }
  }
  return true;
}

bool VolumeSave::reset_fsinfo() {
  const uint32_t at = layout_.fsinfo_sector;
  std::vector<uint8_t> sector(layout_.bytes_per_sector);
  if (!disk_.read_sector(at, sector)) {
    platform::diagnostic("the FSInfo sector " + std::to_string(at) + " of " +
                         std::string(first_argument().view()) +
                         " could not be read to mark its free count unknown; " +
                         platform::disk_failure_text(DRIVE, STATUS));
    return false;
  }
  // Another system's record of something else: not ours to write.
  if (fat::le32(sector, kLeadSignatureAt) != kLeadSignature ||
      fat::le32(sector, kStructSignatureAt) != kStructSignature ||
      fat::le32(sector, kTrailSignatureAt) != kTrailSignature) {
    return true;
  }
  if (fat::le32(sector, kFreeCountAt) == kUnknown && fat::le32(sector, kNextFreeAt) == kUnknown) {
    return true;
  }
  put_le32(sector, kFreeCountAt, kUnknown);
  put_le32(sector, kNextFreeAt, kUnknown);
  if (disk_.write(at, 1, sector) != 1) {
    platform::diagnostic("the FSInfo sector " + std::to_string(at) + " was not written to " +
                         std::string(first_argument().view()) + "; " +
                         platform::disk_failure_text(DRIVE, STATUS));
    return false;
  }
  return true;
}

bool VolumeSave::save(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2) {
  refused_ = false;
  sectors_written_ = 0;
  const std::array<std::span<const uint8_t>, 2> wanted = {copy1, copy2};
  const std::size_t copy_bytes = std::size_t{layout_.sectors_per_fat} * layout_.bytes_per_sector;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!wanted[i].empty() && wanted[i].size() != copy_bytes) {
      return refuse(drive_named() + ": FAT copy " + std::to_string(i + 1) +
                    " is not of the volume's FAT size; nothing written");
    }
  }
  std::array<std::vector<uint32_t>, 2> to_write;
  if (!disk_as_held(wanted, to_write)) {
    return false;
  }
  // A save that changes no sector writes nothing, and needs no backup.
  if (to_write[0].empty() && to_write[1].empty()) {
    return true;
  }
  if (!backup()) {
    return false;
  }
  const bool fsinfo = layout_.width == fat::FatWidth::k32 && layout_.fsinfo_sector != 0 &&
                      layout_.fsinfo_sector < layout_.reserved_sectors;
  // Both copies are tried, so that one bad write still leaves the other saved; a signal
  // waits until every write is done.
  const platform::SignalHold hold;
  bool saved = true;
  bool fat1_changed = false;
  for (int copy = 1; copy <= 2; ++copy) {
    bool changed = false;
    if (!to_write[copy - 1].empty() &&
        !write_copy(copy, wanted[copy - 1], to_write[copy - 1], changed)) {
      saved = false;
    }
    fat1_changed = fat1_changed || (copy == 1 && changed);
  }
  // FSInfo's counts describe FAT 1; once it changed they are no longer known.
  if (fat1_changed && fsinfo && !reset_fsinfo()) {
    saved = false;
  }
  return saved;
}

}  // namespace editor
