// Code generation of a whole function: the context, parameters, body and directives, the memo
// counters, and around the body the cache preface (with the reset block when the file's text is
// known), hook guards, the instrumentation call and the outlined functions.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/codegen/codegen.h"
#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_nodes.h"
#include "zoruz_compiler/reactive_scopes/count_memo_block_visitor.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;

std::string CodegenContext::synthesize_name(const std::string& base) {
  if (auto it = synthesized_names.find(base); it != synthesized_names.end()) return it->second;
  std::string candidate = base;
  for (std::uint64_t counter = 0; unique_identifiers.contains(candidate); ++counter) {
    candidate = base + std::to_string(counter);
  }
  unique_identifiers.insert(candidate);
  if (parent_ != nullptr) added_names_.push_back(candidate);
  synthesized_names.emplace(base, candidate);
  return candidate;
}

std::string CodegenContext::fresh_name(const std::string& base) {
  std::string candidate = base + std::to_string(next_fresh_++);
  while (unique_identifiers.contains(candidate)) candidate = base + std::to_string(next_fresh_++);
  unique_identifiers.insert(candidate);
  if (parent_ != nullptr) added_names_.push_back(candidate);
  return candidate;
}

CompilerResult<bool> CodegenContext::has_declared(hir::IdentifierId id) const {
  auto identifier = std::as_const(env).identifiers.get(id);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  return declared.contains((*identifier)->declaration_id);
}

CompilerResult<void> CodegenContext::declare(hir::IdentifierId id) {
  auto identifier = std::as_const(env).identifiers.get(id);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  declared.insert((*identifier)->declaration_id);
  return {};
}

namespace codegen_function_file {

// The operands of the function's own tree by declaration id, nested functions' captured places
// included (their reads happen on the nested function's own level, so these never reach zero).
// Code generation reads a temporary once per operand at most, so the count's last read is the last.
// A nested function's reads are counted by the walk that prunes its unread lvalues instead.
class CountTemporaryReads : public visitors::ReactiveFunctionVisitor<CountTemporaryReads, std::vector<std::uint32_t>> {
 public:
  CountTemporaryReads(const visitors::FunctionArena& functions, const Environment& env)
      : ReactiveFunctionVisitor(functions), env_(env) {}
  void visit_place(hir::EvaluationOrder, const hir::Place& place, std::vector<std::uint32_t>& reads) {
    auto identifier = env_.identifiers.get(place.identifier);
    if (!identifier) return;
    const auto declaration = (*identifier)->declaration_id;
    if (declaration.value >= reads.size())
      reads.resize(std::max<std::size_t>(declaration.value + 1, reads.size() * 2));
    ++reads[declaration.value];
  }

