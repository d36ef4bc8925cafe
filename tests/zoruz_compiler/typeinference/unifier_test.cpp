// The type solver on its own: phi candidates, refs and hooks by name, shape look-ups, function
// types, the occurs check, cyclic solutions and long chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "worker_stack.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/typeinference/unifier.h"

namespace unifier_test_file {

namespace hir = zoruz_compiler_hir;
using hir::Type;
using hir::environment::Environment;
using hir::environment::EnvironmentConfig;
using zoruz_compiler_diagnostics::ErrorCategory;
using zoruz_compiler_typeinference::Unifier;

Type phi(std::vector<Type> operands) { return hir::PhiType{std::move(operands)}; }
Type object(const char* shape) { return Type::object(std::string(shape)); }
Type property(Type object_type, std::string object_name, hir::PropertyLiteral name) {
  return hir::PropertyType{std::move(object_type), std::move(object_name), hir::PropertyNameLiteral{std::move(name)}};
}
Type computed(Type object_type, Type name) {
  return hir::PropertyType{std::move(object_type), "", hir::PropertyNameComputed{std::move(name)}};
}

struct Solver {
  explicit Solver(EnvironmentConfig config = {}) : env(Environment::with_config(std::move(config))), unifier(env) {}
  Type fresh() { return Type::var(env.make_type()); }
  void unify(Type a, Type b) {
    auto r = unifier.unify(std::move(a), std::move(b), env.shapes);
    ASSERT_TRUE(r) << r.error().reason;
  }
  Type get(const Type& type) {
    auto r = unifier.get(type);
    EXPECT_TRUE(r) << r.error().reason;
    return r ? *r : Type();
  }
  Environment env;
  Unifier unifier;
};

TEST(Unifier, PhiCandidates) {
  struct Row {
    const char* name;
    std::vector<Type> operands;
    std::optional<Type> expected;  // none: v is bound to the phi itself
  };
  const Row rows[] = {
      {"two primitives", {Type::primitive(), Type::primitive()}, Type::primitive()},
      {"primitive and mixed", {Type::primitive(), object("BuiltInMixedReadonly")}, object("BuiltInMixedReadonly")},
      {"mixed and primitive", {object("BuiltInMixedReadonly"), Type::primitive()}, object("BuiltInMixedReadonly")},
      {"array and mixed", {object("BuiltInArray"), object("BuiltInMixedReadonly")}, object("BuiltInArray")},
      {"mixed and array", {object("BuiltInMixedReadonly"), object("BuiltInArray")}, object("BuiltInArray")},
      {"primitive and object", {Type::primitive(), object("BuiltInObject")}, std::nullopt},
      {"mixed and object", {object("BuiltInMixedReadonly"), object("BuiltInObject")}, std::nullopt},
      {"one operand", {object("BuiltInJsx")}, object("BuiltInJsx")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Solver s;
    auto v = s.fresh();
    s.unify(v, phi(row.operands));
    EXPECT_EQ(s.get(v), row.expected ? *row.expected : phi(row.operands));
  }
}

TEST(Unifier, PhiOperandsResolveThroughTheSubstitution) {
  Solver s;
  auto a = s.fresh();
  auto b = s.fresh();
  auto v = s.fresh();
  s.unify(a, Type::primitive());
  s.unify(b, Type::primitive());
  s.unify(v, phi({a, b}));
  EXPECT_EQ(s.get(v), Type::primitive());
  // Operands that stay unknown keep the phi, unresolved in the substitution.
  auto c = s.fresh();
  auto d = s.fresh();
  auto w = s.fresh();
  s.unify(w, phi({c, d}));
  EXPECT_EQ(s.get(w), phi({c, d}));
  s.unify(c, Type::primitive());
  EXPECT_EQ(s.get(w), phi({Type::primitive(), d}));
}

TEST(Unifier, OccursCheckDropsTheVariableFromItsPhi) {
  Solver s;
  auto v = s.fresh();
  s.unify(v, phi({v, Type::primitive()}));
  EXPECT_EQ(s.get(v), phi({Type::primitive()}));
}

TEST(Unifier, EmptyPhiIsTheInvariant) {
  Solver s;
  auto v = s.fresh();
  auto r = s.unifier.unify(v, phi({}), s.env.shapes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().category, ErrorCategory::Invariant);
  EXPECT_EQ(r.error().reason, "there should be at least one operand");
  EXPECT_FALSE(r.error().description);
  EXPECT_TRUE(r.error().details.empty());
  EXPECT_FALSE(r.error().suggestions);
}

TEST(Unifier, RefLikeNames) {
  struct Row {
    const char* name;
    bool flag;
    bool ref;
  };
  const Row rows[] = {
      {"fooRef", true, true}, {"ref", true, true},   {"_Ref", true, true},    {"$xRef", true, true},
      {"Ref", true, false},   {"1Ref", true, false}, {"fooref", true, false}, {"fooRef", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.flag ? " on" : " off"));
    EnvironmentConfig config;
    config.enable_treat_ref_like_identifiers_as_refs = row.flag;
    Solver s(config);
    auto object_type = s.fresh();
    auto result = s.fresh();
    s.unify(result, property(object_type, row.name, {std::string("current")}));
    EXPECT_EQ(s.get(object_type), row.ref ? object("BuiltInUseRefId") : object_type);
    EXPECT_EQ(s.get(result), row.ref ? object("BuiltInRefValue") : result);
    // The same equation stated without a property type.
    auto direct_object = s.fresh();
    auto direct = s.fresh();
    const std::string current = "current";
    auto r = s.unifier.unify_property(direct, direct_object, row.name, &current, s.env.shapes);
    ASSERT_TRUE(r) << r.error().reason;
    EXPECT_EQ(s.get(direct_object), row.ref ? object("BuiltInUseRefId") : direct_object);
    EXPECT_EQ(s.get(direct), row.ref ? object("BuiltInRefValue") : direct);
  }
  // The result is a ref value whatever the object already was.
  Solver s;
  auto array = s.fresh();
  s.unify(array, object("BuiltInArray"));
  auto result = s.fresh();
  s.unify(result, property(array, "listRef", {std::string("current")}));
  EXPECT_EQ(s.get(result), object("BuiltInRefValue"));
  EXPECT_EQ(s.get(array), object("BuiltInArray"));
}

TEST(Unifier, PropertiesOfShapes) {
  Solver s;
  const auto custom_hook = s.env.get_custom_hook_type();
  hir::object_shape::add_object(s.env.shapes, std::string("Wild"),
                                {{"*", Type::primitive()}, {"0", object("BuiltInJsx")}, {"x", object("BuiltInArray")}});
  hir::object_shape::add_object(s.env.shapes, std::string("Bare"), {{"x", object("BuiltInArray")}});
  struct Row {
    const char* name;
    Type object_type;
    hir::PropertyNameType property_name;
    std::optional<Type> expected;  // none: the result stays unknown
  };
  auto literal = [](hir::PropertyLiteral l) -> hir::PropertyNameType { return hir::PropertyNameLiteral{std::move(l)}; };
  const hir::PropertyNameType computed_name = hir::PropertyNameComputed{Type::primitive()};
  const Row rows[] = {
      {"named property", object("Wild"), literal({std::string("x")}), object("BuiltInArray")},
      {"missing name takes *", object("Wild"), literal({std::string("y")}), Type::primitive()},
      {"number takes *", object("Wild"), literal({0.0}), Type::primitive()},
      {"computed takes *", object("Wild"), computed_name, Type::primitive()},
      {"hook name found as *", object("Wild"), literal({std::string("useFoo")}), Type::primitive()},
      {"hook name without * or entry", object("Bare"), literal({std::string("useFoo")}), custom_hook},
      {"usefoo is no hook name", object("Bare"), literal({std::string("usefoo")}), std::nullopt},
      {"use is no hook name", object("Bare"), literal({std::string("use")}), std::nullopt},
      {"digit after use", object("Bare"), literal({std::string("use1")}), custom_hook},
      {"missing without *", object("Bare"), literal({std::string("y")}), std::nullopt},
      {"function shape", Type::function(std::string("Wild"), Type::poly()), literal({std::string("x")}),
       object("BuiltInArray")},
      {"unknown shape id", object("NoSuchShape"), literal({std::string("useFoo")}), std::nullopt},
      {"no shape, hook name", Type::object(std::nullopt), literal({std::string("useFoo")}), custom_hook},
      {"no shape, other name", Type::object(std::nullopt), literal({std::string("x")}), std::nullopt},
      {"primitive, hook name", Type::primitive(), literal({std::string("useFoo")}), custom_hook},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto object_var = s.fresh();
    s.unify(object_var, row.object_type);
    auto result = s.fresh();
    s.unify(result, hir::PropertyType{object_var, "o", row.property_name});
    EXPECT_EQ(s.get(result), row.expected ? *row.expected : result);
    // The same equation stated without a property type: only a literal string is a name.
    const auto* literal_name = std::get_if<hir::PropertyNameLiteral>(&row.property_name);
    const std::string* name = literal_name != nullptr ? std::get_if<std::string>(&literal_name->literal.value) : nullptr;
    auto direct = s.fresh();
    auto r = s.unifier.unify_property(direct, object_var, "o", name, s.env.shapes);
    ASSERT_TRUE(r) << r.error().reason;
    EXPECT_EQ(s.get(direct), row.expected ? *row.expected : direct);
  }
  // Resolved once: an object type known only later is not looked at again.
  auto late = s.fresh();
  auto result = s.fresh();
  s.unify(result, property(late, "o", {std::string("x")}));
  s.unify(late, object("Wild"));
  EXPECT_EQ(s.get(result), result);
  // A property on the left is not looked up.
  auto left = s.fresh();
  s.unify(left, object("Wild"));
  s.unify(computed(left, Type::primitive()), result);
  EXPECT_TRUE(s.get(result).is<hir::PropertyType>());
}

TEST(Unifier, FunctionTypes) {
  Solver s;
  // Same constructor flag: the return types are unified, shape ids are not compared.
  auto r1 = s.fresh();
  s.unify(Type::function(std::string("A"), r1), Type::function(std::string("B"), Type::primitive()));
  EXPECT_EQ(s.get(r1), Type::primitive());
  // Different flags: nothing, and no error.
  auto r2 = s.fresh();
  auto f = s.fresh();
  s.unify(f, Type::function(std::nullopt, r2, true));
  s.unify(f, Type::function(std::nullopt, Type::primitive(), false));
  EXPECT_EQ(s.get(r2), r2);
  // A mismatch of concrete types is no error either, and Poly binds nothing.
  auto g = s.fresh();
  s.unify(g, Type::primitive());
  s.unify(g, object("BuiltInArray"));
  EXPECT_EQ(s.get(g), Type::primitive());
  auto p = s.fresh();
  s.unify(p, Type::poly());
  EXPECT_EQ(s.get(p), p);
}

TEST(Unifier, TypeEquality) {
  using zoruz_compiler_typeinference::type_equals;
  struct Row {
    Type a;
    Type b;
    bool equal;
  };
  const Row rows[] = {
      {Type::primitive(), Type::primitive(), true},
      {Type::poly(), Type::poly(), true},
      {hir::ObjectMethodType{}, hir::ObjectMethodType{}, true},
      {Type::object(std::nullopt), Type::object(std::nullopt), true},
      {object("A"), object("A"), true},
      {object("A"), object("B"), false},
      {object("A"), Type::object(std::nullopt), false},
      {Type::function(std::string("A"), Type::primitive(), true), Type::function(std::nullopt, Type::primitive()),
       true},
      {Type::function(std::nullopt, Type::primitive()), Type::function(std::nullopt, Type::poly()), false},
      {Type::var(hir::TypeId(3)), Type::var(hir::TypeId(3)), true},
      {Type::var(hir::TypeId(3)), Type::var(hir::TypeId(4)), false},
      {phi({Type::primitive()}), phi({Type::primitive()}), false},
      {property(Type::primitive(), "a", {1.0}), property(Type::primitive(), "a", {1.0}), false},
      {Type::primitive(), Type::poly(), false},
  };
  for (const auto& row : rows) EXPECT_EQ(type_equals(row.a, row.b), row.equal);
}

// v = Function -> v: `get` stops at the variable it is resolving.
TEST(Unifier, CyclicSolutionsResolveFinitely) {
  Solver s;
  auto v = s.fresh();
  s.unify(v, Type::function(std::nullopt, v));
  EXPECT_EQ(s.get(v), Type::function(std::nullopt, v));
  auto w = s.fresh();
  s.unify(w, Type::function(std::nullopt, w));
  // Unifying two cyclic solutions with each other ends.
  s.unify(v, w);
  s.unify(Type::function(std::nullopt, v), Type::function(std::nullopt, w));
  auto x = s.fresh();
  s.unify(x, Type::function(std::nullopt, v));
  EXPECT_EQ(s.get(x), Type::function(std::nullopt, Type::function(std::nullopt, v)));
  // A phi over a cyclic variable.
  auto y = s.fresh();
  s.unify(y, phi({y, v}));
  EXPECT_TRUE(s.get(y).is<hir::PhiType>());
}

// After freezing, each variable's resolution is kept and reused where the variable, or a phi of
// the same operands, is met again: every kept type equals the one `get` gave before, in any order,
// also where a resolution meets a variable twice (those are not reused).
TEST(Unifier, RememberedResolutionsMatchFreshOnes) {
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards);
    Solver s;
    std::vector<Type> variables;
    // A chain of joins: p_i = phi(p_(i-1), t_i), and copies of each step's phi.
    Type previous = s.fresh();
    variables.push_back(previous);
    for (int i = 0; i < 40; ++i) {
      Type step = s.fresh();
      Type copy = s.fresh();
      Type term = s.fresh();
      s.unify(step, phi({previous, term}));
      s.unify(copy, step);
      variables.insert(variables.end(), {step, copy, term});
      previous = copy;
    }
    // Cycles: through a phi, between two phis, and under a function.
    Type y = s.fresh();
    Type v = s.fresh();
    s.unify(v, Type::function(std::nullopt, v));
    s.unify(y, phi({y, v}));
    Type a = s.fresh();
    Type b = s.fresh();
    s.unify(a, phi({b, Type::primitive()}));
    s.unify(b, phi({a, object("BuiltInArray")}));
    Type f = s.fresh();
    s.unify(f, Type::function(std::nullopt, phi({a, previous})));
    variables.insert(variables.end(), {y, v, a, b, f});
    std::vector<Type> fresh;
    for (const auto& variable : variables) fresh.push_back(s.get(variable));
    s.unifier.freeze();
    std::vector<std::size_t> order(variables.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = backwards ? order.size() - 1 - i : i;
    for (const auto i : order) {
      auto r = s.unifier.resolve_and_remember(variables[i].as<hir::TypeVar>()->id);
      ASSERT_TRUE(r) << r.error().reason;
      // `get` reuses what was kept.
      EXPECT_EQ(s.get(variables[i]), fresh[i]) << i;
    }
    for (std::size_t i = 0; i < variables.size(); ++i)
      EXPECT_EQ(s.unifier.take_remembered(variables[i].as<hir::TypeVar>()->id), fresh[i]) << i;
  }
}

