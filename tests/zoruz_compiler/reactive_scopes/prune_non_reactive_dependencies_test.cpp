// Pruning of dependencies that cannot change, on hand-built trees: which identifiers count as
// reactive (reactive places, outputs of pruned scopes and of scopes that keep a dependency, and
// what loads, stores, destructurings and property reads derive from them) and which dependencies
// each scope keeps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scope_tree.h"

namespace prune_non_reactive_dependencies_test_file {

namespace {

using namespace scope_tree;
namespace v = hir::values;
using hir::InstructionKind;
using T = ScopeTree;

// The names of the scope's dependencies, "a, b.c".
std::string deps(const hir::environment::Environment& env, hir::ScopeId scope) {
  // The names are joined in the order the scope's record lists them, so the expected strings fix
  // that order too. A scope left without dependencies yields an empty string.
  std::vector<std::string> names;
  for (const auto& dependency : (**env.scopes.get(scope)).dependencies) {
    std::string text = name_of(env, dependency.identifier);
    for (const auto& step : dependency.path) text += "." + hir::display(step.property);
    names.push_back(std::move(text));
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// Works on its own copy, so only the operand it wraps is marked. In `t.dep(p)` next to
// `T::load(reactive(p))`, the dependency is built from the unmarked `p`.
hir::Place reactive(hir::Place place) {
  place.reactive = true;
  return place;
}

struct Row {
  std::string name;
  // Builds the body and returns the scopes to look at, in order.
  std::function<std::vector<hir::ScopeId>(ScopeTree&, rs::ReactiveBlock&)> build;
  // One string per scope returned by `build`, in the same order; "" stands for a scope that lost
  // every dependency.
  std::vector<std::string> expected;  // each scope's remaining dependencies
};

TEST(PruneNonReactiveDependencies, ScopesKeepOnlyReactiveDependencies) {
  const std::vector<Row> rows = {
      {"a reactive place keeps its identifier, a constant goes",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto p = t.named("p");
         const auto c = t.named("c");
         const auto x = t.named("x");
         const auto y = t.named("y", T::array());
         // Neither dependency is marked here. `p` survives because the load below reads it through
         // a reactive place, while no reactive place ever names `c`, so it is dropped.
         const auto a = t.scope(2, 3, {t.dep(p), t.dep(c)}, {y});
         body.push_back(T::instr(1, x, T::load(reactive(p))));
         body.push_back(T::scoped(a, {T::instr(2, y, T::array_of({x, c}))}));
         return std::vector{a};
       },
       {"p"}},
      {"a property read, stored and loaded again, is reactive along the chain",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto o = t.named("o");
         const auto t1 = t.named("t1");
         const auto w = t.named("w");
         const auto t2 = t.named("t2");
         const auto y = t.named("y", T::array());
         // Depending on each link separately shows which step carries reactivity: `t1` needs the
         // property read, `w` the store and `t2` the load.
         const auto a = t.scope(4, 5, {t.dep(t1), t.dep(w), t.dep(t2)}, {y});
         body.push_back(T::instr(1, t1, T::property(reactive(o), "a")));
         // The instruction's own result is a throwaway temporary; `w` is written through the
         // store's target, so that target has to become reactive for `t2` to follow.
         body.push_back(T::instr(2, t.temp(), T::store(InstructionKind::Const, w, t1)));
         body.push_back(T::instr(3, t2, T::load(w)));
         body.push_back(T::scoped(a, {T::instr(4, y, T::array_of({t2}))}));
         return std::vector{a};
       },
       {"t1, w, t2"}},
      {"a setter destructured from a reactive pair, and a ref read from it, stay out",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto pair = t.named("pair");
         const auto state = t.named("state");
         const auto set = t.named("setState", T::setter());
         const auto r = t.named("r", T::ref());
         const auto y = t.named("y", T::array());
         // All three derive from the reactive `pair`, but `set` and `r` are typed as a setter and
         // a ref, which keeps them out; only the untyped `state` remains.
         const auto a = t.scope(3, 4, {t.dep(state), t.dep(set), t.dep(r)}, {y});
         hir::ArrayPattern pattern;
         pattern.items = {state, set};
         body.push_back(T::instr(1, std::nullopt,
                                 v::Destructure{{pattern, InstructionKind::Const}, reactive(pair), std::nullopt}));
         // `pair` carries no mark on this read. The destructuring above already made its
         // identifier reactive, so it is the type of `r` that excludes it, not a missing source.
         body.push_back(T::instr(2, r, T::property(pair, "ref")));
         body.push_back(T::scoped(a, {T::instr(3, y, T::array_of({state}))}));
         return std::vector{a};
       },
       {"state"}},
      {"a computed load with only its key reactive is reactive",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto o = t.named("o");
         const auto key = t.named("key");
         const auto e = t.named("e");
         const auto y = t.named("y", T::array());
         const auto a = t.scope(2, 3, {t.dep(e)}, {y});
         // The object `o` is left unmarked on purpose: if only the object were looked at, `e`
         // would be dropped.
         body.push_back(T::instr(1, e, v::ComputedLoad{o, reactive(key), std::nullopt}));
         body.push_back(T::scoped(a, {T::instr(2, y, T::array_of({e}))}));
         return std::vector{a};
       },
       {"e"}},
      {"outputs of a pruned scope: objects yes, primitives no, refs only when already reactive",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto o = t.named("o", T::object());
         const auto n = t.named("n", T::primitive());
         const auto quiet = t.named("quietRef", T::ref());
         const auto loud = t.named("loudRef", T::ref());
         const auto y = t.named("y", T::array());
         // The four outputs differ only in type and mark, and the scope has no dependencies, so
         // whatever becomes reactive does so because the scope is pruned or because of the mark on
         // `loud`.
         const auto p = t.scope(1, 5, {}, {o, n, quiet, loud});
         const auto a = t.scope(5, 6, {t.dep(o), t.dep(n), t.dep(quiet), t.dep(loud)}, {y});
         body.push_back(T::pruned(
             p, {T::instr(1, o, v::ObjectExpression{}), T::instr(2, n, T::number(1)),
                 T::instr(3, quiet, v::ObjectExpression{}), T::instr(4, reactive(loud), v::ObjectExpression{})}));
         body.push_back(T::scoped(a, {T::instr(5, y, T::array_of({o, n, quiet, loud}))}));
         return std::vector{a};
       },
       {"o, loudRef"}},
      {"a scope that keeps a dependency makes its outputs reactive",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto p = t.named("p");
         const auto x = t.named("x", T::array());
         const auto y = t.named("y", T::array());
         // `a` keeps `p`, so its output `x` becomes reactive, and that in turn keeps `x` in `b`.
         // The order matters: `a` has to be settled before `b` is looked at.
         const auto a = t.scope(1, 2, {t.dep(p)}, {x});
         const auto b = t.scope(2, 3, {t.dep(x)}, {y});
         body.push_back(T::scoped(a, {T::instr(1, x, T::array_of({reactive(p)}))}));
         body.push_back(T::scoped(b, {T::instr(2, y, T::array_of({x}))}));
         return std::vector{a, b};
       },
       {"p", "x"}},
      {"a scope left without dependencies does not",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto c = t.named("c");
         const auto x = t.named("x", T::array());
         const auto y = t.named("y", T::array());
         // Same shape as the row above without the reactive mark. `c` goes, `a` ends up empty, `x`
         // stays non-reactive and `b` loses it, hence two empty strings.
         const auto a = t.scope(1, 2, {t.dep(c)}, {x});
         const auto b = t.scope(2, 3, {t.dep(x)}, {y});
         body.push_back(T::scoped(a, {T::instr(1, x, T::array_of({c}))}));
         body.push_back(T::scoped(b, {T::instr(2, y, T::array_of({x}))}));
         return std::vector{a, b};
       },
       {"", ""}},
      {"a nested scope is decided before its parent, with what its statements made reactive",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto p = t.named("p");
         const auto w = t.named("w");
         const auto x = t.named("x", T::array());
         const auto y = t.named("y", T::array());
         // Both scopes depend on `w`, which turns reactive only at instruction 2. The inner scope
         // is finished by then and loses it; the outer one is decided after its whole body and
         // keeps it.
         const auto a = t.scope(1, 4, {t.dep(w)}, {x});
         const auto b = t.scope(1, 2, {t.dep(w)}, {y});
         body.push_back(T::scoped(a, {T::scoped(b, {T::instr(1, y, T::array_of({}))}),
                                      T::instr(2, w, T::load(reactive(p))), T::instr(3, x, T::array_of({w, y}))}));
         // Inner scope first, so "" belongs to `b` and "w" to `a`.
         return std::vector{b, a};
       },
       {"", "w"}},
      {"another version of a reactive variable is not reactive",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         const auto x0 = t.named("x");
         const auto x1 = t.version(x0);
         const auto z = t.named("z");
         const auto y = t.named("y", T::array());
         // The dependency names `x0`, but only `x1` is read reactively. Reactivity is kept per
         // identifier, not per declaration, so this one goes.
         const auto a = t.scope(2, 3, {t.dep(x0)}, {y});
         body.push_back(T::instr(1, z, T::load(reactive(x1))));
         body.push_back(T::scoped(a, {T::instr(2, y, T::array_of({x0}))}));
         return std::vector{a};
       },
       {""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh tree for each row, since the pass edits the scope records held by its environment.
    ScopeTree t;
    rs::ReactiveFunction fn;
    const auto scopes = row.build(t, fn.body);
    // Copied before the pass runs, because dependencies live in the scope records and the body
    // must compare equal afterwards.
    const auto before = fn.body;
    // A failure here leaves the whole test, so later rows are not run; the EXPECT checks below let
    // the loop go on.
    ASSERT_TRUE(rs::prune_non_reactive_dependencies(fn, t.env).has_value());
    std::vector<std::string> got;
    for (const auto scope : scopes) got.push_back(deps(t.env, scope));
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(fn.body, before);  // statements are never changed
  }
}

}  // namespace

}  // namespace prune_non_reactive_dependencies_test_file
