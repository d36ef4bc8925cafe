/*
 * Gives the basic type values their texts, compares phi types and manages the storage of Type. A
 * phi may keep part of its operands in a chain of shared links, so comparison first flattens such
 * chains, and destruction takes them apart link by link. Type copies and moves its plain kinds by
 * building them directly in place and leaves the boxed kinds to the variant, which is why
 * assignment first asks what the target holds.
 */
#include "zoruz_compiler/hir/types.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "support/json_text.h"

namespace zoruz_compiler_hir {

std::string format_js_number(double value) { return support::json::number_to_js_string(value); }

std::string debug_text(BlockId id) { return "BlockId(" + std::to_string(id.value) + ")"; }
std::string debug_text(ScopeId id) { return "ScopeId(" + std::to_string(id.value) + ")"; }
std::string debug_text(EvaluationOrder id) { return "EvaluationOrder(" + std::to_string(id.value) + ")"; }

// The views refer to literals and stay valid for the whole run. The return after the switch serves
// only values outside the enumerators; the other display functions follow the same pattern.
std::string_view display(Effect effect) {
  switch (effect) {
    case Effect::Unknown:
      return "<unknown>";
    case Effect::Freeze:
      return "freeze";
    case Effect::Read:
      return "read";
    case Effect::Capture:
      return "capture";
    case Effect::ConditionallyMutateIterator:
      return "mutate-iterator?";
    case Effect::ConditionallyMutate:
      return "mutate?";
    case Effect::Mutate:
      return "mutate";
    case Effect::Store:
      return "store";
  }
  return "<unknown>";
}

std::string_view display(ValueKind kind) {
  switch (kind) {
    case ValueKind::Mutable:
      return "mutable";
    case ValueKind::Frozen:
      return "frozen";
    case ValueKind::Primitive:
      return "primitive";
    case ValueKind::MaybeFrozen:
      return "maybe-frozen";
    case ValueKind::Global:
      return "global";
    case ValueKind::Context:
      return "context";
  }
  return "mutable";
}

// Differs from display in one kind only: maybefrozen here, maybe-frozen there.
std::string_view serialized_text(ValueKind kind) {
  return kind == ValueKind::MaybeFrozen ? std::string_view("maybefrozen") : display(kind);
}

std::string_view display(ValueReason reason) {
  switch (reason) {
    case ValueReason::KnownReturnSignature:
      return "known-return-signature";
    case ValueReason::State:
      return "state";
    case ValueReason::ReducerState:
      return "reducer-state";
    case ValueReason::Context:
      return "context";
    case ValueReason::Effect:
      return "effect";
    case ValueReason::HookCaptured:
      return "hook-captured";
    case ValueReason::HookReturn:
      return "hook-return";
    case ValueReason::Global:
      return "global";
    case ValueReason::JsxCaptured:
      return "jsx-captured";
    case ValueReason::StoreLocal:
      return "store-local";
    case ValueReason::ReactiveFunctionArgument:
      return "reactive-function-argument";
    case ValueReason::Other:
      return "other";
  }
  return "other";
}

std::string_view display(InstructionKind kind) {
  switch (kind) {
    case InstructionKind::Const:
      return "Const";
    case InstructionKind::Let:
      return "Let";
    case InstructionKind::Reassign:
      return "Reassign";
    case InstructionKind::Catch:
      return "Catch";
    case InstructionKind::HoistedConst:
      return "HoistedConst";
    case InstructionKind::HoistedLet:
      return "HoistedLet";
    case InstructionKind::HoistedFunction:
      return "HoistedFunction";
    case InstructionKind::Function:
      return "Function";
  }
  return "Const";
}

std::string_view display(IdentifierName::Kind kind) {
  return kind == IdentifierName::Kind::Named ? "named" : "promoted";
}

// Strings come back without quotes, so the string 1 and the number 1 give the same text. The
// result suits messages, not keys.
std::string display(const PropertyLiteral& literal) {
  if (const auto* text = std::get_if<std::string>(&literal.value)) return *text;
  return format_js_number(std::get<double>(literal.value));
}

// A loop instead of nested destructors: letting a long chain go in the plain way would recurse
// once per link and could exhaust the stack. The loop ends at a link that another holder shares,
// because that holder still needs the rest.
PhiRest::~PhiRest() {
  // Takes over the rest of each link this one alone holds before letting the link go.
  while (join_ && join_->unique()) {
    // The rest is detached before the link is dropped. For a chain A, B, C held only here, B is
    // taken out of A, then A is destroyed with an empty rest, and so on to C.
    std::optional<SharedBox<PhiType>> next = std::exchange(join_->mutate().rest.join_, std::nullopt);
    join_ = std::move(next);
  }
}

// Flattens the chain into one list, keeping the first of equal operands in the order met. Operands
// var 1, primitive with a rest of primitive, var 2, var 1 give var 1, primitive, var 2. The
// pointers refer into the phi and its links, so they are valid only while those live unchanged.
std::vector<const Type*> joined_operands(const PhiType& phi) {
  std::vector<const Type*> out;
  std::unordered_set<std::uint32_t> variables;
  std::unordered_set<std::string_view> shapes;
  bool shapeless_object = false;
  std::uint32_t kinds_seen = 0;
  // Whether an equal operand came before: the kinds without contents equal every other of their
  // kind, objects equal by shape id, variables by id; functions and properties never.
  auto seen = [&](const Type& operand) {
    if (const auto* variable = operand.as<TypeVar>()) return !variables.insert(variable->id.value).second;
    if (const auto* object = operand.as<ObjectType>()) {
      // Objects without a shape id all count as equal; exchange reports whether one came before
      // and records this one.
      if (!object->shape_id) return std::exchange(shapeless_object, true);
      return !shapes.insert(*object->shape_id).second;
    }
    if (operand.is<PrimitiveType>() || operand.is<PolyType>() || operand.is<ObjectMethodType>()) {
      // One bit per variant index suffices here because these kinds have no contents to compare.
      const std::uint32_t bit = 1u << operand.kind.index();
      const bool before = (kinds_seen & bit) != 0;
      kinds_seen |= bit;
      return before;
    }
    // Functions, properties and nested phis are kept each time they occur.
    return false;
  };
  for (const PhiType* link = &phi; link != nullptr; link = link->rest.get())
    for (const auto& operand : link->operands)
      if (!seen(operand)) out.push_back(&operand);
  return out;
}

// Two phis with the same operands are equal however these are split over links: x, y in one list
// equals x with a rest of y. Order still counts. Without a rest on either side, the lists are
// compared directly and no flattening is needed.
bool operator==(const PhiType& a, const PhiType& b) {
  if (!a.rest && !b.rest) return a.operands == b.operands;
  const auto left = joined_operands(a);
  const auto right = joined_operands(b);
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const Type* x, const Type* y) { return *x == *y; });
}