 private:
  const Environment& env_;
};

// For each scope, the dependency roots that the scope's own code writes: a write clock counts
// the writes in walk order, and a root written after the scope's first statement is written
// inside it. Nested functions made inside a scope count with it, since the scope may call them.
// Writes outside every scope are never compared, so a nested function made outside every scope
// is not walked: each nested function's own code generation runs this walk again, and functions
// nested N deep would otherwise walk N^2 bodies.
struct WrittenDependencies {
  std::uint64_t clock = 0;
  // The clock of each declaration's last write, by declaration id (dense); 0: not written.
  std::vector<std::uint64_t> last_write;
  void write(hir::DeclarationId id) {
    if (id.value >= last_write.size()) last_write.resize(std::max<std::size_t>(id.value + 1, last_write.size() * 2));
    last_write[id.value] = ++clock;
  }
  bool written_after(hir::DeclarationId id, std::uint64_t start) const {
    return id.value < last_write.size() && last_write[id.value] > start;
  }
  std::unordered_map<hir::ScopeId, std::unordered_set<hir::DeclarationId>>* found = nullptr;
};

class FindWrittenDependencies : public visitors::ReactiveFunctionVisitor<FindWrittenDependencies, WrittenDependencies> {
 public:
  FindWrittenDependencies(const visitors::FunctionArena& functions, const Environment& env)
      : ReactiveFunctionVisitor(functions), env_(env) {}
  // The places a value writes (stores, destructurings, updates). An instruction's own result is
  // a temporary written only where it is made, so no scope that depends on it writes it. Writes
  // outside every scope are not recorded: a scope compares only writes made since it began.
  void visit_instruction(const ReactiveInstruction& instruction, WrittenDependencies& state) {
    if (const auto* plain = std::get_if<hir::InstructionValue>(&instruction.value); plain && scope_depth_ > 0)
      write_lvalues(*plain, state);
    visit_value(instruction.id, instruction.value, state);
  }
  // A lowered function made inside a scope, with the functions nested in it: their writes, read
  // straight from the lowered instructions (their operands are not looked at).
  void visit_hir_function(hir::FunctionId id, WrittenDependencies& state) {
    std::vector<hir::FunctionId> pending{id};
    while (!pending.empty()) {
      auto found = functions().get(pending.back());
      pending.pop_back();
      if (!found) continue;
      const hir::HirFunction& fn = **found;
      for (const auto& [block_id, block] : fn.body.blocks) {
        for (auto index : block.instructions) {
          if (index.value >= fn.instructions.size()) continue;
          const hir::InstructionValue& value = fn.instructions[index.value].value;
          write_lvalues(value, state);
          if (const auto* f = std::get_if<hir::values::FunctionExpression>(&value)) {
            pending.push_back(f->lowered_func);
          } else if (const auto* m = std::get_if<hir::values::ObjectMethod>(&value)) {
            pending.push_back(m->lowered_func);
          }
        }
      }
    }
  }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, WrittenDependencies& state) {
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain != nullptr && scope_depth_ > 0) {
      if (const auto* f = std::get_if<hir::values::FunctionExpression>(plain)) {
        visit_hir_function(f->lowered_func, state);
      } else if (const auto* m = std::get_if<hir::values::ObjectMethod>(plain)) {
        visit_hir_function(m->lowered_func, state);
      }
    }
    // A plain value's operands are only reads, which this walk does not look at.
    if (plain != nullptr) return;
    walk_value(id, value, state);
  }
  void visit_scope(const ReactiveScopeBlock& scope, WrittenDependencies& state) {
    const std::uint64_t start = state.clock;
    ++scope_depth_;
    walk_scope(scope, state);
    --scope_depth_;
    auto found = env_.scopes.get(scope.scope);
    if (!found) return;
    for (const auto& dependency : (*found)->dependencies) {
      auto declaration = declaration_of(dependency.identifier);
      if (!declaration) continue;
      if (state.written_after(*declaration, start)) (*state.found)[scope.scope].insert(*declaration);
    }
  }

 private:
  // The value's lvalues (`hir::visitors::for_each_instruction_value_lvalue`), recorded as writes;
  // the kinds with a single lvalue are read directly.
  void write_lvalues(const hir::InstructionValue& value, WrittenDependencies& state) {
    namespace v = hir::values;
    const hir::Place* place = nullptr;
    if (const auto* x = std::get_if<v::DeclareLocal>(&value)) {
      place = &x->lvalue.place;
    } else if (const auto* x = std::get_if<v::DeclareContext>(&value)) {
      place = &x->lvalue.place;
    } else if (const auto* x = std::get_if<v::StoreLocal>(&value)) {
      place = &x->lvalue.place;
    } else if (const auto* x = std::get_if<v::StoreContext>(&value)) {
      place = &x->lvalue.place;
    } else if (const auto* x = std::get_if<v::PrefixUpdate>(&value)) {
      place = &x->lvalue;
    } else if (const auto* x = std::get_if<v::PostfixUpdate>(&value)) {
      place = &x->lvalue;
    } else if (std::holds_alternative<v::Destructure>(value)) {
      hir::visitors::for_each_instruction_value_lvalue(value, [&](const hir::Place& target) {
        if (auto declaration = declaration_of(target.identifier)) state.write(*declaration);
      });
      return;
    } else {
      return;
    }
    if (auto declaration = declaration_of(place->identifier)) state.write(*declaration);
  }
  std::optional<hir::DeclarationId> declaration_of(hir::IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::nullopt;
    return (*identifier)->declaration_id;
  }
  const Environment& env_;
  std::uint32_t scope_depth_ = 0;
};

