// Non-null property paths per block and the invoked-function analysis: tables on HIR built by
// hand (evidence per instruction kind, manual memo lists, graph shapes, optional settling,
// invoked nested functions, limits) and rows on small sources lowered by the pipeline.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"
#include "worker_stack.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/inference/scope_dependencies/non_null_paths.h"

namespace non_null_paths_test_file {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace inf = zoruz_compiler_inference;
using hir::BlockId;
using hir::EvaluationOrder;
using hir::FunctionId;
using hir::IdentifierId;
using Env = hir::environment::Environment;

hir::DependencyPathEntry step(const std::string& property, bool optional = false) {
  return {hir::PropertyLiteral{property}, optional, std::nullopt};
}

// "a.b?.c"; temporaries print as "$" and their id.
std::string path_text(const Env& env, const hir::ReactiveScopeDependency& path) {
  const auto& identifier = **env.identifiers.get(path.identifier);
  std::string out = identifier.name ? identifier.name->value : fmt::format("${}", path.identifier.value);
  for (const auto& entry : path.path) out += (entry.optional ? "?." : ".") + hir::display(entry.property);
  return out;
}

// The set's paths in ascending id order.
std::vector<std::string> texts(const Env& env, const inf::PathTable& table, const inf::PathNodeSet& set) {
  std::vector<std::string> out;
  for (auto id : set) out.push_back(path_text(env, table.nodes[id].path));
  return out;
}

// One function built by hand, with nested functions in the environment's arena. Identifiers
// made here are immutable everywhere (empty range, no scope) unless a row says otherwise.
struct Hand {
  Env env = Env::with_config({});
  hir::HirFunction fn;
  std::map<std::string, IdentifierId> names;
  inf::TemporaryPaths temporaries;
  inf::BlockObjectPaths optional_objects;
  inf::IdentifierIdSet immutable_params;
  std::uint32_t next_instruction = 1;

  IdentifierId named(const std::string& name) {
    auto id = env.next_identifier_id();
    (*env.identifiers.get(id))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
    names[name] = id;
    return id;
  }
  IdentifierId id(const std::string& name) { return names.contains(name) ? names.at(name) : named(name); }
  IdentifierId temp() { return env.next_identifier_id(); }
  static hir::Place place(IdentifierId id) { return hir::Place{id}; }

  // Still mutable over [start:end): a range of that length inside a scope of the same range.
  void make_mutable(IdentifierId id, std::uint32_t start, std::uint32_t end) {
    auto scope = *env.make_scope(std::nullopt);
    (*env.scopes.get(scope))->range = {EvaluationOrder(start), EvaluationOrder(end), env.new_range_identity()};
    (*env.identifiers.get(id))->scope = scope;
    ASSERT_TRUE(env.set_identifier_range(id, (*env.scopes.get(scope))->range));
  }

  hir::Instruction instruction(IdentifierId lvalue, hir::InstructionValue value) {
    return {EvaluationOrder(next_instruction++), place(lvalue), std::move(value), std::nullopt, std::nullopt};
  }
  // `lvalue` = `object`.`property`, recorded as a temporary holding the extended path when the
  // object holds one (as the load temporaries would).
  hir::Instruction load(IdentifierId lvalue, IdentifierId object, const std::string& property) {
    if (auto base = temporaries.find(object); base != temporaries.end()) {
      auto path = base->second;
      path.path.push_back(step(property));
      temporaries[lvalue] = path;
    } else {
      temporaries[lvalue] = {object, false, {step(property)}, std::nullopt};
    }
    return instruction(lvalue, v::PropertyLoad{place(object), hir::PropertyLiteral{property}, std::nullopt});
  }
  // A temporary holding the named variable, and the instructions reading name.p1.p2...
  std::vector<hir::Instruction> read(const std::string& name, const std::vector<std::string>& properties) {
    auto holder = temp();
    temporaries[holder] = {id(name), false, {}, std::nullopt};
    std::vector<hir::Instruction> out{instruction(holder, v::LoadLocal{place(id(name)), std::nullopt})};
    for (const auto& property : properties) {
      auto next = temp();
      out.push_back(load(next, holder, property));
      holder = next;
    }
    return out;
  }
  void block(hir::HirFunction& into, std::uint32_t id, std::vector<hir::Instruction> instructions,
             std::vector<std::uint32_t> preds = {}) {
    hir::BasicBlock block;
    block.id = BlockId(id);
    for (auto pred : preds) block.preds.insert(BlockId(pred));
    for (auto& instruction : instructions) {
      block.instructions.push_back(hir::InstructionId(static_cast<std::uint32_t>(into.instructions.size())));
      into.instructions.push_back(std::move(instruction));
    }
    block.terminal = t::Unreachable{};
    if (into.body.blocks.empty()) into.body.entry = block.id;
    into.body.blocks.emplace(block.id, std::move(block));
  }
  void block(std::uint32_t id, std::vector<hir::Instruction> instructions, std::vector<std::uint32_t> preds = {}) {
    block(fn, id, std::move(instructions), std::move(preds));
  }
  FunctionId nested(hir::HirFunction inner) { return env.functions.push(std::move(inner)); }

