#include <gtest/gtest.h>

#include "ecma/print/printer.h"
#include "parse_helper.h"
#include "zoruz_compiler/bridge/apply_renames.h"

namespace apply_renames_test_file {

namespace {

using zoruz_compiler_bridge::RenameRecord;
using zoruz_compiler_bridge::apply_renames::apply_renames;

struct Rename {
  const char* old_name;
  const char* new_name;
  const char* at;  // the declaring identifier: the first place this text occurs
};

struct Case {
  const char* source;
  std::vector<Rename> renames;
  const char* expected;  // the source, printed after the renames
};

std::string printed(const bridge_test::Parsed& parsed) {
  auto out = ecma::print_program(parsed.ast.program);
  EXPECT_TRUE(out.ok());
  return out.code;
}

TEST(Renames, ApplyToEveryUseAndKeepTheInterface) {
  const Case cases[] = {
      {"let a = 1; use(a); function f() { return a + 1; }",
       {{"a", "b", "a ="}},
       "let b = 1; use(b); function f() { return b + 1; }"},
      {"const a = 1; const x = { a };", {{"a", "b", "a ="}}, "const b = 1; const x = { a: b };"},
      {"const { a } = obj; use(a);", {{"a", "b", "a }"}}, "const { a: b } = obj; use(b);"},
      {"function f({ a = 1 }) { return a; }", {{"a", "b", "a ="}}, "function f({ a: b = 1 }) { return b; }"},
      // Imported and exported names belong to the other module and to this one's users.
      {"import { a } from 'm'; use(a);", {{"a", "b", "a }"}}, "import { a as b } from 'm'; use(b);"},
      {"import { x as a } from 'm'; use(a);", {{"a", "b", "a }"}}, "import { x as b } from 'm'; use(b);"},
      {"const a = 1; export { a };", {{"a", "b", "a ="}}, "const b = 1; export { b as a };"},
      {"const a = 1; export { a as pub };", {{"a", "b", "a ="}}, "const b = 1; export { b as pub };"},
      {"const a = 1; export { a } from 'm';", {{"a", "b", "a ="}}, "const b = 1; export { a } from 'm';"},
      // Member properties, keys and labels never change; JSX names do.
      {"const A = 1; o.A = { A: A }; A: for (;;) break A; <A></A>;",
       {{"A", "B", "A ="}},
       "const B = 1; o.A = { A: B }; A: for (;;) break A; <B></B>;"},
      // No change: position 0, an old name that differs, a later record for the same start wins.
      {"let a = 1; use(a);", {{"a", "b", nullptr}}, "let a = 1; use(a);"},
      {"let a = 1; use(a);", {{"z", "b", "a ="}}, "let a = 1; use(a);"},
      {"let a = 1; use(a);", {{"a", "b", "a ="}, {"a", "c", "a ="}}, "let c = 1; use(c);"},
      // An inner binding of the same name keeps its own name.
      {"let a = 1; function g(a) { return a; } use(a);",
       {{"a", "b", "a ="}},
       "let b = 1; function g(a) { return a; } use(b);"},
  };
  for (const Case& c : cases) {
    const std::string source = c.source;
    auto parsed = bridge_test::parse_module(source);
    std::vector<RenameRecord> renames;
    for (const Rename& r : c.renames) {
      const std::uint32_t start = r.at ? static_cast<std::uint32_t>(source.find(r.at)) + 1 : 0;
      renames.push_back(RenameRecord{r.old_name, r.new_name, start});
    }
    auto* module = parsed.ast.program.get<ecma::Module>();
    apply_renames(*module, parsed.ast.arena, renames);
    auto expected = bridge_test::parse_module(c.expected);
    EXPECT_EQ(printed(parsed), printed(expected)) << c.source;
    if (std::string_view(c.source) != c.expected) {
      EXPECT_NE(printed(parsed), printed(bridge_test::parse_module(c.source))) << c.source;
    }
  }
}

}  // namespace

}  // namespace apply_renames_test_file
