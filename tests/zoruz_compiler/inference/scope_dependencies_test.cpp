// Scope dependencies: the minimal-dependency reduction as a pure function, the load temporaries and
// escaping loads, the recognised optional-chain shapes, and the dependency, declaration and
// reassignment lists the pass gives the scopes of small components.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace scope_dependencies_test_file {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace inf = zoruz_compiler_inference;
using hir::BlockId;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::ReactiveScopeDependency;

std::string path_text(const std::vector<hir::DependencyPathEntry>& path) {
  std::string out;
  for (const auto& entry : path) out += (entry.optional ? "?." : ".") + hir::display(entry.property);
  return out;
}

// The root's name ("$" and the id for a temporary), then the path.
std::string dependency_text(const hir::environment::Environment& env, const ReactiveScopeDependency& dependency) {
  auto identifier = env.identifiers.get(dependency.identifier);
  std::string root =
      identifier && (*identifier)->name ? (*identifier)->name->value : fmt::format("${}", dependency.identifier.value);
  return root + path_text(dependency.path);
}

// ---------------------------------------------------------------------------------------------
// Minimal dependencies, a pure function of the non-null list and the raw reads.

// "props.a?.b" with roots named by single words; a trailing "!" marks a reactive read.
struct Named {
  std::map<std::string, IdentifierId> ids;
  std::map<std::uint32_t, std::string> names;

  ReactiveScopeDependency parse(std::string text) {
    ReactiveScopeDependency dependency;
    if (!text.empty() && text.back() == '!') {
      dependency.reactive = true;
      text.pop_back();
    }
    std::size_t end = text.find_first_of(".?");
    std::string root = text.substr(0, end);
    auto [it, inserted] = ids.try_emplace(root, IdentifierId(static_cast<std::uint32_t>(ids.size() + 1)));
    names[it->second.value] = root;
    dependency.identifier = it->second;
    while (end != std::string::npos) {
      const bool optional = text[end] == '?';
      const std::size_t start = end + (optional ? 2 : 1);
      end = text.find_first_of(".?", start);
      dependency.path.push_back(
          hir::DependencyPathEntry{hir::PropertyLiteral{text.substr(start, end - start)}, optional, {}});
    }
    return dependency;
  }
  std::vector<ReactiveScopeDependency> parse_all(const std::vector<std::string>& texts) {
    std::vector<ReactiveScopeDependency> out;
    for (const auto& text : texts) out.push_back(parse(text));
    return out;
  }
  std::string text(const ReactiveScopeDependency& dependency) const {
    return names.at(dependency.identifier.value) + path_text(dependency.path) + (dependency.reactive ? "!" : "");
  }
};

TEST(MinimalDependencies, Table) {
  struct Row {
    std::vector<std::string> non_null;
    std::vector<std::string> raw;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {{"props", "props.a"}, {"props.a.b"}, {"props.a.b"}},
      // The object of the second step is not known non-null: cut back to it.
      {{"props"}, {"props.a.b"}, {"props.a"}},
      {{}, {"props.a.b"}, {"props"}},
      // A dependency node hides its children.
      {{"props", "props.a"}, {"props.a", "props.a.b"}, {"props.a"}},
      {{}, {"a?.b"}, {"a?.b"}},
      // From a non-null object an optional step is read as a plain one.
      {{"a"}, {"a?.b"}, {"a.b"}},
      {{"a"}, {"a?.b", "a.b"}, {"a.b"}},
      {{}, {"a?.b", "a"}, {"a"}},
      // Roots in order of first read; x.w is covered by x.
      {{"x", "y"}, {"x", "y.z", "x.w"}, {"x", "y.z"}},
      // The optional entry comes first and makes the root maybe-null.
      {{"a", "a?.b"}, {"a.c"}, {"a"}},
      // The first read of a root fixes its reactive flag for all its results.
      {{"x"}, {"x.a!", "x.b"}, {"x.a!", "x.b!"}},
      // Steps depth first, in the order they were first added.
      {{"p", "p.a", "p.b"}, {"p.b.y", "p.a.x", "p.b.z"}, {"p.b.y", "p.b.z", "p.a.x"}},
  };
  for (const auto& row : rows) {
    Named named;
    auto non_null = named.parse_all(row.non_null);
    auto raw = named.parse_all(row.raw);
    std::vector<std::string> got;
    for (const auto& dependency : inf::minimal_dependencies(non_null, raw)) got.push_back(named.text(dependency));
    EXPECT_EQ(got, row.expected) << fmt::format("non-null [{}] raw [{}]", fmt::join(row.non_null, ", "),
                                                fmt::join(row.raw, ", "));
  }
}

