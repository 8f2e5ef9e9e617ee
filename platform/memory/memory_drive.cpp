// The memory drive of the tests: bytes in memory, and the failures a test plans.
#include <algorithm>

#include "memory_machine.h"

namespace platform {

// Sources of failure are tried in a fixed order: the failure planned for this request's number,
// then the one-shot failure of the operation, then a bad sector, then the real transfer. One that
// is passed over is not used up, so a one-shot failure waits for a later request when a planned
// one comes first.
TransferResult MemoryDrive::transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                                     uint8_t count, std::span<uint8_t> buffer) {
  // The size of requests_ is this request's number, counted from 0, because the request is
  // recorded only at the end.
  if (outside_.has_value() && outside_->number == requests_.size()) {
    // Moved out and cleared before the call, so the action runs once and whatever it does cannot
    // disturb the object being run.
    const Outside outside = std::move(*outside_);
    outside_.reset();
    outside.act(bytes_);
  }
  TransferResult result;
  std::optional<uint8_t>& failure = failures_[static_cast<int>(op)];
  if (planned_.has_value() && planned_->number == requests_.size()) {
    const PlannedFailure planned = *planned_;
    planned_.reset();
    // The sectors before the failure really move: with 3 planned and a count of 9, three are
    // transferred and the result has the planned status with 3 moved. If those three fail
    // themselves, the planned status stays and 0 is reported.
    const auto moved = std::min(planned.moved, count);
    const TransferResult part =
        moved == 0 ? TransferResult{} : pass(op, cylinder, head, sector, moved, buffer);
    result = {planned.status, part.status == kDiskOk ? part.moved : uint8_t{0}};
  } else if (failure.has_value()) {
    result = {*failure, 0};
    // The reference is to the slot in failures_, so this clears it for block requests too, which
    // use the same slots.
    failure.reset();
  } else if (BadSector* bad = sector == 0
                                  ? nullptr
                                  : first_bad_sector(op, lba_of(cylinder, head, sector), count)) {
    // A request from LBA 10 for 5 sectors with LBA 12 bad moves 2, then fails. The difference is
    // below count, so it fits the narrow type.
    const auto before = static_cast<uint8_t>(bad->lba - lba_of(cylinder, head, sector));
    const TransferResult part =
        before == 0 ? TransferResult{} : pass(op, cylinder, head, sector, before, buffer);
    result = {bad->status, part.status == kDiskOk ? part.moved : uint8_t{0}};
    // A count of 2 fails two reads, then becomes -1, which first_bad_sector skips. It must not
    // rest at 0, since a sector that starts at 0 fails for good.
    if (bad->times_left > 0 && --bad->times_left == 0) {
      bad->times_left = -1;  // mended
    }
  } else {
    result = pass(op, cylinder, head, sector, count, buffer);
  }
  requests_.push_back({op, cylinder, head, sector, count, result.status});
  return result;
}

// Block requests are numbered by block_requests_, reads and writes together, apart from the
// requests of transfer.
void MemoryDrive::act_outside_before_block() {
  if (outside_blocks_.has_value() && outside_blocks_->number == block_requests_.size()) {
    const Outside outside = std::move(*outside_blocks_);
    outside_blocks_.reset();
    outside.act(bytes_);
  }
}

// The same order as transfer, without planned failures: a one-shot read failure comes first and
// leaves the bad sectors' counts alone.
BlockResult MemoryDrive::read_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer) {
  act_outside_before_block();
  BlockResult result;
  std::optional<uint8_t>& failure = failures_[static_cast<int>(DiskOp::kRead)];
  if (failure.has_value()) {
    result = {*failure, 0};
    failure.reset();
  } else if (BadSector* bad = first_bad_sector(DiskOp::kRead, lba, count)) {
    const auto before = static_cast<uint16_t>(bad->lba - lba);
    const BlockResult part =
        before == 0 ? BlockResult{} : pass_blocks(DiskOp::kRead, lba, before, buffer);
    result = {bad->status, part.status == kDiskOk ? part.moved : uint16_t{0}};
    if (bad->times_left > 0 && --bad->times_left == 0) {
      bad->times_left = -1;  // mended
    }
  } else {
    result = pass_blocks(DiskOp::kRead, lba, count, buffer);
  }
  block_requests_.push_back({lba, count, result.status});
  return result;
}

BlockResult MemoryDrive::write_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer) {
  act_outside_before_block();
  BlockResult result;
  std::optional<uint8_t>& failure = failures_[static_cast<int>(DiskOp::kWrite)];
  const BadSector* bad = nullptr;
  for (const BadSector& b : bad_writes_) {
    // Comparing the difference, once b.lba is known not to be below lba, avoids an overflow in lba
    // + count. The lowest match wins whatever the list's order, as the sectors before it must
    // still be written.
    if (b.lba >= lba && b.lba - lba < count && (bad == nullptr || b.lba < bad->lba)) {
      bad = &b;
    }
  }
  if (failure.has_value()) {
    result = {*failure, 0};
    failure.reset();
  } else if (bad != nullptr) {
    const auto before = static_cast<uint16_t>(bad->lba - lba);
    const BlockResult part =
        before == 0 ? BlockResult{} : pass_blocks(DiskOp::kWrite, lba, before, buffer);
    // Unlike a bad sector for reading, this entry has no count run down here, so it fails each
    // write that reaches it.
    result = {bad->status, part.status == kDiskOk ? part.moved : uint16_t{0}};
  } else {
    result = pass_blocks(DiskOp::kWrite, lba, count, buffer);
  }
  block_requests_.push_back({lba, count, result.status, DiskOp::kWrite});
  return result;
}

