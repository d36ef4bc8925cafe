#pragma once
// The working parts of InferMutationAliasingEffects, shared by its files and their tests: the
// abstract state (which allocation sites each identifier may hold and what kind each is), the
// run-wide context of interned effects and stable value names, the candidate effects of an
// instruction, effect application and call resolution.
//
// A value is an allocation site, not a runtime object. Sites get stable names (text keys of the
// effects that create them), so that visiting an instruction again creates the same value and
// the fixpoint terminates. Every container whose order can reach an effect list is ordered.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <tsl/ordered_set.h>

#include "support/ordered_map.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/inference/aliasing/persistent_id_map.h"
#include "zoruz_compiler/inference/identifier_types.h"

namespace zoruz_compiler_inference::aliasing {

namespace hir = zoruz_compiler_hir;
using hir::AliasingEffect;
using hir::BlockId;
using hir::DeclarationId;
using hir::FunctionId;
using hir::IdentifierId;
using hir::InstructionId;
using hir::Place;
using hir::ValueKind;
using hir::ValueReason;
using hir::environment::Environment;
using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::SourceLocation;

using zoruz_compiler_diagnostics::DiagnosticResult;

// The name of one abstract value. Ids from the environment's counter stay below bit 31; a
// placeholder for an identifier read before it has a value is its id with bit 31 set.
using ValueId = std::uint32_t;
inline constexpr ValueId placeholder_bit = 0x80000000u;
inline ValueId placeholder_value_id(IdentifierId id) { return id.value | placeholder_bit; }

// A fresh value id from the function's environment (the first is 1). An id that would reach
// bit 31 ends the function with an Invariant error rather than meet the placeholders.
std::expected<ValueId, CompilerDiagnostic> next_value_id(Environment& env);

// The reasons of a ReasonSet in insertion order, held inline four bits each: an abstract value
// is copied at every read of the state, and a list of its own would be an allocation each time;
// packed, a value takes 8 bytes in the state's maps.
class ReasonList {
 public:
  // ValueReason::Other is the last reason.
  static constexpr std::size_t capacity = static_cast<std::size_t>(ValueReason::Other) + 1;
  static_assert(capacity <= 16, "a reason takes four bits");

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ValueReason;
    using difference_type = std::ptrdiff_t;
    using pointer = const ValueReason*;
    using reference = ValueReason;
    const_iterator() = default;
    const_iterator(const ReasonList* list, std::size_t index) : list_(list), index_(index) {}
    ValueReason operator*() const { return list_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    const ReasonList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using value_type = ValueReason;
  using iterator = const_iterator;

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ValueReason at(std::size_t i) const { return static_cast<ValueReason>((nibbles_[i / 2] >> (4 * (i % 2))) & 0xFu); }
  void push_back(ValueReason r) {
    const std::size_t i = size_++;
    nibbles_[i / 2] = static_cast<std::uint8_t>(nibbles_[i / 2] | static_cast<unsigned>(r) << (4 * (i % 2)));
  }

  // The nibbles past the size stay zero, so equal lists have equal bytes.
  friend bool operator==(const ReasonList& a, const ReasonList& b) {
    return a.size_ == b.size_ && a.nibbles_ == b.nibbles_;
  }
  friend bool operator==(const ReasonList& a, const std::vector<ValueReason>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<std::uint8_t, (capacity + 1) / 2> nibbles_{};
  std::uint8_t size_ = 0;
};

// An insertion-ordered set of reasons (at most one of each).
class ReasonSet {
 public:
  ReasonSet() = default;
  ReasonSet(std::initializer_list<ValueReason> reasons) {
    for (auto r : reasons) insert(r);
  }
  // A scan: a set holds one reason or two nearly always, and no index keeps values small (an
  // abstract value is 8 bytes).
  bool contains(ValueReason r) const { return std::find(order_.begin(), order_.end(), r) != order_.end(); }
  void insert(ValueReason r) {
    if (!contains(r)) order_.push_back(r);
  }
  const ReasonList& items() const { return order_; }
  bool empty() const { return order_.empty(); }
  friend bool operator==(const ReasonSet& a, const ReasonSet& b) { return a.order_ == b.order_; }

 private:
  ReasonList order_;
};

struct AbstractValue {
  ValueKind kind = ValueKind::Mutable;
  ReasonSet reason{ValueReason::Other};
  friend bool operator==(const AbstractValue&, const AbstractValue&) = default;
};
static_assert(sizeof(AbstractValue) == 8, "an abstract value is held 16 to a node of the state");

// The ids of a ValueSet in insertion order: a view of the set's list, or a copy of its one id.
class ValueIds {
 public:
  using value_type = ValueId;
  using const_iterator = const ValueId*;
  using iterator = const_iterator;
  ValueIds() = default;
  ValueIds(const ValueId* begin, std::size_t size) : begin_(begin), size_(size) {}
  explicit ValueIds(ValueId one) : size_(1), one_(one) {}
  const ValueId* begin() const { return begin_ != nullptr ? begin_ : &one_; }
  const ValueId* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  friend bool operator==(const ValueIds& a, const ValueIds& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const ValueIds& a, const std::vector<ValueId>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  const ValueId* begin_ = nullptr;  // null: the ids are `one_` or none
  std::size_t size_ = 0;
  ValueId one_ = 0;
};

// An insertion-ordered set of value ids. Every identifier of the state has one, nearly always of
// a single id, so the set is one word (8 bytes): nothing, the id inline, or a list once there is a
// second id, scanned while small and indexed once large and looked up. A list is shared between
// the copies of a set: the states of a loop copy their sets at every assignment and every write to
// a node of a state's map, and a set grows with the loop's trips, so a copy that cost the set's
// size made each trip cost the size of the whole state. A list is a view of the first ids of an
// append-only run of ids, its own or another list's: an insert into a shared list makes a new view
// of the same run one longer when the run ends there (or goes on with that id), so a set that
// grows by an id a trip costs the id, not a copy of the ids before it.
class ValueSet {
 public:
  ValueSet() = default;
  explicit ValueSet(ValueId id) : word_(std::uint64_t(id) << 32 | single_tag) {}
  ValueSet(const ValueSet& other) : word_(other.word_) {
    if (Many* list = many()) ++list->users;
  }
  ValueSet(ValueSet&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  ValueSet& operator=(const ValueSet& other) {
    if (this != &other) *this = ValueSet(other);
    return *this;
  }
  ValueSet& operator=(ValueSet&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~ValueSet() { release(); }

  // The set of `ids`, which holds no id twice.
  static ValueSet of_distinct(std::vector<ValueId> ids);
  bool contains(ValueId id) const;
  // True when the id was new.
  bool insert(ValueId id);
  // Adds an id the set does not hold, without looking.
  void append(ValueId id);
  ValueIds items() const {
    if (const Many* list = many()) return ValueIds(list->owner->items.data(), list->length);
    return word_ == 0 ? ValueIds() : ValueIds(static_cast<ValueId>(word_ >> 32));
  }
  std::size_t size() const {
    if (const Many* list = many()) return list->length;
    return word_ == 0 ? 0 : 1;
  }
  bool empty() const { return word_ == 0; }
  // Whether the first ids of this set are those of `prefix`, in its order (at once for two views
  // of one run).
  bool starts_with(const ValueSet& prefix) const {
    const Many* mine = many();
    const Many* theirs = prefix.many();
    if (mine != nullptr && theirs != nullptr && mine->owner == theirs->owner) return theirs->length <= mine->length;
    const ValueIds my_ids = items();
    const ValueIds their_ids = prefix.items();
    return their_ids.size() <= my_ids.size() && std::equal(their_ids.begin(), their_ids.end(), my_ids.begin());
  }
  // Whether this set is `before` or a longer view of its run, told without a look at the ids.
  bool extends(const ValueSet& before) const {
    if (word_ == before.word_) return true;
    const Many* mine = many();
    const Many* theirs = before.many();
    return mine != nullptr && theirs != nullptr && mine->owner == theirs->owner && theirs->length <= mine->length;
  }
  // The join of the ids' values in a map (none when no id has a value there), remembered with the
  // list while the map is `version` (its root, held here so that it is neither changed in place
  // nor its address reused); never for fewer than two ids or another map. A set is joined at
  // every read of its identifier, and a loop reads each set several times a trip.
  const std::optional<AbstractValue>* cached_join(const void* version) const {
    const Many* list = many();
    return list != nullptr && list->join_version != nullptr && list->join_version.get() == version &&
                   list->joined == list->length
               ? &list->join
               : nullptr;
  }
  // The join of the first ids remembered for the map `version`: how many ids it covers (none: 0).
  // A set grown by a few ids since it was joined needs only theirs joined to it.
  std::size_t joined_prefix(const void* version, std::optional<AbstractValue>& join) const {
    const Many* list = many();
    if (list == nullptr || list->join_version == nullptr || list->join_version.get() != version) return 0;
    join = list->join;
    return list->joined;
  }
  void cache_join(const NodeRef& version, const std::optional<AbstractValue>& join) const {
    if (Many* list = many(); list != nullptr && version != nullptr) {
      list->join_version = version;
      list->join = join;
      list->joined = list->length;
    }
  }
  // Copies that share their list, or two views of one run as long, are equal without a look at
  // the ids.
  friend bool operator==(const ValueSet& a, const ValueSet& b) {
    if (a.word_ == b.word_) return true;
    const Many* x = a.many();
    const Many* y = b.many();
    if (x != nullptr && y != nullptr && x->owner == y->owner) return x->length == y->length;
    return a.items() == b.items();
  }

 private:
  static constexpr std::size_t index_from = 16;
  struct Many {
    // The run of ids this list views: its own (`owner == this`) or another list's.
    Many* owner = this;
    // The number of ids of the run in this set.
    std::size_t length = 0;
    // The run, when this list owns it: ids are only appended, and never twice.
    std::vector<ValueId> items;
    // Open addressing over the run's positions + 1 (0: empty), a power of two in size; made at the
    // first look up once a view has more than `index_from` ids (many lists are only read in
    // order).
    mutable std::vector<std::uint32_t> index;
    // The sets holding the list: the pass runs on one thread.
    std::uint32_t users = 1;
    // The lists viewing this one's run, itself among them while it has users.
    std::uint32_t viewers = 1;
    NodeRef join_version{};
    std::optional<AbstractValue> join{};
    // The number of first ids that `join` joins.
    std::size_t joined = 0;
    // The position of `id` in the run, if there.
    std::optional<std::size_t> indexed_position(ValueId id) const;
    void index_append();
    void rebuild_index(std::size_t slots) const;
  };
  // A list's address is aligned, so its low bit is clear; a single id sets it.
  static constexpr std::uint64_t single_tag = 1;
  static std::uint64_t to_word(Many* list) { return reinterpret_cast<std::uintptr_t>(list); }
  Many* many() const {
    return word_ != 0 && (word_ & single_tag) == 0 ? reinterpret_cast<Many*>(static_cast<std::uintptr_t>(word_))
                                                   : nullptr;
  }
  // Drops one viewer of the run that `list` views, and `list` once it views another's run.
  static void drop_view(Many* list);
  void release() {
    if (Many* list = many(); list != nullptr && --list->users == 0) drop_view(list);
  }
  // 0: empty; `id << 32 | single_tag`: one id; else a Many*.
  std::uint64_t word_ = 0;
};
static_assert(sizeof(ValueSet) == 8, "a value set is held 16 to a node of the state");

// The identifiers the effects of one instruction have initialized: a few nearly always, so a
// list scanned while short; a table once long (a destructuring of n fields initializes n).
class InitializedSet {
 public:
  // True when the id was new.
  bool insert(IdentifierId id) {
    if (contains(id)) return false;
    ids_.push_back(id);
    if (!index_.empty()) {
      index_.insert(id);
    } else if (ids_.size() > scan_limit) {
      index_.insert(ids_.begin(), ids_.end());
    }
    return true;
  }
  bool contains(IdentifierId id) const {
    if (!index_.empty()) return index_.contains(id);
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  void clear() {
    ids_.clear();
    if (!index_.empty()) index_ = {};  // a fresh table: clearing a large one costs its buckets
  }

 private:
  static constexpr std::size_t scan_limit = 16;
  std::vector<IdentifierId> ids_;
  std::unordered_set<IdentifierId> index_;
};

struct UninitializedAccess {
  IdentifierId identifier{};
  std::optional<SourceLocation> loc{};
  friend bool operator==(const UninitializedAccess&, const UninitializedAccess&) = default;
};

AbstractValue default_abstract_value();
ValueKind merge_value_kinds(ValueKind a, ValueKind b);
AbstractValue merge_abstract_values(const AbstractValue& a, const AbstractValue& b);

// A phi's union at its last visit: the operands' sets it joined and the set it made. A loop's phi
// joins the same sets trip after trip but for its back edge's, which only grows: its union is the
// last one with the new ids appended, so that a set grown by an id a trip costs the id.
struct PhiUnion {
  std::vector<ValueSet> operands;
  ValueSet result;
};

// The abstract state at one program point. Maps are looked up, never iterated into output:
// only the value sets' order reaches results, and they keep insertion order. Copies share their
// maps' structure, so a copy per block and successor costs nothing until it is written.
class InferenceState {
 public:
  PersistentIdMap<ValueId, AbstractValue> values;
  PersistentIdMap<IdentifierId, ValueSet> variables;
  std::optional<UninitializedAccess> uninitialized_access;

  void initialize(ValueId value, AbstractValue abstract) { values.set(value, std::move(abstract)); }
  void define(IdentifierId identifier, ValueId value) { variables.set(identifier, ValueSet(value)); }
  void assign(IdentifierId into, IdentifierId from);
  void append_alias(IdentifierId into, IdentifierId from);
  std::vector<ValueId> values_of(IdentifierId identifier) const;
  // The identifier's merged value; the first undefined identifier asked about is remembered. The
  // location is a handle, read only then: nearly every ask finds the identifier. Inline, as is a
  // set's join of one id: an application asks a kind or two, and nearly every set holds one id.
  AbstractValue kind(IdentifierId identifier, hir::Loc loc = {}) {
    const ValueSet* set = variables.find(identifier);
    if (set == nullptr) [[unlikely]]
      return undefined_kind(identifier, loc);
    const std::optional<AbstractValue> joined = join_of(*set);
    return joined ? *joined : AbstractValue{ValueKind::Mutable, ReasonSet{ValueReason::Other}};
  }
  // The join of the values of the set's ids in order, none when no id has a value.
  std::optional<AbstractValue> join_of(const ValueSet& set) const {
    const ValueIds ids = set.items();
    if (ids.size() != 1) return join_of_many(set);
    const AbstractValue* found = values.find(*ids.begin());
    return found != nullptr ? std::optional(*found) : std::nullopt;
  }
  bool is_defined(IdentifierId identifier) const { return variables.contains(identifier); }
  bool freeze(IdentifierId identifier, ValueReason reason);
  // With `last`, the phi's union at its last visit, used and updated: see `PhiUnion`.
  void infer_phi(const hir::Phi& phi, PhiUnion* last = nullptr);
  // The join with `other`, or nothing when it adds nothing to this state.
  std::optional<InferenceState> merge(const InferenceState& other, EqualNodes* equal = nullptr) const;

 private:
  // `kind` of an identifier with no set: remembered when it is the first, the default value.
  AbstractValue undefined_kind(IdentifierId identifier, hir::Loc loc);
  // `join_of` of a set of no id or several.
  std::optional<AbstractValue> join_of_many(const ValueSet& set) const;
  // A phi's union of the operands' (non-empty) sets, in operand order; `total` is their size.
  ValueSet union_of(std::span<const ValueSet* const> sets, std::size_t total) const;
  // The union from the one at the phi's last visit, when only the last set has grown since; else
  // an empty set.
  ValueSet grown_union(std::span<const ValueSet* const> sets, const PhiUnion& last) const;
};

// A nested function's effects over placeholder identifiers, for substitution at a call.
struct AliasingSignature {
  IdentifierId receiver{};
  std::vector<IdentifierId> params;
  std::optional<IdentifierId> rest;
  IdentifierId returns{};
  std::vector<AliasingEffect> effects;
  std::vector<Place> temporaries;
};

// The key of an effect of a fixed shape (every kind but a call, a function and the two errors
// with a diagnostic) as 12 bytes: the kind, its identifiers and its enums. Equal exactly when the
// text keys are; a run meets a million of these, where text keys took some 200
// bytes an entry.
struct FixedEffectKey {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  // The kind's index + 1 in the low byte (or one of the assignment sites below), enums above.
  std::uint32_t tag = 0;
  friend bool operator==(const FixedEffectKey&, const FixedEffectKey&) = default;
};
// The value sites of an Assign whose source is frozen, and whose source is a primitive or global.
inline constexpr std::uint32_t assign_frozen_tag = 0x40;
inline constexpr std::uint32_t assign_copy_tag = 0x41;
struct FixedEffectKeyHash {
  std::size_t operator()(const FixedEffectKey& key) const noexcept {
    std::uint64_t h = (std::uint64_t(key.first) << 32 | key.second) ^ (std::uint64_t(key.tag) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};
namespace detail {

// The effect as its kind `T`, where its index is known to be that kind's.
template <class T>
const T& as_kind(const AliasingEffect& effect) {
  return *std::get_if<T>(&effect);
}

// The index of the effect kind `T`.
template <class T, std::size_t I = 0>
constexpr std::size_t kind_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, AliasingEffect>, T>) {
    return I;
  } else {
    return kind_index<T, I + 1>();
  }
}

}  // namespace detail

// None for the kinds whose key is text.
inline std::optional<FixedEffectKey> fixed_effect_key(const AliasingEffect& effect) {
  namespace ae = hir::aliasing;
  using detail::as_kind;
  using detail::kind_index;
  // A switch on the kind's index: every intern and value-id look-up makes a key, so the key is
  // read straight from the fields without a visit; inline, so that where the kind is known (a
  // derived effect made in place) the switch folds away.
  const std::size_t index = effect.index();
  const std::uint32_t kind = static_cast<std::uint32_t>(index) + 1;
  const auto one = [&](const Place& place, std::uint32_t enums = 0) {
    return FixedEffectKey{place.identifier.value, 0, kind | enums << 8};
  };
  const auto from_into = [&]<class T>(const T& e) {
    return FixedEffectKey{e.from.identifier.value, e.into.identifier.value, kind};
  };
  switch (index) {
    case kind_index<ae::Freeze>(): {
      const auto& e = as_kind<ae::Freeze>(effect);
      return one(e.value, static_cast<std::uint32_t>(e.reason));
    }
    case kind_index<ae::Mutate>():
      return one(as_kind<ae::Mutate>(effect).value);
    case kind_index<ae::MutateConditionally>():
      return one(as_kind<ae::MutateConditionally>(effect).value);
    case kind_index<ae::MutateTransitive>():
      return one(as_kind<ae::MutateTransitive>(effect).value);
    case kind_index<ae::MutateTransitiveConditionally>():
      return one(as_kind<ae::MutateTransitiveConditionally>(effect).value);
    case kind_index<ae::Capture>():
      return from_into(as_kind<ae::Capture>(effect));
    case kind_index<ae::Alias>():
      return from_into(as_kind<ae::Alias>(effect));
    case kind_index<ae::MaybeAlias>():
      return from_into(as_kind<ae::MaybeAlias>(effect));
    case kind_index<ae::Assign>():
      return from_into(as_kind<ae::Assign>(effect));
    case kind_index<ae::CreateFrom>():
      return from_into(as_kind<ae::CreateFrom>(effect));
    case kind_index<ae::ImmutableCapture>():
      return from_into(as_kind<ae::ImmutableCapture>(effect));
    case kind_index<ae::Create>(): {
      const auto& e = as_kind<ae::Create>(effect);
      return one(e.into, static_cast<std::uint32_t>(e.value) | static_cast<std::uint32_t>(e.reason) << 8);
    }
    case kind_index<ae::Impure>():
      return one(as_kind<ae::Impure>(effect).place);
    case kind_index<ae::Render>():
      return one(as_kind<ae::Render>(effect).place);
    default:
      return std::nullopt;
  }
}
// The first slot a key probes in an open-addressed table of `mask + 1` slots.
inline std::size_t fixed_key_home(const FixedEffectKey& key, std::size_t mask) {
  const std::size_t hash = FixedEffectKeyHash{}(key);
  return hash & mask;
}
// Fixed keys with a nonzero 32-bit value each (0 marks an empty slot), open-addressed: a power of
// two in slots of 16 bytes, at most half full, probed by key alone. The two tables keyed by
// effects hold one each. Order never reaches output here.
class FixedKeySlots {
 public:
  struct Slot {
    FixedEffectKey key{};
    std::uint32_t value = 0;
  };
  // The slot holding `key`, or the empty one it takes, in a table with room for one key more
  // than the `size` it holds: one probe for a look-up that inserts when the key is new.
  Slot& probe(const FixedEffectKey& key, std::size_t size) {
    if (2 * (size + 1) > slots_.size()) [[unlikely]]
      grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = fixed_key_home(key, mask);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.value == 0 || slot.key == key) return slot;
    }
  }
  // Room for `n` keys without a rehash.
  void reserve(std::size_t n) {
    if (2 * n > slots_.size()) rehash(std::bit_ceil(std::max<std::size_t>(64, 2 * n)));
  }
  // An empty table with room for `n` keys, for `place` to fill (a table's memory goes back).
  void reset(std::size_t n) { slots_ = Slots(std::bit_ceil(std::max<std::size_t>(64, 2 * n + 2))); }
  // Adds a key the table does not hold, where there is room.
  void place(const Slot& entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = fixed_key_home(entry.key, mask);
    while (slots_[i].value != 0) i = (i + 1) & mask;
    slots_[i] = entry;
  }
  std::span<const Slot> slots() const { return {slots_.begin(), slots_.size()}; }

 private:
  // The slots, a power of two of them and at least 64, emptied eight at a time: a vector made
  // with a size constructs them one by one, and every run of the pass makes its tables at their
  // reserved size.
  class Slots {
   public:
    Slots() = default;
    explicit Slots(std::size_t count) : data_(std::allocator<Slot>().allocate(count)), size_(count) {
      static_assert(std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>);
      for (Slot* group = data_; group != data_ + count; group += 8) {
        for (std::size_t i = 0; i < 8; ++i) std::construct_at(group + i);
        // Not turned into a memset: a large one is a string store, counted by the byte in the
        // instruction profiles the pass is tuned by.
        asm volatile("" : : "r"(group) : "memory");
      }
    }
    Slots(Slots&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Slots& operator=(Slots&& other) noexcept {
      if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
      }
      return *this;
    }
    ~Slots() { release(); }
    Slot& operator[](std::size_t i) { return data_[i]; }
    const Slot& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }
    const Slot* begin() const { return data_; }
    const Slot* end() const { return data_ + size_; }

   private:
    void release() {
      if (data_ != nullptr) std::allocator<Slot>().deallocate(data_, size_);
    }
    Slot* data_ = nullptr;
    std::size_t size_ = 0;
  };
  // Twice the slots, out of line: the probe inlines where it is used.
  [[gnu::noinline]] void grow() { rehash(std::max<std::size_t>(64, 2 * slots_.size())); }
  // The slots placed again: their keys are not made again.
  void rehash(std::size_t count) {
    Slots old = std::exchange(slots_, Slots(count));
    for (const Slot& slot : old)
      if (slot.value != 0) place(slot);
  }
  Slots slots_;
};

// The effects of an intern table, in chunks that never move, so that an interned effect stays in
// place as the table grows. Nearly every effect interned is a new one, so adding one is a bump of
// a pointer into the last chunk; a chunk's storage is made uninitialized.
class EffectStore {
 public:
  EffectStore() = default;
  EffectStore(const EffectStore&) = delete;
  EffectStore& operator=(const EffectStore&) = delete;
  EffectStore(EffectStore&& other) noexcept { take(other); }
  EffectStore& operator=(EffectStore&& other) noexcept {
    if (this != &other) {
      destroy();
      take(other);
    }
    return *this;
  }
  ~EffectStore() { destroy(); }

  AliasingEffect& push_back(AliasingEffect&& effect) {
    if (next_ == limit_) [[unlikely]]
      add_chunk();
    AliasingEffect* made = std::construct_at(next_, std::move(effect));
    ++next_;
    ++size_;
    return *made;
  }
  AliasingEffect& operator[](std::size_t i) { return chunks_[i >> chunk_bits][i & chunk_mask]; }
  const AliasingEffect& operator[](std::size_t i) const { return chunks_[i >> chunk_bits][i & chunk_mask]; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t chunk_bits = 8;
  static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;
  static constexpr std::size_t chunk_mask = chunk_size - 1;
  [[gnu::noinline]] void add_chunk() {
    AliasingEffect* chunk = std::allocator<AliasingEffect>().allocate(chunk_size);
    chunks_.push_back(chunk);
    next_ = chunk;
    limit_ = chunk + chunk_size;
  }
  void take(EffectStore& other) {
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    size_ = std::exchange(other.size_, 0);
    next_ = std::exchange(other.next_, nullptr);
    limit_ = std::exchange(other.limit_, nullptr);
  }
  void destroy() {
    for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
    for (AliasingEffect* chunk : chunks_) std::allocator<AliasingEffect>().deallocate(chunk, chunk_size);
    chunks_.clear();
    size_ = 0;
    next_ = limit_ = nullptr;
  }
  std::vector<AliasingEffect*> chunks_;
  std::size_t size_ = 0;
  AliasingEffect* next_ = nullptr;  // where the next effect goes, in the last chunk
  AliasingEffect* limit_ = nullptr;
};

// The first effect of a fixed shape interned under each key: the keys with the positions of their
// effects (an effect's index + 1), the effects in chunks that never move, so that an interned
// effect stays in place as the table grows.
class FixedEffectTable {
 public:
  // The effect interned under `key`: `effect` itself, moved in, when the key is new.
  const AliasingEffect& intern(const FixedEffectKey& key, AliasingEffect&& effect) {
    FixedKeySlots::Slot& slot = slots_.probe(key, effects_.size());
    if (slot.value != 0) return effects_[slot.value - 1];
    AliasingEffect& made = effects_.push_back(std::move(effect));
    slot = FixedKeySlots::Slot{key, static_cast<std::uint32_t>(effects_.size())};
    return made;
  }
  std::size_t size() const { return effects_.size(); }
  // Room for `n` effects without a rehash.
  void reserve(std::size_t n) { slots_.reserve(n); }
  // Keeps the effects whose keys `keep(key)` accepts, in their order, in storage of their own so
  // that the memory of the dropped ones goes back.
  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t count = 0;
    for (std::size_t e = 0; e < effects_.size(); ++e)
      if (keep(*fixed_effect_key(effects_[e]))) ++count;
    if (count == effects_.size()) return;
    EffectStore kept;
    for (std::size_t e = 0; e < effects_.size(); ++e)
      if (keep(*fixed_effect_key(effects_[e]))) kept.push_back(std::move(effects_[e]));
    effects_ = std::move(kept);
    // A table for the effects as they are now, their keys made from them.
    slots_.reset(effects_.size());
    for (std::size_t e = 0; e < effects_.size(); ++e)
      slots_.place(FixedKeySlots::Slot{*fixed_effect_key(effects_[e]), static_cast<std::uint32_t>(e + 1)});
  }

 private:
  FixedKeySlots slots_;
  EffectStore effects_;
};

// The value ids of the sites named by fixed keys (an id is never 0).
class FixedKeyValueIds {
 public:
  // The id under `key`, made by `make()` (an expected id) when the key is new: one probe. A
  // failure adds nothing.
  template <class Make>
  std::expected<ValueId, CompilerDiagnostic> find_or_make(const FixedEffectKey& key, Make&& make) {
    FixedKeySlots::Slot& slot = slots_.probe(key, size_);
    if (slot.value != 0) return slot.value;
    std::expected<ValueId, CompilerDiagnostic> id = make();
    if (!id) return id;
    slot = FixedKeySlots::Slot{key, *id};
    ++size_;
    return id;
  }
  std::size_t size() const { return size_; }
  // Room for `n` ids without a rehash.
  void reserve(std::size_t n) { slots_.reserve(n); }
  // Keeps the ids whose keys `keep(key)` accepts, in a table of their own so that the memory of
  // the dropped ones goes back.
  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t count = 0;
    for (const FixedKeySlots::Slot& slot : slots_.slots())
      if (slot.value != 0 && keep(slot.key)) ++count;
    if (count == size_) return;
    FixedKeySlots kept;
    kept.reset(count);
    for (const FixedKeySlots::Slot& slot : slots_.slots())
      if (slot.value != 0 && keep(slot.key)) kept.place(slot);
    slots_ = std::move(kept);
    size_ = count;
  }

 private:
  FixedKeySlots slots_;
  std::size_t size_ = 0;
};

// The key of an effect with a list (an Apply, a CreateFunction) as words: the kind, the
// identifiers and flags, then the list's length and each element's shape and identifier. Equal when
// the text keys are, except that an Apply with no arguments and one with a single hole differ.
// False, writing nothing, for the other kinds.
bool list_effect_key(const AliasingEffect& effect, std::vector<std::uint32_t>& out);
// The hash of an effect with a list, over the words of its key but read from its fields; whether
// two such effects have equal keys; whether the words of the effect's key are `words`.
std::uint64_t list_effect_hash(const AliasingEffect& effect);
bool same_list_key(const AliasingEffect& a, const AliasingEffect& b);
bool list_key_is(const AliasingEffect& effect, std::span<const std::uint32_t> words);

// The first effect with a list interned under each key, in chunks that never move; open-addressed
// by hash, a hit confirmed by the fields of the effect held. Order never reaches output here.
class ListEffectTable {
 public:
  // The effect interned under the effect's key: `effect` itself, moved in, when the key is new.
  const AliasingEffect& intern(AliasingEffect&& effect) {
    const std::uint64_t hash = list_effect_hash(effect);
    if (2 * (effects_.size() + 1) > slots_.size()) [[unlikely]]
      grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number == 0) {
        slot = Slot{hash, static_cast<std::uint32_t>(effects_.size() + 1)};
        return effects_.push_back(std::move(effect));
      }
      if (slot.hash == hash && same_list_key(effects_[slot.number - 1], effect)) return effects_[slot.number - 1];
    }
  }
  std::size_t size() const { return effects_.size(); }
  // Keeps the effects that `keep(effect)` accepts, in their order, in storage of their own.
  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t count = 0;
    for (std::size_t e = 0; e < effects_.size(); ++e)
      if (keep(std::as_const(effects_[e]))) ++count;
    if (count == effects_.size()) return;
    EffectStore kept;
    for (std::size_t e = 0; e < effects_.size(); ++e)
      if (keep(std::as_const(effects_[e]))) kept.push_back(std::move(effects_[e]));
    effects_ = EffectStore();
    slots_ = std::vector<Slot>();
    for (std::size_t e = 0; e < kept.size(); ++e) intern(std::move(kept[e]));
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = 0;  // the effect's index + 1; 0 marks an empty slot
  };
  // Twice the slots (16 at first), the effects placed again by their hashes.
  [[gnu::noinline]] void grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == 0) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].number != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  EffectStore effects_;
};

