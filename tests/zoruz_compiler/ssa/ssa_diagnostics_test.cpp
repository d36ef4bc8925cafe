// The failures of the SSA steps on graphs built by hand (lowering never makes most of them), with
// their exact category, reason, description and location; a failing kinds rewrite changes no kind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ssa_harness.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace ssa_diagnostics_test_file {

namespace {

namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
using hir::BlockId;
using hir::IdentifierId;
using hir::Place;
using hir::environment::Environment;

// Makes a range within one line, columns 2 to 5. Tests tell places apart by the line number alone,
// so the 4 in loc_at(4) identifies the place an error must point to.
hir::SourceLocation loc_at(std::uint32_t line) {
  return hir::SourceLocation{{line, 2, std::nullopt}, {line, 5, std::nullopt}};
}

// A function of hand-made blocks in a fresh environment.
struct Graph {
  // Ids count up from 0 in this fresh environment, so the order in which a test allocates
  // identifiers fixes the numbers in its expected texts, such as x$3.
  Environment env = Environment::with_config(hir::environment::EnvironmentConfig{});
  hir::HirFunction fn;

  IdentifierId temp() { return env.next_identifier_id(); }
  IdentifierId named(const std::string& name) {
    const IdentifierId id = env.next_identifier_id();
    (*env.identifiers.get(id))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
    return id;
  }
  // A second version of a variable: same declaration and name.
  IdentifierId version_of(IdentifierId of) {
    // The new id is taken before either pointer, so no allocation comes between looking the two
    // identifiers up and copying from one to the other. The sharing of declaration_id is what ties
    // the versions together; the name alone would also match an unrelated variable.
    const IdentifierId id = env.next_identifier_id();
    auto* identifier = *env.identifiers.get(id);
    const auto* original = *env.identifiers.get(of);
    identifier->name = original->name;
    identifier->declaration_id = original->declaration_id;
    return id;
  }
  static Place at(IdentifierId id, std::optional<hir::SourceLocation> loc = std::nullopt) {
    // The Unknown effect shows up in diagnostics that print a place, as in "<unknown> x$2". The
    // location stays empty unless a test passes one, so a test can mark just the place it expects
    // the error to name.
    return Place{id, hir::Effect::Unknown, false, loc};
  }
  // The returned id is the index of the instruction in the target's own table, and its evaluation
  // order is one higher: the first instruction gets id 0 and order 1. The id means nothing in
  // another function, and the instruction belongs to no block until the id is passed to `block`.
  hir::InstructionId add(hir::HirFunction& target, Place lvalue, hir::InstructionValue value) {
    const hir::InstructionId id(static_cast<std::uint32_t>(target.instructions.size()));
    target.instructions.push_back(
        hir::Instruction{hir::EvaluationOrder(id.value + 1), lvalue, std::move(value), std::nullopt, std::nullopt});
    return id;
  }
  hir::InstructionId add(Place lvalue, hir::InstructionValue value) { return add(fn, lvalue, std::move(value)); }
  // Predecessors are taken as listed and not derived from terminals, so a test must keep both in
  // agreement itself, or can break that agreement on purpose to provoke a failure.
  static void block(hir::HirFunction& target, std::uint32_t id, std::vector<hir::InstructionId> instructions,
                    hir::Terminal terminal, std::vector<std::uint32_t> preds = {},
                    hir::BlockKind kind = hir::BlockKind::Block) {
    hir::BasicBlock b;
    b.id = BlockId(id);
    b.kind = kind;
    b.instructions = std::move(instructions);
    b.terminal = std::move(terminal);
    for (auto p : preds) b.preds.insert(BlockId(p));
    // The first block added becomes the entry, whatever its id, so the emptiness test has to come
    // before the insertion.
    if (target.body.blocks.empty()) target.body.entry = b.id;
    target.body.blocks.emplace(b.id, std::move(b));
  }
  void block(std::uint32_t id, std::vector<hir::InstructionId> instructions, hir::Terminal terminal,
             std::vector<std::uint32_t> preds = {}, hir::BlockKind kind = hir::BlockKind::Block) {
    block(fn, id, std::move(instructions), std::move(terminal), std::move(preds), kind);
  }
};

t::Return return_of(Place value) { return t::Return{hir::ReturnVariant::Explicit, value}; }

TEST(SsaDiagnostics, ReadBeforeDefinitionIsTheHoistingTodo) {
  Graph g;
  // Three unused temporaries take $0 to $2, which gives x the number 3 that the expected
  // description spells out.
  g.temp();
  g.temp();
  g.temp();
  const IdentifierId x = g.named("x");  // x$3
  const IdentifierId t0 = g.temp();
  const IdentifierId t1 = g.temp();
  g.block(0,
          {g.add(Graph::at(t0), v::LoadLocal{Graph::at(x), std::nullopt}),
           g.add(Graph::at(t1),
                 v::StoreLocal{
                     {Graph::at(x, loc_at(4)), hir::InstructionKind::Let}, Graph::at(t0), std::nullopt, std::nullopt})},
          return_of(Graph::at(t1)));
  auto result = zoruz_compiler_ssa::enter_ssa(g.fn, g.env);
  ASSERT_FALSE(result.has_value());
  // A thrown Todo error of one detail, at the store that reads x.
  diag::CompilerError expected;
  expected.push_error_detail({.category = diag::ErrorCategory::Todo,
                              .reason = "[hoisting] EnterSSA: Expected identifier to be defined before being used",
                              .description = "Identifier x$3 is undefined",
                              .loc = loc_at(4),
                              .suggestions = std::nullopt});
  // Comparing the whole error also fails on an additional detail or on suggestions, which a
  // comparison of the reason text would let through.
  EXPECT_EQ(result.error(), expected);
}

TEST(SsaDiagnostics, EnterSsaInvariants) {
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so a case has to put
    // everything it builds into the graph it is given.
    void (*build)(Graph&);
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"outer context",
       [](Graph& g) {
         const IdentifierId a = g.named("a");
         // One captured place is enough: the function handed to `enter_ssa` is the outermost one
         // and must have an empty context.
         g.fn.context.push_back(Graph::at(a));
         g.block(0, {}, return_of(Graph::at(a)));
       },
       "Expected function context to be empty for outer function declarations"},
      {"nested entry with a predecessor",
       [](Graph& g) {
         // The nested function lives in the environment's function table, and the outer
         // instruction refers to it by id. It therefore has to be complete before it is moved into
         // the table, and the id has to exist before the expression is built.
         hir::HirFunction nested;
         const IdentifierId r = g.temp();
         // Block 5 is the nested entry because it is the first block added, and listing bb0 as its
         // predecessor is what breaks the rule under test.
         Graph::block(nested, 5, {}, return_of(Graph::at(r)), {0});
         const hir::FunctionId id = g.env.functions.push(std::move(nested));
         const IdentifierId f = g.temp();
         g.block(0,
                 {g.add(Graph::at(f),
                        v::FunctionExpression{std::nullopt, std::nullopt,
                                              hir::FunctionExpressionType::ArrowFunctionExpression, id, std::nullopt})},
                 return_of(Graph::at(f)));
       },
       "Expected function expression entry block to have zero predecessors"},
  };
  for (const auto& c : cases) {
    // A new graph for each case restarts the numbering and keeps one case's failed run from
    // affecting the next.
    Graph g;
    c.build(g);
    auto result = zoruz_compiler_ssa::enter_ssa(g.fn, g.env);
    ASSERT_FALSE(result.has_value()) << c.name;
    // A thrown Invariant error of one detail, without description or location.
    diag::CompilerError expected;
    expected.push_error_detail({.category = diag::ErrorCategory::Invariant,
                                .reason = c.reason,
                                .description = std::nullopt,
                                .loc = std::nullopt,
                                .suggestions = std::nullopt});
    EXPECT_EQ(result.error(), expected) << c.name;
  }
}

