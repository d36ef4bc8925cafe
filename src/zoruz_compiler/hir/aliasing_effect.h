#pragma once
// How data flows between places for one instruction, terminal or function, and which values are
// created, frozen or mutated. Mutation and aliasing inference makes these.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/box.h"
#include "zoruz_compiler/hir/object_shape.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir {

enum class MutationReason : std::uint8_t { AssignCurrentProperty };

namespace aliasing {
struct Freeze {
  Place value{};
  ValueReason reason = ValueReason::Other;
  friend bool operator==(const Freeze&, const Freeze&) = default;
};
struct Mutate {
  Place value{};
  std::optional<MutationReason> reason{};
  friend bool operator==(const Mutate&, const Mutate&) = default;
};
#define ZORUZ_VALUE_EFFECT(Name)                                \
  struct Name {                                                 \
    Place value;                                                \
    friend bool operator==(const Name&, const Name&) = default; \
  };
ZORUZ_VALUE_EFFECT(MutateConditionally)
ZORUZ_VALUE_EFFECT(MutateTransitive)
ZORUZ_VALUE_EFFECT(MutateTransitiveConditionally)
#undef ZORUZ_VALUE_EFFECT
#define ZORUZ_FROM_INTO_EFFECT(Name)                            \
  struct Name {                                                 \
    Place from;                                                 \
    Place into;                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  };
ZORUZ_FROM_INTO_EFFECT(Capture)
ZORUZ_FROM_INTO_EFFECT(Alias)
ZORUZ_FROM_INTO_EFFECT(MaybeAlias)
ZORUZ_FROM_INTO_EFFECT(Assign)
ZORUZ_FROM_INTO_EFFECT(CreateFrom)
ZORUZ_FROM_INTO_EFFECT(ImmutableCapture)
#undef ZORUZ_FROM_INTO_EFFECT
struct Create {
  Place into{};
  ValueKind value = ValueKind::Mutable;
  ValueReason reason = ValueReason::Other;
  friend bool operator==(const Create&, const Create&) = default;
};
// The fields of an Apply: a call of `function` on `receiver`; `signature` is the callee's when it
// is known.
struct ApplyCall {
  Place receiver{};
  Place function{};
  bool mutates_function = false;
  std::vector<ArrayElement> args{};
  Place into{};
  // Boxed: a signature takes some 350 bytes, and a call is copied with its candidate effects.
  OptionalBox<object_shape::FunctionSignature> signature{};
  Loc loc{};
  friend bool operator==(const ApplyCall&, const ApplyCall&) = default;
};
// The fields of a CreateFunction: a function value that captures `captures`; `function` names its
// body when known.
struct FunctionCreation {
  std::vector<Place> captures{};
  Place into{};
  std::optional<FunctionId> function{};
  friend bool operator==(const FunctionCreation&, const FunctionCreation&) = default;
};

// The large, rare kinds hold their fields in a heap cell, read through `->` (or as the fields
// themselves), so that every effect takes the 32 bytes of the common ones. Copying copies the fields.
template <class Fields>
class BoxedEffect {
 public:
  BoxedEffect(Fields fields) : fields_(std::move(fields)) {}  // NOLINT: implicit on purpose
  const Fields* operator->() const { return fields_.operator->(); }
  Fields* operator->() { return fields_.operator->(); }
  const Fields& operator*() const { return *fields_; }
  Fields& operator*() { return *fields_; }
  operator const Fields&() const { return *fields_; }  // NOLINT: implicit on purpose
  friend bool operator==(const BoxedEffect&, const BoxedEffect&) = default;

 private:
  ValueBox<Fields> fields_;
};
struct Apply : BoxedEffect<ApplyCall> {
  using BoxedEffect::BoxedEffect;
  Apply(Place receiver, Place function, bool mutates_function, std::vector<ArrayElement> args, Place into,
        OptionalBox<object_shape::FunctionSignature> signature = {}, Loc loc = {})
      : BoxedEffect(ApplyCall{receiver, function, mutates_function, std::move(args), into, std::move(signature), loc}) {
  }
  friend bool operator==(const Apply&, const Apply&) = default;
};
struct CreateFunction : BoxedEffect<FunctionCreation> {
  using BoxedEffect::BoxedEffect;
  CreateFunction(std::vector<Place> captures, Place into, std::optional<FunctionId> function = std::nullopt)
      : BoxedEffect(FunctionCreation{std::move(captures), into, function}) {}
  friend bool operator==(const CreateFunction&, const CreateFunction&) = default;
};
// A forbidden mutation or impure call with its diagnostic, in a cell: `effect.error->reason`.
#define ZORUZ_ERROR_EFFECT(Name)                                    \
  struct Name {                                                     \
    Place place;                                                    \
    ValueBox<zoruz_compiler_diagnostics::CompilerDiagnostic> error; \
    friend bool operator==(const Name&, const Name&) = default;     \
  };
ZORUZ_ERROR_EFFECT(MutateFrozen)
ZORUZ_ERROR_EFFECT(MutateGlobal)
ZORUZ_ERROR_EFFECT(Impure)
#undef ZORUZ_ERROR_EFFECT
struct Render {
  Place place{};
  friend bool operator==(const Render&, const Render&) = default;
};
// The captures of one operand of a call to an unknown callee into every other operand. Such a
// call captures each operand into each other one, N^2 effects; the call's operands with the kinds
// they had are held once, and one row per operand stands where that operand's captures stood.
// Printing expands a row into the effects it stands for (see `for_each_row_effect`).
struct CaptureGroupMember {
  Place place{};
  ValueKind kind = ValueKind::Mutable;
  friend bool operator==(const CaptureGroupMember&, const CaptureGroupMember&) = default;
};
struct CaptureGroup {
  std::vector<CaptureGroupMember> members{};
  friend bool operator==(const CaptureGroup&, const CaptureGroup&) = default;
};
struct CaptureRow {
  std::shared_ptr<const CaptureGroup> group{};
  std::uint32_t from = 0;  // the member whose captures these are
  friend bool operator==(const CaptureRow& a, const CaptureRow& b) {
    return a.from == b.from && (a.group == b.group || (a.group && b.group && *a.group == *b.group));
  }
};
}  // namespace aliasing

