/*
 * Turns source texts into lowered functions that tests can compare as text. load_inputs runs one
 * script over all sources and pairs each output line with its source, and read_input fills that
 * Input with a scope table and a statement, or with an error. lower_input takes the function
 * declaration out of an Input and goes through lower_function to lower_node, which does the
 * lowering. A refused input or a failed lowering ends up in Lowered::text, so a text comparison
 * shows the cause.
 */
#include "lowering_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "support/json.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/lowering/build_hir.h"
#include "zoruz_compiler/lowering/hir_builder.h"

namespace lowering_test {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace sc = zoruz_compiler_ast::scope;
using hir::environment::Environment;

namespace {

// Text outside the six names, "Block" included, gives Block; an unknown kind is not reported.
sc::ScopeKind scope_kind(std::string_view kind) {
  if (kind == "Program") return sc::ScopeKind::Program;
  if (kind == "Function") return sc::ScopeKind::Function;
  if (kind == "Class") return sc::ScopeKind::Class;
  if (kind == "Switch") return sc::ScopeKind::Switch;
  if (kind == "Catch") return sc::ScopeKind::Catch;
  if (kind == "For") return sc::ScopeKind::For;
  return sc::ScopeKind::Block;
}

sc::BindingKind binding_kind(std::string_view kind) {
  if (kind == "var") return sc::BindingKind::Var;
  if (kind == "let") return sc::BindingKind::Let;
  if (kind == "const") return sc::BindingKind::Const;
  if (kind == "param") return sc::BindingKind::Param;
  if (kind == "module") return sc::BindingKind::Module;
  if (kind == "hoisted") return sc::BindingKind::Hoisted;
  return sc::BindingKind::Local;
}

// to_number accepts each way the library stores a number, and a double holds every 32-bit value
// exactly. The value must lie within 0 to 4294967295, since casting a double outside that range is
// undefined.
std::uint32_t as_u32(const boost::json::value& v) { return static_cast<std::uint32_t>(v.to_number<double>()); }

}  // namespace

// No entry carries an id that is read here, so the numbers in "parent", "scope" and "refs" must
// match ids that follow from the order of adding. Keep the arrays' order, and keep scopes before
// bindings before references.
void read_scope_table(const boost::json::object& o, sc::ScopeInfo& scopes) {
  for (const auto& s : o.at("scopes").as_array()) {
    const auto& so = s.as_object();
    std::optional<ast::AstScopeId> parent;
    if (!so.at("parent").is_null()) parent = ast::AstScopeId{as_u32(so.at("parent"))};
    scopes.add_scope(parent, scope_kind(so.at("kind").as_string()), as_u32(so.at("start")), as_u32(so.at("end")));
  }
  for (const auto& b : o.at("bindings").as_array()) {
    const auto& bo = b.as_object();
    std::optional<sc::ImportBindingData> import;
    // Only a binding with a "source" member is passed on as an import; for the others the optional
    // stays empty.
    if (const auto* source = bo.if_contains("source")) {
      sc::ImportBindingData data;
      data.source = std::string(source->as_string());
      const auto kind = bo.at("import").as_string();
      data.kind = kind == "default"     ? sc::ImportBindingKind::Default
                  : kind == "namespace" ? sc::ImportBindingKind::Namespace
                                        : sc::ImportBindingKind::Named;
      if (const auto* imported = bo.if_contains("imported")) data.imported = std::string(imported->as_string());
      import = data;
    }
    scopes.add_binding(ast::AstScopeId{as_u32(bo.at("scope"))}, std::string(bo.at("name").as_string()),
                       binding_kind(bo.at("kind").as_string()), std::string(bo.at("type").as_string()),
                       as_u32(bo.at("start")), import);
  }
  // Each reference is a pair: [40, 3] ties the number 40 to binding 3.
  for (const auto& r : o.at("refs").as_array()) {
    scopes.add_reference(as_u32(r.as_array()[0]), ast::BindingId{as_u32(r.as_array()[1])});
  }
}

namespace {

// The scope table is read before "fn" is looked at, so an input without a function still has its
// scopes. When "ok" is false, only the error is set.
void read_input(const boost::json::value& line, Input& input) {
  const auto& o = line.as_object();
  if (!o.at("ok").as_bool()) {
    input.error = std::string(o.at("error").as_string());
    return;
  }
  read_scope_table(o, input.scopes);
  if (o.at("fn").is_null()) {
    input.error = "no function declaration";
    return;
  }
  auto statement = ast::json::read_statement(o.at("fn"));
  if (!statement) {
    input.error = "read: " + statement.error().message;
    return;
  }
  input.function = std::move(*statement);
}

}  // namespace

// The result has one Input per source, in the same order, whatever fails, so callers may index
// both lists together.
std::vector<Input> load_inputs(const std::string& schema_dump, const std::vector<std::string>& sources) {
  testlib::TempDir dir;
  boost::json::array array;
  for (const auto& s : sources) array.emplace_back(s);
  const std::string in = dir.write("sources.json", support::json::to_compact(boost::json::value(array)));
  const std::string out = dir / "out.jsonl";
  testlib::RunOptions options;
  options.env.emplace_back("NODE_PATH", testlib::corpus_dir() + "/node_modules");
  options.timeout_seconds = 300;
  auto r =
      testlib::run({testlib::node_exe(), "--stack-size=6000",
                    testlib::source_dir() + "/tests/zoruz_compiler/lowering/lowering_input.js", schema_dump, in, out},
                   options);
  std::vector<Input> inputs(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) inputs[i].source = sources[i];
  if (!r.ok()) {
    ADD_FAILURE() << "lowering_input.js failed: " << r.err;
    return inputs;
  }
  std::ifstream file(out, std::ios::binary);
  std::string line;
  // Line i belongs to source i. If the output ends early, the remaining inputs keep just their
  // source, and lower_input then answers "input error: " with nothing after it.
  for (std::size_t i = 0; i < sources.size() && std::getline(file, line); ++i) {
    auto value = support::json::parse(line);
    if (!value) {
      inputs[i].error = "bad JSON line";
      // A bad line still uses up its index, so later lines stay with their own sources.
      continue;
    }
    read_input(*value, inputs[i]);
  }
  return inputs;
}

Lowered lower_function(const ast::FunctionDeclaration& fn, const sc::ScopeInfo& scopes, const Prepare& prepare) {
  return lower_node(&fn, scopes, prepare);
}

Lowered lower_node(zoruz_compiler_lowering::build_hir::FunctionNode fn, const sc::ScopeInfo& scopes,
                   const Prepare& prepare) {
  Lowered out;
  // The environment lives on the heap, so its address stays the same when the Lowered is moved.
  out.env = std::make_unique<Environment>(Environment::with_config(hir::environment::EnvironmentConfig{}));
  if (prepare) prepare(*out.env);
  auto result = zoruz_compiler_lowering::build_hir::lower(fn, scopes, *out.env);
  // Recorded errors are copied before the result is tested, so a failed lowering reports them too.
  for (const auto& item : out.env->errors.details) {
    out.reasons.push_back(
        std::string(zoruz_compiler_diagnostics::category_name(zoruz_compiler_diagnostics::item_category(item))) + ": " +
        zoruz_compiler_diagnostics::item_reason(item));
  }
  if (!result) {
    // Each reason brings its own leading space: reasons a and b give "error: a b".
    out.text = "error:";
    for (const auto& item : result.error().details) out.text += " " + zoruz_compiler_diagnostics::item_reason(item);
    return out;
  }
  // Printing and checking come first, because the function is moved out of the result afterwards.
  out.text = print_function(*out.env, *result);
  out.problems = check_hir(*out.env, *result);
  out.fn = std::move(*result);
  return out;
}

Lowered lower_input(const Input& input, const Prepare& prepare) {
  if (!input.function) {
    // The early returns leave env null and fn empty; text alone tells what happened.
    Lowered out;
    out.text = "input error: " + input.error;
    return out;
  }
  const auto* known = std::get_if<ast::KnownStatement>(&*input.function);
  const auto* fn = known ? ast::node_if<ast::FunctionDeclaration>(known) : nullptr;
  if (fn == nullptr) {
    Lowered out;
    out.text = "input error: not a function declaration";
    return out;
  }
  return lower_function(*fn, input.scopes, prepare);
}

}  // namespace lowering_test
