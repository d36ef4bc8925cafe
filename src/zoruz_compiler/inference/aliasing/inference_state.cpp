// The abstract state of InferMutationAliasingEffects: the lattice of value kinds, the state's
// operations and its join, effect keys with interning, and stable value ids. The join only
// adds (kinds move up, reason and value sets grow), which bounds the fixpoint.
#include <bit>
#include <charconv>
#include <span>
#include <string_view>

#include "support/overloaded.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"

namespace zoruz_compiler_inference::aliasing {

namespace {

namespace ae = zoruz_compiler_hir::aliasing;

bool frozen_primitive_or_global(ValueKind kind) {
  return kind == ValueKind::Frozen || kind == ValueKind::Primitive || kind == ValueKind::Global;
}

// The decimal text of an id, as std::to_string writes it.
template <class N>
void append_decimal(std::string& out, N n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

std::string description_key(const std::optional<std::string>& description) {
  if (!description) return "None";
  return "Some(" + hir::print::format_debug_string(*description) + ")";
}

}  // namespace

CompilerDiagnostic invariant(std::string reason) {
  CompilerDiagnostic d;
  d.category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  d.reason = std::move(reason);
  return d;
}

std::expected<ValueId, CompilerDiagnostic> next_value_id(Environment& env) {
  const std::uint32_t id = env.next_value_id;
  if (id == 0 || (id & placeholder_bit) != 0)
    return std::unexpected(invariant(
        "[InferMutationAliasingEffects] Ran out of abstract value ids: the next id would collide with a placeholder"));
  env.next_value_id = id + 1;
  return id;
}

namespace {
std::size_t index_slot(ValueId id, std::size_t mask) {
  return static_cast<std::size_t>((std::uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

std::optional<std::size_t> ValueSet::Many::indexed_position(ValueId id) const {
  const std::size_t mask = index.size() - 1;
  for (std::size_t slot = index_slot(id, mask);; slot = (slot + 1) & mask) {
    if (index[slot] == 0) return std::nullopt;
    if (items[index[slot] - 1] == id) return index[slot] - 1;
  }
}

void ValueSet::Many::index_append() {
  // At most half full, so that a probe meets an empty slot soon.
  if (2 * items.size() > index.size()) {
    rebuild_index(2 * index.size());
    return;  // the rebuild takes every item, the new one with them
  }
  const std::size_t mask = index.size() - 1;
  std::size_t slot = index_slot(items.back(), mask);
  while (index[slot] != 0) slot = (slot + 1) & mask;
  index[slot] = static_cast<std::uint32_t>(items.size());
}

void ValueSet::Many::rebuild_index(std::size_t slots) const {
  index.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t slot = index_slot(items[i], mask);
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

void ValueSet::drop_view(Many* list) {
  Many* run = list->owner;
  if (run != list) {
    delete list;
  } else {
    list->join_version.reset();  // kept only for the views of its run
  }
  if (--run->viewers == 0) delete run;
}

ValueSet ValueSet::of_distinct(std::vector<ValueId> ids) {
  if (ids.empty()) return ValueSet();
  if (ids.size() == 1) return ValueSet(ids.front());
  Many* list = new Many;
  list->items = std::move(ids);
  list->length = list->items.size();
  ValueSet set;
  set.word_ = to_word(list);
  return set;
}

bool ValueSet::contains(ValueId id) const {
  if (const Many* list = many(); list != nullptr && list->length > index_from) {
    const Many* run = list->owner;
    if (run->index.empty()) run->rebuild_index(std::bit_ceil(4 * run->items.size()));
    const std::optional<std::size_t> at = run->indexed_position(id);
    return at && *at < list->length;
  }
  for (ValueId v : items())
    if (v == id) return true;
  return false;
}

bool ValueSet::insert(ValueId id) {
  if (contains(id)) return false;
  append(id);
  return true;
}

void ValueSet::append(ValueId id) {
  if (word_ == 0) {
    *this = ValueSet(id);
    return;
  }
  Many* list = many();
  if (list == nullptr) {
    list = new Many;
    list->items = {static_cast<ValueId>(word_ >> 32), id};
    list->length = 2;
    word_ = to_word(list);
    return;
  }
  Many* run = list->owner;
  const std::size_t length = list->length;
  // The run goes on with the id already (another view grew by it), or ends here and takes it: in
  // place when this set alone reads the run, else only within its capacity, so that the ids other
  // views read stay where they are.
  const bool follows = run->items.size() > length && run->items[length] == id;
  const bool appends = run->items.size() == length &&
                       (length < run->items.capacity() || (run == list && run->viewers == 1 && list->users == 1));
  if (follows || appends) {
    if (appends) {
      run->items.push_back(id);
      if (!run->index.empty()) run->index_append();
    }
    if (list->users == 1) {
      ++list->length;  // the join of the first ids stays true
      return;
    }
    Many* view = new Many;
    view->owner = run;
    ++run->viewers;
    view->length = length + 1;
    view->join_version = list->join_version;
    view->join = list->join;
    view->joined = list->joined;
    --list->users;
    word_ = to_word(view);
    return;
  }
  // This set's own run: a copy with room to grow.
  Many* copy = new Many;
  copy->items.reserve(2 * (length + 1));
  copy->items.assign(run->items.begin(), run->items.begin() + static_cast<std::ptrdiff_t>(length));
  copy->items.push_back(id);
  copy->length = length + 1;
  copy->join_version = list->join_version;
  copy->join = list->join;
  copy->joined = list->joined;
  release();
  word_ = to_word(copy);
  return;
}

AbstractValue default_abstract_value() { return AbstractValue{ValueKind::Mutable, ReasonSet{ValueReason::Other}}; }

ValueKind merge_value_kinds(ValueKind a, ValueKind b) {
  using K = ValueKind;
  if (a == b) return a;
  if (a == K::MaybeFrozen || b == K::MaybeFrozen) return K::MaybeFrozen;
  auto pair = [&](K x, K y) { return (a == x && b == y) || (a == y && b == x); };
  if (a == K::Mutable || b == K::Mutable) {
    const K other = a == K::Mutable ? b : a;
    if (other == K::Frozen) return K::MaybeFrozen;
    if (other == K::Context) return K::Context;
    return K::Mutable;  // Primitive, Global
  }
  if (a == K::Frozen || b == K::Frozen) {
    const K other = a == K::Frozen ? b : a;
    if (other == K::Context) return K::MaybeFrozen;
    return K::Frozen;  // Primitive, Global
  }
  if (pair(K::Primitive, K::Global)) return K::Global;
  return K::Context;  // Context with Primitive or Global
}

AbstractValue merge_abstract_values(const AbstractValue& a, const AbstractValue& b) {
  const ValueKind kind = merge_value_kinds(a.kind, b.kind);
  bool b_within_a = true;
  for (auto r : b.reason.items())
    if (!a.reason.contains(r)) {
      b_within_a = false;
      break;
    }
  if (kind == a.kind && kind == b.kind && b_within_a) return a;
  AbstractValue out{kind, a.reason};
  for (auto r : b.reason.items()) out.reason.insert(r);
  return out;
}

void InferenceState::assign(IdentifierId into, IdentifierId from) {
  if (const ValueSet* set = variables.find(from)) {
    ValueSet copy = *set;
    variables.set(into, std::move(copy));
    return;
  }
  const ValueId placeholder = placeholder_value_id(from);
  values.try_emplace(placeholder, default_abstract_value());
  variables.set(into, ValueSet(placeholder));
}

void InferenceState::append_alias(IdentifierId into, IdentifierId from) {
  const ValueSet* from_set = variables.find(from);
  if (from_set == nullptr || !variables.contains(into)) return;
  const ValueIds ids = from_set->items();
  const std::vector<ValueId> add(ids.begin(), ids.end());
  ValueSet& into_set = variables[into];
  for (ValueId v : add) into_set.insert(v);
}

std::vector<ValueId> InferenceState::values_of(IdentifierId identifier) const {
  const ValueSet* set = variables.find(identifier);
  if (set == nullptr) return {};
  const ValueIds ids = set->items();
  return std::vector<ValueId>(ids.begin(), ids.end());
}

AbstractValue InferenceState::undefined_kind(IdentifierId identifier, hir::Loc loc) {
  if (!uninitialized_access) uninitialized_access = UninitializedAccess{identifier, std::optional<SourceLocation>(loc)};
  return default_abstract_value();
}

std::optional<AbstractValue> InferenceState::join_of_many(const ValueSet& set) const {
  const ValueIds ids = set.items();
  // The join of the ids the set had when last joined in this map, and the ids added since.
  std::optional<AbstractValue> merged;
  const std::size_t joined = set.joined_prefix(values.version().get(), merged);
  if (joined == ids.size()) return merged;
  for (auto it = ids.begin() + joined; it != ids.end(); ++it) {
    const AbstractValue* found = values.find(*it);
    if (found == nullptr) continue;
    merged = merged ? merge_abstract_values(*merged, *found) : *found;
  }
  set.cache_join(values.version(), merged);
  return merged;
}

bool InferenceState::freeze(IdentifierId identifier, ValueReason reason) {
  if (!variables.contains(identifier)) return false;
  if (frozen_primitive_or_global(kind(identifier).kind)) return false;
  for (ValueId v : values_of(identifier)) values.set(v, AbstractValue{ValueKind::Frozen, ReasonSet{reason}});
  return true;
}

void InferenceState::infer_phi(const hir::Phi& phi, PhiUnion* last) {
  // The union in operand order: each operand's ids that no operand before it holds. Built as one
  // list, without the index of a set grown an id at a time; a union that adds nothing to its first
  // operand is that operand's set, shared.
  // Nearly every phi has two operands: their sets are held in place.
  std::array<const ValueSet*, 4> inline_sets{};
  std::vector<const ValueSet*> spilled;
  std::size_t count = 0;
  std::size_t total = 0;
  for (const auto& [pred, operand] : phi.operands) {
    const ValueSet* set = variables.find(operand.identifier);
    if (set == nullptr || set->empty()) continue;
    if (count < inline_sets.size()) {
      inline_sets[count] = set;
    } else {
      if (spilled.empty()) spilled.assign(inline_sets.begin(), inline_sets.end());
      spilled.push_back(set);
    }
    ++count;
    total += set->size();
  }
  if (count == 0) return;
  const std::span<const ValueSet* const> sets =
      spilled.empty() ? std::span<const ValueSet* const>(inline_sets.data(), count) : std::span(spilled);
  ValueSet result = last != nullptr ? grown_union(sets, *last) : ValueSet();
  if (result.empty()) result = union_of(sets, total);
  if (last != nullptr) {
    last->operands.clear();
    for (const ValueSet* set : sets) last->operands.push_back(*set);
    last->result = result;
  }
  variables.set(phi.place.identifier, std::move(result));
}

ValueSet InferenceState::grown_union(std::span<const ValueSet* const> sets, const PhiUnion& last) const {
  // The same sets but the last, which has grown by appending: the new ids that the union lacks
  // come after it, in their order (an id of the last set's before is in the union already).
  // Told at once for the views of one run, which the sets of a loop's trips nearly always are.
  if (last.operands.size() != sets.size() || last.result.empty()) return {};
  for (std::size_t j = 0; j + 1 < sets.size(); ++j)
    if (!(*sets[j] == last.operands[j])) return {};
  const ValueSet& before = last.operands.back();
  if (!sets.back()->starts_with(before)) return {};
  const ValueIds ids = sets.back()->items();
  // Copied first: an insert may append to the run these ids are read from.
  const std::vector<ValueId> added(ids.begin() + static_cast<std::ptrdiff_t>(before.size()), ids.end());
  // A new id is in the union exactly when an earlier set holds it (the last set held it not
  // before): a loop's earlier sets are its entry's few ids, looked at in place of the union's index.
  std::size_t earlier = 0;
  for (std::size_t j = 0; j + 1 < sets.size(); ++j) earlier += sets[j]->size();
  ValueSet result = last.result;
  for (ValueId v : added) {
    if (earlier > 8) {
      result.insert(v);
      continue;
    }
    bool held = false;
    for (std::size_t j = 0; j + 1 < sets.size() && !held; ++j) held = sets[j]->contains(v);
    if (!held) result.append(v);
  }
  return result;
}

ValueSet InferenceState::union_of(std::span<const ValueSet* const> sets, std::size_t total) const {
  std::vector<ValueId> ids;
  ids.reserve(total);
  // Against a few earlier ids (a loop's phi joins a single id with a large set), an operand's ids
  // are appended whole and the earlier ones found among them taken out; against many, each id is
  // looked up among the ids taken so far, which are the earlier operands' ids (an operand holds
  // an id once), in one set: a phi of many operands (a switch's cases) costs their ids' count.
  std::size_t earlier_ids = 0;
  hir::FunctionHashSet<ValueId> taken;
  for (std::size_t j = 0; j < sets.size(); ++j) {
    const ValueIds items = sets[j]->items();
    if (earlier_ids <= 8) {
      const std::size_t start = ids.size();
      ids.insert(ids.end(), items.begin(), items.end());
      for (std::size_t i = 0; i < j; ++i)
        for (ValueId v : sets[i]->items()) {
          // A set holds an id once, so there is one copy at most to take out.
          auto found = std::find(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.end(), v);
          if (found != ids.end()) ids.erase(found);
        }
    } else {
      if (taken.empty()) {
        taken.reserve(total);
        taken.insert(ids.begin(), ids.end());
      }
      for (ValueId v : items)
        if (taken.insert(v).second) ids.push_back(v);
    }
    earlier_ids += items.size();
  }
  if (ids.size() == sets.front()->size()) return *sets.front();
  ValueSet merged = ValueSet::of_distinct(std::move(ids));
  // The join of the union is the join of the operands' joins, when those are known: the join of
  // values is associative, and an id met again adds nothing to a join that holds its value.
  std::optional<AbstractValue> join;
  bool known = true;
  for (const ValueSet* set : sets) {
    std::optional<AbstractValue> part;
    if (set->size() == 1) {
      part = join_of(*set);
    } else if (const std::optional<AbstractValue>* cached = set->cached_join(values.version().get())) {
      part = *cached;
    } else {
      known = false;
      break;
    }
    if (part) join = join ? merge_abstract_values(*join, *part) : *part;
  }
  if (known) merged.cache_join(values.version(), join);
  return merged;
}

std::optional<InferenceState> InferenceState::merge(const InferenceState& other, EqualNodes* equal) const {
  InferenceState out;
  out.values = values;
  out.variables = variables;
  using Values = PersistentIdMap<ValueId, AbstractValue>;
  using Variables = PersistentIdMap<IdentifierId, ValueSet>;
  const bool values_changed = out.values.merge_from(
      other.values,
      [](std::uint32_t, const AbstractValue* mine, const AbstractValue& theirs) {
        if (mine == nullptr) return Values::Merged{theirs, true};
        AbstractValue joined = merge_abstract_values(*mine, theirs);
        bool changed = joined.kind != mine->kind;
        if (!changed)
          for (auto r : joined.reason.items())
            if (!mine->reason.contains(r)) {
              changed = true;
              break;
            }
        if (!changed && !(joined == theirs)) return Values::Merged{std::nullopt, false};
        return Values::Merged{std::move(joined), changed};
      },
      equal);
  const bool variables_changed = out.variables.merge_from(
      other.variables,
      [](std::uint32_t, const ValueSet* mine, const ValueSet& theirs) {
        if (mine == nullptr) return Variables::Merged{theirs, true};
        // A set that only grew since `mine` (the usual join of a loop's header with its back edge)
        // starts with `mine`: the join is `theirs` as it is, shared.
        if (theirs.starts_with(*mine)) return Variables::Merged{theirs, true};
        bool grows = false;
        for (ValueId v : theirs.items())
          if (!mine->contains(v)) {
            grows = true;
            break;
          }
        // The caller has seen that the sets differ, so one that does not grow keeps its own.
        if (!grows) return Variables::Merged{std::nullopt, false};
        ValueSet joined = *mine;
        for (ValueId v : theirs.items()) joined.insert(v);
        return Variables::Merged{std::move(joined), true};
      },
      equal);
  if (!values_changed && !variables_changed) return std::nullopt;
  return out;
}

std::string_view variant_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Mutable:
      return "Mutable";
    case ValueKind::Frozen:
      return "Frozen";
    case ValueKind::Primitive:
      return "Primitive";
    case ValueKind::MaybeFrozen:
      return "MaybeFrozen";
    case ValueKind::Global:
      return "Global";
    case ValueKind::Context:
      return "Context";
  }
  return "Mutable";
}

std::string_view variant_name(ValueReason reason) {
  switch (reason) {
    case ValueReason::KnownReturnSignature:
      return "KnownReturnSignature";
    case ValueReason::State:
      return "State";
    case ValueReason::ReducerState:
      return "ReducerState";
    case ValueReason::Context:
      return "Context";
    case ValueReason::Effect:
      return "Effect";
    case ValueReason::HookCaptured:
      return "HookCaptured";
    case ValueReason::HookReturn:
      return "HookReturn";
    case ValueReason::Global:
      return "Global";
    case ValueReason::JsxCaptured:
      return "JsxCaptured";
    case ValueReason::StoreLocal:
      return "StoreLocal";
    case ValueReason::ReactiveFunctionArgument:
      return "ReactiveFunctionArgument";
    case ValueReason::Other:
      return "Other";
  }
  return "Other";
}

void append_effect_key(const AliasingEffect& effect, std::string& out) {
  const auto id = [&](const Place& place) { append_decimal(out, place.identifier.value); };
  const auto from_into = [&](std::string_view name, const Place& from, const Place& into) {
    out += name;
    out += ':';
    id(from);
    out += ':';
    id(into);
  };
  const auto error_key = [&](std::string_view name, const Place& place, const CompilerDiagnostic& error) {
    out += name;
    out += ':';
    id(place);
    out += ':';
    out += error.reason;
    out += ':';
    out += description_key(error.description);
  };
  const auto one = [&](std::string_view name, const Place& place) {
    out += name;
    out += ':';
    id(place);
  };
  std::visit(support::Overloaded{
                 [&](const ae::Freeze& e) {
                   one("Freeze", e.value);
                   out += ':';
                   out += variant_name(e.reason);
                 },
                 [&](const ae::Mutate& e) { one("Mutate", e.value); },
                 [&](const ae::MutateConditionally& e) { one("MutateConditionally", e.value); },
                 [&](const ae::MutateTransitive& e) { one("MutateTransitive", e.value); },
                 [&](const ae::MutateTransitiveConditionally& e) { one("MutateTransitiveConditionally", e.value); },
                 [&](const ae::Capture& e) { from_into("Capture", e.from, e.into); },
                 [&](const ae::Alias& e) { from_into("Alias", e.from, e.into); },
                 [&](const ae::MaybeAlias& e) { from_into("MaybeAlias", e.from, e.into); },
                 [&](const ae::Assign& e) { from_into("Assign", e.from, e.into); },
                 [&](const ae::CreateFrom& e) { from_into("CreateFrom", e.from, e.into); },
                 [&](const ae::ImmutableCapture& e) { from_into("ImmutableCapture", e.from, e.into); },
                 [&](const ae::Create& e) {
                   one("Create", e.into);
                   out += ':';
                   out += variant_name(e.value);
                   out += ':';
                   out += variant_name(e.reason);
                 },
                 [&](const ae::Apply& apply) {
                   const ae::ApplyCall& e = *apply;
                   one("Apply", e.receiver);
                   out += ':';
                   id(e.function);
                   out += e.mutates_function ? ":true:" : ":false:";
                   for (std::size_t i = 0; i < e.args.size(); ++i) {
                     if (i) out += ',';
                     std::visit(support::Overloaded{
                                    [&](const Place& p) { id(p); },
                                    [&](const hir::SpreadPlace& spread) {
                                      out += "...";
                                      id(spread.place);
                                    },
                                    [](const hir::Hole&) {},
                                },
                                e.args[i]);
                   }
                   out += ':';
                   id(e.into);
                 },
                 [&](const ae::CreateFunction& creation) {
                   const ae::FunctionCreation& e = *creation;
                   one("CreateFunction", e.into);
                   out += ':';
                   if (e.function) append_decimal(out, e.function->value);
                   out += ':';
                   for (std::size_t i = 0; i < e.captures.size(); ++i) {
                     if (i) out += ',';
                     id(e.captures[i]);
                   }
                 },
                 [&](const ae::MutateFrozen& e) { error_key("MutateFrozen", e.place, *e.error); },
                 [&](const ae::MutateGlobal& e) { error_key("MutateGlobal", e.place, *e.error); },
                 [&](const ae::Impure& e) { one("Impure", e.place); },
                 [&](const ae::Render& e) { one("Render", e.place); },
                 [&](const ae::CaptureRow& e) {
                   one("CaptureRow", e.group->members[e.from].place);
                   for (const auto& member : e.group->members) {
                     out += ':';
                     id(member.place);
                   }
                 },
             },
             effect);
}

std::string hash_effect(const AliasingEffect& effect) {
  std::string key;
  append_effect_key(effect, key);
  return key;
}

std::string_view effect_key(InferenceContext& context, const AliasingEffect& effect) {
  context.key_buffer.clear();
  append_effect_key(effect, context.key_buffer);
  return context.key_buffer;
}

namespace {

// Hands the words of a list key to `word` in order; false, handing none, for the other kinds.
template <class Word>
bool each_list_key_word(const AliasingEffect& effect, Word&& word) {
  const std::uint32_t kind = static_cast<std::uint32_t>(effect.index()) + 1;
  if (const auto* apply = std::get_if<ae::Apply>(&effect)) {
    const ae::ApplyCall& e = **apply;
    word(kind);
    word(e.receiver.identifier.value);
    word(e.function.identifier.value);
    word(e.mutates_function ? 1u : 0u);
    word(e.into.identifier.value);
    word(static_cast<std::uint32_t>(e.args.size()));
    // Each argument as its shape (0 a place, 1 a spread, 2 a hole) and its identifier.
    for (const hir::ArrayElement& arg : e.args) {
      if (const auto* place = std::get_if<Place>(&arg)) {
        word(0u);
        word(place->identifier.value);
      } else if (const auto* spread = std::get_if<hir::SpreadPlace>(&arg)) {
        word(1u);
        word(spread->place.identifier.value);
      } else {
        word(2u);
        word(0u);
      }
    }
    return true;
  }
  if (const auto* creation = std::get_if<ae::CreateFunction>(&effect)) {
    const ae::FunctionCreation& e = **creation;
    word(kind);
    word(e.into.identifier.value);
    word(e.function ? 1u : 0u);
    word(e.function ? e.function->value : 0u);
    word(static_cast<std::uint32_t>(e.captures.size()));
    for (const Place& capture : e.captures) word(capture.identifier.value);
    return true;
  }
  return false;
}

// A running hash of key words; `finish` mixes its last state.
struct WordHash {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  void add(std::uint32_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  std::uint64_t finish() const {
    std::uint64_t x = h;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
  }
};

bool same_place_element(const hir::ArrayElement& a, const hir::ArrayElement& b) {
  if (a.index() != b.index()) return false;
  if (const auto* place = std::get_if<Place>(&a)) return place->identifier == std::get<Place>(b).identifier;
  if (const auto* spread = std::get_if<hir::SpreadPlace>(&a))
    return spread->place.identifier == std::get<hir::SpreadPlace>(b).place.identifier;
  return true;
}

}  // namespace

bool list_effect_key(const AliasingEffect& effect, std::vector<std::uint32_t>& out) {
  return each_list_key_word(effect, [&](std::uint32_t word) { out.push_back(word); });
}

bool list_key_is(const AliasingEffect& effect, std::span<const std::uint32_t> words) {
  std::size_t at = 0;
  bool same = true;
  each_list_key_word(effect, [&](std::uint32_t word) {
    same = same && at < words.size() && words[at] == word;
    ++at;
  });
  return same && at == words.size();
}

std::uint64_t list_effect_hash(const AliasingEffect& effect) {
  WordHash hash;
  each_list_key_word(effect, [&](std::uint32_t word) { hash.add(word); });
  return hash.finish();
}

bool same_list_key(const AliasingEffect& a, const AliasingEffect& b) {
  if (a.index() != b.index()) return false;
  if (const auto* apply = std::get_if<ae::Apply>(&a)) {
    const ae::ApplyCall& x = **apply;
    const ae::ApplyCall& y = *std::get<ae::Apply>(b);
    return x.receiver.identifier == y.receiver.identifier && x.function.identifier == y.function.identifier &&
           x.mutates_function == y.mutates_function && x.into.identifier == y.into.identifier &&
           std::equal(x.args.begin(), x.args.end(), y.args.begin(), y.args.end(), same_place_element);
  }
  const ae::FunctionCreation& x = *std::get<ae::CreateFunction>(a);
  const ae::FunctionCreation& y = *std::get<ae::CreateFunction>(b);
  return x.into.identifier == y.into.identifier && x.function == y.function &&
         std::equal(x.captures.begin(), x.captures.end(), y.captures.begin(), y.captures.end(),
                    [](const Place& p, const Place& q) { return p.identifier == q.identifier; });
}

const AliasingEffect& intern_keyed_effect(InferenceContext& context, AliasingEffect&& effect) {
  if (std::holds_alternative<ae::Apply>(effect) || std::holds_alternative<ae::CreateFunction>(effect))
    return context.interned_list_effects.intern(std::move(effect));
  const std::string_view key = effect_key(context, effect);
  auto it = context.interned_text_effects.find(key);
  if (it == context.interned_text_effects.end())
    it = context.interned_text_effects.emplace(std::string(key), std::move(effect)).first;
  return it->second;
}

namespace {

// The low byte of a fixed key's tag for the effect kind `T`.
template <class T, std::size_t I = 0>
constexpr std::uint32_t kind_tag() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, AliasingEffect>, T>) {
    return I + 1;
  } else {
    return kind_tag<T, I + 1>();
  }
}

// Whether the key's `second` names an identifier (else it is unused).
bool has_second_identifier(const FixedEffectKey& key) {
  switch (key.tag & 0xFFu) {
    case kind_tag<ae::Capture>():
    case kind_tag<ae::Alias>():
    case kind_tag<ae::MaybeAlias>():
    case kind_tag<ae::Assign>():
    case kind_tag<ae::CreateFrom>():
    case kind_tag<ae::ImmutableCapture>():
    case assign_frozen_tag:
    case assign_copy_tag:
      return true;
    default:
      return false;
  }
}

// Keeps the entries of `table` whose keys have not expired (the table gives the memory of the
// dropped ones back); the next sweep waits until the table has doubled.
template <class Table>
void sweep_table(Table& table, std::size_t& sweep_at, std::size_t smallest_sweep, const KeyLifetimes& lifetimes) {
  if (table.size() < std::max(sweep_at, smallest_sweep)) return;
  table.retain([&](const FixedEffectKey& key) { return !lifetimes.expired(key); });
  sweep_at = smallest_sweep == 0 ? 0 : 2 * table.size();
}

// Whether a text-keyed effect names an expired identifier in its key.
bool text_key_expired(const KeyLifetimes& lifetimes, const AliasingEffect& effect) {
  const auto expired = [&](const Place& place) { return lifetimes.expired(place.identifier); };
  return std::visit(support::Overloaded{
                        [&](const ae::Apply& apply) {
                          const ae::ApplyCall& e = *apply;
                          if (expired(e.receiver) || expired(e.function) || expired(e.into)) return true;
                          for (const auto& arg : e.args) {
                            if (const auto* p = std::get_if<Place>(&arg); p != nullptr && expired(*p)) return true;
                            if (const auto* s = std::get_if<hir::SpreadPlace>(&arg); s != nullptr && expired(s->place))
                              return true;
                          }
                          return false;
                        },
                        [&](const ae::CreateFunction& creation) {
                          if (expired(creation->into)) return true;
                          for (const Place& capture : creation->captures)
                            if (expired(capture)) return true;
                          return false;
                        },
                        [&](const ae::MutateFrozen& e) { return expired(e.place); },
                        [&](const ae::MutateGlobal& e) { return expired(e.place); },
                        [](const auto&) { return false; },
                    },
                    effect);
}

}  // namespace

bool KeyLifetimes::expired(const FixedEffectKey& key) const {
  return expired(IdentifierId(key.first)) || (has_second_identifier(key) && expired(IdentifierId(key.second)));
}

void sweep_expired_keys(InferenceContext& context) {
  sweep_table(context.interned_effects, context.sweep_interned_at, context.smallest_sweep, context.lifetimes);
  sweep_table(context.effect_value_ids, context.sweep_value_ids_at, context.smallest_sweep, context.lifetimes);
  // Text keys sit in nodes of their own: erasing gives their memory back.
  auto& text = context.interned_text_effects;
  auto& lists = context.interned_list_effects;
  if (text.size() + lists.size() >= std::max(context.sweep_text_at, context.smallest_sweep / 4)) {
    std::erase_if(text, [&](const auto& entry) { return text_key_expired(context.lifetimes, entry.second); });
    lists.retain([&](const AliasingEffect& effect) { return !text_key_expired(context.lifetimes, effect); });
    context.sweep_text_at = context.smallest_sweep == 0 ? 0 : 2 * (text.size() + lists.size());
  }
}

std::expected<ValueId, CompilerDiagnostic> effect_value_id(InferenceContext& context, Environment& env,
                                                           FixedEffectKey key) {
  return context.effect_value_ids.find_or_make(key, [&] { return next_value_id(env); });
}

std::expected<ValueId, CompilerDiagnostic> effect_value_id(InferenceContext& context, Environment& env,
                                                           const AliasingEffect& effect) {
  if (const auto key = fixed_effect_key(effect)) return effect_value_id(context, env, *key);
  if (std::holds_alternative<ae::Apply>(effect) || std::holds_alternative<ae::CreateFunction>(effect))
    return context.list_effect_value_ids.find_or_make(effect, [&] { return next_value_id(env); });
  const std::string_view key = effect_key(context, effect);
  if (auto it = context.text_effect_value_ids.find(key); it != context.text_effect_value_ids.end()) return it->second;
  auto id = next_value_id(env);
  if (!id) return id;
  context.text_effect_value_ids.emplace(std::string(key), *id);
  return *id;
}

void freeze_value(InferenceState& state, const InferenceContext& context, const Environment& env, ValueId value,
                  ValueReason reason) {
  std::vector<ValueId> work{value};
  while (!work.empty()) {
    const ValueId current = work.back();
    work.pop_back();
    auto fn_it = context.function_values.find(current);
    if (fn_it == context.function_values.end()) continue;
    auto fn = env.functions.get(fn_it->second);
    if (!fn) continue;
    // Pushed in reverse so that context places are handled in order.
    std::vector<ValueId> next;
    for (const Place& place : (*fn)->context) {
      if (!state.is_defined(place.identifier)) continue;
      if (frozen_primitive_or_global(state.kind(place.identifier).kind)) continue;
      for (ValueId v : state.values_of(place.identifier)) {
        state.values.set(v, AbstractValue{ValueKind::Frozen, ReasonSet{reason}});
        next.push_back(v);
      }
    }
    work.insert(work.end(), next.rbegin(), next.rend());
  }
}

namespace {
bool object_shape_is(const hir::Type* type, std::initializer_list<std::string_view> shapes) {
  if (type == nullptr) return false;
  const auto* object = type->as<hir::ObjectType>();
  if (object == nullptr || !object->shape_id) return false;
  for (auto s : shapes)
    if (*object->shape_id == s) return true;
  return false;
}
}  // namespace

bool is_known_collection(const Environment& env, IdentifierId id) {
  return object_shape_is(type_of(env, id), {"BuiltInArray", "BuiltInSet", "BuiltInMap"});
}

bool is_ref_type(const Environment& env, IdentifierId id) {
  return object_shape_is(type_of(env, id), {"BuiltInUseRefId", "BuiltInRefValue"});
}

std::optional<AliasingEffect> conditionally_mutate_iterator(const Environment& env, const Place& place) {
  if (is_known_collection(env, place.identifier)) return std::nullopt;
  return ae::MutateTransitiveConditionally{place};
}

}  // namespace zoruz_compiler_inference::aliasing
