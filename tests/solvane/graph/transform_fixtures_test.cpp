// The pipeline's behaviour as a table of executable fixtures: each source is transformed and
// run as a module-factory body in one Node.js process, and what it logs is compared with what
// the table (or the source itself run by Node) says.
#include <gtest/gtest.h>

#include "transform_harness.h"

namespace {

using transform_harness::Flags;

struct Fixture {
    const char* name;
    std::string source;
    Flags flags;
    std::vector<std::pair<std::string, std::string>> env;  // the build environment
    std::string expected_log;                              // JSON; empty: the source itself under Node
    std::vector<std::string> code_has = {};
    std::vector<std::string> code_lacks = {};
    std::string runtime_env = R"({"X":"runtime","Y":"runtime-y"})";
};

std::vector<Fixture> fixtures() {
    return {
        // Scripts: no "use strict", no CommonJS conversion, nothing registered.
        {"script stays sloppy", "log(typeof this, (function () { return this === undefined; })());", {}, {}, "",
         {}, {"use strict"}},
        // Block scoping only when a closure sits in a `for` loop.
        {"for loop closures see 0 1 2",
         "const fs = [];\nfor (let i = 0; i < 3; i++) fs.push(() => i);\nlog(fs.map((f) => f()));", {}, {}, "",
         {}, {"let ", "const "}},
        {"while loop keeps let and const",
         "let i = 0; const fs = [];\nwhile (i < 3) { let j = i; fs.push(() => j); i++; }\nlog(fs.map((f) => f()));",
         {}, {}, "", {"let ", "const "}},
        {"for-of closures each keep their value",
         "const fs = [];\nfor (const v of ['a', 'b']) { const w = v + '!'; fs.push(() => w); }\nlog(fs.map((f) => f()));",
         {}, {}, "", {}, {"const "}},
        // Async: native unless the module holds an async generator.
        {"plain async stays native",
         "async function f() { log('in'); await null; log('after'); }\nf().then(() => log('done')); log('sync');",
         {}, {}, "", {"async function f"}},
        {"async generator in a comment lowers every async function",
         "// async function* never() {}\nasync function f() { log('in'); await null; log('after'); }\n"
         "f().then(() => log('done')); log('sync');",
         {}, {}, "", {"_async_to_generator"}, {"async function f"}},
        {"async generator method the text test misses",
         "class A { async *#m() { yield 1; } run() { return this.#m(); } }\n"
         "async function f() { await null; log('after'); }\nf(); log('sync');",
         {}, {}, R"(["sync","after"])", {"_async_to_generator"}, {"async function f"}},
        // Environment inlining.
        {"env reads are inlined, brackets with literals too",
         "var k = 'X';\nlog(process.env.X, process.env['X'], process.env.Z, process.env[k], process.env.X === 'build');",
         {}, {{"X", "build"}}, R"([["build","build","undefined","runtime",true]])"},
        {"empty env leaves process.env alone", "log(process.env.X);", {}, {}, R"(["runtime"])", {"process.env.X"}},
        {"written places are never replaced",
         "function read(k) { return process.env[k]; }\n"
         "process.env.X++; log(read('X'));\n--process.env.Y; log(read('Y'));\n"
         "process.env.X = 'set'; log(read('X'));\n"
         "({ a: process.env.X } = { a: 'destructured' }); log(read('X'));\n"
         "[process.env.Y] = ['array']; log(read('Y'));\n"
         "for (process.env.X in { key: 1 }); log(read('X'));\n"
         "for (process.env.Y of ['of']); log(read('Y'));\n"
         "(process.env.X) = 'paren'; log(read('X'));\nprocess.env.X += '+'; log(read('X'), process.env.X);",
         {}, {{"X", "build"}, {"Y", "build-y"}},
         R"(["NaN","NaN","set","destructured","array","key","of","paren",["paren+","build"]])"},
        {"nested env key and escaped values",
         "log(process.env[process.env.K], process.env.Q, process.env.EXPO_PUBLIC_A + '!', process.env.Z?.length);",
         {}, {{"K", "Q"}, {"Q", "a\"b\\c\nd"}, {"EXPO_PUBLIC_A", "pub"}},
         R"([["a\"b\\c\nd","a\"b\\c\nd","pub!","undefined"]])"},
        {"destructured env stays a runtime read", "const { X } = process.env; log(X);", {}, {{"X", "build"}},
         R"(["runtime"])"},
        // import.meta.
        {"import.meta reads the registry",
         "globalThis.__ExpoImportMetaRegistry = { url: 'file:///m', env: { A: 1 } };\n"
         "const k = 'A';\nlog(import.meta.url, typeof import.meta, import.meta.env[k], ((x = import.meta) => x.url)());\n"
         "function f() { return new.target === undefined; } log(f());",
         {}, {}, R"([["file:///m","object",1,"file:///m"],true])", {"globalThis.__ExpoImportMetaRegistry"}},
        // Factory parameters.
        {"top-level names of the factory parameters are renamed",
         "var module = { a: 1 };\nfunction exports() { return module.a; }\nvar _module = 2;\n"
         "var o = { module };\nvar { global } = { global: 'g' };\n"
         "log(module.a, exports(), _module, o.module.a, global, typeof arguments);",
         {}, {}, R"([[1,1,2,1,"g","object"]])"},
        {"free factory parameters keep their names",
         "log(typeof module, typeof exports, typeof _$$_REQUIRE, global === globalThis);", {}, {},
         R"([["object","object","function",true]])"},
        // A shebang line.
        {"shebang line", "#!/usr/bin/env node\nlog('ran');", {}, {}, R"(["ran"])", {"///usr/bin/env node"}},
        // Minified output behaves the same.
        {"minified", "var total = 0;\nfor (var i = 0; i < 4; i++) total += i;\nlog(total, 'a' + 'b');",
         {.minify = true}, {}, R"([[6,"ab"]])"},
    };
}

TEST(TransformFixtures, Table) {
    const std::vector<Fixture> table = fixtures();
    std::vector<transform_harness::Factory> factories;
    std::vector<std::pair<std::string, std::string>> oracle;
    std::vector<support::OrderedMap<std::string, std::string>> envs(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Fixture& f = table[i];
        for (const auto& [k, v] : f.env) envs[i].insert_or_assign(k, v);
        auto out = transform_harness::run_transform(f.source, f.flags, "/app/fixture.js", &envs[i]);
        ASSERT_TRUE(out) << f.name << ": " << out.error().message;
        for (const auto& s : f.code_has) EXPECT_NE(out->code.find(s), std::string::npos) << f.name << " lacks " << s << ":\n" << out->code;
        for (const auto& s : f.code_lacks) EXPECT_EQ(out->code.find(s), std::string::npos) << f.name << " has " << s << ":\n" << out->code;
        factories.push_back({f.name, out->code, f.runtime_env});
        if (f.expected_log.empty()) oracle.emplace_back(f.name, f.source);
    }
    auto ran = transform_harness::run_factories(factories);
    auto expected = transform_harness::run_sources(oracle, false);
    for (const Fixture& f : table) {
        const auto& outcome = ran[f.name];
        EXPECT_EQ(outcome.error, std::nullopt) << f.name;
        const std::string want = f.expected_log.empty() ? expected[f.name] : f.expected_log;
        EXPECT_EQ(outcome.log, want) << f.name << "\n" << factories[&f - table.data()].code;
    }
}

}  // namespace
