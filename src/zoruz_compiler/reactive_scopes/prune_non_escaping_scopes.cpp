// PruneNonEscapingScopes: keeps a reactive scope only when a value it declares or reassigns can be
// observed from outside the function (returned, or passed to a hook), directly or through the
// values built from it. The pass builds a data-flow graph keyed by declaration (every SSA version
// of a variable is one node), walks it backwards from the escape points with an explicit stack,
// and dissolves the other scopes into their parent blocks. `FinishMemoize` markers whose value
// lost all of its scopes are marked `pruned`. The environment's records are left as they are.
#include <tsl/ordered_set.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "support/flat_ordered_set.h"
#include "support/ordered_map.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/shape_registry.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_non_escaping {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;
using hir::DeclarationId;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::Place;
using hir::ScopeId;

// Strongest first; the join of two levels is the smaller code.
enum class Level : std::uint8_t { Memoized, Conditional, Unmemoized, Never };
Level join(Level a, Level b) { return std::min(a, b); }

struct Options {
  bool memoize_jsx_elements = true;
  bool force_memoize_primitives = false;
};

// A function has a node for every declaration, most with few entries: their sets are flat
// vectors, indexed only once they grow.
using support::FlatOrderedSet;

// The dependencies of a node are the operand lists of the instructions that wrote it, in order: an
// instruction with n operands that are all written (an array of objects, a call) shares one list
// among its n lvalues instead of giving each a copy. A list may name the node itself or repeat an
// entry; visiting either decides nothing new.
struct IdentifierNode {
  Level level = Level::Never;
  bool memoized = false;
  bool seen = false;
  hir::FunctionVector<std::uint32_t> dependency_lists;  // indices into `State::operand_lists`
  hir::FunctionVector<std::uint32_t> member_of;         // the lists naming this node, once per entry
  FlatOrderedSet<ScopeId> scopes;
};

struct ScopeNode {
  hir::FunctionVector<DeclarationId> dependencies;
  bool seen = false;
};

struct State {
  tsl::ordered_set<DeclarationId> escaping_values;
  hir::FunctionHashMap<DeclarationId, DeclarationId> definitions;
  hir::FunctionHashMap<DeclarationId, IdentifierNode> identifier_nodes;
  hir::FunctionHashMap<ScopeId, ScopeNode> scope_nodes;
  std::vector<ScopeId> active_scopes;
  hir::FunctionVector<hir::FunctionVector<DeclarationId>> operand_lists;
};

// Made for every instruction: in the function's memory.
struct Inputs {
  hir::FunctionVector<std::pair<Place, Level>> lvalues;
  hir::FunctionVector<Place> rvalues;
};

template <class>
constexpr bool unhandled_kind = false;

bool is_mutable_effect(hir::Effect effect) {
  switch (effect) {
    case hir::Effect::Capture:
    case hir::Effect::ConditionallyMutateIterator:
    case hir::Effect::ConditionallyMutate:
    case hir::Effect::Mutate:
    case hir::Effect::Store:
      return true;
    default:
      return false;
  }
}

const Place& argument_place(const hir::CallArgument& argument) {
  if (const auto* place = std::get_if<Place>(&argument)) return *place;
  return std::get<hir::SpreadPlace>(argument).place;
}

[[gnu::cold]] diag::CompilerError uninitialized() {
  return diag::internal_error("Expected identifier to be initialized");
}

// Phase 2: the data-flow graph. A visitor cannot fail, so the first fault is kept and every later
// operation does nothing.
class CollectDependenciesVisitor : public visitors::ReactiveFunctionVisitor<CollectDependenciesVisitor, State> {
 public:
  CollectDependenciesVisitor(const Environment& env, Options options)
      : ReactiveFunctionVisitor(env.functions), env_(env), options_(options) {}

  std::optional<diag::CompilerError> error;

  void visit_instruction(const ReactiveInstruction& instruction, State& state) {
    if (error) return;
    if (auto r = visit_value_for_memoization(instruction.id, instruction.value, instruction.lvalue, state); !r)
      error = std::move(r.error());
  }

