/*
 * Runs JavaScript fixtures through the transform and through Node so that tests can compare what
 * the code does, not only how it is printed. Fixtures are written to one JSON file in a temporary
 * directory, a script assembled from the shared prelude and a runner reads that file, and its
 * single JSON reply on stdout is turned back into maps keyed by fixture name. The prelude has to
 * come first, because both runners use its `vm`, `fs`, `show`, `makeLog` and `settle`. Results are
 * keyed by name on both sides, so names within one call must be unique.
 */
#include "transform_harness.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "testlib/testlib.h"

namespace transform_harness {

namespace tf = solvane_graph::transform;

// Builds the input from the flags and returns the transform's result or error untouched. Options
// that `Flags` does not carry, such as `babel`, `worklet` and `zoruz_compiler`, keep their
// defaults here; tests that need them fill a `TransformInput` themselves.
std::expected<tf::TransformOutput, tf::TransformError> run_transform(
    std::string_view source, Flags flags, std::string_view filename,
    const support::OrderedMap<std::string, std::string>* env) {
  tf::TransformInput input;
  input.filename = filename;
  input.source = source;
  // The root and platform are fixed; the default file name `/app/m.js` lies under this root.
  input.project_root = "/app";
  input.platform = "ios";
  input.env = env;
  input.jsx = flags.jsx;
  input.typescript = flags.typescript;
  input.flow = flags.flow;
  input.source_map = flags.source_map;
  input.minify = flags.minify;
  input.zoruz_refresh = flags.zoruz_refresh;
  return tf::transform(input);
}

namespace {

// Shared by both runners: `log`, and a settle step that lets promises and timers finish.
constexpr std::string_view kPrelude = R"JS(
const vm = require('vm');
const fs = require('fs');
const show = (v) => {
  if (typeof v === 'function') return 'function ' + v.name;
  if (typeof v === 'symbol') return String(v);
  if (typeof v === 'bigint') return v.toString() + 'n';
  if (v === undefined) return 'undefined';
  if (Number.isNaN(v)) return 'NaN';
  if (Array.isArray(v)) return v.map(show);
  if (v && typeof v === 'object') {
    if (typeof v.then === 'function') return 'promise';
    const out = {};
    for (const k of Object.keys(v)) out[k] = show(v[k]);
    return out;
  }
  return v;
};
const makeLog = (log) => (...args) => log.push(args.length === 1 ? show(args[0]) : args.map(show));
const settle = () => new Promise((r) => setTimeout(r, 30));
)JS";

// Fixtures run one after another, each waiting at least the 30 ms of `settle`. The names in
// `scope` reach the code through `contextExtensions`, not as parameters. The import helpers are
// null and `_dependencyMap` is empty, so the code has to load modules through plain `require`,
// which knows just the names in `packages`. A peer that fails to compile sets `peerError` and
// leaves its log and exports out. Export keys are sorted before printing, so the order in which a
// compiler defines exports does not matter.
constexpr std::string_view kFactories = R"JS(
const PARAMS = ['global', '_$$_REQUIRE', '_$$_IMPORT_DEFAULT', '_$$_IMPORT_ALL', 'module', 'exports', '_dependencyMap'];
const jsxDEV = (type, props, key, isStatic, source, self) => ({
  type: typeof type === 'string' ? type : (type && (type.displayName || type.name)) || String(type),
  props, key, source: source && [source.lineNumber, source.columnNumber],
});
const runtime = { jsxDEV, Fragment: 'Fragment' };
const hooks = {
  useState: (v) => [typeof v === 'function' ? v() : v, () => {}],
  useEffect: () => {}, useRef: (v) => ({ current: v }), useMemo: (f) => f(), useCallback: (f) => f, memo: (c) => c,
  createElement: (type, props, ...children) => ({ type: typeof type === 'string' ? type : type.name, props, children }),
  Fragment: 'Fragment',
};
const packages = { 'zoruz/jsx-dev-runtime': runtime, 'zoruz': hooks, 'zoruz-dom': hooks, 'dep': { a: 1, default: 'dep-default' } };
const peerCode = (f) => {
  const ts = require('typescript');
  const cjs = (src, fileName) => ts.transpileModule(src, { fileName, compilerOptions: {
    target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.CommonJS, useDefineForClassFields: true,
    esModuleInterop: true } }).outputText;
  if (f.peer === 'ts') return cjs(f.source, f.name + '.ts');
  if (f.peer === 'jsx' || f.peer === 'refresh') {
    const r = require('oxc-transform').transformSync(f.file, f.source, { lang: 'tsx',
      jsx: { runtime: 'automatic', development: true, importSource: 'zoruz', refresh: f.peer === 'refresh' } });
    if (r.errors.length) throw new Error(r.errors.map((e) => e.message).join('; '));
    return cjs(r.code, f.name + '.js');
  }
  throw new Error('unknown peer ' + f.peer);
};
const sorted = (v) => v && typeof v === 'object' && !Array.isArray(v)
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v;
const runFactory = async (name, code, env) => {
    const log = [];
    const scope = {
      log: makeLog(log),
      require: (name) => { if (name in packages) return packages[name]; throw new Error('no module ' + name); },
      process: { env },
      $RefreshReg$: (type, id) => log.push(['$RefreshReg$', id]),
      // The key text is the transform's own; what counts is which functions are signed.
      $RefreshSig$: () => { const sig = (type, key, force) => { if (key !== undefined) log.push(['$RefreshSig$', !!force]); return type; }; return sig; },
    };
    const module = { exports: {} };
    let error;
    try {
      const fn = vm.compileFunction(code, PARAMS, { filename: name, contextExtensions: [scope] });
      fn.call(undefined, globalThis, scope.require, null, null, module, module.exports, []);
      await settle();
    } catch (e) {
      error = (e && e.constructor && e.constructor.name ? e.constructor.name + ': ' : '') + (e && e.message || String(e));
    }
    let exports;
    try { exports = JSON.stringify(sorted(show(module.exports))); } catch (e) { exports = 'unshowable'; }
    return { log: JSON.stringify(log), error, exports };
};
(async () => {
  const fixtures = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const results = {};
  for (const f of fixtures) {
    const r = results[f.name] = await runFactory(f.name, f.code, f.env);
    if (!f.peer) continue;
    let code;
    try { code = peerCode(f); } catch (e) { r.peerError = 'peer: ' + e.message; continue; }
    const p = await runFactory(f.name + ' (peer)', code, f.env);
    r.peerLog = p.log; r.peerError = p.error; r.peerExports = p.exports;
  }
  process.stdout.write(JSON.stringify(results));
})();
)JS";

