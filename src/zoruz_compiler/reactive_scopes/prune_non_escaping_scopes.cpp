// PruneNonEscapingScopes: keeps a reactive scope only when a value it declares or reassigns can be
// observed from outside the function (returned, or passed to a hook), directly or through the
// values built from it. The pass builds a data-flow graph keyed by declaration (every SSA version
// of a variable is one node), walks it backwards from the escape points with an explicit stack,
// and dissolves the other scopes into their parent blocks. `FinishMemoize` markers whose value
// lost all of its scopes are marked `pruned`. The environment's records are left as they are.
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "support/ordered_map.h"
#include "support/paged_table.h"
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

// The dependencies of a node are the operand lists of the instructions that wrote it, in order: an
// instruction with n operands that are all written (an array of objects, a call) shares one list
// among its n lvalues instead of giving each a copy. A list may name the node itself or repeat an
// entry; visiting either decides nothing new. A node's lists and scopes are edges in shared
// arrays of the state, grouped by node only once the graph is complete.
struct IdentifierNode {
  Level level = Level::Never;
  bool memoized = false;
  bool seen = false;
};

struct ScopeNode {
  hir::FunctionVector<DeclarationId> dependencies;
  bool seen = false;
};

// Nodes sit in vectors in the order made; a paged table per id kind maps an id to its node's
// index + 1 (0: none yet). Ids are taken with gaps, so the tables are paged rather than flat.
struct State {
  // The escape points in the order found. One may recur: its later visits find it decided.
  hir::FunctionVector<DeclarationId> escaping_values;
  support::PagedTable<std::uint32_t> definitions;  // the source declaration's id + 1
  support::PagedTable<std::uint32_t> identifier_index;
  hir::FunctionVector<IdentifierNode> identifier_nodes;
  support::PagedTable<std::uint32_t> scope_index;
  std::vector<ScopeNode> scope_nodes;
  std::vector<ScopeId> active_scopes;
  // The operand lists, end to end: list i is `operands[list_starts[i]]` up to
  // `operands[list_starts[i + 1]]`.
  hir::FunctionVector<DeclarationId> operands;
  hir::FunctionVector<std::uint32_t> list_starts{0};
  // (node index, list) per lvalue written from a list, in the order written.
  hir::FunctionVector<std::pair<std::uint32_t, std::uint32_t>> writes;
  // (node index, scope) per scope a node is produced in, in the order found; a scope may recur,
  // and only its first place in a node's row counts.
  hir::FunctionVector<std::pair<std::uint32_t, ScopeId>> scope_edges;

  std::size_t list_count() const { return list_starts.size() - 1; }

  // The node's index + 1, or 0 when the declaration has none.
  std::uint32_t find_index(DeclarationId id) const {
    const std::uint32_t* index = identifier_index.find(id.value);
    return index == nullptr ? 0 : *index;
  }
  IdentifierNode* find_node(DeclarationId id) {
    const std::uint32_t index = find_index(id);
    return index == 0 ? nullptr : &identifier_nodes[index - 1];
  }
  // The node of the declaration, made blank on first use. A reference lasts until the next node
  // is made.
  IdentifierNode& node(DeclarationId id) { return identifier_nodes[node_index(id)]; }
  // The index of the declaration's node, made blank on first use.
  std::uint32_t node_index(DeclarationId id) {
    std::uint32_t& index = identifier_index.slot(id.value);
    if (index == 0) {
      identifier_nodes.emplace_back();
      index = static_cast<std::uint32_t>(identifier_nodes.size());
    }
    return index - 1;
  }
  void add_scope(std::uint32_t index, ScopeId scope) { scope_edges.emplace_back(index, scope); }
  ScopeNode* find_scope(ScopeId id) {
    const std::uint32_t* index = scope_index.find(id.value);
    return index == nullptr || *index == 0 ? nullptr : &scope_nodes[*index - 1];
  }
};