// The value ids of the sites named by effects with lists (an id is never 0), open-addressed by
// hash; the keys' words lie end to end, a hit confirmed by them. Order never reaches output here.
class ListKeyValueIds {
 public:
  // The id under the effect's key, made by `make()` (an expected id) when the key is new. A
  // failure adds nothing.
  template <class Make>
  std::expected<ValueId, CompilerDiagnostic> find_or_make(const AliasingEffect& effect, Make&& make) {
    const std::uint64_t hash = list_effect_hash(effect);
    if (2 * (entries_.size() + 1) > slots_.size()) [[unlikely]]
      grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t number = slots_[i];
      if (number == 0) {
        std::expected<ValueId, CompilerDiagnostic> id = make();
        if (!id) return id;
        const std::size_t offset = words_.size();
        list_effect_key(effect, words_);
        entries_.push_back(Entry{hash, static_cast<std::uint32_t>(offset),
                                 static_cast<std::uint32_t>(words_.size() - offset), *id});
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        return id;
      }
      const Entry& entry = entries_[number - 1];
      if (entry.hash == hash && list_key_is(effect, std::span(words_).subspan(entry.offset, entry.size)))
        return entry.id;
    }
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    ValueId id = 0;
  };
  // Twice the slots (16 at first), the entries placed again by their hashes.
  [[gnu::noinline]] void grow() {
    std::vector<std::uint32_t>(std::max<std::size_t>(16, 2 * slots_.size())).swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = entries_[e].hash & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(e + 1);
    }
  }
  std::vector<std::uint32_t> slots_;  // an entry's index + 1; 0 marks an empty slot
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> words_;
};

