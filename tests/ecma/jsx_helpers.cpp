/*
 * Turns JSX sources into printed JavaScript and compares what that code does when run with what
 * the oracle's output does. The tree, marks, source registry and comments live for one transform
 * call; parsing fills the comments, which later passes and the printer share. The comparison
 * gathers the fixtures into one JSON array, hands it to a Node harness and checks the records that
 * come back.
 */
#include "jsx_helpers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "ecma/ast/source.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/jsx.h"
#include "ecma/transforms/refresh.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace jsx_test {

using namespace ecma;

std::string transform(std::string_view filename, std::string_view source, const Options& options) {
  hygiene::HygieneScope scope;
  for (int i = 0; i < options.extra_marks; ++i) (void)Mark::fresh();
  SourceRegistry registry;
  const SourceFile& file = registry.add_file(std::string(filename), std::string(source));
  Comments comments;
  ParseOptions popts;
  popts.syntax = Syntax::EsJsx;
  auto ast = parse_program(file, popts, &comments);
  EXPECT_TRUE(ast.has_value()) << source << "\n" << (ast ? "" : ast.error().display());
  if (!ast) return {};
  Program& program = ast->program;
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  hygiene::resolve(program, {unresolved, top, false});
  transforms::JsxPragmas pragmas = transforms::read_jsx_pragmas(program, comments);
  bool module = is_module(program);
  // Refresh works on the tree while it still holds JSX, so it must come before the JSX pass. A
  // script skips it even when the option is on.
  if (options.refresh && module) transforms::refresh(program, ast->arena, {unresolved, top, &comments, source});
  transforms::JsxOptions jopts;
  jopts.filename = filename;
  jopts.sources = &registry;
  jopts.comments = &comments;
  jopts.unresolved_mark = unresolved;
  jopts.top_level_mark = top;
  jopts.module = module;
  jopts.pragmas = pragmas;
  transforms::jsx(program, ast->arena, jopts);
  // Renaming waits until both passes have added their identifiers, and parentheses are restored
  // last, on the final tree.
  hygiene::apply_hygiene(program, ast->arena);
  transforms::fix_parens(program, ast->arena, &comments);
  PrintOptions print;
  print.comments = &comments;
  return print_program(program, print);
}

void expect_same_as_oracle(const std::vector<Fixture>& fixtures, bool refresh) {
  std::string input = "[";
  for (const Fixture& f : fixtures) {
    std::string ours = transform(f.filename, f.source, {refresh});
    // A size above 1 means an entry already follows the bracket, so commas fall only between
    // entries.
    if (input.size() > 1) input += ',';
    input += "{\"name\":" + support::json::to_json_string(f.name) +
             ",\"filename\":" + support::json::to_json_string(f.filename) +
             ",\"source\":" + support::json::to_json_string(f.source) +
             ",\"ours\":" + support::json::to_json_string(ours) + ",\"refresh\":" + (refresh ? "true" : "false") +
             ",\"keys\":" + (f.keys ? "true" : "false") + "}";
  }
  input += "]";
  std::string harness = testlib::read_file(testlib::source_dir() + "/tests/ecma/jsx_harness.js");
  testlib::RunOptions ro;
  ro.input = input;
  std::string out = testlib::run_node(harness, {}, ro);
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(out, ec);
  // If the harness fails, its raw output is shown and the function returns before reading an array
  // that is not there.
  ASSERT_FALSE(ec) << out;
  ASSERT_EQ(v.as_array().size(), fixtures.size());
  for (const auto& r : v.as_array()) {
    const auto& o = r.as_object();
    // Comparing serialized text also makes the order of object keys count.
    std::string ours = boost::json::serialize(o.at("ours"));
    std::string oracle = boost::json::serialize(o.at("oxc"));
    EXPECT_EQ(ours, oracle) << "fixture " << o.at("name").as_string() << "\n--- ours:\n"
                            << o.at("ourCode").as_string() << "\n--- oxc:\n"
                            << o.at("oxcCode").as_string();
    // Two sides failing with the same error would compare equal, so an error on our side fails
    // separately.
    EXPECT_EQ(o.at("ours").as_object().count("error"), 0u) << o.at("name").as_string();
  }
}

}  // namespace jsx_test
