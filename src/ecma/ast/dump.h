#pragma once
// A structural dump of any AST node as indented text, one node per line. Two trees are equal
// under the chosen options exactly when their dumps are equal, so tests compare dumps and show
// the first differing line.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/ast/dump.gen.h"
#include "support/function_ref.h"

namespace ecma {

struct DumpOptions {
  bool spans = false;   // print each node's span
  bool parens = false;  // keep Paren nodes (otherwise a Paren dumps as its inner expression)
  bool raw = false;     // print literal raw texts
  // Print equivalent spellings alike: a non-computed property name as its string value
  // (`a`, 'a' and "a"; 1, '1' and 1.0), nested sequence expressions flattened.
  bool normalize = false;
};

class Dumper {
 public:
  explicit Dumper(DumpOptions o) : opts(o) {}
  DumpOptions opts;

  void open(std::string_view name);
  void close();
  void scalar(std::string_view name, Span v);
  void scalar(std::string_view name, Atom v);
  void scalar(std::string_view name, std::string_view v) { scalar(name, Atom(v)); }
  void scalar(std::string_view name, double v);
  void scalar(std::string_view name, std::uint32_t v);
  void flag(std::string_view name);
  // The callbacks are references: no std::function per call site of the generated dumper.
  void child(std::string_view name, support::FunctionRef<void()> f);
  void list(std::string_view name, std::size_t n, support::FunctionRef<void(std::size_t)> f);
  void hole();
  void atom_item(Atom a);

  std::string take() { return std::move(out_); }

 private:
  void newline();
  std::string out_;
  int depth_ = 0;
  std::string_view label_;
  std::string label_buf_;
};

// Hooks of the generated dumper for DumpOptions::normalize.
bool dump_static_key(Dumper& d, const PropName& n);
void dump_flat_seq(Dumper& d, const SeqExpr& n);

template <class T>
std::string dump_tree(const T& node, DumpOptions opts = {}) {
  Dumper d(opts);
  dump(d, node);
  return d.take();
}

// The first line where two dumps differ, with a little context, or empty when they are equal.
std::string first_difference(std::string_view a, std::string_view b);

}  // namespace ecma