// Hashes text keys as views, so that a lookup needs no string of its own.
struct EffectKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
template <class V>
using EffectKeyMap = std::unordered_map<std::string, V, EffectKeyHash, std::equal_to<>>;

// When each identifier is last referred to, so that the tables keyed by effects can drop the keys
// that no later effect asks for. An effect's key only comes again at an instruction that refers to
// every identifier in it (its lvalues, its operands, the places of a call's signature). Instructions
// and terminals are numbered in block order, the order of the fixpoint's first round, and blocks
// that are not visited again are visited only in that round; so an identifier referred to only in
// such blocks is not referred to after its last number, and a key holding it expires there.
// Identifiers of blocks visited again, captured ones (a call of a nested function applies its
// effects to them), catch bindings and those never counted (temporaries the pass makes) never
// expire; with nothing counted, nothing expires. Only a range of ids is counted, the function's
// own (one number each); ids outside it are not counted and never expire. A nested function's ids
// lie in two runs (its lowering's and its SSA versions') with every other function's between, so
// the counts sit in pages made at the first reference: the cost follows the ids counted, not the
// span of the range.
class KeyLifetimes {
 public:
  static constexpr std::uint32_t forever = 0xFFFFFFFFu;
  // Counts the ids from `first` to `last`.
  void cover(IdentifierId first, IdentifierId last) {
    first_ = first.value;
    size_ = last.value >= first.value ? std::size_t(last.value - first.value) + 1 : 0;
    pages_.clear();
  }
  // A reference at number `at` (from 1 on, ascending).
  void refer(IdentifierId id, std::uint32_t at) {
    if (std::uint32_t* last = slot(id)) *last = std::max(*last, at);
  }
  void pin(IdentifierId id) {
    if (std::uint32_t* last = slot(id)) *last = forever;
  }
  // The visit has reached number `at`: whatever was last referred to before it has expired.
  void reach(std::uint32_t at) { reached_ = std::max(reached_, at); }
  bool expired(IdentifierId id) const {
    const std::optional<std::size_t> offset = offset_of(id);
    if (!offset) return false;
    const std::size_t page = *offset / page_size;
    if (page >= pages_.size() || !pages_[page]) return false;
    const std::uint32_t last = (*pages_[page])[*offset % page_size];
    return last != never_referred && last < reached_;
  }
  bool expired(const FixedEffectKey& key) const;