// A chain of joins each adding operands after the last one's kept list: an operand new to the
// list, one already in it (dropped), or a few of either after it. Kept and reused, every step
// resolves as a fresh resolution does, its list holding each variable once and in order.
TEST(Unifier, OperandsAfterAKeptJoinAreDroppedWhenInIt) {
  struct Case {
    const char* name;
    int after;   // operands each step adds after the last step's join
    int repeat;  // every `repeat`-th of them names a term of an earlier step instead of a new one
  };
  for (const auto& c : {Case{"one new", 1, 0}, Case{"one repeated", 1, 1}, Case{"every other repeated", 1, 2},
                        Case{"three, each third repeated", 3, 3}, Case{"six, every other repeated", 6, 2}}) {
    SCOPED_TRACE(c.name);
    Solver s;
    std::vector<Type> terms{s.fresh()};
    std::vector<Type> steps{terms.front()};
    int added = 0;
    for (int i = 0; i < 30; ++i) {
      std::vector<Type> operands{steps.back()};
      for (int k = 0; k < c.after; ++k, ++added) {
        if (c.repeat != 0 && added % c.repeat == 0) {
          operands.push_back(terms[static_cast<std::size_t>(added * 7) % terms.size()]);
        } else {
          terms.push_back(s.fresh());
          operands.push_back(terms.back());
        }
      }
      Type step = s.fresh();
      s.unify(step, phi(std::move(operands)));
      steps.push_back(step);
    }
    std::vector<Type> fresh;
    for (const auto& step : steps) fresh.push_back(s.get(step));
    for (const auto& type : fresh) {
      const auto* join = type.as<hir::PhiType>();
      if (join == nullptr) continue;
      std::vector<std::uint32_t> ids;
      for (const auto& operand : join->operands) ids.push_back(operand.as<hir::TypeVar>()->id.value);
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    }
    s.unifier.freeze();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      auto r = s.unifier.resolve_and_remember(steps[i].as<hir::TypeVar>()->id);
      ASSERT_TRUE(r) << r.error().reason;
      EXPECT_EQ(s.get(steps[i]), fresh[i]) << i;
    }
  }
}

