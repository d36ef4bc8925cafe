// ValidateNoDerivedComputationsInEffects, experimental form: works out, by forward sweeps over the
// function (nested functions included) until nothing changes, which values derive from props,
// from state or from both and from which values. Each useEffect with literal function and array
// is then checked: a state setter called in it with a derived value, and referenced nowhere else
// but the dependency list, is reported with a tree of the named props and state the value comes
// from. Findings are returned for logging.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/call_shapes.h"
#include "zoruz_compiler/validation/derivation_tree.h"
#include "zoruz_compiler/validation/source_text.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace derived_computations_exp {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using derivation_tree::SourceKind;
using derivation_tree::SourceTreeNode;
using hir::BlockId;
using hir::IdentifierId;
using hir::Place;

using Failure = std::unexpected<CompilerDiagnostic>;

// Sweeps that may complete before the fixpoint counts as not converging.
constexpr int MAX_SWEEPS = 99;
// Calls of the data-flow tree builder for one reported value; shared sources make the tree
// exponential in the worst case, so its size is bounded.
constexpr std::size_t MAX_TREE_VISITS = 100000;

// Wraps a reason as an internal error, used where a limit is hit or a rule of the derivation map
// is broken rather than for a finding about the user's code.
CompilerDiagnostic internal(std::string reason) {
  return CompilerDiagnostic::from_error(diag::internal_error(std::move(reason)));
}
CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

// What the sweeps know about one value. A value without an entry in the derivation map is not
// derived, and entries are overwritten as later sweeps learn more.
struct DerivationEntry {
  std::optional<hir::IdentifierName> name;
  // The direct operands that were themselves derived, not the full ancestry, which the tree
  // builder follows later. Insertion order is kept and decides the order of children in the
  // printed tree.
  tsl::ordered_set<IdentifierId> sources;
  IdentifierId identifier;
  // A root ends the data-flow tree when it also has a name. Props and useState results start as
  // roots, and add_derivation_entry may pass the status on.
  bool is_root_source = false;
  SourceKind kind = SourceKind::NotDerived;
};

// An identifier can carry a name of another kind. Such a name counts as unnamed here, so it does
// not show up in trees.
bool is_named(const std::optional<hir::IdentifierName>& name) {
  return name && name->kind == hir::IdentifierName::Kind::Named;
}

// An element of a dependency array. Its location is kept because a setter listed there counts as
// one use of that setter at that place.
struct OperandRef {
  IdentifierId identifier;
  std::optional<diag::SourceLocation> loc;
};

// A useEffect call whose two arguments were both found as literals. The dependencies are copied
// out of candidate_dependencies when the call is met.
struct EffectCandidate {
  hir::FunctionId function;
  std::vector<OperandRef> dependencies;
};

// A location by its lines and columns; a generated location is all zeros.
struct LocationKey {
  // Uses are counted as distinct keys, so two operands at the same place count once, and operands
  // without a location all share the zero key.
  std::uint32_t start_line = 0, start_column = 0, end_line = 0, end_column = 0;
  friend bool operator==(const LocationKey&, const LocationKey&) = default;
};
struct LocationKeyHash {
  std::size_t operator()(const LocationKey& key) const noexcept {
    std::size_t h = key.start_line;
    for (auto part : {key.start_column, key.end_line, key.end_column}) h = h * 1000003u ^ part;
    return h;
  }
};
LocationKey location_key(const std::optional<diag::SourceLocation>& loc) {
  if (!loc) return {};
  return {loc->start.line, loc->start.column, loc->end.line, loc->end.column};
}

using Usages = std::unordered_map<IdentifierId, std::unordered_set<LocationKey, LocationKeyHash>>;
// A value loaded from a tracked setter names its parent; a setter root has none.
using SetterLoads = std::unordered_map<IdentifierId, std::optional<IdentifierId>>;
using Derivations = std::unordered_map<IdentifierId, DerivationEntry>;

// State shared by every sweep and by the checks after them. Nothing is cleared between sweeps;
// entries are inserted again under the same ids, so a repeated sweep replaces them instead of
// adding duplicates.
struct DerivationContext {
  // Keyed by the value that the function expression is written to, nested functions included. It
  // resolves both the callback of an effect and a cleanup function that the effect returns.
  std::unordered_map<IdentifierId, hir::FunctionId> functions;
  // Keyed by the value that an array expression is written to. Each array is a candidate, since
  // whether it is a dependency list is known when a useEffect call names it.
  std::unordered_map<IdentifierId, std::vector<OperandRef>> candidate_dependencies;
  // Checked in the order the effects were first met.
  tsl::ordered_map<IdentifierId, EffectCandidate> effects;
  SetterLoads setter_loads;
  // Maps a setter root to the distinct places where it is met. The set begins with the location of
  // the instruction that first led to the root, which the count in check_effect_derivations allows
  // for.
  Usages setter_usages;
  Derivations derivations;
};

