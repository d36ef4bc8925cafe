#pragma once
// The ground floor of HIR: identifiers, places, mutable ranges, effects, value kinds and the
// inferred type lattice. Identifiers and types live in the environment's arenas; everything else
// names them by id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/box.h"
#include "zoruz_compiler/hir/ids.h"
#include "zoruz_compiler/hir/loc.h"

namespace zoruz_compiler_hir {

using zoruz_compiler_diagnostics::SourceLocation;

// JavaScript's own number-to-string conversion ("1e+21", "0.000001", "NaN", "-0" as "0").
std::string format_js_number(double value);

// How one use of a place affects the value.
enum class Effect : std::uint8_t {
  Unknown,
  Freeze,
  Read,
  Capture,
  ConditionallyMutateIterator,
  ConditionallyMutate,
  Mutate,
  Store,
};

// The abstract kind of a value in mutation inference.
enum class ValueKind : std::uint8_t { Mutable, Frozen, Primitive, MaybeFrozen, Global, Context };

// Why a value has its kind.
enum class ValueReason : std::uint8_t {
  KnownReturnSignature,
  State,
  ReducerState,
  Context,
  Effect,
  HookCaptured,
  HookReturn,
  Global,
  JsxCaptured,
  StoreLocal,
  ReactiveFunctionArgument,
  Other,
};

// How a declaration or store binds its target.
enum class InstructionKind : std::uint8_t {
  Const,
  Let,
  Reassign,
  Catch,
  HoistedConst,
  HoistedLet,
  HoistedFunction,
  Function,
};

// "<unknown>", "freeze", "read", "capture", "mutate-iterator?", "mutate?", "mutate", "store".
std::string_view display(Effect effect);
// "mutable", "frozen", "primitive", "maybe-frozen", "global", "context".
std::string_view display(ValueKind kind);
// The text a serialised configuration uses: as `display`, but "maybefrozen".
std::string_view serialized_text(ValueKind kind);
// "known-return-signature", "state", ... "other".
std::string_view display(ValueReason reason);
// The variant's name: "Const", "Let", ...
std::string_view display(InstructionKind kind);

struct IdentifierName {
  enum class Kind : std::uint8_t { Named, Promoted };
  Kind kind = Kind::Named;
  std::string value{};
  friend bool operator==(const IdentifierName&, const IdentifierName&) = default;
};

// "named" or "promoted".
std::string_view display(IdentifierName::Kind kind);

// The span during which a value may still be mutated: mutable at p when start <= p < end.
// Records that share one logical range hold copies with the same `range_id`.
struct MutableRange {
  EvaluationOrder start{};
  EvaluationOrder end{};
  std::uint32_t range_id = 0;
  friend bool operator==(const MutableRange&, const MutableRange&) = default;
};

// A statically known property name: a string or a number.
struct PropertyLiteral {
  std::variant<std::string, double> value{};
  friend bool operator==(const PropertyLiteral&, const PropertyLiteral&) = default;
};

// The string itself, or the number's JavaScript text.
std::string display(const PropertyLiteral& literal);

// Members holding the still-incomplete Type have no default member initialisers: those would need
// Type complete here (clang instantiates them at once); their default constructors give the same.
struct Type;

struct PrimitiveType {
  friend bool operator==(const PrimitiveType&, const PrimitiveType&) = default;
};
struct FunctionType {
  std::optional<std::string> shape_id{};
  ValueBox<Type> return_type;
  bool is_constructor = false;
  friend bool operator==(const FunctionType&, const FunctionType&) = default;
};
struct ObjectType {
  std::optional<std::string> shape_id{};
  friend bool operator==(const ObjectType&, const ObjectType&) = default;
};
// A type variable not yet resolved; a fresh slot holds the variable of its own id.
struct TypeVar {
  TypeId id{};
  friend bool operator==(const TypeVar&, const TypeVar&) = default;
};
struct PolyType {
  friend bool operator==(const PolyType&, const PolyType&) = default;
};
struct PhiType;
// The join a phi's list goes on with, shared with the phi it was resolved for (see `PhiType`).
// A chain of them held by nothing else is freed link by link, not one frame per link.
class PhiRest {
 public:
  PhiRest() = default;
  explicit PhiRest(SharedBox<PhiType> join) : join_(std::move(join)) {}
  PhiRest(const PhiRest&) = default;
  PhiRest(PhiRest&&) noexcept = default;
  PhiRest& operator=(const PhiRest&) = default;
  PhiRest& operator=(PhiRest&&) noexcept = default;
  ~PhiRest();

