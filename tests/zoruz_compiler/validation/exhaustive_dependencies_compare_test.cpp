// The dependency comparison as a pure function: inferred and written lists built by hand over a
// small identifier table, each result written as one diagnostic line (the form of the validation
// fixture tables), and the sort on lists with unnamed locals and identifiers sharing a name.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "diagnostic_rows.h"
#include "zoruz_compiler/validation/exhaustive_dependencies_compare.h"

namespace exhaustive_dependencies_compare_test_file {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace ed = zoruz_compiler_validation::exhaustive_dependencies;
using diag::ErrorCategory;
using hir::IdentifierId;
using Mode = ed::ReportMode;

// The identifiers of every row.
enum Id : std::uint32_t {
  // The order must match the add calls in Table, because these values are used as arena ids: X is
  // 3 and has to be the fourth identifier added. ID_COUNT is then 10, one past the last id in the
  // table.
  PROPS,      // reactive object
  REF,        // useRef result, not reactive
  SET_STATE,  // setState, reactive only where a row says so
  X,          // reactive local
  ON_EVENT,   // useEffectEvent result
  COUNT,      // primitive constant, not reactive
  UNNAMED,    // a temporary without a name
  A1,         // two identifiers both named "a"
  A2,
  B,  // reactive local
  ID_COUNT,
};

struct Table {
  hir::Arena<hir::Identifier, IdentifierId> identifiers{"identifier"};
  hir::Arena<hir::Type, hir::TypeId> types{"type"};

