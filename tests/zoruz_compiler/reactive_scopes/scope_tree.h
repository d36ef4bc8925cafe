#pragma once
// Hand-built reactive trees with their scope records filled in, for the passes that read scope
// dependencies and declarations, and a one-line-per-statement outline of a tree to compare with.
//
//   ScopeTree t;
//   auto a = t.named("a", ScopeTree::array());
//   auto s = t.scope(1, 3, {t.dep(props)}, {a});
//   fn.body.push_back(t.scoped(s, {t.instr(1, a, t.array_of({}))}));
//   EXPECT_EQ(outline(t.env, fn.body), (Outline{"scope @0 {", "  [1] a = Array", "}"}));
#include <cstdint>
#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace scope_tree {

namespace hir = zoruz_compiler_hir;
namespace rs = zoruz_compiler_reactive_scopes;
using Outline = std::vector<std::string>;

struct ScopeTree {
  explicit ScopeTree(hir::environment::EnvironmentConfig config = {});
  hir::environment::Environment env;

  static hir::Type array() { return hir::Type::object("BuiltInArray"); }
  static hir::Type object() { return hir::Type::object("BuiltInObject"); }
  static hir::Type jsx() { return hir::Type::object("BuiltInJsx"); }
  static hir::Type primitive() { return hir::Type::primitive(); }
  static hir::Type ref() { return hir::Type::object("BuiltInUseRefId"); }
  static hir::Type setter() { return hir::Type::function("BuiltInSetState", hir::Type::poly()); }

  // A named variable or a temporary (printed "$<id>"), with a type when given; `reactive` marks
  // the place. A version shares the declaration of `of`.
  hir::Place named(const std::string& name, std::optional<hir::Type> type = std::nullopt, bool reactive = false);
  hir::Place temp(std::optional<hir::Type> type = std::nullopt, bool reactive = false);
  hir::Place version(const hir::Place& of, bool reactive = false);
  hir::Place with_effect(hir::Place place, hir::Effect effect) const;
  // A function type whose shape is a hook (no-alias when asked).
  hir::Type hook(bool no_alias = false);

  // A scope over [start, end) with its records; `members` get the scope and its range.
  hir::ScopeId scope(std::uint32_t start, std::uint32_t end, std::vector<hir::ReactiveScopeDependency> dependencies,
                     std::vector<hir::Place> declarations, std::vector<hir::Place> reassignments = {},
                     std::vector<hir::Place> members = {});
  hir::ReactiveScope& record(hir::ScopeId id);
  hir::ReactiveScopeDependency dep(const hir::Place& root, std::vector<std::string> path = {}) const;

  static rs::ReactiveInstruction instr(std::uint32_t id, std::optional<hir::Place> lvalue, hir::InstructionValue value);
  static rs::ReactiveStatement scoped(hir::ScopeId scope, rs::ReactiveBlock body);
  static rs::ReactiveStatement pruned(hir::ScopeId scope, rs::ReactiveBlock body);
  static rs::ReactiveStatement ret(std::uint32_t id, const hir::Place& value);
  static rs::ReactiveStatement if_(std::uint32_t id, const hir::Place& test, rs::ReactiveBlock consequent);

  static hir::InstructionValue load(const hir::Place& place);
  static hir::InstructionValue store(hir::InstructionKind kind, const hir::Place& target, const hir::Place& value);
  static hir::InstructionValue array_of(std::vector<hir::Place> elements);
  static hir::InstructionValue call(const hir::Place& callee, std::vector<hir::Place> args);
  static hir::InstructionValue property(const hir::Place& object, const std::string& name);
  static hir::InstructionValue binary(const hir::Place& left, const hir::Place& right);
  static hir::InstructionValue number(double value);
};

// One line per statement, two spaces per level: "[id] lvalue = Kind" (a store or destructuring
// shows its kind and targets, a FinishMemoize its `pruned` flag), "scope @n {", "pruned @n {",
// "return x", "if x {", "}".
Outline outline(const hir::environment::Environment& env, const rs::ReactiveBlock& block);
// "@n [start:end] deps=[a, b.c] decls=[x] merged=[@m]".
std::string scope_summary(const hir::environment::Environment& env, hir::ScopeId scope);
std::string name_of(const hir::environment::Environment& env, hir::IdentifierId id);

}  // namespace scope_tree
