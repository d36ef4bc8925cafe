// InferMutationAliasingRanges: turns the aliasing effects left on instructions and terminals into
// mutable ranges (each identifier's range ends one past the last instruction that may mutate it,
// directly or through a linked value), the effect of every place of the function, the recorded
// rule violations (outer function only), and the function's externally visible effects. Seven
// phases: signature nodes, the graph, mutations, renders, parameter effects, place effects with
// range starts, and the summary. Afterwards no place of the function's own blocks has `Unknown`.
#include <algorithm>
#include <memory>
#include <ranges>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/aliasing/aliasing_graph.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"
#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace ranges {

namespace ae = zoruz_compiler_hir::aliasing;
namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
namespace vis = zoruz_compiler_hir::visitors;
namespace ag = zoruz_compiler_inference::aliasing_graph;
using ag::MutationCertainty;
using ag::NodeValue;
using hir::AliasingEffect;
using hir::BlockId;
using hir::Effect;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::Place;

using Effects = std::vector<AliasingEffect>;
using Result = std::expected<hir::FunctionEffects, CompilerDiagnostic>;

CompilerDiagnostic invariant(std::string reason) {
  return CompilerDiagnostic{diag::ErrorCategory::Invariant, std::move(reason), std::nullopt, {}, std::nullopt};
}
CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

Place& param_place(hir::CallArgument& param) {
  if (auto* place = std::get_if<Place>(&param)) return *place;
  return std::get<hir::SpreadPlace>(param).place;
}

struct DeferredPhiAssignment {
  Place from;
  Place into;
  std::uint64_t index;
};

struct PendingMutation {
  Place place;
  std::uint64_t index;
  EvaluationOrder instruction;
  bool transitive;
  std::optional<hir::MutationReason> reason;
  MutationCertainty certainty;
};

struct PendingRender {
  Place place;
  std::uint64_t index;
};

// The effect each place of one instruction takes: a list scanned while short, indexed once long
// (an array literal of n elements has n captures). Reused from instruction to instruction.
class OperandEffects {
 public:
  void clear() {
    entries_.clear();
    if (!index_.empty()) index_ = {};  // a fresh table: clearing a large one costs its buckets
  }
  const Effect* find(IdentifierId id) const {
    if (!index_.empty()) {
      auto it = index_.find(id);
      return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& [key, effect] : entries_)
      if (key == id) return &effect;
    return nullptr;
  }
  bool contains(IdentifierId id) const { return find(id) != nullptr; }
  void try_emplace(IdentifierId id, Effect effect) {
    if (find(id) == nullptr) add(id, effect);
  }

 private:
  static constexpr std::size_t scan_limit = 16;
  void add(IdentifierId id, Effect effect) {
    entries_.emplace_back(id, effect);
    if (entries_.size() > scan_limit) {
      if (index_.empty())
        for (std::uint32_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
      else
        index_.emplace(id, static_cast<std::uint32_t>(entries_.size() - 1));
    }
  }
  std::vector<std::pair<IdentifierId, Effect>> entries_;
  std::unordered_map<IdentifierId, std::uint32_t> index_;
};

// The pass's lists, leased from a per-thread pool as the graph's scratch is, so that a function's
// pass reuses the storage an earlier one grew; each is emptied when the pass ends.
struct PassLists {
  std::vector<PendingMutation> pending_mutations;
  std::vector<PendingRender> pending_renders;
  std::vector<std::pair<IdentifierId, hir::ValueKind>> row_members;
  OperandEffects operand_effects;
  std::vector<Place*> lvalues;
  std::vector<BlockId> block_ids;
  std::vector<ag::Mutation> mutations;
  std::vector<IdentifierId> observed;
  std::vector<Place> tracked;
  std::vector<std::pair<std::uint32_t, std::size_t>> tracked_at;
  std::vector<IdentifierId> reached;
  std::vector<std::size_t> sources;
  std::vector<char> listed;
  std::vector<std::uint32_t> list_of;
  void clear() {
    pending_mutations.clear();
    pending_renders.clear();
    row_members.clear();
    operand_effects.clear();
    lvalues.clear();
    block_ids.clear();
    mutations.clear();
    observed.clear();
    tracked.clear();
    tracked_at.clear();
    reached.clear();
    sources.clear();
    listed.clear();
    list_of.clear();
  }
};

class PassListsLease {
 public:
  PassListsLease() {
    auto& free = pool();
    if (free.empty()) {
      lists_ = std::make_unique<PassLists>();
    } else {
      lists_ = std::move(free.back());
      free.pop_back();
    }
  }
  ~PassListsLease() {
    lists_->clear();
    pool().push_back(std::move(lists_));
  }
  PassListsLease(const PassListsLease&) = delete;
  PassListsLease& operator=(const PassListsLease&) = delete;
  PassLists* operator->() const { return lists_.get(); }