// The places an instruction writes (with their levels) and reads, by identifier. Buffers are
// reused: one per nesting depth of value blocks, kept for the pass.
struct Inputs {
  hir::FunctionVector<std::pair<IdentifierId, Level>> lvalues;
  hir::FunctionVector<IdentifierId> rvalues;
  // Per rvalue: its identifier and resolved declaration.
  hir::FunctionVector<const hir::Identifier*> read;
  hir::FunctionVector<DeclarationId> resolved;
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
    state.escaping_values.push_back(*id);
    const std::uint32_t index = state.find_index(*id);
    if (index == 0) {
      error = uninitialized();
      return;
    }
    for (const auto scope : state.active_scopes) state.add_scope(index - 1, scope);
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
      const std::uint32_t index = state.find_index(*id);
      if (index == 0) {
        error = uninitialized();
        return;
      }
      for (const auto active : state.active_scopes) state.add_scope(index - 1, active);
      state.add_scope(index - 1, block.scope);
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
  CompilerResult<bool> no_alias(const Place& callee) const { return env_.has_no_alias_signature(callee.identifier); }
  CompilerResult<bool> is_hook(const Place& callee) const {
    auto ident = identifier(callee.identifier);
    if (!ident) return std::unexpected(std::move(ident.error()));
    auto type = env_.types.get((*ident)->type);
    if (!type) return std::unexpected(std::move(type.error()));
    return hir::object_shape::is_hook_type(env_.shapes, **type);
  }

  // The buffers of one nesting depth, empty; given back when the depth is left.
  class Scratch {
   public:
    explicit Scratch(CollectDependenciesVisitor& owner) : owner_(owner) {
      if (owner_.depth_ == owner_.scratch_.size()) [[unlikely]]
        owner_.add_depth();
      inputs_ = owner_.scratch_[owner_.depth_++].get();
      inputs_->lvalues.clear();
      inputs_->rvalues.clear();
      inputs_->read.clear();
      inputs_->resolved.clear();
    }
    ~Scratch() { --owner_.depth_; }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Inputs& operator*() const { return *inputs_; }

   private:
    CollectDependenciesVisitor& owner_;
    Inputs* inputs_;
  };
  // Each depth's buffers in an allocation of their own: they stay in place while deeper ones are
  // added.
  std::vector<std::unique_ptr<Inputs>> scratch_;
  // Room for the operands of most instructions, so the buffers do not grow step by step.
  [[gnu::noinline]] void add_depth() {
    Inputs& made = *scratch_.emplace_back(std::make_unique<Inputs>());
    made.lvalues.reserve(16);
    made.rvalues.reserve(16);
    made.read.reserve(16);
    made.resolved.reserve(16);
  }
  std::size_t depth_ = 0;

  // The declaration a place of `ident` stands for: through a `LoadLocal`'s temporary to the
  // loaded variable.
  static DeclarationId resolve(const hir::Identifier& ident, const State& state) {
    if (const std::uint32_t* source = state.definitions.find(ident.declaration_id.value);
        source != nullptr && *source != 0)
      return DeclarationId{*source - 1};
    return ident.declaration_id;
  }

