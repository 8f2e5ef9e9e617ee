// The in-memory machine of the tests: keys from a queue, drives held as bytes, and
// everything the program asked of it recorded. Linked by tests and the fuzz target only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "machine.h"

namespace platform {

/// Thrown by the memory machine when the program ends.
struct ProgramEnded {
  int status;
};
/// Thrown by the memory machine when the program waits for a key and none is queued.
struct KeysExhausted {};

/// A disk of any size held sparsely: 64 KB chunks, only those that hold a byte other than
/// 00 or were written; every other byte reads as 00.
class SparseBytes {
 public:
  static constexpr uint64_t kChunkBytes = 65536;
  explicit SparseBytes(uint64_t size) : size_(size) {}
  uint64_t size() const { return size_; }
  /// Bytes `offset` to `offset + out.size()`, within size().
  void read(uint64_t offset, std::span<uint8_t> out) const;
  void write(uint64_t offset, std::span<const uint8_t> in);
  /// The chunks held: what the disk costs in memory.
  std::size_t chunks() const { return chunks_.size(); }

 private:
  uint64_t size_;
  std::map<uint64_t, std::vector<uint8_t>> chunks_;  // by chunk number
};

/// A drive held as bytes, with a switch that fails the next read or write.
class MemoryDrive : public Drive {
 public:
  explicit MemoryDrive(std::vector<uint8_t> bytes, std::string name = "disk.img")
      : bytes_(std::move(bytes)), size_at_open_(bytes_.size()), name_(std::move(name)) {}
  /// A drive of a volume's size, its bytes held sparsely; bytes() stays empty.
  explicit MemoryDrive(SparseBytes sparse, std::string name = "disk.img")
      : sparse_(std::move(sparse)), size_at_open_(sparse_->size()), name_(std::move(name)) {}
  /// A drive whose medium is `medium` (a container image's drive, say): every transfer
  /// is recorded and the planned failures are met here as on bytes, and what gets through
  /// is asked of `medium`, which answers its geometry, statuses and changes; bytes() stays
  /// empty.
  explicit MemoryDrive(std::unique_ptr<Drive> medium, std::string name = "disk.img")
      : size_at_open_(0), name_(std::move(name)), medium_(std::move(medium)) {}
  /// The drive under a drive made over a medium; nullptr otherwise.
  Drive* medium() { return medium_.get(); }
  /// The sparse bytes of a drive made from them; nullptr for a drive of plain bytes.
  SparseBytes* sparse() { return sparse_ ? &*sparse_ : nullptr; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  std::string name() const override { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  /// Unchanged while the bytes keep their first size and replace() was not called (or,
  /// over a medium, while the medium says so).
  bool unchanged() const override {
    return medium_ ? !replaced_ && medium_->unchanged()
                   : !replaced_ && size_bytes() == size_at_open_;
  }
  std::string io_error() const override { return medium_ ? medium_->io_error() : std::string(); }
  std::string read_only_reason() const override {
    return medium_ ? medium_->read_only_reason() : std::string();
  }
  /// Another program puts a file of its own in the drive's place.
  void replace() { replaced_ = true; }
  /// The next transfer of kind `op` answers `status` and moves nothing.
  void fail_next(DiskOp op, uint8_t status) { failures_[static_cast<int>(op)] = status; }
  /// Transfer `number` (counting every request from 0) moves at most its first `moved`
  /// sectors and then answers `status`, as a medium that fails part-way does.
  void fail_transfer(std::size_t number, uint8_t status, uint8_t moved = 0) {
    planned_ = PlannedFailure{number, status, moved};
  }
  void set_read_only(bool read_only) { read_only_ = read_only; }
  /// The drive answers as a container image of libdsk type `format` that records the
  /// geometry `recorded`, whatever its size says.
  void set_container(std::string format, Geometry recorded) {
    format_ = std::move(format);
    recorded_ = recorded;
  }
  std::string format_name() const override { return medium_ ? medium_->format_name() : format_; }
  /// Another program acts on the disk (its bytes) just before transfer `number` (counting
  /// every request from 0), while this program is between two transfers.
  void before_transfer(std::size_t number, std::function<void(std::vector<uint8_t>&)> act) {
    outside_ = Outside{number, std::move(act)};
  }
  /// The same before transfer by logical block `number` (counting every read and write
  /// by logical block from 0).
  void before_block_transfer(std::size_t number, std::function<void(std::vector<uint8_t>&)> act) {
    outside_blocks_ = Outside{number, std::move(act)};
  }
  /// Each read that reaches logical sector `lba` moves the sectors before it and answers
  /// `status`: the next `times` reads of it, or every one when `times` is 0. Writes to it
  /// go through, as on a medium whose sector rewriting mends.
  void fail_read_at(uint64_t lba, uint8_t status, int times = 0) {
    bad_sectors_.push_back({lba, status, times});
  }
  /// Each write by logical block that reaches block `lba` writes the blocks before it and
  /// answers `status`, as a medium that fails part-way does.
  void fail_write_at(uint64_t lba, uint8_t status) { bad_writes_.push_back({lba, status, 0}); }
  void reset() override { resets_.push_back(requests_.size()); }
  /// How many transfers had been asked before each reset, in order.
  const std::vector<std::size_t>& resets() const { return resets_; }

  /// Every transfer asked of this drive, answered or not.
  struct Request {
    DiskOp op;
    uint8_t cylinder, head, sector, count;
    uint8_t status;
  };
  const std::vector<Request>& requests() const { return requests_; }
  /// Every read or write by logical block asked of this drive (the first block, the count
  /// asked).
  struct BlockRequest {
    uint64_t lba;
    uint16_t count;
    uint8_t status;
    DiskOp op = DiskOp::kRead;
  };
  const std::vector<BlockRequest>& block_requests() const { return block_requests_; }
  /// As the CHS transfer: fail_next and fail_read_at hold for it too.
  BlockResult read_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer) override;
  /// fail_next(kWrite) and fail_write_at hold for it.
  BlockResult write_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer) override;
  TransferResult transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                          std::span<uint8_t> buffer) override;