  void visit_terminal(const ReactiveTerminalStatement& stmt, State& state) {
    if (error) return;
    walk_terminal(stmt, state);
    if (error) return;
    const auto* ret = std::get_if<terminals::Return>(&stmt.terminal);
    if (ret == nullptr) return;
    auto id = declaration_of(ret->value.identifier);
    if (!id) {
      error = std::move(id.error());
      return;
    }
    state.escaping_values.insert(*id);
    auto node = state.identifier_nodes.find(*id);
    if (node == state.identifier_nodes.end()) {
      error = uninitialized();
      return;
    }
    for (const auto scope : state.active_scopes) node->second.scopes.insert(scope);
  }

  void visit_scope(const ReactiveScopeBlock& block, State& state) {
    if (error) return;
    auto scope = env_.scopes.get(block.scope);
    if (!scope) {
      error = std::move(scope.error());
      return;
    }
    for (const auto reassigned : (*scope)->reassignments) {
      auto id = declaration_of(reassigned);
      if (!id) {
        error = std::move(id.error());
        return;
      }
      auto node = state.identifier_nodes.find(*id);
      if (node == state.identifier_nodes.end()) {
        error = uninitialized();
        return;
      }
      for (const auto active : state.active_scopes) node->second.scopes.insert(active);
      node->second.scopes.insert(block.scope);
    }
    state.active_scopes.push_back(block.scope);
    walk_scope(block, state);
    state.active_scopes.pop_back();
  }

 private:
  const Environment& env_;
  Options options_;

  CompilerResult<const hir::Identifier*> identifier(IdentifierId id) const { return env_.identifiers.get(id); }
  CompilerResult<DeclarationId> declaration_of(IdentifierId id) const {
    auto found = identifier(id);
    if (!found) return std::unexpected(std::move(found.error()));
    return (*found)->declaration_id;
  }
  CompilerResult<DeclarationId> resolve(IdentifierId id, const State& state) const {
    auto declaration = declaration_of(id);
    if (!declaration) return declaration;
    if (auto it = state.definitions.find(*declaration); it != state.definitions.end()) return it->second;
    return declaration;
  }
  CompilerResult<bool> no_alias(const Place& callee) const { return env_.has_no_alias_signature(callee.identifier); }
  CompilerResult<bool> is_hook(const Place& callee) const {
    auto ident = identifier(callee.identifier);
    if (!ident) return std::unexpected(std::move(ident.error()));
    auto type = env_.types.get((*ident)->type);
    if (!type) return std::unexpected(std::move(type.error()));
    return hir::object_shape::is_hook_type(env_.shapes, **type);
  }

  CompilerResult<void> visit_value_for_memoization(EvaluationOrder id, const ReactiveValue& value,
                                                   const std::optional<Place>& lvalue, State& state) {
    auto inputs = compute_inputs(value, lvalue, state);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    hir::FunctionVector<DeclarationId> resolved;
    resolved.reserve(inputs->rvalues.size());
    for (const auto& rvalue : inputs->rvalues) {
      auto r = resolve(rvalue.identifier, state);
      if (!r) return std::unexpected(std::move(r.error()));
      resolved.push_back(*r);
    }
    for (std::size_t i = 0; i < inputs->rvalues.size(); ++i) {
      if (auto r = visit_operand(id, inputs->rvalues[i], resolved[i], state); !r) return r;
    }
    std::optional<std::uint32_t> list;
    if (!resolved.empty() && !inputs->lvalues.empty()) {
      list = static_cast<std::uint32_t>(state.operand_lists.size());
      state.operand_lists.push_back(std::move(resolved));
    }
    for (const auto& [place, level] : inputs->lvalues) {
      auto target = resolve(place.identifier, state);
      if (!target) return std::unexpected(std::move(target.error()));
      auto& node = state.identifier_nodes[*target];
      node.level = join(node.level, level);
      if (list) node.dependency_lists.push_back(*list);
      if (auto r = visit_operand(id, place, *target, state); !r) return r;
    }
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return {};
    if (const auto* load = std::get_if<v::LoadLocal>(plain)) {
      if (lvalue) {
        auto target = declaration_of(lvalue->identifier);
        if (!target) return std::unexpected(std::move(target.error()));
        auto source = declaration_of(load->place.identifier);
        if (!source) return std::unexpected(std::move(source.error()));
        state.definitions.insert_or_assign(*target, *source);
      }
      return {};
    }
    const Place* callee = nullptr;
    const std::vector<hir::CallArgument>* args = nullptr;
    if (const auto* call = std::get_if<v::CallExpression>(plain)) {
      callee = &call->callee;
      args = &call->args;
    } else if (const auto* method = std::get_if<v::MethodCall>(plain)) {
      callee = &method->property;
      args = &method->args;
    }
    if (callee == nullptr) return {};
    auto hook = is_hook(*callee);
    if (!hook) return std::unexpected(std::move(hook.error()));
    if (!*hook) return {};
    auto aliasless = no_alias(*callee);
    if (!aliasless) return std::unexpected(std::move(aliasless.error()));
    if (*aliasless) return {};
    for (const auto& argument : *args) {
      auto escaping = declaration_of(argument_place(argument).identifier);
      if (!escaping) return std::unexpected(std::move(escaping.error()));
      state.escaping_values.insert(*escaping);
    }
    return {};
  }

