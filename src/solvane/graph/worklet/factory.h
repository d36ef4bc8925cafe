#pragma once
// The pieces of the worklet transform: cutting a function into its parts, and generating the
// factory expression the zoruz-native-worklets runtime reads. Private to the worklet transform
// (and its tests); the transform's entry is worklet.h.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "solvane/graph/worklet/worklet.h"

namespace solvane_graph::worklet {

// Names never captured into a closure: the globals the UI runtime has itself.
inline constexpr std::string_view WORKLET_GLOBALS[] = {
    "__esModule",
    "globalThis",
    "Infinity",
    "NaN",
    "undefined",
    "eval",
    "isFinite",
    "isNaN",
    "parseFloat",
    "parseInt",
    "decodeURI",
    "decodeURIComponent",
    "encodeURI",
    "encodeURIComponent",
    "escape",
    "unescape",
    "Object",
    "Function",
    "Boolean",
    "Symbol",
    "Error",
    "AggregateError",
    "EvalError",
    "RangeError",
    "ReferenceError",
    "SyntaxError",
    "TypeError",
    "URIError",
    "InternalError",
    "Number",
    "BigInt",
    "Math",
    "Date",
    "String",
    "RegExp",
    "Array",
    "Int8Array",
    "Uint8Array",
    "Uint8ClampedArray",
    "Int16Array",
    "Uint16Array",
    "Int32Array",
    "Uint32Array",
    "BigInt64Array",
    "BigUint64Array",
    "Float32Array",
    "Float64Array",
    "Map",
    "Set",
    "WeakMap",
    "WeakSet",
    "ArrayBuffer",
    "SharedArrayBuffer",
    "DataView",
    "Atomics",
    "JSON",
    "WeakRef",
    "FinalizationRegistry",
    "Iterator",
    "AsyncIterator",
    "Promise",
    "GeneratorFunction",
    "AsyncGeneratorFunction",
    "Generator",
    "AsyncGenerator",
    "AsyncFunction",
    "Reflect",
    "Proxy",
    "Intl",
    "null",
    "this",
    "global",
    "window",
    "self",
    "console",
    "performance",
    "arguments",
    "require",
    "fetch",
    "XMLHttpRequest",
    "WebSocket",
    "queueMicrotask",
    "requestAnimationFrame",
    "cancelAnimationFrame",
    "setTimeout",
    "clearTimeout",
    "setImmediate",
    "clearImmediate",
    "_WORKLET",
    "_IS_FABRIC",
    "_log",
    "_toString",
    "_scheduleOnJS",
    "_makeShareableClone",
    "true",
    "false",
};

bool is_worklet_global(std::string_view name);

// What the generator takes for one worklet. The nodes live in the arena the parts were made
// with.
struct WorkletParts {
  ecma::Vec<ecma::Pat> params;
  ecma::BlockStmt body;  // without the leading "worklet" directive
  std::optional<std::string> name;
  // Kept only when the body itself awaits (or uses `for await`) / yields: without the
  // keyword such a body does not parse.
  bool is_async = false;
  bool is_generator = false;
};

// The state of one module's worklet transform.
struct Workletizer {
  std::string location;
  std::string plugin_version;
  std::uint32_t counter = 0;
  bool typescript = false;
  bool jsx = false;
  bool flow = false;
  ecma::transforms::JsxPragmas jsx_pragmas;
  ecma::Arena* arena = nullptr;    // the module's arena: factories are allocated here
  ecma::Arena* scratch = nullptr;  // parts and temporary trees
};

// The factory call that replaces one worklet. Fails only when the factory text does not parse
// back, which leaves no usable worklet. With `lazy_closure` the closure object reads each
// captured name through a getter, when the runtime reads it, not when the factory runs: a
// hoisted declaration's factory runs before the names it captures are initialised.
std::expected<ecma::Expr, WorkletError> build_factory(Workletizer& state, WorkletParts parts,
                                                      std::optional<std::string_view> name, bool lazy_closure = false);

// Parts of a function whose body starts with the directive (the directive is removed from the
// function's own body); none otherwise.
std::optional<WorkletParts> function_parts(Workletizer& state, ecma::Function& function,
                                           std::optional<std::string_view> name);
// Parts of an arrow with a block body that starts with the directive (removed); none otherwise.
std::optional<WorkletParts> arrow_parts(Workletizer& state, ecma::ArrowExpr& arrow);
// Parts of a callback handed to an auto-workletizing API: any function expression with a body
// or arrow; the source expression is left untouched.
std::optional<WorkletParts> callback_parts(Workletizer& state, const ecma::Expr& expr);

// Removes a leading "worklet" directive from the block; true when there was one.
bool take_worklet_directive(ecma::BlockStmt& body);

// `const name = value;`
ecma::Stmt const_declaration(ecma::Arena& arena, std::string_view name, ecma::Expr value);

bool is_gesture_builder(std::string_view name);

// The 64-bit code hash the runtime keys worklets by.
std::uint64_t worklet_hash(std::string_view code);

// The base name made safe as an identifier, then "_w" and the counter: onScroll_w3.
std::string worklet_name(std::string_view base, std::uint32_t counter);

}  // namespace solvane_graph::worklet
