#pragma once
// Test support for the reactive tree: an environment with named and temporary places, small
// constructors for statements and values, and the HIR printer's own texts of places, scopes and
// instruction values at a given depth, so expected dumps spell out only the tree's lines.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace tree_fixture {

namespace hir = zoruz_compiler_hir;
namespace rs = zoruz_compiler_reactive_scopes;

struct Tree {
  Tree();
  std::unique_ptr<hir::environment::Environment> env;

  hir::Place temp();
  hir::Place named(const std::string& name);
  hir::ScopeId scope();
};

rs::ReactiveValue plain(hir::InstructionValue value);
rs::ReactiveValue load(const hir::Place& place);
rs::ReactiveInstruction instruction(std::uint32_t id, const hir::Place& lvalue, rs::ReactiveValue value);
rs::ReactiveStatement statement(rs::ReactiveTerminal terminal, std::optional<rs::ReactiveLabel> label = std::nullopt);
hir::EvaluationOrder at(std::uint32_t id);
// An instruction as a statement of a block, and `return value`.
rs::ReactiveStatement i(std::uint32_t id, const hir::Place& lvalue, rs::ReactiveValue value);
rs::ReactiveStatement ret(std::uint32_t id, const hir::Place& value);
// The identifier record of a place of the tree's environment.
hir::Identifier& ident(Tree& tree, const hir::Place& place);

// Expected text, one line per call: two spaces per depth level, then the text.
class Lines {
 public:
  Lines& add(std::uint32_t depth, const std::string& text);
  // Lines already indented (a text from the HIR printer).
  Lines& raw(const std::string& text);
  std::string text() const;

 private:
  std::vector<std::string> lines_;
};

// The HIR printer's texts at `depth`: a place field in full (marking it seen in `seen`), a place
// field on one line, a scope field in full, an instruction value.
std::string place_full(const hir::environment::Environment& env, const std::string& name, const hir::Place& place,
                       std::uint32_t depth);
std::string place_line(const hir::environment::Environment& env, const std::string& name, const hir::Place& place,
                       std::uint32_t depth);
std::string scope_full(const hir::environment::Environment& env, hir::ScopeId scope, std::uint32_t depth);
std::string value_text(const hir::environment::Environment& env, const hir::InstructionValue& value,
                       std::uint32_t depth);

}  // namespace tree_fixture
