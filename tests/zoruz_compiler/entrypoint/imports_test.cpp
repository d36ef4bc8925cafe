// The program context's names and imports: unique names, import requests and how they are
// written into a program (printed by @babel/generator), the runtime module and the blocklist.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unordered_set>

#include "driver_harness.h"
#include "zoruz_compiler/entrypoint/imports.h"

namespace imports_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace imports = zoruz_compiler::entrypoint::imports;
namespace br = zoruz_compiler_bridge;

// The cases need a fresh context each, because new_uid records the names it hands out and import
// requests stay in the context. Sharing one would make a result depend on the cases before it.
imports::ProgramContext make_context() {
  return imports::ProgramContext(br::default_plugin_options(), std::nullopt, std::nullopt, {}, false);
}

TEST(NewUid, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string expected;
  };
  // Names with "use" and then an upper-case letter or digit keep their start and count from _0.
  // The others drop their leading underscores, take a single one, and count from 2. So "__x" with
  // "__x", "_x" and "_x2" taken tries "_x", then "_x2", and ends at "_x3". Digits at the end of a
  // name stay: "x1" gives "_x1".
  const std::vector<Case> cases = {
      {"useFoo", {}, "useFoo"},
      {"useFoo", {"useFoo", "useFoo_0"}, "useFoo_1"},
      {"use", {"use"}, "_use"},
      {"usefoo", {"usefoo"}, "_usefoo"},
      {"use1", {"use1"}, "use1_0"},
      {"__x", {"__x", "_x", "_x2"}, "_x3"},
      {"x1", {"x1"}, "_x1"},
      {"_", {"_"}, "_2"},
      {"_c", {}, "_c"},
      {"_c", {"_c"}, "_c2"},
  };
  for (const auto& c : cases) {
    auto context = make_context();
    context.uid_known_names.insert(c.taken.begin(), c.taken.end());
    EXPECT_EQ(context.new_uid(c.name), c.expected) << c.name;
    // The name handed out must itself become known, or a second request could get it again.
    EXPECT_TRUE(context.uid_known_names.contains(c.expected));
  }
}

// Repeated requests against a plain search from the first suffix on every call, with names taken
// between the requests.
TEST(NewUid, RepeatedRequestsMatchAFreshSearchEachTime) {
  auto context = make_context();
  std::unordered_set<std::string> known;
  // Both sets must gain the same names, or the two searches would part for reasons that have
  // nothing to do with new_uid.
  auto take = [&](const std::string& name) {
    context.uid_known_names.insert(name);
    known.insert(name);
  };
  auto fresh = [&](const std::string& name) {
    std::string result = name;
    // The size check guards name[3], and the cast is needed because isupper is undefined for a
    // negative char.
    if (name.size() > 3 && name.starts_with("use") && std::isupper(static_cast<unsigned char>(name[3]))) {
      for (int i = 0; known.contains(result); ++i) result = name + "_" + std::to_string(i);
    } else if (known.contains(name)) {
      // A name of underscores alone would make substr throw here, so the requested names must hold
      // another character.
      const std::string base = name.substr(name.find_first_not_of('_'));
      result = "_" + base;
      for (int i = 2; known.contains(result); ++i) result = "_" + base + std::to_string(i);
    }
    known.insert(result);
    return result;
  };
  // These leave gaps ahead of the counters: the fourth "useFoo" request, at step 9, has to pass
  // over useFoo_2 and gets useFoo_3.
  take("_x3");
  take("useFoo_2");
  // "x", "_x" and "__x" share the base "x", so once taken they compete for the same numbered
  // names.
  const char* names[] = {"useFoo", "x", "__x", "useFoo", "_x", "x"};
  for (int step = 0; step < 90; ++step) {
    const std::string name = names[step % 6];
    // Every fifth step from step 2 takes a name, by turns of the x and the useFoo form. Step 2
    // takes _x6, so the request at step 10 goes from _x5 to _x7; a counter remembered between
    // calls must still check each candidate.
    if (step % 5 == 2) take(step % 2 ? "useFoo_" + std::to_string(step / 2 + 3) : "_x" + std::to_string(step / 2 + 5));
    EXPECT_EQ(context.new_uid(name), fresh(name)) << step;
  }
}

TEST(AddImportSpecifier, KeepsTheFirstLocalName) {
  auto context = make_context();
  // With "_c" taken, the wished local name cannot be used as it is and becomes "_c2".
  context.uid_known_names.insert("_c");
  const auto first = context.add_import_specifier("m", "c", "_c");
  // Module and imported name identify a request, so the new wish "other" is ignored and no second
  // binding is made.
  const auto second = context.add_import_specifier("m", "c", "other");
  EXPECT_EQ(first, (imports::ImportSpecifierBinding{"_c2", "m", "c"}));
  EXPECT_EQ(second, first);
  // Without a wished name, the imported name serves as the local one.
  EXPECT_EQ(context.add_import_specifier("m", "gate", std::nullopt).name, "gate");
}