 protected:
  bool ready() const override { return !medium_ || medium_->medium_bytes().has_value(); }
  bool writable() const override { return !read_only_ && (!medium_ || !medium_->read_only()); }
  uint64_t size_bytes() const override;
  Geometry geometry() const override;
  std::optional<uint8_t> known_status(DiskOp op, uint64_t lba) const override;
  bool read_at(uint64_t offset, std::span<uint8_t> data) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;

 private:
  std::vector<uint8_t> bytes_;
  std::optional<SparseBytes> sparse_;
  struct PlannedFailure {
    std::size_t number;
    uint8_t status;
    uint8_t moved;
  };
  std::array<std::optional<uint8_t>, 2> failures_;
  std::optional<PlannedFailure> planned_;
  struct Outside {
    std::size_t number;
    std::function<void(std::vector<uint8_t>&)> act;
  };
  std::optional<Outside> outside_;
  std::optional<Outside> outside_blocks_;
  void act_outside_before_block();
  struct BadSector {
    uint64_t lba;
    uint8_t status;
    int times_left;  // 0: for ever; below 0: mended
  };
  std::vector<BadSector> bad_sectors_;
  std::vector<BadSector> bad_writes_;
  uint64_t lba_of(uint8_t cylinder, uint8_t head, uint8_t sector) const;
  // The first bad sector a read of `count` sectors from `lba` reaches, if any.
  BadSector* first_bad_sector(DiskOp op, uint64_t lba, uint32_t count);
  std::vector<Request> requests_;
  std::vector<BlockRequest> block_requests_;
  std::vector<std::size_t> resets_;
  bool read_only_ = false;
  std::size_t size_at_open_;
  std::string name_;
  bool replaced_ = false;
  std::string format_;  // "" for a raw image
  std::optional<Geometry> recorded_;
  std::unique_ptr<Drive> medium_;
  // What gets past the planned failures: the medium's transfer, or the bytes'.
  TransferResult pass(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                      std::span<uint8_t> buffer);
  BlockResult pass_blocks(DiskOp op, uint64_t lba, uint16_t count, std::span<uint8_t> buffer);
};