  // The shape names are what make ref, setState and onEvent special to the comparison; an object
  // given std::nullopt has no shape and counts as an ordinary value. The two "a" entries are
  // separate identifiers, 7 and 8, that share only their name.
  Table() {
    add("props", hir::Type::object(std::nullopt));
    add("ref", hir::Type::object("BuiltInUseRefId"));
    add("setState", hir::Type::function("BuiltInSetState", hir::Type::primitive()));
    add("x", hir::Type::object(std::nullopt));
    add("onEvent", hir::Type::function("BuiltInEffectEventFunction", hir::Type::primitive()));
    add("count", hir::Type::primitive());
    add(std::nullopt, hir::Type::object(std::nullopt));
    add("a", hir::Type::object(std::nullopt));
    add("a", hir::Type::object(std::nullopt));
    add("b", hir::Type::object(std::nullopt));
  }
  // next_id is read before the push so that the identifier carries the id it will be stored under.
  // Without a name, identifier.name stays unset, which later prints as <unnamed>.
  void add(std::optional<std::string> name, hir::Type type) {
    hir::Identifier identifier;
    identifier.id = identifiers.next_id();
    if (name) identifier.name = hir::IdentifierName{hir::IdentifierName::Kind::Named, *name};
    identifier.type = types.push(std::move(type));
    identifiers.push(std::move(identifier));
  }
};

// Leaves out ref, setState, onEvent and count. The rows that expect ref, setState and count never
// to be missing depend on that; a row that needs one of them reactive passes its own set.
const ed::ReactiveSet DEFAULT_REACTIVE{IdentifierId(PROPS), IdentifierId(X), IdentifierId(A1),
                                       IdentifierId(A2),    IdentifierId(B), IdentifierId(UNNAMED)};

// These locations cover columns 0 to 5 and have no character indexes. The line number alone tells
// entries apart in the expected text, and a list placed at one of them gets no suggestion.
diag::SourceLocation at(std::uint32_t line) { return {{line, 0, std::nullopt}, {line, 5, std::nullopt}}; }
// The written array's location, with character indexes 100-109.
const diag::SourceLocation LIST{{9, 0, 100}, {9, 9, 109}};

// ".a?.b.0": steps of text properties, digits-only ones as numbers.
std::vector<hir::DependencyPathEntry> path(std::string_view text) {
  // For ".a?.b.0" the scan gives a, then b marked optional, then the number 0. The ? belongs to
  // the step after it, not to the one before.
  std::vector<hir::DependencyPathEntry> out;
  std::size_t i = 0;
  while (i < text.size()) {
    hir::DependencyPathEntry step;
    if (text[i] == '?') {
      step.optional = true;
      ++i;
    }
    // Skips one character without looking at it, so each step must begin with a dot, after its ?
    // if it has one.
    ++i;  // the dot
    const std::size_t end = text.find_first_of("?.", i);
    const std::string name(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    // Digits-only names become numbers because a number step and a text step are different
    // properties even when they print alike. A row that needs the text "0" has to build its step
    // by hand.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      step.property.value = std::stod(name);
    else
      step.property.value = name;
    out.push_back(std::move(step));
    i = end == std::string_view::npos ? text.size() : end;
  }
  return out;
}

ed::InferredDependency local(Id id, std::string_view steps = "", std::uint32_t line = 1) {
  return ed::LocalPath{IdentifierId(id), path(steps), at(line)};
}
ed::InferredDependency global(std::string name) { return ed::GlobalBinding{hir::binding::Global{std::move(name)}}; }

hir::ManualMemoDependency written_local(Id id, std::string_view steps = "", std::optional<std::uint32_t> line = 2,
                                        bool constant = false) {
  hir::Place place;
  place.identifier = IdentifierId(id);
  // The flag follows DEFAULT_REACTIVE even when a row passes its own reactive set; such a row
  // changes the comparison context but not the written place.
  place.reactive = DEFAULT_REACTIVE.contains(IdentifierId(id));
  return {hir::ManualMemoNamedLocal{place, constant}, path(steps),
          line ? std::optional<diag::SourceLocation>(at(*line)) : std::nullopt};
}
// With std::nullopt as the line the entry has no location, and the comparison points at the whole
// list instead, as the row expecting 9:0-9:9 shows.
hir::ManualMemoDependency written_global(std::string name, std::optional<std::uint32_t> line = 2) {
  return {
      hir::ManualMemoGlobal{std::move(name)}, {}, line ? std::optional<diag::SourceLocation>(at(*line)) : std::nullopt};
}

struct Row {
  std::string name;
  std::vector<ed::InferredDependency> inferred;
  std::vector<hir::ManualMemoDependency> written;
  std::string expected;  // the diagnostic's line, or "none"
  // Rows are filled in field order and rely on these defaults, so a row that changes `list` must
  // also spell out `category` and `mode`. A field added in the middle would shift the values of
  // existing rows.
  ErrorCategory category = ErrorCategory::MemoDependencies;
  Mode mode = Mode::All;
  std::optional<diag::SourceLocation> list = LIST;
  ed::ReactiveSet reactive = DEFAULT_REACTIVE;
};

// Folds three outcomes into one string: a failure of the comparison itself as "error: " with its
// first item, agreement as "none", and a diagnostic as its line. The row's name and expected text
// are not used, so a caller may leave both empty.
std::string line_of(const Row& row, const Table& table) {
  const ed::ComparisonContext context{row.reactive, table.identifiers, table.types};
  auto result = ed::validate_dependencies(row.inferred, row.written, row.list, row.category, row.mode, context);
  if (!result) return "error: " + validation_test::format_diagnostics(result.error()).at(0);
  if (!*result) return "none";
  return validation_test::format_diagnostic(diag::CompilerErrorItem(**result));
}

// The description texts bring their own outer quotes because they fill a whole column. MEMO_BOTH
// is one quoted text with a full stop between its halves, so it cannot be made by joining the two
// single ones.
const std::string MEMO_MISSING =
    "\"Missing dependencies can cause a value to update less often than it should, resulting in stale UI\"";
const std::string MEMO_EXTRA =
    "\"Extra dependencies can cause a value to update more often than it should, resulting in performance problems "
    "such as excessive renders or effects firing too often\"";
const std::string MEMO_BOTH =
    "\"Missing dependencies can cause a value to update less often than it should, resulting in stale UI. Extra "
    "dependencies can cause a value to update more often than it should, resulting in performance problems such as "
    "excessive renders or effects firing too often\"";
const std::string EFFECT_MISSING = "\"Missing dependencies can cause an effect to fire less often than it should\"";
const std::string EFFECT_EXTRA =
    "\"Extra dependencies can cause an effect to fire more often than it should, resulting in performance problems "
    "such as excessive renders and side effects\"";
// Goes inside a message, after the closing backtick of the name, so it starts with a full stop and
// has no outer quotes. The quotes around "stable" stand in the line unescaped.
const std::string STABLE =
    ". Refs, setState functions, and other \"stable\" values generally do not need to be added as dependencies, "
    "but this variable may change over time to point to different values";
const std::string GLOBAL_TAIL =
    ". Values declared outside of a component/hook should not be listed as dependencies as the component will not "
    "re-render if they change";

// Fills two columns, hint and suggestion, since both show the same list. The range 100-109 comes
// from LIST's character indexes; rows whose list has none expect "- | -" in place of both.
std::string suggestion(std::string_view text) {
  return fmt::format("\"Inferred dependencies: `{0}`\" | \"Update dependencies\": Replace 100-109 \"{0}\"", text);
}

TEST(ExhaustiveDependenciesCompare, Table) {
  const Table table;
  // A written path covers a read when it is the same path or a prefix of it. Written props.a
  // therefore satisfies a read of props.a.b, while written props.a.b for a read of props.a gives
  // two findings: the read is missing and the entry is too precise. The vector is not const
  // because one more row is added below.
  std::vector<Row> rows = {
      // Covering paths.
      {"a written prefix covers a longer read", {local(PROPS, ".a.b")}, {written_local(PROPS, ".a")}, "none"},
      {"a written path longer than the read is overly precise",
       {local(PROPS, ".a")},
       {written_local(PROPS, ".a.b")},
       "MemoDependencies | \"Found missing/extra memoization dependencies\" | " + MEMO_BOTH +
           " | 1:0-1:5 \"Missing dependency `props.a`\"; 2:0-2:5 \"Overly precise dependency `props.a.b`, use "
           "`props.a` instead\" | " +
           suggestion("[props.a]")},
      {"optional flags are ignored when a written path matches (1)",
       {local(PROPS, "?.a")},
       {written_local(PROPS, ".a")},
       "none"},
      {"optional flags are ignored when a written path matches (2)",
       {local(PROPS, ".a")},
       {written_local(PROPS, "?.a")},
       "none"},
      {"a read covered by an earlier one leaves the suggestion",
       {local(X, ".b", 1), local(X, "", 3)},
       {},
       "MemoDependencies | \"Found missing memoization dependencies\" | " + MEMO_MISSING +
           " | 3:0-3:5 \"Missing dependency `x`\" | " + suggestion("[x]")},
      {"a different optional flag does not cover",
       {local(X, ".b.c", 1), local(X, "?.b", 3)},
       {},
       "MemoDependencies | \"Found missing memoization dependencies\" | " + MEMO_MISSING +
           " | 3:0-3:5 \"Missing dependency `x?.b`\"; 1:0-1:5 \"Missing dependency `x.b.c`\" | " +
           suggestion("[x?.b, x.b.c]")},
      {"number steps match by value", {local(X, ".0")}, {written_local(X, ".0")}, "none"},
      // Optional dependencies: stable values and primitives that are not reactive.
      {"a non-reactive ref and setState are never missing", {local(REF), local(SET_STATE), local(COUNT)}, {}, "none"},
      {"a reactive setState is missing with the stable suffix",
       {local(SET_STATE)},
       {},
       "EffectExhaustiveDependencies | \"Found missing effect dependencies\" | " + EFFECT_MISSING +
           " | 1:0-1:5 \"Missing dependency `setState`" + STABLE + "\" | " + suggestion("[setState]"),
       ErrorCategory::EffectExhaustiveDependencies,
       Mode::All,
       LIST,
       ed::ReactiveSet{IdentifierId(SET_STATE)}},
      {"a written ref.current where only the ref is read is plainly unnecessary",
       {local(REF)},
       {written_local(REF, ".current")},
       "MemoDependencies | \"Found extra memoization dependencies\" | " + MEMO_EXTRA +
           " | 2:0-2:5 \"Unnecessary dependency `ref.current`\" | " + suggestion("[]")},
      {"a written ref that is read matches", {local(REF)}, {written_local(REF)}, "none"},
      {"a written local that is never read",
       {},
       {written_local(X)},
       "MemoDependencies | \"Found extra memoization dependencies\" | " + MEMO_EXTRA +
           " | 2:0-2:5 \"Unnecessary dependency `x`\" | " + suggestion("[]")},
      {"a constant primitive written but not read is accepted", {}, {written_local(COUNT, "", 2, true)}, "none"},
      // Globals.
      {"a global read and written is unnecessary",
       {global("Math"), local(X)},
       {written_global("Math"), written_local(X)},
       "MemoDependencies | \"Found extra memoization dependencies\" | " + MEMO_EXTRA +
           " | 2:0-2:5 \"Unnecessary dependency `Math`" + GLOBAL_TAIL + "\" | " + suggestion("[x]")},
      {"a global written but not read, at the list when it has no location",
       {},
       {written_global("Math", std::nullopt)},
       "MemoDependencies | \"Found extra memoization dependencies\" | " + MEMO_EXTRA +
           " | 9:0-9:9 \"Unnecessary dependency `Math`" + GLOBAL_TAIL + "\" | " + suggestion("[]")},
      {"a global read but not written is never missing", {global("Math")}, {}, "none"},
      // Effect-event functions.
      {"an effect-event function written in the list",
       {local(ON_EVENT), local(X)},
       {written_local(ON_EVENT), written_local(X)},
       "EffectExhaustiveDependencies | \"Found extra effect dependencies\" | " + EFFECT_EXTRA +
           " | 2:0-2:5 \"Functions returned from `useEffectEvent` must not be included in the dependency array. "
           "Remove `onEvent` from the dependencies.\" | " +
           suggestion("[x]"),
       ErrorCategory::EffectExhaustiveDependencies},
      {"an effect-event function left out is not missing",
       {local(ON_EVENT)},
       {},
       "none",
       ErrorCategory::EffectExhaustiveDependencies},
      // Report modes.
      {"missing-only with only extra entries",
       {},
       {written_local(X)},
       "none",
       ErrorCategory::EffectExhaustiveDependencies,
       Mode::MissingOnly},
      {"extra-only with only missing entries",
       {local(X)},
       {},
       "none",
       ErrorCategory::EffectExhaustiveDependencies,
       Mode::ExtraOnly},
      {"extra-only with both kinds keeps the whole suggestion",
       {local(X), local(B)},
       {written_local(PROPS)},
       "EffectExhaustiveDependencies | \"Found extra effect dependencies\" | " + EFFECT_EXTRA +
           " | 2:0-2:5 \"Unnecessary dependency `props`\" | " + suggestion("[b, x]"),
       ErrorCategory::EffectExhaustiveDependencies,
       Mode::ExtraOnly},
      {"missing-only with both kinds",
       {local(X)},
       {written_local(PROPS)},
       "EffectExhaustiveDependencies | \"Found missing effect dependencies\" | " + EFFECT_MISSING +
           " | 1:0-1:5 \"Missing dependency `x`\" | " + suggestion("[x]"),
       ErrorCategory::EffectExhaustiveDependencies,
       Mode::MissingOnly},
      // The list's location.
      {"a list location without indexes gives no suggestion",
       {local(X)},
       {},
       "MemoDependencies | \"Found missing memoization dependencies\" | " + MEMO_MISSING +
           " | 1:0-1:5 \"Missing dependency `x`\" | - | -",
       ErrorCategory::MemoDependencies,
       Mode::All,
       at(9)},
      {"no list location gives no suggestion",
       {local(X)},
       {},
       "MemoDependencies | \"Found missing memoization dependencies\" | " + MEMO_MISSING +
           " | 1:0-1:5 \"Missing dependency `x`\" | - | -",
       ErrorCategory::MemoDependencies,
       Mode::All,
       std::nullopt},
      // Printing and the category.
      {"an unnamed local prints as <unnamed>",
       {local(UNNAMED, ".a?.b")},
       {},
       "MemoDependencies | \"Found missing memoization dependencies\" | " + MEMO_MISSING +
           " | 1:0-1:5 \"Missing dependency `<unnamed>.a?.b`\" | " + suggestion("[<unnamed>.a?.b]")},
      {"any other category is an internal error",
       {local(X)},
       {},
       "error: Invariant | \"Unexpected error category: Hooks\" | - | - | - | -",
       ErrorCategory::Hooks},
      {"any other category is an internal error even when the lists agree",
       {local(X)},
       {written_local(X)},
       "error: Invariant | \"Unexpected error category: Refs\" | - | - | - | -",
       ErrorCategory::Refs},
  };
  // A text property never equals a number with the same display text.
  auto text_zero = written_local(X);
  // path would turn ".0" into a number, so the text step is pushed directly. Both sides then print
  // as x.0 without matching, which is why the same name is expected as missing and as unnecessary.
  text_zero.path.push_back({hir::PropertyLiteral{std::string("0")}, false, std::nullopt});
  rows.push_back({"a text step is not a number step of the same text",
                  {local(X, ".0")},
                  {text_zero},
                  "MemoDependencies | \"Found missing/extra memoization dependencies\" | " + MEMO_BOTH +
                      " | 1:0-1:5 \"Missing dependency `x.0`\"; 2:0-2:5 \"Unnecessary dependency `x.0`\" | " +
                      suggestion("[x.0]")});
  for (const auto& row : rows) EXPECT_EQ(line_of(row, table), row.expected) << row.name;
}

// Takes the list by value because the sort works in place. The id added to locals, as in a.b#7,
// separates those that print alike; globals stay bare. The size check makes sure that entries
// comparing equal are not merged.
std::vector<std::string> sorted_texts(std::vector<ed::InferredDependency> list, const Table& table) {
  const ed::ComparisonContext context{DEFAULT_REACTIVE, table.identifiers, table.types};
  const auto size = list.size();
  EXPECT_TRUE(ed::sort_inferred_dependencies(list, context).has_value());
  EXPECT_EQ(list.size(), size);
  std::vector<std::string> out;
  for (const auto& dependency : list) {
    std::string text = ed::print_inferred_dependency(dependency, context).value();
    if (const auto* local = std::get_if<ed::LocalPath>(&dependency))
      text += "#" + std::to_string(local->identifier.value);
    out.push_back(std::move(text));
  }
  return out;
}

// Names decide between identifiers, paths within one; globals and locals sort together.
TEST(ExhaustiveDependenciesCompare, SortOrder) {
  const Table table;
  // Within one name the shorter path goes first, then the step text decides: x.c has one step and
  // so precedes x.b.a with two, although b sorts before c. For the same text the optional step
  // leads, x?.b before x.b. In the second list 10 precedes 2, which numeric order would reverse.
  EXPECT_EQ(sorted_texts({local(X, ".c"), global("Math"), local(X, ".b"), local(X, ".b.a"), local(X, "?.b"), local(B),
                          local(X), global("Zoruz")},
                         table),
            (std::vector<std::string>{"Math", "Zoruz", "b#9", "x#3", "x?.b#3", "x.b#3", "x.c#3", "x.b.a#3"}));
  // Number steps sort by their text.
  EXPECT_EQ(sorted_texts({local(X, ".b"), local(X, ".10"), local(X, ".2")}, table),
            (std::vector<std::string>{"x.10#3", "x.2#3", "x.b#3"}));
}

// An unnamed local equals everything and two identifiers named "a" equal each other: every entry
// stays, unnamed ones keep their place, and the named ones keep the stated order around them.
TEST(ExhaustiveDependenciesCompare, SortWithUnnamedAndSameNamedEntries) {
  const Table table;
  // The unnamed entries hold positions 1 and 3 before and after the sort, while x, b and a at 0, 2
  // and 4 are ordered among those three places. The rule is not a consistent order for a plain
  // comparison sort: x equals <unnamed> and <unnamed> equals b, yet b comes before x.
  EXPECT_EQ(sorted_texts({local(X), local(UNNAMED, ".q"), local(B), local(UNNAMED), local(A1, ".z")}, table),
            (std::vector<std::string>{"a.z#7", "<unnamed>.q#6", "b#9", "<unnamed>#6", "x#3"}));
  // a#7.b, a#8, a#7: the paths of a#7 come out in order, the identifier first seen first.
  EXPECT_EQ(sorted_texts({local(A1, ".b"), local(A2), local(B), local(A1), local(A2, ".c")}, table),
            (std::vector<std::string>{"a#7", "a.b#7", "a#8", "a.c#8", "b#9"}));
  // Global and local sharing a name keep their input order.
  EXPECT_EQ(sorted_texts({local(A1), global("a"), local(UNNAMED)}, table),
            (std::vector<std::string>{"a#7", "a", "<unnamed>#6"}));
  // The same pair the other way round: the global now comes first and stays first, so input order
  // settles the tie, not the kind of entry.
  EXPECT_EQ(sorted_texts({global("a"), local(A1)}, table), (std::vector<std::string>{"a", "a#7"}));
  EXPECT_TRUE(sorted_texts({}, table).empty());
}

// The same lists through the whole comparison: nothing lost, each read reported once.
TEST(ExhaustiveDependenciesCompare, MissingEntriesOfSameNamedAndUnnamedLocals) {
  const Table table;
  const Row row{
      "", {local(A1, ".b", 1), local(UNNAMED, "", 2), local(A2, "", 3), local(A1, "", 4), local(X, "", 5)}, {}, ""};
  EXPECT_EQ(line_of(row, table),
            "MemoDependencies | \"Found missing memoization dependencies\" | " + MEMO_MISSING +
                " | 4:0-4:5 \"Missing dependency `a`\"; 2:0-2:5 \"Missing dependency `<unnamed>`\"; 3:0-3:5 "
                "\"Missing dependency `a`\"; 5:0-5:5 \"Missing dependency `x`\" | " +
                suggestion("[a, <unnamed>, a, x]"));
}

TEST(ExhaustiveDependenciesCompare, StableTypes) {
  // Kind and shape must agree for a type to be stable: the ref shape on an object, the setter and
  // dispatch shapes on a function.
  EXPECT_TRUE(ed::is_stable_type(hir::Type::object("BuiltInUseRefId")));
  for (const char* shape : {"BuiltInSetState", "BuiltInDispatch", "BuiltInSetOptimistic", "BuiltInSetActionState",
                            "BuiltInStartTransition"})
    EXPECT_TRUE(ed::is_stable_type(hir::Type::function(shape, hir::Type::primitive()))) << shape;
  // The same shapes on the wrong kind are refused, and so is a primitive. Leaving a non-reactive
  // primitive such as count out of a list is therefore accepted by a separate rule, not by this
  // function.
  EXPECT_FALSE(ed::is_stable_type(hir::Type::function("BuiltInUseRefId", hir::Type::primitive())));
  EXPECT_FALSE(ed::is_stable_type(hir::Type::object("BuiltInSetState")));
  EXPECT_FALSE(ed::is_stable_type(hir::Type::object(std::nullopt)));
  EXPECT_FALSE(ed::is_stable_type(hir::Type::primitive()));
}

// An identifier outside the arena is an internal error, not a read past the end.
TEST(ExhaustiveDependenciesCompare, IdentifierOutsideTheArena) {
  const Table table;
  const ed::ComparisonContext context{DEFAULT_REACTIVE, table.identifiers, table.types};
  // The table holds ids 0 to 9 and ID_COUNT is 10, so this single read names an identifier that
  // does not exist. The failure has to come back in the result as an Invariant error, with the
  // written list empty and the category itself valid.
  auto result = ed::validate_dependencies({local(static_cast<Id>(ID_COUNT))}, {}, LIST, ErrorCategory::MemoDependencies,
                                          Mode::All, context);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().has_category(ErrorCategory::Invariant));
}

}  // namespace exhaustive_dependencies_compare_test_file
