// Arbitrary JSON text into every entry point of the compiler AST's JSON readers. A read gives a
// node or a message; a node must write, read back equal and write the same JSON again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json.h"
#include "zoruz_compiler/ast/json.h"

namespace {

namespace za = zoruz_compiler_ast;
namespace zj = zoruz_compiler_ast::json;

template <class Node, class Write, class Read>
void check(const zj::Read<Node>& node, Write write, Read read) {
  if (!node) {
    // A refused input is fine, but only with a message saying why.
    if (node.error().message.empty()) __builtin_trap();
    return;
  }
  auto w1 = write(*node);
  if (!w1) __builtin_trap();
  auto again = read(*w1);
  // Compares nodes, which catches a field that the writer drops or the reader changes.
  if (!again || !(*again == *node)) __builtin_trap();
  auto w2 = write(*again);
  // Compares the JSON too, which catches a difference that node equality does not see.
  if (!w2 || !za::json_strictly_equal(*w1, *w2)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = support::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // Text that is not JSON never reaches the readers, so it ends here as an ordinary input.
  if (!value) return 0;
  auto write_statement = [](const za::Statement& s) { return zj::write_statement(s); };
  auto write_expression = [](const za::Expression& e) { return zj::write_expression(e); };
  auto write_pattern = [](const za::PatternLike& p) { return zj::write_pattern_like(p); };
  check(zj::read_statement(*value), write_statement, [](const auto& v) { return zj::read_statement(v); });
  check(zj::read_expression(*value), write_expression, [](const auto& v) { return zj::read_expression(v); });
  // The from_value readers share the writers above but are read back through themselves.
  check(zj::read_expression_from_value(*value), write_expression,
        [](const auto& v) { return zj::read_expression_from_value(v); });
  check(zj::read_pattern_like(*value), write_pattern, [](const auto& v) { return zj::read_pattern_like(v); });
  check(zj::read_pattern_like_from_value(*value), write_pattern,
        [](const auto& v) { return zj::read_pattern_like_from_value(v); });
  (void)zj::read_known_statement_from_value(*value);
  (void)zj::read_pattern_like_tag_from_value(*value);
  (void)za::UnknownStatement::from_raw(*value);
  // The three results discarded above have no round trip to check; those calls only have to return
  // without crashing.
  return 0;
}