// Kept resolutions are reused where their variable is met inside another's walk (down a chain
// of return types), and each walk keeps the rest of itself for the variables on it: every
// variable still resolves as a fresh resolution does, in any order. The chain ends in phis nested
// deep, whose depth counts from the walk's start, not from the return type they are met under:
// 6000 return types over 4500 nested phis are within the depth limit; walks that deep run on a
// build-driver worker's stack, as the compiler's do.
TEST(Unifier, RememberedChainsOfReturnTypesResolveAsFreshOnes) {
  ast_test::on_worker_stack([] {
    for (const auto& [functions, phis] : {std::pair{60, 50}, std::pair{6000, 4500}}) {
      for (const int order : {0, 1, 2}) {  // top first, bottom first, the end and then the top first
        SCOPED_TRACE(testing::Message() << functions << " " << order);
        Solver s;
        std::vector<Type> nested;
        for (int i = 0; i < phis; ++i) nested.push_back(s.fresh());
        for (int i = 0; i + 1 < phis; ++i) s.unify(nested[i], phi({nested[i + 1], object("BuiltInArray")}));
        s.unify(nested.back(), Type::primitive());
        std::vector<Type> chain;
        for (int i = 0; i <= functions; ++i) chain.push_back(s.fresh());
        for (int i = 0; i < functions; ++i) s.unify(chain[i], Type::function(std::nullopt, chain[i + 1]));
        s.unify(chain.back(), nested.front());
        const std::vector<std::size_t> samples{0, 1, std::size_t(functions) / 2, std::size_t(functions)};
        std::vector<Type> fresh;
        for (const auto i : samples) fresh.push_back(s.get(chain[i]));
        s.unifier.freeze();
        std::vector<std::size_t> sequence;
        if (order == 2) sequence = {chain.size() - 1, 0};
        for (std::size_t k = 0; k < chain.size(); ++k) sequence.push_back(order == 1 ? chain.size() - 1 - k : k);
        for (const auto i : sequence) {
          auto kept = s.unifier.resolve_and_remember(chain[i].as<hir::TypeVar>()->id);
          ASSERT_TRUE(kept) << i << " " << kept.error().reason;
        }
        for (std::size_t k = 0; k < samples.size(); ++k) {
          EXPECT_EQ(s.get(chain[samples[k]]), fresh[k]) << samples[k];
          // A function type met in a slot, not through a variable, reuses what its return type kept.
          EXPECT_EQ(s.get(Type::function(std::nullopt, chain[samples[k]])), Type::function(std::nullopt, fresh[k]));
        }
      }
    }
  });
}