 private:
  static constexpr std::size_t page_size = 512;
  static constexpr std::uint32_t never_referred = 0;  // counted nowhere: never expires
  using Page = std::array<std::uint32_t, page_size>;

  // The id's place in the counted range; none outside it.
  std::optional<std::size_t> offset_of(IdentifierId id) const {
    if (id.value < first_ || id.value - first_ >= size_) return std::nullopt;
    return id.value - first_;
  }
  // The count of a counted id, its page made on first use; none outside the range.
  std::uint32_t* slot(IdentifierId id) {
    const std::optional<std::size_t> offset = offset_of(id);
    if (!offset) return nullptr;
    const std::size_t page = *offset / page_size;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();  // zeroed: never referred
    return &(*pages_[page])[*offset % page_size];
  }
  std::uint32_t first_ = 0;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<Page>> pages_;
  std::uint32_t reached_ = 0;
};

// The tables of one run of the pass, alive across all iterations of its fixpoint. The interned
// effects and the value ids of sites drop the keys that have expired (see `KeyLifetimes`).
struct InferenceContext {
  // The first effect interned under each key (see `intern_effect`), by fixed, list or text key.
  FixedEffectTable interned_effects;
  ListEffectTable interned_list_effects;
  EffectKeyMap<AliasingEffect> interned_text_effects;
  // The candidate effects of each instruction, made at its first visit.
  std::unordered_map<InstructionId, std::vector<AliasingEffect>> instruction_signatures;
  std::unordered_map<BlockId, Place> catch_handlers;
  std::unordered_map<DeclarationId, std::optional<Place>> hoisted_context_declarations;
  std::unordered_set<IdentifierId> non_mutating_spreads;
  FixedKeyValueIds effect_value_ids;
  ListKeyValueIds list_effect_value_ids;
  EffectKeyMap<ValueId> text_effect_value_ids;
  std::unordered_map<ValueId, FunctionId> function_values;
  std::unordered_map<FunctionId, AliasingSignature> function_signature_cache;
  std::map<std::pair<IdentifierId, std::string>, Place> configured_temporaries;
  bool is_function_expression = false;
  // Nesting of effect applications (a call's replacement effects may hold calls).
  std::uint32_t apply_depth = 0;
  // Where `effect_key` writes.
  std::string key_buffer;
  // The expiry of keys, and the sizes of the tables at which they are swept next.
  KeyLifetimes lifetimes;
  // A table is first swept at this size; tests sweep at every instruction with 0.
  std::size_t smallest_sweep = 4096;
  std::size_t sweep_interned_at = 0;
  std::size_t sweep_value_ids_at = 0;
  std::size_t sweep_text_at = 0;
};