  CompilerResult<void> visit_operand(EvaluationOrder id, const Place& place, DeclarationId resolved, State& state) {
    auto ident = identifier(place.identifier);
    if (!ident) return std::unexpected(std::move(ident.error()));
    const auto scope_id = (*ident)->scope;
    if (!scope_id) return {};
    auto scope = env_.scopes.get(*scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const auto& range = (*scope)->range;
    if (!(range.start <= id && id < range.end)) return {};
    if (!state.scope_nodes.contains(*scope_id)) {
      ScopeNode node;
      node.dependencies.reserve((*scope)->dependencies.size());
      for (const auto& dependency : (*scope)->dependencies) {
        auto declaration = declaration_of(dependency.identifier);
        if (!declaration) return std::unexpected(std::move(declaration.error()));
        node.dependencies.push_back(*declaration);
      }
      state.scope_nodes.emplace(*scope_id, std::move(node));
    }
    auto node = state.identifier_nodes.find(resolved);
    if (node == state.identifier_nodes.end()) return std::unexpected(uninitialized());
    node->second.scopes.insert(*scope_id);
    return {};
  }

  // The rvalues of a value nested in a value-block form: its own lvalue entries are dropped.
  CompilerResult<void> append_nested_rvalues(const ReactiveValue& value, State& state,
                                             hir::FunctionVector<Place>& out) {
    auto nested = compute_inputs(value, std::nullopt, state);
    if (!nested) return std::unexpected(std::move(nested.error()));
    out.insert(out.end(), nested->rvalues.begin(), nested->rvalues.end());
    return {};
  }

  CompilerResult<Inputs> compute_inputs(const ReactiveValue& value, const std::optional<Place>& lvalue, State& state) {
    Inputs inputs;
    const auto own = [&](Level level) {
      if (lvalue) inputs.lvalues.emplace_back(*lvalue, level);
    };
    if (const auto* logical = std::get_if<values::LogicalExpression>(&value)) {
      own(Level::Conditional);
      if (auto r = append_nested_rvalues(*logical->left, state, inputs.rvalues); !r) return std::unexpected(r.error());
      if (auto r = append_nested_rvalues(*logical->right, state, inputs.rvalues); !r) return std::unexpected(r.error());
      return inputs;
    }
    if (const auto* conditional = std::get_if<values::ConditionalExpression>(&value)) {
      own(Level::Conditional);
      if (auto r = append_nested_rvalues(*conditional->consequent, state, inputs.rvalues); !r)
        return std::unexpected(r.error());
      if (auto r = append_nested_rvalues(*conditional->alternate, state, inputs.rvalues); !r)
        return std::unexpected(r.error());
      return inputs;
    }
    if (const auto* sequence = std::get_if<values::SequenceExpression>(&value)) {
      for (const auto& instruction : sequence->instructions) {
        if (auto r = visit_value_for_memoization(instruction.id, instruction.value, instruction.lvalue, state); !r)
          return std::unexpected(std::move(r.error()));
      }
      own(Level::Conditional);
      if (auto r = append_nested_rvalues(*sequence->value, state, inputs.rvalues); !r)
        return std::unexpected(r.error());
      return inputs;
    }
    if (const auto* optional = std::get_if<values::OptionalExpression>(&value)) {
      own(Level::Conditional);
      if (auto r = append_nested_rvalues(*optional->value, state, inputs.rvalues); !r)
        return std::unexpected(r.error());
      return inputs;
    }
    const auto& plain = std::get<hir::InstructionValue>(value);
    // Every operand, and the mutable ones as `Memoized` lvalues.
    const auto operands = [&](bool mutable_lvalues) -> CompilerResult<void> {
      auto places = hir::visitors::each_instruction_value_operand_with_functions(plain, env_.functions);
      if (!places) return std::unexpected(std::move(places.error()));
      if (mutable_lvalues) {
        for (const auto& place : *places) {
          if (is_mutable_effect(place.effect)) inputs.lvalues.emplace_back(place, Level::Memoized);
        }
      }
      inputs.rvalues = std::move(*places);
      return {};
    };
    const auto call = [&](const Place& callee) -> CompilerResult<void> {
      own(Level::Memoized);
      auto aliasless = no_alias(callee);
      if (!aliasless) return std::unexpected(std::move(aliasless.error()));
      if (*aliasless) return {};
      return operands(true);
    };
    const auto primitive = [&]() -> CompilerResult<void> {
      if (!options_.force_memoize_primitives) {
        own(Level::Never);
        return {};
      }
      own(Level::Conditional);
      return operands(false);
    };
    auto done = std::visit(
        [&](const auto& node) -> CompilerResult<void> {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::LoadContext>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.place);
          } else if constexpr (std::is_same_v<T, v::DeclareLocal>) {
            inputs.lvalues.emplace_back(node.lvalue.place, Level::Unmemoized);
            own(Level::Unmemoized);
          } else if constexpr (std::is_same_v<T, v::DeclareContext>) {
            inputs.lvalues.emplace_back(node.lvalue.place, Level::Memoized);
            own(Level::Unmemoized);
          } else if constexpr (std::is_same_v<T, v::StoreLocal>) {
            inputs.lvalues.emplace_back(node.lvalue.place, Level::Conditional);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::StoreContext>) {
            inputs.lvalues.emplace_back(node.lvalue.place, Level::Memoized);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::StoreGlobal>) {
            own(Level::Unmemoized);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::Destructure>) {
            own(Level::Conditional);
            append_pattern_lvalues(node.lvalue.pattern, inputs);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
            inputs.lvalues.emplace_back(node.lvalue, Level::Conditional);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::PropertyLoad> || std::is_same_v<T, v::ComputedLoad>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.object);
          } else if constexpr (std::is_same_v<T, v::ComputedStore>) {
            inputs.lvalues.emplace_back(node.object, Level::Conditional);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::Await> || std::is_same_v<T, v::TypeCastExpression>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value);
          } else if constexpr (std::is_same_v<T, v::GetIterator>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.collection);
          } else if constexpr (std::is_same_v<T, v::IteratorNext>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.iterator);
            inputs.rvalues.push_back(node.collection);
          } else if constexpr (std::is_same_v<T, v::JsxExpression>) {
            own(options_.memoize_jsx_elements ? Level::Memoized : Level::Unmemoized);
            if (const auto* tag = std::get_if<Place>(&node.tag)) inputs.rvalues.push_back(*tag);
            for (const auto& attribute : node.props) {
              if (const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute)) {
                inputs.rvalues.push_back(named->place);
              } else {
                inputs.rvalues.push_back(std::get<hir::JsxSpreadAttribute>(attribute).argument);
              }
            }
            if (node.children)
              inputs.rvalues.insert(inputs.rvalues.end(), node.children->begin(), node.children->end());
          } else if constexpr (std::is_same_v<T, v::JsxFragment>) {
            own(options_.memoize_jsx_elements ? Level::Memoized : Level::Unmemoized);
            inputs.rvalues.insert(inputs.rvalues.end(), node.children.begin(), node.children.end());
          } else if constexpr (std::is_same_v<T, v::CallExpression>) {
            return call(node.callee);
          } else if constexpr (std::is_same_v<T, v::MethodCall>) {
            return call(node.property);
          } else if constexpr (std::is_same_v<T, v::TaggedTemplateExpression>) {
            return call(node.tag);
          } else if constexpr (std::is_same_v<T, v::NewExpression> || std::is_same_v<T, v::ObjectExpression> ||
                               std::is_same_v<T, v::ArrayExpression> || std::is_same_v<T, v::RegExpLiteral> ||
                               std::is_same_v<T, v::PropertyStore> || std::is_same_v<T, v::ObjectMethod> ||
                               std::is_same_v<T, v::FunctionExpression>) {
            auto r = operands(true);
            own(Level::Memoized);
            return r;
          } else if constexpr (std::is_same_v<T, v::Primitive> || std::is_same_v<T, v::JSXText> ||
                               std::is_same_v<T, v::BinaryExpression> || std::is_same_v<T, v::UnaryExpression> ||
                               std::is_same_v<T, v::TemplateLiteral> || std::is_same_v<T, v::MetaProperty> ||
                               std::is_same_v<T, v::LoadGlobal> || std::is_same_v<T, v::PropertyDelete> ||
                               std::is_same_v<T, v::ComputedDelete> || std::is_same_v<T, v::NextPropertyOf> ||
                               std::is_same_v<T, v::Debugger> || std::is_same_v<T, v::StartMemoize> ||
                               std::is_same_v<T, v::FinishMemoize>) {
            return primitive();
          } else if constexpr (std::is_same_v<T, v::UnsupportedNode>) {
            own(Level::Never);
          } else {
            static_assert(unhandled_kind<T>, "every instruction value kind has memoisation inputs");
          }
          return {};
        },
        plain);
    if (!done) return std::unexpected(std::move(done.error()));
    return inputs;
  }

  static void append_pattern_lvalues(const hir::Pattern& pattern, Inputs& inputs) {
    if (const auto* array = std::get_if<hir::ArrayPattern>(&pattern)) {
      for (const auto& item : array->items) {
        if (const auto* place = std::get_if<Place>(&item)) {
          inputs.lvalues.emplace_back(*place, Level::Conditional);
        } else if (const auto* spread = std::get_if<hir::SpreadPlace>(&item)) {
          inputs.lvalues.emplace_back(spread->place, Level::Memoized);
        }
      }
      return;
    }
    for (const auto& property : std::get<hir::ObjectPattern>(pattern).properties) {
      if (const auto* named = std::get_if<hir::ObjectProperty>(&property)) {
        inputs.lvalues.emplace_back(named->place, Level::Conditional);
      } else {
        inputs.lvalues.emplace_back(std::get<hir::SpreadPlace>(property).place, Level::Memoized);
      }
    }
  }
};

