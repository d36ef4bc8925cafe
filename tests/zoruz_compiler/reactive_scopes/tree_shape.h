#pragma once
// A one-line outline of a reactive tree, for expectations that care about its structure only:
//   instruction      "{id}:#{lvalue}={Kind}" ("_" for no lvalue; Kind as the HIR names it, or
//                    Logical / Conditional / Sequence / Optional)
//   terminal         label prefix "bb{n}:" ("bb{n}?:" when implicit), then "break bb{n} {kind}",
//                    "continue bb{n} {kind}", "return #{id}", "throw #{id}", "label{…}",
//                    "if #{test}{…}{…}", "while{…}", "try{…}{…}", "switch #{test}{…}…", "loop{…}"
//   scope            "scope@{n}{…}", pruned scope "pruned@{n}{…}"
// Statements are separated by one space.
#include <string>

#include "zoruz_compiler/reactive_scopes/reactive_function.h"

namespace tree_shape {

std::string shape(const zoruz_compiler_reactive_scopes::ReactiveBlock& block);

}  // namespace tree_shape
