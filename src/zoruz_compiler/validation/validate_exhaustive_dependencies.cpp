// ValidateExhaustiveDependencies: works out what each manual memo block and each effect callback
// with a literal dependency array really reads, and compares it with the written list; findings
// are recorded, and memo blocks whose list was reported are marked so they are reported once.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/exhaustive_dependencies_compare.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

bool has_memo_markers(const HirFunction& fn, const Environment& env) {
  auto marked = [](const HirFunction& each) {
    for (const auto& instruction : each.instructions)
      if (std::holds_alternative<zoruz_compiler_hir::values::StartMemoize>(instruction.value) ||
          std::holds_alternative<zoruz_compiler_hir::values::FinishMemoize>(instruction.value))
        return true;
    return false;
  };
  if (marked(fn)) return true;
  for (const auto& nested : env.functions)
    if (marked(nested)) return true;
  return false;
}

namespace exhaustive_dependencies {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::Loc;
using hir::Place;

// The members of an aggregate, in order: each entry is one dependency or all the members of another
// list. Lists never change once made and are shared by every copy of the value (a load or a store
// copies the value, not its members). A phi's merge holds its operands' lists as entries instead of
// copying them, so a chain of phis each merging the one before costs one entry per phi, not the sum
// of the merged lists.
struct Members {
  using Entry = std::variant<InferredDependency, std::shared_ptr<const Members>>;
  std::vector<Entry> entries{};
  std::size_t count = 0;     // the dependencies all entries stand for, stopping at SIZE_MAX
  std::uint64_t serial = 0;  // tells the lists apart, see `DependencyList::lists_added`
};

// The dependencies gathered by a function, the elements of an array literal or a phi's merge;
// every member is a local path or a global.
struct Aggregate {
  std::shared_ptr<const Members> members{};
  Loc loc{};
};

using TrackedValue = std::variant<LocalPath, GlobalBinding, Aggregate>;

// A set of small numbers as one bit each. Clearing keeps the words.
class IndexBits {
 public:
  bool contains(std::size_t index) const {
    const std::size_t word = index >> 6;
    return word < words_.size() && ((words_[word] >> (index & 63)) & 1) != 0;
  }
  // Whether the number was not in the set before.
  bool insert(std::size_t index) {
    const std::size_t word = index >> 6;
    if (word >= words_.size()) words_.resize(std::max(word + 1, words_.size() * 2), 0);
    const std::uint64_t bit = std::uint64_t{1} << (index & 63);
    if ((words_[word] & bit) != 0) return false;
    words_[word] |= bit;
    return true;
  }
  void clear() { std::fill(words_.begin(), words_.end(), 0); }
  // Room for the numbers below `count` without growing.
  void reserve(std::size_t count) {
    if ((count + 63) / 64 > words_.size()) words_.resize((count + 63) / 64, 0);
  }

 private:
  std::vector<std::uint64_t> words_;
};

// A set of identifiers as one bit per id (ids are dense from 0); one past any real count (only a
// malformed function has one) goes to a hash set instead.
class IdBits {
 public:
  bool contains(hir::IdentifierId id) const {
    return id.value >= bit_limit ? overflow_.contains(id) : bits_.contains(id.value);
  }
  // Whether the id was not in the set before.
  bool insert(hir::IdentifierId id) {
    return id.value >= bit_limit ? overflow_.insert(id).second : bits_.insert(id.value);
  }
  void clear() {
    bits_.clear();
    overflow_.clear();
  }
  // Room for the ids below `count` without growing.
  void reserve_ids(std::size_t count) { bits_.reserve(std::min<std::size_t>(count, bit_limit)); }