TEST(RuntimeModule, ByTarget) {
  EXPECT_EQ(imports::get_zoruz_compiler_runtime_module(br::VersionTarget{"18"}), "zoruz-compiler-runtime");
  EXPECT_EQ(imports::get_zoruz_compiler_runtime_module(br::VersionTarget{"17"}), "zoruz-compiler-runtime");
  // A later version or an empty string is no error: both get the same module as 19.
  for (const char* version : {"19", "20", ""})
    EXPECT_EQ(imports::get_zoruz_compiler_runtime_module(br::VersionTarget{version}), "zoruz/compiler-runtime");
  EXPECT_EQ(imports::get_zoruz_compiler_runtime_module(br::CustomTarget{"donor", "own-runtime"}), "own-runtime");
}

TEST(AddImportsToProgram, ReuseOrderAndScriptForm) {
  struct Case {
    std::string source;
    std::vector<std::pair<std::string, std::string>> requests;  // module, specifier
    bool script = false;
    std::string expected;
  };
  // A declaration takes new specifiers only when it is a value import without a default or
  // namespace binding; a bare `import "m"` qualifies too. Otherwise a new declaration goes to the
  // top of the program and the existing one stays as written.
  const std::vector<Case> cases = {
      {"import { useState } from \"zoruz\";\nuseState;",
       {{"zoruz", "useEffect"}},
       false,
       "import { useState, useEffect } from \"zoruz\";\nuseState;"},
      {"import Zoruz, { useState } from \"zoruz\";",
       {{"zoruz", "useEffect"}},
       false,
       "import { useEffect } from \"zoruz\";\nimport Zoruz, { useState } from \"zoruz\";"},
      {"import * as R from \"zoruz\";",
       {{"zoruz", "useEffect"}},
       false,
       "import { useEffect } from \"zoruz\";\nimport * as R from \"zoruz\";"},
      {"import type { X } from \"zoruz\";",
       {{"zoruz", "useEffect"}},
       false,
       "import { useEffect } from \"zoruz\";\nimport type { X } from \"zoruz\";"},
      {"import \"m\";\nf();", {{"m", "x"}}, false, "import { x } from \"m\";\nf();"},
      // Modules by their lower-cased names, bindings by exported name, case-sensitively.
      {"f();",
       {{"b", "z"}, {"A", "b"}, {"A", "C"}},
       false,
       "import { C, b } from \"A\";\nimport { z } from \"b\";\nf();"},
      {"f();",
       {{"b", "z"}, {"A", "b"}},
       true,
       "const {\n  b: b\n} = require(\"A\");\nconst {\n  z: z\n} = require(\"b\");\nf();"},
      // The last reusable declaration of a module takes the specifiers.
      {"import { a } from \"m\";\nimport { b } from \"m\";",
       {{"m", "c"}},
       false,
       "import { a } from \"m\";\nimport { b, c } from \"m\";"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.push_back(c.source);
  auto modules = driver_test::load_modules(sources);
  std::vector<const ast::File*> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(modules[i].error, "") << cases[i].source;
    auto context = make_context();
    // This must be set before the imports are written, since it decides between import
    // declarations and destructured require calls.
    context.is_script = cases[i].script;
    for (const auto& [module, specifier] : cases[i].requests)
      context.add_import_specifier(module, specifier, std::nullopt);
    imports::add_imports_to_program(modules[i].file.program, context);
    // The pointers refer to elements of `modules`, which must not be resized or destroyed before
    // print_files has run.
    files.push_back(&modules[i].file);
  }
  const auto printed = driver_test::print_files(files);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(printed[i], cases[i].expected) << cases[i].source;
}

TEST(AddImportsToProgram, NothingRequestedLeavesTheProgram) {
  auto module = driver_test::load_module("import Zoruz from \"zoruz\";\nf();");
  // The copy has to come first, because add_imports_to_program edits the program in place.
  // Comparing trees also shows changes that printing would hide.
  const auto before = module.file;
  imports::add_imports_to_program(module.file.program, make_context());
  EXPECT_EQ(module.file, before);
}

TEST(ValidateRestrictedImports, TopLevelImportsOfTheBlocklist) {
  // Only the first two statements count. The subpath "lodash/fp" is another module name, and
  // neither the re-export nor the require call inside a function is an import declaration.
  auto module = driver_test::load_module(
      "import x from \"lodash\";\nimport \"lodash\";\nimport y from \"lodash/fp\";\nexport { y } from \"lodash\";\n"
      "function f() { require(\"lodash\"); }");
  const std::vector<std::string> blocklist = {"lodash"};
  auto error = imports::validate_restricted_imports(module.file.program, blocklist);
  ASSERT_TRUE(error);
  ASSERT_EQ(error->details.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& detail = std::get<zoruz_compiler_diagnostics::CompilerErrorDetail>(error->details[i]);
    EXPECT_EQ(detail.reason, "Bailing out due to blocklisted import");
    EXPECT_EQ(detail.description, "Import from module lodash");
    EXPECT_EQ(detail.category, zoruz_compiler_diagnostics::ErrorCategory::Todo);
    ASSERT_TRUE(detail.loc);
    EXPECT_EQ(detail.loc->start.line, i + 1);
  }
  EXPECT_FALSE(imports::validate_restricted_imports(module.file.program, std::vector<std::string>{}));
  EXPECT_FALSE(imports::validate_restricted_imports(module.file.program, std::nullopt));
  // Names must match whole, so "lodash-es" in the list does not block "lodash".
  EXPECT_FALSE(imports::validate_restricted_imports(module.file.program, std::vector<std::string>{"lodash-es"}));
}

}  // namespace

}  // namespace imports_test_file
