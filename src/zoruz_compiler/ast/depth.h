#pragma once
// One nesting limit for every recursive pass over the compiler AST and its JSON form: the writer,
// both readers, the walkers, deep copy and equality. Depth counts nested nodes (and nested
// containers of raw values). The ecma parser accepts 1,000 nested statements and operator chains
// of 8,000 terms; the limit sits above both and stays within a build-driver worker's stack
// (64 MiB), sanitizer builds included.
#include <cstdint>

namespace zoruz_compiler_ast {

inline constexpr std::uint32_t max_nesting_depth = 10000;

// Counts one level for its lifetime; `ok()` is false once the count passes the limit. The
// counter belongs to one pass (one reader, one writer call, one walk).
class DepthGuard {
 public:
  explicit DepthGuard(std::uint32_t& depth) : depth_(depth), ok_(++depth <= max_nesting_depth) {}
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }

 private:
  std::uint32_t& depth_;
  bool ok_;
};

}  // namespace zoruz_compiler_ast