 private:
  static constexpr std::uint32_t bit_limit = 1u << 24;
  IndexBits bits_;
  hir::FunctionHashSet<hir::IdentifierId> overflow_;
};

// The value each identifier holds, by id. Values are appended and never changed, so an identifier
// that takes another's value unchanged (a load of a global or a list, a temporary's store) shares
// its entry instead of copying it. Ids are dense from 0; one past any real count (only a malformed
// function has one) goes to a hash map instead.
class TrackedTable {
 public:
  const TrackedValue* find(hir::IdentifierId id) const {
    const std::uint32_t slot = slot_of(id);
    return slot == 0 ? nullptr : &values_[slot - 1];
  }
  template <class Value>
  void set(hir::IdentifierId id, Value&& value) {
    values_.emplace_back(std::forward<Value>(value));
    set_slot(id, static_cast<std::uint32_t>(values_.size()));
  }
  // Room for `count` values and the ids below `ids` without growing.
  void reserve(std::size_t count, std::size_t ids) {
    values_.reserve(count);
    ids = std::min<std::size_t>(ids, slot_limit);
    if (ids > slots_.size()) slots_.resize(ids, 0);
  }
  // `id` takes the value `source` holds; whether it held one.
  bool share(hir::IdentifierId id, hir::IdentifierId source) {
    const std::uint32_t slot = slot_of(source);
    if (slot != 0) set_slot(id, slot);
    return slot != 0;
  }

 private:
  static constexpr std::uint32_t slot_limit = 1u << 24;
  std::uint32_t slot_of(hir::IdentifierId id) const {
    if (id.value >= slot_limit) {
      auto found = overflow_.find(id);
      return found == overflow_.end() ? 0 : found->second;
    }
    return id.value < slots_.size() ? slots_[id.value] : 0;
  }
  void set_slot(hir::IdentifierId id, std::uint32_t slot) {
    if (id.value >= slot_limit) {
      overflow_.insert_or_assign(id, slot);
      return;
    }
    if (id.value >= slots_.size()) slots_.resize(std::max<std::size_t>(std::size_t{id.value} + 1, slots_.size() * 2), 0);
    slots_[id.value] = slot;
  }

  std::vector<TrackedValue> values_;
  std::vector<std::uint32_t> slots_;  // by id: 1 + the value's index, 0 for none
  hir::FunctionHashMap<hir::IdentifierId, std::uint32_t> overflow_;
};

// A dependency list in order of first appearance, with the keys already present and the member
// lists already added whole. Adding a list twice adds nothing the second time: each member was
// either added then, or skipped as a local, and the locals only grow until the list starts over.
// A local read whole (no path) is known by its identifier alone; the other keys are texts.
struct DependencyList {
  std::vector<InferredDependency> items{};
  IdBits whole_locals{};
  hir::FunctionHashSet<std::string> keys{};
  IndexBits lists_added{};  // by serial
};

using IdSet = IdBits;

// A list of the given entries.
std::shared_ptr<const Members> make_members(std::vector<Members::Entry> entries, std::uint64_t& next_serial) {
  auto members = std::make_shared<Members>();
  for (const auto& entry : entries) {
    const auto* part = std::get_if<std::shared_ptr<const Members>>(&entry);
    const std::size_t count = part != nullptr ? (*part)->count : 1;
    members->count = count > SIZE_MAX - members->count ? SIZE_MAX : members->count + count;
  }
  members->entries = std::move(entries);
  members->serial = next_serial++;
  return members;
}

std::shared_ptr<const Members> make_members(std::vector<InferredDependency> dependencies, std::uint64_t& next_serial) {
  std::vector<Members::Entry> entries;
  entries.reserve(dependencies.size());
  for (auto& dependency : dependencies) entries.emplace_back(std::move(dependency));
  return make_members(std::move(entries), next_serial);
}

// Calls `visit` on every dependency of the list in order, depth first without recursion; a list
// for which `enter` answers false is passed over.
template <class Enter, class Visit>
void each_member(const Members& root, Enter&& enter, Visit&& visit) {
  if (!enter(root)) return;
  std::vector<std::pair<const Members*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    const Members* current = stack.back().first;
    const std::size_t index = stack.back().second++;
    if (index == current->entries.size()) {
      stack.pop_back();
      continue;
    }
    const auto& entry = current->entries[index];
    if (const auto* part = std::get_if<std::shared_ptr<const Members>>(&entry)) {
      if (enter(**part)) stack.emplace_back(part->get(), 0);
    } else {
      visit(std::get<InferredDependency>(entry));
    }
  }
}

