// The rewriting walks of the apply step: plain and gated replacement of a function by its start,
// and the memo-cache rename, each printed by @babel/generator.
#include <gtest/gtest.h>

#include "driver_harness.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace replace_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace program = zoruz_compiler::entrypoint::program;

// The tests pick entries by position, so a new source must not shift them. Entry 7 belongs to the
// rename test, and `replaced` has to stay last because `compiled` reads it through `back()`.
const std::vector<std::string> SOURCES = {
    "export default function A(x: number): string { return 1; }",
    "const f = (a) => a;",
    "export default function () { return 1; }",
    "export default function App() { return 1; } // after",
    "export function App() { return 1; }",
    "/* before */ function App() { return 1; }",
    "const g = memo(function inner() { return 1; });",
    "function A() { useMemoCache(1); const f = () => useMemoCache(2); return <b "
    "x={useMemoCache}>{useMemoCache(3)}</b>; }\n"
    "function g(useMemoCache) { let useMemoCache2 = useMemoCache; }",
    "function replaced() { return 2; }",
};

class Sources : public ::testing::Environment {
 public:
  void SetUp() override { driver_test::preload(SOURCES); }
};
// GoogleTest takes ownership of the environment, so nothing deletes it here. The variable exists
// for its initialiser, which registers the environment before `main` starts the tests.
[[maybe_unused]] const auto* const sources_environment = ::testing::AddGlobalTestEnvironment(new Sources);

// The compiled function: `replaced`'s name, parameters and body.
program::CodegenFunction compiled() {
  auto module = driver_test::load_module(SOURCES.back());
  const auto& f =
      *std::get<ast::NodeBox<ast::FunctionDeclaration>>(std::get<ast::KnownStatement>(module.file.program.body[0]));
  program::CodegenFunction out;
  // `f` refers into `module`, which ends with this function, so the three parts are copied out.
  // Other fields of the result keep their defaults.
  out.id = f.id;
  out.params = f.params;
  out.body = f.body;
  return out;
}

// The start of the first function found in the module's first statement.
std::uint32_t function_start(const ast::Statement& statement) {
  // Statements catch declarations, bare or exported. Expressions catch functions nested in an
  // initialiser or a call. Returning true ends the walk, so the first match wins: for `const g =
  // memo(function inner() ...)` the start is 15, and for `const f = (a) => a;` it is 10.
  struct Finder : ast::visitor::MutVisitor {
    std::optional<std::uint32_t> start;
    bool visit_statement(ast::Statement& s) {
      auto* k = std::get_if<ast::KnownStatement>(&s);
      if (!k) return false;
      const ast::FunctionDeclaration* f = ast::node_if<ast::FunctionDeclaration>(k);
      // The default export may hold something other than a function declaration. `f` is then null
      // and the walk goes on.
      if (auto* d = std::get_if<ast::ExportDefaultDeclaration>(k))
        f = ast::node_if<ast::FunctionDeclaration>(&*d->declaration);
      if (auto* n = ast::node_if<ast::ExportNamedDeclaration>(k); n && n->declaration)
        f = ast::node_if<ast::FunctionDeclaration>(&**n->declaration);
      if (f) start = f->base.start;
      return f != nullptr;
    }
    bool visit_expression(ast::Expression& e) {
      if (auto* f = ast::node_if<ast::FunctionExpression>(&e)) start = f->base.start;
      if (auto* f = ast::node_if<ast::ArrowFunctionExpression>(&e)) start = f->base.start;
      return start.has_value();
    }
  } finder;
  // The walk wants a mutable statement, so it runs on a copy, whose nodes carry the same offsets.
  auto copy = statement;
  (void)ast::visitor::walk_statement_mut(finder, copy);
  // When no function is found the result is the largest 32-bit value, 4294967295.
  return finder.start.value_or(~0u);
}

std::string printed(const ast::File& file) { return driver_test::print_files({&file})[0]; }

