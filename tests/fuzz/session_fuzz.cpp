// The fuzz target: one input is a boot sector and a key script (see session::decode). The
// whole program runs on the memory machine, and every promise about the disk is checked
// after the run; a broken one aborts, so that the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const session::Input input = session::decode(std::span<const uint8_t>(data, size));
  const std::string problem = session::check(input);
  if (!problem.empty()) {
    std::fprintf(stderr, "quelby session broke a promise: %s\n%s\n", problem.c_str(),
                 session::describe(input).c_str());
    std::abort();
  }
  return 0;
}