// The preface's nodes are made where they end up (the list's storage, then each box), none
// moved on its way into the tree.
template <class Slot>
void fill_ident(Slot& slot, const std::string& name) {
  auto& id = slot.template emplace<ast::Identifier>();
  id.base.node_type = "Identifier";
  id.name = name;
}
ast::NodeBox<ast::Expression> boxed_ident(const std::string& name) {
  ast::NodeBox<ast::Expression> out(std::in_place, std::in_place_type<ast::Identifier>);
  auto& id = std::get<ast::Identifier>(*out);
  id.base.node_type = "Identifier";
  id.name = name;
  return out;
}
void fill_number(ast::Expression& slot, double value) {
  auto& literal = slot.emplace<ast::NumericLiteral>();
  literal.base.node_type = "NumericLiteral";
  literal.value = value;
}
ast::NodeBox<ast::Expression> boxed_number(double value) {
  ast::NodeBox<ast::Expression> out(std::in_place, std::in_place_type<ast::NumericLiteral>);
  auto& literal = std::get<ast::NumericLiteral>(*out);
  literal.base.node_type = "NumericLiteral";
  literal.value = value;
  return out;
}
ast::NodeBox<ast::Expression> boxed_string(const std::string& value) {
  ast::NodeBox<ast::Expression> out(std::in_place, std::in_place_type<ast::StringLiteral>);
  auto& literal = std::get<ast::StringLiteral>(*out);
  literal.base.node_type = "StringLiteral";
  literal.value = value;
  return out;
}
// `const cache = useMemoCache(slots);`, and with a reset the block that empties the cache when
// the file's digest in `cache[index]` is not the current one:
//   if (cache[index] !== digest) { for (let i = 0; i < slots; i += 1) { cache[i] = Symbol.for(…); }
//     cache[index] = digest; }
std::vector<ast::Statement> make_cache_preface(CodegenContext& cx, std::uint32_t slots,
                                               const std::optional<std::pair<std::string, std::uint32_t>>& reset) {
  std::vector<ast::Statement> out;
  out.reserve(reset ? 2 : 1);
  const std::string& cache = cx.cache_name();
  {
    auto& declaration = known_node<ast::VariableDeclaration>(
        out.emplace_back(std::in_place_type<ast::KnownStatement>, std::in_place_type<ast::VariableDeclaration>));
    declaration.base.node_type = "VariableDeclaration";
    declaration.kind = ast::VariableDeclarationKind::Const;
    auto& declarator = declaration.declarations.emplace_back();
    declarator.base.node_type = "VariableDeclarator";
    fill_ident(declarator.id, cache);
    auto& init = declarator.init.emplace(std::in_place, std::in_place_type<ast::CallExpression>);
    auto& call = std::get<ast::CallExpression>(*init);
    call.base.node_type = "CallExpression";
    call.callee = boxed_ident(MEMO_CACHE_PLACEHOLDER);
    call.arguments.reserve(1);
    fill_number(call.arguments.emplace_back(), slots);
  }
  if (!reset) return out;
  const auto& [digest, index] = *reset;
  const std::string i = cx.synthesize_name("$i");

  auto& branch = known_node<ast::IfStatement>(
      out.emplace_back(std::in_place_type<ast::KnownStatement>, std::in_place_type<ast::IfStatement>));
  branch.base.node_type = "IfStatement";
  branch.test = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::BinaryExpression>);
  fill_cache_change(std::get<ast::BinaryExpression>(*branch.test), cache, index, boxed_string(digest));
  branch.consequent = ast::NodeBox<ast::Statement>(std::in_place, std::in_place_type<ast::KnownStatement>,
                                                   std::in_place_type<ast::BlockStatement>);
  auto& consequent = known_node<ast::BlockStatement>(*branch.consequent);
  consequent.base.node_type = "BlockStatement";
  consequent.body.reserve(2);

  auto& loop = *std::get<ast::NodeBox<ast::ForStatement>>(std::get<ast::KnownStatement>(consequent.body.emplace_back(
      std::in_place_type<ast::KnownStatement>, std::in_place_type<ast::NodeBox<ast::ForStatement>>,
      ast::NodeBox<ast::ForStatement>::make())));
  loop.base.node_type = "ForStatement";
  {
    auto& init = std::get<ast::VariableDeclaration>(loop.init.emplace(std::in_place_type<ast::VariableDeclaration>));
    init.base.node_type = "VariableDeclaration";
    init.kind = ast::VariableDeclarationKind::Let;
    auto& declarator = init.declarations.emplace_back();
    declarator.base.node_type = "VariableDeclarator";
    fill_ident(declarator.id, i);
    declarator.init = boxed_number(0);
  }
  {
    auto& test = std::get<ast::BinaryExpression>(
        *loop.test.emplace(std::in_place, std::in_place_type<ast::BinaryExpression>));
    test.base.node_type = "BinaryExpression";
    test.operator_ = ast::BinaryOperator::Lt;
    test.left = boxed_ident(i);
    test.right = boxed_number(slots);
  }
  {
    auto& update = std::get<ast::AssignmentExpression>(
        *loop.update.emplace(std::in_place, std::in_place_type<ast::AssignmentExpression>));
    update.base.node_type = "AssignmentExpression";
    update.operator_ = ast::AssignmentOperator::AddAssign;
    update.left = ast::NodeBox<ast::PatternLike>(std::in_place, std::in_place_type<ast::Identifier>);
    fill_ident(*update.left, i);
    update.right = boxed_number(1);
  }
  loop.body = ast::NodeBox<ast::Statement>(std::in_place, std::in_place_type<ast::KnownStatement>,
                                           std::in_place_type<ast::BlockStatement>);
  auto& body = known_node<ast::BlockStatement>(*loop.body);
  body.base.node_type = "BlockStatement";
  body.body.reserve(1);
  push_assignment(
      body.body,
      [&](ast::NodeBox<ast::PatternLike>& left) {
        left = ast::NodeBox<ast::PatternLike>(std::in_place, std::in_place_type<ast::MemberExpression>);
        auto& slot = std::get<ast::MemberExpression>(*left);
        slot.base.node_type = "MemberExpression";
        slot.object = boxed_ident(cache);
        slot.property = boxed_ident(i);
        slot.computed = true;
      },
      ast::NodeBox<ast::Expression>(std::in_place, make_symbol_for_call(MEMO_CACHE_SENTINEL)));
  push_assignment(
      consequent.body,
      [&](ast::NodeBox<ast::PatternLike>& left) {
        left = ast::NodeBox<ast::PatternLike>(std::in_place, std::in_place_type<ast::MemberExpression>);
        fill_cache_slot(std::get<ast::MemberExpression>(*left), cache, index);
      },
      boxed_string(digest));
  return out;
}

