#pragma once
// Input files of the benchmark drivers: read whole, or the driver stops with the reason (a
// missing file must not be measured as an empty one).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/files.h"

inline std::string read_input(std::string_view path) {
  auto text = support::files::read_file(path);
  if (!text) {
    std::fprintf(stderr, "%.*s: %s\n", int(path.size()), path.data(), text.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*text);
}
