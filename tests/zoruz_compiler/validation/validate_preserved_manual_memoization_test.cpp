// Manual memoisation kept through compilation: the scopes inside a memo block may depend only on
// what its list writes, its written dependencies must be complete when it starts, and its value
// must come from a surviving scope. Most rows are small reactive trees built by hand (the pipeline
// does not fill in scope dependencies yet); one goes through the whole pipeline.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostic_rows.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/validation/validation.h"

namespace validate_preserved_manual_memoization_test_file {

using validation_test::DiagnosticRow;

const std::string SKIPPED =
    "Razoz Edavadur has skipped optimizing this component because the existing manual memoization could not be "
    "preserved. ";
const std::string MISMATCH =
    SKIPPED +
    "The inferred dependencies did not match the manually specified dependencies, which could cause the value to "
    "change more or less frequently than expected.";

std::string finding(const std::string& description, const std::string& span, const std::string& message) {
  return "recorded: PreserveManualMemo | \"Existing memoization could not be preserved\" | \"" + description + "\" | " +
         span + " \"" + message + "\" | - | -";
}
// The block at `span` has a scope depending on `inferred` where the source wrote `sources`.
std::string mismatch(const std::string& span, const std::string& inferred, const std::string& sources,
                     const std::string& tail) {
  return finding(MISMATCH + " The inferred dependency was `" + inferred + "`, but the source dependencies were [" +
                     sources + "]. " + tail,
                 span, "Could not preserve existing manual memoization");
}

namespace hir = zoruz_compiler_hir;
namespace rs = zoruz_compiler_reactive_scopes;
namespace v = zoruz_compiler_hir::values;

hir::SourceLocation at(std::uint32_t start, std::uint32_t end) {
  return {{1, start, std::nullopt}, {1, end, std::nullopt}};
}

// A hand-built tree of one memo block around one scope:
//   <before>; StartMemoize(written); scope S { t = [] } (depending on `inferred`); FinishMemoize(t)
// with the marker at 1:10-1:20 and the memoised value at 1:40-1:50.
struct MemoTree {
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  hir::Place props = named("props");
  hir::Place a = named("a");
  hir::Place b = named("b");
  hir::Place o = named("o");
  hir::Place loaded = temp();  // an unnamed value read before the block
  hir::ScopeId o_scope = *env.make_scope(std::nullopt);
  hir::ScopeId inner = *env.make_scope(std::nullopt);

  hir::Place temp() { return hir::Place{env.next_identifier_id(), hir::Effect::Read, false, at(30, 31)}; }
  hir::Place named(const std::string& name) {
    auto place = temp();
    (*env.identifiers.get(place.identifier))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
    return place;
  }
  static hir::ManualMemoDependency written(const hir::Place& root, std::vector<hir::DependencyPathEntry> path = {}) {
    return {hir::ManualMemoNamedLocal{root, false}, std::move(path), root.loc};
  }
  static hir::ReactiveScopeDependency inferred(const hir::Place& root,
                                               std::vector<hir::DependencyPathEntry> path = {}) {
    return {root.identifier, true, std::move(path), root.loc};
  }
  static rs::ReactiveInstruction instruction(std::uint32_t id, const hir::Place& lvalue, hir::InstructionValue value,
                                             std::optional<hir::SourceLocation> loc = std::nullopt) {
    return {hir::EvaluationOrder(id), lvalue, rs::ReactiveValue(std::in_place_index<0>, std::move(value)), std::nullopt,
            loc};
  }

  struct Block {
    std::optional<std::vector<hir::ManualMemoDependency>> written;
    std::vector<hir::ReactiveScopeDependency> inferred;
    bool has_invalid_deps = false;
    bool pruned_inner = false;  // the scope around the value was pruned
    bool o_completed = false;   // o's scope was pruned before the block
  };