using AliasingEffect =
    std::variant<aliasing::Freeze, aliasing::Mutate, aliasing::MutateConditionally, aliasing::MutateTransitive,
                 aliasing::MutateTransitiveConditionally, aliasing::Capture, aliasing::Alias, aliasing::MaybeAlias,
                 aliasing::Assign, aliasing::Create, aliasing::CreateFrom, aliasing::ImmutableCapture, aliasing::Apply,
                 aliasing::CreateFunction, aliasing::MutateFrozen, aliasing::MutateGlobal, aliasing::Impure,
                 aliasing::Render, aliasing::CaptureRow>;
static_assert(sizeof(AliasingEffect) <= 32, "an effect is as large as its largest kind: box the large ones");

namespace aliasing {

// The effects a row stands for, in order: what applying `Capture { from, member }` for every other
// member (one of another identifier) gives with the members' kinds. A frozen source only reads;
// a primitive or global one, or a destination that is neither mutable nor a context, adds nothing;
// a context on either side makes the capture a MaybeAlias.
template <class F>
void for_each_row_effect(const CaptureRow& row, F&& f) {
  const auto& members = row.group->members;
  const CaptureGroupMember& from = members[row.from];
  for (const CaptureGroupMember& into : members) {
    if (into.place.identifier == from.place.identifier) continue;
    const bool mutable_into = into.kind == ValueKind::Mutable || into.kind == ValueKind::MaybeFrozen;
    const bool context_into = into.kind == ValueKind::Context;
    switch (from.kind) {
      case ValueKind::Frozen:
      case ValueKind::MaybeFrozen:
        f(AliasingEffect(ImmutableCapture{from.place, into.place}));
        break;
      case ValueKind::Primitive:
      case ValueKind::Global:
        break;
      case ValueKind::Mutable:
        if (mutable_into)
          f(AliasingEffect(Capture{from.place, into.place}));
        else if (context_into)
          f(AliasingEffect(MaybeAlias{from.place, into.place}));
        break;
      case ValueKind::Context:
        if (mutable_into || context_into) f(AliasingEffect(MaybeAlias{from.place, into.place}));
        break;
    }
  }
}

// Every effect of the list with its rows expanded, in order.
template <class F>
void for_each_expanded_effect(const std::vector<AliasingEffect>& effects, F&& f) {
  for (const AliasingEffect& effect : effects) {
    if (const auto* row = std::get_if<CaptureRow>(&effect))
      for_each_row_effect(*row, f);
    else
      f(effect);
  }
}

}  // namespace aliasing

// A capture target of a function's summary: the place captured into (aliased, when it is the
// returned value) and the index of its list of sources.
struct SharedCaptureTarget {
  Place into{};
  std::uint32_t sources = 0;
  bool alias = false;
  friend bool operator==(const SharedCaptureTarget&, const SharedCaptureTarget&) = default;
};

// A function's externally visible effects: `effects`, then the captures among its parameters,
// context places and returned value. Those are held as shared source lists: a closure over N
// variables that all reach one value captures each into every other, N^2 effects from N places.
// Target by target in order, each place of the target's list but the target itself is a Capture
// into it (an Alias when `alias`). `for_each` and `expanded` give the whole list.
struct FunctionEffects {
  std::vector<AliasingEffect> effects{};
  std::vector<std::vector<Place>> capture_sources{};
  std::vector<SharedCaptureTarget> capture_targets{};

  FunctionEffects() = default;
  FunctionEffects(std::vector<AliasingEffect> list) : effects(std::move(list)) {}  // NOLINT: implicit on purpose

  // Calls `f(effect)` for every effect in order, the shared captures one by one.
  template <class F>
  void for_each(F&& f) const {
    for (const AliasingEffect& effect : effects) f(effect);
    for (const SharedCaptureTarget& target : capture_targets)
      for (const Place& from : capture_sources[target.sources]) {
        if (from.identifier == target.into.identifier) continue;
        if (target.alias)
          f(AliasingEffect{aliasing::Alias{from, target.into}});
        else
          f(AliasingEffect{aliasing::Capture{from, target.into}});
      }
  }
  std::vector<AliasingEffect> expanded() const {
    std::vector<AliasingEffect> out;
    out.reserve(effects.size());
    for_each([&](const AliasingEffect& effect) { out.push_back(effect); });
    return out;
  }
  // Equal when the whole lists are, however their captures are shared.
  friend bool operator==(const FunctionEffects& a, const FunctionEffects& b) { return a.expanded() == b.expanded(); }
};

}  // namespace zoruz_compiler_hir
