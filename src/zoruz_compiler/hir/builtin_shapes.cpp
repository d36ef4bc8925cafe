// The built-in shapes. Each object shape is a table of rows in property order; its method shapes
// are made first, in the order of their `n` column (the order in which anonymous ids are taken),
// and the object shape follows.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zoruz_compiler/hir/globals.h"

namespace zoruz_compiler_hir::globals {

namespace {

using object_shape::AliasingSignatureConfig;
using object_shape::FunctionSignature;
using object_shape::PropertyList;
using object_shape::ShapeRegistry;
namespace config = object_shape::config;

// A result type: `Poly`, `Primitive`, or the object type of a shape id.
struct ResultType {
  // `shape_id` has a meaning for Object alone; POLY and PRIM leave it empty, and `make` does not
  // read it for them.
  enum class Kind : std::uint8_t { Poly, Primitive, Object } kind;
  // A view that owns nothing. The tables here fill it from string literals, which outlive every
  // row; an id built at run time would have to outlive its row too.
  std::string_view shape_id;

  Type make() const {
    switch (kind) {
      case Kind::Poly:
        return Type::poly();
      case Kind::Primitive:
        return Type::primitive();
      case Kind::Object:
        return Type::object(std::string(shape_id));
    }
    // Each enumerator returns inside the switch, so this line is reached only if `kind` holds a
    // value outside the enum.
    return Type::poly();
  }
};

constexpr ResultType POLY{ResultType::Kind::Poly, {}};
constexpr ResultType PRIM{ResultType::Kind::Primitive, {}};
// The id is just a name and no registry is asked for it, so a row may name a shape that is not
// registered yet: the `add` row of the set table names "BuiltInSet" before that object exists.
constexpr ResultType object(std::string_view id) { return {ResultType::Kind::Object, id}; }

// Picks the config that `aliasing_config` builds. With None, `signature_of` leaves the signature's
// `aliasing` unset.
enum class Aliasing : std::uint8_t { None, ArrayPush, ArrayMap, SetAdd };

// Bits, so a row can carry both: NO_ALIAS | ONLY_IF_MUTABLE is 3, and `signature_of` tests each
// bit by itself.
enum Flags : std::uint8_t { NO_FLAGS = 0, NO_ALIAS = 1, ONLY_IF_MUTABLE = 2 };

// One table line, read by `add_object_of_rows`. How much of it counts depends on `kind`: a Method
// uses all its fields, a DefaultMethod only `property` and `n`, a Property only `property` and
// `result`.
struct Row {
  enum class Kind : std::uint8_t { Method, DefaultMethod, Property } kind;
  std::string_view property;
  int n;  // creation order of the method shapes; -1 for a plain property
  std::vector<Effect> positional;
  std::optional<Effect> rest;
  // The tables give Store where the JavaScript method changes the object it is called on (`pop`,
  // `push`, `add`, `set`, `clear`, `delete`), and Read, Capture or ConditionallyMutate elsewhere.
  Effect callee;
  ResultType result;  // a plain property's type
  ValueKind value_kind;
  std::uint8_t flags;
  Aliasing aliasing;
};

constexpr Effect READ = Effect::Read;
constexpr Effect CAPTURE = Effect::Capture;
constexpr Effect STORE = Effect::Store;
constexpr Effect FREEZE = Effect::Freeze;
constexpr Effect COND_MUTATE = Effect::ConditionallyMutate;
constexpr auto NONE = std::nullopt;
constexpr ValueKind MUTABLE = ValueKind::Mutable;
constexpr ValueKind PRIMITIVE = ValueKind::Primitive;
constexpr ValueKind FROZEN = ValueKind::Frozen;

Row method(std::string_view property, int n, std::vector<Effect> positional, std::optional<Effect> rest, Effect callee,
           ResultType result, ValueKind kind, std::uint8_t flags = NO_FLAGS, Aliasing aliasing = Aliasing::None) {
  return Row{Row::Kind::Method, property, n, std::move(positional), rest, callee, result, kind, flags, aliasing};
}

// The values after `n` are fillers: `add_default_method` gets the registry alone, so changing them
// here changes no shape.
Row default_method(std::string_view property, int n) {
  return Row{Row::Kind::DefaultMethod, property, n, {}, NONE, READ, PRIM, PRIMITIVE, NO_FLAGS, Aliasing::None};
}

// The -1 is never sorted, because `add_object_of_rows` leaves plain properties out of the creation
// order. The effects and the value kind are fillers as well.
Row property(std::string_view property, ResultType type) {
  return Row{Row::Kind::Property, property, -1, {}, NONE, READ, type, MUTABLE, NO_FLAGS, Aliasing::None};
}

// Array methods that run a callback over the elements.
Row callback_method(std::string_view name, int n, ResultType result, ValueKind kind, std::uint8_t flags,
                    Aliasing aliasing = Aliasing::None) {
  // With no positional effects, the rest effect covers the callback and whatever is passed after
  // it, such as a `thisArg`.
  return method(name, n, {}, COND_MUTATE, COND_MUTATE, result, kind, flags, aliasing);
}

constexpr std::uint8_t PURE_CALLBACK = NO_ALIAS | ONLY_IF_MUTABLE;

// Property order and creation order differ: `join` is the last property, but its n of 5 has its
// shape made before that of `slice` (6), and `push` is made last with 14. Across the tables the
// numbers run on without gaps, arrays taking 0 to 14, sets 15 to 27, maps 28 to 36, weak sets 37
// to 39, weak maps 40 to 43, the plain object 44 and the readonly shape 45 to 58, which matches
// the order of calls in `build_builtin_shapes`.
std::vector<Row> array_rows() {
  return {
      default_method("indexOf", 0),
      default_method("includes", 1),
      method("pop", 2, {}, NONE, STORE, POLY, MUTABLE),
      method("at", 3, {READ}, NONE, CAPTURE, POLY, MUTABLE),
      method("concat", 4, {}, CAPTURE, CAPTURE, object("BuiltInArray"), MUTABLE),
      property("length", PRIM),
      method("push", 14, {}, CAPTURE, STORE, PRIM, PRIMITIVE, NO_FLAGS, Aliasing::ArrayPush),
      method("slice", 6, {}, READ, CAPTURE, object("BuiltInArray"), MUTABLE),
      callback_method("map", 7, object("BuiltInArray"), MUTABLE, PURE_CALLBACK, Aliasing::ArrayMap),
      callback_method("flatMap", 13, object("BuiltInArray"), MUTABLE, PURE_CALLBACK),
      callback_method("filter", 8, object("BuiltInArray"), MUTABLE, PURE_CALLBACK),
      callback_method("every", 11, PRIM, PRIMITIVE, PURE_CALLBACK),
      callback_method("some", 12, PRIM, PRIMITIVE, PURE_CALLBACK),
      callback_method("find", 9, POLY, MUTABLE, PURE_CALLBACK),
      callback_method("findIndex", 10, PRIM, PRIMITIVE, PURE_CALLBACK),
      default_method("join", 5),
  };
}

// `at`, `find` and the "*" property yield this same shape, so a chain of such reads stays in it,
// and the two methods mark their result Frozen. `map`, `flatMap` and `filter` give a mutable
// BuiltInArray instead and pass NO_ALIAS alone, so unlike the array rows they do not set
// `mutable_only_if_operands_are_mutable`.
std::vector<Row> mixed_readonly_rows() {
  constexpr ResultType MIXED = object("BuiltInMixedReadonly");
  return {
      method("toString", 45, {}, READ, READ, PRIM, PRIMITIVE),
      method("indexOf", 46, {}, READ, READ, PRIM, PRIMITIVE),
      method("includes", 47, {}, READ, READ, PRIM, PRIMITIVE),
      method("at", 48, {READ}, NONE, CAPTURE, MIXED, FROZEN),
      callback_method("map", 49, object("BuiltInArray"), MUTABLE, NO_ALIAS),
      callback_method("flatMap", 50, object("BuiltInArray"), MUTABLE, NO_ALIAS),
      callback_method("filter", 51, object("BuiltInArray"), MUTABLE, NO_ALIAS),
      method("concat", 52, {}, CAPTURE, CAPTURE, object("BuiltInArray"), MUTABLE),
      method("slice", 53, {}, READ, CAPTURE, object("BuiltInArray"), MUTABLE),
      callback_method("every", 54, PRIM, PRIMITIVE, PURE_CALLBACK),
      callback_method("some", 55, PRIM, PRIMITIVE, PURE_CALLBACK),
      callback_method("find", 56, MIXED, FROZEN, PURE_CALLBACK),
      callback_method("findIndex", 57, PRIM, PRIMITIVE, PURE_CALLBACK),
      method("join", 58, {}, READ, READ, PRIM, PRIMITIVE),
      property("*", MIXED),
  };
}

// `has` is fourth in property order but has the lowest n, so its shape is made first. `add` is the
// one row here with an aliasing config.
std::vector<Row> set_rows() {
  return {
      method("add", 16, {CAPTURE}, NONE, STORE, object("BuiltInSet"), MUTABLE, NO_FLAGS, Aliasing::SetAdd),
      method("clear", 17, {}, NONE, STORE, PRIM, PRIMITIVE),
      method("delete", 18, {READ}, NONE, STORE, PRIM, PRIMITIVE),
      method("has", 15, {READ}, NONE, READ, PRIM, PRIMITIVE),
      property("size", PRIM),
      method("difference", 19, {CAPTURE}, NONE, CAPTURE, object("BuiltInSet"), MUTABLE),
      method("union", 20, {CAPTURE}, NONE, CAPTURE, object("BuiltInSet"), MUTABLE),
      method("symmetricDifference", 21, {CAPTURE}, NONE, CAPTURE, object("BuiltInSet"), MUTABLE),
      method("isSubsetOf", 22, {READ}, NONE, READ, PRIM, PRIMITIVE),
      method("isSupersetOf", 23, {READ}, NONE, READ, PRIM, PRIMITIVE),
      callback_method("forEach", 24, PRIM, PRIMITIVE, PURE_CALLBACK),
      method("values", 25, {}, NONE, CAPTURE, POLY, MUTABLE),
      method("keys", 26, {}, NONE, CAPTURE, POLY, MUTABLE),
      method("entries", 27, {}, NONE, CAPTURE, POLY, MUTABLE),
  };
}

// `clear` (30) is made before `set` (31) though it follows it as a property. `set` returns the map
// shape itself, so chained calls keep their type.
std::vector<Row> map_rows() {
  return {
      method("has", 28, {READ}, NONE, READ, PRIM, PRIMITIVE),
      method("get", 29, {READ}, NONE, CAPTURE, POLY, MUTABLE),
      method("set", 31, {CAPTURE, CAPTURE}, NONE, STORE, object("BuiltInMap"), MUTABLE),
      method("clear", 30, {}, NONE, STORE, PRIM, PRIMITIVE),
      method("delete", 32, {READ}, NONE, STORE, PRIM, PRIMITIVE),
      property("size", PRIM),
      callback_method("forEach", 33, PRIM, PRIMITIVE, PURE_CALLBACK),
      method("values", 34, {}, NONE, CAPTURE, POLY, MUTABLE),
      method("keys", 35, {}, NONE, CAPTURE, POLY, MUTABLE),
      method("entries", 36, {}, NONE, CAPTURE, POLY, MUTABLE),
  };
}

std::vector<Row> weak_set_rows() {
  return {
      default_method("has", 37),
      method("add", 38, {CAPTURE}, NONE, STORE, object("BuiltInWeakSet"), MUTABLE),
      method("delete", 39, {READ}, NONE, STORE, PRIM, PRIMITIVE),
  };
}

std::vector<Row> weak_map_rows() {
  return {
      default_method("has", 40),
      method("get", 41, {READ}, NONE, CAPTURE, POLY, MUTABLE),
      method("set", 42, {CAPTURE, CAPTURE}, NONE, STORE, object("BuiltInWeakMap"), MUTABLE),
      method("delete", 43, {READ}, NONE, STORE, PRIM, PRIMITIVE),
  };
}

std::vector<Row> object_rows() { return {method("toString", 44, {}, NONE, READ, PRIM, PRIMITIVE)}; }

// The "@" names are placeholders by which the effects refer to the parts of a call. Each name used
// in an effect list is also declared as receiver, returns, rest, parameter or temporary; a new
// effect that needs another value has to declare it likewise.
AliasingSignatureConfig aliasing_config(Aliasing which) {
  AliasingSignatureConfig out;
  out.receiver = "@receiver";
  out.returns = "@returns";
  switch (which) {
    case Aliasing::None:
      break;
    case Aliasing::ArrayPush:
      out.rest = "@rest";
      // The pushed values flow into the receiver, while the result is a fresh primitive, as `push`
      // returns the new length. Nothing links the result to the array.
      out.effects = {
          config::Mutate{"@receiver"},
          config::Capture{"@rest", "@receiver"},
          config::Create{"@returns", ValueKind::Primitive, ValueReason::KnownReturnSignature},
      };
      break;
    case Aliasing::ArrayMap:
      out.params = {"@callback"};
      out.temporaries = {"@item", "@callbackReturn", "@thisArg"};
      // The order follows the data: the result array exists before anything is captured into it,
      // and `@item` is drawn from the receiver before the callback is applied to it. What the
      // callback returns then flows into the result.
      out.effects = {
          config::Create{"@returns", ValueKind::Mutable, ValueReason::KnownReturnSignature},
          config::CreateFrom{"@receiver", "@item"},
          config::Create{"@thisArg", ValueKind::Primitive, ValueReason::KnownReturnSignature},
          config::Apply{"@thisArg",
                        "@callback",
                        false,
                        {std::string("@item"), config::ApplyArgHole{}, std::string("@receiver")},
                        "@callbackReturn"},
          config::Capture{"@callbackReturn", "@returns"},
      };
      break;
    case Aliasing::SetAdd:
      out.rest = "@rest";
      // `Set.prototype.add` returns the set itself, so the result is assigned from the receiver
      // rather than created; after `b = a.add(x)`, `b` and `a` are one value.
      out.effects = {
          config::Assign{"@receiver", "@returns"},
          config::Mutate{"@receiver"},
          config::Capture{"@rest", "@receiver"},
      };
      break;
  }
  return out;
}

// Used for Method rows only; a DefaultMethod gets its shape elsewhere and a Property has no
// signature.
FunctionSignature signature_of(const Row& row) {
  FunctionSignature signature;
  signature.positional_params = row.positional;
  signature.rest_param = row.rest;
  signature.callee_effect = row.callee;
  signature.return_type = row.result.make();
  signature.return_value_kind = row.value_kind;
  signature.no_alias = (row.flags & NO_ALIAS) != 0;
  signature.mutable_only_if_operands_are_mutable = (row.flags & ONLY_IF_MUTABLE) != 0;
  if (row.aliasing != Aliasing::None) signature.aliasing = aliasing_config(row.aliasing);
  return signature;
}

// Makes the method shapes of `rows` in the order of n, then the object shape with the properties
// in row order.
void add_object_of_rows(ShapeRegistry& registry, std::string_view id, std::span<const Row> rows) {
  // Holds row positions, not rows, so that `rows` itself stays in property order for the second
  // pass.
  std::vector<std::size_t> by_n;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind != Row::Kind::Property) by_n.push_back(i);
  }
  // Only the relative order of n within one table counts, as n is not handed to the registry. In
  // the set table, positions 0, 1, 2, 3 have n 16, 17, 18, 15 and become 3, 0, 1, 2. The sort is
  // not stable, so two methods with equal n would have no fixed order.
  std::ranges::sort(by_n, {}, [&](std::size_t i) { return rows[i].n; });
  // Indexed by row position; an entry still empty after the loop marks a plain property.
  std::vector<std::optional<Type>> method_types(rows.size());
  for (auto i : by_n) {
    const auto& row = rows[i];
    // The method passes no id of its own (`std::nullopt`), so the order of these calls settles
    // which anonymous id each method gets.
    method_types[i] = row.kind == Row::Kind::DefaultMethod
                          ? add_default_method(registry)
                          : object_shape::add_function(registry, {}, signature_of(row), std::nullopt, false);
  }
  PropertyList properties;
  properties.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each method type is moved out once, since each row is visited once here; a plain property
    // builds its type from `result`.
    properties.emplace_back(std::string(rows[i].property),
                            method_types[i] ? std::move(*method_types[i]) : rows[i].result.make());
  }
  object_shape::add_object(registry, std::string(id), std::move(properties));
}

