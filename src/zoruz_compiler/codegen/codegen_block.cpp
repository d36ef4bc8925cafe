// Code generation of blocks and of reactive scopes. A block's temporaries are forgotten after it;
// a scope becomes a test of its inputs against the cache, its code with cache stores when they
// changed, and cache loads otherwise. Slots are taken in generation order: sorted dependencies,
// sorted declarations, then reassignments.
#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_nodes.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;

ast::Identifier make_identifier(std::string name) { return ident(std::move(name)); }

ast::Expression make_symbol_for_call(std::string_view text) {
  std::vector<ast::Expression> args;
  args.push_back(string_literal(std::string(text)));
  return call(member(ident("Symbol"), ident("for"), false), std::move(args));
}

namespace codegen_block_file {

[[gnu::noinline, gnu::cold]] std::unexpected<CompilerError> too_deep() {
  return std::unexpected(codegen_too_deep_error());
}

// The identifier's name, or "_t" and its id when it has none.
CompilerResult<std::string> identifier_key(const Environment& env, hir::IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  if ((*identifier)->name) return (*identifier)->name->value;
  return "_t" + std::to_string(id.value);
}

CompilerResult<std::string> format_dependency(const hir::ReactiveScopeDependency& dependency, const Environment& env) {
  auto key = identifier_key(env, dependency.identifier);
  if (!key) return key;
  for (const auto& entry : dependency.path) {
    key->push_back('.');
    if (entry.optional) key->push_back('?');
    *key += hir::display(entry.property);
  }
  return key;
}

// The dependency on a named root, made in its box from the outermost access in: each node is
// built where it ends up (the box's expression, then each object's box), the root identifier last.
ast::NodeBox<ast::Expression> dependency_of(const hir::Identifier& root, const hir::ReactiveScopeDependency& dependency) {
  const bool any_optional =
      std::any_of(dependency.path.begin(), dependency.path.end(), [](const auto& entry) { return entry.optional; });
  auto out = ast::NodeBox<ast::Expression>::make();
  ast::Expression* at = out.get();
  for (std::size_t i = dependency.path.size(); i-- > 0;) {
    const auto& entry = dependency.path[i];
    ast::NodeBox<ast::Expression>* object = nullptr;
    if (any_optional) {
      auto& node = at->emplace<ast::OptionalMemberExpression>();
      node.base.node_type = "OptionalMemberExpression";
      node.computed = fill_property_literal(node.property, entry.property);
      node.optional = entry.optional;
      object = &node.object;
    } else {
      auto& node = at->emplace<ast::MemberExpression>();
      node.base.node_type = "MemberExpression";
      node.computed = fill_property_literal(node.property, entry.property);
      object = &node.object;
    }
    *object = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::Identifier>);
    at = object->get();
  }
  auto& id = std::get<ast::Identifier>(*at);
  id.base.node_type = "Identifier";
  if (root.loc) id.base.loc = ast_location(*root.loc);
  id.name = root.name->value;
  return out;
}

CompilerResult<ast::NodeBox<ast::Expression>> codegen_dependency(CodegenContext& cx,
                                                                 const hir::ReactiveScopeDependency& dependency) {
  auto identifier = cx.env.identifiers.get(dependency.identifier);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  const hir::Identifier& root = **identifier;
  if (!root.name) return std::unexpected(std::move(codegen_identifier(root, dependency.identifier).error()));
  return dependency_of(root, dependency);
}