  inf::CompilerResult<inf::BlockNonNullSets> collect(inf::PathTable& table, const inf::FunctionIdSet& invoked = {}) {
    return inf::collect_block_non_null_paths(
        fn, env, {temporaries, immutable_params, optional_objects, invoked, std::nullopt}, table);
  }
  // Collected and propagated: each block's paths, by block id.
  std::map<std::uint32_t, std::vector<std::string>> sets(const inf::FunctionIdSet& invoked = {}) {
    inf::PathTable table;
    auto collected = collect(table, invoked);
    EXPECT_TRUE(collected) << collected.error().to_string_for_event();
    if (!collected) return {};
    auto propagated = inf::propagate_non_null_paths(fn, *collected, table);
    std::map<std::uint32_t, std::vector<std::string>> out;
    for (const auto& [id, set] : propagated) out[id.value] = texts(env, table, set);
    return out;
  }
};

template <class... Parts>
std::vector<hir::Instruction> join(Parts... parts) {
  std::vector<hir::Instruction> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

using Strings = std::vector<std::string>;

TEST(NonNullPaths, ComponentPropsAreNonNullInEveryBlock) {
  struct Row {
    std::string name;
    hir::ZoruzFunctionType type;
    bool spread;
    Strings expected_in_every_block;
  };
  const std::vector<Row> rows{
      {"component", hir::ZoruzFunctionType::Component, false, {"props"}},
      {"hook", hir::ZoruzFunctionType::Hook, false, {}},
      {"component_with_spread_props", hir::ZoruzFunctionType::Component, true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    h.fn.fn_type = row.type;
    auto props = h.place(h.named("props"));
    props.reactive = true;
    h.fn.params.push_back(row.spread ? hir::CallArgument{hir::SpreadPlace{props}} : hir::CallArgument{props});
    h.block(0, {});
    h.block(1, {}, {0});
    h.block(2, {}, {0});
    auto sets = h.sets();
    for (std::uint32_t block : {0u, 1u, 2u}) EXPECT_EQ(sets[block], row.expected_in_every_block) << "bb" << block;
  }
}

// props.a.b read in straight-line code proves the objects it is loaded from, not the value read.
TEST(NonNullPaths, LoadedObjectsOfAPathAreNonNull) {
  Hand h;
  h.fn.fn_type = hir::ZoruzFunctionType::Component;
  h.fn.params.push_back(hir::Place{h.named("props"), hir::Effect::Unknown, true});
  h.block(0, h.read("props", {"a", "b"}));
  EXPECT_EQ(h.sets()[0], (Strings{"props", "props.a"}));
}

TEST(NonNullPaths, EvidenceByInstruction) {
  struct Row {
    std::string name;
    std::function<std::vector<hir::Instruction>(Hand&)> build;
    Strings expected;
  };
  const std::vector<Row> rows{
      // An object that holds no known path is its own root.
      {"property_load_of_plain_object",
       [](Hand& h) {
         return std::vector{h.instruction(h.temp(), v::PropertyLoad{h.place(h.id("x")), {"y"}, {}})};
       },
       {"x"}},
      {"computed_load_of_known_temporary",
       [](Hand& h) {
         auto instructions = h.read("a", {"b"});
         auto object = instructions.back().lvalue;
         instructions.push_back(h.instruction(h.temp(), v::ComputedLoad{object, h.place(h.id("i")), {}}));
         return instructions;
       },
       {"a", "a.b"}},
      {"computed_load_of_unknown_object",
       [](Hand& h) {
         return std::vector{h.instruction(h.temp(), v::ComputedLoad{h.place(h.id("x")), h.place(h.id("i")), {}})};
       },
       {}},
      {"destructure_of_known_temporary",
       [](Hand& h) {
         auto instructions = h.read("a", {"b"});
         auto value = instructions.back().lvalue;
         hir::ObjectPattern pattern;
         pattern.properties.push_back(hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"c"},
                                                          hir::ObjectPropertyType::Property, h.place(h.id("c"))});
         instructions.push_back(h.instruction(
             h.temp(), v::Destructure{hir::LValuePattern{pattern, hir::InstructionKind::Const}, value, {}}));
         return instructions;
       },
       {"a", "a.b"}},
      {"destructure_of_unknown_value",
       [](Hand& h) {
         hir::ObjectPattern pattern;
         return std::vector{h.instruction(
             h.temp(),
             v::Destructure{hir::LValuePattern{pattern, hir::InstructionKind::Const}, h.place(h.id("x")), {}})};
       },
       {}},
      // Still mutable at the load: a range of more than one instruction, in a scope open there.
      {"root_still_mutable",
       [](Hand& h) {
         h.make_mutable(h.id("a"), 1, 10);
         return h.read("a", {"b"});
       },
       {}},
      {"root_still_mutable_but_an_immutable_parameter",
       [](Hand& h) {
         h.make_mutable(h.id("a"), 1, 10);
         h.immutable_params.insert(h.id("a"));
         return h.read("a", {"b"});
       },
       {"a"}},
      // The load lies at or after the end of the root's scope.
      {"root_mutable_only_before_the_load",
       [](Hand& h) {
         h.make_mutable(h.id("a"), 0, 2);
         return h.read("a", {"b"});
       },
       {"a"}},
      {"root_with_a_one_instruction_range",
       [](Hand& h) {
         h.make_mutable(h.id("a"), 1, 2);
         return h.read("a", {"b"});
       },
       {"a"}},
      // An object method is never entered, even when its id is among the invoked ones.
      {"object_method_not_entered",
       [](Hand& h) {
         hir::HirFunction method;
         method.context.push_back(h.place(h.id("a")));
         auto holder = h.temp();
         h.temporaries[holder] = {h.id("a"), false, {}, std::nullopt};
         h.block(method, 0, {h.load(h.temp(), holder, "b")});
         return std::vector{h.instruction(h.temp(), v::ObjectMethod{h.nested(std::move(method)), {}})};
       },
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    auto instructions = row.build(h);
    h.block(0, std::move(instructions));
    inf::FunctionIdSet invoked;
    for (std::uint32_t i = 0; i < h.env.functions.size(); ++i) invoked.insert(FunctionId(i));
    EXPECT_EQ(h.sets(invoked)[0], row.expected);
  }
}

TEST(NonNullPaths, OptionalChainObjectsCountWithoutImmutabilityCheck) {
  Hand h;
  h.make_mutable(h.id("a"), 0, 10);
  h.optional_objects[BlockId(1)] = {h.id("a"), false, {step("b", true)}, std::nullopt};
  h.block(0, {});
  h.block(1, {});
  auto sets = h.sets();
  EXPECT_EQ(sets[0], Strings{});
  EXPECT_EQ(sets[1], Strings{"a?.b"});
}

TEST(NonNullPaths, ManualMemoDependencyLists) {
  struct Row {
    std::string name;
    bool preserve_guarantees;
    std::vector<std::pair<std::string, std::vector<hir::DependencyPathEntry>>> deps;  // "" for a global root
    Strings expected;
  };
  const std::vector<Row> rows{
      {"proper_prefixes", true, {{"a", {step("b"), step("c")}}}, {"a", "a.b"}},
      {"up_to_the_first_optional_step", true, {{"a", {step("b"), step("c", true)}}}, {"a"}},
      {"optional_first_step", true, {{"a", {step("b", true)}}}, {}},
      {"root_alone", true, {{"a", {}}}, {}},
      {"global_root", true, {{"", {step("b"), step("c")}}}, {}},
      {"mutable_root", true, {{"m", {step("b"), step("c")}}}, {}},
      {"switched_off", false, {{"a", {step("b"), step("c")}}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    h.env.enable_preserve_existing_memoization_guarantees = row.preserve_guarantees;
    h.make_mutable(h.id("m"), 0, 10);
    v::StartMemoize memo;
    memo.deps.emplace();
    for (const auto& [root, path] : row.deps) {
      hir::ManualMemoDependency dependency;
      if (root.empty())
        dependency.root = hir::ManualMemoGlobal{"G"};
      else
        dependency.root = hir::ManualMemoNamedLocal{h.place(h.id(root)), false};
      dependency.path = path;
      memo.deps->push_back(dependency);
    }
    h.block(0, {h.instruction(h.temp(), memo)});
    EXPECT_EQ(h.sets()[0], row.expected);
  }
}

// Block graphs given by their predecessors, in block-map order, with the paths each reads.
TEST(NonNullPaths, PropagationOverTheBlockGraph) {
  struct Block {
    std::uint32_t id;
    std::vector<std::uint32_t> preds;
    std::vector<std::vector<std::string>> reads;  // each {"a", "b"} reads a.b
  };
  struct Row {
    std::string name;
    std::vector<Block> blocks;
    std::map<std::uint32_t, Strings> expected;
  };
  const std::vector<Row> rows{
      // bb0 branches to bb1 and bb2, which join in bb3.
      {"both_branches_read_the_object",
       {{0, {}, {}}, {1, {0}, {{"a", "b"}}}, {2, {0}, {{"a", "c"}}}, {3, {1, 2}, {}}},
       {{0, {"a"}}, {1, {"a"}}, {2, {"a"}}, {3, {"a"}}}},
      {"one_branch_reads_the_object",
       {{0, {}, {}}, {1, {0}, {{"a", "b"}}}, {2, {0}, {}}, {3, {1, 2}, {}}},
       {{0, {}}, {1, {"a"}}, {2, {}}, {3, {}}}},
      {"one_branch_reads_it_and_so_does_the_join",
       {{0, {}, {}}, {1, {0}, {{"a", "b"}}}, {2, {0}, {}}, {3, {1, 2}, {{"a", "c"}}}},
       {{0, {"a"}}, {1, {"a"}}, {2, {"a"}}, {3, {"a"}}}},
      // Read unconditionally in the single successor: non-null before it, too.
      {"backward_from_the_single_successor",
       {{0, {}, {}}, {1, {0}, {{"a", "b", "c"}}}},
       {{0, {"a", "a.b"}}, {1, {"a", "a.b"}}}},
      // bb1 is a loop header reached from bb0 and from the body's last block bb3; bb4 the exit.
      // The body's first block bb2 finds the header still active in every forward visit, and
      // bb3 still active in every backward one, so it never gains anything.
      {"loop_read_before_and_in_the_body",
       {{0, {}, {{"a", "x"}}}, {1, {0, 3}, {}}, {2, {1}, {}}, {3, {2}, {{"a", "y"}}}, {4, {1}, {}}},
       {{0, {"a"}}, {1, {"a"}}, {2, {}}, {3, {"a"}}, {4, {"a"}}}},
      // The header takes the intersection of bb0's set and bb3's, which is empty.
      {"loop_read_before_only",
       {{0, {}, {{"a", "x"}}}, {1, {0, 3}, {}}, {2, {1}, {}}, {3, {2}, {}}, {4, {1}, {}}},
       {{0, {"a"}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}}},
      {"loop_read_in_the_body_only",
       {{0, {}, {}}, {1, {0, 3}, {}}, {2, {1}, {}}, {3, {2}, {{"a", "y"}}}, {4, {1}, {}}},
       {{0, {}}, {1, {}}, {2, {}}, {3, {"a"}}, {4, {}}}},
      // A predecessor the function does not have adds nothing and is not an error.
      {"missing_predecessor", {{0, {9}, {}}, {1, {0}, {{"a", "b"}}}}, {{0, {"a"}}, {1, {"a"}}, {9, {}}}},
      // Several such predecessors, named against id order; each has a set of its own.
      {"missing_predecessors",
       {{0, {12, 9}, {}}, {1, {0, 9}, {{"a", "b"}}}},
       {{0, {"a"}}, {1, {"a"}}, {9, {}}, {12, {}}}},
      // Block ids in no order and with gaps: blocks are found by id, not by position.
      {"ids_out_of_order",
       {{70, {}, {}}, {3, {70}, {{"a", "b"}}}, {45, {70}, {{"a", "c"}}}, {1, {3, 45}, {}}},
       {{70, {"a"}}, {3, {"a"}}, {45, {"a"}}, {1, {"a"}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    for (const auto& block : row.blocks) {
      std::vector<hir::Instruction> instructions;
      for (const auto& path : block.reads) {
        auto read = h.read(path.front(), {path.begin() + 1, path.end()});
        instructions.insert(instructions.end(), read.begin(), read.end());
      }
      h.block(block.id, std::move(instructions), block.preds);
    }
    EXPECT_EQ(h.sets(), row.expected);
  }
}

// An optional step becomes plain once its object is non-null in the same block.
TEST(NonNullPaths, OptionalPathsSettle) {
  struct Row {
    std::string name;
    std::vector<std::vector<hir::DependencyPathEntry>> paths;  // all rooted at a
    bool with_root;
    Strings expected;
  };
  const std::vector<Row> rows{
      {"object_known", {{step("b", true)}}, true, {"a", "a.b"}},
      {"object_unknown", {{step("b", true)}}, false, {"a?.b"}},
      {"first_step_settles", {{step("b", true), step("c", true)}}, true, {"a", "a.b?.c"}},
      {"both_steps_settle", {{step("b")}, {step("b", true), step("c", true)}}, true, {"a", "a.b", "a.b.c"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    h.block(0, {});
    inf::PathTable table;
    inf::BlockNonNullSets sets;
    auto a = h.id("a");
    if (row.with_root) sets[BlockId(0)].insert(inf::intern_root_path(table, a, false, std::nullopt));
    for (const auto& path : row.paths)
      sets[BlockId(0)].insert(inf::intern_dependency_path(table, {a, false, path, std::nullopt}));
    auto before = sets;
    auto propagated = inf::propagate_non_null_paths(h.fn, sets, table);
    EXPECT_EQ(sets, before);
    EXPECT_EQ(texts(h.env, table, propagated[BlockId(0)]), row.expected);
  }
}

// Across blocks too: a block of one predecessor or one successor takes its neighbour's set, and
// its optional steps then settle against what it took.
TEST(NonNullPaths, OptionalPathsSettleAcrossBlocks) {
  struct Row {
    std::string name;
    bool optional_first;  // a?.b in bb0 and a in bb1, or the other way round
  };
  const std::vector<Row> rows{{"object_known_before", false}, {"object_known_after", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    h.block(0, {});
    h.block(1, {}, {0});
    inf::PathTable table;
    inf::BlockNonNullSets sets;
    auto a = h.id("a");
    const auto root = inf::intern_root_path(table, a, false, std::nullopt);
    const auto optional = inf::intern_dependency_path(table, {a, false, {step("b", true)}, std::nullopt});
    sets[BlockId(row.optional_first ? 1 : 0)].insert(root);
    sets[BlockId(row.optional_first ? 0 : 1)].insert(optional);
    auto propagated = inf::propagate_non_null_paths(h.fn, sets, table);
    EXPECT_EQ(texts(h.env, table, propagated[BlockId(0)]), (Strings{"a", "a.b"}));
    EXPECT_EQ(texts(h.env, table, propagated[BlockId(1)]), (Strings{"a", "a.b"}));
  }
}

TEST(NonNullPaths, PathInterning) {
  Hand h;
  inf::PathTable table;
  auto a = h.id("a");
  hir::SourceLocation first{};
  first.start.line = 1;
  auto root = inf::intern_root_path(table, a, true, first);
  // The first creation fixes the root's flag and location.
  EXPECT_EQ(inf::intern_root_path(table, a, false, std::nullopt), root);
  auto deep = inf::intern_dependency_path(table, {a, false, {step("b"), step("c", true)}, std::nullopt});
  EXPECT_EQ(table.nodes[deep].path.reactive, true);
  EXPECT_EQ(table.nodes[deep].path.loc, first);
  EXPECT_TRUE(table.nodes[deep].crosses_optional);
  EXPECT_EQ(path_text(h.env, table.nodes[deep].path), "a.b?.c");
  auto plain = inf::intern_child_path(table, *table.nodes[deep].parent, step("c"));
  EXPECT_NE(plain, deep);
  EXPECT_FALSE(table.nodes[plain].crosses_optional);
  // Zero and negative zero are different steps; a number never equals its string.
  auto zero = inf::intern_child_path(table, root, {hir::PropertyLiteral{0.0}, false, std::nullopt});
  auto negative_zero = inf::intern_child_path(table, root, {hir::PropertyLiteral{-0.0}, false, std::nullopt});
  auto text_zero = inf::intern_child_path(table, root, step("0"));
  EXPECT_NE(zero, negative_zero);
  EXPECT_NE(zero, text_zero);
  EXPECT_EQ(inf::intern_child_path(table, root, {hir::PropertyLiteral{-0.0}, false, std::nullopt}), negative_zero);
}

// f = () => a.b, with f's captured a immutable or not at the function expression; the id of f's
// function among the invoked ones or not.
TEST(NonNullPaths, InvokedNestedFunctions) {
  struct Row {
    std::string name;
    bool invoked;
    bool captured_mutable;
    Strings expected;
  };
  const std::vector<Row> rows{
      {"invoked", true, false, {"a"}},
      {"not_invoked", false, false, {}},
      {"captured_still_mutable", true, true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    auto a = h.id("a");
    if (row.captured_mutable) h.make_mutable(a, 0, 10);
    hir::HirFunction f;
    f.context.push_back(h.place(a));
    h.block(f, 0, h.read("a", {"b"}));
    auto id = h.nested(std::move(f));
    h.block(0, {h.instruction(h.temp(), v::FunctionExpression{{}, {}, {}, id, {}})});
    inf::FunctionIdSet invoked;
    if (row.invoked) invoked.insert(id);
    EXPECT_EQ(h.sets(invoked)[0], row.expected);
  }
}

// g inside the invoked f is analysed with a copy of f's captured set: x, captured by g only,
// counts as mutable there although nothing mutates it.
TEST(NonNullPaths, NestedInvokedFunctionsShareTheOuterCapturedSet) {
  Hand h;
  auto a = h.id("a");
  auto x = h.id("x");
  hir::HirFunction g;
  g.context = {h.place(a), h.place(x)};
  h.block(g, 0, join(h.read("a", {"c"}), h.read("x", {"y"})));
  auto g_id = h.nested(std::move(g));

  hir::HirFunction f;
  f.context.push_back(h.place(a));
  auto g_value = h.temp();
  h.block(f, 0,
          {h.instruction(g_value, v::FunctionExpression{{}, {}, {}, g_id, {}}),
           h.instruction(h.temp(), v::CallExpression{h.place(g_value), {}, {}})});
  auto f_id = h.nested(std::move(f));
  h.block(0, {h.instruction(h.temp(), v::FunctionExpression{{}, {}, {}, f_id, {}})});
  EXPECT_EQ(h.sets({f_id})[0], Strings{"a"});
}

// The depth-first visit follows the input's depth: a chain of blocks listed last to first makes
// the first forward visit run down the whole chain.
TEST(NonNullPaths, DeepBlockChains) {
  constexpr std::uint32_t length = 50000;
  Hand h;
  for (std::uint32_t id = length; id-- > 0;)
    h.block(id, id == 0 ? h.read("a", {"b"}) : std::vector<hir::Instruction>{},
            id == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{id - 1});
  auto sets = h.sets();
  EXPECT_EQ(sets[length - 1], Strings{"a"});
  EXPECT_EQ(sets[0], Strings{"a"});
}

// find_invoked_functions on hand-built functions: `may_invoke` applies one step, and a callee
// with a shape the registry lacks is no hook.
TEST(InvokedFunctions, ApplyWhatInvokedFunctionsInvokeOneStep) {
  // The top level creates f, g and h in this order and calls f; f's body calls g, g's calls h.
  Hand h;
  auto f_value = h.temp(), g_value = h.temp(), h_value = h.temp();
  hir::HirFunction f_body, g_body, h_body;
  h.block(f_body, 0, {h.instruction(h.temp(), v::CallExpression{h.place(g_value), {}, {}})});
  h.block(g_body, 0, {h.instruction(h.temp(), v::CallExpression{h.place(h_value), {}, {}})});
  h.block(h_body, 0, {});
  auto f = h.nested(std::move(f_body)), g = h.nested(std::move(g_body)), hh = h.nested(std::move(h_body));
  h.block(0, {h.instruction(f_value, v::FunctionExpression{{}, {}, {}, f, {}}),
              h.instruction(g_value, v::FunctionExpression{{}, {}, {}, g, {}}),
              h.instruction(h_value, v::FunctionExpression{{}, {}, {}, hh, {}}),
              h.instruction(h.temp(), v::CallExpression{h.place(f_value), {}, {}})});
  inf::FunctionTemporaries temporaries;
  auto invoked = inf::find_invoked_functions(h.fn, h.env, temporaries);
  ASSERT_TRUE(invoked) << invoked.error().to_string_for_event();
  EXPECT_EQ(*invoked, (inf::FunctionIdSet{f, g}));
  EXPECT_EQ(temporaries.at(f_value).may_invoke, inf::FunctionIdSet{g});
  EXPECT_EQ(temporaries.at(g_value).may_invoke, inf::FunctionIdSet{hh});
}

// cb = () => {} handed to a call of `callee`, by the callee's type and the argument's form.
TEST(InvokedFunctions, HookArguments) {
  struct Row {
    std::string name;
    std::function<hir::Type(Hand&)> callee_type;
    bool spread;
    bool invoked;
  };
  const std::vector<Row> rows{
      {"hook", [](Hand& h) { return h.env.get_custom_hook_type(); }, false, true},
      {"hook_spread_argument", [](Hand& h) { return h.env.get_custom_hook_type(); }, true, false},
      {"plain_function", [](Hand&) { return hir::Type::function(std::nullopt, hir::Type::poly()); }, false, false},
      // The registry's lookup error is dropped and the callee counts as no hook.
      {"shape_the_registry_lacks", [](Hand&) { return hir::Type::function("NoSuchShape", hir::Type::poly()); }, false,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand h;
    auto callee = h.temp();
    **h.env.types.get((*h.env.identifiers.get(callee))->type) = row.callee_type(h);
    hir::HirFunction body;
    h.block(body, 0, {});
    auto id = h.nested(std::move(body));
    auto cb = h.place(h.temp());
    auto argument = row.spread ? hir::CallArgument{hir::SpreadPlace{cb}} : hir::CallArgument{cb};
    h.block(0, {h.instruction(cb.identifier, v::FunctionExpression{{}, {}, {}, id, {}}),
                h.instruction(h.temp(), v::CallExpression{h.place(callee), {argument}, {}})});
    inf::FunctionTemporaries temporaries;
    auto invoked = inf::find_invoked_functions(h.fn, h.env, temporaries);
    ASSERT_TRUE(invoked) << invoked.error().to_string_for_event();
    EXPECT_EQ(invoked->contains(id), row.invoked);
    EXPECT_TRUE(h.env.errors.details.empty());
  }
}

// Functions nested past the nesting limit end the analysis with an internal error (on a
// build-driver worker's stack, as the driver runs it).
TEST(InvokedFunctions, DeepNestingIsAnError) {
  ast_test::on_worker_stack([] {
    Hand h;
    hir::HirFunction innermost;
    h.block(innermost, 0, {});
    auto id = h.nested(std::move(innermost));
    for (std::uint32_t level = 0; level < zoruz_compiler_ast::max_nesting_depth; ++level) {
      hir::HirFunction outer;
      h.block(outer, 0, {h.instruction(h.temp(), v::FunctionExpression{{}, {}, {}, id, {}})});
      id = h.nested(std::move(outer));
    }
    h.block(0, {h.instruction(h.temp(), v::FunctionExpression{{}, {}, {}, id, {}})});
    inf::FunctionTemporaries temporaries;
    auto invoked = inf::find_invoked_functions(h.fn, h.env, temporaries);
    ASSERT_FALSE(invoked);
    EXPECT_EQ(invoked.error().to_string_for_event(), "Invariant: Functions nest too deeply to find the invoked ones");
  });
}

// Sources lowered by the pipeline, looked at as the scope-dependency pass gets them.

// The function expressions of `fn` and of its nested functions, numbered from 1 in pre-order.
void label_functions(const Env& env, const hir::HirFunction& fn, std::map<FunctionId, int>& labels) {
  auto nested = hir::nested_function_ids(fn);
  ASSERT_TRUE(nested);
  for (auto id : *nested) {
    labels.emplace(id, static_cast<int>(labels.size()) + 1);
    label_functions(env, **env.functions.get(id), labels);
  }
}

// The load temporaries as the pass collects them (without its escaping loads, which these
// sources do not have): unnamed copies of named variables and property loads from them,
// inside nested functions only from captured variables.
void collect_temporaries(const Env& env, const hir::HirFunction& fn, bool nested, inf::TemporaryPaths& out) {
  for (const auto& [id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      const auto& instruction = fn.instructions[index.value];
      if (const auto* load = std::get_if<v::LoadLocal>(&instruction.value)) {
        bool captured = std::any_of(fn.context.begin(), fn.context.end(),
                                    [&](const hir::Place& p) { return p.identifier == load->place.identifier; });
        if (!(*env.identifiers.get(instruction.lvalue.identifier))->name &&
            (*env.identifiers.get(load->place.identifier))->name && (!nested || captured))
          out[instruction.lvalue.identifier] = {load->place.identifier, load->place.reactive, {}, load->loc};
      } else if (const auto* property = std::get_if<v::PropertyLoad>(&instruction.value)) {
        auto base = out.find(property->object.identifier);
        if (nested && base == out.end()) continue;
        hir::ReactiveScopeDependency path =
            base == out.end()
                ? hir::ReactiveScopeDependency{property->object.identifier, property->object.reactive, {}, {}}
                : base->second;
        path.path.push_back({property->property, false, property->loc});
        path.loc = property->loc;
        out[instruction.lvalue.identifier] = path;
      } else if (const auto* function = std::get_if<v::FunctionExpression>(&instruction.value)) {
        collect_temporaries(env, **env.functions.get(function->lowered_func), true, out);
      }
    }
  }
}

// Runs `see` on the first function of `source` as PropagateScopeDependenciesHIR gets it.
void before_scope_dependencies(const std::string& source,
                               const std::function<void(const hir::HirFunction&, const Env&)>& see) {
  bool seen = false;
  compiler_test::observe(source, "FlattenScopesWithHooksOrUseHIR", [&](const compiler_test::StepView& view) {
    if (seen) return;
    seen = true;
    see(*view.hir, view.env);
  });
  EXPECT_TRUE(seen);
}

TEST(InvokedFunctions, Sources) {
  struct Row {
    std::string name;
    std::string source;
    std::vector<int> expected;  // function expressions numbered in source order
  };
  const std::vector<Row> rows{
      {"called_through_a_constant", "function useA(a) { const f = () => a.x; f(); return null; }", {1}},
      {"hook_argument", "function useA(a) { useEffect(() => { log(a.x); }); return null; }", {1}},
      {"method_call_argument", "function useA(a) { return a.items.map(i => i + a.k); }", {}},
      {"argument_of_an_unknown_function", "function useA(a) { const cb = () => a.x; foo(cb); return null; }", {}},
      {"jsx_attribute_and_fragment_child",
       "function C(a) { const handler = () => a.x; const render = () => a.y;\n"
       "  return <div onClick={handler}><>{render}</></div>; }",
       {1, 2}},
      {"jsx_spread_attribute", "function C(a) { const f = () => a.x; return <div {...f} />; }", {}},
      {"returned", "function useA(a) { return () => a.x; }", {1}},
      // The inner arrow is in the set of the arrow it is made in, which alone is asked about it.
      {"returned_from_a_returned_function", "function useA(a) { return () => () => a.x; }", {1}},
      {"called_inside_a_returned_function", "function useA(a) { return () => { const f = () => a.x; f(); }; }", {1}},
      // g's own body calls h; g is called, so h is too.
      {"invoked_by_an_invoked_function",
       "function useA(a) { const h = () => a.x; const g = () => { h(); }; g(); return null; }",
       {1, 2}},
      {"invoked_by_an_uncalled_function",
       "function useA(a) { const h = () => a.x; const g = () => { h(); }; foo(g); return null; }",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<int> found;
    before_scope_dependencies(row.source, [&](const hir::HirFunction& fn, const Env& env) {
      std::map<FunctionId, int> labels;
      label_functions(env, fn, labels);
      inf::FunctionTemporaries temporaries;
      auto invoked = inf::find_invoked_functions(fn, env, temporaries);
      ASSERT_TRUE(invoked) << invoked.error().to_string_for_event();
      for (auto id : *invoked) found.push_back(labels.at(id));
    });
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, row.expected);
  }
}

// The cache of one pass: every function's search from an empty table gives what it gives without
// the cache, after the top-level search has stored what its nested searches found (among them
// functions that call a function value of the function around them, whose nested result differs
// from their own search's and must not be stored).
TEST(InvokedFunctions, CachedSearchesFindWhatFreshSearchesFind) {
  const std::vector<std::string> sources{
      "function useA(a) { const h = () => a.x; const g = () => { h(); const k = () => a.y; k(); }; g(); return null; }",
      "function useA(a) { const h = () => a.x; const g = () => () => { h(); }; return g; }",
      "function useA(a) { return () => () => () => { const f = () => a.z; f(); return () => a.w; }; }",
      "function C(a) { const f = () => a.x; return <div onClick={() => { f(); }}>{() => a.y}</div>; }",
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    before_scope_dependencies(source, [&](const hir::HirFunction& fn, const Env& env) {
      inf::InvokedFunctionsCache cache;
      inf::FunctionTemporaries top;
      ASSERT_TRUE(inf::find_invoked_functions(fn, env, top, &cache));
      std::map<FunctionId, int> labels;
      label_functions(env, fn, labels);
      for (const auto& [id, label] : labels) {
        const auto& nested = **env.functions.get(id);
        inf::FunctionTemporaries fresh, cached;
        auto expected = inf::find_invoked_functions(nested, env, fresh);
        auto found = inf::find_invoked_functions(nested, env, cached, &cache);
        ASSERT_TRUE(expected && found);
        EXPECT_EQ(*found, *expected) << "function " << label;
      }
    });
  }
}

// Per source: the paths of the first block of each scope, or of the block that creates the
// first function expression, after collection and propagation as the pass runs them.
struct SourceRow {
  std::string name;
  std::string source;
  bool at_function_expression;
  std::vector<Strings> expected;
};

std::vector<Strings> non_null_sets(const hir::HirFunction& fn, const Env& env, bool at_function_expression) {
  inf::TemporaryPaths temporaries;
  collect_temporaries(env, fn, false, temporaries);
  inf::IdentifierIdSet params;
  if (fn.fn_type != hir::ZoruzFunctionType::Other)
    for (const auto& param : fn.params)
      if (const auto* place = std::get_if<hir::Place>(&param)) params.insert(place->identifier);
  inf::BlockObjectPaths no_optional_objects;
  inf::FunctionTemporaries function_temporaries;
  auto invoked = inf::find_invoked_functions(fn, env, function_temporaries);
  EXPECT_TRUE(invoked);
  if (!invoked) return {};
  inf::PathTable table;
  auto collected = inf::collect_block_non_null_paths(
      fn, env, {temporaries, params, no_optional_objects, *invoked, std::nullopt}, table);
  EXPECT_TRUE(collected) << collected.error().to_string_for_event();
  if (!collected) return {};
  auto propagated = inf::propagate_non_null_paths(fn, *collected, table);
  std::vector<Strings> out;
  for (const auto& [id, block] : fn.body.blocks) {
    std::optional<BlockId> wanted;
    if (at_function_expression) {
      for (auto index : block.instructions)
        if (std::holds_alternative<v::FunctionExpression>(fn.instructions[index.value].value)) wanted = id;
    } else if (const auto* scope = std::get_if<t::Scope>(&block.terminal)) {
      wanted = scope->block;
    }
    if (!wanted) continue;
    auto set = propagated.find(*wanted);
    out.push_back(set == propagated.end() ? Strings{} : texts(env, table, set->second));
    if (at_function_expression) break;
  }
  return out;
}

TEST(NonNullPaths, Sources) {
  const std::vector<SourceRow> rows{
      // The scope of the array literal starts where props and props.a are known non-null.
      {"component_scope_reading_a_path",
       "function Component(props) { const x = [props.a.b]; return x; }",
       false,
       {{"props", "props.a"}}},
      {"called_arrow_function", "function useA(a) { const f = () => a.b; f(); return null; }", true, {{"a"}}},
      {"uncalled_arrow_function", "function useA(a) { const f = () => a.b; foo(f); return null; }", true, {{}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Strings> found;
    before_scope_dependencies(row.source, [&](const hir::HirFunction& fn, const Env& env) {
      found = non_null_sets(fn, env, row.at_function_expression);
    });
    EXPECT_EQ(found, row.expected);
  }
}

// A small deterministic generator for the randomised set checks: a number below `bound`.
struct Xorshift {
  std::uint64_t seed;
  std::uint64_t operator()(std::uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % bound;
  }
};

// The bit set's joins against std::set: whether two sets meet, whether a union adds an id, and
// that a set grown by unions equals one built id by id (no trailing zero words either way).
TEST(NonNullPaths, PathNodeSetJoinsAgreeWithAnOrderedSet) {
  Xorshift next{0x9E3779B97F4A7C15ull};
  for (int round = 0; round < 400; ++round) {
    // Sizes and spans vary so that one set may have more words than the other, or none.
    const std::uint64_t span = 1 + next(300);
    std::set<inf::PathNodeId> a_ids, b_ids;
    for (std::uint64_t k = next(8); k-- > 0;) a_ids.insert(next(span));
    for (std::uint64_t k = next(8); k-- > 0;) b_ids.insert(next(span));
    inf::PathNodeSet a(a_ids.begin(), a_ids.end());
    const inf::PathNodeSet b(b_ids.begin(), b_ids.end());
    const bool meet = std::ranges::any_of(a_ids, [&](inf::PathNodeId id) { return b_ids.contains(id); });
    EXPECT_EQ(a.intersects(b), meet) << round;
    EXPECT_EQ(b.intersects(a), meet) << round;
    std::set<inf::PathNodeId> all = a_ids;
    all.insert(b_ids.begin(), b_ids.end());
    EXPECT_EQ(a.insert_all(b), all.size() > a_ids.size()) << round;
    EXPECT_EQ(a, inf::PathNodeSet(all.begin(), all.end())) << round;
    EXPECT_FALSE(a.insert_all(b)) << round;  // nothing new the second time
  }
}

// The set keeps its first words in itself and moves to the heap past them: every operation,
// copy and move against std::set, on sets that start and end on either side of that bound
// (ids below 128 fit in the set itself), so that a set shrunk by an intersection or an erase
// and then grown again keeps its ids.
TEST(NonNullPaths, PathNodeSetAgreesWithAnOrderedSetAcrossItsInlineWords) {
  Xorshift next{0x2545F4914F6CDD1Dull};
  auto ids_of = [](const inf::PathNodeSet& set) { return std::vector<inf::PathNodeId>(set.begin(), set.end()); };
  auto sorted = [](const std::set<inf::PathNodeId>& ids) { return std::vector<inf::PathNodeId>(ids.begin(), ids.end()); };
  for (int round = 0; round < 400; ++round) {
    const std::uint64_t a_span = 1 + next(round % 2 == 0 ? 128 : 400);
    const std::uint64_t b_span = 1 + next(round % 3 == 0 ? 128 : 400);
    std::set<inf::PathNodeId> a_ids, b_ids;
    for (std::uint64_t k = next(12); k-- > 0;) a_ids.insert(next(a_span));
    for (std::uint64_t k = next(12); k-- > 0;) b_ids.insert(next(b_span));
    inf::PathNodeSet a(a_ids.begin(), a_ids.end());
    const inf::PathNodeSet b(b_ids.begin(), b_ids.end());
    EXPECT_EQ(ids_of(a), sorted(a_ids)) << round;
    EXPECT_EQ(a.size(), a_ids.size()) << round;
    EXPECT_EQ(a.empty(), a_ids.empty()) << round;

    // A copy into a set that held words already, on the heap or not, and a move out of each.
    inf::PathNodeSet copy{next(400)};
    copy = a;
    EXPECT_EQ(copy, a) << round;
    inf::PathNodeSet moved(std::move(copy));
    EXPECT_EQ(moved, a) << round;
    EXPECT_TRUE(copy.empty()) << round;  // a moved-from set is left empty
    inf::PathNodeSet target{next(400), next(400)};
    target = std::move(moved);
    EXPECT_EQ(target, a) << round;

    std::set<inf::PathNodeId> common;
    for (auto id : a_ids)
      if (b_ids.contains(id)) common.insert(id);
    target.intersect(b);
    EXPECT_EQ(target, inf::PathNodeSet(common.begin(), common.end())) << round;
    EXPECT_EQ(ids_of(target), sorted(common)) << round;

    // Erasing every other id, then growing the set past where it was.
    std::set<inf::PathNodeId> left = a_ids;
    bool drop = true;
    for (auto id : a_ids) {
      if (drop) {
        EXPECT_EQ(a.erase(id), 1u) << round;
        EXPECT_EQ(a.erase(id), 0u) << round;
        left.erase(id);
      }
      drop = !drop;
    }
    EXPECT_EQ(a, inf::PathNodeSet(left.begin(), left.end())) << round;
    const inf::PathNodeId far = 128 + next(400);
    EXPECT_TRUE(a.insert(far)) << round;
    EXPECT_FALSE(a.insert(far)) << round;
    left.insert(far);
    EXPECT_EQ(ids_of(a), sorted(left)) << round;
    for (auto id : left) EXPECT_TRUE(a.contains(id)) << round;
    EXPECT_EQ(a.contains(far + 1), left.contains(far + 1)) << round;
  }
}

}  // namespace non_null_paths_test_file
