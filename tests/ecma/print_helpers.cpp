/*
 * Checks a code generator by parsing, printing and reparsing JavaScript, and gathers the files
 * that such checks run on. The single-source check is the core: the corpus sweep runs it twice per
 * parsable file and collects its error texts, where an empty text means success. The source-map
 * check takes its own path: it prints with token recording, writes code and map to a temporary
 * directory, and hands one job list to a Node script. File lists are sorted before use, because
 * both bulk checks select by index.
 */
#include "print_helpers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testlib/testlib.h"

#include "ecma/ast/dump.h"
#include "support/json_text.h"
#include "support/unicode.h"

#include <gtest/gtest.h>

namespace print_test {

// Stops at the first stage that fails, so `error` names one cause. `printed` is set before the
// later checks and stays available when they fail.
RoundTrip round_trip(std::string_view source, const ecma::ParseOptions& options, bool minify, bool with_comments) {
  RoundTrip r;
  ecma::Comments comments;
  auto first = ecma::parse_program(source, options, with_comments ? &comments : nullptr);
  if (!first) {
    r.error = "source does not parse: " + first.error().display();
    return r;
  }
  ecma::PrintOptions po;
  po.minify = minify;
  po.flow = ecma::syntax_is_flow(options.syntax);
  po.comments = with_comments ? &comments : nullptr;
  r.printed = ecma::print_program(first->program, po).code;
  if (!support::unicode::is_valid_utf8(r.printed)) {
    r.error = "printed text is not UTF-8";
    return r;
  }
  // The printed text keeps the goal the source was parsed with.
  ecma::ParseOptions again = options;
  again.goal = ecma::is_module(first->program) ? ecma::Goal::Module : ecma::Goal::Script;
  ecma::Comments comments2;
  auto second = ecma::parse_program(r.printed, again, with_comments ? &comments2 : nullptr);
  if (!second) {
    r.error = "printed text does not parse: " + second.error().display() + "\n--- printed:\n" + r.printed;
    return r;
  }
  std::string a = ecma::dump_tree(first->program);
  std::string b = ecma::dump_tree(second->program);
  if (a != b) {
    r.error = "trees differ: " + ecma::first_difference(a, b) + "\n--- printed:\n" + r.printed.substr(0, 4000);
    return r;
  }
  // The second tree is printed with the comments its own parse collected, while the other options
  // stay the same so the two texts are comparable.
  po.comments = with_comments ? &comments2 : nullptr;
  std::string twice = ecma::print_program(second->program, po).code;
  if (twice != r.printed) {
    size_t i = 0;
    while (i < twice.size() && i < r.printed.size() && twice[i] == r.printed[i]) ++i;
    // Starts the excerpt up to 80 bytes before the difference: i = 100 gives 20, i = 30 gives 0.
    // When one text is a prefix of the other, i is the shorter length, so `from` is within both
    // and substr cannot throw.
    size_t from = i > 80 ? i - 80 : 0;
    r.error = "second printing differs at byte " + std::to_string(i) + ":\n--- first:\n" + r.printed.substr(from, 200) +
              "\n--- second:\n" + twice.substr(from, 200);
  }
  return r;
}

ecma::Goal goal_for(std::string_view name) {
  if (name.ends_with(".module.js")) return ecma::Goal::Module;
  return ecma::Goal::Script;
}

// Binary mode keeps line breaks as stored. An empty file gives an empty string; nullopt means it
// could not be opened.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

namespace fs = std::filesystem;

std::string support_json_string(std::string_view s) { return support::json::to_json_string(s); }

// Appends to `out`, and a missing directory adds nothing. Only the last suffix counts, so
// `a.module.js` is taken as `.js`.
void collect(const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    auto ext = it->path().extension().string();
    if (ext == ".js" || ext == ".mjs" || ext == ".cjs") out.push_back(it->path().string());
  }
}

}  // namespace

