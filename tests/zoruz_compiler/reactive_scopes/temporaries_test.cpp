// Unused-lvalue pruning and the promotion of used temporaries over hand-built trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"
#include "tree_shape.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace temporaries_test_file {

namespace {

using namespace tree_fixture;
using tree_shape::shape;
namespace k = rs::terminals;
namespace v = hir::values;
namespace rv = rs::values;

std::string name_of(Tree& tree, const hir::Place& place) {
  const auto& name = ident(tree, place).name;
  return name ? name->value : "-";
}
rs::ReactiveStatement bare(std::uint32_t id, rs::ReactiveValue value) {
  return rs::ReactiveInstruction{at(id), std::nullopt, std::move(value), std::nullopt, std::nullopt};
}
rs::ReactiveValue call(const hir::Place& callee) { return plain(v::CallExpression{callee}); }
// A lowered function capturing `context`, with the given parameters and no blocks.
v::FunctionExpression closure(Tree& tree, std::vector<hir::Place> context, std::vector<hir::CallArgument> params = {}) {
  hir::HirFunction fn;
  fn.context = std::move(context);
  fn.params = std::move(params);
  return v::FunctionExpression{std::nullopt, std::nullopt, hir::FunctionExpressionType::ArrowFunctionExpression,
                               tree.env->functions.push(std::move(fn))};
}
void declare(Tree& tree, hir::ScopeId scope, const hir::Place& place) {
  (*tree.env->scopes.get(scope))->set_declaration(place.identifier, {place.identifier, scope});
}

// A body whose temporaries are read in every way the pass must see, or not read at all.
struct PruneBody {
  Tree tree;
  hir::Place f = tree.named("f");
  hir::Place x = tree.named("x");
  hir::Place unused = tree.temp();       // #2: a call result nothing reads
  hir::Place read = tree.temp();         // #3: read by a later instruction
  hir::Place returned = tree.temp();     // #4: the returned value
  hir::Place captured = tree.temp();     // #5: captured by a closure
  hir::Place tested = tree.temp();       // #6: an if test
  hir::Place in_sequence = tree.temp();  // #7: unread, inside a sequence value
  hir::Place result = tree.temp();       // #8: the sequence's result, read by the return
  rs::ReactiveFunction fn;