// Variables bound one to the next, as copies of a local are, are kept without the general walk
// when the chain ends at an unbound variable or a type with no function or join at its top;
// longer chains and other ends take the walk. Kept from either end or from the middle, each
// resolves as a fresh resolution does, also where another slot holds the same variable.
TEST(Unifier, ChainsOfVariablesKeptResolveAsFreshOnes) {
  enum class End { Unbound, Primitive, Object, Function, Join };
  struct Row {
    std::size_t length;
    End end;
  };
  const Row rows[] = {{1, End::Unbound}, {1, End::Primitive}, {2, End::Object},    {5, End::Unbound},
                      {15, End::Object}, {16, End::Primitive}, {17, End::Primitive}, {40, End::Unbound},
                      {6, End::Function}, {6, End::Join}};
  for (const auto& row : rows) {
    for (const int order : {0, 1, 2}) {  // top first, bottom first, the middle and then the top first
      SCOPED_TRACE(testing::Message() << row.length << " " << static_cast<int>(row.end) << " " << order);
      Solver s;
      std::vector<Type> chain;
      for (std::size_t i = 0; i < row.length; ++i) chain.push_back(s.fresh());
      for (std::size_t i = 0; i + 1 < row.length; ++i) s.unify(chain[i], chain[i + 1]);
      Type other = s.fresh();
      switch (row.end) {
        case End::Unbound:
          break;
        case End::Primitive:
          s.unify(chain.back(), Type::primitive());
          break;
        case End::Object:
          s.unify(chain.back(), object("BuiltInArray"));
          break;
        case End::Function:
          s.unify(chain.back(), Type::function(std::nullopt, other));
          break;
        case End::Join:
          s.unify(chain.back(), phi({other, object("BuiltInArray")}));
          break;
      }
      std::vector<Type> fresh;
      for (const auto& variable : chain) fresh.push_back(s.get(variable));
      s.unifier.freeze();
      std::vector<std::size_t> sequence;
      if (order == 2) sequence.push_back(row.length / 2);
      for (std::size_t k = 0; k < row.length; ++k) sequence.push_back(order == 1 ? row.length - 1 - k : k);
      std::vector<bool> kept(row.length, false);
      for (const auto i : sequence) {
        if (kept[i]) {
          EXPECT_EQ(s.get(chain[i]), fresh[i]) << i;  // a second slot holding the variable
          continue;
        }
        kept[i] = true;
        auto r = s.unifier.resolve_and_remember(chain[i].as<hir::TypeVar>()->id);
        ASSERT_TRUE(r) << i << " " << r.error().reason;
        EXPECT_EQ(s.get(chain[i]), fresh[i]) << i;
        EXPECT_EQ(s.get(Type::function(std::nullopt, chain[i])), Type::function(std::nullopt, fresh[i])) << i;
      }
      for (std::size_t i = 0; i < row.length; ++i)
        EXPECT_EQ(s.unifier.take_remembered(chain[i].as<hir::TypeVar>()->id), fresh[i]) << i;
    }
  }
}