struct Run {
  const Environment& env;
  DerivationContext ctx;
  // Nesting of walk_function, shared across the recursion into function expressions.
  std::uint32_t depth = 0;
  // The names that more than one derived value holds, once the derivations are settled.
  std::unordered_set<std::string> shared_names;
};

// A failed lookup is treated like a missing name, so callers cannot tell the two apart.
std::optional<hir::IdentifierName> name_of(const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (!identifier) return std::nullopt;
  return (*identifier)->name;
}

const hir::Type* type_of(const Environment& env, IdentifierId id) {
  return identifier_type(env.identifiers, env.types, id);
}

bool is_function_shape(const Environment& env, IdentifierId id, std::string_view shape) {
  return has_function_shape(env.identifiers, env.types, id, shape);
}

// False as well when the type is unknown, is not an object or has no shape id.
bool is_object_shape(const Environment& env, IdentifierId id, std::string_view shape) {
  const auto* type = type_of(env, id);
  const auto* object = type ? type->as<hir::ObjectType>() : nullptr;
  return object != nullptr && object->shape_id && *object->shape_id == shape;
}

bool is_setter(const Environment& env, IdentifierId id) { return is_function_shape(env, id, "BuiltInSetState"); }

// The setter root a value was loaded from; a cycle of loads gives nothing. A chain longer than
// the map has entries has come back to an id it passed.
std::optional<IdentifierId> trace_to_source(IdentifierId id, const SetterLoads& setter_loads) {
  // With two entries a to b and b to a, the walk stands on a, b and a at steps 0, 1 and 2, and
  // step 3 exceeds the size of 2 and gives nothing.
  for (std::size_t steps = 0;; ++steps) {
    if (steps > setter_loads.size()) return std::nullopt;
    auto found = setter_loads.find(id);
    if (found == setter_loads.end()) return std::nullopt;
    // An entry without a parent is the root itself, so tracing a root returns its own id.
    if (!found->second) return id;
    id = *found->second;
  }
}

// Records which written values are setters and starts the usage set of their root. The sweeps pass
// the function-wide usages, while the effect check passes its own set, so the same loads are
// counted separately there.
void track_setter_loads(const hir::Instruction& instruction, const Environment& env, SetterLoads& setter_loads,
                        Usages& usages) {
  const auto* load = std::get_if<v::LoadLocal>(&instruction.value);
  for (auto written : hir::visitors::each_instruction_lvalue_ids(instruction)) {
    // The load test comes before the type test. A value loaded from a tracked setter may itself
    // have the setter type, and taking it for a new root would split the uses of one setter over
    // several roots.
    if (load != nullptr && setter_loads.contains(load->place.identifier))
      setter_loads.insert_or_assign(written, load->place.identifier);
    else if (is_setter(env, written))
      setter_loads.insert_or_assign(written, std::nullopt);
    auto root = trace_to_source(written, setter_loads);
    // Done once per root: later loads find the set present and leave it alone. Their operand
    // locations are added by the callers' operand loops.
    if (root && !usages.contains(*root)) usages[*root].insert(location_key(instruction.lvalue.loc));
  }
}

// Root status passes through unnamed values: a value computed straight from an unnamed root is a
// root too.
void add_derivation_entry(Derivations& derivations, IdentifierId id, std::optional<hir::IdentifierName> name,
                          tsl::ordered_set<IdentifierId> sources, SourceKind kind, bool root) {
  // Suppose an unnamed useState result is a root and `count` is destructured from it: `count`
  // becomes a root and prints as a leaf. Had the source been a root named `props`, the new value
  // would be an inner node above it.
  bool is_root = root;
  for (auto it = sources.begin(); !is_root && it != sources.end(); ++it) {
    auto found = derivations.find(*it);
    if (found != derivations.end() && found->second.is_root_source && !is_named(found->second.name)) is_root = true;
  }
  // The whole entry is replaced, so kind and sources reflect the latest sweep. Callers must have
  // removed the id from its own sources.
  derivations.insert_or_assign(id, DerivationEntry{std::move(name), std::move(sources), id, is_root, kind});
}