 private:
  static std::vector<std::unique_ptr<PassLists>>& pool() {
    thread_local std::vector<std::unique_ptr<PassLists>> free;
    return free;
  }
  std::unique_ptr<PassLists> lists_;
};

struct Pass {
  HirFunction& fn;
  Environment& env;
  bool is_function_expression;
  // Whether the caller reads the function's externally visible effects; the outer function's pass
  // drops them, so its summary only checks that the tracked places have nodes.
  bool summarise = true;
  ag::AliasingGraph graph{};
  PassListsLease lists{};
  std::uint64_t effect_index = 0;
  ag::NodePositions seen_blocks{};  // the blocks walked so far
  std::unordered_map<BlockId, std::vector<DeferredPhiAssignment>> deferred{};
  std::vector<PendingMutation>& pending_mutations = lists->pending_mutations;
  std::vector<PendingRender>& pending_renders = lists->pending_renders;
  Effects function_effects{};
  std::optional<CompilerDiagnostic> fault{};
  // The graph's group of each capture group met in the instruction at hand; none for one whose
  // rows are linked capture by capture.
  std::unordered_map<const ae::CaptureGroup*, std::optional<std::uint32_t>> row_groups{};
  std::vector<std::pair<IdentifierId, hir::ValueKind>>& row_members_ = lists->row_members;  // scratch of `row_effect`
  // The scratch tables of `place_effects`, kept so that their storage is reused: the effect of
  // each place, the groups whose rows were read, and the instruction's lvalues.
  OperandEffects& operand_effects_ = lists->operand_effects;
  std::unordered_set<const ae::CaptureGroup*> groups_done_{};
  std::vector<Place*>& lvalues_ = lists->lvalues;

  // The identifier's range; an id outside the arena records the fault and yields a scratch range.
  // Inlined where asked (several times for nearly every place): the fault is kept out of line.
  hir::MutableRange scratch{};
  [[gnu::always_inline]] hir::MutableRange& range(IdentifierId id) {
    auto identifier = env.identifiers.get(id);
    if (identifier) [[likely]]
      return (*identifier)->mutable_range;
    return range_fault(std::move(identifier.error()));
  }
  [[gnu::noinline]] hir::MutableRange& range_fault(CompilerError error) {
    if (!fault) fault = from_error(std::move(error));
    return scratch;
  }

  void graph_effect(const AliasingEffect& effect, EvaluationOrder instruction) {
    std::visit(
        [&]<class E>(const E& e) {
          auto mutation = [&](const Place& value, bool transitive, std::optional<hir::MutationReason> reason,
                              MutationCertainty certainty) {
            pending_mutations.push_back({value, effect_index++, instruction, transitive, reason, certainty});
          };
          if constexpr (std::is_same_v<E, ae::Mutate>)
            mutation(e.value, false, e.reason, MutationCertainty::Definite);
          else if constexpr (std::is_same_v<E, ae::MutateConditionally>)
            mutation(e.value, false, std::nullopt, MutationCertainty::Conditional);
          else if constexpr (std::is_same_v<E, ae::MutateTransitive>)
            mutation(e.value, true, std::nullopt, MutationCertainty::Definite);
          else if constexpr (std::is_same_v<E, ae::MutateTransitiveConditionally>)
            mutation(e.value, true, std::nullopt, MutationCertainty::Conditional);
          else if constexpr (std::is_same_v<E, ae::Capture>)
            graph.capture(effect_index++, e.from.identifier, e.into.identifier);
          else if constexpr (std::is_same_v<E, ae::Alias>)
            graph.assign(effect_index++, e.from.identifier, e.into.identifier);
          else if constexpr (std::is_same_v<E, ae::MaybeAlias>)
            graph.maybe_alias(effect_index++, e.from.identifier, e.into.identifier);
          else if constexpr (std::is_same_v<E, ae::CaptureRow>)
            row_effect(e);
          else if constexpr (std::is_same_v<E, ae::Assign>) {
            if (!graph.node(e.into.identifier)) graph.create(e.into.identifier, NodeValue{});
            graph.assign(effect_index++, e.from.identifier, e.into.identifier);
          } else if constexpr (std::is_same_v<E, ae::Create>)
            graph.create(e.into.identifier, NodeValue{});
          else if constexpr (std::is_same_v<E, ae::CreateFrom>)
            graph.create_from(effect_index++, e.from.identifier, e.into.identifier);
          else if constexpr (std::is_same_v<E, ae::CreateFunction>) {
            NodeValue value{NodeValue::Kind::Function, e->function.value_or(hir::FunctionId{})};
            if (!e->function) value.kind = NodeValue::Kind::Object;
            graph.create(e->into.identifier, value);
          } else if constexpr (std::is_same_v<E, ae::MutateFrozen> || std::is_same_v<E, ae::MutateGlobal> ||
                               std::is_same_v<E, ae::Impure>) {
            if (!is_function_expression) env.record_diagnostic(*e.error);
            function_effects.push_back(effect);
          } else if constexpr (std::is_same_v<E, ae::Render>) {
            pending_renders.push_back({e.place, effect_index++});
            function_effects.push_back(effect);
          }
          // Freeze, ImmutableCapture and Apply add nothing here.
        },
        effect);
  }