// Drops the entries of the interned effects and value ids whose keys have expired, once a table has
// doubled since its last sweep. Only between instructions: no reference into a table is held there.
void sweep_expired_keys(InferenceContext& context);
// Whether a table has reached the size at which `sweep_expired_keys` sweeps it (asked between
// every two instructions, so inline).
inline bool sweep_due(const InferenceContext& context) {
  return context.interned_effects.size() >= std::max(context.sweep_interned_at, context.smallest_sweep) ||
         context.effect_value_ids.size() >= std::max(context.sweep_value_ids_at, context.smallest_sweep) ||
         context.interned_text_effects.size() + context.interned_list_effects.size() >=
             std::max(context.sweep_text_at, context.smallest_sweep / 4);
}

// "Mutable", "JsxCaptured": the variant names the effect keys use.
std::string_view variant_name(ValueKind kind);
std::string_view variant_name(ValueReason reason);
std::string hash_effect(const AliasingEffect& effect);
// The same key, written into the context's buffer: valid until the next call.
std::string_view effect_key(InferenceContext& context, const AliasingEffect& effect);
// `intern_effect` for the kinds keyed by lists or text.
const AliasingEffect& intern_keyed_effect(InferenceContext& context, AliasingEffect&& effect);
// The first effect interned under the effect's key; it stays in place until its key expires and
// the table is swept (between instructions), and is the same effect for every later ask before.
// Inline: nearly every effect is of a fixed shape and new, and then interning is one probe.
inline const AliasingEffect& intern_effect(InferenceContext& context, AliasingEffect&& effect) {
  // One probe: an insert that finds the key leaves `effect` as it is and returns the entry.
  if (const auto fixed = fixed_effect_key(effect)) return context.interned_effects.intern(*fixed, std::move(effect));
  return intern_keyed_effect(context, std::move(effect));
}
// The stable value id of the site the effect creates, or of an Assign's site (`key`).
std::expected<ValueId, CompilerDiagnostic> effect_value_id(InferenceContext& context, Environment& env,
                                                           const AliasingEffect& effect);
