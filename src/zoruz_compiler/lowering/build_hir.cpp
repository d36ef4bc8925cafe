// The function entry: a function's parameters and body lowered with a builder of its own, and
// `lower`, which sets up what every lowering of one compilation shares. The lowering of
// statements, patterns, expressions and nested functions lives in the lower_*.cpp files.
#include "zoruz_compiler/lowering/build_hir.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/lowering/find_context_identifiers.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"
#include "zoruz_compiler/lowering/lowerer.h"

namespace zoruz_compiler_lowering::build_hir::detail {

// ---- small helpers

namespace {

const ast::BaseNode& pattern_base(const ast::PatternLike& p) {
  return ast::visit_node([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, p);
}

}  // namespace

Loc pattern_loc(const ast::PatternLike& p) { return convert_loc(pattern_base(p).loc); }

std::unexpected<CompilerError> fail_invariant(HirBuilder& b, std::string reason, Loc loc) {
  auto r = record(b, ErrorCategory::Invariant, std::move(reason), loc);
  return std::unexpected(r ? zoruz_compiler_diagnostics::internal_error("invariant not reported") : r.error());
}

// A failure a block swallows must still fail the function: record what the environment does not
// hold yet.
void keep_discarded(HirBuilder& b, const CompilerError& error) {
  auto& recorded = b.env.errors.details;
  for (const auto& item : error.details) {
    bool held = false;
    // Failures are recorded just before they unwind, so they sit near the end.
    std::size_t checked = 0;
    for (auto it = recorded.rbegin(); it != recorded.rend() && checked < 64; ++it, ++checked) {
      if (*it == item) {
        held = true;
        break;
      }
    }
    if (!held) recorded.push_back(item);
  }
}

// ---- the function entry

namespace {

Result check_this_parameter(const ast::scope::ScopeInfo& info, AstScopeId scope) {
  if (scope.value >= info.scopes.size()) return {};
  const auto& table = info.scopes[scope.value].bindings;
  auto it = table.find("this");
  if (it == table.end()) return {};
  if (info.bindings.at(it->second.value).kind == BindingKind::Param) {
    return std::unexpected(to_error(make_reserved_word_error("this")));
  }
  return {};
}

Result lower_params(Lowerer& l, const std::vector<ast::PatternLike>& params, std::vector<hir::CallArgument>& out) {
  HirBuilder& b = l.b;
  for (const auto& param : params) {
    const Loc loc = pattern_loc(param);
    if (const auto* id = std::get_if<ast::Identifier>(&param)) {
      if (is_reserved_name(id->name)) return std::unexpected(to_error(make_reserved_word_error(id->name)));
      auto resolved = b.resolve_identifier(id->name, loc, id->base.node_id);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
        if (loc) {
          if (auto rec = b.env.identifiers.get(local->identifier)) (*rec)->loc = loc;
        }
        out.emplace_back(place_of(local->identifier, loc));
        continue;
      }
      auto found = b.scope_info.find_binding_id_in_descendants(id->name, b.function_scope());
      if (!found) {
        CompilerDiagnostic d;
        d.category = ErrorCategory::Invariant;
        d.reason = "Could not find binding";
        d.description = fmt::format("[BuildHIR] Could not find binding for param `{}`", id->name);
        d.details.push_back(DiagnosticErrorDetail{loc, "Could not find binding", std::nullopt});
        b.env.record_diagnostic(std::move(d));
        continue;
      }
      auto r = b.resolve_binding_with_loc(id->name, found->id, loc);
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace_back(place_of(*r, loc));
      continue;
    }
    if (std::holds_alternative<ast::ObjectPattern>(param) || std::holds_alternative<ast::ArrayPattern>(param) ||
        std::holds_alternative<ast::AssignmentPattern>(param)) {
      const IdentifierId temp = b.make_temporary(loc);
      hir::promote_temporary(b.env, temp);
      out.emplace_back(place_of(temp, loc));
      auto r = l.lower_assignment(loc, InstructionKind::Let, param, place_of(temp, loc), AssignmentKind::Assignment);
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (const auto* rest = std::get_if<ast::RestElement>(&param)) {
      // Named like a pattern parameter's temporary: a function moved out of the component is
      // printed without the pass that names the unnamed parameters of the functions it keeps.
      const IdentifierId temp = b.make_temporary(loc);
      hir::promote_temporary(b.env, temp);
      out.emplace_back(hir::SpreadPlace{place_of(temp, loc)});
      auto r = l.lower_assignment(loc, InstructionKind::Let, *rest->argument, place_of(temp, loc),
                                  AssignmentKind::Assignment);
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (std::holds_alternative<ast::MemberExpression>(param)) {
      CompilerDiagnostic d;
      d.category = ErrorCategory::Todo;
      d.reason = "Handle MemberExpression parameters";
      d.description = "[BuildHIR] Add support for MemberExpression parameters";
      d.details.push_back(DiagnosticErrorDetail{loc, "Unsupported parameter type", std::nullopt});
      b.env.record_diagnostic(std::move(d));
      continue;
    }
    // A cast-wrapped parameter would vanish from the parameter list without a word.
    if (auto r = record(b, ErrorCategory::Todo, "[BuildHIR] Handle type-cast parameters", loc); !r) return r;
  }
  return {};
}

}  // namespace

CompilerResult<hir::HirFunction> lower_inner(Shared& shared, const FunctionParts& parts, const ScopeInfo& scope_info,
                                             Environment& env, InnerInputs inputs) {
  if (auto r = check_this_parameter(scope_info, inputs.function_scope); !r)
    return std::unexpected(std::move(r.error()));
  HirBuilder builder(env, scope_info, inputs.function_scope, inputs.component_scope, {}, &inputs.tables,
                     BlockKind::Block, shared.index, std::move(inputs.captured));
  Lowerer l(builder, shared);
  hir::HirFunction fn;
  fn.id = parts.id;
  fn.fn_type = inputs.is_outermost ? env.fn_type : hir::ZoruzFunctionType::Other;
  fn.generator = parts.generator;
  fn.is_async = parts.is_async;
  fn.loc = convert_loc(parts.base->loc);
  for (const auto& [binding, loc] : builder.context()) {
    auto id = builder.resolve_binding_with_loc(scope_info.bindings.at(binding.value).name, binding, std::nullopt);
    if (!id) return std::unexpected(std::move(id.error()));
    fn.context.push_back(place_of(*id, loc));
  }
  if (auto r = lower_params(l, *parts.params, fn.params); !r) return std::unexpected(std::move(r.error()));
  std::optional<CompilerError> body_failure;
  if (parts.block_body) {
    for (const auto& directive : parts.block_body->directives) fn.directives.push_back(directive.value.value);
    if (auto r = l.lower_block(*parts.block_body, inputs.function_scope); !r) {
      // Past the depth guard the body is cut off inside a statement, leaving blocks that were
      // reserved but never finished: the function ends in the guard's diagnostic at once.
      if (is_too_deep(r.error())) return std::unexpected(std::move(r.error()));
      keep_discarded(builder, r.error());
      body_failure = std::move(r.error());
    }
  } else {
    const WipBlock next = builder.reserve(BlockKind::Block);
    auto value = l.lower_expression_to_temporary(*parts.expression_body);
    if (!value) return std::unexpected(std::move(value.error()));
    builder.terminate_with_continuation(t::Return{hir::ReturnVariant::Implicit, *value, std::nullopt, {}, std::nullopt},
                                        next);
  }
  const Place undefined = lower_value_to_temporary(builder, v::Primitive{hir::UndefinedValue{}, std::nullopt});
  builder.terminate(t::Return{hir::ReturnVariant::Void, undefined, std::nullopt, {}, std::nullopt}, std::nullopt);
  auto built = builder.build();
  // A body cut off by a failure may not build; the failure, not the broken graph, is the cause.
  if (!built) return std::unexpected(body_failure ? std::move(*body_failure) : std::move(built.error()));
  const IdentifierId returns = env.next_identifier_id();
  if (auto rec = env.identifiers.get(returns)) (*rec)->loc = fn.loc;
  fn.returns = place_of(returns, std::nullopt);
  fn.body = std::move(built->body);
  fn.instructions = std::move(built->instructions);
  return fn;
}

}  // namespace zoruz_compiler_lowering::build_hir::detail

namespace zoruz_compiler_lowering::build_hir {

using namespace detail;

CompilerResult<hir::HirFunction> lower(FunctionNode function, const ast::scope::ScopeInfo& scope_info,
                                       hir::environment::Environment& env, bool consume_body) {
  const FunctionParts parts = parts_of(function);
  AstScopeId function_scope = scope_info.program_scope;
  if (auto scope = scope_info.resolve_scope_for_node(parts.base->node_id)) function_scope = *scope;
  const std::uint32_t start = parts.base->start.value_or(0);
  const std::uint32_t end = parts.base->end.value_or(0);
  if (start < end) {
    for (AstScopeId scope : scope_info.function_scopes_within(start, end)) {
      bool in_class = false;
      std::optional<AstScopeId> parent = scope_info.scopes[scope.value].parent;
      for (std::size_t steps = 0; parent && steps <= scope_info.scopes.size(); ++steps) {
        if (scope_info.scopes[parent->value].kind == ast::scope::ScopeKind::Class) {
          in_class = true;
          break;
        }
        parent = scope_info.scopes[parent->value].parent;
      }
      if (in_class) continue;
      if (auto r = check_this_parameter(scope_info, scope); !r) return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = check_this_parameter(scope_info, function_scope); !r) return std::unexpected(std::move(r.error()));

  Shared shared;
  if (consume_body) shared.consumed_body = parts.block_body;
  shared.chain.insert(function_scope);
  shared.chain_of = function_scope;
  // Only the function's own identifiers can lie in the ranges asked about, so the records come
  // from its location index, not from the module's whole table.
  auto add_records = [&](const identifier_loc_index::IdentifierLocIndex& from, const auto& skip) {
    for (const auto& [node_id, entry] : from) {
      if (skip(node_id)) continue;
      auto reference = scope_info.reference_to_binding.find(node_id);
      if (reference == scope_info.reference_to_binding.end()) continue;
      shared.by_start.push_back(ReferenceRecord{entry.start, node_id, reference->second});
    }
  };
  // The lowering looks entries up by reference only (a declaring identifier is a reference of its
  // own binding), so the identifiers only the body's JSON form shows are looked for only when the
  // walk left some reference inside the body without an entry: else they would add none.
  // One walk fills the location index and feeds the context identifier search.
  find_context_identifiers::ContextCollector context_search(scope_info);
  auto walked = identifier_loc_index::walk_identifier_locs(function, scope_info, &context_search);
  auto& index = walked.index;
  shared.by_start.reserve(index.size() + walked.closing_tags.size());
  add_records(index, [](std::uint32_t) { return false; });
  add_records(walked.closing_tags, [&](std::uint32_t node_id) { return index.contains(node_id); });
  bool all_known = false;
  if (const auto body = identifier_loc_index::json_scan_range(function)) {
    const auto inside = std::count_if(shared.by_start.begin(), shared.by_start.end(), [&](const ReferenceRecord& r) {
      return body->first <= r.node_id && r.node_id <= body->second;
    });
    const auto references = scope_info.references_within(body->first, body->second);
    all_known = references && *references == static_cast<std::size_t>(inside);
  }
  if (all_known) {
    index.merge(walked.closing_tags);
  } else {
    identifier_loc_index::add_json_only_identifiers(function, index);
    shared.by_start.clear();
    add_records(index, [](std::uint32_t) { return false; });
  }
  shared.index = &index;
  std::sort(shared.by_start.begin(), shared.by_start.end(), [](const ReferenceRecord& a, const ReferenceRecord& c) {
    return a.start != c.start ? a.start < c.start : a.node_id < c.node_id;
  });
  auto context = context_search.finish(index);
  if (!context) return std::unexpected(std::move(context.error()));
  NameTables tables;
  tables.context_identifiers = std::move(*context);
  InnerInputs inputs{tables, {}, function_scope, function_scope, true};
  return lower_inner(shared, parts, scope_info, env, std::move(inputs));
}

}  // namespace zoruz_compiler_lowering::build_hir
