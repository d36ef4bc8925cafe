// The real pipeline over the sources of the e2e fixture app: every discovered function compiles,
// and a module with one gets its compiled program.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver_harness.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace app_test_file {

namespace {

namespace br = zoruz_compiler_bridge;
namespace program = zoruz_compiler::entrypoint::program;
namespace imports = zoruz_compiler::entrypoint::imports;

TEST(FixtureApp, EveryFunctionCompiles) {
  const std::filesystem::path root = testlib::source_dir() + "/tests/e2e/fixtures/app";
  std::vector<std::string> names;
  std::vector<std::string> sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".jsx" && ext != ".ts" && ext != ".tsx")) continue;
    // Names and sources grow together, so the same index later labels the module loaded from that
    // source.
    names.push_back(entry.path().lexically_relative(root).string());
    sources.push_back(testlib::read_file(entry.path().string()));
  }
  // An empty or filtered-out directory would let the loop below pass without checking anything.
  ASSERT_FALSE(sources.empty());
  auto modules = driver_test::load_modules(sources);
  std::size_t compiled = 0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto& module = modules[i];
    if (!module.error.empty()) continue;  // Flow sources: Babel here parses TypeScript
    auto options = br::default_plugin_options();
    options.filename = names[i];
    options.source_code = module.source;
    options.debug_logging = true;
    options.enable_timing = true;
    // Discovery runs separately with its own context to give the expected number of functions;
    // compile_program receives only the options and must arrive at the same number.
    imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
    const auto discovered = program::discover_functions(module.file.program, module.scopes, context);
    ASSERT_TRUE(discovered);
    auto result = program::compile_program(module.file, module.scopes, options);
    const auto* success = std::get_if<br::CompileSuccess>(&result);
    ASSERT_TRUE(success);
    // A compiled program is returned exactly when discovery found a function; otherwise the result
    // carries no program.
    EXPECT_EQ(success->ast.has_value(), !discovered->empty());
    std::size_t successes = 0;
    // Only success and debug events are acceptable. The failures raised here are not fatal, so the
    // remaining events and modules are still checked and reported.
    for (const auto& event : success->events) {
      if (std::holds_alternative<br::CompileSuccessEvent>(event)) {
        ++successes;
      } else if (const auto* error = std::get_if<br::CompileErrorInFunctionEvent>(&event)) {
        ADD_FAILURE() << error->detail.category << ": " << error->detail.reason;
      } else if (!std::holds_alternative<br::DebugEvent>(event)) {
        ADD_FAILURE() << "event " << br::event_tag(event);
      }
    }
    // Each discovered function must yield one success event, so a function skipped without an
    // error is also caught.
    EXPECT_EQ(successes, discovered->size());
    compiled += successes;
  }
  // Modules with a parse error are skipped, so this makes sure that at least one function was
  // really compiled.
  EXPECT_GT(compiled, 0u);
}

}  // namespace

}  // namespace app_test_file