std::expected<ValueId, CompilerDiagnostic> effect_value_id(InferenceContext& context, Environment& env,
                                                           FixedEffectKey key);
// Freezes what the function value captures, transitively (a worklist, not recursion).
void freeze_value(InferenceState& state, const InferenceContext& context, const Environment& env, ValueId value,
                  ValueReason reason);

// Type tests of the signatures.
using zoruz_compiler_inference::is_primitive_type;
using zoruz_compiler_inference::type_of;
bool is_known_collection(const Environment& env, IdentifierId id);
bool is_ref_type(const Environment& env, IdentifierId id);
// MutateTransitiveConditionally of a spread place whose type is not a known collection.
std::optional<AliasingEffect> conditionally_mutate_iterator(const Environment& env, const Place& place);

// The candidate effects of an instruction, computed from the instruction alone.
std::vector<AliasingEffect> candidate_effects_for_instruction(const InferenceContext& context, const Environment& env,
                                                              const hir::Instruction& instruction);
// The same into `out`, which is cleared first (a buffer reused from instruction to instruction).
void candidate_effects_for_instruction(const InferenceContext& context, const Environment& env,
                                       const hir::Instruction& instruction, std::vector<AliasingEffect>& out);

// "This modifies a variable that Zoruz considers immutable" and the texts of its reasons.
std::string get_write_error_reason(const AbstractValue& value);