TEST(MinimalDependencies, NumberKeysByBitPattern) {
  // props[0] and props[-0] are two steps; "0" is a third.
  Named named;
  auto props = named.parse("props");
  auto step = [&](hir::PropertyLiteral property) {
    ReactiveScopeDependency dependency = props;
    dependency.path.push_back(hir::DependencyPathEntry{std::move(property), false, {}});
    return dependency;
  };
  auto result = inf::minimal_dependencies({props}, {step(hir::PropertyLiteral{0.0}), step(hir::PropertyLiteral{-0.0}),
                                                    step(hir::PropertyLiteral{std::string("0")})});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_FALSE(std::signbit(std::get<double>(result[0].path[0].property.value)));
  EXPECT_TRUE(std::signbit(std::get<double>(result[1].path[0].property.value)));
  EXPECT_EQ(std::get<std::string>(result[2].path[0].property.value), "0");
}

// ---------------------------------------------------------------------------------------------
// Side maps read from a compiled function, as it stands before the pass.

constexpr std::string_view kBeforePass = "FlattenScopesWithHooksOrUseHIR";

// Runs `see` on the first function that reaches the step before the pass.
template <class See>
void before_pass(std::string_view source, See see) {
  bool seen = false;
  compiler_test::observe(source, kBeforePass, [&](const compiler_test::StepView& view) {
    if (seen) return;
    seen = true;
    see(*view.hir, view.env);
  });
  EXPECT_TRUE(seen) << source;
}

// The map's values, in order of their keys' ids; a named key is written "name = ".
std::vector<std::string> map_text(const hir::environment::Environment& env, const inf::LoadTemporaries& map) {
  std::map<std::uint32_t, std::string> ordered;
  for (const auto& [key, dependency] : map) {
    auto identifier = env.identifiers.get(key);
    std::string prefix = identifier && (*identifier)->name ? (*identifier)->name->value + " = " : "";
    ordered[key.value] = prefix + dependency_text(env, dependency);
  }
  std::vector<std::string> out;
  for (auto& [key, text] : ordered) out.push_back(std::move(text));
  return out;
}

TEST(LoadTemporaries, Table) {
  struct Row {
    std::string source;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      // Each link of a chain names the whole path so far.
      {"function f(props) { return props.a.b; }", {"props", "props.a", "props.a.b"}},
      // A property load of an unnamed value roots the path at that value.
      {"function f() { return g().x; }", {"$6.x"}},
      // Inside a function expression: only captured variables, and paths from them.
      {"function f(props) { const h = () => { const y = {}; return props.a + y.z; }; return h; }",
       {"props", "props.a", "h"}},
  };
  for (const auto& row : rows) {
    before_pass(row.source, [&](const hir::HirFunction& fn, const hir::environment::Environment& env) {
      auto escaping = inf::find_escaping_loads(fn, env);
      ASSERT_TRUE(escaping) << row.source;
      inf::LoadTemporaries map;
      ASSERT_TRUE(inf::collect_load_temporaries(fn, env, *escaping, map)) << row.source;
      EXPECT_EQ(map_text(env, map), row.expected) << row.source;
    });
  }
}

