// Running the independent cases of a table side by side: cases that mostly wait for other
// processes (a program in a terminal, a tool on an image) then take the time of the
// slowest few instead of the sum of all.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

namespace fixture {

/// How many cases run at once: enough to overlap their waits, few enough that a loaded
/// machine still gives each its turn well within its timeouts.
inline constexpr std::size_t kConcurrentCases = 8;

/// Calls `each(i)` for every i below `count`, up to `width` at a time, each on a thread of
/// its own, and returns when all have returned. GoogleTest's checks may be used inside;
/// an ASSERT ends only the case it is in.
template <typename Each>
void for_each_concurrently(std::size_t count, const Each& each,
                           std::size_t width = kConcurrentCases) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> threads;
  const std::size_t n = std::min(count, std::max<std::size_t>(width, 1));
  threads.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) {
        each(i);
      }
    });
  }
}

/// The same for every element of `cases`.
template <typename Cases, typename Each>
void for_each_case_concurrently(const Cases& cases, const Each& each,
                                std::size_t width = kConcurrentCases) {
  const std::size_t count = std::size(cases);
  for_each_concurrently(
      count, [&](std::size_t i) { each(cases[i]); }, width);
}

}  // namespace fixture