// Gives each phi of the block an entry built from those operands that already have one.
void join_source_kinds(const hir::BasicBlock& block, Run& run) {
  auto& derivations = run.ctx.derivations;
  for (const auto& phi : block.phis) {
    SourceKind kind = SourceKind::NotDerived;
    tsl::ordered_set<IdentifierId> sources;
    for (const auto& [pred, place] : phi.operands) {
      auto found = derivations.find(place.identifier);
      // An operand that arrives over a loop's back edge may have no entry yet in the first sweep.
      // It is skipped now and picked up in a later one.
      if (found == derivations.end()) continue;
      kind = derivation_tree::join_source_kinds(kind, found->second.kind);
      sources.insert(place.identifier);
    }
    if (kind != SourceKind::NotDerived)
      add_derivation_entry(derivations, phi.place.identifier, name_of(run.env, phi.place.identifier),
                           std::move(sources), kind, false);
  }
}

// Declared ahead because the two functions call each other: an instruction holding a function
// expression walks that function's body.
std::expected<void, CompilerDiagnostic> walk_function(const HirFunction& fn, Run& run);

// Applies one instruction to the context. It records setters, effects, arrays and functions first,
// then derives the written values from the operands, and last spreads the kind to operands the
// instruction may mutate.
std::expected<void, CompilerDiagnostic> track_instruction_derivations(const hir::Instruction& instruction, Run& run) {
  auto& ctx = run.ctx;
  const auto& env = run.env;
  const IdentifierId lvalue = instruction.lvalue.identifier;
  // Comes before the returns below, so setters are tracked even when the instruction derives
  // nothing.
  track_setter_loads(instruction, env, ctx.setter_loads, ctx.setter_usages);

  const auto call = call_parts(instruction.value);
  if (call) {
    const Place* callee = call->callee;
    const auto* args = call->args;
    // A call without a dependency list has one argument and is not recorded, nor is one where
    // either argument is not a plain place.
    if (is_function_shape(env, callee->identifier, "BuiltInUseEffectHook") && args->size() == 2) {
      const auto* function = std::get_if<Place>(&(*args)[0]);
      const auto* list = std::get_if<Place>(&(*args)[1]);
      if (function != nullptr && list != nullptr) {
        // Both ids must be the direct results of an array and a function expression met earlier in
        // the walk. A place that is in neither map leaves the effect unchecked.
        auto dependencies = ctx.candidate_dependencies.find(list->identifier);
        auto lowered = ctx.functions.find(function->identifier);
        if (dependencies != ctx.candidate_dependencies.end() && lowered != ctx.functions.end())
          ctx.effects.insert_or_assign(function->identifier, EffectCandidate{lowered->second, dependencies->second});
      }
    }
    // State is a root of its own. In `useState(props.value)` the early return keeps the argument
    // out of the sources, so the result has kind State and no link to props.
    if (is_object_shape(env, lvalue, "BuiltInUseState")) {
      ctx.derivations.insert_or_assign(lvalue,
                                       DerivationEntry{name_of(env, lvalue), {}, lvalue, true, SourceKind::State});
      return {};
    }
  } else if (const auto* array = std::get_if<v::ArrayExpression>(&instruction.value)) {
    std::vector<OperandRef> elements;
    // Elements that are not places are left out, so the list can be shorter than the array in the
    // source.
    for (const auto& element : array->elements)
      if (const auto* place = std::get_if<Place>(&element)) elements.push_back({place->identifier, place->loc});
    ctx.candidate_dependencies.insert_or_assign(lvalue, std::move(elements));
  } else if (const auto* function = std::get_if<v::FunctionExpression>(&instruction.value)) {
    ctx.functions.insert_or_assign(lvalue, function->lowered_func);
    auto nested = env.functions.get(function->lowered_func);
    if (!nested) return Failure(from_error(std::move(nested.error())));
    // The body is walked before the operands of the function expression are read, so entries found
    // inside it are already in the shared map when the function value itself is derived.
    if (auto walked = walk_function(**nested, run); !walked) return walked;
  }

  auto operands = hir::visitors::each_instruction_value_operand_with_functions(instruction.value, env.functions);
  if (!operands) return Failure(from_error(std::move(operands.error())));
  SourceKind kind = SourceKind::NotDerived;
  tsl::ordered_set<IdentifierId> sources;
  for (const auto& operand : *operands) {
    // Counts this operand as a use of the setter it was loaded from. The location is the key, so
    // meeting the same operand in the next sweep does not raise the count.
    if (ctx.setter_loads.contains(operand.identifier)) {
      auto root = trace_to_source(operand.identifier, ctx.setter_loads);
      if (root) {
        auto usage = ctx.setter_usages.find(*root);
        if (usage != ctx.setter_usages.end()) usage->second.insert(location_key(operand.loc));
      }
    }
    // An operand without an entry adds neither kind nor source. For `a + 1` with `a` from props,
    // the result has the single source `a`.
    auto found = ctx.derivations.find(operand.identifier);
    if (found != ctx.derivations.end()) {
      kind = derivation_tree::join_source_kinds(kind, found->second.kind);
      sources.insert(operand.identifier);
    }
  }
  // No derived operand means no new entry. An entry the written value already has is left as it
  // is.
  if (kind == SourceKind::NotDerived) return {};
  // A StoreContext reads the variable it reassigns; the variable is not a source of itself.
  for (auto written : hir::visitors::each_instruction_lvalue_ids(instruction)) {
    // Each written value gets its own copy, since the id to remove differs. An id left among its
    // own sources would make TreeBuild::build fail.
    auto own = sources;
    own.erase(written);
    add_derivation_entry(ctx.derivations, written, name_of(env, written), std::move(own), kind, false);
  }
  // Creating a function derives the function value alone; the operands it takes in keep their own
  // kinds.
  if (std::holds_alternative<v::FunctionExpression>(instruction.value)) return {};

  // An operand mutated while it may still change takes on the kind of what flows into it.
  for (const auto& operand : *operands) {
    switch (operand.effect) {
      case hir::Effect::Capture:
      case hir::Effect::ConditionallyMutateIterator:
      case hir::Effect::ConditionallyMutate:
      case hir::Effect::Mutate:
      case hir::Effect::Store: {
        auto identifier = env.identifiers.get(operand.identifier);
        if (!identifier) return Failure(from_error(std::move(identifier.error())));
        const auto& range = (*identifier)->mutable_range;
        // The range is half open. With start 3 and end 7, instructions 3 to 6 can change the
        // operand, and at 7 it is left alone.
        if (!(range.start <= instruction.id && instruction.id < range.end)) break;
        auto found = ctx.derivations.find(operand.identifier);
        // A known operand keeps its name and sources and just has its kind joined. One without an
        // entry takes over the sources of this instruction; it had no entry when they were
        // gathered, so it is not among them.
        if (found != ctx.derivations.end())
          found->second.kind = derivation_tree::join_source_kinds(kind, found->second.kind);
        else
          add_derivation_entry(ctx.derivations, operand.identifier, (*identifier)->name, sources, kind, false);
        break;
      }
      case hir::Effect::Freeze:
      case hir::Effect::Read:
        break;
      // By this point each operand of a derived instruction must have a known effect, so an
      // unknown one stops the pass with an invariant error.
      case hir::Effect::Unknown: {
        CompilerDiagnostic unknown;
        unknown.category = diag::ErrorCategory::Invariant;
        unknown.reason = "Unexpected unknown effect";
        return Failure(std::move(unknown));
      }
    }
  }
  return {};
}