  // The diagnostics the pass records for the block, formatted one line each.
  std::vector<std::string> lines(const Block& block) {
    (*env.identifiers.get(o.identifier))->scope = o_scope;
    hir::Place value = temp();
    value.loc = at(40, 50);
    (*env.identifiers.get(value.identifier))->scope = inner;
    (*env.scopes.get(inner))->dependencies = block.inferred;
    rs::ReactiveFunction fn;
    if (block.o_completed) fn.body.emplace_back(rs::PrunedReactiveScopeBlock{o_scope, {}});
    fn.body.emplace_back(instruction(1, loaded, v::LoadLocal{props, std::nullopt}));
    fn.body.emplace_back(instruction(
        2, temp(), v::StartMemoize{0, block.written, std::nullopt, block.has_invalid_deps, std::nullopt}, at(10, 20)));
    rs::ReactiveBlock scoped;
    scoped.emplace_back(instruction(3, value, v::ArrayExpression{{}, std::nullopt}));
    if (block.pruned_inner) {
      fn.body.emplace_back(rs::PrunedReactiveScopeBlock{inner, std::move(scoped)});
    } else {
      fn.body.emplace_back(rs::ReactiveScopeBlock{inner, std::move(scoped)});
    }
    fn.body.emplace_back(instruction(4, temp(), v::FinishMemoize{0, value, false, std::nullopt}));
    zoruz_compiler_validation::validate_preserved_manual_memoization(fn, env);
    return validation_test::format_diagnostics(env.errors);
  }
};

hir::DependencyPathEntry step(const std::string& property, bool optional = false) {
  return {hir::PropertyLiteral{property}, optional, std::nullopt};
}

std::string tree_finding(const std::string& description, const std::string& span, const std::string& message) {
  return finding(description, span, message).substr(std::string("recorded: ").size());
}
std::string tree_mismatch(const std::string& inferred, const std::string& sources, const std::string& tail) {
  return mismatch("1:10-1:20", inferred, sources, tail).substr(std::string("recorded: ").size());
}

TEST(ValidatePreservedManualMemoization, HandBuiltBlocks) {
  using Block = MemoTree::Block;
  MemoTree t;  // only names and ids are read from it here; each row builds its own
  const auto W = [](const hir::Place& root, std::vector<hir::DependencyPathEntry> path = {}) {
    return MemoTree::written(root, std::move(path));
  };
  const auto I = [](const hir::Place& root, std::vector<hir::DependencyPathEntry> path = {}) {
    return MemoTree::inferred(root, std::move(path));
  };
  const std::string DIFFERENT = "Inferred different dependency than source";
  struct Row {
    std::string name;
    Block block;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"the written property", {{{W(t.props, {step("a")})}}, {I(t.props, {step("a")})}}, {}},
      {"a longer read of the written property",
       {{{W(t.props, {step("a")})}}, {I(t.props, {step("a"), step("b")})}},
       {}},
      {"another property",
       {{{W(t.props, {step("b")})}}, {I(t.props, {step("a")})}},
       {tree_mismatch("props.a", "props.b", DIFFERENT)}},
      {"another variable", {{{W(t.b)}}, {I(t.a)}}, {tree_mismatch("a", "b", DIFFERENT)}},
      {"an optional step written for a plain one",
       {{{W(t.props, {step("a", true)})}}, {I(t.props, {step("a")})}},
       {tree_mismatch("props.a", "props?.a", DIFFERENT)}},
      {"the object where the list writes its property",
       {{{W(t.props, {step("a")})}}, {I(t.props)}},
       {tree_mismatch("props", "props.a", "Inferred less specific property than source")}},
      {"current read where the list writes the object",
       {{{W(t.props)}}, {I(t.props, {step("current")})}},
       {tree_mismatch("props.current", "props", "Differences in ref.current access")}},
      {"the worst of two mismatches",
       {{{W(t.a), W(t.props, {step("a")})}}, {I(t.props)}},
       {tree_mismatch("props", "a, props.a", "Inferred less specific property than source")}},
      {"an empty list",
       {{std::vector<hir::ManualMemoDependency>{}}, {I(t.props, {step("a")})}},
       {tree_mismatch("props.a", "", "Inferred dependency not present in source")}},
      {"an unnamed value is compared as itself, without the sentence",
       {{{W(t.props, {step("a")})}}, {I(t.loaded, {step("a")})}},
       {tree_finding(MISMATCH, "1:10-1:20", "Could not preserve existing manual memoization")}},
      {"no list: no dependency is checked", {std::nullopt, {I(t.props, {step("a")})}}, {}},
      // The written-list check reported this block already.
      {"a block marked as reported", {{std::vector<hir::ManualMemoDependency>{}}, {I(t.props, {step("a")})}, true}, {}},
      {"a written dependency still being built",
       {{{W(t.o)}}, {I(t.o)}},
       {tree_finding(
           SKIPPED + "This dependency may be mutated later, which could cause the value to change unexpectedly",
           "1:30-1:31", "This dependency may be modified later")}},
      {"a written dependency whose scope was pruned before the block", {{{W(t.o)}}, {I(t.o)}, false, false, true}, {}},
      {"a value whose scope was pruned",
       {std::nullopt, {}, false, true},
       {tree_finding(SKIPPED + "This value was memoized in source but not in compilation output", "1:40-1:50",
                     "Could not preserve existing memoization")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemoTree tree;  // the same ids as `t`: every tree makes its identifiers in the same order
    EXPECT_EQ(tree.lines(row.block), row.expected);
  }
}

// Through the pipeline: a scope inside a loop is dropped, so the value the source memoised is not.
TEST(ValidatePreservedManualMemoization, ThroughThePipeline) {
  const std::string loop =
      "function Component(props) { const out = []; for (const i of props.items) { const x = useMemo(() => [i], [i]); "
      "out.push(x); } return out; }";
  const std::vector<DiagnosticRow> rows = {
      {"a value whose scope was dropped in a loop",
       loop,
       "",
       "client",
       {finding(SKIPPED + "This value was memoized in source but not in compilation output", "1:85-1:108",
                "Could not preserve existing memoization")}},
      {"both switches off",
       loop,
       "enablePreserveExistingMemoizationGuarantees=off validatePreserveExistingMemoizationGuarantees=off",
       "client",
       {}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_preserved_manual_memoization_test_file