// bb0 branches to bb1 and bb2, which join in bb3 with the phis given.
Graph diamond(IdentifierId& returned) {
  // The join starts without phis, and callers add them to bb3 afterwards. `returned` receives the
  // id that bb3 returns; nothing defines it, and a caller may put another place in the return. The
  // test takes $0 and `returned` $1, so the caller's identifiers start at $2.
  Graph g;
  const IdentifierId test = g.temp();
  g.block(0, {}, t::If{Graph::at(test), BlockId(1), BlockId(2), BlockId(3)});
  g.block(1, {}, t::Goto{BlockId(3)}, {0});
  g.block(2, {}, t::Goto{BlockId(3)}, {0});
  returned = g.temp();
  // Phi operands are keyed by predecessor, so callers must use exactly the ids 1 and 2 for them.
  g.block(3, {}, return_of(Graph::at(returned)), {1, 2});
  return g;
}

TEST(SsaDiagnostics, SecondPhiSeesTheFirstOnesRewrite) {
  IdentifierId returned;
  Graph g = diamond(returned);
  const IdentifierId a = g.named("a");
  const IdentifierId p1 = g.version_of(a);
  const IdentifierId p2 = g.version_of(a);
  auto& join = g.fn.body.blocks.find(BlockId(3)).value();
  // With a = $2, p1 = $3 and p2 = $4, the first phi reads ($2, $2), so it is redundant and $3 is
  // to be replaced by $2.
  hir::Phi first{Graph::at(p1), {}};
  first.operands[BlockId(1)] = Graph::at(a);
  first.operands[BlockId(2)] = Graph::at(a);
  // The second phi reads ($3, $2), which looks like two different values until the rewrite of $3
  // is applied to its operands. Then it reads ($2, $2) and goes too.
  hir::Phi second{Graph::at(p2), {}};
  second.operands[BlockId(1)] = Graph::at(p1);
  second.operands[BlockId(2)] = Graph::at(a);
  // The order matters: the phi whose removal makes the other redundant comes first.
  join.phis = {first, second};
  std::get<t::Return>(join.terminal).value = Graph::at(p2);
  ASSERT_TRUE(zoruz_compiler_ssa::eliminate_redundant_phi(g.fn, g.env).has_value());
  const auto& after = g.fn.body.blocks.find(BlockId(3))->second;
  EXPECT_TRUE(after.phis.empty());
  // The return named p2, so finding a here shows that uses in the terminal are renamed as well,
  // through both replacements.
  EXPECT_EQ(std::get<t::Return>(after.terminal).value.identifier, a);
}

