// Floppy container images (ImageDisk, TeleDisk, CPC DSK, CopyQM, ...) through libdsk: the
// one file that includes libdsk.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>

#include "descriptors.h"
#include "image.h"
#include "new_file.h"

// libdsk.h uses size_t without including its header.
#include <libdsk.h>

namespace platform {
namespace {

// libdsk's types that are not floppy containers of a file: raw images (quelby's own
// ImageDrive reads those), host drives, remote and directory drivers, a hard disk image
// and libdsk's own block store, which rewrites itself on every close.
constexpr std::string_view kNotContainers[] = {
    "remote", "rcpmfs", "floppy", "ldbs", "raw", "rawoo", "rawob", "logical", "myz80",
};
// Containers libdsk reads but that quelby does not write back: TeleDisk's compression is
// not one to rewrite a preserved image through.
constexpr std::string_view kReadOnlyContainers[] = {"tele"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// libdsk reports the progress of long operations through these; a drive says nothing on
// the terminal of its own accord.
void report_nothing(const char* /*message*/) {}
void report_end_nothing() {}
void silence_libdsk() {
  static const bool kSilenced = [] {
    dsk_reportfunc_set(report_nothing, report_end_nothing);
    return true;
  }();
  (void)kSilenced;
}

// Some of libdsk's drivers write their complaints about a file straight to standard error
// ("Unsupported IMD status 0xeb"): over a full-screen page, or between the program's own
// reason lines. While libdsk works, standard error goes to /dev/null; the drive says why
// in its own words.
class QuietStandardError {
 public:
  // Only the outermost of nested holds changes the descriptor: a container read whole
  // holds one over every sector's read.
  QuietStandardError() {
    if (depth_++ > 0) {
      return;
    }
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) {
      ::dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
      ::close(null);
    }
  }
  ~QuietStandardError() {
    if (--depth_ > 0) {
      return;
    }
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  static inline int depth_ = 0;
  int saved_ = -1;
};

// A libdsk handle closed on every path out of a scope.
class DskHandle {
 public:
  DskHandle() = default;
  ~DskHandle() { close(); }
  DskHandle(const DskHandle&) = delete;
  DskHandle& operator=(const DskHandle&) = delete;
  dsk_err_t open(const std::string& path, const char* type) {
    silence_libdsk();
    const QuietStandardError quiet;
    return dsk_open(&driver_, path.c_str(), type, nullptr);
  }
  // The result of writing out what the driver holds (libdsk keeps writes until close).
  dsk_err_t close() {
    const QuietStandardError quiet;
    return driver_ != nullptr ? dsk_close(&driver_) : DSK_ERR_OK;
  }
  DSK_PDRIVER get() const { return driver_; }

 private:
  DSK_PDRIVER driver_ = nullptr;
};

std::string dsk_text(dsk_err_t error) {
  const char* text = dsk_strerror(error);
  return text != nullptr ? text : "libdsk error " + std::to_string(error);
}

// What a sector's read answers, as the BIOS status a drive gives it; 0 for a good read.
uint8_t status_of(dsk_err_t error) {
  switch (error) {
    case DSK_ERR_OK:
      return kDiskOk;
    case DSK_ERR_DATAERR:
      return kDiskDataError;
    case DSK_ERR_NOADDR:
    case DSK_ERR_NODATA:
    case DSK_ERR_SEEKFAIL:  // a track the image does not hold
      return kDiskSectorNotFound;
    default:
      return kDiskIoError;
  }
}

// What a copy records of a sector that read with `error`: good, a data error, or nothing.
uint8_t recorded_as(dsk_err_t error) {
  return error == DSK_ERR_OK || error == DSK_ERR_DATAERR ? status_of(error)
                                                         : uint8_t{kDiskSectorNotFound};
}

struct Chs {
  uint32_t cylinder;
  uint32_t head;
  uint32_t sector;  // as the container numbers it (from the geometry's first sector)
};

Chs chs_of(const DSK_GEOMETRY& g, uint64_t lba) {
  const uint64_t per_cylinder = uint64_t{g.dg_heads} * g.dg_sectors;
  return {static_cast<uint32_t>(lba / per_cylinder),
          static_cast<uint32_t>(lba / g.dg_sectors % g.dg_heads),
          static_cast<uint32_t>(lba % g.dg_sectors + g.dg_secbase)};
}

// A sector written, where the container numbers it, and its bytes.
struct Written {
  Chs at;
  std::span<const uint8_t> data;
};

// An ImageDisk sector record as the file lays it out: its type byte, and where its bytes
// are (one byte, repeated, for a compressed record).
struct ImdSectorRecord {
  uint8_t type;
  std::size_t data;
  std::size_t bytes;
};
// Cylinder, head and sector as the track names them, in one number that orders them so.
using ImdSectorKey = uint32_t;
constexpr ImdSectorKey imd_sector_key(uint32_t cylinder, uint32_t head, uint32_t sector) {
  return (cylinder << 16U) | (head << 8U) | sector;
}
// The records of a file, by key.
class ImdSectorRecords {
 public:
  ImdSectorRecords() = default;
  explicit ImdSectorRecords(std::vector<std::pair<ImdSectorKey, ImdSectorRecord>> sorted)
      : records_(std::move(sorted)) {}
  const ImdSectorRecord* find(ImdSectorKey key) const {
    const auto at = std::lower_bound(records_.begin(), records_.end(), key,
                                     [](const auto& r, ImdSectorKey k) { return r.first < k; });
    return at != records_.end() && at->first == key ? &at->second : nullptr;
  }
  const std::vector<std::pair<ImdSectorKey, ImdSectorRecord>>& all() const { return records_; }

 private:
  std::vector<std::pair<ImdSectorKey, ImdSectorRecord>> records_;
};

// The sector records of an ImageDisk file by where its tracks put them; nothing when the
// file does not walk whole to its end as ImageDisk lays it out (the comment ended by 1Ah,
// tracks of sector size codes 0 to 6 or a size table, record types 00h to 08h), or names
// one sector twice.
std::optional<ImdSectorRecords> imd_sector_records(std::span<const uint8_t> file) {
  const auto header_end = std::find(file.begin(), file.end(), uint8_t{0x1A});
  if (header_end == file.end()) {
    return std::nullopt;
  }
  std::vector<std::pair<ImdSectorKey, ImdSectorRecord>> records;
  std::size_t at = static_cast<std::size_t>(header_end - file.begin()) + 1;
  while (at < file.size()) {
    if (file.size() - at < 5 || file[at] > 5) {
      return std::nullopt;
    }
    const uint32_t cylinder = file[at + 1];
    const uint8_t head_byte = file[at + 2];
    const std::size_t count = file[at + 3];
    const uint8_t size_code = file[at + 4];
    const std::size_t sector_map = at + 5;
    at = sector_map + count;
    at += (head_byte & 0x80) != 0 ? count : 0;  // cylinder map
    at += (head_byte & 0x40) != 0 ? count : 0;  // head map
    const std::size_t size_table = at;
    if (size_code == 0xFF) {
      at += 2 * count;
    } else if (size_code > 6) {
      return std::nullopt;
    }
    if ((head_byte & 0x3E) != 0 || at > file.size()) {
      return std::nullopt;
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (at >= file.size() || file[at] > 8) {
        return std::nullopt;
      }
      const uint8_t type = file[at];
      const std::size_t bytes = size_code == 0xFF
                                    ? (std::size_t{file[size_table + 2 * k]} |
                                       std::size_t{file[size_table + 2 * k + 1]} << 8U)
                                    : std::size_t{128} << size_code;
      const std::size_t stored = type == 0 ? 0 : (type % 2 == 0 ? 1 : bytes);
      if (file.size() - at - 1 < stored) {
        return std::nullopt;
      }
      records.emplace_back(imd_sector_key(cylinder, head_byte & 0x01U, file[sector_map + k]),
                           ImdSectorRecord{type, at + 1, bytes});
      at += 1 + stored;
    }
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto twice =
      std::adjacent_find(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; });
  if (twice != records.end()) {
    return std::nullopt;
  }
  return ImdSectorRecords(std::move(records));
}

// ImageDisk keeps a type byte before each sector's data: 01h data, 02h data compressed to
// one repeated byte, 03h/04h the same as deleted data, 05h..08h those four read with a
// data error, 00h no data. libdsk leaves the error types standing when it rewrites such a
// sector, and writes nothing into one without data, so a sector written whole gets its
// error mark taken off here, and one without data gets the data written. False when the
// file is not ImageDisk as this reads it.
bool mend_imd_records(std::vector<uint8_t>& file, std::span<const Written> written) {
  const std::optional<ImdSectorRecords> records = imd_sector_records(file);
  if (!records.has_value()) {
    return false;
  }
  std::vector<std::pair<const ImdSectorRecord*, const Written*>> mended;
  for (const Written& w : written) {
    const ImdSectorRecord* r = records->find(imd_sector_key(w.at.cylinder, w.at.head, w.at.sector));
    if (r != nullptr) {
      mended.emplace_back(r, &w);
    }
  }
  // The last in the file first, so that data put in moves no record still to be mended.
  std::sort(mended.begin(), mended.end(),
            [](const auto& x, const auto& y) { return x.first->data > y.first->data; });
  for (const auto& [r, w] : mended) {
    uint8_t& type = file[r->data - 1];
    if (type >= 5) {
      type = static_cast<uint8_t>(type - 4);
    } else if (type == 0 && w->data.size() == r->bytes) {
      type = 0x01;
      file.insert(file.begin() + static_cast<std::ptrdiff_t>(r->data), w->data.begin(),
                  w->data.end());
    }
  }
  return true;
}

bool read_whole_file(int fd, std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  return pread_all(fd, bytes, 0);
}

bool write_whole_file(int fd, std::span<const uint8_t> bytes) {
  return pwrite_all(fd, bytes, 0) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A container opened through libdsk: its geometry, and each sector's bytes and what its
// read answered, asked of libdsk once, the first time a transfer reaches the sector (libdsk
// holds the image in memory from its opening, so this reads no file).
class Contents {
 public:
  // Opens the container at `path` in `format` (nullptr: the one libdsk finds); "" or why
  // it cannot be read. `whole`: every sector is read now (take_records).
  std::string open(const std::string& path, const char* format, bool whole) {
    dsk_ = std::make_unique<DskHandle>();
    if (const dsk_err_t e = dsk_->open(path, format); e != DSK_ERR_OK) {
      return "cannot read " + path + " as " + (format != nullptr ? format : "a container") + ": " +
             dsk_text(e);
    }
    driver_ = dsk_drvname(dsk_->get()) != nullptr ? dsk_drvname(dsk_->get()) : "";
    DSK_GEOMETRY& g = geometry_;
    const QuietStandardError quiet;
    if (const dsk_err_t e = dsk_getgeom(dsk_->get(), &g); e != DSK_ERR_OK) {
      return "cannot tell the geometry of " + path + ": " + dsk_text(e);
    }
    if (g.dg_secsize != kSectorBytes) {
      return path + " has sectors of " + std::to_string(g.dg_secsize) +
             " bytes; quelby reads 512-byte sectors";
    }
    if (g.dg_heads == 0 || g.dg_heads > 255 || g.dg_sectors == 0 || g.dg_sectors > 255 ||
        g.dg_cylinders == 0 || g.dg_cylinders > 1024) {
      return "cannot tell the geometry of " + path + ": " + std::to_string(g.dg_cylinders) +
             " cylinders, " + std::to_string(g.dg_heads) + " heads, " +
             std::to_string(g.dg_sectors) + " sectors a track";
    }
    follow_the_tracks(g);
    const uint64_t sectors = uint64_t{g.dg_cylinders} * g.dg_heads * g.dg_sectors;
    // Not cleared: a sector's bytes are written by its first read, and the pages of those
    // never read are never touched, which a check of many containers feels.
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(sectors * kSectorBytes);
    size_ = sectors * kSectorBytes;
    reads_.assign(sectors, DSK_ERR_OK);
    loaded_.assign(sectors, false);
    return driver_ == "imd" ? take_records(path, whole) : std::string();
  }
  // libdsk reads a damaged ImageDisk file as best it can: a record of a size code past 6
  // as one of 512 bytes, the sectors of a track whose header was changed from another
  // track, a geometry the tracks do not have. The sectors are to be where the file's own
  // records put them, or nowhere: the file must walk whole as ImageDisk lays it out, and
  // every sector libdsk reads must be the record of its cylinder, head and sector, good
  // data, a data error or missing as that record is. A sector that is not counts as one
  // that could not be read; with `whole` every sector is read now, and one that is not as
  // its record says refuses the file. A drive that may write (or write a copy) takes it
  // whole, as libdsk would write the other sectors out as it read them; a check needs only
  // the sectors it reads.
  std::string take_records(const std::string& path, bool whole) {
    const int fd = open_above_standard(path.c_str(), O_RDONLY | O_NOCTTY);
    const bool read = fd >= 0 && read_whole_file(fd, file_);
    const int read_errno = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    if (!read) {
      return "cannot read " + path + ": " + errno_text(read_errno);
    }
    std::optional<ImdSectorRecords> records = imd_sector_records(file_);
    if (!records.has_value()) {
      return "cannot read " + path + " as imd: its records do not follow ImageDisk's layout";
    }
    records_ = std::move(*records);
    // A PC diskette numbers its sectors from 1, and its first track holds a track's worth:
    // a geometry libdsk took from a damaged first track would put every later sector one
    // place off.
    const auto first_track =
        std::count_if(records_.all().begin(), records_.all().end(), [&](const auto& r) {
          return r.first >= imd_sector_key(0, 0, 1) &&
                 r.first <= imd_sector_key(0, 0, geometry_.dg_sectors);
        });
    if (geometry_.dg_secbase != 1 || static_cast<uint64_t>(first_track) != geometry_.dg_sectors) {
      return "cannot read " + path + " as imd: its first track does not hold sectors 1 to " +
             std::to_string(geometry_.dg_sectors);
    }
    checking_ = true;
    if (!whole) {
      return {};
    }
    const QuietStandardError quiet;
    for (uint64_t lba = 0; lba < reads_.size(); ++lba) {
      if (this->read(lba) == DSK_ERR_CORRUPT) {
        return "cannot read " + path + " as imd: sector " + std::to_string(lba) +
               " does not read as its record says";
      }
    }
    return {};
  }
  // Whether sector `lba`, read by libdsk with `answer` into bytes_, is what its record
  // in the file says.
  bool agrees(uint64_t lba, dsk_err_t answer) const {
    const Chs at = chs_of(geometry_, lba);
    const ImdSectorRecord* record = records_.find(imd_sector_key(at.cylinder, at.head, at.sector));
    const uint8_t type = record != nullptr ? record->type : uint8_t{0};
    if (answer == DSK_ERR_OK) {
      if (record == nullptr) {
        return false;  // data where the file has no record
      }
      const ImdSectorRecord& r = *record;
      const uint8_t* got = bytes_.get() + (lba * kSectorBytes);
      const auto stored = file_.begin() + static_cast<std::ptrdiff_t>(r.data);
      return type >= 1 && type <= 4 && r.bytes == kSectorBytes &&
             (type % 2 == 1
                  ? std::equal(got, got + kSectorBytes, stored)
                  : std::all_of(got, got + kSectorBytes, [&](uint8_t b) { return b == *stored; }));
    }
    if (answer == DSK_ERR_DATAERR) {
      return type >= 5;
    }
    return status_of(answer) != kDiskSectorNotFound || type == 0;
  }
  // libdsk takes an image's geometry from its boot record where the image's own tracks can
  // say otherwise (tracks of 18 sectors under a boot record that says 9): every sector
  // would then be looked for, and written, in the wrong place. When track 0 holds a sector
  // past the geometry's last, the tracks are counted instead: the sectors of track 0, its
  // second side, and the cylinders whose first sector is there.
  void follow_the_tracks(DSK_GEOMETRY& g) const {
    DSK_GEOMETRY wide = g;
    wide.dg_sectors = 255;
    wide.dg_heads = 2;
    wide.dg_cylinders = 1024;
    std::array<uint8_t, kSectorBytes> probe{};
    const QuietStandardError quiet;
    const auto present = [&](dsk_pcyl_t cylinder, dsk_phead_t head, dsk_psect_t sector) {
      const dsk_err_t e = dsk_pread(dsk_->get(), &wide, probe.data(), cylinder, head, sector);
      return e == DSK_ERR_OK || e == DSK_ERR_DATAERR || e == DSK_ERR_NODATA;
    };
    if (!present(0, 0, g.dg_secbase + g.dg_sectors)) {
      return;
    }
    dsk_psect_t sectors = g.dg_sectors;
    while (sectors < 255 && present(0, 0, g.dg_secbase + sectors)) {
      ++sectors;
    }
    dsk_pcyl_t cylinders = 0;
    for (dsk_pcyl_t c = 0; c < wide.dg_cylinders; ++c) {
      if (present(c, 0, g.dg_secbase)) {
        cylinders = c + 1;
      }
    }
    g.dg_sectors = sectors;
    g.dg_heads = present(0, 1, g.dg_secbase) ? 2 : 1;
    g.dg_cylinders = std::max<dsk_pcyl_t>(cylinders, 1);
  }

  // libdsk's name of the driver that opened it.
  const std::string& driver() const { return driver_; }
  const DSK_GEOMETRY& geometry() const { return geometry_; }
  uint64_t size_bytes() const { return size_; }
  // What the read of logical sector `lba` (one on the medium) answers.
  dsk_err_t read(uint64_t lba) {
    if (!loaded_[lba]) {
      const Chs at = chs_of(geometry_, lba);
      uint8_t* data = bytes_.get() + (lba * kSectorBytes);
      const QuietStandardError quiet;
      reads_[lba] = dsk_pread(dsk_->get(), &geometry_, data, at.cylinder, at.head, at.sector);
      if (checking_ && !agrees(lba, reads_[lba])) {
        reads_[lba] = DSK_ERR_CORRUPT;
      }
      if (reads_[lba] == DSK_ERR_DATAERR) {
        // What the flux reader got of the sector is kept for a copy to record again.
        recorded_.emplace(lba, std::vector<uint8_t>(data, data + kSectorBytes));
      }
      if (reads_[lba] != DSK_ERR_OK) {
        // A recorded error's bytes are not data; none of them is shown or compared.
        std::fill_n(data, kSectorBytes, uint8_t{0});
      }
      loaded_[lba] = true;
    }
    return reads_[lba];
  }
  // The bytes of `count` sectors from `lba`, each read first.
  std::span<const uint8_t> sectors(uint64_t lba, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      read(lba + i);
    }
    return std::span<const uint8_t>(bytes_.get() + (lba * kSectorBytes), count * kSectorBytes);
  }
  // The bytes the container holds of a sector read with a data error (zeros when it holds
  // none); the sector has been read.
  std::span<const uint8_t> recorded_bytes(uint64_t lba) const {
    static const std::vector<uint8_t> kNone(kSectorBytes, 0);
    const auto it = recorded_.find(lba);
    return it != recorded_.end() ? it->second : kNone;
  }
  // Sector `lba` is to be asked of libdsk again.
  void forget(uint64_t lba) { loaded_[lba] = false; }
  // `count` sectors from `lba` now hold `data`, read whole.
  void mark_written(uint64_t lba, std::span<const uint8_t> data) {
    std::copy(data.begin(), data.end(), bytes_.get() + (lba * kSectorBytes));
    for (std::size_t i = 0; i < data.size() / kSectorBytes; ++i) {
      reads_[lba + i] = DSK_ERR_OK;
      loaded_[lba + i] = true;
      recorded_.erase(lba + i);
    }
  }

 private:
  std::unique_ptr<DskHandle> dsk_;
  std::string driver_;
  DSK_GEOMETRY geometry_{};
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t size_ = 0;
  std::vector<dsk_err_t> reads_;
  std::vector<bool> loaded_;
  std::map<uint64_t, std::vector<uint8_t>> recorded_;
  // An ImageDisk file's bytes and sector records, each sector read checked against its
  // record (take_records).
  bool checking_ = false;
  std::vector<uint8_t> file_;
  ImdSectorRecords records_;
};

// The whole medium of `contents` as an ImageDisk file: every track of its geometry, a
// sector read with a data error recorded as one (05h, its bytes as the container had
// them), one missing or not to be read as unavailable (00h), a sector of one repeated byte
// compressed (02h) as ImageDisk writes it.
std::vector<uint8_t> imd_image(Contents& contents, const std::string& source) {
  const DSK_GEOMETRY& g = contents.geometry();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &local);
  const std::string base = source.substr(source.rfind('/') + 1);
  std::string header =
      std::string("IMD 1.18: ") + stamp + "\r\nquelby: a repaired copy of " + base + "\r\n\x1a";
  std::vector<uint8_t> file(header.begin(), header.end());
  // ImageDisk's modes: 03h 500 kbit/s MFM (1.2M, 1.44M), 05h 250 kbit/s MFM (360K, 720K).
  const uint8_t mode = g.dg_sectors >= 15 ? 0x03 : 0x05;
  uint64_t lba = 0;
  for (uint32_t c = 0; c < g.dg_cylinders; ++c) {
    for (uint32_t h = 0; h < g.dg_heads; ++h) {
      file.insert(file.end(), {mode, static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                               static_cast<uint8_t>(g.dg_sectors), 0x02});
      for (uint32_t k = 0; k < g.dg_sectors; ++k) {
        file.push_back(static_cast<uint8_t>(k + g.dg_secbase));
      }
      for (uint32_t k = 0; k < g.dg_sectors; ++k, ++lba) {
        const dsk_err_t read = contents.read(lba);
        const std::span<const uint8_t> data =
            read == DSK_ERR_DATAERR ? contents.recorded_bytes(lba) : contents.sectors(lba, 1);
        if (read != DSK_ERR_OK && read != DSK_ERR_DATAERR) {
          file.push_back(0x00);
        } else if (std::all_of(data.begin(), data.end(), [&](uint8_t b) { return b == data[0]; })) {
          file.push_back(read == DSK_ERR_OK ? 0x02 : 0x06);
          file.push_back(data[0]);
        } else {
          file.push_back(read == DSK_ERR_OK ? 0x01 : 0x05);
          file.insert(file.end(), data.begin(), data.end());
        }
      }
    }
  }
  return file;
}

class DskDrive : public Drive {
 public:
  DskDrive(std::string path, bool read_only, std::string format, std::string output);
  ~DskDrive() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  DskDrive(const DskDrive&) = delete;
  DskDrive& operator=(const DskDrive&) = delete;
  std::string io_error() const override { return ready() ? io_error_ : open_error_; }
  std::string name() const override { return path_; }
  std::string format_name() const override { return format_; }
  std::string read_only_reason() const override {
    return ready() && !writable_ && listed(kReadOnlyContainers, format_) && !asked_read_only_
               ? "TeleDisk images are read-only; `--output FILE` writes a repaired copy"
               : std::string();
  }
  bool unchanged() const override;
  /// Asked to find the format, libdsk found no container in the file.
  bool not_container() const { return not_container_; }

