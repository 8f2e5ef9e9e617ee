// Short strings and the decimal text of integers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vzstring {

/// Text of at most 255 single-byte characters; whatever would pass that is cut off.
class ShortString {
 public:
  static constexpr std::size_t kCapacity = 255;

  ShortString() = default;
  ShortString(std::string_view text) : text_(text.substr(0, kCapacity)) {}  // NOLINT
  ShortString(const char* text)                                             // NOLINT
      : ShortString(text != nullptr ? std::string_view(text) : std::string_view()) {}
  ShortString(const std::string& text) : ShortString(std::string_view(text)) {}  // NOLINT

  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  /// Character `i`; 0 past the end.
  char operator[](std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT

  ShortString& operator+=(std::string_view more) {
    text_.append(more.substr(0, kCapacity - text_.size()));
    return *this;
  }
  ShortString& operator+=(char c) {
    if (text_.size() < kCapacity) {
      text_.push_back(c);
    }
    return *this;
  }
  friend ShortString operator+(ShortString a, const ShortString& b) {
    a += b.view();
    return a;
  }
  friend bool operator==(const ShortString& a, const ShortString& b) { return a.text_ == b.text_; }

  /// Replaces the character at `i`; nothing when `i` is past the end.
  void set(std::size_t i, char c) {
    if (i < text_.size()) {
      text_[i] = c;
    }
  }
  /// Inserts `c` before position `i` (nothing when `i` > size()); a full text loses its
  /// last character.
  void insert(std::size_t i, char c) {
    if (i > text_.size()) {
      return;
    }
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(i), c);
    text_.resize(std::min(text_.size(), kCapacity));
  }
  /// Removes the character at `i`; nothing when `i` is past the end.
  void erase(std::size_t i) {
    if (i < text_.size()) {
      text_.erase(text_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  void resize(std::size_t n, char fill) { text_.resize(std::min(n, kCapacity), fill); }

 private:
  std::string text_;
};

/// Decimal text of `L`, as short as it can be; a negative number starts with "-".
ShortString STRL(int32_t L);
/// Decimal text of `L`, with blanks in front up to `FIELD` characters; never cut.
ShortString STRLF(int32_t L, uint8_t FIELD);

}  // namespace vzstring