  // A row: one edge of the group, or its captures one by one where the graph cannot hold the group.
  void row_effect(const ae::CaptureRow& row) {
    auto [it, fresh] = row_groups.try_emplace(row.group.get());
    if (fresh) {
      auto& members = row_members_;
      members.clear();
      for (const auto& member : row.group->members) members.emplace_back(member.place.identifier, member.kind);
      it->second = graph.open_group(members, effect_index);
    }
    if (it->second) {
      graph.add_row(effect_index++, *it->second, row.from);
      return;
    }
    ae::for_each_row_effect(row, [&](const AliasingEffect& effect) {
      if (const auto* capture = std::get_if<ae::Capture>(&effect))
        graph.capture(effect_index++, capture->from.identifier, capture->into.identifier);
      else if (const auto* maybe = std::get_if<ae::MaybeAlias>(&effect))
        graph.maybe_alias(effect_index++, maybe->from.identifier, maybe->into.identifier);
    });
  }

  DiagnosticResult build_graph(const std::vector<BlockId>& block_ids) {
    for (BlockId block_id : block_ids) {
      auto block = hir::get_block(fn.body, block_id);
      if (!block) return std::unexpected(from_error(std::move(block.error())));
      for (const auto& phi : (*block)->phis) {
        graph.create(phi.place.identifier, NodeValue{NodeValue::Kind::Phi, {}});
        for (const auto& [pred, operand] : phi.operands) {
          if (seen_blocks.find(pred.value) != ag::no_position)
            graph.assign(effect_index, operand.identifier, phi.place.identifier);
          else
            deferred[pred].push_back({operand, phi.place, effect_index});
          ++effect_index;
        }
      }
      seen_blocks.insert(block_id.value, 0);
      for (hir::InstructionId index : (*block)->instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
        if (!(*instruction)->effects) continue;
        if (!row_groups.empty()) row_groups.clear();
        for (const auto& effect : *(*instruction)->effects) graph_effect(effect, (*instruction)->id);
      }
      if (auto entry = deferred.find(block_id); entry != deferred.end()) {
        for (const auto& assignment : entry->second)
          graph.assign(assignment.index, assignment.from.identifier, assignment.into.identifier);
        deferred.erase(entry);
      }
      const auto& terminal = (*block)->terminal;
      const std::optional<Effects>* terminal_effects = nullptr;
      if (const auto* ret = std::get_if<hir::terminals::Return>(&terminal)) {
        graph.assign(effect_index++, ret->value.identifier, fn.returns.identifier);
        terminal_effects = &ret->effects;
      } else if (const auto* maybe = std::get_if<hir::terminals::MaybeThrow>(&terminal)) {
        terminal_effects = &maybe->effects;
      }
      if (terminal_effects && *terminal_effects)
        for (const auto& effect : **terminal_effects)
          if (const auto* alias = std::get_if<ae::Alias>(&effect))
            graph.assign(effect_index++, alias->from.identifier, alias->into.identifier);
    }
    return {};
  }