// Applies one effect to the state, appending what survives to `effects`. The effect is moved from
// only when its key is new (it becomes the interned one).
DiagnosticResult apply_effect(InferenceContext& context, InferenceState& state, AliasingEffect&& effect,
                              InitializedSet& initialized, std::vector<AliasingEffect>& effects, Environment& env);
// The same for an effect the caller keeps: applied as a copy.
inline DiagnosticResult apply_effect(InferenceContext& context, InferenceState& state, const AliasingEffect& effect,
                                     InitializedSet& initialized, std::vector<AliasingEffect>& effects,
                                     Environment& env) {
  return apply_effect(context, state, AliasingEffect(effect), initialized, effects, env);
}

// The call resolution behind an Apply: the replacement effects, each applied in order.
DiagnosticResult apply_call(InferenceContext& context, InferenceState& state, const hir::aliasing::ApplyCall& apply,
                            InitializedSet& initialized, std::vector<AliasingEffect>& effects, Environment& env);
std::expected<AliasingSignature, CompilerDiagnostic> signature_from_function_expression(Environment& env,
                                                                                        FunctionId function);
// None when the signature does not fit the call.
std::expected<std::optional<std::vector<AliasingEffect>>, CompilerDiagnostic> substitute_aliasing_signature(
    Environment& env, const AliasingSignature& signature, const Place& into, const Place& receiver,
    const std::vector<hir::ArrayElement>& args, const std::vector<Place>& context,
    const std::optional<SourceLocation>& loc);