// A slot bound through a few variables to a function (a callee's) resolves without the general
// walk when the return type is an unbound variable, a plain type or a short chain of variables
// to one: as a fresh resolution does, keeping the function's own node when the return type is
// its own resolution. Other return types (a function, a join, a chain back to the slot's own,
// a long chain) are left to the walk. The variables resolved later resolve as fresh ones do.
TEST(Unifier, FunctionChainsResolveAsFreshOnes) {
  enum class Returned { Unbound, Primitive, ChainToObject, ChainToUnbound, LongChain, Function, Join, BackToSlot };
  struct Row {
    std::size_t length;  // of the slot's chain up to the function
    Returned returned;
    bool fast;
  };
  const Row rows[] = {{1, Returned::Unbound, true},        {3, Returned::Unbound, true},
                      {1, Returned::Primitive, true},      {2, Returned::ChainToObject, true},
                      {16, Returned::ChainToUnbound, true}, {17, Returned::Unbound, false},
                      {1, Returned::LongChain, false},      {2, Returned::Function, false},
                      {1, Returned::Join, false},           {3, Returned::BackToSlot, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.length << " " << static_cast<int>(row.returned));
    Solver s;
    std::vector<Type> chain;
    for (std::size_t i = 0; i < row.length; ++i) chain.push_back(s.fresh());
    for (std::size_t i = 0; i + 1 < row.length; ++i) s.unify(chain[i], chain[i + 1]);
    std::vector<Type> returns{s.fresh()};
    const std::size_t returns_length = row.returned == Returned::ChainToObject    ? 3
                                       : row.returned == Returned::ChainToUnbound ? 16
                                       : row.returned == Returned::LongChain      ? 18
                                                                                  : 1;
    while (returns.size() < returns_length) returns.push_back(s.fresh());
    for (std::size_t i = 0; i + 1 < returns.size(); ++i) s.unify(returns[i], returns[i + 1]);
    Type returned = returns.front();
    switch (row.returned) {
      case Returned::Primitive:
        returned = Type::primitive();
        break;
      case Returned::ChainToObject:
        s.unify(returns.back(), object("BuiltInArray"));
        break;
      case Returned::Function:
        s.unify(returns.back(), Type::function(std::nullopt, s.fresh()));
        break;
      case Returned::Join:
        s.unify(returns.back(), phi({s.fresh(), object("BuiltInArray")}));
        break;
      case Returned::BackToSlot:
        s.unify(returns.back(), chain.front());
        break;
      default:
        break;
    }
    s.unify(chain.back(), Type::function(std::string("BuiltInFunction"), returned, true));
    const Type root = chain.front();
    const Type fresh = s.get(root);
    std::vector<Type> fresh_returns;
    for (const auto& variable : returns) fresh_returns.push_back(s.get(variable));
    s.unifier.freeze();
    std::optional<Type> out;
    ASSERT_EQ(s.unifier.resolve_chain(root.as<hir::TypeVar>()->id, out), row.fast);
    if (row.fast) {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, fresh);
      const Type* bound = s.unifier.binding_of(chain.back().as<hir::TypeVar>()->id);
      ASSERT_NE(bound, nullptr);
      const bool own_node = row.returned == Returned::Unbound || row.returned == Returned::Primitive;
      EXPECT_EQ(out->same_node(*bound), own_node);
    } else {
      EXPECT_FALSE(out);
      auto r = s.unifier.resolve_and_remember(root.as<hir::TypeVar>()->id);
      ASSERT_TRUE(r) << r.error().reason;
      EXPECT_EQ(s.unifier.take_remembered(root.as<hir::TypeVar>()->id), fresh);
    }
    for (std::size_t i = 0; i < returns.size(); ++i) {
      auto r = s.unifier.resolve_and_remember(returns[i].as<hir::TypeVar>()->id);
      ASSERT_TRUE(r) << i << " " << r.error().reason;
      EXPECT_EQ(s.unifier.take_remembered(returns[i].as<hir::TypeVar>()->id), fresh_returns[i]) << i;
    }
  }
}