TEST(SsaDiagnostics, PhiWithNothingButItselfIsAnInvariant) {
  // A phi without operands and a phi that names just itself both offer no other value to replace
  // it with, and both must end in the same invariant.
  for (bool self_operands : {false, true}) {
    IdentifierId returned;
    Graph g = diamond(returned);
    const IdentifierId p = g.temp();
    hir::Phi phi{Graph::at(p), {}};
    if (self_operands) {
      phi.operands[BlockId(1)] = Graph::at(p);
      phi.operands[BlockId(2)] = Graph::at(p);
    }
    g.fn.body.blocks.find(BlockId(3)).value().phis = {phi};
    auto result = zoruz_compiler_ssa::eliminate_redundant_phi(g.fn, g.env);
    ASSERT_FALSE(result.has_value()) << self_operands;
    EXPECT_EQ(ssa_test::error_text(result.error()), "Invariant: Expected phis to be non-empty");
  }
}

// The kinds of every `StoreLocal`, `DeclareLocal` and `Destructure`, in instruction order.
std::vector<hir::InstructionKind> kinds(const hir::HirFunction& fn) {
  // Other instructions, such as updates, add no entry. Since the order is that of the instruction
  // table, two results for the same function can be compared element by element.
  std::vector<hir::InstructionKind> out;
  for (const auto& instruction : fn.instructions) {
    if (const auto* s = std::get_if<v::StoreLocal>(&instruction.value)) out.push_back(s->lvalue.kind);
    if (const auto* d = std::get_if<v::DeclareLocal>(&instruction.value)) out.push_back(d->lvalue.kind);
    if (const auto* d = std::get_if<v::Destructure>(&instruction.value)) out.push_back(d->lvalue.kind);
  }
  return out;
}