// Covers a declaration, an arrow and a function expression. All three lose their own parameters
// and annotations. The two `function` forms also take the name `replaced`, while the arrow has no
// place for a name and trades its expression body for a block.
TEST(ReplaceFnVisitor, SwapsSignatureAndBody) {
  const auto fn = compiled();
  std::vector<ast::File> files;
  for (std::size_t i : {0, 1, 6}) {
    auto module = driver_test::load_module(SOURCES[i]);
    program::ReplaceFnVisitor visitor(fn, function_start(module.file.program.body[0]));
    EXPECT_EQ(ast::visitor::walk_statement_mut(visitor, module.file.program.body[0]), true) << SOURCES[i];
    files.push_back(std::move(module.file));
  }
  // The addresses are taken only after the loop, since a growing vector may move its elements.
  const auto out = driver_test::print_files({&files[0], &files[1], &files[2]});
  EXPECT_EQ(out[0], "export default function replaced() {\n  return 2;\n}");
  EXPECT_EQ(out[1], "const f = () => {\n  return 2;\n};");
  EXPECT_EQ(out[2], "const g = memo(function replaced() {\n  return 2;\n});");
  // Nothing matches another start.
  auto module = driver_test::load_module(SOURCES[0]);
  // No function starts at 12345, so the walk runs to its end and reports false, which differs from
  // an empty result.
  program::ReplaceFnVisitor visitor(fn, 12345);
  EXPECT_EQ(ast::visitor::walk_statement_mut(visitor, module.file.program.body[0]), false);
}

TEST(ReplaceWithGatedVisitor, DeclarationsBecomeConstants) {
  ast::Identifier gate;
  gate.base.node_type = "Identifier";
  gate.name = "gated";
  const ast::Expression gated(gate);
  std::vector<ast::File> files;
  // Entry 4 comes twice: the sixth round strips its name to reach the fallback.
  for (std::size_t i : {2, 3, 4, 5, 6, 4}) {
    auto module = driver_test::load_module(SOURCES[i]);
    auto& statement = module.file.program.body[0];
    const auto start = function_start(statement);
    // `start` was read beforehand, and clearing the name leaves the offset alone, so the visitor
    // still matches.
    if (files.size() == 5) {
      // An exported declaration without a name.
      auto& named = *std::get<ast::NodeBox<ast::ExportNamedDeclaration>>(std::get<ast::KnownStatement>(statement));
      std::get<ast::FunctionDeclaration>(**named.declaration).id.reset();
    }
    program::ReplaceWithGatedVisitor visitor(gated, start);
    EXPECT_EQ(ast::visitor::walk_statement_mut(visitor, statement), true) << SOURCES[i];
    files.push_back(std::move(module.file));
  }
  std::vector<const ast::File*> pointers;
  for (const auto& f : files) pointers.push_back(&f);
  const auto out = driver_test::print_files(pointers);
  // A nameless default export keeps its `export default` and only swaps the value. A named one
  // turns into a `const`, which cannot stand after `export default`. Comments before and after the
  // statement survive.
  EXPECT_EQ(out[0], "export default gated;");
  EXPECT_EQ(out[1], "const App = gated; // after");
  EXPECT_EQ(out[2], "export const App = gated;");
  EXPECT_EQ(out[3], "/* before */\nconst App = gated;");
  EXPECT_EQ(out[4], "const g = memo(gated);");
  // A `const` needs a name, so a declaration without one becomes `anonymous`.
  EXPECT_EQ(out[5], "export const anonymous = gated;");
}

// Matching goes by the whole name and not by scope. In `g` the parameter keeps its name as a
// binding, yet the read of it in the initialiser becomes `_c`. `useMemoCache2` is left alone.
TEST(RenameIdentifiers, ReferencesOnly) {
  auto module = driver_test::load_module(SOURCES[7]);
  for (auto& statement : module.file.program.body)
    EXPECT_TRUE(program::rename_identifiers(statement, "useMemoCache", "_c"));
  EXPECT_EQ(printed(module.file),
            "function A() {\n  _c(1);\n  const f = () => _c(2);\n  return <b x={_c}>{_c(3)}</b>;\n}\n"
            "function g(useMemoCache) {\n  let useMemoCache2 = _c;\n}");
}

}  // namespace

}  // namespace replace_test_file