// With the default empty list, the id is registered as an object without properties, as for
// BuiltInJsx.
void add_plain_object(ShapeRegistry& registry, std::string_view id, PropertyList properties = {}) {
  object_shape::add_object(registry, std::string(id), std::move(properties));
}

// One state hook: the shape of the pair it returns, the type of the pair's first element, and the
// shape and rest effect of the setter in the second.
struct StateHookRow {
  std::string_view result_shape;
  ResultType first;
  std::string_view setter_shape;
  std::optional<Effect> setter_rest;
};

// Freeze applies to whatever is passed to the setter. The transition row differs twice: its first
// element is primitive, and its setter declares no rest effect.
constexpr StateHookRow STATE_HOOK_ROWS[] = {
    {"BuiltInUseState", POLY, "BuiltInSetState", FREEZE},
    {"BuiltInUseActionState", POLY, "BuiltInSetActionState", FREEZE},
    {"BuiltInUseReducer", POLY, "BuiltInDispatch", FREEZE},
    {"BuiltInUseTransition", PRIM, "BuiltInStartTransition", std::nullopt},
    {"BuiltInUseOptimistic", POLY, "BuiltInSetOptimistic", FREEZE},
};

}  // namespace

// The order of the table calls is part of the result, because the method shapes take anonymous ids
// as they are added: registering the sets before the arrays would give the methods of both other
// ids. References by shape name do not depend on this order.
object_shape::ShapeRegistry build_builtin_shapes() {
  ShapeRegistry registry;
  // `ref` names a shape that is registered further down; `Type::object` needs only the id.
  add_plain_object(registry, "BuiltInProps", {{"ref", Type::object("BuiltInUseRefId")}});
  add_object_of_rows(registry, "BuiltInArray", array_rows());
  add_object_of_rows(registry, "BuiltInSet", set_rows());
  add_object_of_rows(registry, "BuiltInMap", map_rows());
  add_object_of_rows(registry, "BuiltInWeakSet", weak_set_rows());
  add_object_of_rows(registry, "BuiltInWeakMap", weak_map_rows());
  add_object_of_rows(registry, "BuiltInObject", object_rows());
  add_plain_object(registry, "BuiltInFunction");
  add_plain_object(registry, "BuiltInJsx");
  add_object_of_rows(registry, "BuiltInMixedReadonly", mixed_readonly_rows());
  add_plain_object(registry, "BuiltInUseRefId", {{"current", Type::object("BuiltInRefValue")}});
  add_plain_object(registry, "BuiltInRefValue", {{"*", Type::object("BuiltInRefValue")}});
  for (const auto& row : STATE_HOOK_ROWS) {
    FunctionSignature setter;
    setter.rest_param = row.setter_rest;
    setter.callee_effect = READ;
    setter.return_type = Type::primitive();
    setter.return_value_kind = PRIMITIVE;
    // The setter comes before the pair because its type becomes property "1". It gets a named id,
    // unlike the table methods. The keys "0" and "1" are the array indices read by `const [value,
    // setter] = ...`.
    auto setter_type = object_shape::add_function(registry, {}, std::move(setter), std::string(row.setter_shape));
    add_plain_object(registry, row.result_shape, {{"0", row.first.make()}, {"1", std::move(setter_type)}});
  }
  FunctionSignature effect_event;
  effect_event.rest_param = COND_MUTATE;
  effect_event.callee_effect = COND_MUTATE;
  effect_event.return_type = Type::poly();
  effect_event.return_value_kind = MUTABLE;
  // The returned type is dropped, as no object here has this function as a property; it is reached
  // by its id.
  object_shape::add_function(registry, {}, std::move(effect_event), std::string("BuiltInEffectEventFunction"));
  add_plain_object(registry, "ReanimatedSharedValueId");
  return registry;
}

}  // namespace zoruz_compiler_hir::globals