CompilerResult<std::optional<ast::Statement>> make_instrumentation(const CodegenContext& cx,
                                                                   const CodegenFunction& fn) {
  const Environment& env = cx.env;
  const auto& setting = env.config.enable_emit_instrument_rizize;
  if (!setting || !fn.id || env.output_mode != hir::environment::CompilerOutputMode::Client) return std::nullopt;
  std::optional<ast::Expression> gating;
  if (env.program_texts.instrument_gating_name) gating = ident(*env.program_texts.instrument_gating_name);
  std::optional<ast::Expression> global;
  if (setting->global_gating) global = ident(*setting->global_gating);
  std::optional<ast::Expression> test;
  if (gating && global) {
    test = logical(ast::LogicalOperator::And, std::move(*global), std::move(*gating));
  } else if (gating) {
    test = std::move(gating);
  } else if (global) {
    test = std::move(global);
  } else {
    return std::unexpected(
        codegen_invariant_error("InstrumentationConfig requires at least one of gating or globalGating"));
  }
  const std::string& callee =
      env.program_texts.instrument_fn_name ? *env.program_texts.instrument_fn_name : setting->fn.import_specifier_name;
  std::vector<ast::Expression> args;
  args.push_back(string_literal(fn.id->name));
  args.push_back(string_literal(env.program_texts.filename.value_or("")));
  std::vector<ast::Statement> consequent;
  consequent.push_back(expression_statement(call(ident(callee), std::move(args))));
  return if_statement(std::move(*test), block_statement(std::move(consequent)), std::nullopt);
}