// Phase 3: the values that must be memoised, found from the escape points. `visit` and
// `force_scope` recurse along data-flow chains, so both run on one explicit stack of frames.
CompilerResult<hir::FunctionHashSet<DeclarationId>> compute_memoized(State& state) {
  struct VisitFrame {
    IdentifierNode* node;
    DeclarationId id;
    bool force;
    std::size_t next = 0;  // the next dependency list, then (after the node is decided) the next scope
    bool deciding = true;  // still visiting dependencies
    bool memoized_dependency = false;
  };
  struct ScopeFrame {
    ScopeNode* node;
    std::size_t next = 0;
  };
  using Frame = std::variant<VisitFrame, ScopeFrame>;

  // Per operand list: every entry before `visited` has been visited, and `memoized` counts the
  // entries decided memoised. Visiting an entry again only reads its answer, and an entry's answer
  // does not change while a node reads the list (the nodes still deciding, the reader among them,
  // answer false until the reader is done), so a reader visits the entries from `visited` on and
  // then takes the list's answer from the count: a list shared by n nodes is walked once rather
  // than n times, its entries visited in the same order.
  struct ListCounts {
    std::size_t visited = 0;
    std::uint32_t memoized = 0;
  };
  std::vector<ListCounts> lists(state.operand_lists.size());
  for (std::uint32_t list = 0; list < state.operand_lists.size(); ++list) {
    for (const auto entry : state.operand_lists[list]) {
      auto found = state.identifier_nodes.find(entry);
      if (found != state.identifier_nodes.end()) found->second.member_of.push_back(list);
    }
  }

  hir::FunctionHashSet<DeclarationId> memoized;
  std::vector<Frame> stack;
  // Starts `visit`: an answer known at once comes back as a value, else a frame is pushed.
  const auto begin_visit = [&](DeclarationId id, bool force) -> std::optional<bool> {
    auto found = state.identifier_nodes.find(id);
    if (found == state.identifier_nodes.end()) return false;
    auto& node = found->second;
    if (node.seen) return node.memoized;
    node.seen = true;
    node.memoized = false;
    stack.emplace_back(VisitFrame{&node, id, force});
    return std::nullopt;
  };
  // A finished `visit` hands its answer to the frame below it.
  const auto answer = [&](bool value) {
    if (stack.empty()) return;
    if (auto* parent = std::get_if<VisitFrame>(&stack.back()); parent != nullptr && parent->deciding)
      parent->memoized_dependency = parent->memoized_dependency || value;
  };

  for (const auto root : state.escaping_values) {
    if (begin_visit(root, false)) continue;
    while (!stack.empty()) {
      if (auto* scope = std::get_if<ScopeFrame>(&stack.back())) {
        if (scope->next == scope->node->dependencies.size()) {
          stack.pop_back();
          continue;
        }
        const auto dependency = scope->node->dependencies[scope->next++];
        (void)begin_visit(dependency, true);  // a forced visit's answer is not used
        continue;
      }
      auto& frame = std::get<VisitFrame>(stack.back());
      auto& node = *frame.node;
      if (frame.deciding) {
        if (frame.next < node.dependency_lists.size()) {
          const auto list = node.dependency_lists[frame.next];
          const auto& entries = state.operand_lists[list];
          auto& counts = lists[list];
          if (counts.visited == entries.size()) {
            frame.memoized_dependency = frame.memoized_dependency || counts.memoized > 0;
            ++frame.next;
            continue;
          }
          // An entry answering at once (visited before, or without a node) is passed over; the
          // first other starts a visit, which this frame resumes after.
          (void)begin_visit(entries[counts.visited++], false);
          continue;
        }
        frame.deciding = false;
        frame.next = 0;
        switch (node.level) {
          case Level::Memoized:
            node.memoized = true;
            break;
          case Level::Conditional:
            node.memoized = frame.memoized_dependency || frame.force;
            break;
          case Level::Unmemoized:
            node.memoized = frame.force;
            break;
          case Level::Never:
            break;
        }
        if (node.memoized) {
          memoized.insert(frame.id);
          for (const auto list : node.member_of) ++lists[list].memoized;
        }
      }
      if (!node.memoized || frame.next == node.scopes.size()) {
        const bool result = node.memoized;
        stack.pop_back();
        answer(result);
        continue;
      }
      const auto scope_id = *(node.scopes.begin() + static_cast<std::ptrdiff_t>(frame.next++));
      auto scope = state.scope_nodes.find(scope_id);
      if (scope == state.scope_nodes.end()) return diag::internal_failure("Expected a node for all scopes");
      if (scope->second.seen) continue;
      scope->second.seen = true;
      stack.emplace_back(ScopeFrame{&scope->second});
    }
  }
  return memoized;
}

