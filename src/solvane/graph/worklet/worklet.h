#pragma once
// The worklet transform: functions marked with the "worklet" directive, and the callbacks handed
// to the auto-workletizing APIs, become factory calls that the zoruz-native-worklets runtime
// reads (closure, hash, plugin version, code text and location).
#include <expected>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/transforms/jsx.h"

namespace solvane_graph::worklet {

struct WorkletizeOptions {
  bool typescript = false;
  bool jsx = false;
  // A Flow module: worklet code is re-parsed and its types stripped with the Flow syntax.
  bool flow = false;
  // The module's own JSX pragmas: JSX in a worklet's code is converted as the module's is.
  ecma::transforms::JsxPragmas jsx_pragmas;
  // The module's file name, embedded into every factory's init data.
  std::string_view filename;
  std::string_view plugin_version = "0.8.3";
};

// A worklet that could not be generated. The display text names the file and the worklet.
struct WorkletError {
  std::string message;
  const std::string& display() const { return message; }
  bool operator==(const WorkletError&) const = default;
};

// Rewrites every worklet of the program in place; new nodes are allocated in `arena`, the
// arena that owns the program. On failure the program may be partly rewritten and must not be
// printed.
std::expected<void, WorkletError> workletize(ecma::Program& program, ecma::Arena& arena,
                                             const WorkletizeOptions& options);

}  // namespace solvane_graph::worklet