// One sweep over a function. Blocks are taken in stored order, and what flows backwards through a
// loop is seen in the next sweep, which is why the caller repeats this.
std::expected<void, CompilerDiagnostic> walk_function(const HirFunction& fn, Run& run) {
  zoruz_compiler_ast::DepthGuard guard(run.depth);
  // Bounds the recursion through nested function expressions, ending in an internal error instead
  // of exhausting the stack.
  if (!guard) return Failure(internal("[ValidateNoDerivedComputationsInEffects] Functions nest too deeply"));
  for (const auto& [block_id, block] : fn.body.blocks) {
    // Phis go first, because the instructions of the block may read the values they define.
    join_source_kinds(block, run);
    for (auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return Failure(from_error(std::move(instruction.error())));
      if (auto tracked = track_instruction_derivations(**instruction, run); !tracked) return tracked;
    }
  }
  return {};
}

// Compares the entries by kind and by source set; the order of sources does not matter.
bool unchanged(const Derivations& previous, const Derivations& current) {
  if (previous.size() != current.size()) return false;
  for (const auto& [id, entry] : current) {
    auto before = previous.find(id);
    if (before == previous.end()) return false;
    if (before->second.kind != entry.kind || before->second.sources.size() != entry.sources.size()) return false;
    // The sizes are equal here, so finding each old source in the new set proves the sets equal.
    // For {a, b} against {a, c}, b is missing and another sweep follows.
    for (auto source : before->second.sources)
      if (!entry.sources.contains(source)) return false;
  }
  return true;
}

// A node of the data-flow graph of one reported value. A named value whose tree does not depend
// on where it is met is built once and shared by every parent that reaches it.
struct GraphNode {
  std::string name;
  // Held by shared pointer so that one subtree can hang below several parents. render_graph relies
  // on this identity to notice a repeated subtree.
  std::vector<std::shared_ptr<const GraphNode>> children;
  bool is_source = false;
  SourceKind kind = SourceKind::NotDerived;
};
using GraphNodes = std::vector<std::shared_ptr<const GraphNode>>;

