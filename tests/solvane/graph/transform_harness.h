#pragma once
// Runs transformed modules as module-factory bodies in one Node.js process: each body is
// compiled with vm.compileFunction under the seven factory parameter names and called with a
// fresh `module`, with stubs for `require` (the JSX dev runtime and a few packages), the refresh
// globals, `log` (records its arguments) and `process.env`.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/graph/transform/transform.h"
#include "support/ordered_map.h"

namespace transform_harness {

struct Flags {
  bool jsx = false;
  bool typescript = false;
  bool flow = false;
  bool source_map = false;
  bool minify = false;
  bool zoruz_refresh = false;
};

// The transform of one module with the given flags (and build environment).
std::expected<solvane_graph::transform::TransformOutput, solvane_graph::transform::TransformError> run_transform(
    std::string_view source, Flags flags = {}, std::string_view filename = "/app/m.js",
    const support::OrderedMap<std::string, std::string>* env = nullptr);

struct Factory {
  std::string name;
  std::string code;
  // Exposed to the module as `process.env` at run time.
  std::string runtime_env_json = "{}";
  // When set, a peer also compiles `peer_source` to CommonJS and its output runs the same way:
  // "ts" (typescript's transpileModule), "jsx" and "refresh" (oxc-transform's TypeScript and
  // JSX output, the automatic dev runtime from "zoruz", with refresh registration for
  // "refresh"; then typescript's CommonJS conversion).
  std::string peer = {};
  std::string peer_source = {};
  std::string peer_filename = "/app/fixture.js";
};

struct Outcome {
  // The JSON text of the recorded `log` calls (one entry per call: its one argument, or the
  // array of its arguments), after pending promises and timers settled.
  std::string log;
  // The compile or run error, when there was one.
  std::optional<std::string> error;
  // JSON of `module.exports` (keys sorted) with functions named, as far as JSON can show it.
  std::string exports;
  // The same three for the peer's output, when a peer was named.
  std::string peer_log;
  std::optional<std::string> peer_error;
  std::string peer_exports;
};

// One Node process for all factories; keys are the factory names.
std::map<std::string, Outcome> run_factories(const std::vector<Factory>& factories);

// Runs plain source text in Node (as an ES module when `module`, else as a script) with the
// same `log` and returns the JSON text of the log: the oracle for plain ES fixtures.
std::map<std::string, std::string> run_sources(const std::vector<std::pair<std::string, std::string>>& named_sources,
                                               bool module);

}  // namespace transform_harness