  // The mutation effects a parameter or context place shows to callers.
  void parameter_effects(Place& place) {
    const auto* node = graph.node(place.identifier);
    if (!node) return;
    auto with_loc = [&](const ag::MutationMark& mark) {
      Place out = place;
      out.loc = mark.loc;
      return out;
    };
    if (const auto& mark = node->direct_mutation) {
      if (mark->certainty == MutationCertainty::Definite)
        function_effects.push_back(ae::Mutate{with_loc(*mark), node->mutation_reason});
      else if (mark->certainty == MutationCertainty::Conditional)
        function_effects.push_back(ae::MutateConditionally{with_loc(*mark)});
    }
    if (const auto& mark = node->transitive_mutation) {
      if (mark->certainty == MutationCertainty::Definite)
        function_effects.push_back(ae::MutateTransitive{with_loc(*mark)});
      else if (mark->certainty == MutationCertainty::Conditional)
        function_effects.push_back(ae::MutateTransitiveConditionally{with_loc(*mark)});
    }
  }

  void initialise_lvalue(Place& place, EvaluationOrder id) {
    auto& r = range(place.identifier);
    if (r.start == EvaluationOrder(0)) {
      r.start = id;
      // A mutation that reached this value through a loop's phi (from the next iteration) can
      // end before the definition; the range still covers the definition itself.
      if (r.end <= id) r.end = EvaluationOrder(id.value + 1);
    }
    if (r.end == EvaluationOrder(0)) r.end = EvaluationOrder(id.value + 1);
    place.effect = Effect::ConditionallyMutate;
  }

  void start_if_mutated_later(IdentifierId identifier, EvaluationOrder id) {
    auto& r = range(identifier);
    if (r.end > id && r.start == EvaluationOrder(0)) r.start = id;
  }