struct PruneState {};

// Phase 4: dissolves the scopes that produce nothing memoised and marks the manual memo blocks
// whose value lost its scopes.
class PruneScopesTransform : public visitors::ReactiveFunctionTransform<PruneScopesTransform, PruneState> {
 public:
  PruneScopesTransform(const Environment& env, const hir::FunctionHashSet<DeclarationId>& memoized)
      : ReactiveFunctionTransform(env.functions), env_(env), memoized_(memoized) {}

  CompilerResult<visitors::TransformResult> transform_scope(ReactiveScopeBlock& block, PruneState& state) {
    if (auto r = visit_block(block.instructions, state); !r) return std::unexpected(std::move(r.error()));
    auto scope = env_.scopes.get(block.scope);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const auto& record = **scope;
    if ((record.declarations.empty() && record.reassignments.empty()) || record.early_return_value)
      return visitors::TransformResult{visitors::transform_results::Keep{}};
    for (const auto& [id, declaration] : record.declarations) {
      auto memoized = is_memoized(declaration.identifier);
      if (!memoized) return std::unexpected(std::move(memoized.error()));
      if (*memoized) return visitors::TransformResult{visitors::transform_results::Keep{}};
    }
    for (const auto reassigned : record.reassignments) {
      auto memoized = is_memoized(reassigned);
      if (!memoized) return std::unexpected(std::move(memoized.error()));
      if (*memoized) return visitors::TransformResult{visitors::transform_results::Keep{}};
    }
    pruned_scopes_.insert(block.scope);
    std::vector<ReactiveStatement> statements = std::move(block.instructions);
    return visitors::TransformResult{visitors::transform_results::ReplaceMany{std::move(statements)}};
  }