class MemoryMachine : public Machine {
 public:
  MemoryMachine() = default;

  uint8_t mode = 3;
  uint16_t equipment_word = 0x0001;  // one diskette drive
  std::array<std::unique_ptr<MemoryDrive>, 2> drives;
  std::deque<uint16_t> keys;
  std::array<std::optional<DriveChoice>, 2> choices;  // as the program gave them
  std::vector<std::string> output;                    // lines on standard output
  std::vector<std::string> diagnostics;               // lines for standard error
  std::vector<uint32_t> waits;                        // microseconds asked, in order
  std::vector<std::vector<uint8_t>> pages_at_keys;    // the page each time a key was awaited
  bool keep_pages = true;                             // false: pages_at_keys stays empty
  std::vector<Display> displays_at_keys;              // with these cursors (page not kept)
  /// Called when the program waits for a key, before the key is taken.
  std::function<void(const Display&)> on_key;
  int signal_holds = 0;  // holds begun
  int signals_held = 0;  // holds in force now
  /// A backup the program wrote (or one a test puts here for the program to read), and
  /// how many transfers the drives had been asked before it.
  struct Backup {
    std::string path;
    std::string disk_path;
    std::vector<uint8_t> bytes;
    std::size_t transfers = 0;
    std::size_t largest_piece = 0;  // the most bytes handed over at once
  };
  std::vector<Backup> backups;
  /// When set, every backup fails with this text.
  std::optional<std::string> backup_error;

  uint8_t video_mode() const override { return mode; }
  uint16_t equipment() const override { return equipment_word; }
  Drive* drive(uint8_t number) override;
  /// Keeps the choice; a read-only choice makes the memory drive read-only.
  void choose_drive(uint8_t number, const DriveChoice& choice) override;
  void show(const Display& display, Moment moment) override;
  uint16_t read_key() override;
  void wait(uint32_t microseconds) override { waits.push_back(microseconds); }
  void print_line(std::string_view text) override { output.emplace_back(text); }
  void diagnostic(std::string_view text) override { diagnostics.emplace_back(text); }
  void error_line(std::string_view text) override { diagnostics.emplace_back(text); }
  /// What video_mode_problem() answers.
  std::string mode_problem;
  std::string video_mode_problem() const override { return mode_problem; }
  /// What keys_from_script() answers: true acts as the headless machine's key script.
  bool scripted = false;
  bool keys_from_script() const override { return scripted; }
  /// What the name is on this system, as on the machines that run on it.
  PathKind path_kind(const std::string& path) const override;
  [[noreturn]] void exit(int status) override { throw ProgramEnded{status}; }
  void hold_signals() override {
    ++signal_holds;
    ++signals_held;
  }
  void release_signals() override { --signals_held; }
  /// Keeps the backup in `backups` as "backup-N.img", or fails with `backup_error`.
  BackupResult write_backup(const std::string& disk_path, const BackupPieces& pieces) override;
  /// One of `backups`, by its path.
  BackupFile read_backup(const std::string& path) override;
};

/// The visible page as `MemoryMachine` tests read it.
uint8_t page_char(int row, int col);  // row and column from 1
uint8_t page_attr(int row, int col);
/// Row `row` (from 1) of the visible page as text, character codes taken as bytes.
std::string page_row(int row);
/// Row `row` (from 1) of a page kept earlier (`pages_at_keys`, `Display::page`).
std::string page_row(std::span<const uint8_t> page, int row);

}  // namespace platform