CompilerResult<std::vector<OutlinedFunction>> codegen_outlined_functions(CodegenContext& parent) {
  std::vector<OutlinedFunction> out;
  // The list is copied first: generating one entry must not see entries added meanwhile.
  auto entries = parent.env.outlined_functions;
  for (auto& [hir_fn, fn_type] : entries) {
    auto reactive = build_reactive_function(hir_fn, parent.env, false);  // generation reads no effects
    if (!reactive) return std::unexpected(CompilerError::from_diagnostic(std::move(reactive.error())));
    if (auto r = prune_unused_labels(*reactive, parent.env); !r) return std::unexpected(std::move(r.error()));
    if (auto r = prune_unused_lvalues(*reactive, parent.env); !r) return std::unexpected(std::move(r.error()));
    if (auto r = prune_hoisted_contexts(*reactive, parent.env); !r) return std::unexpected(std::move(r.error()));
    auto names = rename_variables(*reactive, parent.env);
    if (!names) return std::unexpected(std::move(names.error()));
    CodegenContext cx(reactive->id.value_or(std::string(ANONYMOUS_FN_NAME)), std::move(*names), parent);
    auto generated = codegen_reactive_function(cx, *reactive);
    if (!generated) return std::unexpected(std::move(generated.error()));
    out.push_back(OutlinedFunction{std::move(*generated), fn_type});
  }
  return out;
}

}  // namespace codegen_function_file