  CompilerResult<void> visit_value_for_memoization(EvaluationOrder id, const ReactiveValue& value,
                                                   const std::optional<Place>& lvalue, State& state) {
    const Scratch scratch(*this);
    Inputs& inputs = *scratch;
    if (auto r = compute_inputs(value, lvalue, state, inputs); !r) return r;
    for (const auto rvalue : inputs.rvalues) {
      auto ident = identifier(rvalue);
      if (!ident) return std::unexpected(std::move(ident.error()));
      inputs.read.push_back(*ident);
      inputs.resolved.push_back(resolve(**ident, state));
    }
    for (std::size_t i = 0; i < inputs.rvalues.size(); ++i) {
      if (auto r = visit_operand(id, *inputs.read[i], inputs.resolved[i], state); !r) return r;
    }
    std::optional<std::uint32_t> list;
    if (!inputs.resolved.empty() && !inputs.lvalues.empty()) {
      list = static_cast<std::uint32_t>(state.list_count());
      state.operands.insert(state.operands.end(), inputs.resolved.begin(), inputs.resolved.end());
      state.list_starts.push_back(static_cast<std::uint32_t>(state.operands.size()));
    }
    for (const auto& [place, level] : inputs.lvalues) {
      auto ident = identifier(place);
      if (!ident) return std::unexpected(std::move(ident.error()));
      const auto target = resolve(**ident, state);
      const std::uint32_t index = state.node_index(target);
      auto& node = state.identifier_nodes[index];
      node.level = join(node.level, level);
      if (list) state.writes.emplace_back(index, *list);
      if (auto r = visit_operand(id, **ident, target, state); !r) return r;
    }
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return {};
    if (const auto* load = std::get_if<v::LoadLocal>(plain)) {
      if (lvalue) {
        auto target = declaration_of(lvalue->identifier);
        if (!target) return std::unexpected(std::move(target.error()));
        auto source = declaration_of(load->place.identifier);
        if (!source) return std::unexpected(std::move(source.error()));
        state.definitions.slot(target->value) = source->value + 1;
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
      state.escaping_values.push_back(*escaping);
    }
    return {};
  }

  CompilerResult<void> visit_operand(EvaluationOrder id, const hir::Identifier& ident, DeclarationId resolved,
                                     State& state) {
    const auto scope_id = ident.scope;
    if (!scope_id) return {};
    auto scope = env_.scopes.get(*scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const auto& range = (*scope)->range;
    if (!(range.start <= id && id < range.end)) return {};
    if (const std::uint32_t* index = state.scope_index.find(scope_id->value); index == nullptr || *index == 0) {
      ScopeNode node;
      node.dependencies.reserve((*scope)->dependencies.size());
      for (const auto& dependency : (*scope)->dependencies) {
        auto declaration = declaration_of(dependency.identifier);
        if (!declaration) return std::unexpected(std::move(declaration.error()));
        node.dependencies.push_back(*declaration);
      }
      state.scope_nodes.push_back(std::move(node));
      state.scope_index.slot(scope_id->value) = static_cast<std::uint32_t>(state.scope_nodes.size());
    }
    const std::uint32_t index = state.find_index(resolved);
    if (index == 0) return std::unexpected(uninitialized());
    state.add_scope(index - 1, *scope_id);
    return {};
  }

  // Appends the rvalues of a value nested in a value-block form: the lvalue entries it adds are
  // dropped.
  CompilerResult<void> append_nested_rvalues(const ReactiveValue& value, State& state, Inputs& inputs) {
    const std::size_t own_lvalues = inputs.lvalues.size();
    if (auto r = compute_inputs(value, std::nullopt, state, inputs); !r) return r;
    inputs.lvalues.resize(own_lvalues);
    return {};
  }

  // Appends the value's lvalues (the instruction's own `lvalue` among them) and rvalues.
  CompilerResult<void> compute_inputs(const ReactiveValue& value, const std::optional<Place>& lvalue, State& state,
                                      Inputs& inputs) {
    const auto own = [&](Level level) {
      if (lvalue) inputs.lvalues.emplace_back(lvalue->identifier, level);
    };
    if (const auto* logical = std::get_if<values::LogicalExpression>(&value)) {
      own(Level::Conditional);
      if (auto r = append_nested_rvalues(*logical->left, state, inputs); !r) return r;
      return append_nested_rvalues(*logical->right, state, inputs);
    }
    if (const auto* conditional = std::get_if<values::ConditionalExpression>(&value)) {
      own(Level::Conditional);
      if (auto r = append_nested_rvalues(*conditional->consequent, state, inputs); !r) return r;
      return append_nested_rvalues(*conditional->alternate, state, inputs);
    }
    if (const auto* sequence = std::get_if<values::SequenceExpression>(&value)) {
      for (const auto& instruction : sequence->instructions) {
        if (auto r = visit_value_for_memoization(instruction.id, instruction.value, instruction.lvalue, state); !r)
          return r;
      }
      own(Level::Conditional);
      return append_nested_rvalues(*sequence->value, state, inputs);
    }
    if (const auto* optional = std::get_if<values::OptionalExpression>(&value)) {
      own(Level::Conditional);
      return append_nested_rvalues(*optional->value, state, inputs);
    }
    const auto& plain = std::get<hir::InstructionValue>(value);
    // Every operand, and the mutable ones as `Memoized` lvalues.
    const auto operands = [&](bool mutable_lvalues) -> CompilerResult<void> {
      return hir::visitors::for_each_instruction_value_operand(plain, env_.functions, [&](const Place& place) {
        if (mutable_lvalues && is_mutable_effect(place.effect))
          inputs.lvalues.emplace_back(place.identifier, Level::Memoized);
        inputs.rvalues.push_back(place.identifier);
      });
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
            inputs.rvalues.push_back(node.place.identifier);
          } else if constexpr (std::is_same_v<T, v::DeclareLocal>) {
            inputs.lvalues.emplace_back(node.lvalue.place.identifier, Level::Unmemoized);
            own(Level::Unmemoized);
          } else if constexpr (std::is_same_v<T, v::DeclareContext>) {
            inputs.lvalues.emplace_back(node.lvalue.place.identifier, Level::Memoized);
            own(Level::Unmemoized);
          } else if constexpr (std::is_same_v<T, v::StoreLocal>) {
            inputs.lvalues.emplace_back(node.lvalue.place.identifier, Level::Conditional);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::StoreContext>) {
            inputs.lvalues.emplace_back(node.lvalue.place.identifier, Level::Memoized);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::StoreGlobal>) {
            own(Level::Unmemoized);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::Destructure>) {
            own(Level::Conditional);
            append_pattern_lvalues(node.lvalue.pattern, inputs);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
            inputs.lvalues.emplace_back(node.lvalue.identifier, Level::Conditional);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::PropertyLoad> || std::is_same_v<T, v::ComputedLoad>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.object.identifier);
          } else if constexpr (std::is_same_v<T, v::ComputedStore>) {
            inputs.lvalues.emplace_back(node.object.identifier, Level::Conditional);
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::Await> || std::is_same_v<T, v::TypeCastExpression>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.value.identifier);
          } else if constexpr (std::is_same_v<T, v::GetIterator>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.collection.identifier);
          } else if constexpr (std::is_same_v<T, v::IteratorNext>) {
            own(Level::Conditional);
            inputs.rvalues.push_back(node.iterator.identifier);
            inputs.rvalues.push_back(node.collection.identifier);
          } else if constexpr (std::is_same_v<T, v::JsxExpression>) {
            own(options_.memoize_jsx_elements ? Level::Memoized : Level::Unmemoized);
            if (const auto* tag = std::get_if<Place>(&node.tag)) inputs.rvalues.push_back(tag->identifier);
            for (const auto& attribute : node.props) {
              if (const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute)) {
                inputs.rvalues.push_back(named->place.identifier);
              } else {
                inputs.rvalues.push_back(std::get<hir::JsxSpreadAttribute>(attribute).argument.identifier);
              }
            }
            if (node.children) {
              for (const auto& child : *node.children) inputs.rvalues.push_back(child.identifier);
            }
          } else if constexpr (std::is_same_v<T, v::JsxFragment>) {
            own(options_.memoize_jsx_elements ? Level::Memoized : Level::Unmemoized);
            for (const auto& child : node.children) inputs.rvalues.push_back(child.identifier);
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
    return done;
  }

  static void append_pattern_lvalues(const hir::Pattern& pattern, Inputs& inputs) {
    if (const auto* array = std::get_if<hir::ArrayPattern>(&pattern)) {
      for (const auto& item : array->items) {
        if (const auto* place = std::get_if<Place>(&item)) {
          inputs.lvalues.emplace_back(place->identifier, Level::Conditional);
        } else if (const auto* spread = std::get_if<hir::SpreadPlace>(&item)) {
          inputs.lvalues.emplace_back(spread->place.identifier, Level::Memoized);
        }
      }
      return;
    }
    for (const auto& property : std::get<hir::ObjectPattern>(pattern).properties) {
      if (const auto* named = std::get_if<hir::ObjectProperty>(&property)) {
        inputs.lvalues.emplace_back(named->place.identifier, Level::Conditional);
      } else {
        inputs.lvalues.emplace_back(std::get<hir::SpreadPlace>(property).place.identifier, Level::Memoized);
      }
    }
  }
};

