// Any byte string gives a program or an error, in every syntax mode, with a bounded stack; and
// what parses prints back to text that parses to the same tree and prints the same again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ecma/ast/dump.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "fault.h"
#include "support/unicode.h"

using fuzz::fault;

namespace {

// SOLVANE_FUZZ_SYNTAX (es, jsx, ts, tsx, flow, flowjsx) pins the syntax for a whole run, so that
// each family gets its own time; unset, the first byte of every input picks it.
int pinned_syntax = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* names[] = {"es", "jsx", "ts", "tsx", "flow", "flowjsx"};
  if (const char* s = std::getenv("SOLVANE_FUZZ_SYNTAX")) {
    for (int i = 0; i < 6; ++i)
      if (std::string_view(s) == names[i]) pinned_syntax = i;
    if (pinned_syntax < 0) {
      std::fprintf(stderr, "SOLVANE_FUZZ_SYNTAX: unknown syntax '%s'\n", s);
      std::exit(2);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the syntax, the goal and minified printing; the rest is the text.
  const std::uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ecma::ParseOptions opts;
  opts.syntax = static_cast<ecma::Syntax>(pinned_syntax >= 0 ? pinned_syntax : mode % 6);
  opts.goal = static_cast<ecma::Goal>((mode / 6) % 3);
  const bool minify = (mode / 18) % 2 != 0;
  ecma::Comments comments;
  auto ast = ecma::parse_program(text, opts, &comments);
  if (!ast) return 0;

  // walk the whole tree (visitors, dumper, deep copy) to catch malformed nodes
  ecma::Arena other;
  ecma::Program copy = ecma::clone(other, ast->program);
  const std::string tree = ecma::dump_tree(ast->program);
  if (ecma::dump_tree(copy) != tree) fault("the copy differs", tree, ecma::dump_tree(copy));

  ecma::PrintOptions po;
  po.minify = minify;
  po.flow = ecma::syntax_is_flow(opts.syntax);
  po.comments = minify ? nullptr : &comments;
  const ecma::Printed first = ecma::print_program(ast->program, po);
  if (!first.ok()) fault("a parsed tree printed an Invalid node", first.code, "");
  if (!support::unicode::is_valid_utf8(first.code)) fault("the printed text is not UTF-8", text, first.code);

  ecma::ParseOptions again = opts;
  again.goal = ecma::is_module(ast->program) ? ecma::Goal::Module : ecma::Goal::Script;
  ecma::Comments comments2;
  auto reparsed = ecma::parse_program(first.code, again, &comments2);
  if (!reparsed) fault("the printed text does not parse", text, first.code + "\n" + reparsed.error().display());
  const std::string tree2 = ecma::dump_tree(reparsed->program);
  if (tree2 != tree) fault("the printed text parses to another tree", first.code, ecma::first_difference(tree, tree2));
  po.comments = minify ? nullptr : &comments2;
  const ecma::Printed second = ecma::print_program(reparsed->program, po);
  if (second.code != first.code) fault("printing again differs", first.code, second.code);
  return 0;
}