// Every dependency of the list, repeats kept.
std::vector<InferredDependency> flatten(const Members& members) {
  std::vector<InferredDependency> out;
  each_member(
      members, [](const Members&) { return true; },
      [&](const InferredDependency& dependency) { out.push_back(dependency); });
  return out;
}

// (identifier, path text) for a local path, the name for a global; the prefixes keep the two apart.
std::string dependency_key(const InferredDependency& dependency) {
  if (const auto* global = std::get_if<GlobalBinding>(&dependency)) return "G" + hir::binding_name(global->binding);
  const auto& local = std::get<LocalPath>(dependency);
  std::string key = "L";
  key += std::to_string(local.identifier.value);
  key += ':';
  for (const auto& step : local.path) {
    key += step.optional ? "?." : ".";
    key += hir::display(step.property);
  }
  return key;
}

void add_member(const InferredDependency& dependency, DependencyList& list, const IdSet& locals) {
  if (const auto* local = std::get_if<LocalPath>(&dependency)) {
    if (locals.contains(local->identifier)) return;
    // Its text key ("L<id>:") is unlike any other, so the flag stands for it.
    if (local->path.empty()) {
      if (list.whole_locals.insert(local->identifier)) list.items.push_back(dependency);
      return;
    }
  }
  if (list.keys.insert(dependency_key(dependency)).second) list.items.push_back(dependency);
}


void add_dependency(const TrackedValue& value, DependencyList& list, const IdSet& locals) {
  if (const auto* aggregate = std::get_if<Aggregate>(&value)) {
    each_member(
        *aggregate->members, [&](const Members& members) { return list.lists_added.insert(members.serial); },
        [&](const InferredDependency& member) { add_member(member, list, locals); });
  } else if (const auto* local = std::get_if<LocalPath>(&value)) {
    add_member(*local, list, locals);
  } else {
    add_member(std::get<GlobalBinding>(value), list, locals);
  }
}

struct PendingMemo {
  std::optional<std::vector<hir::ManualMemoDependency>> deps{};
  Loc deps_loc{};
  std::uint32_t manual_memo_id = 0;
};

// What only the top-level walk has: the findings, the open memo block and the switches.
struct ExhaustiveDepsContext {
  std::vector<CompilerDiagnostic> diagnostics{};
  std::optional<PendingMemo> pending_memo{};
  hir::FunctionHashSet<std::uint32_t> reported_memo_ids{};
  bool validate_memo = false;
  ReportMode effect_mode = ReportMode::Off;
  // With effect checks off only a memo block's end can report: the ends the walk has still to
  // meet, and the walk stops at the last. SIZE_MAX while effect checks are on.
  std::size_t memo_ends_left = SIZE_MAX;
};