// The data-flow tree of one value: named roots as leaves, named values as inner nodes, unnamed
// values (and names already met higher up) passing their sources through. `path` holds the ids
// being expanded, so a cycle through a loop's phi ends. What a value gives is kept and handed out
// again when it met no cycle and no name held by another value: then the ids and names on the way
// down cannot change it.
struct TreeBuild {
  const Derivations& derivations;
  const std::unordered_set<std::string>& shared_names;  // names that more than one value holds
  // Owned by the caller and kept across the sources of one setter call, while names, path and
  // counters start empty for each source.
  std::unordered_map<IdentifierId, GraphNodes>& built;
  std::unordered_map<std::string, std::uint32_t> visited;  // names on the way down, counted
  std::unordered_set<IdentifierId> path;
  // Counts expansions. Named roots and values found in `built` return before it is raised.
  std::size_t visits = 0;
  std::uint32_t depth = 0;
  bool context_free = true;  // of the value being built: no cycle met, no shared name below

  // Returns the nodes the value contributes to its parent: one for a named value, its children for
  // an unnamed one, and none for a value that is not derived.
  std::expected<GraphNodes, CompilerDiagnostic> build(IdentifierId id) {
    auto found = derivations.find(id);
    if (found == derivations.end()) return GraphNodes{};
    if (path.contains(id)) {
      // The empty result holds just for this way down, so nothing built on top of it may be kept.
      // The flag carries that to the callers.
      context_free = false;
      return GraphNodes{};
    }
    const DerivationEntry& entry = found->second;
    const bool named = is_named(entry.name);
    // A named root is a leaf even when it has sources. It depends on nothing above it, so the
    // context flag stays as it is.
    if (entry.is_root_source && named)
      return GraphNodes{std::make_shared<const GraphNode>(GraphNode{entry.name->value, {}, true, entry.kind})};
    // Looked up before the visit count and the depth guard, so a shared subtree costs one
    // expansion however many parents reach it.
    if (auto kept = built.find(id); kept != built.end()) return kept->second;
    if (++visits > MAX_TREE_VISITS)
      return Failure(internal("[ValidateNoDerivedComputationsInEffects] Data flow tree too large"));
    zoruz_compiler_ast::DepthGuard guard(depth);
    if (!guard) return Failure(internal("[ValidateNoDerivedComputationsInEffects] Data flow tree too deep"));

    // The flag is set afresh for this value and joined with the saved one at the end, so that an
    // earlier sibling's cycle does not keep this value from being stored.
    const bool outer_context_free = context_free;
    context_free = !named || !shared_names.contains(entry.name->value);
    path.insert(id);
    // Names are counted because different ids may hold the same name. With a plain set, leaving
    // the inner value would forget the outer one.
    if (named) ++visited[entry.name->value];
    GraphNodes children;
    tsl::ordered_set<std::string> taken;
    for (auto source : entry.sources) {
      if (source == id) {
        path.erase(id);
        return Failure(internal("Unexpected self-reference: a value should not have itself as a source"));
      }
      auto nodes = build(source);
      if (!nodes) return nodes;
      // The first node of a name wins, so two sources that both lead to `a` give a single child
      // `a`.
      for (auto& node : *nodes)
        if (taken.insert(node->name).second) children.push_back(std::move(node));
    }
    if (named && --visited[entry.name->value] == 0) visited.erase(entry.name->value);
    path.erase(id);
    GraphNodes out;
    // Once its own count is removed, a name still present belongs to a value higher up. If `x`
    // derives from an earlier `x` that derives from `props`, the inner `x` hands up `props`, and
    // the tree reads `x` over `props`.
    if (named && !visited.contains(entry.name->value))
      out.push_back(std::make_shared<const GraphNode>(
          GraphNode{entry.name->value, std::move(children), entry.is_root_source, entry.kind}));
    else
      out = std::move(children);
    if (context_free) built.emplace(id, out);
    // A value that depends on its context makes each value above it depend on it too.
    context_free = outer_context_free && context_free;
    return out;
  }
};

