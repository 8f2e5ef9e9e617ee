// CHS addressing, bounds and status codes shared by every drive.
#include <algorithm>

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
  for (const SizeGeometry& g : kGeometries) {
    if (g.size_bytes == size_bytes) {
      return g.geometry;
    }
  }
  return kDefaultGeometry;
}

bool Drive::parameters(Geometry& geometry, uint32_t& cylinders) const {
  if (!ready()) {
    return false;
  }
  geometry = geometry_for_size(size_bytes());
  const uint64_t per_cylinder = uint64_t{geometry.heads} * geometry.sectors_per_track;
  cylinders =
      static_cast<uint32_t>(std::max<uint64_t>(1, size_bytes() / kSectorBytes / per_cylinder));
  return true;
}

TransferResult Drive::transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                               uint8_t count, std::span<uint8_t> buffer) {
  if (!ready()) {
    return {kDiskNotReady, 0};
  }
  if (sector == 0 || count == 0) {
    return {kDiskBadRequest, 0};
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * kSectorBytes;
  if (bytes > buffer.size()) {
    return {kDiskBufferTooSmall, 0};
  }
  const Geometry g = geometry_for_size(size_bytes());
  // The sector number is not held to the track: a transfer runs on over consecutive
  // logical sectors, past the end of a track if it must.
  const uint64_t lba =
      (static_cast<uint64_t>(cylinder) * g.heads + head) * g.sectors_per_track + sector - 1;
  const uint64_t sectors_on_medium = size_bytes() / kSectorBytes;
  if (lba + count > sectors_on_medium) {
    return {kDiskSectorNotFound, 0};
  }
  if (op == DiskOp::kWrite && !writable()) {
    return {kDiskWriteProtected, 0};
  }
  const std::span<uint8_t> data = buffer.first(bytes);
  const bool ok =
      op == DiskOp::kRead ? read_at(lba * kSectorBytes, data) : write_at(lba * kSectorBytes, data);
  if (!ok) {
    return {kDiskIoError, 0};
  }
  return {kDiskOk, count};
}

}  // namespace platform