// The test values of optional chains, each with the optional flag of the step it guards.
CompilerResult<hir::FunctionHashMap<hir::IdentifierId, bool>> find_optional_places(const HirFunction& fn) {
  hir::FunctionHashMap<hir::IdentifierId, bool> places;
  hir::FunctionHashSet<hir::BlockId> visited;
  for (const auto& [block_id, block] : fn.body.blocks) {
    const auto* optional = std::get_if<hir::terminals::Optional>(&block.terminal);
    if (optional == nullptr || visited.contains(block_id)) continue;
    visited.insert(block_id);
    std::vector<std::optional<bool>> queue{optional->optional};
    auto current = optional->test;
    // A chain steps through distinct blocks; more steps than blocks means the HIR loops.
    for (std::size_t steps = 0;; ++steps) {
      if (steps > fn.body.blocks.size()) return diag::internal_failure("Optional chain does not end");
      auto found = hir::get_block(fn.body, current);
      if (!found) return std::unexpected(std::move(found.error()));
      const auto& test_block = **found;
      visited.insert(test_block.id);
      const auto& terminal = test_block.terminal;
      if (const auto* inner = std::get_if<hir::terminals::Optional>(&terminal)) {
        queue.emplace_back(inner->optional);
        current = inner->test;
      } else if (const auto* logical = std::get_if<hir::terminals::Logical>(&terminal)) {
        queue.emplace_back(std::nullopt);
        current = logical->test;
      } else if (const auto* ternary = std::get_if<hir::terminals::Ternary>(&terminal)) {
        queue.emplace_back(std::nullopt);
        current = ternary->test;
      } else if (const auto* sequence = std::get_if<hir::terminals::Sequence>(&terminal)) {
        current = sequence->block;
      } else if (const auto* maybe_throw = std::get_if<hir::terminals::MaybeThrow>(&terminal)) {
        current = maybe_throw->continuation;
      } else if (const auto* branch = std::get_if<hir::terminals::Branch>(&terminal)) {
        if (queue.empty()) return diag::internal_failure("Expected an optional value for each optional test condition");
        const auto flag = queue.back();
        queue.pop_back();
        if (flag) places.insert_or_assign(branch->test.identifier, *flag);
        if (branch->fallthrough != optional->fallthrough) {
          current = branch->fallthrough;
          continue;
        }
        auto consequent = hir::get_block(fn.body, branch->consequent);
        if (!consequent) return std::unexpected(std::move(consequent.error()));
        const auto& instructions = (*consequent)->instructions;
        if (flag && !instructions.empty()) {
          auto last = hir::get_instruction(fn, instructions.back());
          if (!last) return std::unexpected(std::move(last.error()));
          if (const auto* store = std::get_if<v::StoreLocal>(&(*last)->value))
            places.insert_or_assign(store->value.identifier, *flag);
        }
        break;
      } else {
        break;
      }
    }
  }
  return places;
}

// The place of a plain or spread parameter or argument.
const Place& argument_place(const hir::CallArgument& argument) {
  if (const auto* spread = std::get_if<hir::SpreadPlace>(&argument)) return spread->place;
  return std::get<Place>(argument);
}

bool is_effect_hook(const hir::Type& type) {
  const auto* fn = type.as<hir::FunctionType>();
  return fn != nullptr && fn->shape_id &&
         (*fn->shape_id == "BuiltInUseEffectHook" || *fn->shape_id == "BuiltInUseLayoutEffectHook" ||
          *fn->shape_id == "BuiltInUseInsertionEffectHook");
}

bool is_ref_current(const hir::Type& object_type, const hir::PropertyLiteral& property) {
  const auto* object = object_type.as<hir::ObjectType>();
  const auto* text = std::get_if<std::string>(&property.value);
  return object != nullptr && object->shape_id && *object->shape_id == "BuiltInUseRefId" && text != nullptr &&
         *text == "current";
}

class ExhaustiveDependencies {
 public:
  ExhaustiveDependencies(Environment& env, ReactiveSet reactive)
      : env_(env), reactive_(std::move(reactive)), comparison_{reactive_, env.identifiers, env.types} {}

  TrackedTable tracked_values;