// The node's lines as `render_source_tree` gives them, except that a node with children met again
// in the same diagnostic is one line, its name followed by " (shown above)".
std::string render_graph(const GraphNode& node, const std::string& indent, bool is_last,
                         std::unordered_set<const GraphNode*>& shown, tsl::ordered_set<std::string>& prop_names,
                         tsl::ordered_set<std::string>& state_names) {
  // Nodes are told apart by address, not by name. Leaves are not entered in `shown`, so a repeated
  // leaf prints in full without the remark.
  const bool again = !node.children.empty() && !shown.insert(&node).second;
  if (node.children.empty() || again) {
    // The copy has no children, so render_source_tree is used for this one line and the recursion
    // stays here. The two name sets are passed on through it and read for the summary afterwards.
    SourceTreeNode line{node.name, {}, node.is_source, node.kind};
    std::string out = derivation_tree::render_source_tree(line, indent, is_last, prop_names, state_names);
    return again ? out + " (shown above)" : out;
  }
  SourceTreeNode head{node.name, {}, node.is_source, node.kind};
  std::string out = derivation_tree::render_source_tree(head, indent, is_last, prop_names, state_names);
  // Below a last child there is no bar to continue, so the indent is blank; otherwise the bar runs
  // on to the next sibling.
  const std::string child_indent = indent + (is_last ? "    " : "│   ");
  out += "\n";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    // Newlines go between children and not after the last one, as derivation_error puts its own
    // between trees.
    if (i > 0) out += "\n";
    out += render_graph(*node.children[i], child_indent, i + 1 == node.children.size(), shown, prop_names, state_names);
  }
  return out;
}

// A call kept from the first pass over an effect. It can be judged once the whole effect has been
// read, since the count of setter uses is complete only then.
struct DerivedSetterCall {
  // Copied from the argument's entry, so the trees start at what the argument was computed from
  // and not at the argument.
  tsl::ordered_set<IdentifierId> sources;
  std::optional<std::string> setter_name;
  std::optional<diag::SourceLocation> callee_location;
  IdentifierId callee;
};

// Tries the identifier's own name, then the name of another identifier of the same declaration,
// and last the source text at the callee. A load's result may be unnamed although its variable has
// a name.
std::optional<std::string> setter_name(const Environment& env, const Place& callee) {
  auto identifier = env.identifiers.get(callee.identifier);
  if (!identifier) return std::nullopt;
  if ((*identifier)->name) return (*identifier)->name->value;
  const auto declaration = (*identifier)->declaration_id;
  for (const auto& other : env.identifiers)
    if (other.declaration_id == declaration && other.name) return other.name->value;
  return name_from_source(env.program_texts.code, callee.loc);
}