// Once frozen, keeping a variable first keeps the joins its solution splices in, innermost first:
// a chain of joins each holding the next resolves, from either end or from the middle, to what a
// fresh resolution gives, and succeeds or fails at the depth limit exactly where a fresh one does.
// The joins hold one shared type each (the lists stay short) or a term of their own (each list
// holds the rest of the chain's terms; kept, it goes on in the next join's list) and print alike.
TEST(Unifier, ChainsOfJoinsKeptInnermostFirstResolveAsFreshOnes) {
  struct Row {
    int length;
    bool own_terms;
  };
  const Row rows[] = {{60, false},   {60, true},     {9990, false},  {9990, true},  {9998, false},
                      {9999, false}, {10000, false}, {10001, false}, {10010, false}};
  ast_test::on_worker_stack([&] {
    for (const auto& row : rows) {
      for (const int order : {0, 1, 2}) {  // top first, bottom first, the middle and then the top first
        SCOPED_TRACE(testing::Message() << row.length << " " << row.own_terms << " " << order);
        Solver s;
        const auto length = static_cast<std::size_t>(row.length);
        std::vector<Type> chain;
        for (std::size_t i = 0; i < length; ++i) chain.push_back(s.fresh());
        for (std::size_t i = 0; i + 1 < length; ++i)
          s.unify(chain[i], phi({row.own_terms ? s.fresh() : object("BuiltInArray"), chain[i + 1]}));
        s.unify(chain.back(), Type::primitive());
        const std::vector<std::size_t> samples{0, 1, length / 2, length - 2};
        std::vector<std::expected<Type, zoruz_compiler_diagnostics::CompilerDiagnostic>> fresh;
        for (const auto i : samples) fresh.push_back(s.unifier.get(chain[i]));
        s.unifier.freeze();
        std::vector<std::size_t> sequence;
        if (order == 2) sequence.push_back(length / 2);
        for (std::size_t k = 0; k < length; ++k) sequence.push_back(order == 1 ? length - 1 - k : k);
        for (const auto i : sequence) (void)s.unifier.resolve_and_remember(chain[i].as<hir::TypeVar>()->id);
        for (std::size_t k = 0; k < samples.size(); ++k) {
          auto kept = s.unifier.get(chain[samples[k]]);
          ASSERT_EQ(kept.has_value(), fresh[k].has_value()) << samples[k];
          if (kept) {
            EXPECT_EQ(*kept, *fresh[k]) << samples[k];
            // A kept join that goes on in the next one's list prints as the flat list.
            hir::print::PrintFormatter formatter(s.env);
            EXPECT_EQ(formatter.format_type_value(*kept), formatter.format_type_value(*fresh[k])) << samples[k];
          } else {
            EXPECT_EQ(kept.error().reason, fresh[k].error().reason);
          }
        }
        // Both sides of the limit are met.
        if (row.length == 9990) {
          EXPECT_TRUE(fresh[0].has_value());
        }
        if (row.length == 10010) {
          EXPECT_FALSE(fresh[0].has_value());
        }
        if (row.own_terms) {
          ASSERT_TRUE(fresh[0].has_value());
          EXPECT_EQ(fresh[0]->as<hir::PhiType>()->operands.size(), length);
        }
      }
    }
  });
}