  const PhiType* get() const;
  explicit operator bool() const { return join_.has_value(); }

 private:
  std::optional<SharedBox<PhiType>> join_;
};
// The join of the types reaching an SSA phi. A resolved join may hold its own operands and then
// those of another resolved join (`rest`) instead of a copy of them: its list is then its own
// operands followed by the rest's list, with each operand of a kind that equals by kind, shape or
// variable id dropped when an equal one comes before it. Equality, printing and every reader see
// that list (`for_each_operand`), so a chain of joins each holding the next shares its tails.
struct PhiType {
  std::vector<Type> operands;
  PhiRest rest{};
  friend bool operator==(const PhiType&, const PhiType&);
};
inline const PhiType* PhiRest::get() const { return join_ ? &**join_ : nullptr; }
struct PropertyNameLiteral {
  PropertyLiteral literal{};
  friend bool operator==(const PropertyNameLiteral&, const PropertyNameLiteral&) = default;
};
struct PropertyNameComputed {
  ValueBox<Type> type;
  friend bool operator==(const PropertyNameComputed&, const PropertyNameComputed&) = default;
};
using PropertyNameType = std::variant<PropertyNameLiteral, PropertyNameComputed>;
// The type of a property of another value.
struct PropertyType {
  ValueBox<Type> object_type;
  std::string object_name{};
  PropertyNameType property_name;
  friend bool operator==(const PropertyType&, const PropertyType&) = default;
};
struct ObjectMethodType {
  friend bool operator==(const ObjectMethodType&, const ObjectMethodType&) = default;
};

// The type lattice of type inference. Every identifier has a type slot and most hold a bare
// variable, so the kinds with strings or lists (functions, objects, phis, properties) are held in
// a cell of their own and a type stays 12 bytes wide. The cells are shared and never change while
// shared, so copying a type costs O(1) however deep it is (a phi's operand list, a chain of return
// types); equality stays structural, with a fast path for one shared cell. `is` and `as` see
// through the cells, so callers name the kinds themselves; `as` reads, `mutate` changes.
struct Type {
  using Kind = std::variant<PrimitiveType, SharedBox<FunctionType>, SharedBox<ObjectType>, TypeVar, PolyType,
                            SharedBox<PhiType>, SharedBox<PropertyType>, ObjectMethodType>;
  // Held in a union so that the special members below decide when the variant is destroyed:
  // most types are bare variables, and the kinds without a cell are copied and dropped inline
  // instead of through the variant's generic dispatch.
  union {
    Kind kind;
  };

  Type() : kind() {}
  // A bare variable, the common case, is copied, moved and dropped inline; every other kind goes
  // out of line.
  [[gnu::always_inline]] Type(const Type& other) {
    if (other.kind.index() == var_index) [[likely]] {
      std::construct_at(&kind, std::in_place_index<var_index>, *std::get_if<var_index>(&other.kind));
    } else {
      copy_construct(other);
    }
  }
  [[gnu::always_inline]] Type(Type&& other) noexcept {
    if (other.kind.index() == var_index) [[likely]] {
      std::construct_at(&kind, std::in_place_index<var_index>, *std::get_if<var_index>(&other.kind));
    } else {
      move_construct(std::move(other));
    }
  }
  [[gnu::always_inline]] Type& operator=(const Type& other) {
    if (kind.index() == var_index && other.kind.index() == var_index) [[likely]] {
      *std::get_if<var_index>(&kind) = *std::get_if<var_index>(&other.kind);
    } else {
      copy_assign(other);
    }
    return *this;
  }
  [[gnu::always_inline]] Type& operator=(Type&& other) noexcept {
    if (kind.index() == var_index && other.kind.index() == var_index) [[likely]] {
      *std::get_if<var_index>(&kind) = *std::get_if<var_index>(&other.kind);
    } else {
      move_assign(std::move(other));
    }
    return *this;
  }
  [[gnu::always_inline]] ~Type() {
    if (!plain()) destroy_boxed();
  }