  DiagnosticResult place_effects(hir::Instruction& instruction) {
    const EvaluationOrder id = instruction.id;
    auto& value = instruction.value;
    const bool is_function = std::holds_alternative<hir::values::FunctionExpression>(value) ||
                             std::holds_alternative<hir::values::ObjectMethod>(value);
    auto each_lvalue = [&](auto&& f) {
      f(instruction.lvalue);
      vis::for_each_instruction_value_lvalue_mut(value, [&](Place& place) { f(place); });
    };
    // A function value's only operands are its context places, which are not touched here.
    auto each_operand = [&](auto&& f) -> DiagnosticResult {
      if (is_function) return {};
      auto walked = vis::for_each_instruction_value_operand_mut(value, env.functions, [&](Place& place) { f(place); });
      if (!walked) return std::unexpected(from_error(std::move(walked.error())));
      return {};
    };
    // The lvalues are walked once: their effects are written below, after the effects are read.
    std::vector<Place*>& lvalues = lvalues_;
    lvalues.clear();
    each_lvalue([&](Place& place) {
      initialise_lvalue(place, id);
      lvalues.push_back(&place);
    });
    // With effects every operand's effect is written below, so the operands are walked once.
    const auto read_operands = [&] { return each_operand([&](Place& place) { place.effect = Effect::Read; }); };
    if (!instruction.effects) return read_operands();

    // Each place takes the effect of the last effect naming it: the list is read from its end,
    // and the first effect found for a place is kept (a group's rows then cost one row, since
    // that row reaches every member).
    for (const auto& effect : *instruction.effects)
      if (std::holds_alternative<ae::Apply>(effect)) {
        if (auto r = read_operands(); !r) return r;
        return std::unexpected(
            invariant("[AnalyzeFunctions] Expected Apply effects to be replaced with more precise effects"));
      }
    OperandEffects& operand_effects = operand_effects_;
    operand_effects.clear();
    auto& groups_done = groups_done_;
    if (!groups_done.empty()) groups_done.clear();
    const auto& effects = *instruction.effects;
    for (auto effect = effects.rbegin(); effect != effects.rend(); ++effect) {
      std::visit(
          [&]<class E>(const E& e) {
            if constexpr (std::is_same_v<E, ae::Capture> || std::is_same_v<E, ae::Alias> ||
                          std::is_same_v<E, ae::MaybeAlias> || std::is_same_v<E, ae::Assign> ||
                          std::is_same_v<E, ae::CreateFrom>) {
              const Effect from = range(e.into.identifier).end > id ? Effect::Capture : Effect::Read;
              operand_effects.try_emplace(e.into.identifier, Effect::Store);
              operand_effects.try_emplace(e.from.identifier, from);
            } else if constexpr (std::is_same_v<E, ae::Freeze>) {
              operand_effects.try_emplace(e.value.identifier, Effect::Freeze);
            } else if constexpr (std::is_same_v<E, ae::Mutate>) {
              operand_effects.try_emplace(e.value.identifier, Effect::Store);
            } else if constexpr (std::is_same_v<E, ae::MutateConditionally> ||
                                 std::is_same_v<E, ae::MutateTransitive> ||
                                 std::is_same_v<E, ae::MutateTransitiveConditionally>) {
              operand_effects.try_emplace(e.value.identifier, Effect::ConditionallyMutate);
            } else if constexpr (std::is_same_v<E, ae::CaptureRow>) {
              // After the last row of a group every member holds its effect: earlier rows add none.
              const auto& members = e.group->members;
              const auto& from_kind = members[e.from].kind;
              if (from_kind != hir::ValueKind::Mutable && from_kind != hir::ValueKind::Context) return;
              if (!groups_done.insert(e.group.get()).second) return;
              std::vector<AliasingEffect> captures;
              ae::for_each_row_effect(e, [&](const AliasingEffect& capture) { captures.push_back(capture); });
              for (auto c = captures.rbegin(); c != captures.rend(); ++c) {
                std::visit(
                    [&]<class C>(const C& capture) {
                      if constexpr (std::is_same_v<C, ae::Capture> || std::is_same_v<C, ae::MaybeAlias>) {
                        operand_effects.try_emplace(capture.into.identifier, Effect::Store);
                        if (!operand_effects.contains(capture.from.identifier))
                          operand_effects.try_emplace(capture.from.identifier, range(capture.into.identifier).end > id
                                                                                   ? Effect::Capture
                                                                                   : Effect::Read);
                      }
                    },
                    *c);
              }
            }
          },
          *effect);
    }
    auto entry = [&](IdentifierId identifier, Effect otherwise) {
      const Effect* found = operand_effects.find(identifier);
      return found == nullptr ? otherwise : *found;
    };
    for (Place* place : lvalues) place->effect = entry(place->identifier, Effect::ConditionallyMutate);
    if (auto r = each_operand([&](Place& place) {
          start_if_mutated_later(place.identifier, id);
          place.effect = entry(place.identifier, Effect::Read);
        });
        !r)
      return r;
    if (is_function) {
      hir::FunctionId lowered = std::holds_alternative<hir::values::FunctionExpression>(value)
                                    ? std::get<hir::values::FunctionExpression>(value).lowered_func
                                    : std::get<hir::values::ObjectMethod>(value).lowered_func;
      auto inner = env.functions.get(lowered);
      if (!inner) return std::unexpected(from_error(std::move(inner.error())));
      for (auto& place : (*inner)->context) {
        start_if_mutated_later(place.identifier, id);
        place.effect = entry(place.identifier, Effect::Read);
      }
    }
    if (auto* store = std::get_if<hir::values::StoreContext>(&value)) {
      auto& r = range(store->value.identifier);
      if (r.end <= id) r.end = EvaluationOrder(id.value + 1);
    }
    return {};
  }

  DiagnosticResult write_place_effects(const std::vector<BlockId>& block_ids) {
    for (BlockId block_id : block_ids) {
      auto found = hir::get_block(fn.body, block_id);
      if (!found) return std::unexpected(from_error(std::move(found.error())));
      auto& block = **found;
      EvaluationOrder first = hir::terminal_id(block.terminal);
      if (!block.instructions.empty()) {
        auto instruction = hir::get_instruction(fn, block.instructions.front());
        if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
        first = (*instruction)->id;
      }
      for (auto& phi : block.phis) {
        auto& r = range(phi.place.identifier);
        const bool mutated_after_creation = r.end > first;
        phi.place.effect = Effect::Store;
        for (auto it = phi.operands.begin(); it != phi.operands.end(); ++it)
          it.value().effect = mutated_after_creation ? Effect::Capture : Effect::Read;
        if (mutated_after_creation && r.start == EvaluationOrder(0))
          r.start = EvaluationOrder(first.value == 0 ? 0 : first.value - 1);
      }
      for (hir::InstructionId index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
        if (auto r = place_effects(**instruction); !r) return r;
      }
      const bool is_return = std::holds_alternative<hir::terminals::Return>(block.terminal);
      const Effect terminal_effect = is_return && !is_function_expression ? Effect::Freeze : Effect::Read;
      vis::for_each_terminal_operand_mut(block.terminal, [&](Place& place) { place.effect = terminal_effect; });
      if (fault) return std::unexpected(*fault);
    }
    return {};
  }

