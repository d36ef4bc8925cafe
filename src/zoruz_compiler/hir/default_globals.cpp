// The default globals: the Zoruz hooks, the untyped JavaScript globals and the typed ones, and
// the process-wide pair of built-in shapes and default globals that every environment reads.
#include <optional>
#include <string_view>

#include "zoruz_compiler/hir/globals.h"

namespace zoruz_compiler_hir::globals {

namespace {

using object_shape::AliasingSignatureConfig;
using object_shape::FunctionSignature;
using object_shape::HookKind;
using object_shape::HookSignature;
using object_shape::PropertyList;
using object_shape::ShapeRegistry;
namespace config = object_shape::config;

// Describes one hook global. No row lists positional parameters, so `rest` is the effect given to
// all arguments alike; `none` leaves the signature without one, as for `useTransition`.
struct HookRow {
  std::string_view global;
  std::optional<std::string_view> shape_id;  // none: anonymous
  std::optional<HookKind> hook_kind;         // none: a plain function
  std::optional<Effect> rest;
  // A function pointer rather than a stored `Type`: the type is built when `make_hook_global`
  // registers the row, and the table itself holds no `Type` objects.
  Type (*return_type)();
  ValueKind kind;
  std::optional<ValueReason> reason;
};

Type poly() { return Type::poly(); }
Type primitive() { return Type::primitive(); }
// Taking the id as a template argument turns each shape into its own parameterless function, which
// is the form `HookRow::return_type` needs.
template <const char* Id>
Type object() {
  return Type::object(std::string(Id));
}
// These ids are named arrays because C++ does not accept a string literal as a pointer template
// argument; it needs an object with static storage, which a namespace-scope constexpr array has.
constexpr char USE_STATE[] = "BuiltInUseState";
constexpr char USE_ACTION_STATE[] = "BuiltInUseActionState";
constexpr char USE_REDUCER[] = "BuiltInUseReducer";
constexpr char USE_REF_ID[] = "BuiltInUseRefId";
constexpr char USE_TRANSITION[] = "BuiltInUseTransition";
constexpr char USE_OPTIMISTIC[] = "BuiltInUseOptimistic";
Type effect_event_function() { return Type::function(std::string("BuiltInEffectEventFunction"), Type::poly(), false); }

constexpr auto ANONYMOUS = std::nullopt;

// Row order carries over to the list returned by `build_default_hook_globals`, and from there to
// the properties of `Zoruz`. Two rows stand apart: `useRef` is the one whose result is Mutable,
// and `use` has no hook kind, so it is registered as a plain function.
const HookRow HOOK_ROWS[] = {
    {"useContext", "BuiltInUseContextHook", HookKind::UseContext, Effect::Read, poly, ValueKind::Frozen,
     ValueReason::Context},
    {"useState", ANONYMOUS, HookKind::UseState, Effect::Freeze, object<USE_STATE>, ValueKind::Frozen,
     ValueReason::State},
    {"useActionState", ANONYMOUS, HookKind::UseActionState, Effect::Freeze, object<USE_ACTION_STATE>, ValueKind::Frozen,
     ValueReason::State},
    {"useReducer", ANONYMOUS, HookKind::UseReducer, Effect::Freeze, object<USE_REDUCER>, ValueKind::Frozen,
     ValueReason::ReducerState},
    {"useRef", ANONYMOUS, HookKind::UseRef, Effect::Capture, object<USE_REF_ID>, ValueKind::Mutable, std::nullopt},
    {"useImperativeHandle", ANONYMOUS, HookKind::UseImperativeHandle, Effect::Freeze, primitive, ValueKind::Frozen,
     std::nullopt},
    {"useMemo", ANONYMOUS, HookKind::UseMemo, Effect::Freeze, poly, ValueKind::Frozen, std::nullopt},
    {"useCallback", ANONYMOUS, HookKind::UseCallback, Effect::Freeze, poly, ValueKind::Frozen, std::nullopt},
    {"useEffect", "BuiltInUseEffectHook", HookKind::UseEffect, Effect::Freeze, primitive, ValueKind::Frozen,
     std::nullopt},
    {"useLayoutEffect", "BuiltInUseLayoutEffectHook", HookKind::UseLayoutEffect, Effect::Freeze, poly,
     ValueKind::Frozen, std::nullopt},
    {"useInsertionEffect", "BuiltInUseInsertionEffectHook", HookKind::UseInsertionEffect, Effect::Freeze, poly,
     ValueKind::Frozen, std::nullopt},
    {"useTransition", ANONYMOUS, HookKind::UseTransition, std::nullopt, object<USE_TRANSITION>, ValueKind::Frozen,
     std::nullopt},
    {"useOptimistic", ANONYMOUS, HookKind::UseOptimistic, Effect::Freeze, object<USE_OPTIMISTIC>, ValueKind::Frozen,
     ValueReason::State},
    {"use", "BuiltInUseOperator", std::nullopt, Effect::Freeze, poly, ValueKind::Frozen, std::nullopt},
    {"useEffectEvent", "BuiltInUseEffectEvent", HookKind::UseEffectEvent, Effect::Freeze, effect_event_function,
     ValueKind::Frozen, std::nullopt},
};

// Names known to exist but given no shape here, so they start out as Poly. `Object`, `Date`,
// `WeakMap` and `console` also get a typed entry from `build_default_object_globals`, which
// replaces the Poly one.
constexpr std::string_view UNTYPED_GLOBALS[] = {
    "Object",         "Function",    "RegExp",     "Date",      "Error",      "TypeError",         "RangeError",
    "ReferenceError", "SyntaxError", "URIError",   "EvalError", "DataView",   "Float32Array",      "Float64Array",
    "Int8Array",      "Int16Array",  "Int32Array", "WeakMap",   "Uint8Array", "Uint8ClampedArray", "Uint16Array",
    "Uint32Array",    "ArrayBuffer", "JSON",       "console",   "eval",
};

// Spells out what a `useEffect` call does to its arguments. The "@" names are placeholders that
// tie the effects to the receiver, arguments, result and temporary declared above them, so a name
// must be spelled the same in both places.
AliasingSignatureConfig use_effect_aliasing() {
  AliasingSignatureConfig out;
  out.receiver = "@receiver";
  out.rest = "@rest";
  out.returns = "@returns";
  out.temporaries = {"@effect"};
  // Read in order: the arguments are frozen, a frozen `@effect` object comes into being and
  // captures them, and the call returns a primitive. `@effect` has to be created before something
  // can be captured into it.
  out.effects = {
      config::Freeze{"@rest", ValueReason::Effect},
      config::Create{"@effect", ValueKind::Frozen, ValueReason::KnownReturnSignature},
      config::Capture{"@rest", "@effect"},
      config::Create{"@returns", ValueKind::Primitive, ValueReason::KnownReturnSignature},
  };
  return out;
}

// Registers the row's shape in `shapes` and returns the type that refers to it. A row with a hook
// kind goes through `add_hook`, one without through `add_function`, so `use` does not carry a hook
// signature.
Type make_hook_global(ShapeRegistry& shapes, const HookRow& row) {
  std::optional<std::string> id;
  if (row.shape_id) id = std::string(*row.shape_id);
  if (!row.hook_kind) {
    FunctionSignature signature;
    signature.rest_param = row.rest;
    signature.return_type = row.return_type();
    signature.return_value_kind = row.kind;
    signature.return_value_reason = row.reason;
    return object_shape::add_function(shapes, {}, std::move(signature), std::move(id), false);
  }
  HookSignature hook;
  hook.rest_param = row.rest;
  hook.return_type = row.return_type();
  hook.return_value_kind = row.kind;
  hook.return_value_reason = row.reason;
  hook.callee_effect = Effect::Read;
  hook.hook_kind = *row.hook_kind;
  // The detailed aliasing signature is for `useEffect` alone. `useLayoutEffect` and
  // `useInsertionEffect` are described by their Freeze rest effect and return kind.
  if (row.hook_kind == HookKind::UseEffect) hook.aliasing = use_effect_aliasing();
  return object_shape::add_hook(shapes, std::move(hook), std::move(id));
}

// An anonymous (or named) function shape without properties.
Type function(ShapeRegistry& shapes, std::vector<Effect> positional, std::optional<Effect> rest, Type result,
              ValueKind kind, bool is_constructor = false) {
  FunctionSignature signature;
  signature.positional_params = std::move(positional);
  signature.rest_param = rest;
  signature.return_type = std::move(result);
  signature.return_value_kind = kind;
  return object_shape::add_function(shapes, {}, std::move(signature), std::nullopt, is_constructor);
}

// For functions whose result can differ between calls with the same arguments. The canonical name
// is the full path because the property name is ambiguous: both `performance` and `Date` have a
// `now`.
Type impure_function(ShapeRegistry& shapes, std::optional<Effect> rest, std::string_view canonical_name) {
  FunctionSignature signature;
  signature.rest_param = rest;
  signature.return_type = Type::poly();
  signature.return_value_kind = ValueKind::Mutable;
  signature.impure = true;
  signature.canonical_name = std::string(canonical_name);
  return object_shape::add_function(shapes, {}, std::move(signature), std::nullopt, false);
}

// `Object.keys` and its kin: the result is a new array that takes `capture` from the argument.
template <class CaptureEffect>
Type object_listing(ShapeRegistry& shapes, Effect param) {
  // The effect on the argument is stated twice, as the positional `param` and as `CaptureEffect`
  // in the aliasing signature, so a caller has to choose a matching pair: Read with
  // ImmutableCapture, or Capture with Capture.
  FunctionSignature signature;
  signature.positional_params = {param};
  signature.return_type = Type::object("BuiltInArray");
  signature.return_value_kind = ValueKind::Mutable;
  AliasingSignatureConfig aliasing;
  aliasing.receiver = "@receiver";
  aliasing.params = {"@object"};
  aliasing.returns = "@returns";
  aliasing.effects = {
      config::Create{"@returns", ValueKind::Mutable, ValueReason::KnownReturnSignature},
      CaptureEffect{"@object", "@returns"},
  };
  signature.aliasing = std::move(aliasing);
  return object_shape::add_function(shapes, {}, std::move(signature), std::nullopt, false);
}

PropertyList default_methods(ShapeRegistry& shapes, std::initializer_list<std::string_view> names) {
  PropertyList out;
  for (auto name : names) out.emplace_back(std::string(name), add_default_method(shapes));
  return out;
}

// The argument's effect is ConditionallyMutateIterator because filling a collection walks its
// iterable, and walking an iterator advances it. The final `true` marks the function as a
// constructor, for use as `new Map(items)`.
Type collection_constructor(ShapeRegistry& shapes, std::string_view result_shape) {
  return function(shapes, {Effect::ConditionallyMutateIterator}, std::nullopt, Type::object(std::string(result_shape)),
                  ValueKind::Mutable, true);
}

}  // namespace

// The registry's own entries hide those of `base`, which may be null. The result points into
// whichever map held the name, so it must not outlive that map or the entry; null means neither
// has it. An empty map is skipped without a lookup.
const Type* GlobalRegistry::get(std::string_view name) const {
  if (!globals.empty()) {
    if (auto it = globals.find(name); it != globals.end()) return &it->second;
  }
  if (base != nullptr && !base->empty()) {
    if (auto it = base->find(name); it != base->end()) return &it->second;
  }
  return nullptr;
}

GlobalList build_default_hook_globals(ShapeRegistry& shapes, GlobalMap& globals) {
  GlobalList out;
  for (const auto& row : HOOK_ROWS) {
    auto type = make_hook_global(shapes, row);
    // The map takes a copy before the next line moves the type into the list, so these two lines
    // cannot be swapped.
    globals.insert_or_assign(std::string(row.global), type);
    out.emplace_back(std::string(row.global), std::move(type));
  }
  return out;
}

// Each `add` writes to `globals`, replacing an earlier entry of the same name, and also to the
// returned list, which later becomes the properties of `globalThis` and `global`. `hooks` must
// already be built, since `Zoruz` is filled from it.
GlobalList build_default_object_globals(ShapeRegistry& shapes, GlobalMap& globals, const GlobalList& hooks) {
  GlobalList out;
  auto add = [&](std::string_view name, Type type) {
    globals.insert_or_assign(std::string(name), type);
    out.emplace_back(std::string(name), std::move(type));
  };
  constexpr Effect COND_MUTATE = Effect::ConditionallyMutate;

  // `keys` yields only strings, so its array does not hold on to mutable parts of the argument and
  // Read is enough. `entries` and `values` hand out the property values themselves, so their
  // arrays capture the argument: changing `Object.values(o)[0]` may change something inside `o`.
  PropertyList object_properties;
  object_properties.emplace_back("keys", object_listing<config::ImmutableCapture>(shapes, Effect::Read));
  object_properties.emplace_back(
      "fromEntries", function(shapes, {COND_MUTATE}, std::nullopt, Type::object("BuiltInObject"), ValueKind::Mutable));
  object_properties.emplace_back("entries", object_listing<config::Capture>(shapes, Effect::Capture));
  object_properties.emplace_back("values", object_listing<config::Capture>(shapes, Effect::Capture));
  add("Object", object_shape::add_object(shapes, std::string("Object"), std::move(object_properties)));

  PropertyList array_properties;
  array_properties.emplace_back(
      "isArray", function(shapes, {Effect::Read}, std::nullopt, Type::primitive(), ValueKind::Primitive));
  // The three positional effects follow `Array.from(items, mapFn, thisArg)`: the iterable may be
  // advanced, and the callback and its `this` may be mutated.
  array_properties.emplace_back(
      "from", function(shapes, {Effect::ConditionallyMutateIterator, COND_MUTATE, COND_MUTATE}, Effect::Read,
                       Type::object("BuiltInArray"), ValueKind::Mutable));
  array_properties.emplace_back("of",
                                function(shapes, {}, Effect::Read, Type::object("BuiltInArray"), ValueKind::Mutable));
  add("Array", object_shape::add_object(shapes, std::string("Array"), std::move(array_properties)));

  auto math_properties = default_methods(shapes, {"max", "min", "trunc", "ceil", "floor", "pow"});
  math_properties.emplace_back("PI", Type::primitive());
  // `Math.random` takes no arguments, hence no rest effect, unlike the two `now` functions below.
  math_properties.emplace_back("random", impure_function(shapes, std::nullopt, "Math.random"));
  add("Math", object_shape::add_object(shapes, std::string("Math"), std::move(math_properties)));

  PropertyList performance_properties;
  performance_properties.emplace_back("now", impure_function(shapes, Effect::Read, "performance.now"));
  add("performance", object_shape::add_object(shapes, std::string("performance"), std::move(performance_properties)));

  PropertyList date_properties;
  date_properties.emplace_back("now", impure_function(shapes, Effect::Read, "Date.now"));
  add("Date", object_shape::add_object(shapes, std::string("Date"), std::move(date_properties)));

  add("console", object_shape::add_object(shapes, std::string("console"),
                                          default_methods(shapes, {"error", "info", "log", "table", "trace", "warn"})));

  for (std::string_view name : {"Boolean", "Number", "String", "parseInt", "parseFloat", "isNaN", "isFinite",
                                "encodeURI", "encodeURIComponent", "decodeURI", "decodeURIComponent"}) {
    add(name, add_default_method(shapes));
  }
  add("Infinity", Type::primitive());
  add("NaN", Type::primitive());
  add("Map", collection_constructor(shapes, "BuiltInMap"));
  add("Set", collection_constructor(shapes, "BuiltInSet"));
  add("WeakMap", collection_constructor(shapes, "BuiltInWeakMap"));
  add("WeakSet", collection_constructor(shapes, "BuiltInWeakSet"));

  // Starts from the hook types already registered, so `Zoruz.useState` and the bare `useState`
  // have the same type instead of two separately built ones.
  PropertyList zoruz_properties(hooks.begin(), hooks.end());
  zoruz_properties.emplace_back("createElement", function(shapes, {}, Effect::Freeze, Type::poly(), ValueKind::Frozen));
  zoruz_properties.emplace_back("cloneElement", function(shapes, {}, Effect::Freeze, Type::poly(), ValueKind::Frozen));
  // Shares the `BuiltInUseRefId` result shape with `useRef`, so both kinds of ref have the same
  // properties.
  zoruz_properties.emplace_back(
      "createRef", function(shapes, {}, Effect::Capture, Type::object("BuiltInUseRefId"), ValueKind::Mutable));
  // The id is needed twice, first to register the shape and then in the type naming it, so it is
  // moved only at the second use.
  auto zoruz_id = object_shape::generate_shape_id();
  object_shape::add_shape(shapes, zoruz_id, std::move(zoruz_properties), std::nullopt);
  add("Zoruz", Type::object(std::move(zoruz_id)));

  add("_jsx", function(shapes, {}, Effect::Freeze, Type::poly(), ValueKind::Frozen));
  return out;
}

// The order matters. Hooks come first because `Zoruz` needs their list, and untyped names come
// before typed ones so that the typed entry wins: `Date` is first Poly, then an object with `now`.
GlobalRegistry build_default_globals(ShapeRegistry& shapes) {
  GlobalRegistry registry;
  auto hooks = build_default_hook_globals(shapes, registry.globals);
  for (auto name : UNTYPED_GLOBALS) registry.insert(std::string(name), Type::poly());
  auto typed = build_default_object_globals(shapes, registry.globals, hooks);
  // The properties are the typed list only, so `globalThis.Math` and `globalThis.Zoruz` resolve,
  // while bare hooks and names that are merely untyped, such as `RegExp`, are not listed. The list
  // is moved on its second use, for `global`.
  registry.insert("globalThis", object_shape::add_object(shapes, std::string("globalThis"), typed));
  registry.insert("global", object_shape::add_object(shapes, std::string("global"), std::move(typed)));
  return registry;
}

// Building the globals adds their shapes to the same registry as the built-in ones, so `shapes`
// may be moved out only after `build_default_globals` has returned.
DefaultShapesAndGlobals default_shapes_and_globals() {
  auto shapes = build_builtin_shapes();
  auto globals = build_default_globals(shapes);
  return DefaultShapesAndGlobals{std::move(shapes.shapes), std::move(globals.globals)};
}

// The tables are built by the first `get()`, not when this object is initialised at startup.
const LazyDefaultShapesAndGlobals DEFAULT_SHAPES_AND_GLOBALS{};

const DefaultShapesAndGlobals& LazyDefaultShapesAndGlobals::get() const {
  // A function-local static: built once, and concurrent first callers wait for the build.
  static const DefaultShapesAndGlobals value = default_shapes_and_globals();
  return value;
}

}  // namespace zoruz_compiler_hir::globals