// For `a` and `b` this gives "a, b"; an empty set gives an empty string.
std::string joined(const tsl::ordered_set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Puts the summary and the trees into one description and points the detail at the callee of the
// setter call.
CompilerDiagnostic derivation_error(const DerivedSetterCall& call, const std::string& summary,
                                    const std::vector<std::string>& trees) {
  std::string tree_text;
  for (const auto& tree : trees) tree_text += (tree_text.empty() ? "" : "\n") + tree;
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::EffectDerivationsOfState;
  diagnostic.reason = "You might not need an effect. Derive values in render, not effects.";
  diagnostic.description =
      "Using an effect triggers an additional render which can hurt performance and user experience, potentially "
      "briefly showing stale values to the user\n\n"
      "This setState call is setting a derived value that depends on the following reactive sources:\n\n" +
      summary + "\n\nData Flow Tree:\n" + tree_text + "\n\nSee: " +
      diag::documentation_link("/learn/you-might-not-need-an-effect#updating-state-based-on-props-or-state");
  return std::move(diagnostic)
      .with_detail(diag::DiagnosticErrorDetail{
          call.callee_location, "This should be computed during render, not in an effect", call.setter_name});
}

// Works in two passes: the blocks are read to collect setter calls and uses, then each call is
// judged. A plain empty return gives up on the effect without an error, and the derivations must
// be settled beforehand.
std::expected<void, CompilerDiagnostic> check_effect_derivations(const EffectCandidate& effect, Run& run,
                                                                 CompilerError& diagnostics) {
  auto& ctx = run.ctx;
  const auto& env = run.env;
  Usages effect_usages;
  for (const auto& dependency : effect.dependencies) {
    auto root = trace_to_source(dependency.identifier, ctx.setter_loads);
    // Starts the setter's set with its place in the dependency list. track_setter_loads then finds
    // the set present and does not start another.
    if (root) effect_usages.insert_or_assign(*root, decltype(effect_usages)::mapped_type{location_key(dependency.loc)});
  }
  auto looked_up = env.functions.get(effect.function);
  if (!looked_up) return Failure(from_error(std::move(looked_up.error())));
  const HirFunction& fn = **looked_up;

  std::unordered_set<BlockId> seen_blocks;
  std::unordered_set<IdentifierId> globals;
  // Set while the latest explicit return met gives back a known function; another explicit return
  // clears it.
  std::optional<std::unordered_set<IdentifierId>> cleanup_dependencies;
  std::vector<DerivedSetterCall> calls;
  for (const auto& [block_id, block] : fn.body.blocks) {
    if (const auto* returned = std::get_if<hir::terminals::Return>(&block.terminal);
        returned != nullptr && returned->return_variant == hir::ReturnVariant::Explicit) {
      cleanup_dependencies.reset();
      auto cleanup = ctx.functions.find(returned->value.identifier);
      if (cleanup != ctx.functions.end()) {
        auto cleanup_fn = env.functions.get(cleanup->second);
        if (!cleanup_fn) return Failure(from_error(std::move(cleanup_fn.error())));
        std::unordered_set<IdentifierId> loaded;
        for (const auto& [cleanup_block_id, cleanup_block] : (*cleanup_fn)->body.blocks) {
          for (auto index : cleanup_block.instructions) {
            auto instruction = hir::get_instruction(**cleanup_fn, index);
            if (!instruction) return Failure(from_error(std::move(instruction.error())));
            // Collects the variables that the cleanup reads in its own blocks; functions nested in
            // the cleanup are not entered.
            if (const auto* load = std::get_if<v::LoadLocal>(&(*instruction)->value))
              loaded.insert(load->place.identifier);
          }
        }
        cleanup_dependencies = std::move(loaded);
      }
    }
    // A predecessor that has not been passed yet, as with the back edge of a loop, ends the check
    // of this effect with nothing reported.
    for (auto pred : block.preds)
      if (!seen_blocks.contains(pred)) return {};
    for (auto index : block.instructions) {
      auto looked_up_instruction = hir::get_instruction(fn, index);
      if (!looked_up_instruction) return Failure(from_error(std::move(looked_up_instruction.error())));
      const hir::Instruction& instruction = **looked_up_instruction;
      // An effect that touches a ref is left alone, whatever else it does.
      if (is_object_shape(env, instruction.lvalue.identifier, "BuiltInUseRefId")) return {};
      track_setter_loads(instruction, env, ctx.setter_loads, effect_usages);
      auto operands = hir::visitors::each_instruction_value_operand_with_functions(instruction.value, env.functions);
      if (!operands) return Failure(from_error(std::move(operands.error())));
      for (const auto& operand : *operands) {
        if (!ctx.setter_loads.contains(operand.identifier)) continue;
        auto root = trace_to_source(operand.identifier, ctx.setter_loads);
        if (!root) continue;
        // Adds to a set that exists already, started by the dependency list or by the tracking
        // call above.
        auto usage = effect_usages.find(*root);
        if (usage != effect_usages.end()) usage->second.insert(location_key(operand.loc));
      }
      if (std::holds_alternative<v::LoadGlobal>(instruction.value)) {
        globals.insert(instruction.lvalue.identifier);
        for (const auto& operand : *operands) globals.insert(operand.identifier);
      } else if (const auto* call = std::get_if<v::CallExpression>(&instruction.value)) {
        const Place& callee = call->callee;
        // With any other number of arguments the call falls to the branch below and is treated
        // like a call of any function.
        if (is_setter(env, callee.identifier) && call->args.size() == 1) {
          const auto* argument = std::get_if<Place>(&call->args.front());
          if (argument == nullptr) continue;
          auto callee_entry = ctx.derivations.find(callee.identifier);
          auto argument_entry = ctx.derivations.find(argument->identifier);
          // Both sides need an entry: `setX(5)` has no derived argument and is passed over. The
          // setter must have kind State, as one destructured from a useState result does.
          if (callee_entry == ctx.derivations.end() || argument_entry == ctx.derivations.end() ||
              callee_entry->second.kind != SourceKind::State)
            continue;
          calls.push_back({argument_entry->second.sources, setter_name(env, callee), callee.loc, callee.identifier});
        } else {
          auto callee_entry = ctx.derivations.find(callee.identifier);
          // Calling a function that comes from props can do work outside this component, so the
          // effect is not judged at all.
          if (callee_entry != ctx.derivations.end() && (callee_entry->second.kind == SourceKind::Props ||
                                                        callee_entry->second.kind == SourceKind::PropsAndState))
            return {};
          // The same holds for a call straight to a loaded global, such as `fetch(url)`.
          if (globals.contains(callee.identifier)) return {};
        }
      }
    }
    seen_blocks.insert(block_id);
  }

  for (const auto& call : calls) {
    auto root = trace_to_source(call.callee, ctx.setter_loads);
    if (!root) continue;
    auto in_effect = effect_usages.find(*root);
    auto everywhere = ctx.setter_usages.find(*root);
    // The extra one is the location each function-wide set began with. With a declaration, a
    // dependency and a call at three places, the sets hold 2 and 3, and the call is reported. One
    // more use in an event handler makes it 2 and 4, and it is skipped.
    if (in_effect == effect_usages.end() || everywhere == ctx.setter_usages.end() ||
        in_effect->second.size() + 1 != everywhere->second.size())
      continue;
    tsl::ordered_set<std::string> prop_names;
    tsl::ordered_set<std::string> state_names;
    tsl::ordered_map<std::string, std::shared_ptr<const GraphNode>> roots;
    std::unordered_map<IdentifierId, GraphNodes> built;
    for (auto source : call.sources) {
      TreeBuild tree{ctx.derivations, run.shared_names, built, {}, {}, 0, 0, true};
      auto nodes = tree.build(source);
      if (!nodes) return Failure(std::move(nodes.error()));
      for (auto& node : *nodes) {
        if (roots.contains(node->name)) continue;
        // The name is copied first because the pointer it is read through is moved in the same
        // call.
        std::string name = node->name;
        roots.emplace(std::move(name), std::move(node));
      }
    }
    std::vector<std::string> trees;
    std::unordered_set<const GraphNode*> shown;
    std::size_t position = 0;
    // Must run before the summary is put together, because rendering fills prop_names and
    // state_names.
    for (const auto& [name, node] : roots)
      trees.push_back(render_graph(*node, "", ++position == roots.size(), shown, prop_names, state_names));
    // When the cleanup reads a direct source of the argument, the check of this effect ends here
    // and this call is not reported.
    if (cleanup_dependencies)
      for (auto source : call.sources)
        if (cleanup_dependencies->contains(source)) return {};
    std::string summary;
    if (!prop_names.empty()) summary = "Props: [" + joined(prop_names) + "]";
    // With both sets filled the summary has two lines, such as "Props: [a, b]" and "State: [c]".
    if (!state_names.empty()) summary += (summary.empty() ? "" : "\n") + ("State: [" + joined(state_names) + "]");
    diagnostics.push_diagnostic(derivation_error(call, summary, trees));
  }
  return {};
}

}  // namespace derived_computations_exp