// A kept join spliced into another holds each variable once, and so must the join it lands in:
// a variable of the kept list already before it (among few operands or many), met again after
// it, or in a second kept join spliced after it appears once, where a fresh resolution puts it.
TEST(Unifier, KeptJoinsSplicedInKeepEachVariableOnce) {
  struct Row {
    const char* name;
    std::vector<int> operands;  // 0-9: terms; 10: the kept join of terms 1, 2, 3; 11: of terms 3, 9
    std::vector<int> expected;  // terms
  };
  const Row rows[] = {
      {"repeat before, few", {2, 10}, {2, 1, 3}},
      {"repeat before, many", {4, 5, 6, 7, 8, 2, 10}, {4, 5, 6, 7, 8, 2, 1, 3}},
      {"repeat after", {10, 1}, {1, 2, 3}},
      {"two kept joins", {10, 11}, {1, 2, 3, 9}},
      {"two kept joins after many", {4, 5, 6, 10, 11}, {4, 5, 6, 1, 2, 3, 9}},
      {"repeats around", {2, 10, 9, 3, 11}, {2, 1, 3, 9}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Solver s;
    std::vector<Type> terms;
    for (int i = 0; i < 10; ++i) terms.push_back(s.fresh());
    const Type first = s.fresh();
    const Type second = s.fresh();
    s.unify(first, phi({terms[1], terms[2], terms[3]}));
    s.unify(second, phi({terms[3], terms[9]}));
    std::vector<Type> operands;
    for (const int i : row.operands) operands.push_back(i == 10 ? first : i == 11 ? second : terms[i]);
    const Type joined = s.fresh();
    s.unify(joined, phi(operands));
    const Type fresh = s.get(joined);
    std::vector<Type> expected;
    for (const int i : row.expected) expected.push_back(terms[i]);
    EXPECT_EQ(fresh, phi(expected));
    s.unifier.freeze();
    for (const auto& kept_first : {first, second, joined}) {
      auto r = s.unifier.resolve_and_remember(kept_first.as<hir::TypeVar>()->id);
      ASSERT_TRUE(r) << r.error().reason;
    }
    EXPECT_EQ(s.unifier.take_remembered(joined.as<hir::TypeVar>()->id), fresh);
  }
}

TEST(Unifier, LongChainsUseNoStack) {
  Solver s;
  constexpr int length = 30000;
  std::vector<Type> chain;
  chain.reserve(length);
  for (int i = 0; i < length; ++i) chain.push_back(s.fresh());
  for (int i = 0; i + 1 < length; ++i) s.unify(chain[i], chain[i + 1]);
  s.unify(chain.front(), Type::primitive());
  EXPECT_EQ(s.get(chain.front()), Type::primitive());
  EXPECT_EQ(s.get(chain[length / 2]), Type::primitive());
}

TEST(Unifier, DeeplyNestedSolutionsEndWithADiagnostic) {
  Solver s;
  // f_i = Function -> f_{i+1}: the resolved form of f_0 nests once per link.
  constexpr int length = 20000;
  std::vector<Type> chain;
  for (int i = 0; i < length; ++i) chain.push_back(s.fresh());
  for (int i = 0; i + 1 < length; ++i) s.unify(chain[i], Type::function(std::nullopt, chain[i + 1]));
  auto shallow = s.unifier.get(chain[length - 10]);
  ASSERT_TRUE(shallow);
  auto deep = s.unifier.get(chain.front());
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().category, ErrorCategory::Todo);
  EXPECT_EQ(deep.error().reason, "[InferTypes] Input nests too deeply to compile");
}

}  // namespace unifier_test_file