  CompilerResult<visitors::TransformResult> transform_instruction(ReactiveInstruction& instruction, PruneState& state) {
    if (auto r = walk_instruction(instruction, state); !r) return std::unexpected(std::move(r.error()));
    if (auto r = record(instruction); !r) return std::unexpected(std::move(r.error()));
    return visitors::TransformResult{visitors::transform_results::Keep{}};
  }

 private:
  const Environment& env_;
  const hir::FunctionHashSet<DeclarationId>& memoized_;
  hir::FunctionHashSet<ScopeId> pruned_scopes_;
  hir::FunctionHashMap<DeclarationId, hir::FunctionHashSet<IdentifierId>> reassignment_sources_;

  CompilerResult<const hir::Identifier*> identifier(IdentifierId id) const { return env_.identifiers.get(id); }
  CompilerResult<bool> is_memoized(IdentifierId id) const {
    auto ident = identifier(id);
    if (!ident) return std::unexpected(std::move(ident.error()));
    return memoized_.contains((*ident)->declaration_id);
  }

  CompilerResult<void> record(ReactiveInstruction& instruction) {
    auto* value = std::get_if<hir::InstructionValue>(&instruction.value);
    if (value == nullptr) return {};
    if (const auto* store = std::get_if<v::StoreLocal>(value)) {
      if (store->lvalue.kind != hir::InstructionKind::Reassign) return {};
      auto target = identifier(store->lvalue.place.identifier);
      if (!target) return std::unexpected(std::move(target.error()));
      reassignment_sources_[(*target)->declaration_id].insert(store->value.identifier);
    } else if (const auto* load = std::get_if<v::LoadLocal>(value)) {
      if (!instruction.lvalue) return {};
      auto loaded = identifier(load->place.identifier);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      auto target = identifier(instruction.lvalue->identifier);
      if (!target) return std::unexpected(std::move(target.error()));
      if ((*loaded)->scope && !(*target)->scope)
        reassignment_sources_[(*target)->declaration_id].insert(load->place.identifier);
    } else if (auto* finish = std::get_if<v::FinishMemoize>(value)) {
      auto decl = identifier(finish->decl.identifier);
      if (!decl) return std::unexpected(std::move(decl.error()));
      const hir::FunctionHashSet<IdentifierId>* sources = nullptr;
      if (!(*decl)->scope) {
        if (auto it = reassignment_sources_.find((*decl)->declaration_id); it != reassignment_sources_.end())
          sources = &it->second;
      }
      bool all_pruned = true;
      const auto check = [&](IdentifierId candidate) -> CompilerResult<void> {
        auto ident = identifier(candidate);
        if (!ident) return std::unexpected(std::move(ident.error()));
        if ((*ident)->scope && !pruned_scopes_.contains(*(*ident)->scope)) all_pruned = false;
        return {};
      };
      if (sources != nullptr) {
        for (const auto candidate : *sources) {
          if (auto r = check(candidate); !r) return r;
        }
      } else if (auto r = check(finish->decl.identifier); !r) {
        return r;
      }
      if (all_pruned) finish->pruned = true;
    }
    return {};
  }
};

}  // namespace prune_non_escaping

CompilerResult<void> prune_non_escaping_scopes(ReactiveFunction& fn, Environment& env) {
  using namespace prune_non_escaping;
  const Options options{!env.config.enable_forest,
                        env.config.enable_forest || env.config.enable_preserve_existing_memoization_guarantees};
  // The graph is the largest thing the pass makes and ends with it: in memory of the pass's own,
  // given back to the heap for the later passes as the pass returns.
  const hir::FunctionMemoryScope memory;
  State state;
  for (const auto& param : fn.params) {
    auto ident = env.identifiers.get(argument_place(param).identifier);
    if (!ident) return std::unexpected(std::move(ident.error()));
    state.identifier_nodes.insert_or_assign((*ident)->declaration_id, IdentifierNode{});
  }
  CollectDependenciesVisitor collect(env, options);
  collect.visit_block(fn.body, state);
  if (collect.error) return std::unexpected(std::move(*collect.error));
  auto memoized = compute_memoized(state);
  if (!memoized) return std::unexpected(std::move(memoized.error()));
  PruneScopesTransform prune(env, *memoized);
  PruneState prune_state;
  return prune.visit_block(fn.body, prune_state);
}

}  // namespace zoruz_compiler_reactive_scopes