TEST(SsaDiagnostics, InstructionKindFailuresChangeNothing) {
  using K = hir::InstructionKind;
  struct Case {
    const char* name;
    // Builds the graph; returns the location the diagnostic's detail should carry.
    std::optional<hir::SourceLocation> (*build)(Graph&);
    const char* reason;
    // An empty value means that the diagnostic must have no description, not that the description
    // goes unchecked.
    std::optional<std::string> description;
  };
  const std::vector<Case> cases = {
      {"declared twice",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         // The store to y succeeds before the failing declaration is reached, so a kind written
         // during the walk could show up in the final comparison. x$1 and x$2 differ as
         // identifiers but share a declaration, which is what makes the second one a repeat.
         const IdentifierId y = g.named("y");
         const IdentifierId x = g.named("x");      // x$1
         const IdentifierId x2 = g.version_of(x);  // x$2
         const IdentifierId value = g.temp();
         g.block(0,
                 {g.add(Graph::at(g.temp()),
                        v::StoreLocal{{Graph::at(y), K::Let}, Graph::at(value), std::nullopt, std::nullopt}),
                  g.add(Graph::at(g.temp()), v::DeclareLocal{{Graph::at(x), K::Let}, std::nullopt, std::nullopt}),
                  g.add(Graph::at(g.temp()),
                        v::DeclareLocal{{Graph::at(x2, loc_at(7)), K::Let}, std::nullopt, std::nullopt})},
                 return_of(Graph::at(value)));
         return loc_at(7);
       },
       "Expected variable not to be defined prior to declaration", "<unknown> x$2 was already defined"},
      {"new then reassigned",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         // b is a parameter, so its second version b$2 counts as reassigned, while a$1 has no
         // earlier declaration and counts as `Const`. The conflict appears at the second element,
         // the one with the location.
         const IdentifierId b = g.named("b");      // b$0
         const IdentifierId a = g.named("a");      // a$1
         const IdentifierId b2 = g.version_of(b);  // b$2
         const IdentifierId value = g.temp();
         g.fn.params.push_back(Graph::at(b));
         hir::ArrayPattern pattern{{Graph::at(a), Graph::at(b2, loc_at(3))}, std::nullopt};
         g.block(0, {g.add(Graph::at(g.temp()), v::Destructure{{pattern, K::Let}, Graph::at(value), std::nullopt})},
                 return_of(Graph::at(value)));
         return loc_at(3);
       },
       "Expected consistent kind for destructuring", "Other places were `Const` but '<unknown> b$2' is reassigned"},
      {"reassigned then temporary",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         // The elements come the other way round here: b's new version sets the pattern to
         // `Reassign`, then the unnamed $1 needs a constant. The expected text for a temporary
         // begins with a lower-case "other", unlike the one for a named variable.
         const IdentifierId b = g.named("b");  // b$0
         const IdentifierId t0 = g.temp();     // $1
         const IdentifierId value = g.temp();
         g.fn.params.push_back(Graph::at(b));
         hir::ArrayPattern pattern{{Graph::at(g.version_of(b)), Graph::at(t0, loc_at(5))}, std::nullopt};
         g.block(0, {g.add(Graph::at(g.temp()), v::Destructure{{pattern, K::Let}, Graph::at(value), std::nullopt})},
                 return_of(Graph::at(value)));
         return loc_at(5);
       },
       "Expected consistent kind for destructuring", "other places were `Reassign` but '<unknown> $1' is const"},
      {"reassigned then new",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         const IdentifierId b = g.named("b");  // b$0
         // c has a name but no earlier declaration, so it is new where b's version before it is a
         // reassignment. Its name is what separates this case from the temporary above.
         const IdentifierId c = g.named("c");  // c$1
         const IdentifierId value = g.temp();
         g.fn.params.push_back(Graph::at(b));
         hir::ArrayPattern pattern{{Graph::at(g.version_of(b)), Graph::at(c, loc_at(6))}, std::nullopt};
         g.block(0, {g.add(Graph::at(g.temp()), v::Destructure{{pattern, K::Let}, Graph::at(value), std::nullopt})},
                 return_of(Graph::at(value)));
         return loc_at(6);
       },
       "Expected consistent kind for destructuring", "Other places were `Reassign` but '<unknown> c$1' is const"},
      {"undeclared in a value block",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         // In an ordinary block an undeclared c would count as a new constant, as in the case
         // above; the Value kind passed for the block is what turns it into this failure.
         const IdentifierId c = g.named("c");
         const IdentifierId value = g.temp();
         hir::ArrayPattern pattern{{Graph::at(c, loc_at(8))}, std::nullopt};
         g.block(0, {g.add(Graph::at(g.temp()), v::Destructure{{pattern, K::Let}, Graph::at(value), std::nullopt})},
                 return_of(Graph::at(value)), {}, hir::BlockKind::Value);
         return loc_at(8);
       },
       "TODO: Handle reassignment in a value block where the original declaration was removed by dead code "
       "elimination (DCE)",
       std::nullopt},
      {"empty pattern",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         // A pattern without properties has no place to take a location from, so the expected
         // location is empty.
         const IdentifierId value = g.temp();
         g.block(0,
                 {g.add(Graph::at(g.temp()),
                        v::Destructure{{hir::ObjectPattern{}, K::Let}, Graph::at(value), std::nullopt})},
                 return_of(Graph::at(value)));
         return std::nullopt;
       },
       "Expected at least one operand", std::nullopt},
      {"update without declaration",
       [](Graph& g) -> std::optional<hir::SourceLocation> {
         const IdentifierId value = g.temp();  // $0
         const IdentifierId x = g.named("x");  // x$1
         // These fields are set to show up in the printed place: scope 2 gives "_@2", the range
         // from 3 to 7 gives "[3:7]", and the reactive flag and Mutate effect below give
         // "{reactive}" and "mutate".
         auto* identifier = *g.env.identifiers.get(x);
         identifier->scope = hir::ScopeId(2);
         identifier->mutable_range.start = hir::EvaluationOrder(3);
         identifier->mutable_range.end = hir::EvaluationOrder(7);
         Place lvalue = Graph::at(x, loc_at(9));
         lvalue.reactive = true;
         lvalue.effect = hir::Effect::Mutate;
         // The store to k is a valid instruction ahead of the failing update, again there to
         // expose a kind changed too early. The update of x fails because no parameter or
         // instruction declares x.
         g.block(0,
                 {g.add(Graph::at(g.temp()),
                        v::StoreLocal{{Graph::at(g.named("k")), K::Let}, Graph::at(value), std::nullopt, std::nullopt}),
                  g.add(Graph::at(g.temp()),
                        v::PostfixUpdate{lvalue, hir::UpdateOperator::Increment, Graph::at(value), std::nullopt})},
                 return_of(Graph::at(value)));
         return loc_at(9);
       },
       "Expected variable to have been defined", "No declaration for mutate x$1_@2[3:7]{reactive}"},
  };
  for (const auto& c : cases) {
    Graph g;
    const auto loc = c.build(g);
    // Taken after the graph is built and before the pass runs, since the pass works on the
    // function in place.
    const auto before = kinds(g.fn);
    auto result = zoruz_compiler_ssa::rewrite_instruction_kinds_based_on_reassignment(g.fn, g.env);
    ASSERT_FALSE(result.has_value()) << c.name;
    ASSERT_EQ(result.error().details.size(), 1u) << c.name;
    const auto* diagnostic = std::get_if<diag::CompilerDiagnostic>(&result.error().details[0]);
    ASSERT_NE(diagnostic, nullptr) << c.name;
    EXPECT_EQ(diagnostic->category, diag::ErrorCategory::Invariant) << c.name;
    EXPECT_EQ(diagnostic->reason, c.reason) << c.name;
    EXPECT_EQ(diagnostic->description, c.description) << c.name;
    EXPECT_EQ(diagnostic->suggestions, std::nullopt) << c.name;
    ASSERT_EQ(diagnostic->details.size(), 1u) << c.name;
    // The location is checked on this nested detail, not on the diagnostic itself.
    const auto& detail = std::get<diag::DiagnosticErrorDetail>(diagnostic->details[0]);
    EXPECT_EQ(detail.loc, loc) << c.name;
    EXPECT_EQ(detail.message, c.reason) << c.name;
    // Failure must be all or nothing: valid instructions ahead of the failing one keep their old
    // kinds too.
    EXPECT_EQ(kinds(g.fn), before) << c.name;
  }
}

}  // namespace

}  // namespace ssa_diagnostics_test_file