  PruneBody() {
    fn.body = {
        i(1, unused, call(f)),
        i(2, read, call(f)),
        i(3, x, load(read)),
        i(4, captured, call(f)),
        i(5, tree.temp(), plain(closure(tree, {captured}))),
        i(6, tested, load(x)),
        statement(k::If{tested, {}, std::nullopt, at(7), std::nullopt}),
        i(8, result,
          rv::SequenceExpression{
              {rs::ReactiveInstruction{at(8), in_sequence, call(f), std::nullopt, std::nullopt}}, at(9), load(x)}),
        i(10, returned, load(result)),
        ret(11, returned),
    };
  }
};

TEST(PruneUnusedLValues, DropsUnreadTemporaryLValuesOnly) {
  PruneBody body;
  auto& fn = body.fn;
  rs::prune_unused_lvalues(fn, *body.tree.env);
  EXPECT_EQ(shape(fn.body),
            "1:_=CallExpression 2:#3=CallExpression 3:#1=LoadLocal 4:#5=CallExpression 5:_=FunctionExpression "
            "6:#6=LoadLocal if #6{} 8:#8=Sequence 10:#4=LoadLocal return #4");
  const auto& sequence = std::get<rv::SequenceExpression>(std::get<rs::ReactiveInstruction>(fn.body[7]).value);
  EXPECT_FALSE(sequence.instructions[0].lvalue);

  // Nothing left unread: the tree stays as it is.
  const auto again = fn;
  rs::prune_unused_lvalues(fn, *body.tree.env);
  EXPECT_EQ(fn, again);
}

// The callback form (code generation counts a nested function's reads with it) prunes exactly as
// the plain form and hands over every read once: plain operands, captured places, terminal
// operands and reads inside a sequence value; a written lvalue is no read.
TEST(PruneUnusedLValues, HandsEachReadToTheCallbackOnce) {
  PruneBody body;
  auto& fn = body.fn;
  auto plain_pruned = fn;
  rs::prune_unused_lvalues(plain_pruned, *body.tree.env);
  std::vector<std::uint32_t> reads;
  rs::prune_unused_lvalues(fn, *body.tree.env, [&](hir::DeclarationId id) {
    if (id.value >= reads.size()) reads.resize(id.value + 1);
    ++reads[id.value];
  });
  EXPECT_EQ(fn, plain_pruned);
  const struct {
    const hir::Place* place;
    std::uint32_t reads;
  } expected[] = {{&body.f, 4},           {&body.x, 2},      {&body.unused, 0},
                  {&body.read, 1},        {&body.captured, 1}, {&body.tested, 1},
                  {&body.in_sequence, 0}, {&body.result, 1},   {&body.returned, 1}};
  std::uint32_t total = 0;
  for (const auto& [place, count] : expected) {
    const auto id = ident(body.tree, *place).declaration_id.value;
    EXPECT_EQ(id < reads.size() ? reads[id] : 0, count) << "declaration " << id;
    total += count;
  }
  std::uint32_t seen = 0;
  for (const auto count : reads) seen += count;
  EXPECT_EQ(seen, total);
}

TEST(PromoteUsedTemporaries, ScopeValuesJsxTagsAndSharedDeclarations) {
  Tree tree;
  const auto tag = tree.temp();     // declared by a scope and used as a JSX tag
  const auto output = tree.temp();  // declared by a scope
  const auto dependency = tree.temp();
  const auto version = tree.temp();  // another identifier of `output`'s declaration
  ident(tree, version).declaration_id = ident(tree, output).declaration_id;
  const auto loose = tree.temp();  // used nowhere that needs a name
  const auto s = tree.scope();
  declare(tree, s, tag);
  declare(tree, s, output);
  (*tree.env->scopes.get(s))->dependencies.push_back(hir::ReactiveScopeDependency{dependency.identifier});
  rs::ReactiveFunction fn;
  fn.body = {
      i(1, dependency, load(tree.named("p"))),
      rs::ReactiveScopeBlock{s,
                             {i(2, tag, load(dependency)), i(3, output, plain(v::JsxExpression{hir::JsxTag{tag}})),
                              i(4, loose, load(output))}},
      i(5, version, load(output)), ret(6, version)};
  ASSERT_TRUE(rs::promote_used_temporaries(fn, *tree.env));
  EXPECT_EQ(name_of(tree, tag), "#T0");
  EXPECT_EQ(name_of(tree, output), "#t1");
  EXPECT_EQ(name_of(tree, dependency), "#t2");
  EXPECT_EQ(name_of(tree, version), "#t1");
  EXPECT_EQ(ident(tree, version).name->kind, hir::IdentifierName::Kind::Promoted);
  EXPECT_EQ(name_of(tree, loose), "-");
}

TEST(PromoteUsedTemporaries, PrunedScopeValuesUsedUnderAnotherScope) {
  struct Row {
    const char* name;
    int where;  // 0: inside the enclosing scope, 1: inside another scope, 2: outside every scope
    std::string expected;
  };
  for (const auto& row : std::vector<Row>{{"used under the scopes active at the pruned scope", 0, "-"},
                                          {"used under another scope", 1, "#t0"},
                                          {"used outside every scope", 2, "-"}}) {
    SCOPED_TRACE(row.name);
    Tree tree;
    const auto value = tree.temp();
    const auto other = tree.temp();
    const auto enclosing = tree.scope();
    const auto pruned = tree.scope();
    const auto elsewhere = tree.scope();
    declare(tree, pruned, value);
    rs::ReactiveBlock use = {i(3, other, load(value))};
    rs::ReactiveBlock inner = {rs::PrunedReactiveScopeBlock{pruned, {i(2, value, call(tree.named("f")))}}};
    rs::ReactiveFunction fn;
    if (row.where == 0) {
      inner.push_back(std::move(use[0]));
      fn.body = {rs::ReactiveScopeBlock{enclosing, std::move(inner)}};
    } else if (row.where == 1) {
      fn.body = {rs::ReactiveScopeBlock{enclosing, std::move(inner)},
                 rs::ReactiveScopeBlock{elsewhere, std::move(use)}};
    } else {
      fn.body = {rs::ReactiveScopeBlock{enclosing, std::move(inner)}, std::move(use[0])};
    }
    ASSERT_TRUE(rs::promote_used_temporaries(fn, *tree.env));
    EXPECT_EQ(name_of(tree, value), row.expected);
  }
}

TEST(PromoteUsedTemporaries, TemporariesLivingAcrossAStatementOfTheirOwn) {
  struct Row {
    const char* name;
    // Defines the temporary #t, then runs `f()` as a statement of its own, then returns #t.
    std::function<rs::ReactiveStatement(Tree&, const hir::Place& t, const hir::Place& param)> define;
    bool call_has_temporary_lvalue;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"a property load",
       [](Tree& tree, auto& t, auto&) {
         return i(2, t, plain(v::PropertyLoad{tree.named("o"), {std::string("x")}}));
       },
       false, "#t2"},
      {"a property load, the call writing a temporary",
       [](Tree& tree, auto& t, auto&) {
         return i(2, t, plain(v::PropertyLoad{tree.named("o"), {std::string("x")}}));
       },
       true, "-"},
      {"a load of a parameter", [](Tree&, auto& t, auto& param) { return i(2, t, load(param)); }, false, "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    const auto param = tree.named("param");
    const auto f = tree.named("f");
    const auto t = tree.temp();  // #2
    rs::ReactiveFunction fn;
    fn.params = {param};
    fn.body.push_back(row.define(tree, t, param));
    fn.body.push_back(row.call_has_temporary_lvalue ? i(3, tree.temp(), call(f)) : bare(3, call(f)));
    fn.body.push_back(ret(4, t));
    ASSERT_TRUE(rs::promote_used_temporaries(fn, *tree.env));
    EXPECT_EQ(name_of(tree, t), row.expected);
  }

  // Loads of a binding stored as const, and a property of a global, are stable; a method call's
  // property is never promoted for living across the call.
  Tree tree;
  const auto c = tree.named("c");
  const auto value = tree.temp();
  const auto from_const = tree.temp();
  const auto global = tree.temp();
  const auto from_global = tree.temp();
  const auto property = tree.temp();
  const auto receiver = tree.named("r");
  rs::ReactiveFunction fn;
  fn.body = {i(1, value, plain(v::Primitive{1.0})),
             bare(2, plain(v::StoreLocal{hir::LValue{c, hir::InstructionKind::Const}, value})),
             i(3, from_const, load(c)),
             i(4, global, plain(v::LoadGlobal{hir::binding::Global{"Math"}})),
             i(5, from_global, plain(v::PropertyLoad{global, {std::string("PI")}})),
             i(6, property, plain(v::PropertyLoad{receiver, {std::string("m")}})),
             bare(7, plain(v::MethodCall{receiver, property})),
             bare(8, call(tree.named("f"))),
             i(9, tree.temp(), plain(v::ArrayExpression{{from_const, from_global, property}}))};
  ASSERT_TRUE(rs::promote_used_temporaries(fn, *tree.env));
  EXPECT_EQ(name_of(tree, from_const), "-");
  EXPECT_EQ(name_of(tree, from_global), "-");
  EXPECT_EQ(name_of(tree, property), "-");
}

TEST(PromoteUsedTemporaries, UnnamedParametersAtAnyDepth) {
  Tree tree;
  const auto top = tree.temp();
  const auto inner_param = tree.temp();
  const auto deepest_param = tree.temp();
  // The innermost function, created inside the middle one's only block.
  hir::HirFunction deepest;
  deepest.params = {deepest_param};
  const auto deepest_id = tree.env->functions.push(std::move(deepest));
  hir::HirFunction middle;
  middle.params = {hir::SpreadPlace{inner_param}};
  middle.instructions.push_back(
      hir::Instruction{at(1), tree.temp(),
                       v::FunctionExpression{std::nullopt, std::nullopt,
                                             hir::FunctionExpressionType::ArrowFunctionExpression, deepest_id}});
  hir::BasicBlock block;
  block.instructions.push_back(hir::InstructionId(0));
  middle.body.blocks.insert({hir::BlockId(0), std::move(block)});
  const auto middle_id = tree.env->functions.push(std::move(middle));
  rs::ReactiveFunction fn;
  fn.params = {top};
  fn.body = {i(1, tree.named("g"),
               plain(v::FunctionExpression{std::nullopt, std::nullopt,
                                           hir::FunctionExpressionType::ArrowFunctionExpression, middle_id}))};
  ASSERT_TRUE(rs::promote_used_temporaries(fn, *tree.env));
  EXPECT_EQ(name_of(tree, top), "#t0");
  EXPECT_EQ(name_of(tree, inner_param), "#t1");
  EXPECT_EQ(name_of(tree, deepest_param), "#t2");
}

}  // namespace

}  // namespace temporaries_test_file
