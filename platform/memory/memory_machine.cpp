// The in-memory machine of the tests: it records what the program asked of it.
#include "memory_machine.h"

#include <algorithm>

#include "image.h"

namespace platform {

// Plays the part of the hardware: keys come out of a queue, drives sit in two slots, and what the
// program asks for is left in public fields to be looked at afterwards. At a key moment show()
// records the screen and then runs on_key, while read_key() takes the front key or throws
// KeysExhausted when the queue is empty. Backups go into a list that read_backup() searches by
// path. The free functions at the end read characters and attributes out of a text page.
Drive* MemoryMachine::drive(uint8_t number) {
  return number < drives.size() ? drives[number].get() : nullptr;
}

void MemoryMachine::choose_drive(uint8_t number, const DriveChoice& choice) {
  // `choices` and `drives` both have two slots, so this one check covers the indexing of both.
  if (number >= choices.size()) {
    return;
  }
  choices[number] = choice;
  if (!choice.path.empty() && drives[number]) {
    drives[number]->set_name(choice.path);
  }
  if (choice.read_only && drives[number]) {
    drives[number]->set_read_only(true);
  }
}

void MemoryMachine::show(const Display& display, Moment moment) {
  if (moment != Moment::kKey) {
    return;
  }
  if (keep_pages) {
    pages_at_keys.emplace_back(display.page.begin(), display.page.end());
  }
  Display kept = display;
  kept.page = {};
  displays_at_keys.push_back(kept);
  // Runs after the recording, and gets the caller's display with its page still in place.
  if (on_key) {
    on_key(display);
  }
}

uint16_t MemoryMachine::read_key() {
  if (keys.empty()) {
    throw KeysExhausted{};
  }
  const uint16_t key = keys.front();
  keys.pop_front();
  return key;
}

BackupResult MemoryMachine::write_backup(const std::string& disk_path, const BackupPieces& pieces) {
  // Numbered from the backups already kept: with two in the list the next is backup-3.img, and a
  // failed attempt uses up no number.
  const std::string path = "backup-" + std::to_string(backups.size() + 1) + ".img";
  if (backup_error) {
    return {path, *backup_error};
  }
  std::vector<uint8_t> bytes;
  std::size_t largest = 0;
  std::span<const uint8_t> piece;
  // An empty piece marks the end; a false answer drops the bytes gathered so far and records
  // nothing.
  do {
    if (!pieces(piece)) {
      return {path, "the bytes to back up could not be had"};
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    largest = std::max(largest, piece.size());
  } while (!piece.empty());
  // Counted once the backup is whole: the transfers its pieces needed come before it.
  std::size_t transfers = 0;
  for (const auto& drive : drives) {
    transfers += drive ? drive->requests().size() : 0;
  }
  backups.push_back({path, disk_path, std::move(bytes), transfers, largest});
  return {path, ""};
}

BackupFile MemoryMachine::read_backup(const std::string& path) {
  for (const Backup& backup : backups) {
    if (backup.path == path) {
      return {backup.bytes, ""};
    }
  }
  return {{}, "No such file or directory"};
}

PathKind MemoryMachine::path_kind(const std::string& path) const { return file_path_kind(path); }

uint8_t page_char(int row, int col) { return current_display().page[cell_offset(row, col)]; }

// Each cell holds its character first and its attribute in the byte after it.
uint8_t page_attr(int row, int col) { return current_display().page[cell_offset(row, col) + 1]; }

std::string page_row(int row) { return page_row(current_display().page, row); }

std::string page_row(std::span<const uint8_t> page, int row) {
  std::string text;
  for (int col = 1; col <= kPageColumns; ++col) {
    text.push_back(static_cast<char>(page[cell_offset(row, col)]));
  }
  return text;
}

}  // namespace platform