 protected:
  bool ready() const override { return fd_ >= 0; }
  bool writable() const override { return writable_; }
  uint64_t size_bytes() const override { return contents_.size_bytes(); }
  Geometry geometry() const override {
    const DSK_GEOMETRY& g = contents_.geometry();
    return {static_cast<uint16_t>(g.dg_heads), static_cast<uint16_t>(g.dg_sectors),
            static_cast<uint32_t>(g.dg_cylinders), kSectorBytes};
  }
  std::optional<uint8_t> known_status(DiskOp op, uint64_t lba) const override;
  bool read_at(uint64_t offset, std::span<uint8_t> data) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;

 private:
  bool fail(std::string why) {
    io_error_ = std::move(why);
    return false;
  }
  void remember_file();
  // A write with an output: the copy written whole from what the drive holds.
  bool write_output(uint64_t offset, std::span<const uint8_t> data);

  std::string path_;
  std::string output_;
  bool output_written_ = false;  // the drive is over the copy at output_ now
  std::string format_;
  std::string open_error_;
  std::string io_error_;
  int fd_ = -1;  // the file under the lock, as last read or written
  bool writable_ = false;
  bool asked_read_only_ = false;
  bool not_container_ = false;
  // Read as transfers ask (known_status() too, which is const).
  mutable Contents contents_;
  // The file as last seen: another program's rewrite changes one of these.
  uint64_t file_bytes_ = 0;
  struct timespec modified_ {};
};

DskDrive::DskDrive(std::string path, bool read_only, std::string format, std::string output)
    : path_(std::move(path)),
      output_(std::move(output)),
      format_(std::move(format)),
      asked_read_only_(read_only) {
  const std::vector<std::string> known = container_formats();
  if (!format_.empty() && std::find(known.begin(), known.end(), format_) == known.end()) {
    open_error_ = "unknown image format '" + format_ + "' ('quelby --help' lists them)";
    return;
  }
  // With an output the image is only read: the copy is the file written.
  int fd =
      read_only || !output_.empty() ? -1 : open_above_standard(path_.c_str(), O_RDWR | O_NOCTTY);
  bool writable = fd >= 0;
  if (fd < 0) {
    fd = open_above_standard(path_.c_str(), O_RDONLY | O_NOCTTY);
  }
  if (fd < 0) {
    open_error_ = "cannot open " + path_ + ": " + errno_text(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    open_error_ = "cannot open " + path_ + ": not a container image file";
    ::close(fd);
    return;
  }
  if (std::string why = lock_image(fd, path_, read_only); !why.empty()) {
    open_error_ = std::move(why);
    ::close(fd);
    return;
  }
  // libdsk opens the file by its name: it must still be the one locked once read.
  std::string why = contents_.open(path_, format_.empty() ? nullptr : format_.c_str(),
                                   !read_only || !output_.empty());
  if (format_.empty() && (!why.empty() || listed(kNotContainers, contents_.driver()))) {
    not_container_ = true;  // its raw drivers take any file
    ::close(fd);
    return;
  }
  if (format_.empty()) {
    format_ = contents_.driver();
  }
  struct stat named {};
  if (why.empty() && (::stat(path_.c_str(), &named) != 0 || !same_file(named, st))) {
    why = path_ + " was replaced while it was read";
  }
  if (why.empty() && !output_.empty()) {
    why = new_file_refusal(output_);
  }
  if (!why.empty()) {
    open_error_ = why;
    ::close(fd);
    return;
  }
  fd_ = fd;
  writable_ = output_.empty() ? writable && !listed(kReadOnlyContainers, format_) : !read_only;
  remember_file();
}

void DskDrive::remember_file() {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    file_bytes_ = static_cast<uint64_t>(st.st_size);
    modified_ = st.st_mtim;
  }
}

bool DskDrive::unchanged() const {
  if (fd_ < 0) {
    return true;
  }
  struct stat open_file {};
  struct stat named {};
  const std::string& medium = output_written_ ? output_ : path_;
  if (::fstat(fd_, &open_file) != 0 || ::stat(medium.c_str(), &named) != 0) {
    return false;
  }
  // The sectors are read from the file once, so a rewrite in place shows only in its
  // size and time of change, not in sectors read again.
  return same_file(named, open_file) && static_cast<uint64_t>(open_file.st_size) == file_bytes_ &&
         open_file.st_mtim.tv_sec == modified_.tv_sec &&
         open_file.st_mtim.tv_nsec == modified_.tv_nsec;
}

std::optional<uint8_t> DskDrive::known_status(DiskOp op, uint64_t lba) const {
  const dsk_err_t read =
      lba < contents_.size_bytes() / kSectorBytes ? contents_.read(lba) : DSK_ERR_OK;
  // A sector read with an error is there to be written whole again, and so is one whose
  // ImageDisk record holds no data; one whose address the container lacks is not.
  // A copy written whole (--output) records every sector again.
  const bool rewritable =
      read == DSK_ERR_DATAERR || (read == DSK_ERR_NODATA && format_ == "imd") || !output_.empty();
  if (read == DSK_ERR_OK || (op == DiskOp::kWrite && rewritable)) {
    return std::nullopt;
  }
  return status_of(read);
}

bool DskDrive::read_at(uint64_t offset, std::span<uint8_t> data) {
  if (offset > contents_.size_bytes() || data.size() > contents_.size_bytes() - offset) {
    return fail("the image ends early");
  }
  const std::span<const uint8_t> sectors =
      contents_.sectors(offset / kSectorBytes, data.size() / kSectorBytes);
  std::copy(sectors.begin(), sectors.end(), data.begin());
  return true;
}

// libdsk writes a container out whole, in place, when it is closed: a failure then would
// leave the image half-written. So the sectors go into a copy of the file beside it, which
// is read back, put on stable storage and locked before it takes the image's name; until
// that rename the image is untouched, and after it the image is the new one whole.
bool DskDrive::write_output(uint64_t offset, std::span<const uint8_t> data) {
  if (!unchanged()) {
    return fail((output_written_ ? output_ : path_) + " was changed by another program");
  }
  const uint64_t first = offset / kSectorBytes;
  const std::size_t count = data.size() / kSectorBytes;
  const uint64_t sectors = contents_.size_bytes() / kSectorBytes;
  // What the drive holds with the write in it; the sectors of the write read whole after.
  Contents& held = contents_;
  std::vector<dsk_err_t> was(count);
  std::vector<uint8_t> old(data.size());
  for (std::size_t i = 0; i < count; ++i) {
    was[i] = held.read(first + i);
  }
  const std::span<const uint8_t> before = held.sectors(first, count);
  std::copy(before.begin(), before.end(), old.begin());
  held.mark_written(first, data);
  const OutputKind kind = output_kind(output_, true);
  std::vector<uint8_t> file;
  std::string why;
  if (kind == OutputKind::kRaw) {
    for (uint64_t lba = 0; lba < sectors && why.empty(); ++lba) {
      if (held.read(lba) != DSK_ERR_OK) {
        why = "sector " + std::to_string(lba) + " of " + path_ +
              " is recorded as unreadable, which a raw image cannot record; nothing written "
              "(an " +
              "ImageDisk copy, not named .img, keeps the record)";
      }
    }
    if (why.empty()) {
      const std::span<const uint8_t> all = held.sectors(0, sectors);
      file.assign(all.begin(), all.end());
    }
  } else {
    file = imd_image(held, path_);
  }
  const auto check = [&](int fd, const std::string& temporary, std::string& problem) {
    if (!write_whole_file(fd, file)) {
      problem = "cannot write " + output_ + ": " + errno_text(errno);
      return false;
    }
    bool same = false;
    if (kind == OutputKind::kRaw) {
      std::vector<uint8_t> back;
      same = read_whole_file(fd, back) && back == file;
    } else {
      // The copy is read back as libdsk reads ImageDisk.
      Contents back;
      if (std::string e = back.open(temporary, "imd", false); !e.empty()) {
        problem = "the copy written to " + output_ + " cannot be read back: " + e;
        return false;
      }
      same = back.size_bytes() == held.size_bytes();
      for (uint64_t lba = 0; same && lba < sectors; ++lba) {
        same = recorded_as(back.read(lba)) == recorded_as(held.read(lba)) &&
               std::ranges::equal(back.sectors(lba, 1), held.sectors(lba, 1));
      }
    }
    if (!same) {
      problem = "the copy written to " + output_ + " did not read back as written";
    }
    return same;
  };
  const NewFile made =
      why.empty() ? write_file_whole(output_, output_written_, check) : NewFile{-1, why};
  if (made.fd < 0) {
    // The drive holds what the medium holds: the sectors as they were before.
    held.mark_written(first, old);
    for (std::size_t i = 0; i < count; ++i) {
      if (was[i] != DSK_ERR_OK) {
        held.forget(first + i);
      }
    }
    return fail(made.error);
  }
  ::close(fd_);
  fd_ = made.fd;
  output_written_ = true;
  remember_file();
  return made.error.empty() || fail(made.error);
}

bool DskDrive::write_at(uint64_t offset, std::span<const uint8_t> data) {
  if (!output_.empty()) {
    return write_output(offset, data);
  }
  if (!unchanged()) {
    return fail(path_ + " was changed by another program");
  }
  const std::size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string temporary = folder + "/.quelby-" + base.substr(0, 180) + "-XXXXXX.partial";
  const int fd = ::mkostemps(temporary.data(), 8, O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot write beside " + path_ + ": " + errno_text(errno));
  }
  bool done = false;
  // Every way out before the rename takes the copy away again.
  struct Cleanup {
    const std::string& name;
    int fd;
    bool& done;
    ~Cleanup() {
      if (!done) {
        ::unlink(name.c_str());
        ::close(fd);
      }
    }
  } cleanup{temporary, fd, done};

  std::vector<uint8_t> file;
  struct stat original {};
  if (!read_whole_file(fd_, file) || ::fstat(fd_, &original) != 0) {
    return fail("cannot read " + path_ + ": " + errno_text(errno));
  }
  if (!write_whole_file(fd, file) || ::fchmod(fd, original.st_mode & 07777) != 0) {
    return fail("cannot write beside " + path_ + ": " + errno_text(errno));
  }
  const DSK_GEOMETRY& g = contents_.geometry();
  const uint64_t first = offset / kSectorBytes;
  const std::size_t count = data.size() / kSectorBytes;
  std::vector<Written> written;
  {
    DskHandle dsk;
    if (const dsk_err_t e = dsk.open(temporary, format_.c_str()); e != DSK_ERR_OK) {
      return fail("cannot write " + path_ + ": " + dsk_text(e));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Chs at = chs_of(g, first + i);
      written.push_back({at, data.subspan(i * kSectorBytes, kSectorBytes)});
      const QuietStandardError quiet;
      const dsk_err_t e = dsk_pwrite(dsk.get(), &g, data.data() + i * kSectorBytes, at.cylinder,
                                     at.head, at.sector);
      if (e != DSK_ERR_OK) {
        return fail("cannot write sector " + std::to_string(first + i) + " of " + path_ + ": " +
                    dsk_text(e));
      }
    }
    if (const dsk_err_t e = dsk.close(); e != DSK_ERR_OK) {
      return fail("cannot write " + path_ + ": " + dsk_text(e));
    }
  }
  // libdsk wrote the copy by its name; the descriptor must still be that file.
  struct stat copy {};
  struct stat copy_named {};
  if (::fstat(fd, &copy) != 0 || ::stat(temporary.c_str(), &copy_named) != 0 ||
      !same_file(copy, copy_named)) {
    return fail("cannot write beside " + path_ + ": the copy was replaced");
  }
  if (format_ == "imd") {
    if (!read_whole_file(fd, file) || !mend_imd_records(file, written) ||
        !write_whole_file(fd, file)) {
      return fail("cannot write " + path_ + ": the ImageDisk records could not be mended");
    }
  }
  Contents after;
  if (std::string why = after.open(temporary, format_.c_str(), false); !why.empty()) {
    return fail(why);
  }
  if (after.size_bytes() != contents_.size_bytes()) {
    return fail("the sectors written to " + path_ + " did not read back as written");
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (after.read(first + i) != DSK_ERR_OK) {
      return fail("sector " + std::to_string(first + i) + " of " + path_ +
                  " stays recorded as unreadable in its " + format_ + " image");
    }
  }
  const std::span<const uint8_t> back = after.sectors(first, count);
  if (!std::equal(data.begin(), data.end(), back.begin())) {
    return fail("the sectors written to " + path_ + " did not read back as written");
  }
  if (::fsync(fd) != 0) {
    return fail("cannot write " + path_ + ": " + errno_text(errno));
  }
  // The copy is locked before it has the name, so no other program can take it between.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail("cannot lock the copy of " + path_ + ": " + errno_text(errno));
  }
  if (!unchanged()) {
    return fail(path_ + " was changed by another program");
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    return fail("cannot write " + path_ + ": " + errno_text(errno));
  }
  done = true;
  ::close(fd_);
  fd_ = fd;
  contents_ = std::move(after);
  remember_file();
  const int folder_fd = open_above_standard(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const bool synced = folder_fd >= 0 && ::fsync(folder_fd) == 0;
  const int error = errno;
  if (folder_fd >= 0) {
    ::close(folder_fd);
  }
  if (!synced) {
    return fail("cannot write the folder of " + path_ + ": " + errno_text(error));
  }
  return true;
}

}  // namespace

std::vector<std::string> container_formats() {
  std::vector<std::string> names;
  for (int i = 0;; ++i) {
    char* name = nullptr;
    if (dsk_type_enum(i, &name) != DSK_ERR_OK || name == nullptr) {
      break;
    }
    if (!listed(kNotContainers, name)) {
      names.emplace_back(name);
    }
  }
  return names;
}

std::unique_ptr<Drive> open_container_drive(const std::string& path, bool read_only,
                                            const std::string& format, const std::string& output) {
  auto drive = std::make_unique<DskDrive>(path, read_only, format, output);
  if (drive->not_container()) {
    return nullptr;
  }
  return drive;
}

}  // namespace platform