  // Implicit from each of its kinds.
  Type(PrimitiveType value) : kind(value) {}
  Type(FunctionType value) : kind(SharedBox<FunctionType>(std::move(value))) {}
  Type(ObjectType value) : kind(SharedBox<ObjectType>(std::move(value))) {}
  Type(TypeVar value) : kind(value) {}
  Type(PolyType value) : kind(value) {}
  Type(PhiType value) : kind(SharedBox<PhiType>(std::move(value))) {}
  Type(PropertyType value) : kind(SharedBox<PropertyType>(std::move(value))) {}
  Type(ObjectMethodType value) : kind(value) {}

  static Type primitive() { return PrimitiveType{}; }
  static Type poly() { return PolyType{}; }
  static Type object(std::optional<std::string> shape_id) { return ObjectType{std::move(shape_id)}; }
  static Type function(std::optional<std::string> shape_id, Type return_type, bool is_constructor = false) {
    return FunctionType{std::move(shape_id), ValueBox<Type>(std::move(return_type)), is_constructor};
  }
  static Type var(TypeId id) { return TypeVar{id}; }

  template <class T>
  bool is() const {
    return as<T>() != nullptr;
  }
  template <class T>
  const T* as() const {
    if constexpr (boxed<T>) {
      const auto* box = std::get_if<SharedBox<T>>(&kind);
      return box ? &**box : nullptr;
    } else {
      return std::get_if<T>(&kind);
    }
  }
  // The kind to change in place; a shared cell is first copied into one of this type's own.
  template <class T>
  T* mutate() {
    if constexpr (boxed<T>) {
      auto* box = std::get_if<SharedBox<T>>(&kind);
      return box ? &box->mutate() : nullptr;
    } else {
      return std::get_if<T>(&kind);
    }
  }
  // Whether the two are one value without looking inside: the same cell, or equal unboxed kinds.
  // A false answer says nothing.
  bool same_node(const Type& other) const;
  // The shape id of a `Function` or `Object` type, null for every other kind.
  const std::optional<std::string>* shape_id() const;

  friend bool operator==(const Type& a, const Type& b) { return a.kind == b.kind; }

 private:
  static constexpr std::size_t var_index = 3;
  // The kinds held without a cell (primitive, variable, poly, object method): trivially
  // destructible, copied by value.
  static constexpr unsigned plain_kinds = (1u << 0) | (1u << var_index) | (1u << 4) | (1u << 7);
  bool plain() const {
    const std::size_t index = kind.index();
    return index < 8 && ((plain_kinds >> index) & 1u) != 0;
  }
  // The out-of-line halves of the special members (types.cpp). Storage holding a plain kind has
  // nothing to release, so a new kind is built over it; a cell held here goes through the
  // variant's own assignment, which keeps a source that lives inside the cell.
  [[gnu::noinline]] void copy_construct(const Type& other);
  [[gnu::noinline]] void move_construct(Type&& other) noexcept;
  [[gnu::noinline]] void copy_assign(const Type& other);
  [[gnu::noinline]] void move_assign(Type&& other) noexcept;
  [[gnu::noinline]] void destroy_boxed() noexcept;
  // Builds over storage holding no live cell a copy of `other`'s plain kind.
  void construct_plain(const Type& other);

