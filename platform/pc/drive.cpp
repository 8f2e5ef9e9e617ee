// CHS and logical block addressing, bounds and status codes shared by every drive, and the geometry
// of a raw diskette image.
#include <algorithm>
#include <iterator>

#include "machine.h"

namespace platform {
namespace {

// Diskette sizes and their geometry; any other size is taken as 1.44M.
struct SizeGeometry {
  uint64_t size_bytes;
  Geometry geometry;
};
// clang-format off
constexpr SizeGeometry kGeometries[] = {
  // size           heads  sectors per track
  {  163840,       { 1,     8 } },  // 160K
  {  184320,       { 1,     9 } },  // 180K
  {  327680,       { 2,     8 } },  // 320K
  {  368640,       { 2,     9 } },  // 360K
  {  737280,       { 2,     9 } },  // 720K
  { 1228800,       { 2,    15 } },  // 1.2M
  { 1474560,       { 2,    18 } },  // 1.44M
  { 1720320,       { 2,    21 } },  // 1.68M (DMF)
  { 2949120,       { 2,    36 } },  // 2.88M
};
// clang-format on
constexpr Geometry kDefaultGeometry{2, 18};

}  // namespace

Geometry geometry_for_size(uint64_t size_bytes) {
  Geometry geometry = kDefaultGeometry;
  for (const SizeGeometry& g : kGeometries) {
    if (g.size_bytes == size_bytes) {
      geometry = g.geometry;
      break;
    }
  }
  const uint64_t per_cylinder = uint64_t{geometry.heads} * geometry.sectors_per_track;
  geometry.cylinders =
      static_cast<uint32_t>(std::max<uint64_t>(1, size_bytes / kSectorBytes / per_cylinder));
  return geometry;
}

bool known_raw_size(uint64_t size_bytes) {
  return std::any_of(std::begin(kGeometries), std::end(kGeometries),
                     [size_bytes](const SizeGeometry& g) { return g.size_bytes == size_bytes; });
}

std::optional<Geometry> Drive::parameters() const {
  if (!ready()) {
    return std::nullopt;
  }
  const Geometry g = geometry();
  if (g.heads == 0 || g.sectors_per_track == 0 || g.cylinders == 0 || g.sector_bytes == 0) {
    return std::nullopt;
  }
  return g;
}

TransferResult Drive::transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                               uint8_t count, std::span<uint8_t> buffer) {
  const std::optional<Geometry> g = parameters();
  if (!g.has_value()) {
    return {kDiskNotReady, 0};
  }
  if (sector == 0 || count == 0) {
    return {kDiskBadRequest, 0};
  }
  // The sector number is not held to the track: a transfer runs on over consecutive
  // logical sectors, past the end of a track if it must.
  const uint64_t lba =
      (static_cast<uint64_t>(cylinder) * g->heads + head) * g->sectors_per_track + sector - 1;
  const BlockResult result = move_blocks(op, *g, lba, count, buffer);
  return {result.status, static_cast<uint8_t>(result.moved)};
}

BlockResult Drive::read_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer) {
  const std::optional<Geometry> g = parameters();
  if (!g.has_value()) {
    return {kDiskNotReady, 0};
  }
  if (count == 0) {
    return {kDiskBadRequest, 0};
  }
  return move_blocks(DiskOp::kRead, *g, lba, count, buffer);
}

BlockResult Drive::write_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer) {
  const std::optional<Geometry> g = parameters();
  if (!g.has_value()) {
    return {kDiskNotReady, 0};
  }
  if (count == 0) {
    return {kDiskBadRequest, 0};
  }
  return move_blocks(DiskOp::kWrite, *g, lba, count, buffer);
}

BlockResult Drive::move_blocks(DiskOp op, const Geometry& g, uint64_t lba, uint32_t count,
                               std::span<uint8_t> buffer) {
  const std::size_t bytes = static_cast<std::size_t>(count) * g.sector_bytes;
  if (bytes > buffer.size()) {
    return {kDiskBufferTooSmall, 0};
  }
  const uint64_t sectors_on_medium = size_bytes() / g.sector_bytes;
  // Checked as a difference: an LBA near 2^64 must not wrap round to a small one.
  if (lba > sectors_on_medium || count > sectors_on_medium - lba) {
    return {kDiskSectorNotFound, 0};
  }
  if (op == DiskOp::kWrite && !writable()) {
    return {kDiskWriteProtected, 0};
  }
  uint32_t whole = count;  // sectors before the first of known status
  std::optional<uint8_t> known;
  for (uint32_t i = 0; i < count && !known.has_value(); ++i) {
    known = known_status(op, lba + i);
    if (known.has_value()) {
      whole = i;
    }
  }
  // A read gives the sectors it could, AL counting them; a write known to fail part-way
  // is not begun, so that no save leaves a copy half old, half new.
  if (known.has_value() && op == DiskOp::kWrite) {
    return {*known, 0};
  }
  if (whole > 0) {
    const std::span<uint8_t> data = buffer.first(static_cast<std::size_t>(whole) * g.sector_bytes);
    const uint64_t offset = lba * g.sector_bytes;
    if (!(op == DiskOp::kRead ? read_at(offset, data) : write_at(offset, data))) {
      return {kDiskIoError, 0};
    }
  }
  if (known.has_value()) {
    return {*known, static_cast<uint16_t>(whole)};
  }
  return {kDiskOk, static_cast<uint16_t>(count)};
}

}  // namespace platform