std::expected<std::optional<std::vector<AliasingEffect>>, CompilerDiagnostic> substitute_configured_signature(
    Environment& env, const hir::object_shape::AliasingSignatureConfig& signature, const Place& into,
    const Place& receiver, const std::vector<hir::ArrayElement>& args, const std::optional<SourceLocation>& loc,
    std::map<std::pair<IdentifierId, std::string>, Place>& configured_temporaries);
// The effects of a call whose callee has no signature.
std::vector<AliasingEffect> unknown_callee_effects(const Environment& env, const hir::aliasing::ApplyCall& apply);
// The same effects applied, the captures between operands as rows; none when the call needs them
// one by one (a spread operand, or one without a value).
std::optional<DiagnosticResult> unknown_callee_rows(InferenceContext& context, InferenceState& state,
                                                    const hir::aliasing::ApplyCall& apply, InitializedSet& initialized,
                                                    std::vector<AliasingEffect>& effects, Environment& env);

// The effects of one operand of a call through a legacy signature; captured and stored places
// are collected for the caller's final product.
struct LegacyOperandLists {
  std::vector<Place> captures;
  std::vector<Place> stores;
};
void legacy_operand_effects(const Environment& env, const hir::object_shape::FunctionSignature& signature,
                            const Place& place, hir::Effect effect, const Place& into,
                            std::vector<AliasingEffect>& effects, LegacyOperandLists& lists);
std::vector<AliasingEffect> legacy_signature_effects(const hir::object_shape::FunctionSignature& signature,
                                                     const Place& into, const Place& receiver,
                                                     const std::vector<hir::ArrayElement>& args,
                                                     const std::optional<SourceLocation>& loc, const Environment& env,
                                                     InferenceState& state,
                                                     const std::unordered_map<ValueId, FunctionId>& function_values,
                                                     std::vector<CompilerErrorDetail>& errors);
// The Todo "Support spread syntax for hook arguments" at the spread's location.
CompilerDiagnostic spread_hook_argument_diagnostic(const std::optional<SourceLocation>& loc);
// "Use of incompatible library", its detail at the receiver with the signature's text.
CompilerDiagnostic incompatible_library_diagnostic(const std::optional<SourceLocation>& loc,
                                                   const std::string& message);

// How the pass drops expired keys: from which table size on, or not at all (for tests that check
// that dropping them changes nothing).
struct KeyExpiry {
  bool enabled = true;
  std::size_t smallest_sweep = 4096;
};

// The pass itself, giving the number of rounds its fixpoint took.
std::expected<std::uint32_t, CompilerDiagnostic> infer_mutation_aliasing_effects_counted(hir::HirFunction& fn,
                                                                                         Environment& env,
                                                                                         bool is_function_expression,
                                                                                         KeyExpiry expiry = {});

// An Invariant diagnostic with the reason and no details.
CompilerDiagnostic invariant(std::string reason);

}  // namespace zoruz_compiler_inference::aliasing