TEST(OptionalChains, AcceptedAndRejectedShapes) {
  struct Row {
    std::string source;
    std::vector<std::string> loads;
    std::vector<std::string> objects;
    std::size_t consumed;
  };
  const std::vector<Row> rows = {
      {"function f(a) { return a?.b; }", {"a?.b", "a?.b"}, {}, 2},
      {"function f(a) { return a.b?.c; }", {"a.b?.c", "a.b?.c"}, {}, 2},
      {"function f(a) { return a?.b?.c; }", {"a?.b", "a?.b", "a?.b?.c", "a?.b?.c"}, {}, 4},
      // The plain step after a chain: its object is non-null in the outer block.
      {"function f(a) { return a?.b.c; }", {"a?.b", "a?.b", "a?.b.c", "a?.b.c"}, {"a?.b"}, 4},
      {"function f(a, i) { return a?.[i]; }", {}, {}, 0},
      {"function f(g) { return g()?.x; }", {}, {}, 0},
      // The inner chain is recorded; the outer one tests the call's result.
      {"function f(a, c) { return a(c?.d)?.e; }", {"c?.d", "c?.d"}, {}, 2},
      // A nested function's chains, with its own identifiers.
      {"function f(a) { return () => a?.b; }", {"a?.b", "a?.b"}, {}, 2},
  };
  for (const auto& row : rows) {
    before_pass(row.source, [&](const hir::HirFunction& fn, const hir::environment::Environment& env) {
      auto info = inf::collect_optional_chains(fn, env);
      ASSERT_TRUE(info) << row.source;
      std::vector<std::string> loads;
      for (const auto& [key, dependency] : info->optional_loads) loads.push_back(dependency_text(env, dependency));
      std::ranges::sort(loads);
      std::vector<std::string> objects;
      for (const auto& [block, dependency] : info->optional_objects)
        objects.push_back(dependency_text(env, dependency));
      EXPECT_EQ(loads, row.loads) << row.source;
      EXPECT_EQ(objects, row.objects) << row.source;
      EXPECT_EQ(info->consumed_in_optional.size(), row.consumed) << row.source;
      for (const auto& [key, dependency] : info->optional_loads) {
        EXPECT_TRUE(dependency.path.back().optional || dependency_text(env, dependency).ends_with(".c")) << row.source;
      }
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Escaping loads, on a function built by hand:
//   bb0: Scope S -> bb1, fallthrough bb2
//   bb1: [1] t = LoadLocal x   Goto bb2
//   bb2: [3] u = LoadLocal t (a read of t after S has closed)   Return u

struct EscapeFixture {
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  hir::HirFunction fn;
  IdentifierId x, t, u;
  hir::ScopeId scope;

  explicit EscapeFixture(bool pruned) {
    scope = *env.make_scope(std::nullopt);
    (*env.scopes.get(scope))->range =
        hir::MutableRange{EvaluationOrder(1), EvaluationOrder(3), env.new_range_identity()};
    x = env.next_identifier_id();
    (*env.identifiers.get(x))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "x"};
    t = env.next_identifier_id();
    u = env.next_identifier_id();
    fn.params.push_back(hir::Place{x});
    auto instruction = [&](std::uint32_t id, IdentifierId lvalue, IdentifierId loaded) {
      fn.instructions.push_back(
          hir::Instruction{EvaluationOrder(id), hir::Place{lvalue}, v::LoadLocal{hir::Place{loaded}, {}}});
      return hir::InstructionId(static_cast<std::uint32_t>(fn.instructions.size() - 1));
    };
    auto add = [&](std::uint32_t id, std::vector<hir::InstructionId> instructions, hir::Terminal terminal) {
      hir::BasicBlock block;
      block.id = BlockId(id);
      block.instructions = std::move(instructions);
      block.terminal = std::move(terminal);
      fn.body.blocks.emplace(block.id, std::move(block));
    };
    if (pruned) {
      add(0, {}, t::PrunedScope{scope, BlockId(1), BlockId(2), EvaluationOrder(0), {}});
    } else {
      add(0, {}, t::Scope{scope, BlockId(1), BlockId(2), EvaluationOrder(0), {}});
    }
    add(1, {instruction(1, t, x)}, t::Goto{BlockId(2), hir::GotoVariant::Break, EvaluationOrder(2), {}});
    add(2, {instruction(3, u, t)}, t::Return{hir::ReturnVariant::Explicit, hir::Place{u}, {}, EvaluationOrder(4), {}});
  }
};

TEST(EscapingLoads, ReadAfterItsScopeClosed) {
  for (bool pruned : {false, true}) {
    EscapeFixture fixture(pruned);
    auto escaping = inf::find_escaping_loads(fixture.fn, fixture.env);
    ASSERT_TRUE(escaping);
    inf::LoadTemporaries map;
    ASSERT_TRUE(inf::collect_load_temporaries(fixture.fn, fixture.env, *escaping, map));
    const auto t_declaration = (*fixture.env.identifiers.get(fixture.t))->declaration_id;
    // In an unpruned scope the load escapes and stays out of the map; a pruned scope memoises
    // nothing, so the temporary still names x.
    EXPECT_EQ(escaping->contains(t_declaration), !pruned) << "pruned " << pruned;
    EXPECT_EQ(map.contains(fixture.t), pruned) << "pruned " << pruned;
  }
}

// Before any load in a scope the finder reads no operands, except a nested function's: one whose
// body is missing from the arena is still an internal error there.
TEST(EscapingLoads, MissingFunctionBeforeAnyLoadFails) {
  EscapeFixture fixture(false);
  fixture.fn.instructions.push_back(hir::Instruction{
      EvaluationOrder(0), hir::Place{fixture.env.next_identifier_id()},
      v::FunctionExpression{std::nullopt, std::nullopt, hir::FunctionExpressionType::ArrowFunctionExpression,
                            hir::FunctionId(999), {}}});
  fixture.fn.body.blocks.at(BlockId(0)).instructions.push_back(
      hir::InstructionId(static_cast<std::uint32_t>(fixture.fn.instructions.size() - 1)));
  EXPECT_FALSE(inf::find_escaping_loads(fixture.fn, fixture.env));
}

// ---------------------------------------------------------------------------------------------
// The pass through the pipeline: each scope, in block order, with its lists.

// "@id [start:end) deps [...] decls [...] reassign [...]" per scope terminal, "pruned" marked.
std::string scopes_text(const hir::HirFunction& fn, const hir::environment::Environment& env) {
  std::vector<std::string> lines;
  for (const auto& [id, block] : fn.body.blocks) {
    std::optional<hir::ScopeId> scope_id;
    bool pruned = false;
    if (const auto* scope = std::get_if<t::Scope>(&block.terminal)) scope_id = scope->scope;
    if (const auto* scope = std::get_if<t::PrunedScope>(&block.terminal)) {
      scope_id = scope->scope;
      pruned = true;
    }
    if (!scope_id) continue;
    const auto& scope = **env.scopes.get(*scope_id);
    std::vector<std::string> dependencies, declarations, reassignments;
    for (const auto& dependency : scope.dependencies) dependencies.push_back(dependency_text(env, dependency));
    for (const auto& [key, declaration] : scope.declarations) {
      auto identifier = env.identifiers.get(key);
      std::string name = (*identifier)->name ? (*identifier)->name->value : fmt::format("${}", key.value);
      declarations.push_back(fmt::format("{}@{}", name, declaration.scope.value));
    }
    for (IdentifierId reassigned : scope.reassignments)
      reassignments.push_back((**env.identifiers.get(reassigned)).name->value);
    lines.push_back(fmt::format("{}@{} deps [{}] decls [{}] reassign [{}]", pruned ? "pruned " : "", scope_id->value,
                                fmt::join(dependencies, ", "), fmt::join(declarations, ", "),
                                fmt::join(reassignments, ", ")));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

TEST(PropagateScopeDependenciesHIR, ScopesOfSmallComponents) {
  struct Row {
    std::string source;
    std::string expected;
  };
  const std::vector<Row> rows = {
      // A parameter is declared before every scope; props and props.a are non-null in the body.
      {"function Foo(props) { return [props.a.b]; }", "@0 deps [props.a.b] decls [$11@0] reassign []"},
      // A chain before the scope is read through the phi that joins its two stores.
      {"function Foo(props) { return [props?.a?.b]; }", "@0 deps [$24] decls [$25@0] reassign []"},
      // A chain inside the scope: its phi operand carries the path.
      {"function Foo(props) { const x = []; x.push(props.a?.b); return x; }",
       "@0 deps [props.a?.b] decls [x@0] reassign []"},
      {"function Foo(props) { const [s, setS] = useState(0); return <div onClick={() => setS(s + 1)}>{s}</div>; }",
       "@1 deps [s, setS] decls [$26@1] reassign []\n@2 deps [$26, s] decls [$33@2] reassign []"},
      {"function Foo(props) { const ref = useRef(null); const cb = () => { ref.current = props.a; }; return <div "
       "ref={ref} "
       "onClick={cb} />; }",
       "@2 deps [ref, props.a] decls [$26@2] reassign []\n@3 deps [ref, cb] decls [$36@3] reassign []"},
      // A ref's value read in render is the ref itself.
      {"function Foo(props) { const ref = useRef(null); const x = [ref.current]; return x; }",
       "@1 deps [ref] decls [$22@1] reassign []"},
      {"function Foo(props) { const ctx = useContext(C); return <div>{ctx.user.name}</div>; }",
       "@1 deps [ctx.user.name] decls [$21@1] reassign []"},
      // A value of a closed scope read by a later one becomes the first scope's declaration.
      {"function Foo(props) { const x = []; x.push(props.a); const y = [x]; return y; }",
       "@0 deps [props.a] decls [x@0] reassign []\n@1 deps [x] decls [$26@1] reassign []"},
      // The inner scope's read of an outer value counts for the outer scope too.
      {"function Foo(props) { const a = []; if (props.c) { const b = [props.d]; a.push(b); } return a; }",
       "@0 deps [props.c, props.d] decls [a@0] reassign []\n@1 deps [props.d] decls [$26@1] reassign []"},
      // One reassignment entry; the reassigned value read inside is no dependency, but the value x
      // held before the scope is, as it reaches the join after the if unchanged when props.c is
      // false.
      {"function Foo(props) { let x = props.a; const y = []; if (props.c) { x = props.b; y.push(x); } return [x, y]; }",
       "@0 deps [props.c, props.b, x] decls [y@0] reassign [x]\n@1 deps [x, y] decls [$44@1] reassign []"},
      {"function Foo(props) { if (props.hidden) return null; return <div>{props.label}</div>; }",
       "@0 deps [props.label] decls [$15@0] reassign []"},
      // The scope inside the loop is pruned: no dependencies, its value still declared.
      {"function Foo(props) { const items = []; for (const item of props.items) { items.push(<li>{item.name}</li>); } "
       "return <ul>{items}</ul>; }",
       "@0 deps [props.items] decls [items@0] reassign []\npruned @2 deps [] decls [$36@2] reassign []\n"
       "@3 deps [items] decls [$39@3] reassign []"},
      // A pruned scope's reads of outer values reach the enclosing scope.
      {"function Foo(props) { const items = []; for (const item of props.items) { items.push(<li>{props.label}</li>); "
       "} "
       "return items; }",
       "@0 deps [props.items, props.label] decls [items@0] reassign []\npruned @2 deps [] decls [$36@2] reassign []"},
      // A reassignment inside a scope nested in another is a reassignment of both: skipping the
      // outer scope skips the inner one's code.
      {"function Foo(props) { let x = props.b; const outer = []; if (props.a) { const inner = [props.a]; x = x + 1; "
       "inner.push(x); outer.push(inner); } return [outer, x]; }",
       "@0 deps [props.a, x] decls [outer@0] reassign [x]\n@1 deps [props.a, x] decls [inner@1] reassign [x]\n"
       "@2 deps [outer, x] decls [$64@2] reassign []"},
      // An update expression reassigns its variable.
      {"function Foo(props) { let x = props.b; const seen = []; for (const n of props.items) { x++; seen.push(n); } "
       "return [seen, x]; }",
       "@0 deps [x, props.items] decls [seen@0] reassign [x]\n@2 deps [seen, x] decls [$49@2] reassign []"},
      // A load kept with its result unused still reads the variable after the scope that made it.
      {"function Foo(props) { let v = 1; const f = () => v; const items = [f()]; v = props.b; v; return items; }",
       "@0 deps [props.b] decls [v@0, items@0] reassign []"},
      // A let assigned on both branches inside the scope: the join is made by the scope, so neither
      // it nor a path of it is a dependency.
      {"function Foo(props) { let x = props.a; const y = []; if (props.c) { x = props.b; } else { x = props.d; } "
       "y.push(x.length); return [x, y]; }",
       "@0 deps [props.c, props.b, props.d] decls [y@0] reassign [x]\n@1 deps [x, y] decls [$53@1] reassign []"},
      // A join just before the scope (the value of ??) is read by the scope as a value from before it.
      {"function Foo(props) { return <div title={props.t}>{props.a ?? 0}</div>; }",
       "@0 deps [props.t, $25] decls [$26@0] reassign []"},
      // A callback's read counts for the scope holding the function expression.
      {"function Foo(props) { const cb = () => props.a.b; return <div onClick={cb} />; }",
       "@0 deps [props.a.b] decls [$14@0] reassign []\n@1 deps [cb] decls [$21@1] reassign []"},
  };
  for (const auto& row : rows) {
    bool seen = false;
    compiler_test::observe(row.source, "PropagateScopeDependenciesHIR", [&](const compiler_test::StepView& view) {
      if (seen) return;
      seen = true;
      EXPECT_EQ(scopes_text(*view.hir, view.env), row.expected) << row.source;
    });
    EXPECT_TRUE(seen) << row.source;
  }
}

// Many values of one scope read after it, each twice: the walk's set of names a scope declares
// grows past its first size, and every value is declared once, in the order of first read.
TEST(PropagateScopeDependenciesHIR, ManyDeclarationsOfOneScope) {
  constexpr int count = 48;
  std::string source = "function Foo(props) { ";
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(fmt::format("v{}", i));
    source += fmt::format("const v{} = []; ", i);
  }
  source += "if (props.c) { ";
  for (int i = 0; i < count; ++i) source += fmt::format("v{}.push(props.a); ", i);
  source += "} return [";
  for (int i = 0; i < count; ++i) source += fmt::format("v{}, v{}, ", i, i);
  source += "]; }";
  bool seen = false;
  compiler_test::observe(source, "PropagateScopeDependenciesHIR", [&](const compiler_test::StepView& view) {
    if (seen) return;
    seen = true;
    const std::string text = scopes_text(*view.hir, view.env);
    const std::string first = text.substr(0, text.find('\n'));
    std::vector<std::string> declared;
    for (const auto& name : names) declared.push_back(fmt::format("{}@0", name));
    EXPECT_EQ(first, fmt::format("@0 deps [props.c, props.a] decls [{}] reassign []", fmt::join(declared, ", ")));
  });
  EXPECT_TRUE(seen);
}

TEST(PropagateScopeDependenciesHIR, DumpsEqualGoldens) {
  const std::string step = "PropagateScopeDependenciesHIR";
  compiler_test::expect_golden_dumps(
      "inference/goldens/PropagateScopeDependenciesHIR",
      {
          {"props_path", "function Foo(props) { return [props.a.b]; }", step},
          {"optional_chain_in_scope", "function Foo(props) { const x = []; x.push(props.a?.b); return x; }", step},
      });
}

}  // namespace scope_dependencies_test_file
