/*
 * Supports tests that run the compiler's program entry on real JavaScript. Sources go in batches
 * to a Node script that parses them, and each returned JSON line is rebuilt into a Module with its
 * syntax tree, comments and scopes. In the other direction, trees are written back to JSON and
 * handed to the same script to be printed or executed. A stand-alone compile step that leaves
 * function bodies as they are, apart from an optional cache declaration, lets the surrounding
 * driver be tested by itself. Sources announced through preload are parsed together with the first
 * uncached source that load_module is asked for.
 */
#include "driver_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "lowering_harness.h"
#include "support/json.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"

namespace driver_test {

namespace ast = zoruz_compiler_ast;
namespace sc = zoruz_compiler_ast::scope;
namespace json = boost::json;
namespace program = zoruz_compiler::entrypoint::program;

namespace {

// Reading through double accepts a JSON number whether it was parsed as an integer or as floating
// point, and double holds each 32-bit value exactly.
std::uint32_t u32(const json::value& v) { return static_cast<std::uint32_t>(v.to_number<double>()); }

// Reports trouble through module.error, not by failing the test; load_module checks that field. A
// statement that can't be read ends the work there, with the earlier statements already in the
// body.
void read_module(const json::value& line, Module& module) {
  const auto& o = line.as_object();
  if (!o.at("ok").as_bool()) {
    module.error = std::string(o.at("error").as_string());
    return;
  }
  lowering_test::read_scope_table(o, module.scopes);
  const auto& file = o.at("file").as_object();
  const auto& program_value = file.at("program").as_object();
  for (const auto& statement : program_value.at("body").as_array()) {
    auto read = ast::json::read_statement(statement);
    if (!read) {
      module.error = "read: " + read.error().message;
      return;
    }
    module.file.program.body.push_back(std::move(*read));
  }
  // Directives and comments through a block of their own.
  json::object block;
  // The reader used here works on statements, so the directives are placed in an otherwise empty
  // block and taken out of the result. file_json uses the same detour for writing.
  block["type"] = "BlockStatement";
  block["body"] = json::array();
  block["directives"] = program_value.contains("directives") ? program_value.at("directives") : json::array();
  auto directives = ast::json::read_statement(json::value(block));
  if (directives)
    if (auto* known = std::get_if<ast::KnownStatement>(&*directives))
      module.file.program.directives = std::get<ast::BlockStatement>(*known).directives;
  if (const auto* comments = file.if_contains("comments")) {
    for (const auto& c : comments->as_array()) {
      const auto& co = c.as_object();
      ast::CommentData data;
      data.value = std::string(co.at("value").as_string());
      data.start = u32(co.at("start"));
      data.end = u32(co.at("end"));
      const auto& loc = co.at("loc").as_object();
      auto position = [&](const json::value& p) {
        return ast::Position{u32(p.at("line")), u32(p.at("column")), std::nullopt};
      };
      data.loc = ast::SourceLocation{position(loc.at("start")), position(loc.at("end")), {}};
      // Both alternatives are built from the same CommentData, so the index decides: 0 for block
      // comments, 1 for the rest.
      if (co.at("type").as_string() == "CommentBlock")
        module.file.comments.emplace_back(std::in_place_index<0>, std::move(data));
      else
        module.file.comments.emplace_back(std::in_place_index<1>, std::move(data));
    }
  }
  // The program node is assembled here and not read from JSON, so its id and start offset are set
  // by hand.
  module.file.program.base.node_id = 0;
  module.file.program.base.start = 0;
}

std::string tool() { return testlib::source_dir() + "/tests/zoruz_compiler/entrypoint/driver_tool.js"; }

// NODE_PATH has to stay the first environment entry, because run_programs rewrites env[0] to put
// further directories in front.
testlib::RunOptions node_options(const std::string& extra_node_path) {
  testlib::RunOptions options;
  std::string node_path = testlib::corpus_dir() + "/node_modules";
  options.env.emplace_back("NODE_PATH", node_path);
  options.timeout_seconds = 300;
  (void)extra_node_path;
  return options;
}

}  // namespace

// Starts one Node process for the whole batch. Results are matched by position: line i of the
// output belongs to sources[i].
std::vector<Module> load_modules(const std::vector<std::string>& sources) {
  testlib::TempDir dir;
  json::array array;
  for (const auto& s : sources) array.emplace_back(s);
  const std::string in = dir.write("sources.json", support::json::to_compact(json::value(array)));
  const std::string out = dir / "out.jsonl";
  auto r = testlib::run({testlib::node_exe(), tool(), "parse",
                         std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", in, out},
                        node_options(""));
  std::vector<Module> modules(sources.size());
  // The source is stored before the outcome is known, since load_module uses it as the cache key
  // even for a module that failed.
  for (std::size_t i = 0; i < sources.size(); ++i) modules[i].source = sources[i];
  if (!r.ok()) {
    ADD_FAILURE() << "driver_tool.js parse failed: " << r.err;
    // Still returns one entry per source, so callers may index the result after the recorded
    // failure.
    return modules;
  }
  std::ifstream file(out, std::ios::binary);
  std::string line;
  for (std::size_t i = 0; i < sources.size() && std::getline(file, line); ++i) {
    auto value = support::json::parse(line);
    if (!value) {
      modules[i].error = "bad JSON line";
      continue;
    }
    read_module(*value, modules[i]);
  }
  return modules;
}

namespace {
// A function-local static, so the cache is created on first use and lasts for the rest of the
// process. The queue in pending works the same way.
std::map<std::string, Module>& preloaded() {
  static std::map<std::string, Module> modules;
  return modules;
}
std::vector<std::string>& pending() {
  static std::vector<std::string> sources;
  return sources;
}
}  // namespace

// Only queues; nothing is parsed until load_module needs a source that is not cached yet.
void preload(const std::vector<std::string>& sources) {
  for (const auto& s : sources)
    if (!preloaded().contains(s)) pending().push_back(s);
}

Module load_module(const std::string& source) {
  if (!pending().empty() && !preloaded().contains(source)) {
    // Empties the queue while taking it, so the batch is not parsed again on the next call. The
    // requested source is usually queued already and then appears twice in the batch; emplace
    // below keeps the first result for a key.
    auto sources = std::exchange(pending(), {});
    sources.push_back(source);
    // The key is copied before the module is moved from, because the map's pair initialises its
    // first member before its second.
    for (auto& module : load_modules(sources)) preloaded().emplace(module.source, std::move(module));
  }
  if (auto found = preloaded().find(source); found != preloaded().end()) {
    EXPECT_EQ(found->second.error, "") << source;
    // Returned by value, so a test may change its module without touching the cached one.
    return found->second;
  }
  // Reached when the source is not cached and nothing is queued; this result is not added to the
  // cache.
  auto modules = load_modules({source});
  EXPECT_EQ(modules[0].error, "") << source;
  return std::move(modules[0]);
}

// Counterpart of read_module, for the statements and directives; comments are not written. A
// statement that can't be written is recorded as a test failure and left out.
json::value file_json(const ast::File& file) {
  json::array body;
  for (const auto& statement : file.program.body) {
    auto written = ast::json::write_statement(statement);
    if (!written) {
      ADD_FAILURE() << "write: " << written.error().message;
      continue;
    }
    body.push_back(std::move(*written));
  }
  ast::BlockStatement holder;
  holder.directives = file.program.directives;
  json::value directives = json::array();
  if (auto written = ast::json::write_block_statement(holder))
    if (const auto* d = written->as_object().if_contains("directives")) directives = *d;
  json::object program_object;
  program_object["type"] = "Program";
  program_object["sourceType"] = "module";
  program_object["body"] = std::move(body);
  program_object["directives"] = std::move(directives);
  json::object out;
  out["type"] = "File";
  out["program"] = std::move(program_object);
  return out;
}

// Executes the programs in one Node process and returns one Run per program, in the same order. An
// entry keeps its default values when the process fails or its line is missing or unreadable.
std::vector<Run> run_programs(const std::vector<json::value>& programs, const std::string& extra_node_path) {
  testlib::TempDir dir;
  json::array array(programs.begin(), programs.end());
  const std::string in = dir.write("programs.json", support::json::to_compact(json::value(array)));
  const std::string out = dir / "out.jsonl";
  auto options = node_options(extra_node_path);
  // The programs themselves resolve the stub packages (and the test's own) first.
  std::string node_path = testlib::source_dir() + "/tests/e2e/fixtures/packages";
  if (!extra_node_path.empty()) node_path = extra_node_path + ":" + node_path;
  // Node searches these directories from left to right. With an extra path of /x the order is /x,
  // then the stub packages, then the corpus's node_modules.
  options.env[0].second = node_path + ":" + options.env[0].second;
  auto r = testlib::run({testlib::node_exe(), tool(), "run", in, out}, options);
  std::vector<Run> runs(programs.size());
  if (!r.ok()) {
    ADD_FAILURE() << "driver_tool.js run failed: " << r.err;
    return runs;
  }
  std::ifstream file(out, std::ios::binary);
  std::string line;
  for (std::size_t i = 0; i < programs.size() && std::getline(file, line); ++i) {
    auto value = support::json::parse(line);
    // Skips the entry but still advances i, which keeps the later results next to their programs.
    if (!value) continue;
    const auto& o = value->as_object();
    runs[i] = {std::string(o.at("code").as_string()), std::string(o.at("stdout").as_string()),
               std::string(o.at("stderr").as_string()), static_cast<int>(o.at("status").to_number<double>())};
  }
  return runs;
}

// Sends the files through run_programs with the print flag set. If a file produced error output,
// its string starts with "error: " and holds that output in place of code.
std::vector<std::string> print_files(const std::vector<const ast::File*>& files) {
  std::vector<json::value> programs;
  for (const auto* file : files) {
    json::object o;
    o["file"] = file_json(*file);
    o["print"] = true;
    programs.emplace_back(std::move(o));
  }
  std::vector<std::string> out;
  for (auto& run : run_programs(programs))
    out.push_back(run.stderr_text.empty() ? run.code : "error: " + run.stderr_text);
  return out;
}

// Lists the functions found as name:type pairs separated by spaces, in queue order, with "-" for a
// function without a name. That lets a test compare the whole discovery with one string.
std::string discovered(const Module& module, const std::string& mode) {
  auto options = zoruz_compiler_bridge::default_plugin_options();
  options.compilation_mode = mode;
  zoruz_compiler::entrypoint::imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  auto queue = program::discover_functions(module.file.program, module.scopes, context);
  if (!queue) return "walk error";
  std::string out;
  for (const auto& f : *queue) {
    if (!out.empty()) out += " ";
    out += f.name.value_or("-") + ":" + std::string(zoruz_compiler_hir::display(f.fn_type));
  }
  return out;
}

// Builds a compile result from the function's own parameters, flags and body, so differences in
// the final program come from the driver and not from compilation.
program::CodegenFunction identity_function(const program::DiscoveredFunction& function, std::uint32_t memo_slots) {
  program::CodegenFunction out;
  ast::visit_node(
      [&](const auto* f) {
        using F = std::decay_t<decltype(*f)>;
        out.params = f->params;
        out.generator = f->generator;
        out.is_async = f->is_async;
        // Has to be decided at compile time: the lambda is instantiated for each node type, and an
        // arrow's body is a variant while the other branch assigns the body directly as a block.
        if constexpr (std::is_same_v<F, ast::ArrowFunctionExpression>) {
          if (const auto* block = std::get_if<ast::BlockStatement>(&*f->body)) {
            out.body = *block;
          } else {
            // An arrow with an expression body gets a block that returns it, so x => x + 1 becomes
            // { return x + 1; }.
            ast::ReturnStatement ret;
            ret.argument = ast::NodeBox<ast::Expression>(*std::get<ast::NodeBox<ast::Expression>>(*f->body));
            out.body.body.emplace_back(ast::KnownStatement(std::move(ret)));
          }
        } else {
          out.id = f->id;
          out.body = f->body;
        }
      },
      function.node);
  out.body.base.node_type = "BlockStatement";
  // With 4 slots this puts const $ = useMemoCache(4); in front of the body. With 0 the body stays
  // unchanged.
  if (memo_slots > 0) {
    ast::Identifier cache;
    cache.name = "useMemoCache";
    ast::CallExpression call;
    call.callee = ast::NodeBox<ast::Expression>(ast::Expression(std::move(cache)));
    ast::NumericLiteral n;
    n.value = memo_slots;
    call.arguments.emplace_back(std::move(n));
    ast::Identifier slot;
    slot.base.node_type = "Identifier";
    slot.name = "$";
    ast::VariableDeclarator declarator;
    declarator.base.node_type = "VariableDeclarator";
    declarator.id = ast::PatternLike(std::move(slot));
    declarator.init = ast::NodeBox<ast::Expression>(ast::Expression(std::move(call)));
    ast::VariableDeclaration declaration;
    declaration.kind = ast::VariableDeclarationKind::Const;
    declaration.declarations.push_back(std::move(declarator));
    // Inserted at the very beginning, so $ is declared before any statement of the original body.
    out.body.body.insert(out.body.body.begin(), ast::Statement(ast::KnownStatement(std::move(declaration))));
    out.memo_slots_used = memo_slots;
  }
  // Falls back on the name found during discovery when the node gave no id. Only declarations
  // receive it; arrows and other unnamed expressions stay without one.
  if (!out.id && function.name) {
    ast::Identifier id;
    id.base.node_type = "Identifier";
    id.name = *function.name;
    if (function.kind == program::FunctionKind::Declaration) out.id = std::move(id);
  }
  return out;
}

program::CompileFunction identity_compile(std::uint32_t memo_slots) {
  // Captures the slot count by value, so the returned function stays valid after this call ends.
  // Scopes, output mode, configuration and context are ignored.
  return [memo_slots](const program::DiscoveredFunction& function, const sc::ScopeInfo&, program::CompilerOutputMode,
                      const program::EnvironmentConfig&, zoruz_compiler::entrypoint::imports::ProgramContext&)
             -> program::CompilerResult<program::CodegenFunction> { return identity_function(function, memo_slots); };
}

}  // namespace driver_test