// Has two levels of absence: null means the kind cannot have a shape, while a pointer to an empty
// optional means this function or object has none.
const std::optional<std::string>* Type::shape_id() const {
  if (const auto* fn = as<FunctionType>()) return &fn->shape_id;
  if (const auto* object = as<ObjectType>()) return &object->shape_id;
  return nullptr;
}

// Uses a kind's own same method where it has one and falls back to equality elsewhere. The index
// test has to come first, since std::get throws when the other type holds a different kind.
bool Type::same_node(const Type& other) const {
  if (kind.index() != other.kind.index()) return false;
  return std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        const auto& theirs = std::get<Held>(other.kind);
        if constexpr (requires { held.same(theirs); }) {
          return held.same(theirs);
        } else {
          return held == theirs;
        }
      },
      kind);
}

// Call only for a plain type: any index not listed falls to the last case and would become kind 7.
// The storage is built over without destroying what it held, so it must be raw or hold a plain
// kind.
void Type::construct_plain(const Type& other) {
  switch (other.kind.index()) {
    case var_index: {
      // Copied to a local first because in a self-assignment other is this very object, and its
      // storage is about to be built anew.
      const TypeVar var = *std::get_if<var_index>(&other.kind);
      std::construct_at(&kind, std::in_place_index<var_index>, var);
      break;
    }
    case 0:
      std::construct_at(&kind, std::in_place_index<0>);
      break;
    case 4:
      std::construct_at(&kind, std::in_place_index<4>);
      break;
    default:
      std::construct_at(&kind, std::in_place_index<7>);
      break;
  }
}

void Type::copy_construct(const Type& other) {
  if (other.plain()) {
    construct_plain(other);
  } else {
    std::construct_at(&kind, other.kind);
  }
}

// A plain source keeps its value; a boxed one is left in the moved-from state of its alternative.
void Type::move_construct(Type&& other) noexcept {
  if (other.plain()) {
    construct_plain(other);
  } else {
    std::construct_at(&kind, std::move(other.kind));
  }
}

// A boxed target needs the variant's own assignment, which releases the old contents. A plain
// target has nothing to release, so it is constructed over.
void Type::copy_assign(const Type& other) {
  if (!plain()) {
    kind = other.kind;
  } else {
    copy_construct(other);
  }
}

void Type::move_assign(Type&& other) noexcept {
  if (!plain()) {
    kind = std::move(other.kind);
  } else {
    move_construct(std::move(other));
  }
}

// Needed where a boxed kind goes out of use; plain kinds are overwritten above without it.
void Type::destroy_boxed() noexcept { std::destroy_at(&kind); }

}  // namespace zoruz_compiler_hir