CompilerResult<CodegenFunction> codegen_reactive_function(CodegenContext& cx, ReactiveFunction& fn,
                                                          std::size_t preface_room) {
  using namespace codegen_function_file;
  for (const auto& param : fn.params) {
    const hir::Place& place = std::holds_alternative<hir::Place>(param) ? std::get<hir::Place>(param)
                                                                        : std::get<hir::SpreadPlace>(param).place;
    auto identifier = std::as_const(cx.env).identifiers.get(place.identifier);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    cx.temporaries.set((*identifier)->declaration_id, nullptr);
    cx.declared.insert((*identifier)->declaration_id);
  }
  std::vector<ast::PatternLike> params;
  params.reserve(fn.params.size());
  for (const auto& param : fn.params) {
    if (const auto* place = std::get_if<hir::Place>(&param)) {
      auto id = codegen_identifier(cx, place->identifier);
      if (!id) return std::unexpected(std::move(id.error()));
      params.push_back(pattern(std::move(*id)));
    } else {
      auto id = codegen_identifier(cx, std::get<hir::SpreadPlace>(param).place.identifier);
      if (!id) return std::unexpected(std::move(id.error()));
      ast::RestElement rest;
      rest.base = ast::BaseNode::typed("RestElement");
      rest.argument = box(pattern(std::move(*id)));
      params.push_back(ast::PatternLike(std::move(rest)));
    }
  }
  // Counted first: the body is taken apart as it is generated.
  CountMemoBlockVisitor counts(cx.env);
  counts.visit_block(fn.body);
  // Only scopes have written dependencies, and the count saw every scope the walk would (scopes
  // sit in blocks only): a tree without any (a nested function's) needs no walk.
  if (counts.memo_blocks != 0) {
    WrittenDependencies written;
    written.found = &cx.written_dependencies;
    FindWrittenDependencies(cx.env.functions, cx.env).visit_block(fn.body, written);
  }
  // Scopes take cache slots, so a function with none gets no preface unless it took one already.
  cx.preface_room = counts.memo_blocks != 0 || cx.next_cache_index != 0 ? preface_room : 0;
  auto body = codegen_block_consuming(cx, fn.body, cx.preface_room);
  if (!body) return std::unexpected(std::move(body.error()));
  body->directives.clear();
  for (const auto& text : fn.directives) {
    ast::Directive directive;
    directive.base = ast::BaseNode::typed("Directive");
    directive.value.base = ast::BaseNode::typed("DirectiveLiteral");
    directive.value.value = text;
    body->directives.push_back(std::move(directive));
  }
  if (body->body.size() > cx.preface_room) {
    const auto* known = std::get_if<ast::KnownStatement>(&body->body.back());
    const auto* ret = known ? std::get_if<ast::ReturnStatement>(known) : nullptr;
    if (ret && !ret->argument) body->body.pop_back();
  }
  CodegenFunction out;
  if (fn.loc) out.loc = ast_location(*fn.loc);
  if (fn.id) out.id = make_identifier(*fn.id);
  out.name_hint = fn.name_hint;
  out.params = std::move(params);
  out.body = std::move(*body);
  out.generator = fn.generator;
  out.is_async = fn.is_async;
  out.memo_slots_used = cx.next_cache_index;
  out.memo_blocks = counts.memo_blocks;
  out.memo_values = counts.memo_values;
  out.pruned_memo_blocks = counts.pruned_memo_blocks;
  out.pruned_memo_values = counts.pruned_memo_values;
  return out;
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function

namespace zoruz_compiler_reactive_scopes {

CompilerResult<CodegenFunction> codegen_function(
    const ReactiveFunction& fn, Environment& env, std::unordered_set<std::string> unique_names,
    const std::unordered_set<zoruz_compiler_hir::IdentifierId>& fbt_operands) {
  ReactiveFunction copy = fn;
  return codegen_function(std::move(copy), env, std::move(unique_names), fbt_operands);
}

CompilerResult<CodegenFunction> codegen_function(
    ReactiveFunction&& fn, Environment& env, std::unordered_set<std::string> unique_names,
    const std::unordered_set<zoruz_compiler_hir::IdentifierId>& fbt_operands) {
  namespace cg = codegen_reactive_function;
  cg::CodegenContext cx(fn.id.value_or(std::string(cg::ANONYMOUS_FN_NAME)), env, std::move(unique_names), fbt_operands);

  // The reset slot comes first, so it is always slot 0.
  std::optional<std::pair<std::string, std::uint32_t>> reset;
  if (env.config.enable_reset_cache_on_source_file_changes.value_or(false) && env.program_texts.code_digest)
    reset.emplace(*env.program_texts.code_digest, cx.alloc_cache_index());

  {
    std::vector<std::uint32_t> reads;
    cg::codegen_function_file::CountTemporaryReads(env.functions, env).visit_block(fn.body, reads);
    cx.temporaries.count_reads(std::move(reads));
  }
  // The preface goes first in the body, unless the hook guard wraps the body.
  const bool hook_guard =
      env.program_texts.hook_guard_name && env.output_mode == hir::environment::CompilerOutputMode::Client;
  auto generated = cg::codegen_reactive_function(cx, fn, hook_guard ? 0 : reset ? 2 : 1);
  if (!generated) return std::unexpected(std::move(generated.error()));
  auto& body = generated->body.body;

  if (hook_guard) {
    const std::string& guard = *env.program_texts.hook_guard_name;
    std::vector<zoruz_compiler_ast::Statement> guarded;
    guarded.reserve(generated->body.body.size() + 1);
    guarded.push_back(cg::make_hook_guard_call(guard, 0));
    for (auto& statement : generated->body.body) guarded.push_back(std::move(statement));
    std::vector<zoruz_compiler_ast::Statement> finalizer;
    finalizer.push_back(cg::make_hook_guard_call(guard, 1));
    generated->body.body.clear();
    generated->body.body.push_back(cg::try_finally(std::move(guarded), std::move(finalizer)));
  }

  // The preface fills the room kept for it; a function whose room does not match (none kept, or
  // kept but no slot taken) has the room taken out and the preface put in front of the body.
  std::vector<zoruz_compiler_ast::Statement> preface;
  if (generated->memo_slots_used != 0)
    preface = cg::codegen_function_file::make_cache_preface(cx, generated->memo_slots_used, reset);
  if (preface.size() == cx.preface_room) {
    std::move(preface.begin(), preface.end(), body.begin());
  } else {
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cx.preface_room));
    body.insert(body.begin(), std::make_move_iterator(preface.begin()), std::make_move_iterator(preface.end()));
  }

  auto instrumentation = cg::codegen_function_file::make_instrumentation(cx, *generated);
  if (!instrumentation) return std::unexpected(std::move(instrumentation.error()));
  if (*instrumentation) generated->body.body.insert(generated->body.body.begin(), std::move(**instrumentation));

  auto outlined = cg::codegen_function_file::codegen_outlined_functions(cx);
  if (!outlined) return std::unexpected(std::move(outlined.error()));
  generated->outlined = std::move(*outlined);
  return std::move(*generated);
}

}  // namespace zoruz_compiler_reactive_scopes
