// The fuzz targets' way to report a broken property: what failed and the two texts involved on
// standard error, then a trap that libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fault(const char* what, std::string_view a, std::string_view b) {
  // fwrite, not %s: the texts may hold NUL bytes
  std::fprintf(stderr, "%s\n--- first:\n", what);
  std::fwrite(a.data(), 1, a.size(), stderr);
  std::fprintf(stderr, "\n--- second:\n");
  std::fwrite(b.data(), 1, b.size(), stderr);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

}  // namespace fuzz
