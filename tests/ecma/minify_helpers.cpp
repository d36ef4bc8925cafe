/*
 * Programs are compared by behaviour: both texts of a pair run in Node.js, and what they log is
 * compared there, not in C++. The pairs travel as one JSON array over standard input, so a single
 * process serves the whole batch. The script answers with an array of strings in the same order,
 * and that order is what ties a reply to its pair. An empty string means agreement, so a failure
 * on the way has to be reported as non-empty text.
 */
#include "minify_helpers.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace minify_test {

namespace {

// Each program runs in its own context; log() records String(arg) (with typeof) per call, an
// uncaught error records its constructor name.
constexpr const char* runner = R"JS(
const vm = require('vm');
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
function show(v) {
  if (typeof v === 'function') return 'function';
  if (typeof v === 'object' && v !== null) { try { return JSON.stringify(v); } catch (e) { return 'object'; } }
  if (typeof v === 'number' && Object.is(v, -0)) return '-0';
  return typeof v + ':' + String(v);
}
function run(code) {
  const out = [];
  const ctx = vm.createContext({ log: (...a) => out.push(a.map(show).join(' ')) });
  try { new vm.Script(code).runInContext(ctx, { timeout: 5000 }); }
  catch (e) { out.push('threw ' + (e && e.constructor ? e.constructor.name : String(e))); }
  return out.join('\n');
}
const res = input.map(([a, b]) => {
  const x = run(a), y = run(b);
  return x === y ? '' : 'original logs:\n' + x + '\nminified logs:\n' + y;
});
process.stdout.write(JSON.stringify(res));
)JS";

}  // namespace

std::vector<std::string> compare_runs(const std::vector<RunPair>& pairs) {
  std::string input = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) input += ',';
    input += '[';
    // Programs contain quotes, newlines and backslashes, so they are escaped as JSON strings. The
    // pair's name is not sent; callers match results by index.
    support::json::write_json_string(input, pairs[i].original);
    input += ',';
    support::json::write_json_string(input, pairs[i].minified);
    input += ']';
  }
  input += ']';
  testlib::RunOptions o;
  o.input = input;
  std::string out = testlib::run_node(runner, {}, o);
  // Prefilled with a non-empty text, so an early return below still gives one entry per pair and
  // none of them reads as agreement.
  std::vector<std::string> result(pairs.size(), "node gave no reply");
  auto v = support::json::parse(out);
  // The length check also guards the indexing in the loop below.
  if (!v || !v->is_array() || v->as_array().size() != pairs.size()) {
    ADD_FAILURE() << "unreadable reply from node: " << out;
    return result;
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& e = v->as_array()[i];
    result[i] = e.is_string() ? std::string(support::json::view(e.as_string())) : "bad reply";
  }
  return result;
}

}  // namespace minify_test