// Phase 3: the values that must be memoised, found from the escape points; each is marked
// `memoized` in its node. `visit` and `force_scope` recurse along data-flow chains, so both run
// on one explicit stack of frames.
CompilerResult<void> compute_memoized(State& state) {
  struct VisitFrame {
    IdentifierNode* node;
    std::uint32_t index;  // the node's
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
  const std::size_t list_count = state.list_count();
  std::vector<ListCounts> lists(list_count);
  const std::size_t node_count = state.identifier_nodes.size();
  // The node of each operand entry, index + 1 (0: none), read once: a node may be made after a
  // list naming it.
  hir::FunctionVector<std::uint32_t> entry_nodes(state.operands.size());
  for (std::size_t e = 0; e < state.operands.size(); ++e) entry_nodes[e] = state.find_index(state.operands[e]);
  // Rows by node, in the order of `values`: node i's are `row[first[i]]` up to `row[first[i + 1]]`.
  struct Rows {
    hir::FunctionVector<std::uint32_t> first;
    hir::FunctionVector<std::uint32_t> row;
  };
  const auto group = [&](const auto& edges, const auto& node_of, const auto& value_of) {
    Rows rows{hir::FunctionVector<std::uint32_t>(node_count + 1, 0), {}};
    for (const auto& edge : edges) ++rows.first[node_of(edge) + 1];
    for (std::size_t i = 1; i <= node_count; ++i) rows.first[i] += rows.first[i - 1];
    rows.row.resize(rows.first[node_count]);
    hir::FunctionVector<std::uint32_t> next(rows.first.begin(), rows.first.end() - 1);
    for (const auto& edge : edges) rows.row[next[node_of(edge)]++] = value_of(edge);
    return rows;
  };
  // The dependency lists of each node, in the order written, and its scopes, in the order found.
  const Rows dependencies = group(
      state.writes, [](const auto& edge) { return edge.first; }, [](const auto& edge) { return edge.second; });
  const Rows scopes = group(
      state.scope_edges, [](const auto& edge) { return edge.first; },
      [](const auto& edge) { return edge.second.value; });
  // The lists naming each node, once per entry, in list order.
  Rows members{hir::FunctionVector<std::uint32_t>(node_count + 1, 0), {}};
  {
    std::size_t named = 0;
    for (const auto index : entry_nodes) {
      if (index == 0) continue;
      ++members.first[index];  // index + 1: counted at i + 1
      ++named;
    }
    for (std::size_t i = 1; i <= node_count; ++i) members.first[i] += members.first[i - 1];
    members.row.resize(named);
    hir::FunctionVector<std::uint32_t> next(members.first.begin(), members.first.end() - 1);
    for (std::uint32_t list = 0; list < list_count; ++list) {
      for (std::uint32_t e = state.list_starts[list]; e < state.list_starts[list + 1]; ++e) {
        if (const std::uint32_t index = entry_nodes[e]; index != 0) members.row[next[index - 1]++] = list;
      }
    }
  }

  std::vector<Frame> stack;
  // Starts `visit`: an answer known at once comes back as a value, else a frame is pushed.
  // `index` is the node's index + 1, 0 for none.
  const auto begin_visit_node = [&](std::uint32_t index, bool force) -> std::optional<bool> {
    if (index == 0) return false;
    auto& node = state.identifier_nodes[index - 1];
    if (node.seen) return node.memoized;
    node.seen = true;
    node.memoized = false;
    stack.emplace_back(VisitFrame{&node, index - 1, force});
    return std::nullopt;
  };
  const auto begin_visit = [&](DeclarationId id, bool force) { return begin_visit_node(state.find_index(id), force); };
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
        const std::uint32_t own_lists = dependencies.first[frame.index];
        if (frame.next < dependencies.first[frame.index + 1] - own_lists) {
          const auto list = dependencies.row[own_lists + frame.next];
          const std::uint32_t entries = state.list_starts[list];
          const std::uint32_t entries_end = state.list_starts[list + 1];
          auto& counts = lists[list];
          if (counts.visited == entries_end - entries) {
            frame.memoized_dependency = frame.memoized_dependency || counts.memoized > 0;
            ++frame.next;
            continue;
          }
          // An entry answering at once (visited before, or without a node) is passed over; the
          // first other starts a visit, which this frame resumes after.
          (void)begin_visit_node(entry_nodes[entries + counts.visited++], false);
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
          for (std::uint32_t m = members.first[frame.index]; m < members.first[frame.index + 1]; ++m)
            ++lists[members.row[m]].memoized;
        }
      }
      const std::uint32_t own_scopes = scopes.first[frame.index];
      if (!node.memoized || frame.next == scopes.first[frame.index + 1] - own_scopes) {
        const bool result = node.memoized;
        stack.pop_back();
        answer(result);
        continue;
      }
      const ScopeId scope_id{scopes.row[own_scopes + frame.next++]};
      ScopeNode* scope = state.find_scope(scope_id);
      if (scope == nullptr) return diag::internal_failure("Expected a node for all scopes");
      if (scope->seen) continue;
      scope->seen = true;
      stack.emplace_back(ScopeFrame{scope});
    }
  }
  return {};
}

