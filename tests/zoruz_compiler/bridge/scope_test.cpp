#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "parse_helper.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/bridge/convert_scope.h"

namespace {

using namespace zoruz_compiler_ast::scope;
using zoruz_compiler_bridge::convert_scope::build_scope_info;

std::string kind_name(BindingKind kind) {
    switch (kind) {
        case BindingKind::Var: return "var";
        case BindingKind::Let: return "let";
        case BindingKind::Const: return "const";
        case BindingKind::Param: return "param";
        case BindingKind::Module: return "module";
        case BindingKind::Hoisted: return "hoisted";
        case BindingKind::Local: return "local";
    }
    return "?";
}

using Row = std::tuple<std::uint32_t, std::uint32_t, std::string>;  // 0-based starts and kind

std::set<Row> our_rows(const ScopeInfo& info) {
    std::set<Row> rows;
    for (const auto& [start, id] : info.reference_to_binding) {
        const BindingData& binding = info.bindings[id.value];
        // Babel names class declarations "let"; here they are "local" bindings.
        std::string kind = binding.declaration_type == "ClassDeclaration" ? "let" : kind_name(binding.kind);
        rows.emplace(start - 1, *binding.declaration_start - 1, kind);
    }
    return rows;
}

std::string shown(const std::set<Row>& rows) {
    std::string out;
    for (const auto& [a, b, k] : rows) out += " " + std::to_string(a) + "->" + std::to_string(b) + ":" + k;
    return out;
}

// ASCII sources, so that byte offsets and Babel's UTF-16 offsets agree.
const char* const oracle_fixtures[] = {
    R"(import React, { useState as useLocal, "x-y" as xy } from "zoruz";
import * as ns from "lib";
export function App({ title, items = [] }) {
  const [count, setCount] = useLocal(0);
  const onPress = () => setCount(count + 1);
  return <ns.View title={title}><Item key={xy} onPress={onPress}>{items.length}</Item></ns.View>;
}
function Item(props) { return <React.Fragment>{props.children}</React.Fragment>; }
)",
    R"(let a = 1;
function outer(b, c = b, ...rest) {
  use(d);
  let d = a + b;
  {
    const a = 2;
    use(a, d);
  }
  return function inner(e) { return inner(e + a + rest.length); };
}
use(outer);
)",
    R"(const list = [1, 2, 3];
let x, total = 0;
for (let i = 0; i < list.length; i++) { total += list[i]; }
for (const v of list) total += v;
for (var k in list) { total -= k; }
for (x of list) total++;
loop: for (;;) { break loop; }
label: { var label2 = x; }
export { total as sum, x };
export { y as z } from "other";
)",
    R"(function f(value) {
  switch (value) {
    case 1: { let a = value; return a; }
    default: var b = () => value;
  }
  try { throw b; } catch ({ message, code: [first] }) { return message + first; }
  finally { b = null; }
}
const obj = {
  get size() { return obj.n; },
  set size(n) { obj.n = n; },
  method(p, { q } = p) { return p + q; },
  [f(1)]: f,
};
class Base { static count = 0; }
class Derived extends Base {
  constructor(init) { super(); this.v = init; }
  static { Derived.made = Base.count; }
  read(y) { return y + Derived.made; }
}
const Named = class Inner { who() { return Inner; } };
export default function Page() { return Named; }
)",
    R"(let a, b, c;
({ a, b: [c = a] } = source());
[a, ...b] = c;
a++;
--b;
const fn = function self(n) { return n ? self(n - 1) : a; };
const { m: { n: deep } = {}, ...others } = c;
use(deep, others, { a, fn });
)",
};

TEST(ScopeInfo, MatchesBabelTraverse) {
    boost::json::array input;
    for (const char* source : oracle_fixtures) input.emplace_back(source);
    const std::string script =
        testlib::read_file(testlib::source_dir() + "/tests/zoruz_compiler/bridge/scope_oracle.js");
    testlib::RunOptions options;
    options.input = boost::json::serialize(input);
    const boost::json::value babel = boost::json::parse(testlib::run_node(script, {}, options));
    ASSERT_TRUE(babel.is_array());
    ASSERT_EQ(babel.as_array().size(), std::size(oracle_fixtures));
    for (std::size_t i = 0; i < std::size(oracle_fixtures); ++i) {
        std::set<Row> expected;
        for (const auto& row : babel.as_array()[i].as_array()) {
            const auto& r = row.as_array();
            expected.emplace(static_cast<std::uint32_t>(r[0].to_number<std::uint64_t>()),
                             static_cast<std::uint32_t>(r[1].to_number<std::uint64_t>()),
                             std::string(r[2].as_string()));
        }
        auto parsed = bridge_test::parse_module(oracle_fixtures[i]);
        const std::set<Row> ours = our_rows(build_scope_info(parsed.module()));
        std::set<Row> missing, extra;
        std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(),
                            std::inserter(missing, missing.end()));
        std::set_difference(ours.begin(), ours.end(), expected.begin(), expected.end(),
                            std::inserter(extra, extra.end()));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << "fixture " << i << "\nonly Babel:" << shown(missing) << "\nonly ours:" << shown(extra);
    }
}

}  // namespace