TransferResult MemoryDrive::pass(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                                 uint8_t count, std::span<uint8_t> buffer) {
  // The qualified call goes to the base class's version; an unqualified one would come back to the
  // override and recurse.
  return medium_ ? medium_->transfer(op, cylinder, head, sector, count, buffer)
                 : Drive::transfer(op, cylinder, head, sector, count, buffer);
}

BlockResult MemoryDrive::pass_blocks(DiskOp op, uint64_t lba, uint16_t count,
                                     std::span<uint8_t> buffer) {
  if (medium_) {
    return op == DiskOp::kRead ? medium_->read_blocks(lba, count, buffer)
                               : medium_->write_blocks(lba, count, buffer);
  }
  return op == DiskOp::kRead ? Drive::read_blocks(lba, count, buffer)
                             : Drive::write_blocks(lba, count, buffer);
}

// A medium comes first, then the sparse store, then the plain bytes; a medium that cannot tell its
// size counts as 0 bytes.
uint64_t MemoryDrive::size_bytes() const {
  if (medium_) {
    return medium_->medium_bytes().value_or(0);
  }
  return sparse_ ? sparse_->size() : bytes_.size();
}

Geometry MemoryDrive::geometry() const {
  if (medium_) {
    return medium_->parameters().value_or(Geometry{0, 0, 0, 0});
  }
  // A recorded geometry wins over the one derived from the size.
  return recorded_.value_or(geometry_for_size(size_bytes()));
}

// Over a medium only what it records of a sector is known here; its writes' statuses are
// the medium's own transfer's.
std::optional<uint8_t> MemoryDrive::known_status(DiskOp op, uint64_t lba) const {
  return medium_ && op == DiskOp::kRead ? medium_->recorded_status(lba) : std::nullopt;
}

uint64_t MemoryDrive::lba_of(uint8_t cylinder, uint8_t head, uint8_t sector) const {
  const Geometry g = geometry();
  // With 2 heads and 18 sectors per track, cylinder 1, head 0, sector 1 is (1 * 2 + 0) * 18 + 1 -
  // 1 = 36.
  return (static_cast<uint64_t>(cylinder) * g.heads + head) * g.sectors_per_track + sector - 1;
}

// Finds the lowest bad sector still failing in the range, or nullptr. The pointer is into
// bad_sectors_ so that the caller can run down times_left in place.
MemoryDrive::BadSector* MemoryDrive::first_bad_sector(DiskOp op, uint64_t lba, uint32_t count) {
  if (op != DiskOp::kRead) {
    return nullptr;
  }
  BadSector* first = nullptr;
  for (BadSector& bad : bad_sectors_) {
    if (bad.times_left >= 0 && bad.lba >= lba && bad.lba < lba + count &&
        (first == nullptr || bad.lba < first->lba)) {
      first = &bad;
    }
  }
  return first;
}

void SparseBytes::read(uint64_t offset, std::span<uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t within = at % kChunkBytes;
    // Each step stops at the chunk's end: a read starting 100 bytes before it takes 100 bytes, and
    // the next step starts at the following chunk.
    const auto n =
        static_cast<std::size_t>(std::min<uint64_t>(kChunkBytes - within, out.size() - done));
    const auto chunk = chunks_.find(at / kChunkBytes);
    if (chunk == chunks_.end()) {
      // A chunk never written reads as zeros and is not created by the read.
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), n, uint8_t{0});
    } else {
      std::copy_n(chunk->second.begin() + static_cast<std::ptrdiff_t>(within), n,
                  out.begin() + static_cast<std::ptrdiff_t>(done));
    }
    done += n;
  }
}

void SparseBytes::write(uint64_t offset, std::span<const uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    const uint64_t at = offset + done;
    const uint64_t within = at % kChunkBytes;
    const auto n =
        static_cast<std::size_t>(std::min<uint64_t>(kChunkBytes - within, in.size() - done));
    std::vector<uint8_t>& chunk = chunks_[at / kChunkBytes];
    // A new chunk is filled with zeros here, so the bytes around a partial write read as zero; one
    // that already has its full length is left as it is.
    chunk.resize(kChunkBytes);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(done), n,
                chunk.begin() + static_cast<std::ptrdiff_t>(within));
    done += n;
  }
}

bool MemoryDrive::read_at(uint64_t offset, std::span<uint8_t> data) {
  if (sparse_) {
    sparse_->read(offset, data);
    return true;
  }
  // The range must lie within bytes_; nothing here checks it.
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), data.size(), data.begin());
  return true;
}

bool MemoryDrive::write_at(uint64_t offset, std::span<const uint8_t> data) {
  if (sparse_) {
    sparse_->write(offset, data);
    return true;
  }
  // Overwrites in place and never grows bytes_, so the size, and a geometry derived from it, stay
  // the same.
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

}  // namespace platform