// The second script argument picks the mode. A module is imported from a `data:` URL and finds
// `log` on `globalThis`, which is replaced for each fixture; a script gets a new context holding
// just `log` and `setTimeout`. A thrown error becomes a last log entry starting with `threw `, so
// there is no separate error field.
constexpr std::string_view kSources = R"JS(
(async () => {
  const fixtures = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const asModule = process.argv[3] === 'module';
  const results = {};
  for (const f of fixtures) {
    const log = [];
    globalThis.log = makeLog(log);
    try {
      if (asModule) await import('data:text/javascript,' + encodeURIComponent(f.code));
      else vm.runInNewContext(f.code, { log: globalThis.log, setTimeout }, { filename: f.name });
      await settle();
    } catch (e) { log.push('threw ' + (e && e.message)); }
    results[f.name] = JSON.stringify(log);
  }
  process.stdout.write(JSON.stringify(results));
})();
)JS";

// Writes the fixtures as a JSON array into `dir` and returns what `write` gives, which callers
// pass to Node as the file argument. The directory must therefore outlive the Node run.
std::string write_fixture_file(const testlib::TempDir& dir, const std::vector<Factory>& items) {
  std::string json = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Factory& f = items[i];
    if (i) json += ",";
    json += "{\"name\":";
    support::json::write_json_string(json, f.name);
    json += ",\"code\":";
    support::json::write_json_string(json, f.code);
    json += ",\"env\":";
    // Inserted as raw JSON, not as a quoted string, so `{"A":"1"}` arrives as an object. The text
    // must be valid JSON, or the whole file fails to parse.
    json += f.runtime_env_json;
    // Without a peer these keys are absent, `f.peer` is undefined in the script, and the peer run
    // is skipped.
    if (!f.peer.empty()) {
      json += ",\"peer\":";
      support::json::write_json_string(json, f.peer);
      json += ",\"source\":";
      support::json::write_json_string(json, f.peer_source);
      json += ",\"file\":";
      support::json::write_json_string(json, f.peer_filename);
    }
    json += "}";
  }
  json += "]";
  return dir.write("fixtures.json", json);
}

}  // namespace

// The output is parsed before any field is read, and each factory becomes one `Outcome`.
std::map<std::string, Outcome> run_factories(const std::vector<Factory>& factories) {
  testlib::TempDir dir;
  std::string file = write_fixture_file(dir, factories);
  std::string out = testlib::run_node(std::string(kPrelude) + std::string(kFactories), {file});
  std::map<std::string, Outcome> results;
  auto parsed = support::json::parse(out);
  // A non-fatal failure with an empty map: a caller that looks up a name with `[]` then sees an
  // empty `log` and no error, so its log expectation fails as well.
  if (!parsed || !parsed->is_object()) {
    ADD_FAILURE() << "node printed no result: " << out;
    return results;
  }
  for (const auto& [key, value] : parsed->as_object()) {
    Outcome o;
    const auto& obj = value.as_object();
    // `JSON.stringify` drops undefined values, so a run without an error has no `error` key and
    // the optional stays empty. The peer fields are missing in the same way when no peer was
    // named.
    if (auto* log = support::json::find_string(obj, "log")) o.log = support::json::view(*log);
    if (auto* ex = support::json::find_string(obj, "exports")) o.exports = support::json::view(*ex);
    if (auto* err = support::json::find_string(obj, "error")) o.error = std::string(support::json::view(*err));
    if (auto* log = support::json::find_string(obj, "peerLog")) o.peer_log = support::json::view(*log);
    if (auto* ex = support::json::find_string(obj, "peerExports")) o.peer_exports = support::json::view(*ex);
    if (auto* err = support::json::find_string(obj, "peerError")) o.peer_error = std::string(support::json::view(*err));
    results.emplace(std::string(key), std::move(o));
  }
  return results;
}

// Reuses the factory file format with just the name and the code set; the `env` written by default
// is ignored by this runner.
std::map<std::string, std::string> run_sources(const std::vector<std::pair<std::string, std::string>>& named_sources,
                                               bool module) {
  testlib::TempDir dir;
  std::vector<Factory> items;
  for (const auto& [name, source] : named_sources) items.push_back({name, source});
  std::string file = write_fixture_file(dir, items);
  std::string out =
      testlib::run_node(std::string(kPrelude) + std::string(kSources), {file, module ? "module" : "script"});
  std::map<std::string, std::string> results;
  auto parsed = support::json::parse(out);
  if (!parsed || !parsed->is_object()) {
    ADD_FAILURE() << "node printed no result: " << out;
    return results;
  }
  // Each value is itself JSON text, such as `[1]`, and is returned unparsed so that it can be
  // compared directly with `Outcome::log`.
  for (const auto& [key, value] : parsed->as_object())
    results.emplace(std::string(key), std::string(support::json::view(value.as_string())));
  return results;
}

}  // namespace transform_harness
