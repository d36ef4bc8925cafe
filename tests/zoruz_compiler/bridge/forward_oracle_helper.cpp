/*
 * Runs sources through the parser and the AST conversion, then lets a Node script judge the
 * outcome. Both paths gather one JSON entry per source that got far enough, send them all in a
 * single Node run and add the reported problems to that source's result. Sources that fail earlier
 * get their problem recorded in C++ and are not sent. The forward path sends the converted file as
 * JSON, while the round trip sends two printed programs. An empty problem list therefore means
 * that no stage objected.
 */
#include "forward_oracle_helper.h"

#include <algorithm>
#include <filesystem>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"

namespace bridge_test {

namespace {

// Each source converted forward and written as JSON, then judged by `script`.
std::vector<OracleResult> judge_converted(const std::vector<OracleSource>& sources, const std::string& script_name) {
  // Sized up front so that each source has a slot at its own index, including those that never
  // reach Node.
  std::vector<OracleResult> results(sources.size());
  boost::json::array input;
  // Maps positions in Node's answer back to source indices. If source 1 of three is rejected, sent
  // is {0, 2}, and answer 1 belongs to results[2].
  std::vector<std::size_t> sent;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const OracleSource& source = sources[i];
    results[i].name = source.name;
    ecma::ParseOptions options;
    options.syntax = source.flow ? ecma::Syntax::FlowJsx : ecma::Syntax::Tsx;
    options.goal = ecma::Goal::Module;
    ecma::Comments comments;
    auto ast = ecma::parse_program(source.code, options, &comments);
    if (!ast) {
      results[i].problems.push_back("our parser rejects it: " + ast.error().display());
      continue;
    }
    const auto* module = ast->program.get<ecma::Module>();
    // The last argument is false because only the converted file is needed here; no source nodes
    // are kept.
    auto converted = zoruz_compiler_bridge::convert_ast::convert_module(*module, source.code, comments, false);
    auto written = zoruz_compiler_ast::json::write_file(converted.file);
    if (!written) {
      results[i].problems.push_back("the converted file does not write: " + written.error().message);
      continue;
    }
    boost::json::object entry;
    entry["name"] = source.name;
    entry["code"] = source.code;
    entry["dialect"] = source.flow ? "flow" : "ts";
    entry["ours"] = std::move(*written);
    input.push_back(std::move(entry));
    sent.push_back(i);
  }
  // With nothing to judge, Node is not started.
  if (sent.empty()) return results;
  const std::string script = testlib::read_file(testlib::source_dir() + "/tests/zoruz_compiler/bridge/" + script_name);
  testlib::RunOptions options;
  options.input = boost::json::serialize(input);
  // Has to follow the serialization above, because it moves the tree out of input.
  zoruz_compiler_ast::dispose_json(boost::json::value(std::move(input)));
  const boost::json::value out = boost::json::parse(testlib::run_node(script, {}, options));
  const auto& list = out.as_array();
  for (std::size_t k = 0; k < sent.size() && k < list.size(); ++k)
    for (const auto& problem : list[k].as_object().at("problems").as_array())
      results[sent[k]].problems.emplace_back(problem.as_string());
  return results;
}

}  // namespace

std::vector<OracleResult> compare_with_babel(const std::vector<OracleSource>& sources) {
  return judge_converted(sources, "forward_oracle.js");
}

std::vector<OracleResult> compare_through_generator(const std::vector<OracleSource>& sources) {
  return judge_converted(sources, "generator_oracle.js");
}

// Unlike the forward comparisons, this needs no JSON form of the AST: both sides are printed by
// the same printer, and the script compares the two texts.
std::vector<OracleResult> compare_round_trip(const std::vector<OracleSource>& sources) {
  std::vector<OracleResult> results(sources.size());
  boost::json::array input;
  std::vector<std::size_t> sent;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const OracleSource& source = sources[i];
    results[i].name = source.name;
    ecma::ParseOptions options;
    options.syntax = source.flow ? ecma::Syntax::FlowJsx : ecma::Syntax::Tsx;
    options.goal = ecma::Goal::Module;
    ecma::Comments comments;
    auto ast = ecma::parse_program(source.code, options, &comments);
    if (!ast) {
      results[i].problems.push_back("our parser rejects it: " + ast.error().display());
      continue;
    }
    ecma::PrintOptions print_options;
    print_options.flow = source.flow;
    const auto* module = ast->program.get<ecma::Module>();
    // Passing true keeps the source nodes, which the reverse conversion takes below; without it
    // the optional dereferenced there would be empty.
    auto converted = zoruz_compiler_bridge::convert_ast::convert_module(*module, source.code, comments, true);
    zoruz_compiler_bridge::convert_ast_reverse::ReverseInput reverse_input;
    // These are pointers into converted, so it must stay alive and unmoved until convert_program
    // returns.
    reverse_input.source_nodes = &*converted.source_nodes;
    reverse_input.await_using_spans = &converted.await_using_spans;
    auto back = zoruz_compiler_bridge::convert_ast_reverse::convert_program(converted.file.program, reverse_input);
    if (!back) {
      results[i].problems.push_back("does not convert back: " + back.error());
      continue;
    }
    // Both programs are printed with the same options, so a difference between them stems from the
    // conversions and not from print settings.
    const ecma::Printed direct = ecma::print_program(ast->program, print_options);
    const ecma::Printed printed = ecma::print_program(back->ast.program, print_options);
    // This does not drop the source: it is still sent, so its result can hold this problem along
    // with the script's.
    if (!printed.ok()) results[i].problems.push_back("the way back holds invalid nodes");
    boost::json::object entry;
    entry["name"] = source.name;
    entry["direct"] = direct.code;
    entry["back"] = printed.code;
    entry["flow"] = source.flow;
    input.push_back(std::move(entry));
    sent.push_back(i);
  }
  if (sent.empty()) return results;
  const std::string script =
      testlib::read_file(testlib::source_dir() + "/tests/zoruz_compiler/bridge/roundtrip_oracle.js");
  testlib::RunOptions options;
  options.input = boost::json::serialize(input);
  const boost::json::value out = boost::json::parse(testlib::run_node(script, {}, options));
  const auto& list = out.as_array();
  for (std::size_t k = 0; k < sent.size() && k < list.size(); ++k)
    for (const auto& problem : list[k].as_object().at("problems").as_array())
      results[sent[k]].problems.emplace_back(problem.as_string());
  return results;
}

// Names are paths with the dir prefix cut off, so dir + name gives the full path again. A dir
// without a trailing slash leaves one at the front of the name: "/m/lib" and "/m/lib/a.ts" give
// "/a.ts".
std::vector<OracleSource> corpus_sources(const std::string& dir, const std::string& suffix, bool flow) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    // The length check comes first because the subtraction is unsigned and would wrap for paths
    // shorter than the suffix. For "a.js.flow" and ".js.flow" the comparison starts at 9 - 8 = 1.
    if (entry.is_regular_file() && path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      paths.push_back(path);
  }
  // Directory iteration has no specified order; sorting makes the result order repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<OracleSource> out;
  for (const std::string& path : paths) out.push_back({path.substr(dir.size()), testlib::read_file(path), flow});
  return out;
}

}  // namespace bridge_test
