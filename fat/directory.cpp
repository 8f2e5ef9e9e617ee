// Directory entries: 8.3 names in code page 437, and VFAT long names gathered from the
// entries stored before them.
#include <algorithm>

#include "fat.h"
#include "text.h"

namespace fat {
namespace {

// Turns stored 32-byte directory records into entries with UTF-8 names. The caller passes records
// to next() in stored order. Long-name parts collect in chars_ while parts_, expected_ and
// checksum_ track the sequence between calls, and the following 8.3 record uses them up. Its long
// name counts only if the sequence is complete, the checksum matches and the text decodes;
// otherwise the name from short_name() stands in.
constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kDeleted = 0xE5;
// A name really starting with E5h is stored with 05h, as E5h marks a deleted entry.
constexpr uint8_t kStoredE5 = 0x05;
constexpr uint8_t kLastPart = 0x40;

// Drops only trailing blanks, so inner ones survive. An all-blank field appends nothing, which
// short_name() relies on to leave out the dot.
void append_part(std::string& out, std::span<const uint8_t> bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == ' ') {
    --end;
  }
  for (std::size_t i = 0; i < end; ++i) {
    text::append_utf8(out, text::cp437_code_point(bytes[i]));
  }
}

bool is_dot_entry(std::span<const uint8_t, kDirEntryBytes> r) {
  static constexpr std::string_view kDot = ".          ";
  static constexpr std::string_view kDotDot = "..         ";
  const std::string_view name(reinterpret_cast<const char*>(r.data()), 11);
  return name == kDot || name == kDotDot;
}

// Characters VFAT does not allow in a long name: controls and "*/:<>?\|.
constexpr std::array<bool, 0x80> kForbiddenAscii = [] {
  std::array<bool, 0x80> t{};
  for (int c = 0; c < 0x20; ++c) {
    t[static_cast<std::size_t>(c)] = true;
  }
  for (const char c : std::string_view("\"*/:<>?\\|")) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}();

bool forbidden_in_long_name(char16_t c) { return c < 0x80 ? kForbiddenAscii[c] : c == 0xFFFF; }

// The long name as UTF-8; empty when it is not a valid VFAT name.
std::string decode_long_name(std::span<const char16_t> chars) {
  // Every UTF-16 unit takes at most three bytes, a surrogate pair four.
  std::array<char, DirectoryReader::kMaxNameUnits * 3> text;
  std::size_t length = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char16_t c = chars[i];
    // A name that exactly fills its parts, such as 13 characters in one part, has no terminator
    // and ends with the span instead.
    if (c == 0x0000) {
      break;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= chars.size() || chars[i + 1] < 0xDC00 || chars[i + 1] > 0xDFFF) {
        return "";
      }
      // D83Dh DE00h gives 10000h + (3Dh << 10) + 200h = 1F600h.
      length += text::encode_utf8(
          0x10000 + ((char32_t{c} - 0xD800) << 10) + (chars[i + 1] - 0xDC00), &text[length]);
      ++i;
      continue;
    }
    if ((c >= 0xDC00 && c <= 0xDFFF) || forbidden_in_long_name(c)) {
      return "";
    }
    length += text::encode_utf8(c, &text[length]);
  }
  return {text.data(), length};
}

}  // namespace

std::string short_name(std::span<const uint8_t, 11> stored) {
  std::array<uint8_t, 11> name;
  std::copy(stored.begin(), stored.end(), name.begin());
  // The change is made in a copy because the checksum is taken over the bytes as stored, 05h
  // included.
  if (name[0] == kStoredE5) {
    name[0] = kDeleted;
  }
  std::string out;
  append_part(out, std::span<const uint8_t>(name).first(8));
  // Counted in UTF-8 bytes, so it can exceed 8 when code page 437 letters need several bytes each.
  const std::size_t base = out.size();
  append_part(out, std::span<const uint8_t>(name).subspan(8));
  if (out.size() > base) {
    out.insert(base, 1, '.');
  }
  return out;
}

uint8_t short_name_checksum(std::span<const uint8_t, 11> name) {
  uint8_t sum = 0;
  for (const uint8_t b : name) {
    // Rotates the 8-bit sum right by one, then adds the byte modulo 256: 81h becomes C0h, and
    // adding 41h leaves 01h.
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  }
  return sum;
}

DirectoryReader::Step DirectoryReader::next(std::span<const uint8_t, kDirEntryBytes> record,
                                            DirEntry& out) {
  const uint8_t first = record[0];
  // The reader does not remember the end, so the caller must stop here; a later record would be
  // read as usual.
  if (first == kEndOfDirectory) {
    parts_ = 0;
    return Step::kEnd;
  }
  if (first == kDeleted) {
    parts_ = 0;
    return Step::kSkip;
  }
  const uint8_t attributes = record[11];
  // Must come before the volume-label test below, as long-name parts carry that bit too.
  if ((attributes & 0x3F) == attr::kLongName) {
    const int number = first & 0x3F;
    if ((first & kLastPart) != 0) {
      // The part stored first restarts gathering, whatever came before. First byte 43h means three
      // parts: part 3 fills chars_[26] to chars_[38], then part 2 is expected.
      parts_ = (number >= 1 && number <= kMaxParts) ? number : 0;
      expected_ = number;
      checksum_ = record[13];
      chars_.fill(0xFFFF);
    } else if (parts_ == 0 || number != expected_ || record[13] != checksum_) {
      parts_ = 0;
    }
    if (parts_ != 0) {
      // Characters 1-5 at offset 1, 6-11 at offset 14, 12-13 at offset 28.
      static constexpr std::array<uint8_t, kCharsPerPart> kAt = {1,  3,  5,  7,  9,  14, 16,
                                                                 18, 20, 22, 24, 28, 30};
      char16_t* part = &chars_[static_cast<std::size_t>(number - 1) * kCharsPerPart];
      for (std::size_t i = 0; i < kAt.size(); ++i) {
        part[i] = static_cast<char16_t>(le16(record, kAt[i]));
      }
      --expected_;
    }
    return Step::kSkip;
  }
  const int parts = parts_;
  // Cleared before any return, so a gathered name can never attach to a later entry.
  parts_ = 0;
  if ((attributes & attr::kVolumeLabel) != 0 || is_dot_entry(record)) {
    return Step::kSkip;
  }
  const std::span<const uint8_t, 11> name = record.first<11>();
  out.short_name = short_name(name);
  out.name.clear();
  // expected_ reaches 0 only after part 1 was taken; a sequence cut short fails here.
  if (parts != 0 && expected_ == 0 && short_name_checksum(name) == checksum_) {
    out.name = decode_long_name(
        std::span<const char16_t>(chars_.data(), static_cast<std::size_t>(parts) * kCharsPerPart));
  }
  if (out.name.empty()) {
    out.name = out.short_name;
  }
  out.attributes = attributes;
  // The reader does not know the FAT width, so both words are stored raw for first_cluster_of() to
  // join.
  out.first_cluster = le16(record, 26);
  out.cluster_high = le16(record, 20);
  out.size = le32(record, 28);
  return Step::kEntry;
}

}  // namespace fat
