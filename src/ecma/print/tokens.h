#pragma once
// What the code generator records for source maps.

#include <cstdint>

namespace ecma {

// One printed token: its source position and where it was printed (0-based line, column in
// UTF-16 code units).
struct TokenMapping {
  std::uint32_t pos = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

}  // namespace ecma