struct PruneState {};

// Phase 4: dissolves the scopes that produce nothing memoised and marks the manual memo blocks
// whose value lost its scopes.
class PruneScopesTransform : public visitors::ReactiveFunctionTransform<PruneScopesTransform, PruneState> {
 public:
  PruneScopesTransform(const Environment& env, State& graph)
      : ReactiveFunctionTransform(env.functions), env_(env), graph_(graph) {}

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
  State& graph_;
  hir::FunctionHashSet<ScopeId> pruned_scopes_;
  hir::FunctionHashMap<DeclarationId, hir::FunctionHashSet<IdentifierId>> reassignment_sources_;

  CompilerResult<const hir::Identifier*> identifier(IdentifierId id) const { return env_.identifiers.get(id); }
  CompilerResult<bool> is_memoized(IdentifierId id) const {
    auto ident = identifier(id);
    if (!ident) return std::unexpected(std::move(ident.error()));
    const IdentifierNode* node = graph_.find_node((*ident)->declaration_id);
    return node != nullptr && node->memoized;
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
  // The graph grows with the function's identifiers (the environment holds this function's only):
  // room up front, so its lists are not copied as they grow.
  const std::size_t identifiers = env.identifiers.size();
  state.identifier_nodes.reserve(identifiers / 2);
  state.operands.reserve(identifiers);
  state.list_starts.reserve(identifiers / 2);
  state.writes.reserve(identifiers / 2);
  state.scope_edges.reserve(identifiers);
  for (const auto& param : fn.params) {
    auto ident = env.identifiers.get(argument_place(param).identifier);
    if (!ident) return std::unexpected(std::move(ident.error()));
    state.node((*ident)->declaration_id) = IdentifierNode{};
  }
  CollectDependenciesVisitor collect(env, options);
  collect.visit_block(fn.body, state);
  if (collect.error) return std::unexpected(std::move(*collect.error));
  if (auto r = compute_memoized(state); !r) return r;
  PruneScopesTransform prune(env, state);
  PruneState prune_state;
  return prune.visit_block(fn.body, prune_state);
}

}  // namespace zoruz_compiler_reactive_scopes
