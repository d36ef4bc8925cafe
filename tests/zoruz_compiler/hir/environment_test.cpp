#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/taken_function.h"

namespace zoruz_compiler_hir {
namespace {

using environment::Environment;
using environment::EnvironmentConfig;
using environment::HookConfig;
using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;
using zoruz_compiler_diagnostics::item_category;

CompilerErrorDetail detail(ErrorCategory category, std::string reason) {
  CompilerErrorDetail out;
  out.category = category;
  out.reason = std::move(reason);
  return out;
}

// Whether an arena access succeeded, keeping its error.
template <class T>
CompilerResult<bool> found(const CompilerResult<T>& result) {
  if (!result) return std::unexpected(result.error());
  return true;
}

const object_shape::FunctionSignature& signature_in(const Environment& env, const Type& type) {
  return *env.shapes.get(**type.shape_id())->function_type;
}

TEST(Environment, CustomHooks) {
  EnvironmentConfig config;
  config.custom_hooks.insert_or_assign("useState", HookConfig{Effect::Read, ValueKind::Mutable, true, false});
  config.custom_hooks.insert_or_assign("useData", HookConfig{Effect::Capture, ValueKind::Mutable, true, true});
  config.custom_hooks.insert_or_assign("usePlain", HookConfig{Effect::Read, ValueKind::Frozen, false, false});
  auto env = Environment::with_config(std::move(config));

  // A custom hook never replaces a built-in global, and registers no shape for it.
  EXPECT_EQ(*env.globals.get("useState"), globals::DEFAULT_SHAPES_AND_GLOBALS.get().globals.at("useState"));
  EXPECT_EQ(env.shapes.shapes.size(), 2u);
  EXPECT_EQ(env.globals.globals.size(), 2u);

  struct Row {
    const char* name;
    Type result;
    Effect rest;
    bool no_alias;
  };
  const Row rows[] = {
      {"useData", Type::object("BuiltInMixedReadonly"), Effect::Capture, true},
      {"usePlain", Type::poly(), Effect::Read, false},
  };
  for (const auto& row : rows) {
    const auto* type = env.globals.get(row.name);
    ASSERT_NE(type, nullptr) << row.name;
    EXPECT_EQ(*type->as<FunctionType>()->return_type, row.result) << row.name;
    const auto& signature = signature_in(env, *type);
    EXPECT_EQ(signature.hook_kind, object_shape::HookKind::Custom);
    EXPECT_EQ(signature.rest_param, row.rest);
    EXPECT_EQ(signature.no_alias, row.no_alias);
    EXPECT_TRUE(signature.positional_params.empty());
  }
  EXPECT_TRUE(env.module_types.empty());
}

TEST(Environment, ConstructionCopiesSwitchesAndStartsEmpty) {
  EnvironmentConfig config;
  config.validate_no_set_state_in_render = false;
  config.enable_preserve_existing_memoization_guarantees = false;
  auto env = Environment::with_config(std::move(config));
  EXPECT_FALSE(env.validate_no_set_state_in_render);
  EXPECT_FALSE(env.enable_preserve_existing_memoization_guarantees);
  EXPECT_TRUE(env.validate_preserve_existing_memoization_guarantees);
  EXPECT_TRUE(env.errors.details.empty());
  EXPECT_TRUE(env.errors.is_thrown);
  EXPECT_FALSE(env.known_names);
  EXPECT_EQ(env.fn_type, ZoruzFunctionType::Other);
  EXPECT_EQ(env.output_mode, environment::CompilerOutputMode::Client);
  EXPECT_TRUE(env.shapes.shapes.empty());
}

TEST(Environment, ErrorRecording) {
  auto env = Environment::with_config(EnvironmentConfig{});
  EXPECT_TRUE(env.record_error(detail(ErrorCategory::Config, "config")).has_value());

  auto invariant = detail(ErrorCategory::Invariant, "broken");
  invariant.description = "why";
  auto result = env.record_error(invariant);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().details.size(), 1u);
  EXPECT_EQ(std::get<CompilerErrorDetail>(result.error().details[0]), invariant);
  EXPECT_TRUE(result.error().is_thrown);
  ASSERT_EQ(env.errors.details.size(), 2u);
  EXPECT_EQ(std::get<CompilerErrorDetail>(env.errors.details[1]), invariant);