  // The dependencies `fn`'s code reads; the error of a comparison or an internal fault.
  CompilerResult<Aggregate> collect_dependencies(const HirFunction& fn, ExhaustiveDepsContext* context,
                                                 bool is_function_expression) {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) return diag::internal_failure("Functions nest too deeply for ValidateExhaustiveDependencies");
    auto optional_places = find_optional_places(fn);
    if (!optional_places) return std::unexpected(std::move(optional_places.error()));
    Walk walk{context, std::move(*optional_places), {}, {}};
    walk.locals.reserve_ids(env_.identifiers.size());
    if (is_function_expression) {
      for (const auto& param : fn.params) walk.locals.insert(argument_place(param).identifier);
    }
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto& phi : block.phis) visit_phi(phi);
      for (const auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        if (auto done = visit_instruction(**instruction, walk); !done) return std::unexpected(std::move(done.error()));
        // Past the last memo block's end nothing more can be reported; the caller of the
        // top-level walk reads only its findings.
        if (context != nullptr && context->memo_ends_left != SIZE_MAX &&
            std::holds_alternative<v::FinishMemoize>((*instruction)->value) && --context->memo_ends_left == 0)
          return Aggregate{};
      }
      hir::visitors::for_each_terminal_operand(block.terminal, [&](const Place& operand) {
        if (!walk.optional_places.contains(operand.identifier)) visit_place(operand, walk);
      });
    }
    return Aggregate{make_members(std::move(walk.dependencies.items), next_serial_), std::nullopt};
  }

 private:
  struct Walk {
    ExhaustiveDepsContext* context;
    hir::FunctionHashMap<hir::IdentifierId, bool> optional_places;
    IdSet locals;
    DependencyList dependencies;
  };

  Environment& env_;
  ReactiveSet reactive_;
  ComparisonContext comparison_;
  std::uint32_t depth_ = 0;
  std::uint64_t next_serial_ = 0;

  const TrackedValue* tracked(hir::IdentifierId id) const { return tracked_values.find(id); }

  void visit_place(const Place& place, Walk& walk) {
    if (const auto* value = tracked(place.identifier)) add_dependency(*value, walk.dependencies, walk.locals);
  }

  // A fresh path of the identifier itself, which the walk's code declares.
  void declare(const Place& place, Walk& walk, bool local = true) {
    tracked_values.set(place.identifier, LocalPath{place.identifier, {}, place.loc});
    if (local) walk.locals.insert(place.identifier);
  }

  // The operands' values merged: nothing, the one dependency they hold, or their lists in order.
  void visit_phi(const hir::Phi& phi) {
    std::vector<Members::Entry> gathered;
    std::size_t count = 0;
    for (const auto& [pred, operand] : phi.operands) {
      const auto* value = tracked(operand.identifier);
      if (value == nullptr) continue;
      if (const auto* aggregate = std::get_if<Aggregate>(value)) {
        if (aggregate->members->count == 0) continue;
        gathered.emplace_back(aggregate->members);
        count += std::min<std::size_t>(aggregate->members->count, 2);
      } else if (const auto* local = std::get_if<LocalPath>(value)) {
        gathered.emplace_back(*local);
        ++count;
      } else {
        gathered.emplace_back(std::get<GlobalBinding>(*value));
        ++count;
      }
    }
    if (count == 0) return;
    if (count == 1) {
      // One entry: the dependency, or a list that holds exactly one.
      const Members::Entry* only = &gathered.front();
      while (const auto* part = std::get_if<std::shared_ptr<const Members>>(only)) only = &(*part)->entries.front();
      tracked_values.set(
          phi.place.identifier,
          std::visit([](const auto& member) -> TrackedValue { return member; }, std::get<InferredDependency>(*only)));
    } else {
      tracked_values.set(phi.place.identifier,
                                      Aggregate{make_members(std::move(gathered), next_serial_), std::nullopt});
    }
  }

  CompilerResult<const hir::Type*> type_of(hir::IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    return env_.types.get((*identifier)->type);
  }

  CompilerResult<void> visit_instruction(const hir::Instruction& instruction, Walk& walk) {
    const auto& lvalue = instruction.lvalue;
    const auto& value = instruction.value;
    if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
      load_into(load->place, lvalue, walk);
    } else if (const auto* load_context = std::get_if<v::LoadContext>(&value)) {
      load_into(load_context->place, lvalue, walk);
    } else if (const auto* declare_local = std::get_if<v::DeclareLocal>(&value)) {
      declare(declare_local->lvalue.place, walk);
    } else if (const auto* declare_context = std::get_if<v::DeclareContext>(&value)) {
      declare(declare_context->lvalue.place, walk, false);
    } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
      auto target = env_.identifiers.get(store->lvalue.place.identifier);
      if (!target) return std::unexpected(std::move(target.error()));
      if (!(*target)->name) {
        // A temporary stands for the stored value itself.
        tracked_values.share(store->lvalue.place.identifier, store->value.identifier);
        return {};
      }
      visit_place(store->value, walk);
      if (store->lvalue.kind != hir::InstructionKind::Reassign) declare(store->lvalue.place, walk);
    } else if (const auto* store_context = std::get_if<v::StoreContext>(&value)) {
      visit_place(store_context->value, walk);
      if (store_context->lvalue.kind != hir::InstructionKind::Reassign) declare(store_context->lvalue.place, walk);
    } else if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
      visit_place(destructure->value, walk);
      if (destructure->lvalue.kind != hir::InstructionKind::Reassign) {
        for (const auto& place : hir::visitors::each_instruction_value_lvalue(value)) declare(place, walk);
      }
    } else if (const auto* property_load = std::get_if<v::PropertyLoad>(&value)) {
      return load_property(*property_load, lvalue, walk);
    } else if (const auto* global = std::get_if<v::LoadGlobal>(&value)) {
      tracked_values.set(lvalue.identifier, GlobalBinding{global->binding});
    } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
      return nested_function(function->lowered_func, lvalue, walk);
    } else if (const auto* method = std::get_if<v::ObjectMethod>(&value)) {
      return nested_function(method->lowered_func, lvalue, walk);
    } else if (const auto* array = std::get_if<v::ArrayExpression>(&value)) {
      array_literal(*array, lvalue, walk);
    } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
      if (auto checked = check_effect(call->callee, call->args, walk); !checked) return checked;
      auto operands = hir::visitors::for_each_instruction_value_operand(
          value, env_.functions, [&](const Place& operand) { visit_place(operand, walk); });
      if (!operands) return std::unexpected(std::move(operands.error()));
    } else if (const auto* method_call = std::get_if<v::MethodCall>(&value)) {
      if (auto checked = check_effect(method_call->property, method_call->args, walk); !checked) return checked;
      visit_place(method_call->receiver, walk);
      for (const auto& arg : method_call->args) visit_place(argument_place(arg), walk);
    } else if (const auto* start = std::get_if<v::StartMemoize>(&value)) {
      if (walk.context == nullptr) return {};
      // The block's own lists start empty: what it reads, with variables declared before it not local.
      walk.context->pending_memo = PendingMemo{start->deps, start->deps_loc, start->manual_memo_id};
      walk.dependencies = {};
      walk.locals.clear();
    } else if (const auto* finish = std::get_if<v::FinishMemoize>(&value)) {
      return finish_memo(*finish, walk);
    } else {
      auto operands = hir::visitors::for_each_instruction_value_operand(
          value, env_.functions, [&](const Place& operand) { visit_place(operand, walk); });
      if (!operands) return std::unexpected(std::move(operands.error()));
      walk.locals.insert(lvalue.identifier);
      hir::visitors::for_each_instruction_value_lvalue(
          value, [&](const Place& place) { walk.locals.insert(place.identifier); });
    }
    return {};
  }

  void load_into(const Place& loaded, const Place& lvalue, Walk& walk) {
    const auto* value = tracked(loaded.identifier);
    if (value == nullptr) return;
    if (const auto* local = std::get_if<LocalPath>(value)) {
      // The path as read here: a copy with this load's location.
      auto copy = *local;
      copy.loc = loaded.loc;
      tracked_values.set(lvalue.identifier, std::move(copy));
    } else {
      tracked_values.share(lvalue.identifier, loaded.identifier);
    }
    if (walk.locals.contains(loaded.identifier)) walk.locals.insert(lvalue.identifier);
  }

  CompilerResult<void> load_property(const v::PropertyLoad& load, const Place& lvalue, Walk& walk) {
    auto object_type = type_of(load.object.identifier);
    if (!object_type) return std::unexpected(std::move(object_type.error()));
    // ref.current stands for the ref; an index read for the array.
    if (is_ref_current(**object_type, load.property) || std::holds_alternative<double>(load.property.value)) {
      visit_place(load.object, walk);
      return {};
    }
    const auto* object = tracked(load.object.identifier);
    const auto* local = object == nullptr ? nullptr : std::get_if<LocalPath>(object);
    if (local == nullptr) return {};
    const auto optional = walk.optional_places.find(load.object.identifier);
    LocalPath path{local->identifier, local->path, load.loc};
    path.path.push_back(
        hir::DependencyPathEntry{load.property, optional != walk.optional_places.end() && optional->second, load.loc});
    tracked_values.set(lvalue.identifier, std::move(path));
    return {};
  }

  CompilerResult<void> nested_function(hir::FunctionId id, const Place& lvalue, Walk& walk) {
    auto lowered = env_.functions.get(id);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    auto gathered = collect_dependencies(**lowered, nullptr, true);
    if (!gathered) return std::unexpected(std::move(gathered.error()));
    TrackedValue value = std::move(*gathered);
    add_dependency(value, walk.dependencies, walk.locals);
    tracked_values.set(lvalue.identifier, std::move(value));
    return {};
  }

  void array_literal(const v::ArrayExpression& array, const Place& lvalue, Walk& walk) {
    DependencyList elements;
    const IdSet no_locals;
    for (const auto& element : array.elements) {
      const Place* place = nullptr;
      if (const auto* plain = std::get_if<Place>(&element)) place = plain;
      if (const auto* spread = std::get_if<hir::SpreadPlace>(&element)) place = &spread->place;
      const auto* value = place == nullptr ? nullptr : tracked(place->identifier);
      if (value == nullptr) continue;
      add_dependency(*value, elements, no_locals);
      add_dependency(*value, walk.dependencies, walk.locals);
    }
    tracked_values.set(lvalue.identifier,
                                    Aggregate{make_members(std::move(elements.items), next_serial_), array.loc});
  }

  // An effect hook called with a callback and an array literal: the callback's reads against the list.
  CompilerResult<void> check_effect(const Place& receiver, const std::vector<hir::CallArgument>& args, Walk& walk) {
    if (walk.context == nullptr || walk.context->effect_mode == ReportMode::Off || args.size() < 2) return {};
    const auto* callback_place = std::get_if<Place>(&args[0]);
    const auto* list_place = std::get_if<Place>(&args[1]);
    if (callback_place == nullptr || list_place == nullptr) return {};
    auto receiver_type = type_of(receiver.identifier);
    if (!receiver_type) return std::unexpected(std::move(receiver_type.error()));
    if (!is_effect_hook(**receiver_type)) return {};
    const auto* callback = tracked(callback_place->identifier);
    const auto* list = tracked(list_place->identifier);
    if (callback == nullptr || list == nullptr || !std::holds_alternative<Aggregate>(*callback) ||
        !std::holds_alternative<Aggregate>(*list))
      return {};
    const auto& written_list = std::get<Aggregate>(*list);
    std::vector<hir::ManualMemoDependency> written;
    for (const auto& member : flatten(*written_list.members)) {
      if (const auto* local = std::get_if<LocalPath>(&member)) {
        Place place{local->identifier, hir::Effect::Read, reactive_.contains(local->identifier), local->loc};
        written.push_back({hir::ManualMemoNamedLocal{place, false}, local->path, local->loc});
      } else {
        written.push_back(
            {hir::ManualMemoGlobal{hir::binding_name(std::get<GlobalBinding>(member).binding)}, {}, std::nullopt});
      }
    }
    auto result = validate_dependencies(flatten(*std::get<Aggregate>(*callback).members), written, written_list.loc,
                                        diag::ErrorCategory::EffectExhaustiveDependencies, walk.context->effect_mode,
                                        comparison_);
    if (!result) return std::unexpected(std::move(result.error()));
    if (*result) walk.context->diagnostics.push_back(std::move(**result));
    return {};
  }

  CompilerResult<void> finish_memo(const v::FinishMemoize& finish, Walk& walk) {
    auto* context = walk.context;
    if (context == nullptr || !context->pending_memo) return {};
    auto pending = std::move(*context->pending_memo);
    context->pending_memo.reset();
    if (pending.manual_memo_id != finish.manual_memo_id)
      return diag::internal_failure("Found FinishMemoize without corresponding StartMemoize");
    if (!context->validate_memo) return {};
    visit_place(finish.decl, walk);
    auto result =
        validate_dependencies(walk.dependencies.items, pending.deps.value_or(std::vector<hir::ManualMemoDependency>{}),
                              pending.deps_loc, diag::ErrorCategory::MemoDependencies, ReportMode::All, comparison_);
    if (!result) return std::unexpected(std::move(result.error()));
    if (*result) {
      context->diagnostics.push_back(std::move(**result));
      context->reported_memo_ids.insert(pending.manual_memo_id);
    }
    return {};
  }
};