  Result summary() {
    hir::ValueKind kind = hir::ValueKind::Mutable;
    if (aliasing::is_primitive_type(env, fn.returns.identifier)) {
      kind = hir::ValueKind::Primitive;
    } else if (const auto* type = aliasing::type_of(env, fn.returns.identifier)) {
      const auto* object = type->as<hir::ObjectType>();
      if (object && object->shape_id && *object->shape_id == "BuiltInJsx") kind = hir::ValueKind::Frozen;
    }
    function_effects.push_back(ae::Create{fn.returns, kind, hir::ValueReason::KnownReturnSignature});
    std::vector<Place>& tracked = lists->tracked;
    tracked.reserve(fn.params.size() + fn.context.size() + 1);
    for (auto& param : fn.params) tracked.push_back(param_place(param));
    for (const auto& place : fn.context) tracked.push_back(place);
    tracked.push_back(fn.returns);
    for (const auto& into : tracked) {
      if (!graph.node(into.identifier))
        return std::unexpected(invariant("Expected a node to exist for all parameters and context variables"));
    }
    // The walks below widen no range and record nothing, so they change only the graph and cannot
    // fail: a caller that drops the effects loses nothing when they are left out.
    if (!summarise) return hir::FunctionEffects{std::move(function_effects)};
    // Each walk's stamp is newer than every earlier one, so the tracked places it marks with its
    // stamp are among the nodes it reached: those are looked up, not every tracked place per walk
    // (a function of N parameters would cost N^2 lookups where its walks reach few nodes).
    // (id, index) pairs by id, then index: a function tracks few places, so a sorted list.
    auto& tracked_at = lists->tracked_at;
    tracked_at.reserve(tracked.size());
    for (std::size_t i = 0; i < tracked.size(); ++i) tracked_at.emplace_back(tracked[i].identifier.value, i);
    std::ranges::sort(tracked_at);
    auto indices_of = [&](IdentifierId id) {
      auto first = std::ranges::lower_bound(tracked_at, std::pair<std::uint32_t, std::size_t>{id.value, 0});
      auto last = first;
      while (last != tracked_at.end() && last->first == id.value) ++last;
      return std::ranges::subrange(first, last);
    };
    hir::FunctionEffects out{std::move(function_effects)};
    out.capture_targets.reserve(tracked.size());
    std::vector<IdentifierId>& reached = lists->reached;
    reached.reserve(graph.nodes().size());
    std::vector<std::size_t>& sources = lists->sources;
    sources.reserve(tracked.size());
    std::vector<char>& listed = lists->listed;
    listed.assign(tracked.size(), 0);
    // Each tracked place's list of sources once known. The walks leave nothing that a later walk
    // reads, so a place that another's walk showed to reach exactly the same nodes (it reaches
    // the walk's start, and no phi among them makes the walk depend on its order) takes that
    // walk's list instead of walking: N variables flowing into one value cost one walk, not N.
    constexpr std::uint32_t unknown = ~std::uint32_t(0);
    std::vector<std::uint32_t>& list_of = lists->list_of;
    list_of.assign(tracked.size(), unknown);
    for (std::size_t t = 0; t < tracked.size(); ++t) {
      const auto& into = tracked[t];
      const std::uint64_t stamp = effect_index++;
      if (list_of[t] == unknown) {
        reached.clear();
        auto walked = graph.mutate(env, stamp, into.identifier, std::nullopt, true, MutationCertainty::Conditional,
                                   into.loc, std::nullopt, false, &reached);
        if (!walked) return std::unexpected(from_error(std::move(walked.error())));
        sources.clear();
        // Whether another tracked place without a list is among the reached nodes: only such a
        // place can take this walk's list, so without one the reverse search is left out.
        bool others_unlisted = false;
        for (IdentifierId id : reached) {
          for (const auto& entry : indices_of(id)) {
            const std::size_t i = entry.second;
            if (i != t && list_of[i] == unknown) others_unlisted = true;
            if (listed[i]) continue;
            listed[i] = 1;
            sources.push_back(i);
          }
        }
        std::ranges::sort(sources);
        std::vector<Place> list;
        list.reserve(sources.size());
        for (std::size_t i : sources) {
          listed[i] = 0;
          const auto& from = tracked[i];
          if (from.identifier == fn.returns.identifier) continue;
          if (graph.node(from.identifier)->last_mutated != stamp) continue;
          list.push_back(from);
        }
        // Places that walk on their own often find what the previous one found: held once.
        if (out.capture_sources.empty() || out.capture_sources.back() != list)
          out.capture_sources.push_back(std::move(list));
        list_of[t] = static_cast<std::uint32_t>(out.capture_sources.size() - 1);
        if (others_unlisted) {
          if (auto same = graph.reaching(stamp, into.identifier, reached)) {
            for (IdentifierId id : *same) {
              for (const auto& entry : indices_of(id))
                if (list_of[entry.second] == unknown) list_of[entry.second] = list_of[t];
            }
          }
        }
      }
      // The target itself is skipped when the list is expanded.
      out.capture_targets.push_back({into, list_of[t], into.identifier == fn.returns.identifier});
    }
    return out;
  }

