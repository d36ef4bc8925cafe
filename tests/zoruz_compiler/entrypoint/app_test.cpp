// The real pipeline, with the stand-in passes, over the sources of the e2e fixture app: every
// discovered function compiles up to code generation, whose Todo keeps the module unchanged.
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

TEST(FixtureApp, EveryFunctionEndsInTheCodeGenerationTodo) {
  const std::filesystem::path root = testlib::source_dir() + "/tests/e2e/fixtures/app";
  std::vector<std::string> names;
  std::vector<std::string> sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".jsx" && ext != ".ts" && ext != ".tsx")) continue;
    names.push_back(entry.path().lexically_relative(root).string());
    sources.push_back(testlib::read_file(entry.path().string()));
  }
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
    imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
    const auto discovered = program::discover_functions(module.file.program, module.scopes, context);
    ASSERT_TRUE(discovered);
    auto result = program::compile_program(module.file, module.scopes, options);
    const auto* success = std::get_if<br::CompileSuccess>(&result);
    ASSERT_TRUE(success);
    EXPECT_FALSE(success->ast);
    std::size_t todos = 0;
    for (const auto& event : success->events) {
      const auto* error = std::get_if<br::CompileErrorInFunctionEvent>(&event);
      EXPECT_TRUE(error) << "event " << br::event_tag(event);
      if (error && error->detail.reason == "Code generation is not available yet") ++todos;
    }
    EXPECT_EQ(todos, discovered->size());
    compiled += todos;
  }
  EXPECT_GT(compiled, 0u);
}

}  // namespace

}  // namespace app_test_file
