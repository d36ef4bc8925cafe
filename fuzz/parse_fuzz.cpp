// Any byte string gives a program or an error, in every syntax mode, with a bounded stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ecma/ast/dump.h"
#include "ecma/parse/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the syntax and the goal; the rest is the text.
  const std::uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ecma::ParseOptions opts;
  opts.syntax = static_cast<ecma::Syntax>(mode % 6);
  opts.goal = static_cast<ecma::Goal>((mode / 6) % 3);
  ecma::Comments comments;
  auto ast = ecma::parse_program(text, opts, &comments);
  if (ast) {
    // walk the whole tree (visitors, dumper, deep copy) to catch malformed nodes
    ecma::Arena other;
    ecma::Program copy = ecma::clone(other, ast->program);
    if (ecma::dump_tree(copy) != ecma::dump_tree(ast->program)) __builtin_trap();
  }
  return 0;
}