  auto split = Environment::with_config(EnvironmentConfig{});
  ASSERT_TRUE(split.record_error(detail(ErrorCategory::Config, "first")));
  CompilerDiagnostic diagnostic;
  diagnostic.category = ErrorCategory::Invariant;
  diagnostic.reason = "diagnostic";
  split.record_diagnostic(diagnostic);
  ASSERT_TRUE(split.record_error(detail(ErrorCategory::Syntax, "second")));
  auto taken = split.take_invariant_errors();
  ASSERT_EQ(taken.details.size(), 1u);
  EXPECT_EQ(std::get<CompilerDiagnostic>(taken.details[0]), diagnostic);
  ASSERT_EQ(split.errors.details.size(), 2u);
  EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(split.errors.details[0]), "first");
  EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(split.errors.details[1]), "second");
  EXPECT_TRUE(taken.is_thrown && split.errors.is_thrown);
}

TEST(Environment, IdentifiersTypesAndCheckedArenas) {
  auto env = Environment::with_config(EnvironmentConfig{});
  auto id = env.next_identifier_id();
  EXPECT_EQ(id, IdentifierId(0));
  const auto& identifier = **env.identifiers.get(id);
  EXPECT_EQ(identifier.declaration_id, DeclarationId(0));
  EXPECT_EQ(identifier.type, TypeId(0));
  EXPECT_EQ(identifier.mutable_range, (MutableRange{EvaluationOrder(0), EvaluationOrder(0), 0}));
  EXPECT_FALSE(identifier.name || identifier.scope || identifier.loc);
  EXPECT_EQ(**env.types.get(TypeId(0)), Type::var(TypeId(0)));
  EXPECT_EQ(env.make_type(), TypeId(1));
  EXPECT_EQ(env.next_identifier_id(), IdentifierId(1));
  EXPECT_EQ((*env.identifiers.get(IdentifierId(1)))->mutable_range.range_id, 1u);

  // An id from outside an arena is an internal error value.
  struct Case {
    CompilerResult<bool> (*access)(Environment&);
    const char* message;
  };
  const Case cases[] = {
      {[](Environment& e) -> CompilerResult<bool> { return e.has_no_alias_signature(IdentifierId(7)); },
       "Internal error: no identifier with id 7 in the environment (2 in all)"},
      {[](Environment& e) -> CompilerResult<bool> { return found(e.types.get(TypeId(3))); },
       "Internal error: no type with id 3 in the environment (3 in all)"},
      {[](Environment& e) -> CompilerResult<bool> { return found(e.scopes.get(ScopeId(0))); },
       "Internal error: no scope with id 0 in the environment (0 in all)"},
      {[](Environment& e) -> CompilerResult<bool> { return found(e.functions.get(FunctionId(1))); },
       "Internal error: no function with id 1 in the environment (0 in all)"},
  };
  for (const auto& c : cases) {
    auto result = c.access(env);
    ASSERT_FALSE(result) << c.message;
    ASSERT_EQ(result.error().details.size(), 1u);
    const auto& error = std::get<CompilerErrorDetail>(result.error().details[0]);
    EXPECT_EQ(error.category, ErrorCategory::Invariant);
    EXPECT_EQ(error.reason, c.message);
  }
}

TEST(Environment, TakenFunctionGoesBackOnEveryPath) {
  auto env = Environment::with_config(EnvironmentConfig{});
  HirFunction nested;
  nested.id = "inner";
  const FunctionId id = env.functions.push(nested);
  {
    auto taken = environment::TakenFunction::take(env.functions, id);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ((**taken).id, "inner");
    // Held in its slot: the holder names the arena's element itself.
    EXPECT_EQ(&**taken, *env.functions.get(id));
    (*taken)->name_hint = "changed";
    auto moved = std::move(*taken);
    EXPECT_EQ(moved->name_hint, "changed");
  }
  EXPECT_EQ((*env.functions.get(id))->id, "inner");
  EXPECT_EQ((*env.functions.get(id))->name_hint, "changed");
  // A failing walk puts it back too.
  auto walk = [&]() -> CompilerResult<void> {
    auto taken = environment::TakenFunction::take(env.functions, id);
    if (!taken) return std::unexpected(std::move(taken.error()));
    (*taken)->name_hint = "failed";
    return zoruz_compiler_diagnostics::internal_failure("stop");
  };
  EXPECT_FALSE(walk().has_value());
  EXPECT_EQ((*env.functions.get(id))->name_hint, "failed");
  EXPECT_FALSE(environment::TakenFunction::take(env.functions, FunctionId(4)).has_value());
}