// Byte-wise on unsigned bytes, a proper prefix first: std::string's ordering. A scope has a few
// keys: up to `small_sort` of them are sorted by insertion in place (stable too, and without the
// buffer `std::stable_sort` allocates, one per call even for a single key).
constexpr std::size_t small_sort = 16;
template <class T>
void stable_sort_by_key(std::vector<std::pair<std::string, T>>& keyed) {
  if (keyed.size() <= small_sort) {
    for (std::size_t i = 1; i < keyed.size(); ++i) {
      if (!(keyed[i].first < keyed[i - 1].first)) continue;
      std::pair<std::string, T> item = std::move(keyed[i]);
      std::size_t j = i;
      for (; j > 0 && item.first < keyed[j - 1].first; --j) keyed[j] = std::move(keyed[j - 1]);
      keyed[j] = std::move(item);
    }
    return;
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The memo cache's reads and writes, each node made where it ends up (the statement in the
// list's storage, the operands in their boxes): only the given operand moves, into its box.
// `cache[index] = value;`
void push_cache_store(std::vector<ast::Statement>& into, const std::string& cache, std::uint32_t index,
                      ast::NodeBox<ast::Expression>&& value) {
  push_assignment(
      into,
      [&](ast::NodeBox<ast::PatternLike>& left) {
        left = ast::NodeBox<ast::PatternLike>(std::in_place, std::in_place_type<ast::MemberExpression>);
        fill_cache_slot(std::get<ast::MemberExpression>(*left), cache, index);
      },
      std::move(value));
}
// `name = cache[index];`
void push_cache_load(std::vector<ast::Statement>& into, ast::Identifier&& name, const std::string& cache,
                     std::uint32_t index) {
  ast::NodeBox<ast::Expression> slot(std::in_place, std::in_place_type<ast::MemberExpression>);
  fill_cache_slot(std::get<ast::MemberExpression>(*slot), cache, index);
  push_assignment(
      into,
      [&](ast::NodeBox<ast::PatternLike>& left) {
        left = ast::NodeBox<ast::PatternLike>(std::in_place, std::move(name));
      },
      std::move(slot));
}
// `cache[index] !== value`, appended to `changes` in a box of its own, where it stays.
void push_cache_change(std::vector<ast::NodeBox<ast::Expression>>& changes, const std::string& cache,
                       std::uint32_t index, ast::NodeBox<ast::Expression>&& value) {
  auto& change = changes.emplace_back(std::in_place, std::in_place_type<ast::BinaryExpression>);
  fill_cache_change(std::get<ast::BinaryExpression>(*change), cache, index, std::move(value));
}

struct CacheLoad {
  ast::Identifier name;
  std::uint32_t index = 0;
};
struct CacheStore {
  std::uint32_t index = 0;
  ast::NodeBox<ast::Expression> value;
};

// A block taken apart by its generation is moved into pieces of this many statements first when
// it has more than two pieces' worth.
constexpr std::size_t consumed_piece_size = 4096;

// `codegen_block_no_reset` taking the block apart; `codegen_block_consuming` without the reset.
// `extra` is room kept after the block's own statements for what the caller appends.
// `front` is a number of empty statements put first, for the caller to fill in.
CompilerResult<ast::BlockStatement> codegen_block_no_reset_of(CodegenContext& cx, ReactiveBlock& block,
                                                              std::size_t extra = 0, std::size_t front = 0);
// The statements of the block appended to `out`; the second form takes the block apart.
CompilerResult<void> codegen_statements_into(CodegenContext& cx, const ReactiveBlock& block,
                                             std::vector<ast::Statement>& out);
CompilerResult<void> codegen_statements_into(CodegenContext& cx, ReactiveBlock& block,
                                             std::vector<ast::Statement>& out);
// Appends the memoised form of one scope to `out`; a mutable block is taken apart.
template <class Block>
CompilerResult<void> codegen_reactive_scope(CodegenContext& cx, std::vector<ast::Statement>& out, hir::ScopeId scope,
                                            Block& block);

// Room for `more` statements after those in `out`, growing by at least half again: reserving
// the exact size each time would move the list once per call.
inline void reserve_more(std::vector<ast::Statement>& out, std::size_t more) {
  const std::size_t needed = out.size() + more;
  if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
}

// The statements of one block statement appended to `out`. A mutable statement is freed once
// generated, and its scope blocks are taken apart too.
template <class Statement>
CompilerResult<void> codegen_statement(CodegenContext& cx, Statement& item, std::vector<ast::Statement>& out) {
  constexpr bool consuming = !std::is_const_v<Statement>;
  if (const auto* instr = std::get_if<ReactiveInstruction>(&item)) {
    if (auto r = codegen_instruction_statement(cx, *instr, out); !r) return r;
  } else if (const auto* term = std::get_if<ReactiveTerminalStatement>(&item)) {
    auto generated = codegen_terminal(cx, term->terminal);
    if (!generated) return std::unexpected(std::move(generated.error()));
    if (!*generated) return {};
    ast::Statement stmt = std::move(**generated);
    auto* known = std::get_if<ast::KnownStatement>(&stmt);
    auto* as_block = known ? std::get_if<ast::BlockStatement>(known) : nullptr;
    if (term->label && !term->label->implicit) {
      ast::LabeledStatement labeled;
      labeled.base = ast::BaseNode::typed("LabeledStatement");
      labeled.label = make_identifier(label_name(term->label->id.value));
      if (as_block && as_block->body.size() == 1) {
        ast::Statement only = std::move(as_block->body.front());
        labeled.body = box(std::move(only));
      } else {
        labeled.body = box(std::move(stmt));
      }
      out.push_back(statement(std::move(labeled)));
    } else if (as_block) {
      reserve_more(out, as_block->body.size());
      for (auto& inner : as_block->body) out.push_back(std::move(inner));
    } else {
      out.push_back(std::move(stmt));
    }
  } else if (auto* scope = std::get_if<ReactiveScopeBlock>(&item)) {
    auto mark = cx.temporaries.save();
    auto r = codegen_reactive_scope(cx, out, scope->scope, scope->instructions);
    if (!r) return std::unexpected(std::move(r.error()));
    cx.temporaries.restore(mark);
  } else {
    // Generated straight into `out`: a pruned scope's statements join the enclosing block.
    auto& pruned = std::get<PrunedReactiveScopeBlock>(item);
    reserve_more(out, pruned.instructions.size());
    if (auto r = codegen_statements_into(cx, pruned.instructions, out); !r) return r;
  }
  if constexpr (consuming) item = ReactiveStatement{};
  return {};
}

}  // namespace codegen_block_file

CompilerResult<ast::BlockStatement> codegen_block(CodegenContext& cx, const ReactiveBlock& block) {
  auto mark = cx.temporaries.save();
  auto result = codegen_block_no_reset(cx, block);
  if (result) cx.temporaries.restore(mark);
  return result;
}

CompilerResult<ast::BlockStatement> codegen_block_consuming(CodegenContext& cx, ReactiveBlock& block,
                                                            std::size_t front) {
  auto mark = cx.temporaries.save();
  auto result = codegen_block_file::codegen_block_no_reset_of(cx, block, 0, front);
  if (result) cx.temporaries.restore(mark);
  return result;
}

CompilerResult<ast::BlockStatement> codegen_block_no_reset(CodegenContext& cx, const ReactiveBlock& block) {
  using namespace codegen_block_file;
  std::vector<ast::Statement> out;
  out.reserve(block.size());
  if (auto r = codegen_statements_into(cx, block, out); !r) return std::unexpected(std::move(r.error()));
  return block_statement(std::move(out));
}

CompilerResult<ast::BlockStatement> codegen_instructions_no_reset(
    CodegenContext& cx, const std::vector<ReactiveInstruction>& instructions) {
  using namespace codegen_block_file;
  ast::DepthGuard guard(cx.depth);
  if (!guard) return too_deep();
  std::vector<ast::Statement> out;
  for (const auto& instr : instructions) {
    if (auto r = codegen_instruction_statement(cx, instr, out); !r) return std::unexpected(std::move(r.error()));
  }
  return block_statement(std::move(out));
}

namespace codegen_block_file {

CompilerResult<ast::BlockStatement> codegen_block_no_reset_of(CodegenContext& cx, ReactiveBlock& block,
                                                              std::size_t extra, std::size_t front) {
  std::vector<ast::Statement> out;
  // Most statements of a block give one statement each: room for them up front keeps the list
  // from being moved as it grows.
  out.reserve(front + block.size() + extra);
  out.resize(front);
  if (auto r = codegen_statements_into(cx, block, out); !r) return std::unexpected(std::move(r.error()));
  return block_statement(std::move(out));
}

CompilerResult<void> codegen_statements_into(CodegenContext& cx, const ReactiveBlock& block,
                                             std::vector<ast::Statement>& out) {
  ast::DepthGuard guard(cx.depth);
  if (!guard) return too_deep();
  for (const auto& item : block) {
    if (auto r = codegen_statement(cx, item, out); !r) return r;
  }
  return {};
}

CompilerResult<void> codegen_statements_into(CodegenContext& cx, ReactiveBlock& block,
                                             std::vector<ast::Statement>& out) {
  ast::DepthGuard guard(cx.depth);
  if (!guard) return too_deep();
  if (block.size() <= 2 * consumed_piece_size) {
    for (auto& item : block) {
      if (auto r = codegen_statement(cx, item, out); !r) return r;
    }
    block = ReactiveBlock{};
    return {};
  }
  // The pieces are made while the block is whole, before any output: freeing the block's storage
  // then keeps it from being held to the end alongside the whole output.
  std::vector<ReactiveBlock> pieces;
  pieces.reserve((block.size() + consumed_piece_size - 1) / consumed_piece_size);
  for (std::size_t at = 0; at < block.size(); at += consumed_piece_size) {
    const std::size_t end = std::min(block.size(), at + consumed_piece_size);
    auto& piece = pieces.emplace_back();
    piece.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) piece.push_back(std::move(block[i]));
  }
  block = ReactiveBlock{};
  for (auto& piece : pieces) {
    for (auto& item : piece) {
      if (auto r = codegen_statement(cx, item, out); !r) return r;
    }
    piece = ReactiveBlock{};
  }
  return {};
}

// A chain of `||` is as deep as it is long in every engine's tree, and engines bound the depth
// they parse (Hermes stops at about a thousand operands): a scope tests at most this many
// dependencies in one expression.
constexpr std::size_t max_change_chain = 128;

// The tests from `begin` to `end` joined by `||` from the left. Each `||` is made in its box and
// takes the boxes of its operands: no test moves out of the box it was made in.
ast::NodeBox<ast::Expression> or_chain(std::vector<ast::NodeBox<ast::Expression>>& changes, std::size_t begin,
                                       std::size_t end) {
  ast::NodeBox<ast::Expression> chain = std::move(changes[begin]);
  for (std::size_t i = begin + 1; i < end; ++i) {
    ast::NodeBox<ast::Expression> joined(std::in_place, std::in_place_type<ast::LogicalExpression>);
    auto& node = std::get<ast::LogicalExpression>(*joined);
    node.base.node_type = "LogicalExpression";
    node.operator_ = ast::LogicalOperator::Or;
    node.left = std::move(chain);
    node.right = std::move(changes[i]);
    chain = std::move(joined);
  }
  return chain;
}

// The test of whether any dependency changed: one `||` chain, or for more dependencies than
// one chain holds, a flag set by the first chunk of tests and by each later chunk while it is
// still false (the tests still stop at the first change), declared before the scope:
//   let changed = $[0] !== a || …; if (!changed) { changed = $[128] !== b || …; }
// An empty box when there are no dependencies.
ast::NodeBox<ast::Expression> change_test(CodegenContext& cx, std::vector<ast::Statement>& out,
                                          std::vector<ast::NodeBox<ast::Expression>>& changes) {
  if (changes.empty()) return {};
  if (changes.size() <= max_change_chain) return or_chain(changes, 0, changes.size());
  const std::string flag =
      cx.synthesize_name(cx.change_flags == 0 ? std::string("changed") : "changed" + std::to_string(cx.change_flags));
  ++cx.change_flags;
  ast::VariableDeclaration let;
  let.base = ast::BaseNode::typed("VariableDeclaration");
  let.kind = ast::VariableDeclarationKind::Let;
  let.declarations.push_back(declarator(pattern(ident(flag)), std::move(*or_chain(changes, 0, max_change_chain))));
  out.push_back(statement(std::move(let)));
  for (std::size_t at = max_change_chain; at < changes.size(); at += max_change_chain) {
    std::vector<ast::Statement> body;
    body.push_back(
        expression_statement(assign(ast::AssignmentOperator::Assign, pattern(ident(flag)),
                                    std::move(*or_chain(changes, at, std::min(changes.size(), at + max_change_chain))))));
    ast::UnaryExpression unchanged{ast::BaseNode::typed("UnaryExpression"), ast::UnaryOperator::Not, true,
                                   box(ast::Expression(ident(flag)))};
    out.push_back(if_statement(ast::Expression(std::move(unchanged)), block_statement(std::move(body)), std::nullopt));
  }
  return ast::NodeBox<ast::Expression>(ast::Expression(ident(flag)));
}

template <class Block>
CompilerResult<void> codegen_reactive_scope(CodegenContext& cx, std::vector<ast::Statement>& out, hir::ScopeId scope_id,
                                            Block& block) {
  auto found = std::as_const(cx.env).scopes.get(scope_id);
  if (!found) return std::unexpected(std::move(found.error()));
  // Read in place up to the generation of its block, which may add scopes to the arena; the
  // early return value, read after it, is copied first.
  const hir::ReactiveScope& scope = **found;
  const std::optional<hir::ReactiveScopeEarlyReturn> early_return = scope.early_return_value;
  const std::string& cache = cx.cache_name();

  // The keys only order the entries: a lone entry keeps none, only the lookup that can fail.
  std::vector<std::pair<std::string, const hir::ReactiveScopeDependency*>> dependencies;
  dependencies.reserve(scope.dependencies.size());
  for (const auto& dependency : scope.dependencies) {
    if (scope.dependencies.size() == 1) {
      auto identifier = cx.env.identifiers.get(dependency.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      dependencies.emplace_back(std::string(), &dependency);
      continue;
    }
    auto key = format_dependency(dependency, cx.env);
    if (!key) return std::unexpected(std::move(key.error()));
    dependencies.emplace_back(std::move(*key), &dependency);
  }
  stable_sort_by_key(dependencies);
  std::vector<std::pair<std::string, hir::IdentifierId>> declarations;
  declarations.reserve(scope.declarations.size());
  for (const auto& [id, declaration] : scope.declarations) {
    if (scope.declarations.size() == 1) {
      auto identifier = cx.env.identifiers.get(declaration.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      declarations.emplace_back(std::string(), declaration.identifier);
      continue;
    }
    auto key = identifier_key(cx.env, declaration.identifier);
    if (!key) return std::unexpected(std::move(key.error()));
    declarations.emplace_back(std::move(*key), declaration.identifier);
  }
  stable_sort_by_key(declarations);

  // A dependency whose root the scope writes is read once into a constant before the scope, so
  // that the slot keeps the value the scope was computed from, not the one it left behind.
  const std::unordered_set<hir::DeclarationId>* written = nullptr;
  if (auto it = cx.written_dependencies.find(scope_id); it != cx.written_dependencies.end()) written = &it->second;
  std::vector<ast::NodeBox<ast::Expression>> changes;
  changes.reserve(dependencies.size());
  // What each dependency's slot is set to, stored after the computation: the statements are made
  // there, in the computation's own list.
  std::vector<CacheStore> stores;
  stores.reserve(dependencies.size());
  for (const auto& [key, dependency] : dependencies) {
    const std::uint32_t index = cx.alloc_cache_index();
    auto tested = codegen_dependency(cx, *dependency);
    if (!tested) return std::unexpected(std::move(tested.error()));
    std::optional<ast::Expression> stored;
    if (written != nullptr) {
      auto root = std::as_const(cx.env).identifiers.get(dependency->identifier);
      if (!root) return std::unexpected(std::move(root.error()));
      if (written->contains((*root)->declaration_id)) {
        const std::string name = cx.fresh_name("t");
        ast::VariableDeclaration entry;
        entry.base = ast::BaseNode::typed("VariableDeclaration");
        entry.kind = ast::VariableDeclarationKind::Const;
        entry.declarations.push_back(make_variable_declarator(pattern(make_identifier(name)), std::move(**tested)));
        out.push_back(statement(std::move(entry)));
        *tested = ast::NodeBox<ast::Expression>(std::in_place, make_identifier(name));
        stored = make_identifier(name);
      }
    }
    push_cache_change(changes, cache, index, std::move(*tested));
    if (!stored) {
      auto again = codegen_dependency(cx, *dependency);
      if (!again) return std::unexpected(std::move(again.error()));
      stores.push_back(CacheStore{index, std::move(*again)});
    } else {
      stores.push_back(CacheStore{index, ast::NodeBox<ast::Expression>(std::move(*stored))});
    }
  }

  std::optional<std::uint32_t> first_output;
  std::vector<CacheLoad> loads;
  loads.reserve(declarations.size() + scope.reassignments.size());
  for (const auto& [key, id] : declarations) {
    const std::uint32_t index = cx.alloc_cache_index();
    if (!first_output) first_output = index;
    auto identifier = std::as_const(cx.env).identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    if (!(*identifier)->name) {
      return std::unexpected(
          codegen_invariant_error("Expected scope declaration identifier to be named, id=" + std::to_string(id.value)));
    }
    // The name is made in the load's own storage.
    auto& load = loads.emplace_back();
    load.index = index;
    fill_named_identifier(load.name, **identifier);
    const hir::DeclarationId declaration = (*identifier)->declaration_id;
    if (!cx.declared.contains(declaration)) {
      // `let name;`, made in the block's own storage.
      auto& let = known_node<ast::VariableDeclaration>(
          out.emplace_back(std::in_place_type<ast::KnownStatement>, std::in_place_type<ast::VariableDeclaration>));
      let.base.node_type = "VariableDeclaration";
      let.kind = ast::VariableDeclarationKind::Let;
      auto& declarator = let.declarations.emplace_back();
      std::get<ast::Identifier>(declarator.id) = load.name;
      fill_variable_declarator(declarator, nullptr);
    }
    cx.declared.insert(declaration);
  }
  for (const auto id : scope.reassignments) {
    const std::uint32_t index = cx.alloc_cache_index();
    if (!first_output) first_output = index;
    auto name = codegen_identifier(cx, id);
    if (!name) return std::unexpected(std::move(name.error()));
    loads.push_back(CacheLoad{std::move(*name), index});
  }

  ast::NodeBox<ast::Expression> test = change_test(cx, out, changes);
  if (!test) {
    if (!first_output)
      return std::unexpected(codegen_invariant_error("Expected scope to have at least one declaration"));
    test = ast::NodeBox<ast::Expression>(binary(ast::BinaryOperator::StrictEq, cache_slot(cache, *first_output),
                                                make_symbol_for_call(MEMO_CACHE_SENTINEL)));
  }

  auto computation = [&]() -> CompilerResult<ast::BlockStatement> {
    if constexpr (std::is_const_v<Block>) {
      return codegen_block(cx, block);
    } else {
      // `codegen_block_consuming` with room for the stores appended below.
      auto mark = cx.temporaries.save();
      auto generated = codegen_block_no_reset_of(cx, block, stores.size() + loads.size());
      if (generated) cx.temporaries.restore(mark);
      return generated;
    }
  }();
  if (!computation) return std::unexpected(std::move(computation.error()));
  // `if (test) { computation } else { loads }`, made in the block's own storage.
  auto& branch = known_node<ast::IfStatement>(
      out.emplace_back(std::in_place_type<ast::KnownStatement>, std::in_place_type<ast::IfStatement>));
  branch.base.node_type = "IfStatement";
  branch.test = std::move(test);
  branch.consequent =
      ast::NodeBox<ast::Statement>(std::in_place, std::in_place_type<ast::KnownStatement>, std::move(*computation));
  branch.alternate = ast::NodeBox<ast::Statement>(std::in_place, std::in_place_type<ast::KnownStatement>,
                                                  std::in_place_type<ast::BlockStatement>);
  auto& loaded = known_node<ast::BlockStatement>(**branch.alternate);
  loaded.base.node_type = "BlockStatement";
  // The computation, then the dependencies' stores, then the outputs' stores; the loads in the
  // other branch.
  auto& computed = known_node<ast::BlockStatement>(*branch.consequent).body;
  computed.reserve(computed.size() + stores.size() + loads.size());
  for (auto& store : stores) push_cache_store(computed, cache, store.index, std::move(store.value));
  loaded.body.reserve(loads.size());
  for (auto& load : loads) {
    push_cache_store(computed, cache, load.index,
                     ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::Identifier>, load.name));
    push_cache_load(loaded.body, std::move(load.name), cache, load.index);
  }

  if (early_return) {
    const auto& early = *early_return;
    auto identifier = std::as_const(cx.env).identifiers.get(early.value);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    if (!(*identifier)->name) {
      return std::unexpected(
          codegen_invariant_error("Expected early return value to be promoted to a named variable", early.loc));
    }
    const std::string& name = (*identifier)->name->value;
    std::vector<ast::Statement> consequent;
    consequent.push_back(return_statement(make_identifier(name)));
    out.push_back(if_statement(
        binary(ast::BinaryOperator::StrictNeq, make_identifier(name), make_symbol_for_call(EARLY_RETURN_SENTINEL)),
        block_statement(std::move(consequent)), std::nullopt));
  }
  return {};
}

}  // namespace codegen_block_file

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