std::vector<std::string> test262_pass_files() {
  std::vector<std::string> out;
  collect(fs::path(testlib::corpus_dir()) / "node_modules/test262-parser-tests/pass", out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> corpus_files() {
  fs::path nm = fs::path(testlib::corpus_dir()) / "node_modules";
  std::vector<std::string> out;
  for (const char* pkg : {"lodash-es", "three", "rxjs", "date-fns", "zod", "d3/dist", "vue/dist"})
    collect(nm / pkg, out);
  // Added without an existence check; if it is absent, the bulk checks skip it when reading fails.
  out.push_back((nm / "typescript/lib/typescript.js").string());
  std::sort(out.begin(), out.end());
  return out;
}

// `stride` must be at least 1: with 10 files, 4 selects indexes 0, 4 and 8. Unreadable or
// oversized files are not counted, while rejected ones count in both `files` and `unparsable`.
Sweep sweep_round_trip(const std::vector<std::string>& files, std::size_t stride, bool test262, std::size_t max_bytes) {
  Sweep s;
  for (std::size_t i = 0; i < files.size(); i += stride) {
    auto text = read_file(files[i]);
    if (!text || text->size() > max_bytes) continue;
    ++s.files;
    ecma::ParseOptions o;
    o.goal = test262 ? goal_for(files[i]) : ecma::Goal::Auto;
    {
      // Parsing once up front keeps sources the parser rejects out of `failures`.
      ecma::Comments probe;
      if (!ecma::parse_program(*text, o, &probe)) {
        ++s.unparsable;
        continue;
      }
    }
    for (bool minify : {false, true}) {
      RoundTrip r = round_trip(*text, o, minify, !minify);
      if (!r.error.empty())
        s.failures.push_back(files[i] + (minify ? " [minified]: " : " [plain]: ") + r.error.substr(0, 3000));
    }
  }
  return s;
}

std::string check_maps(const std::vector<std::string>& files, std::size_t stride, std::size_t max_bytes) {
  testlib::TempDir dir;
  std::string jobs;
  for (std::size_t i = 0; i < files.size(); i += stride) {
    auto text = read_file(files[i]);
    if (!text || text->size() > max_bytes) continue;
    ecma::SourceFile file(files[i], *text, 1);
    ecma::Comments comments;
    auto ast = ecma::parse_program(file, ecma::ParseOptions{}, &comments);
    if (!ast) continue;
    std::vector<ecma::TokenMapping> tokens;
    ecma::PrintOptions po;
    po.comments = &comments;
    po.mappings = &tokens;
    std::string code = ecma::print_program(ast->program, po).code;
    // The map the oracle decodes is written straight from the recorded tokens; it must be the
    // text the list of source-map tokens gives.
    std::string mappings;
    ecma::append_source_map_mappings(mappings, tokens, file);
    if (mappings != sourcemap::encode_mappings(ecma::to_source_map_tokens(tokens, file)))
      ADD_FAILURE() << "mappings written from the recorded tokens differ for " << files[i];
    // Mappings consist of base64 digits, commas and semicolons, so they need no JSON escaping.
    std::string map = "{\"version\":3,\"sources\":[\"source.js\"],\"names\":[],\"mappings\":\"" + mappings + "\"}";
    // The index is unique within a run, so files sharing a base name do not overwrite each other.
    std::string stem = std::to_string(i);
    std::string gen = dir.write(stem + ".js", code);
    std::string mp = dir.write(stem + ".map", map);
    jobs += "{\"source\":" + support_json_string(files[i]) + ",\"generated\":" + support_json_string(gen) +
            ",\"map\":" + support_json_string(mp) + "}\n";
  }
  std::string list = dir.write("jobs.txt", jobs);
  testlib::RunOptions ro;
  ro.timeout_seconds = 1800;
  auto r = testlib::run(
      {testlib::node_exe(), testlib::source_dir() + "/tests/ecma/print_map_check.js", testlib::corpus_dir(), list}, ro);
  if (!r.ok()) {
    ADD_FAILURE() << "map check failed: " << r.err;
    return {};
  }
  return r.out;
}

}  // namespace print_test
