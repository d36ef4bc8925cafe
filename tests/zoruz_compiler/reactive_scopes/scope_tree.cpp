/*
 * Allocates identifiers, types and scope records in one environment, wraps them in reactive
 * statements, and prints the resulting tree or a scope record as text. Places come first, since a
 * scope record is filled from their identifiers, and the scope id then goes into the block that
 * wraps the statements. Blocks hold just that id, so whoever reads a tree needs the environment it
 * was built with. The text functions look names up in that environment too, and an unnamed
 * identifier prints by its number, which makes expected text depend on the order in which places
 * were created.
 */
#include "scope_tree.h"

#include <fmt/format.h>

#include <utility>

#include "zoruz_compiler/hir/shape_registry.h"

namespace scope_tree {

namespace v = hir::values;

ScopeTree::ScopeTree(hir::environment::EnvironmentConfig config)
    : env(hir::environment::Environment::with_config(std::move(config))) {}

// The type is written into the slot the new identifier already points to, so the place itself
// carries no type. Without a type argument that slot keeps what the environment put there.
hir::Place ScopeTree::temp(std::optional<hir::Type> type, bool reactive) {
  hir::Place place{env.next_identifier_id(), hir::Effect::Read, reactive, std::nullopt};
  if (type) **env.types.get((*env.identifiers.get(place.identifier))->type) = std::move(*type);
  return place;
}

hir::Place ScopeTree::named(const std::string& name, std::optional<hir::Type> type, bool reactive) {
  // The name is added after temp() has allocated the identifier, so named variables and
  // temporaries draw ids from the same sequence.
  hir::Place place = temp(std::move(type), reactive);
  (*env.identifiers.get(place.identifier))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
  return place;
}

hir::Place ScopeTree::version(const hir::Place& of, bool reactive) {
  // Copied by value because temp() below adds an identifier to the same table, and a reference
  // into the table might not survive that.
  const hir::Identifier original = **env.identifiers.get(of.identifier);
  // The type is copied into a slot of the new identifier's own, so changing one version's type
  // later leaves the other as it was.
  hir::Place place = temp(**env.types.get(original.type), reactive);
  auto& ident = **env.identifiers.get(place.identifier);
  ident.name = original.name;
  // The identifier id stays distinct while the declaration id is shared. Code that keys on
  // declarations sees one variable, and code that keys on identifiers sees two.
  ident.declaration_id = original.declaration_id;
  return place;
}

// Works on a copy, so the caller's place keeps its old effect while both still refer to the same
// identifier.
hir::Place ScopeTree::with_effect(hir::Place place, hir::Effect effect) const {
  place.effect = effect;
  return place;
}

// The signature is registered in this environment's shapes, which is why this builder needs an
// instance while array() and its neighbours are static.
hir::Type ScopeTree::hook(bool no_alias) {
  hir::object_shape::HookSignature signature;
  signature.no_alias = no_alias;
  return hir::object_shape::add_hook(env.shapes, std::move(signature));
}

hir::ScopeId ScopeTree::scope(std::uint32_t start, std::uint32_t end,
                              std::vector<hir::ReactiveScopeDependency> dependencies,
                              std::vector<hir::Place> declarations, std::vector<hir::Place> reassignments,
                              std::vector<hir::Place> members) {
  const hir::ScopeId id = *env.make_scope(std::nullopt);
  // This reference is used down to the end of the function, so no further scope should be created
  // before then.
  auto& s = record(id);
  s.range.start = hir::EvaluationOrder(start);
  s.range.end = hir::EvaluationOrder(end);
  s.dependencies = std::move(dependencies);
  // Key and identifier are the same, and the declaring scope is this one, so each entry counts as
  // the scope's own declaration rather than one taken over from another scope.
  for (const auto& place : declarations) s.set_declaration(place.identifier, {place.identifier, id});
  // A reassigned place is only listed here. It keeps its previous scope and range unless the
  // caller also passes it in `members`.
  for (const auto& place : reassignments) s.reassignments.push_back(place.identifier);
  // Declared places join the members so that the loop below covers them as well. A place given in
  // both lists gets the same scope and range twice, which changes nothing.
  for (const auto& place : declarations) members.push_back(place);
  for (const auto& place : members) {
    (*env.identifiers.get(place.identifier))->scope = id;
    (void)env.set_identifier_range(place.identifier, s.range);
  }
  return id;
}

// Returns the live record, so a test can adjust it after scope() and passes will see the change.
// The id must exist in this environment, as the lookup is dereferenced unchecked.
hir::ReactiveScope& ScopeTree::record(hir::ScopeId id) { return **env.scopes.get(id); }

// The dependency takes its reactive flag from the root place, and the steps are appended in order:
// root `a` with path {"b", "c"} stands for a.b.c, and an empty path for `a` itself.
hir::ReactiveScopeDependency ScopeTree::dep(const hir::Place& root, std::vector<std::string> path) const {
  hir::ReactiveScopeDependency dependency{root.identifier, root.reactive, {}, std::nullopt};
  for (auto& step : path) dependency.path.push_back({hir::PropertyLiteral{std::move(step)}, false, std::nullopt});
  return dependency;
}

rs::ReactiveInstruction ScopeTree::instr(std::uint32_t id, std::optional<hir::Place> lvalue,
                                         hir::InstructionValue value) {
  // The alternative is picked by index 0, the plain instruction value, which value_text later
  // recognises by its type.
  return {hir::EvaluationOrder(id), std::move(lvalue), rs::ReactiveValue(std::in_place_index<0>, std::move(value)),
          std::nullopt, std::nullopt};
}
rs::ReactiveStatement ScopeTree::scoped(hir::ScopeId scope, rs::ReactiveBlock body) {
  return rs::ReactiveScopeBlock{scope, std::move(body)};
}
// The block keeps its scope id, so the record can still be looked up after pruning.
rs::ReactiveStatement ScopeTree::pruned(hir::ScopeId scope, rs::ReactiveBlock body) {
  return rs::PrunedReactiveScopeBlock{scope, std::move(body)};
}
rs::ReactiveStatement ScopeTree::ret(std::uint32_t id, const hir::Place& value) {
  return rs::ReactiveTerminalStatement{rs::terminals::Return{value, hir::EvaluationOrder(id), std::nullopt},
                                       std::nullopt};
}
rs::ReactiveStatement ScopeTree::if_(std::uint32_t id, const hir::Place& test, rs::ReactiveBlock consequent) {
  return rs::ReactiveTerminalStatement{
      rs::terminals::If{test, std::move(consequent), std::nullopt, hir::EvaluationOrder(id), std::nullopt},
      std::nullopt};
}

hir::InstructionValue ScopeTree::load(const hir::Place& place) { return v::LoadLocal{place, std::nullopt}; }
// The target sits inside the value, not in the instruction's lvalue, so a store is normally passed
// to instr() with no lvalue.
hir::InstructionValue ScopeTree::store(hir::InstructionKind kind, const hir::Place& target, const hir::Place& value) {
  return v::StoreLocal{hir::LValue{target, kind}, value, std::nullopt, std::nullopt};
}
hir::InstructionValue ScopeTree::array_of(std::vector<hir::Place> elements) {
  v::ArrayExpression array;
  // Each place becomes an ordinary element, so spreads and holes cannot be built this way.
  for (auto& place : elements) array.elements.emplace_back(place);
  return array;
}
hir::InstructionValue ScopeTree::call(const hir::Place& callee, std::vector<hir::Place> args) {
  v::CallExpression value;
  value.callee = callee;
  for (auto& place : args) value.args.emplace_back(place);
  return value;
}
hir::InstructionValue ScopeTree::property(const hir::Place& object, const std::string& name) {
  return v::PropertyLoad{object, hir::PropertyLiteral{name}, std::nullopt};
}
hir::InstructionValue ScopeTree::binary(const hir::Place& left, const hir::Place& right) {
  return v::BinaryExpression{hir::BinaryOperator::Add, left, right, std::nullopt};
}
hir::InstructionValue ScopeTree::number(double value) { return v::Primitive{hir::PrimitiveValue{value}, std::nullopt}; }

// Falls back to the number both for an unnamed identifier and for an id the environment does not
// know: id 7 gives "$7".
std::string name_of(const hir::environment::Environment& env, hir::IdentifierId id) {
  auto ident = env.identifiers.get(id);
  if (ident && (*ident)->name) return (*ident)->name->value;
  return fmt::format("${}", id.value);
}

namespace {

std::string pattern_text(const hir::environment::Environment& env, const hir::Pattern& pattern) {
  std::vector<std::string> parts;
  if (const auto* array = std::get_if<hir::ArrayPattern>(&pattern)) {
    for (const auto& item : array->items) {
      if (const auto* place = std::get_if<hir::Place>(&item)) {
        parts.push_back(name_of(env, place->identifier));
      } else if (const auto* spread = std::get_if<hir::SpreadPlace>(&item)) {
        parts.push_back("..." + name_of(env, spread->place.identifier));
      } else {
        // A hole still takes a position, so the targets after it keep their index, as in "[a, _,
        // ...rest]".
        parts.emplace_back("_");
      }
    }
    return fmt::format("[{}]", fmt::join(parts, ", "));
  }
  for (const auto& property : std::get<hir::ObjectPattern>(pattern).properties) {
    if (const auto* named = std::get_if<hir::ObjectProperty>(&property)) {
      // Only the target is printed, not the property key, so {key: x} reads "{x}".
      parts.push_back(name_of(env, named->place.identifier));
    } else {
      parts.push_back("..." + name_of(env, std::get<hir::SpreadPlace>(property).place.identifier));
    }
  }
  // Doubled braces are literal in a format string and the inner pair is the placeholder, giving
  // "{a, b}".
  return fmt::format("{{{}}}", fmt::join(parts, ", "));
}

std::string value_text(const hir::environment::Environment& env, const rs::ReactiveValue& value) {
  const auto* plain = std::get_if<hir::InstructionValue>(&value);
  // Compound values such as sequences collapse to one word, which keeps the outline at one line
  // per instruction.
  if (plain == nullptr) return "nested";
  if (const auto* store = std::get_if<v::StoreLocal>(plain)) {
    return fmt::format("StoreLocal {} {} = {}", hir::display(store->lvalue.kind),
                       name_of(env, store->lvalue.place.identifier), name_of(env, store->value.identifier));
  }
  if (const auto* destructure = std::get_if<v::Destructure>(plain)) {
    return fmt::format("Destructure {} {} = {}", hir::display(destructure->lvalue.kind),
                       pattern_text(env, destructure->lvalue.pattern), name_of(env, destructure->value.identifier));
  }
  if (const auto* finish = std::get_if<v::FinishMemoize>(plain)) {
    return fmt::format("FinishMemoize {}{}", name_of(env, finish->decl.identifier), finish->pruned ? " pruned" : "");
  }
  return std::string(hir::kind_name(*plain));
}

// Appends to one shared list. A block pushes its opening line, recurses one level deeper, then
// closes with its own padding, so the lines come out in source order.
void outline_into(const hir::environment::Environment& env, const rs::ReactiveBlock& block, std::size_t depth,
                  Outline& out) {
  const std::string pad(depth * 2, ' ');
  for (const auto& stmt : block) {
    if (const auto* instruction = std::get_if<rs::ReactiveInstruction>(&stmt)) {
      const std::string lvalue = instruction->lvalue ? name_of(env, instruction->lvalue->identifier) + " = " : "";
      out.push_back(
          fmt::format("{}[{}] {}{}", pad, instruction->id.value, lvalue, value_text(env, instruction->value)));
    } else if (const auto* scope = std::get_if<rs::ReactiveScopeBlock>(&stmt)) {
      out.push_back(fmt::format("{}scope @{} {{", pad, scope->scope.value));
      outline_into(env, scope->instructions, depth + 1, out);
      out.push_back(pad + "}");
    } else if (const auto* pruned = std::get_if<rs::PrunedReactiveScopeBlock>(&stmt)) {
      out.push_back(fmt::format("{}pruned @{} {{", pad, pruned->scope.value));
      outline_into(env, pruned->instructions, depth + 1, out);
      out.push_back(pad + "}");
    } else {
      // The three statement kinds above are ruled out, so this must be a terminal; std::get would
      // throw on anything else.
      const auto& terminal = std::get<rs::ReactiveTerminalStatement>(stmt).terminal;
      if (const auto* ret = std::get_if<rs::terminals::Return>(&terminal)) {
        out.push_back(fmt::format("{}return {}", pad, name_of(env, ret->value.identifier)));
      } else if (const auto* branch = std::get_if<rs::terminals::If>(&terminal)) {
        out.push_back(fmt::format("{}if {} {{", pad, name_of(env, branch->test.identifier)));
        // Only the consequent is printed, which matches what if_ builds.
        outline_into(env, branch->consequent, depth + 1, out);
        out.push_back(pad + "}");
      } else {
        out.push_back(pad + "terminal");
      }
    }
  }
}

}  // namespace

Outline outline(const hir::environment::Environment& env, const rs::ReactiveBlock& block) {
  Outline out;
  outline_into(env, block, 0, out);
  return out;
}

std::string scope_summary(const hir::environment::Environment& env, hir::ScopeId id) {
  const auto& scope = **env.scopes.get(id);
  std::vector<std::string> deps;
  for (const auto& dependency : scope.dependencies) {
    std::string text = name_of(env, dependency.identifier);
    // Each step adds a dot and its name, so root `b` with the single step `c` becomes "b.c".
    for (const auto& step : dependency.path) text += "." + hir::display(step.property);
    deps.push_back(std::move(text));
  }
  std::vector<std::string> decls;
  // The printed name comes from the declaration's identifier, and the map key is ignored.
  for (const auto& [key, declaration] : scope.declarations) decls.push_back(name_of(env, declaration.identifier));
  std::vector<std::string> merged;
  for (const auto other : scope.merged) merged.push_back(fmt::format("@{}", other.value));
  return fmt::format("@{} [{}:{}] deps=[{}] decls=[{}] merged=[{}]", id.value, scope.range.start.value,
                     scope.range.end.value, fmt::join(deps, ", "), fmt::join(decls, ", "), fmt::join(merged, ", "));
}

}  // namespace scope_tree