TEST(Environment, HoistingMarks) {
  auto env = Environment::with_config(EnvironmentConfig{});
  env.add_hoisted_identifier(zoruz_compiler_ast::BindingId{4});
  EXPECT_TRUE(env.is_hoisted_identifier(zoruz_compiler_ast::BindingId{4}));
  EXPECT_FALSE(env.is_hoisted_identifier(zoruz_compiler_ast::BindingId{5}));
}

TEST(Environment, HookTypesAndSignatures) {
  for (bool follow_rules : {true, false}) {
    EnvironmentConfig config;
    config.enable_assume_hooks_follow_rules_of_zoruz = follow_rules;
    auto env = Environment::with_config(std::move(config));
    auto first = env.get_custom_hook_type();
    EXPECT_EQ(env.get_custom_hook_type(), first);
    EXPECT_EQ(env.shapes.shapes.size(), 1u);
    const char* id = follow_rules ? "DefaultNonmutatingHook" : "DefaultMutatingHook";
    EXPECT_EQ(**first.shape_id(), id);
    const auto& signature = signature_in(env, first);
    EXPECT_EQ(signature.rest_param, follow_rules ? Effect::Freeze : Effect::ConditionallyMutate);
    EXPECT_EQ(signature.aliasing.has_value(), follow_rules);
  }

  auto env = Environment::with_config(EnvironmentConfig{});
  const auto& use_state = *env.globals.get("useState");
  struct Row {
    Type type;
    std::optional<object_shape::HookKind> kind;
  };
  const Row rows[] = {
      {use_state, object_shape::HookKind::UseState},
      {*env.globals.get("use"), std::nullopt},
      {Type::function(std::nullopt, Type::poly()), std::nullopt},
      {Type::object("BuiltInArray"), std::nullopt},
      {Type::function(std::string("BuiltInArray"), Type::poly()), std::nullopt},
      {Type::poly(), std::nullopt},
  };
  for (const auto& row : rows) {
    auto kind = env.get_hook_kind_for_type(row.type);
    ASSERT_TRUE(kind);
    EXPECT_EQ(*kind, row.kind);
  }
  auto unknown = env.get_hook_kind_for_type(Type::function(std::string("NoSuchShape"), Type::poly()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().category, ErrorCategory::Invariant);
  EXPECT_EQ(unknown.error().reason, "[HIR] Rizize internal error: cannot resolve shape NoSuchShape");
  EXPECT_FALSE(unknown.error().description);
  EXPECT_TRUE(unknown.error().details.empty());

  // `no_alias` of the identifier's type; an unknown shape only means "no".
  struct AliasRow {
    Type type;
    bool no_alias;
  };
  const AliasRow alias_rows[] = {
      {env.shapes.get("BuiltInArray")->properties.find("map")->second, true},
      {env.shapes.get("BuiltInArray")->properties.find("pop")->second, false},
      {Type::function(std::string("NoSuchShape"), Type::poly()), false},
      {Type::object("BuiltInArray"), false},
  };
  for (const auto& row : alias_rows) {
    auto id = env.next_identifier_id();
    **env.types.get((*env.identifiers.get(id))->type) = row.type;
    EXPECT_EQ(env.has_no_alias_signature(id), row.no_alias);
  }
}

TEST(Environment, PropertyTypeFromShape) {
  auto env = Environment::with_config(EnvironmentConfig{});
  auto wildcard = object_shape::add_object(env.shapes, std::string("Wild"), {{"*", Type::poly()}});
  auto empty = object_shape::add_object(env.shapes, std::string("Empty"), {});
  struct Row {
    Type type;
    const char* property;
    std::optional<Type> expected;
  };
  const Row rows[] = {
      {wildcard, "anything", Type::poly()},
      {empty, "*", std::nullopt},
      {Type::object("BuiltInArray"), "length", Type::primitive()},
      {Type::object("BuiltInArray"), "nope", std::nullopt},
      {Type::object("NoSuchShape"), "x", std::nullopt},
      {Type::object(std::nullopt), "x", std::nullopt},
      {Type::poly(), "x", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(environment::get_property_type_from_shape(env.shapes, row.type, row.property), row.expected)
        << row.property;
  }
}

TEST(Environment, UniqueNames) {
  struct Row {
    std::optional<std::string_view> hint;
    const char* expected;
  };
  const Row fresh[] = {
      {"foo-bar", "_fooBar"},
      {"my component", "_myComponent"},
      {"123abc", "_abc"},
      {"__x1", "_x"},
      {"42", "_temp"},
      {"useFoo", "_useFoo"},
      {"", "_temp"},
      {"a\xc3\xa9"
       "b",
       "_aB"},
      {"x-", "_x"},
      {"$el", "_$el"},
  };
  for (const auto& row : fresh) {
    auto env = Environment::with_config(EnvironmentConfig{});
    EXPECT_EQ(env.generate_globally_unique_identifier_name(row.hint), row.expected);
  }

  auto env = Environment::with_config(EnvironmentConfig{});
  EXPECT_EQ(env.generate_globally_unique_identifier_name(std::nullopt), "_temp");
  EXPECT_EQ(env.generate_globally_unique_identifier_name(std::nullopt), "_temp2");
  EXPECT_EQ(env.generate_globally_unique_identifier_name(std::nullopt), "_temp3");

  auto seeded = Environment::with_config(EnvironmentConfig{});
  seeded.seed_uid_known_names({"_temp", "_temp2"});
  EXPECT_EQ(seeded.generate_globally_unique_identifier_name(std::nullopt), "_temp3");
  seeded.seed_uid_known_names({"_foo"});
  EXPECT_EQ(seeded.generate_globally_unique_identifier_name("foo"), "_foo2");

  // Never seeded: the names of the environment's identifiers are avoided.
  auto named = Environment::with_config(EnvironmentConfig{});
  auto id = named.next_identifier_id();
  (*named.identifiers.get(id))->name = IdentifierName{IdentifierName::Kind::Named, "_temp"};
  auto promoted = named.next_identifier_id();
  (*named.identifiers.get(promoted))->name = IdentifierName{IdentifierName::Kind::Promoted, "_temp2"};
  EXPECT_EQ(named.generate_globally_unique_identifier_name(std::nullopt), "_temp3");
}

// Generated names against a plain search from the first suffix on every call, over interleaved
// bases, names seeded between calls and a program table that grows after it was taken.
TEST(Environment, GeneratedNamesMatchAFreshSearchEachTime) {
  environment::KnownNames program;
  program.insert("_temp");
  program.insert("_temp3");
  program.insert("_foo2");
  auto env = Environment::with_config(EnvironmentConfig{});
  env.seed_uid_known_names(program);
  // Taken by the program after this function's compilation began: not this environment's concern.
  program.insert("_temp2");
  EXPECT_TRUE(env.is_known_name("_temp3"));
  EXPECT_FALSE(env.is_known_name("_temp2"));

  std::unordered_set<std::string> known{"_temp", "_temp3", "_foo2"};
  auto fresh = [&](const std::string& base) {
    std::string candidate = "_" + base;
    for (int i = 2; known.contains(candidate); ++i) candidate = "_" + base + std::to_string(i);
    known.insert(candidate);
    return candidate;
  };
  const char* bases[] = {"temp", "foo", "temp", "bar", "foo", "temp"};
  for (int step = 0; step < 120; ++step) {
    const std::string base = bases[step % 6];
    if (step % 7 == 3) {
      // A name further along a base's run, seeded before the search reaches it.
      const std::string ahead = "_" + base + std::to_string(step / 2 + 4);
      env.seed_uid_known_names(std::unordered_set<std::string>{ahead});
      known.insert(ahead);
    }
    EXPECT_EQ(env.generate_globally_unique_identifier_name(base), fresh(base)) << step;
  }
}

// The names table against a plain map of name to order: names of every length (empty, a word
// and a tail, long ones sharing a prefix), repeated inserts, and growth well past its first size.
TEST(Environment, KnownNamesMatchAMapOfOrders) {
  environment::KnownNames names;
  std::unordered_map<std::string, std::size_t> model;
  std::vector<std::string> probes{"", "a", "ab", "abcdefgh", "abcdefghi", "useState", "useState_0", "_temp",
                                  "_temp2", std::string(40, 'x'), std::string(41, 'x'), "\xC3\xA9t\xC3\xA9"};
  for (int i = 0; i < 700; ++i) probes.push_back((i % 3 == 0 ? "_item" : "componentWithALongName") + std::to_string(i));
  for (std::size_t step = 0; step < probes.size() * 2; ++step) {
    // Each name twice, the second time out of order.
    const std::string& name = step < probes.size() ? probes[step] : probes[(step * 7) % probes.size()];
    const bool fresh = model.try_emplace(name, model.size()).second;
    EXPECT_EQ(names.insert(name), fresh) << name;
    EXPECT_EQ(names.size(), model.size());
  }
  for (const auto& [name, order] : model) {
    EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_TRUE(names.contains_among_first(name, order + 1)) << name;
    EXPECT_FALSE(names.contains_among_first(name, order)) << name;
  }
  for (std::string_view absent : {"b", "abcdefg", "_item1", "componentWithALongName0", "_temp3"})
    EXPECT_FALSE(names.contains(absent)) << absent;
}

TEST(Environment, NamePredicates) {
  struct Row {
    std::string_view name;
    bool hook;
    bool zoruz_like;
  };
  const Row rows[] = {
      {"use", false, false},  {"useState", true, true},         {"use1", true, true},        {"usestate", false, false},
      {"user", false, false}, {"use\xc3\x89tat", false, false}, {"", false, false},          {"Foo", false, true},
      {"foo", false, false},  {"useFoo", true, true},           {"\xc3\x89t", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(environment::is_hook_name(row.name), row.hook) << row.name;
    EXPECT_EQ(environment::is_zoruz_like_name(row.name), row.zoruz_like) << row.name;
  }
}

}  // namespace
}  // namespace zoruz_compiler_hir

namespace zoruz_compiler_hir {
namespace {

TEST(Environment, SharedRangeReachesEveryIdentifierWithItsIdentityOnly) {
  auto env = environment::Environment::with_config(environment::EnvironmentConfig{});
  auto a = env.next_identifier_id();
  auto b = env.next_identifier_id();
  auto c = env.next_identifier_id();
  auto range_of = [&](IdentifierId id) { return (*env.identifiers.get(id))->mutable_range; };
  // a and b share one identity; c keeps its own.
  MutableRange shared{EvaluationOrder(2), EvaluationOrder(5), range_of(a).range_id};
  ASSERT_TRUE(env.set_identifier_range(b, shared));
  env.write_shared_range(MutableRange{EvaluationOrder(1), EvaluationOrder(9), shared.range_id});
  EXPECT_EQ(range_of(a), (MutableRange{EvaluationOrder(1), EvaluationOrder(9), shared.range_id}));
  EXPECT_EQ(range_of(b), range_of(a));
  EXPECT_EQ(range_of(c), (MutableRange{EvaluationOrder(0), EvaluationOrder(0), 2}));
  // b leaves for an identity of its own: later writes to the old identity no longer reach it.
  ASSERT_TRUE(
      env.set_identifier_range(b, MutableRange{EvaluationOrder(1), EvaluationOrder(9), env.new_range_identity()}));
  env.write_shared_range(MutableRange{EvaluationOrder(3), EvaluationOrder(4), shared.range_id});
  EXPECT_EQ(range_of(a).end, EvaluationOrder(4));
  EXPECT_EQ(range_of(b).end, EvaluationOrder(9));
  // Back under the shared identity (its stale filing unlinked by the write above), b is reached again.
  ASSERT_TRUE(env.set_identifier_range(b, range_of(a)));
  env.write_shared_range(MutableRange{EvaluationOrder(2), EvaluationOrder(7), shared.range_id});
  EXPECT_EQ(range_of(a), (MutableRange{EvaluationOrder(2), EvaluationOrder(7), shared.range_id}));
  EXPECT_EQ(range_of(b), range_of(a));
  EXPECT_EQ(range_of(c).end, EvaluationOrder(0));
  // An identity no identifier was ever filed under (past the last one too) changes nothing.
  env.write_shared_range(MutableRange{EvaluationOrder(1), EvaluationOrder(2), env.new_range_identity() + 50});
  EXPECT_EQ(range_of(a).end, EvaluationOrder(7));
  EXPECT_FALSE(env.set_identifier_range(IdentifierId(99), shared));
}

// An identifier's fresh identity holds it as its only member without a filing of its own; these
// are the moves between that form and the filed list.
TEST(Environment, SharedRangeOfAFreshIdentityFollowsItsMembers) {
  auto env = environment::Environment::with_config(environment::EnvironmentConfig{});
  auto a = env.next_identifier_id();
  auto b = env.next_identifier_id();
  auto range_of = [&](IdentifierId id) { return (*env.identifiers.get(id))->mutable_range; };
  const std::uint32_t fresh = range_of(a).range_id;
  auto write = [&](std::uint32_t end) {
    env.write_shared_range(MutableRange{EvaluationOrder(1), EvaluationOrder(end), fresh});
  };
  write(3);
  EXPECT_EQ(range_of(a), (MutableRange{EvaluationOrder(1), EvaluationOrder(3), fresh}));
  EXPECT_EQ(range_of(b).end, EvaluationOrder(0));
  // The only member leaves: the identity reaches nobody, and stays so after the stale entry goes.
  ASSERT_TRUE(
      env.set_identifier_range(a, MutableRange{EvaluationOrder(1), EvaluationOrder(3), env.new_range_identity()}));
  write(4);
  write(5);
  EXPECT_EQ(range_of(a).end, EvaluationOrder(3));
  // Another joins the emptied identity, then the first comes back: both are reached, once each.
  ASSERT_TRUE(env.set_identifier_range(b, MutableRange{EvaluationOrder(0), EvaluationOrder(0), fresh}));
  write(6);
  EXPECT_EQ(range_of(b), (MutableRange{EvaluationOrder(1), EvaluationOrder(6), fresh}));
  EXPECT_EQ(range_of(a).end, EvaluationOrder(3));
  ASSERT_TRUE(env.set_identifier_range(a, range_of(b)));
  write(7);
  EXPECT_EQ(range_of(a), (MutableRange{EvaluationOrder(1), EvaluationOrder(7), fresh}));
  EXPECT_EQ(range_of(b), range_of(a));
  // A fresh identity whose member stays and is joined by a second: the first moves into the list.
  auto c = env.next_identifier_id();
  auto d = env.next_identifier_id();
  const std::uint32_t own = range_of(c).range_id;
  ASSERT_TRUE(env.set_identifier_range(d, range_of(c)));
  env.write_shared_range(MutableRange{EvaluationOrder(2), EvaluationOrder(8), own});
  EXPECT_EQ(range_of(c), (MutableRange{EvaluationOrder(2), EvaluationOrder(8), own}));
  EXPECT_EQ(range_of(d), range_of(c));
}

// Fresh identities are filed in place once their page exists; across pages, gaps and an identity
// something was filed under before its identifier took it, each write reaches its members only.
TEST(Environment, FreshIdentitiesAcrossPagesReachTheirOwnIdentifiers) {
  auto env = environment::Environment::with_config(environment::EnvironmentConfig{});
  auto range_of = [&](IdentifierId id) { return (*env.identifiers.get(id))->mutable_range; };
  std::vector<IdentifierId> ids;
  for (int i = 0; i < 300; ++i) {
    if (i % 90 == 45) env.skip_identifier_ids(70);
    if (i % 100 == 60) env.new_range_identity();
    ids.push_back(env.next_identifier_id());
  }
  // An identifier filed under the identity the next fresh identifier takes: both are its members.
  const IdentifierId early = ids[10];
  ASSERT_TRUE(env.set_identifier_range(early, MutableRange{EvaluationOrder(0), EvaluationOrder(0), env.next_range_id}));
  const IdentifierId late = env.next_identifier_id();
  ids.push_back(late);
  ASSERT_EQ(range_of(late).range_id, range_of(early).range_id);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto end = EvaluationOrder(static_cast<std::uint32_t>(i + 1));
    env.write_shared_range(MutableRange{EvaluationOrder(1), end, range_of(ids[i]).range_id});
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t expected = ids[i] == early ? ids.size() : i + 1;
    EXPECT_EQ(range_of(ids[i]).end, EvaluationOrder(static_cast<std::uint32_t>(expected))) << "identifier " << i;
  }
}

TEST(Environment, ScopesAreMadeAtTheCounterAndCheckedAgainstTheArena) {
  auto env = environment::Environment::with_config(environment::EnvironmentConfig{});
  auto first = env.make_scope(std::nullopt);
  auto second = env.make_scope(std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, ScopeId(0));
  EXPECT_EQ(*second, ScopeId(1));
  EXPECT_EQ((*env.scopes.get(*second))->id, ScopeId(1));
  EXPECT_NE((*env.scopes.get(*first))->range.range_id, (*env.scopes.get(*second))->range.range_id);
  // A counter that drifted from the arena is an internal error, not a scope filed under the wrong id.
  env.next_scope_id = 5;
  auto drifted = env.make_scope(std::nullopt);
  ASSERT_FALSE(drifted);
  EXPECT_EQ(zoruz_compiler_diagnostics::item_category(drifted.error().details[0]),
            zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(env.scopes.size(), 2u);
  EXPECT_EQ(debug_text(ScopeId(3)), "ScopeId(3)");
  EXPECT_EQ(debug_text(EvaluationOrder(12)), "EvaluationOrder(12)");
}

}  // namespace
}  // namespace zoruz_compiler_hir

namespace zoruz_compiler_hir {
namespace {

// Elements small enough for the growing chunks and large ones whose chunks all hold the first size.
struct SmallItem {
  std::shared_ptr<int> owner;
  std::uint32_t index = 0;
};
struct LargeItem {
  std::shared_ptr<int> owner;
  std::uint32_t index = 0;
  char padding[6000] = {};
};

template <class Item>
void check_arena_holds(std::uint32_t count) {
  auto owner = std::make_shared<int>(0);
  {
    Arena<Item, IdentifierId> arena("item");
    std::vector<const Item*> addresses;
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(arena.next_id(), IdentifierId(i));
      Item item;
      item.owner = owner;
      item.index = i;
      ASSERT_EQ(arena.push(std::move(item)), IdentifierId(i));
      addresses.push_back(*arena.get(IdentifierId(i)));
    }
    ASSERT_EQ(arena.size(), count);
    EXPECT_EQ(arena.empty(), count == 0);
    EXPECT_EQ(owner.use_count(), count + 1);
    // Every element stays where it was made, and iteration visits them in id order.
    std::uint32_t seen = 0;
    for (const Item& item : arena) {
      ASSERT_EQ(&item, addresses[seen]) << seen;
      ASSERT_EQ(item.index, seen);
      ++seen;
    }
    EXPECT_EQ(seen, count);
    EXPECT_FALSE(arena.get(IdentifierId(count)).has_value());
    // A copy holds copies; a move takes the elements along and leaves the source empty.
    Arena<Item, IdentifierId> copy(arena);
    EXPECT_EQ(owner.use_count(), 2 * count + 1);
    ASSERT_EQ(copy.size(), count);
    if (count > 0) {
      EXPECT_NE(*copy.get(IdentifierId(count - 1)), addresses.back());
      EXPECT_EQ((*copy.get(IdentifierId(count - 1)))->index, count - 1);
    }
    Arena<Item, IdentifierId> moved(std::move(copy));
    EXPECT_EQ(copy.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from arena is empty
    EXPECT_EQ(moved.size(), count);
    moved = arena;
    EXPECT_EQ(owner.use_count(), 2 * count + 1);
    moved = Arena<Item, IdentifierId>("item");
    EXPECT_EQ(owner.use_count(), count + 1);
  }
  // Each element was destroyed exactly once.
  EXPECT_EQ(owner.use_count(), 1);
}

// Skipped ids name nothing: `get` refuses them, iteration passes over them, the ids after them
// keep their numbers, and the ids taken count them. Runs of none to three elements between skips
// of none to two ids, across chunks; then a copy, a move, and an environment's skipped identifiers
// with their type slots and range ids. Skips of a few ids keep every id's index in a table (the
// first made after elements were pushed); skips of thousands pass the table's bound and leave the
// ids to the runs.
TEST(Environment, ArenaSkipsIdsWithoutElements) {
  for (std::uint32_t scale : {1u, 3000u}) {
    SCOPED_TRACE(scale);
    Arena<SmallItem, IdentifierId> arena("item");
    std::vector<std::uint32_t> kept;
    std::uint32_t next = 0;
    for (std::uint32_t round = 0; round < 60; ++round) {
      for (std::uint32_t i = 0; i < round % 4; ++i) {
        SmallItem item;
        item.index = next;
        ASSERT_EQ(arena.push(std::move(item)), IdentifierId(next));
        kept.push_back(next++);
      }
      arena.skip(round % 3 * scale);
      next += round % 3 * scale;
    }
    ASSERT_EQ(arena.size(), next);
    EXPECT_EQ(arena.next_id(), IdentifierId(next));
    std::size_t at = 0;
    for (std::uint32_t id = 0; id <= next; ++id) {
      const bool has = at < kept.size() && kept[at] == id;
      EXPECT_EQ(arena.contains(IdentifierId(id)), has) << id;
      auto item = arena.get(IdentifierId(id));
      ASSERT_EQ(item.has_value(), has) << id;
      if (has) {
        EXPECT_EQ((*item)->index, id);
        ++at;
      }
    }
    EXPECT_FALSE(arena.get(IdentifierId(next + 5)).has_value());
    std::vector<std::uint32_t> seen;
    for (const SmallItem& item : arena) seen.push_back(item.index);
    EXPECT_EQ(seen, kept);
    const Arena<SmallItem, IdentifierId> copy(arena);
    EXPECT_EQ((*copy.get(IdentifierId(kept.back())))->index, kept.back());
    EXPECT_EQ((*copy.get(IdentifierId(kept.front())))->index, kept.front());
    EXPECT_FALSE(copy.contains(IdentifierId(kept.back() + 1)));
    Arena<SmallItem, IdentifierId> moved(std::move(arena));
    EXPECT_EQ(arena.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from arena is empty
    EXPECT_EQ(arena.next_id(), IdentifierId(0));
    EXPECT_FALSE(arena.get(IdentifierId(0)).has_value());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.size(), next);
    EXPECT_EQ((*moved.get(IdentifierId(kept.back())))->index, kept.back());
    // Reused after the move, it maps its own ids directly again.
    SmallItem again;
    again.index = 7;
    EXPECT_EQ(arena.push(std::move(again)), IdentifierId(0));
    EXPECT_EQ((*arena.get(IdentifierId(0)))->index, 7u);
  }

  auto env = environment::Environment::with_config(environment::EnvironmentConfig{});
  EXPECT_EQ(env.next_identifier_id(), IdentifierId(0));
  env.skip_identifier_ids(3);
  const auto after = env.next_identifier_id();
  EXPECT_EQ(after, IdentifierId(4));
  EXPECT_EQ((*env.identifiers.get(after))->type, TypeId(4));
  EXPECT_EQ((*env.identifiers.get(after))->mutable_range.range_id, 4u);
  EXPECT_FALSE(env.identifiers.get(IdentifierId(2)).has_value());
  EXPECT_FALSE(env.types.get(TypeId(3)).has_value());
  EXPECT_EQ(env.identifiers.size(), 5u);
  // Made after a skip, the identifier handed back is the one its id finds, located and sole
  // member of its fresh identity.
  const Loc loc(SourceLocation{{1, 2, 3}, {1, 5, 6}});
  Identifier& made = env.make_identifier(loc);
  EXPECT_EQ(made.id, IdentifierId(5));
  EXPECT_EQ(*env.identifiers.get(made.id), &made);
  EXPECT_EQ(made.type, TypeId(5));
  EXPECT_EQ(made.declaration_id, DeclarationId(5));
  EXPECT_EQ(made.loc, loc);
  env.write_shared_range(MutableRange{EvaluationOrder(2), EvaluationOrder(4), made.mutable_range.range_id});
  EXPECT_EQ(made.mutable_range, (MutableRange{EvaluationOrder(2), EvaluationOrder(4), 5u}));
}

TEST(Environment, ArenaKeepsElementsInPlaceAcrossChunks) {
  // Empty, within the first chunk, at and past its end, and across many chunks of either size.
  for (std::uint32_t count : {0u, 1u, 16u, 17u, 48u, 49u, 5000u}) {
    SCOPED_TRACE(count);
    check_arena_holds<SmallItem>(count);
    check_arena_holds<LargeItem>(count);
  }
}

}  // namespace
}  // namespace zoruz_compiler_hir