// Every identifier of a reactive place the function's own instructions and terminals show.
CompilerResult<ReactiveSet> reactive_identifiers(const HirFunction& fn, const Environment& env) {
  ReactiveSet reactive;
  auto add = [&](const Place& place) {
    if (place.reactive) reactive.insert(place.identifier);
  };
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (const auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      add((*instruction)->lvalue);
      hir::visitors::for_each_instruction_value_lvalue((*instruction)->value, add);
      if (auto r = hir::visitors::for_each_instruction_value_operand((*instruction)->value, env.functions, add); !r)
        return std::unexpected(std::move(r.error()));
    }
    hir::visitors::for_each_terminal_operand(block.terminal, add);
  }
  return reactive;
}

CompilerResult<void> run(HirFunction& fn, Environment& env) {
  // With effect checks off, only the function's own memo blocks are compared (a nested
  // function's are not): without one there is nothing to do.
  std::size_t memo_ends = SIZE_MAX;
  if (env.config.validate_exhaustive_effect_dependencies == ReportMode::Off) {
    if (!env.config.validate_exhaustive_memoization_dependencies) return {};
    memo_ends = static_cast<std::size_t>(std::ranges::count_if(fn.instructions, [](const hir::Instruction& each) {
      return std::holds_alternative<v::FinishMemoize>(each.value);
    }));
    if (memo_ends == 0) return {};
  }
  auto reactive = reactive_identifiers(fn, env);
  if (!reactive) return std::unexpected(std::move(reactive.error()));
  ExhaustiveDependencies pass(env, std::move(*reactive));
  // Each instruction, phi and parameter sets at most a few values.
  std::size_t instructions = fn.instructions.size() + fn.params.size();
  for (const auto& nested : env.functions) instructions += nested.instructions.size() + nested.params.size();
  pass.tracked_values.reserve(instructions, env.identifiers.size());
  for (const auto& param : fn.params) {
    const auto& place = argument_place(param);
    pass.tracked_values.set(place.identifier, LocalPath{place.identifier, {}, place.loc});
  }
  ExhaustiveDepsContext context;
  context.validate_memo = env.config.validate_exhaustive_memoization_dependencies;
  context.effect_mode = env.config.validate_exhaustive_effect_dependencies;
  context.memo_ends_left = memo_ends;
  if (auto collected = pass.collect_dependencies(fn, &context, false); !collected)
    return std::unexpected(std::move(collected.error()));
  if (!context.reported_memo_ids.empty()) {
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        auto* start = std::get_if<v::StartMemoize>(&(*instruction)->value);
        if (start != nullptr && context.reported_memo_ids.contains(start->manual_memo_id))
          start->has_invalid_deps = true;
      }
    }
  }
  for (auto& diagnostic : context.diagnostics) env.record_diagnostic(std::move(diagnostic));
  return {};
}

}  // namespace exhaustive_dependencies

PassResult validate_exhaustive_dependencies(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  auto result = exhaustive_dependencies::run(fn, env);
  if (!result) return pass_failure(CompilerDiagnostic::from_error(std::move(result.error())));
  return {};
}

}  // namespace zoruz_compiler_validation