  template <class T>
  static constexpr bool boxed = std::is_same_v<T, FunctionType> || std::is_same_v<T, ObjectType> ||
                                std::is_same_v<T, PhiType> || std::is_same_v<T, PropertyType>;
};
// Every identifier has a type slot: a box (8 bytes, 4-aligned) and the kind's index.
static_assert(sizeof(Type) == 12);
// The alternatives `Type::plain` and `Type::construct_plain` name by index.
static_assert(std::is_same_v<std::variant_alternative_t<0, Type::Kind>, PrimitiveType> &&
              std::is_same_v<std::variant_alternative_t<3, Type::Kind>, TypeVar> &&
              std::is_same_v<std::variant_alternative_t<4, Type::Kind>, PolyType> &&
              std::is_same_v<std::variant_alternative_t<7, Type::Kind>, ObjectMethodType> &&
              std::variant_size_v<Type::Kind> == 8);
static_assert(std::is_trivially_destructible_v<PrimitiveType> && std::is_trivially_destructible_v<TypeVar> &&
              std::is_trivially_destructible_v<PolyType> && std::is_trivially_destructible_v<ObjectMethodType>);

// The operands of a join whose list goes on in another (see `PhiType`), in order, repeats dropped.
std::vector<const Type*> joined_operands(const PhiType& phi);

// Calls `f` on each operand of the join's list, in order; where `f` returns a bool, false stops
// the walk, and the result says whether it ran to the end.
template <class F>
bool for_each_operand(const PhiType& phi, F&& f) {
  auto call = [&](const Type& operand) {
    if constexpr (std::is_same_v<decltype(f(operand)), bool>) {
      return f(operand);
    } else {
      f(operand);
      return true;
    }
  };
  if (!phi.rest) {
    for (const auto& operand : phi.operands)
      if (!call(operand)) return false;
    return true;
  }
  for (const Type* operand : joined_operands(phi))
    if (!call(*operand)) return false;
  return true;
}

// An optional id in four bytes, read and written like std::optional<Id>: the largest number
// stands for "absent" (no arena reaches it). std::optional would double an id's size, and every
// identifier holds one.
template <class Id>
class OptionalId {
 public:
  static constexpr std::uint32_t absent = 0xFFFFFFFFu;

  constexpr OptionalId() = default;
  constexpr OptionalId(std::nullopt_t) {}            // NOLINT: implicit on purpose
  constexpr OptionalId(Id id) : id_(id) {}           // NOLINT: implicit on purpose
  constexpr OptionalId(const std::optional<Id>& id)  // NOLINT: implicit on purpose
      : id_(id ? *id : Id(absent)) {}
  constexpr operator std::optional<Id>() const {  // NOLINT: implicit on purpose
    return has_value() ? std::optional<Id>(id_) : std::nullopt;
  }

  constexpr bool has_value() const { return id_.value != absent; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const Id& operator*() const { return id_; }
  constexpr Id& operator*() { return id_; }
  constexpr const Id* operator->() const { return &id_; }
  constexpr Id* operator->() { return &id_; }
  constexpr const Id& value() const { return id_; }
  constexpr Id value_or(Id fallback) const { return has_value() ? id_ : fallback; }
  constexpr void reset() { id_ = Id(absent); }

  friend constexpr bool operator==(const OptionalId&, const OptionalId&) = default;
  friend constexpr bool operator==(const OptionalId& a, std::nullopt_t) { return !a.has_value(); }
  friend constexpr bool operator==(const OptionalId& a, const std::optional<Id>& b) { return a == OptionalId(b); }
  friend constexpr bool operator==(const OptionalId& a, Id b) { return a.has_value() && a.id_ == b; }

 private:
  Id id_{absent};
};

// One variable or temporary; lives in the environment's identifier arena at index `id`. Most
// identifiers are temporaries without a name, so the name is held in a cell of its own, which the
// SSA versions of a variable share.
struct Identifier {
  IdentifierId id{};
  DeclarationId declaration_id{};
  SharedOptionalBox<IdentifierName> name{};
  MutableRange mutable_range{};
  OptionalId<ScopeId> scope{};
  TypeId type{};
  Loc loc{};
  friend bool operator==(const Identifier&, const Identifier&) = default;
};
static_assert(sizeof(Identifier) == 40);

// An operand: an identifier as used at one point. A small value, copied freely.
struct Place {
  IdentifierId identifier{};
  Effect effect = Effect::Unknown;
  bool reactive = false;
  Loc loc{};
  friend bool operator==(const Place&, const Place&) = default;
};

// A spread or rest value in a list of places.
struct SpreadPlace {
  Place place{};
  friend bool operator==(const SpreadPlace&, const SpreadPlace&) = default;
};
// An elided element.
struct Hole {
  friend bool operator==(const Hole&, const Hole&) = default;
};

// One element of an array-shaped list: an array pattern's items, an array literal's elements,
// the arguments of an `Apply` effect.
using ArrayElement = std::variant<Place, SpreadPlace, Hole>;

// One property step of a dependency path; `optional` for "?." steps.
struct DependencyPathEntry {
  PropertyLiteral property{};
  bool optional = false;
  Loc loc{};
  friend bool operator==(const DependencyPathEntry&, const DependencyPathEntry&) = default;
};

}  // namespace zoruz_compiler_hir