PassResult validate_no_derived_computations_in_effects_exp(HirFunction& fn, Environment& env) {
  namespace d = derived_computations_exp;
  d::Run run{env, {}, 0, {}};
  auto& derivations = run.ctx.derivations;
  // Enters a parameter as a props root without sources; a parameter that is not a plain place is
  // skipped.
  auto seed = [&](const zoruz_compiler_hir::CallArgument& param) {
    const auto* place = std::get_if<zoruz_compiler_hir::Place>(&param);
    if (place == nullptr) return;
    derivations.insert_or_assign(
        place->identifier,
        d::DerivationEntry{d::name_of(env, place->identifier), {}, place->identifier, true, d::SourceKind::Props});
  };
  // A component takes its props as the first parameter, so the others are not seeded. For a hook
  // each parameter counts as props.
  if (fn.fn_type == zoruz_compiler_hir::ZoruzFunctionType::Component && !fn.params.empty())
    seed(fn.params.front());
  else if (fn.fn_type == zoruz_compiler_hir::ZoruzFunctionType::Hook)
    for (const auto& param : fn.params) seed(param);

  for (int sweep = 0;; ++sweep) {
    d::Derivations previous = derivations;
    if (auto walked = d::walk_function(fn, run); !walked) return pass_failure(std::move(walked.error()));
    const bool settled = d::unchanged(previous, derivations);
    // Tested before `settled`, so sweeps 0 to 98 may settle, and reaching sweep 99 fails whatever
    // it found.
    if (sweep == d::MAX_SWEEPS)
      return pass_failure(
          d::internal("[ValidateNoDerivedComputationsInEffects] Fixpoint iteration failed to converge."));
    if (settled) break;
  }

  std::unordered_set<std::string> names;
  // The second insertion of a name fails, which marks it as shared. This has to follow the last
  // sweep and come before the checks, as TreeBuild decides by it what it may keep.
  for (const auto& [id, entry] : derivations)
    if (d::is_named(entry.name) && !names.insert(entry.name->value).second) run.shared_names.insert(entry.name->value);
  CompilerError diagnostics;
  for (const auto& [id, effect] : run.ctx.effects)
    if (auto checked = d::check_effect_derivations(effect, run, diagnostics); !checked)
      return pass_failure(std::move(checked.error()));
  // Findings of the effects are handed over together; an internal failure above returns before any
  // is reported.
  env.report_violations(std::move(diagnostics));
  return {};
}

}  // namespace zoruz_compiler_validation