  Result run() {
    // Most instructions create one node at most.
    graph.reserve(fn.params.size() + fn.context.size() + 1 + fn.instructions.size());
    for (auto& param : fn.params) graph.create(param_place(param).identifier, NodeValue{});
    for (const auto& place : fn.context) graph.create(place.identifier, NodeValue{});
    graph.create(fn.returns.identifier, NodeValue{});

    std::vector<BlockId>& block_ids = lists->block_ids;
    block_ids.reserve(fn.body.blocks.size());
    seen_blocks.reserve(fn.body.blocks.size());
    for (const auto& [id, block] : fn.body.blocks) block_ids.push_back(id);
    if (auto r = build_graph(block_ids); !r) return std::unexpected(std::move(r.error()));

    // The parameters' and context places' marks are read below, so those stay exact.
    std::vector<ag::Mutation>& mutations = lists->mutations;
    mutations.reserve(pending_mutations.size());
    for (const auto& mutation : pending_mutations)
      mutations.push_back({mutation.index, mutation.place.identifier, EvaluationOrder(mutation.instruction.value + 1),
                           mutation.transitive, mutation.certainty, mutation.place.loc, mutation.reason});
    std::vector<IdentifierId>& observed = lists->observed;
    for (auto& param : fn.params) observed.push_back(param_place(param).identifier);
    for (const auto& place : fn.context) observed.push_back(place.identifier);
    if (auto walked = graph.mutate_all(env, mutations, observed, !is_function_expression); !walked)
      return std::unexpected(from_error(std::move(walked.error())));
    if (!is_function_expression) {
      for (const auto& render : pending_renders) {
        auto walked = graph.render(env, render.index, render.place.identifier);
        if (!walked) return std::unexpected(from_error(std::move(walked.error())));
      }
    }

    for (auto& place : fn.context) parameter_effects(place);
    for (auto& param : fn.params) parameter_effects(param_place(param));
    auto mark_captured = [&](Place& place) {
      const auto* node = graph.node(place.identifier);
      if (node && (node->direct_mutation || node->transitive_mutation)) place.effect = Effect::Capture;
    };
    for (auto& place : fn.context) mark_captured(place);
    for (auto& param : fn.params) mark_captured(param_place(param));

    if (auto r = write_place_effects(block_ids); !r) return std::unexpected(std::move(r.error()));
    return summary();
  }
};

}  // namespace ranges

std::expected<zoruz_compiler_hir::FunctionEffects, CompilerDiagnostic> infer_mutation_aliasing_ranges(
    HirFunction& fn, Environment& env, bool is_function_expression) {
  ranges::Pass pass{fn, env, is_function_expression};
  return pass.run();
}

PassResult infer_mutation_aliasing_ranges(HirFunction& fn, Environment& env) {
  ranges::Pass pass{fn, env, false};
  pass.summarise = false;
  auto effects = pass.run();
  if (!effects) return pass_failure(std::move(effects.error()));
  return {};
}

}  // namespace zoruz_compiler_inference
