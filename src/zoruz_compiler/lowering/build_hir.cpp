#include "zoruz_compiler/lowering/build_hir.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/json.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/lowering/find_context_identifiers.h"
#include "zoruz_compiler/lowering/hir_builder.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"
#include "zoruz_compiler/lowering/lower_support.h"

namespace zoruz_compiler_lowering::build_hir {

namespace {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using namespace zoruz_compiler_lowering::hir_builder;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::DiagnosticErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;
using hir::BlockKind;
using hir::Effect;
using hir::InstructionKind;
using Result = CompilerResult<void>;
using ValueResult = CompilerResult<InstructionValue>;
using PlaceResult = CompilerResult<Place>;

// ---- small helpers

const ast::BaseNode& pattern_base(const ast::PatternLike& p) {
  return ast::visit_node([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, p);
}
Loc pattern_loc(const ast::PatternLike& p) { return convert_loc(pattern_base(p).loc); }

const ast::BaseNode& statement_base(const ast::Statement& s) {
  if (const auto* known = std::get_if<ast::KnownStatement>(&s)) {
    return ast::visit_node([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, *known);
  }
  return std::get<ast::UnknownStatement>(s).base;
}
Loc statement_loc(const ast::Statement& s) { return convert_loc(statement_base(s).loc); }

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

// ---- the lowering routines

// One reference of the module's scope table inside the lowered function, with the start offset
// the location index gives it.
struct ReferenceRecord {
  std::uint32_t start = 0;
  std::uint32_t node_id = 0;
  BindingId binding;
};

// What every lowering of one compilation shares: the nesting count, the location index, and the
// references sorted by start, so that hoisting and captured context look at a range instead of
// scanning the module's table once per statement or function.
struct Shared {
  std::uint32_t depth = 0;
  // The outermost function's body when its statements are freed as they are lowered.
  const ast::BlockStatement* consumed_body = nullptr;
  const identifier_loc_index::IdentifierLocIndex* index = nullptr;
  std::vector<ReferenceRecord> by_start;
  // The scope of the function being lowered and its ancestors up to the compiled function's
  // scope: the scopes its nested functions may capture from, but for the ones between them and
  // it. Absent `chain_of` while lowering a function whose scope is not on such a chain.
  std::unordered_set<AstScopeId> chain;
  std::optional<AstScopeId> chain_of;

  // The references whose start lies in [start, end), in start order.
  std::pair<std::vector<ReferenceRecord>::const_iterator, std::vector<ReferenceRecord>::const_iterator> in_range(
      std::uint32_t start, std::uint32_t end) const {
    auto less = [](const ReferenceRecord& r, std::uint32_t offset) { return r.start < offset; };
    auto first = std::lower_bound(by_start.begin(), by_start.end(), start, less);
    auto last = std::lower_bound(first, by_start.end(), end, less);
    return {first, last};
  }
};

enum class AssignmentKind : std::uint8_t { Assignment, Destructure };

class Lowerer : public ExpressionLowering {
 public:
  Lowerer(HirBuilder& builder, Shared& shared_state)
      : ExpressionLowering(builder, shared_state.depth), shared(shared_state) {}

  Shared& shared;
  // The scope of the innermost block being lowered; lower_block's fallback search starts there.
  std::optional<AstScopeId> enclosing_scope;

  Result lower_block(const ast::BlockStatement& block, std::optional<AstScopeId> scope = std::nullopt);
  Result lower_statements(const std::vector<ast::Statement>& statements, bool consume = false);
  Result lower_statement(const ast::Statement& statement, std::optional<std::string> label);
  ValueResult lower_expression(const ast::Expression& expression) override;
  using ExpressionLowering::lower_identifier;
  PlaceResult lower_identifier(const ast::Identifier& id) {
    return lower_identifier(id.name, convert_loc(id.base.loc), id.base.node_id);
  }
  CompilerResult<std::optional<Place>> lower_assignment(Loc loc, InstructionKind kind, const ast::PatternLike& target,
                                                        Place value, AssignmentKind assignment_kind);
  CompilerResult<std::optional<Place>> lower_destructure(Loc loc, InstructionKind kind, const ast::PatternLike& target,
                                                         Place value, AssignmentKind assignment_kind);
  // An expression whose evaluation order may move (a default value).
  PlaceResult lower_reorderable_expression(const ast::Expression& expression) {
    return build_hir::lower_reorderable_expression(*this, expression);
  }
  ValueResult lower_function(const ast::Expression& expression);
  Result lower_function_declaration(const ast::FunctionDeclaration& declaration);
  CompilerResult<std::optional<hir::ObjectProperty>> lower_object_method(const ast::ObjectMethod& method);
  CompilerResult<std::optional<hir::ObjectPropertyKey>> lower_property_key(const ast::Expression& key, bool computed);

 private:
  Result lower_known(const ast::KnownStatement& statement, const ast::Statement& whole, Loc loc,
                     std::optional<std::string> label);
  Result lower_variable_declaration(const ast::VariableDeclaration& decl, Loc loc);
  Result lower_unsupported_statement(const ast::Statement& statement, std::string_view type, Loc loc);
  Result lower_loop_body(const ast::Statement& body, std::optional<std::string> label, BlockId continue_block,
                         BlockId break_block, WipBlock wip, const std::function<Result()>& prologue = nullptr);
  // while and do-while: a loop block for the test, the body, then the test's Branch; only the loop
  // terminal (made from the test, body and fallthrough ids) differs.
  template <class MakeLoop>
  Result lower_test_loop(const ast::Statement& body_statement, const ast::Expression& test_expression,
                         std::optional<std::string> label, Loc loc, MakeLoop make_loop) {
    const WipBlock conditional = b.reserve(BlockKind::Loop);
    const WipBlock continuation = b.reserve(BlockKind::Block);
    const WipBlock body = b.reserve(BlockKind::Block);
    if (auto r = lower_loop_body(body_statement, std::move(label), conditional.id, continuation.id, body); !r) return r;
    b.terminate_with_continuation(make_loop(conditional.id, body.id, continuation.id), conditional);
    auto test = lower_expression_to_temporary(test_expression);
    if (!test) return std::unexpected(std::move(test.error()));
    b.terminate_with_continuation(t::Branch{*test, body.id, continuation.id, conditional.id, {}, loc}, continuation);
    return {};
  }
  ValueResult reject(const ast::Expression& e, ErrorCategory category, std::string reason);
  Loc for_left_loc(const ast::ForInOfLeft& left, Loc statement) {
    Loc own = std::holds_alternative<ast::VariableDeclaration>(left)
                  ? convert_loc(std::get<ast::VariableDeclaration>(left).base.loc)
                  : pattern_loc(*std::get<ast::Box<ast::PatternLike>>(left));
    return own ? own : statement;
  }
  PlaceResult assign_loop_left(const ast::ForInOfLeft& left, Place value, Loc left_loc, std::string_view statement,
                               const std::optional<Place>& item);
  // A for-in or for-of over a variable declared before it (`for (x of xs)`) takes each item into a
  // temporary of its own, and the body starts by assigning it to the variable: the variable is
  // written only when the loop yields an item, not when it ends. None for a declaration.
  std::optional<Place> loop_item(const ast::ForInOfLeft& left, Loc left_loc) {
    if (!std::holds_alternative<ast::Box<ast::PatternLike>>(left)) return std::nullopt;
    const Place item = place_of(b.make_temporary(left_loc), left_loc);
    hir::promote_temporary(b.env, item.identifier);
    return item;
  }
  std::function<Result()> assign_loop_item(const ast::ForInOfLeft& left, const std::optional<Place>& item, Loc left_loc) {
    if (!item) return nullptr;
    return [this, &left, item, left_loc]() -> Result {
      auto stored = lower_assignment(left_loc, InstructionKind::Reassign, *std::get<ast::Box<ast::PatternLike>>(left),
                                     *item, AssignmentKind::Assignment);
      if (!stored) return std::unexpected(std::move(stored.error()));
      return {};
    };
  }
  ValueResult lower_logical(const ast::LogicalExpression& e, Loc loc);
  ValueResult lower_conditional(const ast::ConditionalExpression& e, Loc loc);
  ValueResult lower_sequence(const ast::Expression& whole, const ast::SequenceExpression& e, Loc loc);
  ValueResult lower_member(const ast::MemberExpression& e, std::optional<Place>* object_out);
  ValueResult lower_call(const ast::CallExpression& e, Loc loc);
  ValueResult lower_assignment_expression(const ast::Expression& whole, const ast::AssignmentExpression& e, Loc loc);
  ValueResult lower_update(const ast::Expression& whole, const ast::UpdateExpression& e, Loc loc);
};

// ---- blocks and hoisting

const ast::KnownStatement* known_of(const ast::Statement& s) { return std::get_if<ast::KnownStatement>(&s); }

// Calls `f` on every identifier a declaration pattern binds, in source order: through property
// values, elements, defaults' left sides and rest arguments.
template <class F>
void each_pattern_identifier(const ast::PatternLike& root, const F& f) {
  std::vector<const ast::PatternLike*> stack{&root};
  auto push_reversed = [&](std::vector<const ast::PatternLike*> children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  };
  while (!stack.empty()) {
    const ast::PatternLike* p = stack.back();
    stack.pop_back();
    if (const auto* id = std::get_if<ast::Identifier>(p)) {
      f(*id);
    } else if (const auto* o = std::get_if<ast::ObjectPattern>(p)) {
      std::vector<const ast::PatternLike*> children;
      for (const auto& prop : o->properties) {
        if (const auto* pp = std::get_if<ast::ObjectPatternProp>(&prop)) {
          children.push_back(&*pp->value);
        } else {
          children.push_back(&*std::get<ast::RestElement>(prop).argument);
        }
      }
      push_reversed(std::move(children));
    } else if (const auto* a = std::get_if<ast::ArrayPattern>(p)) {
      std::vector<const ast::PatternLike*> children;
      for (const auto& e : a->elements) {
        if (e) children.push_back(&**e);
      }
      push_reversed(std::move(children));
    } else if (const auto* d = std::get_if<ast::AssignmentPattern>(p)) {
      stack.push_back(&*d->left);
    } else if (const auto* r = std::get_if<ast::RestElement>(p)) {
      stack.push_back(&*r->argument);
    }
  }
}

// Adds the bindings a declaration pattern introduces, by name in the scope's own table.
void collect_pattern_bindings(const ast::PatternLike& root, AstScopeId scope, const ScopeInfo& info,
                              std::unordered_set<BindingId>& out) {
  if (scope.value >= info.scopes.size()) return;
  const auto& table = info.scopes[scope.value].bindings;
  each_pattern_identifier(root, [&](const ast::Identifier& id) {
    if (auto it = table.find(id.name); it != table.end()) out.insert(it->second);
  });
}

bool is_type_declaration(std::string_view type) {
  return type == "TypeAlias" || type == "OpaqueType" || type == "TSEnumDeclaration" || type == "InterfaceDeclaration" ||
         type == "TSTypeAliasDeclaration" || type == "TSInterfaceDeclaration";
}

std::string_view binding_kind_name(BindingKind kind) {
  switch (kind) {
    case BindingKind::Var: return "Var";
    case BindingKind::Let: return "Let";
    case BindingKind::Const: return "Const";
    case BindingKind::Param: return "Param";
    case BindingKind::Module: return "Module";
    case BindingKind::Hoisted: return "Hoisted";
    case BindingKind::Local: return "Local";
  }
  return "Unknown";
}

struct StatementRange {
  std::uint32_t start = 0;
  std::uint32_t end = 4294967295u;
  bool contains(std::uint32_t offset) const { return start <= offset && offset < end; }
};

StatementRange range_of(const ast::BaseNode& base) {
  return StatementRange{base.start.value_or(0), base.end.value_or(4294967295u)};
}

// The scope the block's own declarations belong to, when the scope table does not map the block:
// a scope below the enclosing one that declares every name the block's `let`, `const` and `var`
// statements bind, not taken by a sibling before.
std::optional<AstScopeId> search_block_scope(HirBuilder& b, const ast::BlockStatement& block,
                                             std::optional<AstScopeId> enclosing) {
  std::vector<std::string_view> names;
  for (const auto& statement : block.body) {
    const auto* known = known_of(statement);
    const auto* decl = known ? std::get_if<ast::VariableDeclaration>(known) : nullptr;
    if (decl == nullptr) continue;
    for (const auto& d : decl->declarations) {
      if (const auto* id = std::get_if<ast::Identifier>(&d.id)) names.push_back(id->name);
    }
  }
  if (names.empty()) return std::nullopt;
  const ScopeInfo& info = b.scope_info;
  const AstScopeId root = enclosing ? *enclosing : b.function_scope();
  // Scopes are created parent first, so one pass in id order marks every descendant.
  std::vector<bool> below(info.scopes.size(), false);
  if (root.value < below.size()) below[root.value] = true;
  for (const auto& scope : info.scopes) {
    if (scope.parent && scope.parent->value < below.size() && below[scope.parent->value]) below[scope.id.value] = true;
  }
  for (const auto& scope : info.scopes) {
    if (!below[scope.id.value] || scope.kind == ast::scope::ScopeKind::Function) continue;
    if (b.claimed_function_scopes().contains(scope.id)) continue;
    bool all = true;
    for (auto name : names) {
      if (!scope.bindings.contains(std::string(name))) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    b.claimed_function_scopes().insert(scope.id);
    return scope.id;
  }
  return std::nullopt;
}

// A lowered statement of a consumed body: nothing reads it again, and its caller owns the node.
void free_statement(const ast::Statement& statement) {
  ast::EmptyStatement empty;
  empty.base.node_type = "EmptyStatement";
  const_cast<ast::Statement&>(statement) = ast::Statement(ast::KnownStatement(std::move(empty)));
}

Result Lowerer::lower_block(const ast::BlockStatement& block, std::optional<AstScopeId> given) {
  std::optional<AstScopeId> scope = given;
  if (!scope) scope = b.scope_info.resolve_scope_for_node(block.base.node_id);
  if (!scope) scope = search_block_scope(b, block, enclosing_scope);
  const std::optional<AstScopeId> saved = enclosing_scope;
  if (scope) enclosing_scope = scope;
  struct Restore {
    std::optional<AstScopeId>& slot;
    std::optional<AstScopeId> value;
    ~Restore() { slot = value; }
  } restore{enclosing_scope, saved};

  const ScopeInfo& info = b.scope_info;
  struct Candidate {
    BindingId id;
    const ast::scope::BindingData* data;
    bool own;  // declared in the block's scope itself
  };
  std::vector<Candidate> candidates;
  std::unordered_map<BindingId, std::size_t> candidate_index;
  if (scope) {
    for (BindingId id : info.scope_bindings_with_children(*scope)) {
      const auto& data = info.bindings.at(id.value);
      if (data.kind == BindingKind::Param || data.kind == BindingKind::Module) continue;
      // A catch parameter is stored by its handler before the first statement of the catch body,
      // like a parameter before the function body: it is never used before its declaration, and
      // hoisting it would declare as context a variable whose store was already lowered as local.
      if (data.declaration_type == "CatchClause") continue;
      if (is_type_declaration(data.declaration_type) || data.declaration_type == "FunctionExpression") continue;
      if (candidate_index.contains(id)) continue;
      candidate_index.emplace(id, candidates.size());
      candidates.push_back(Candidate{id, &data, data.scope == *scope});
    }
  }
  const bool consume = &block == shared.consumed_body;
  if (candidates.empty()) return lower_statements(block.body, consume);

  // Ranges of the block's top-level declarations: a binding from a child scope is hoisted only
  // when one of them declares it.
  std::vector<StatementRange> declaration_ranges;
  for (const auto& statement : block.body) {
    const auto* known = known_of(statement);
    if (known && (std::holds_alternative<ast::VariableDeclaration>(*known) ||
                  std::holds_alternative<ast::Box<ast::FunctionDeclaration>>(*known) ||
                  std::holds_alternative<ast::Box<ast::ClassDeclaration>>(*known))) {
      declaration_ranges.push_back(range_of(statement_base(statement)));
    }
  }
  std::unordered_set<BindingId> declared;
  // The block's own `var` bindings, by the start of their declaration. One declared inside a
  // nested statement (`if (c) { var t = f(); }`) is stored there as a local; later statements
  // find it declared, so that a closure's read of it does not declare it again as context.
  std::vector<std::pair<std::uint32_t, BindingId>> vars_by_start;
  for (const auto& candidate : candidates) {
    if (candidate.own && candidate.data->kind == BindingKind::Var && candidate.data->declaration_start)
      vars_by_start.emplace_back(*candidate.data->declaration_start, candidate.id);
  }
  std::sort(vars_by_start.begin(), vars_by_start.end());
  for (const auto& statement : block.body) {
    const ast::BaseNode& base = statement_base(statement);
    const StatementRange range = range_of(base);
    const auto* known = known_of(statement);
    const auto* function_declaration = known ? ast::node_if<ast::FunctionDeclaration>(known) : nullptr;
    std::vector<StatementRange> function_ranges;
    if (function_declaration != nullptr) {
      function_ranges.push_back(range);
    } else {
      // In start order; nested ranges merge into the one around them, so a lookup is a search.
      for (auto it = info.scope_by_start.upper_bound(range.start);
           it != info.scope_by_start.end() && it->first < range.end; ++it) {
        if (info.scopes[it->second.value].kind != ast::scope::ScopeKind::Function) continue;
        auto end = info.scope_end_by_start.find(it->first);
        if (end == info.scope_end_by_start.end()) continue;
        if (!function_ranges.empty() && it->first <= function_ranges.back().end) {
          function_ranges.back().end = std::max(function_ranges.back().end, end->second);
        } else {
          function_ranges.push_back({it->first, end->second});
        }
      }
    }
    auto in_function = [&](std::uint32_t offset) {
      auto after = std::upper_bound(function_ranges.begin(), function_ranges.end(), offset,
                                    [](std::uint32_t o, const StatementRange& r) { return o < r.start; });
      return after != function_ranges.begin() && std::prev(after)->contains(offset);
    };
    // Per candidate: the earliest reference, and the earliest inside a nested function.
    struct Found {
      std::optional<ReferenceRecord> first, first_in_function;
    };
    std::unordered_map<std::size_t, Found> found;
    auto [first, last] = shared.in_range(range.start, range.end);
    for (auto it = first; it != last; ++it) {
      auto c = candidate_index.find(it->binding);
      if (c == candidate_index.end() || declared.contains(it->binding)) continue;
      const Candidate& candidate = candidates[c->second];
      const bool hoisted_kind = candidate.data->kind == BindingKind::Hoisted;
      if (candidate.data->declaration_start && it->node_id == *candidate.data->declaration_start &&
          (!hoisted_kind || function_declaration != nullptr))
        continue;
      const auto* entry = b.loc_entry(it->node_id);
      if (entry == nullptr) continue;
      const bool nested = in_function(it->start);
      // A JSX tag inside a nested function hoists nothing; a direct one names a function
      // declaration that the statement evaluates now, so it must be declared first.
      if (entry->is_jsx && (nested || !hoisted_kind)) continue;
      Found& f = found[c->second];
      if (!f.first) f.first = *it;
      if (!f.first_in_function && nested) f.first_in_function = *it;
    }
    struct Request {
      std::size_t candidate;
      ReferenceRecord reference;
    };
    std::vector<Request> requests;
    // The candidates this statement refers to, in candidate order (not every candidate of the
    // block per statement).
    std::vector<std::pair<std::size_t, Found>> referred(found.begin(), found.end());
    std::sort(referred.begin(), referred.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
    for (const auto& [i, f] : referred) {
      const Candidate& candidate = candidates[i];
      const bool hoisted_kind = candidate.data->kind == BindingKind::Hoisted;
      if (!f.first_in_function && !hoisted_kind) continue;
      if (!candidate.own) {
        const auto start = candidate.data->declaration_start;
        bool inside = false;
        for (const auto& r : declaration_ranges) inside = inside || (start && r.contains(*start));
        if (!inside) continue;
      }
      requests.push_back(Request{i, hoisted_kind ? *f.first : *f.first_in_function});
    }
    std::stable_sort(requests.begin(), requests.end(),
                     [](const Request& a, const Request& c) { return a.reference.start < c.reference.start; });
    for (const Request& request : requests) {
      const Candidate& candidate = candidates[request.candidate];
      if (b.env.is_hoisted_identifier(candidate.id)) continue;
      InstructionKind kind;
      switch (candidate.data->kind) {
        case BindingKind::Var:
        case BindingKind::Const: kind = InstructionKind::HoistedConst; break;
        case BindingKind::Let: kind = InstructionKind::HoistedLet; break;
        case BindingKind::Hoisted: kind = InstructionKind::HoistedFunction; break;
        default:
          if (candidate.data->declaration_type == "FunctionDeclaration") {
            kind = InstructionKind::HoistedFunction;
            break;
          }
          {
            const bool declarator = candidate.data->declaration_type == "VariableDeclarator";
            auto r = record(b, ErrorCategory::Todo,
                            declarator ? "Handle non-const declarations for hoisting"
                                       : "Unsupported declaration type for hoisting",
                            std::nullopt,
                            fmt::format("variable \"{}\" declared with {}", candidate.data->name,
                                        declarator ? binding_kind_name(candidate.data->kind)
                                                   : std::string_view(candidate.data->declaration_type)));
            if (!r) return r;
          }
          continue;
      }
      auto identifier = b.resolve_binding_with_loc(candidate.data->name, candidate.id, std::nullopt);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      Loc loc;
      if (const auto* entry = b.loc_entry(request.reference.node_id)) loc = entry->loc;
      lower_value_to_temporary(b, v::DeclareContext{hir::LValue{place_of(*identifier, loc), kind}, loc});
      b.env.add_hoisted_identifier(candidate.id);
      b.add_context_identifier(candidate.id);
    }
    if (known) {
      if (const auto* decl = std::get_if<ast::VariableDeclaration>(known)) {
        for (const auto& d : decl->declarations) collect_pattern_bindings(d.id, *scope, info, declared);
      } else if (function_declaration != nullptr && function_declaration->id) {
        const auto& table = info.scopes[scope->value].bindings;
        if (auto it = table.find(function_declaration->id->name); it != table.end()) declared.insert(it->second);
      } else if (const auto* cls = ast::node_if<ast::ClassDeclaration>(known); cls && cls->id) {
        const auto& table = info.scopes[scope->value].bindings;
        if (auto it = table.find(cls->id->name); it != table.end()) declared.insert(it->second);
      }
    }
    if (auto r = lower_statement(statement, std::nullopt); !r) return r;
    if (consume) free_statement(statement);
    for (auto it = std::lower_bound(vars_by_start.begin(), vars_by_start.end(), std::pair(range.start, BindingId{}));
         it != vars_by_start.end() && it->first < range.end; ++it)
      declared.insert(it->second);
  }
  return {};
}

Result Lowerer::lower_statements(const std::vector<ast::Statement>& statements, bool consume) {
  for (const auto& statement : statements) {
    if (auto r = lower_statement(statement, std::nullopt); !r) return r;
    if (consume) free_statement(statement);
  }
  return {};
}

Result Lowerer::lower_statement(const ast::Statement& statement, std::optional<std::string> label) {
  const Loc loc = statement_loc(statement);
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  if (const auto* known = std::get_if<ast::KnownStatement>(&statement)) {
    return lower_known(*known, statement, loc, std::move(label));
  }
  const auto& unknown = std::get<ast::UnknownStatement>(statement);
  std::string type = "unknown";
  if (unknown.raw->is_object()) {
    if (const auto* tag = unknown.raw->as_object().if_contains("type"); tag && tag->is_string()) {
      type = std::string(tag->as_string());
    }
  }
  return lower_unsupported_statement(statement, type, loc);
}

Result Lowerer::lower_unsupported_statement(const ast::Statement& statement, std::string_view type, Loc loc) {
  if (auto r = record(b, ErrorCategory::Todo, fmt::format("(BuildHIR::lowerStatement) Handle {} statements", type), loc);
      !r)
    return r;
  lower_value_to_temporary(b, v::UnsupportedNode{std::string(type), to_value(ast::json::write_statement(statement)), loc});
  return {};
}

Result Lowerer::lower_loop_body(const ast::Statement& body, std::optional<std::string> label, BlockId continue_block,
                                BlockId break_block, WipBlock wip, const std::function<Result()>& prologue) {
  const Loc body_loc = statement_loc(body);
  auto entered = b.enter_reserved(std::move(wip), [&]() -> CompilerResult<Terminal> {
    if (prologue) {
      if (auto r = prologue(); !r) return std::unexpected(std::move(r.error()));
    }
    auto r = b.loop_scope(std::move(label), continue_block, break_block,
                          [&]() { return lower_statement(body, std::nullopt); });
    if (!r) return std::unexpected(std::move(r.error()));
    return t::Goto{continue_block, hir::GotoVariant::Continue, {}, body_loc};
  });
  if (!entered) return std::unexpected(std::move(entered.error()));
  return {};
}

Result Lowerer::lower_known(const ast::KnownStatement& statement, const ast::Statement& whole, Loc loc,
                            std::optional<std::string> label) {
  return ast::visit_node(
      Overload{
          [&](const ast::BlockStatement& block) -> Result {
            if (auto r = lower_block(block); !r) keep_discarded(b, r.error());
            return {};
          },
          [&](const ast::ReturnStatement& ret) -> Result {
            Place value;
            if (ret.argument) {
              auto p = lower_expression_to_temporary(**ret.argument);
              if (!p) return std::unexpected(std::move(p.error()));
              value = *p;
            } else {
              value = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, std::nullopt});
            }
            b.terminate(t::Return{hir::ReturnVariant::Explicit, value, std::nullopt, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::ThrowStatement& thr) -> Result {
            auto p = lower_expression_to_temporary(*thr.argument);
            if (!p) return std::unexpected(std::move(p.error()));
            if (b.in_try()) {
              if (auto r = record(b, ErrorCategory::Todo,
                                  "(BuildHIR::lowerStatement) Support ThrowStatement inside of try/catch", loc);
                  !r)
                return r;
            }
            b.terminate(t::Throw{*p, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::IfStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            auto branch = [&](const ast::Statement& arm) {
              const Loc arm_loc = statement_loc(arm);
              return b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
                if (auto r = lower_statement(arm, std::nullopt); !r) return std::unexpected(std::move(r.error()));
                return t::Goto{continuation.id, hir::GotoVariant::Break, {}, arm_loc};
              });
            };
            auto consequent = branch(*s.consequent);
            if (!consequent) return std::unexpected(std::move(consequent.error()));
            BlockId alternate = continuation.id;
            if (s.alternate) {
              auto alt = branch(**s.alternate);
              if (!alt) return std::unexpected(std::move(alt.error()));
              alternate = *alt;
            }
            auto test = lower_expression_to_temporary(*s.test);
            if (!test) return std::unexpected(std::move(test.error()));
            b.terminate_with_continuation(t::If{*test, *consequent, alternate, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::BreakStatement& s) -> Result {
            std::optional<std::string> target_label;
            if (s.label) target_label = s.label->name;
            auto target = b.lookup_break(target_label);
            if (!target) return std::unexpected(std::move(target.error()));
            b.terminate(t::Goto{*target, hir::GotoVariant::Break, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::ContinueStatement& s) -> Result {
            std::optional<std::string> target_label;
            if (s.label) target_label = s.label->name;
            auto target = b.lookup_continue(target_label);
            if (!target) return std::unexpected(std::move(target.error()));
            b.terminate(t::Goto{*target, hir::GotoVariant::Continue, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::LabeledStatement& s) -> Result {
            const ast::Statement& body = *s.body;
            if (const auto* k = std::get_if<ast::KnownStatement>(&body)) {
              if (std::holds_alternative<ast::Box<ast::ForStatement>>(*k) || std::holds_alternative<ast::WhileStatement>(*k) ||
                  std::holds_alternative<ast::DoWhileStatement>(*k) ||
                  std::holds_alternative<ast::Box<ast::ForInStatement>>(*k) || std::holds_alternative<ast::Box<ast::ForOfStatement>>(*k)) {
                return lower_statement(body, s.label.name);
              }
            }
            const WipBlock continuation = b.reserve(BlockKind::Block);
            const Loc body_loc = statement_loc(body);
            auto block = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.label_scope(s.label.name, continuation.id,
                                     [&]() { return lower_statement(body, std::nullopt); });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continuation.id, hir::GotoVariant::Break, {}, body_loc};
            });
            if (!block) return std::unexpected(std::move(block.error()));
            b.terminate_with_continuation(t::Label{*block, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::WhileStatement& s) -> Result {
            return lower_test_loop(*s.body, *s.test, label, loc, [&](BlockId test, BlockId body, BlockId fallthrough) {
              return Terminal(t::While{test, body, fallthrough, {}, loc});
            });
          },
          [&](const ast::DoWhileStatement& s) -> Result {
            return lower_test_loop(*s.body, *s.test, label, loc, [&](BlockId test, BlockId body, BlockId fallthrough) {
              return Terminal(t::DoWhile{body, test, fallthrough, {}, loc});
            });
          },
          [&](const ast::ForStatement& s) -> Result {
            const WipBlock test_block = b.reserve(BlockKind::Loop);
            const WipBlock continuation = b.reserve(BlockKind::Block);
            const WipBlock init_block = b.reserve(BlockKind::Loop);
            auto init = b.enter_reserved(init_block, [&]() -> CompilerResult<Terminal> {
              Loc init_loc = loc;
              if (!s.init) {
                lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, loc});
              } else if (const auto* decl = std::get_if<ast::VariableDeclaration>(&*s.init)) {
                init_loc = convert_loc(decl->base.loc);
                if (auto r = lower_variable_declaration(*decl, init_loc); !r) return std::unexpected(std::move(r.error()));
              } else {
                // An expression init (`for (i = 0; ...)`) is lowered as an expression statement.
                const auto& expr = *std::get<ast::Box<ast::Expression>>(*s.init);
                init_loc = expression_loc(expr);
                if (auto p = lower_expression_to_temporary(expr); !p) return std::unexpected(std::move(p.error()));
              }
              return t::Goto{test_block.id, hir::GotoVariant::Break, {}, init_loc};
            });
            if (!init) return std::unexpected(std::move(init.error()));
            std::optional<BlockId> update;
            if (s.update) {
              const Loc update_loc = expression_loc(**s.update);
              auto u = b.enter(BlockKind::Loop, [&]() -> CompilerResult<Terminal> {
                if (auto p = lower_expression_to_temporary(**s.update); !p) return std::unexpected(std::move(p.error()));
                return t::Goto{test_block.id, hir::GotoVariant::Break, {}, update_loc};
              });
              if (!u) return std::unexpected(std::move(u.error()));
              update = *u;
            }
            const Loc body_loc = statement_loc(*s.body);
            const BlockId continue_block = update ? *update : test_block.id;
            auto body = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.loop_scope(label, continue_block, continuation.id,
                                    [&]() { return lower_statement(*s.body, std::nullopt); });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continue_block, hir::GotoVariant::Continue, {}, body_loc};
            });
            if (!body) return std::unexpected(std::move(body.error()));
            b.terminate_with_continuation(t::For{*init, test_block.id, update, *body, continuation.id, {}, loc},
                                          test_block);
            Place test;
            if (s.test) {
              auto p = lower_expression_to_temporary(**s.test);
              if (!p) return std::unexpected(std::move(p.error()));
              test = *p;
            } else {
              // No test (`for (;;)`): the loop runs until a break, as with a test of `true`.
              test = lower_value_to_temporary(b, v::Primitive{true, loc});
            }
            b.terminate_with_continuation(t::Branch{test, *body, continuation.id, continuation.id, {}, loc},
                                          continuation);
            return {};
          },
          [&](const ast::SwitchStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            BlockId fallthrough_target = continuation.id;
            bool has_default = false;
            std::vector<hir::Case> cases;
            for (auto it = s.cases.rbegin(); it != s.cases.rend(); ++it) {
              const ast::SwitchCase& c = *it;
              const Loc case_loc = convert_loc(c.base.loc);
              if (!c.test && has_default) {
                if (auto r = record(b, ErrorCategory::Syntax,
                                    "Expected at most one `default` branch in a switch statement", case_loc);
                    !r)
                  return r;
                break;
              }
              const BlockId next = fallthrough_target;
              auto block = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
                auto r = b.switch_scope(std::nullopt, continuation.id, [&]() { return lower_statements(c.consequent); });
                if (!r) return std::unexpected(std::move(r.error()));
                return t::Goto{next, hir::GotoVariant::Break, {}, case_loc};
              });
              if (!block) return std::unexpected(std::move(block.error()));
              std::optional<Place> test;
              if (c.test) {
                auto p = lower_reorderable_expression(**c.test);
                if (!p) return std::unexpected(std::move(p.error()));
                test = *p;
              }
              cases.push_back(hir::Case{test, *block});
              fallthrough_target = *block;
              if (!c.test) has_default = true;
            }
            std::reverse(cases.begin(), cases.end());
            if (!has_default) cases.push_back(hir::Case{std::nullopt, continuation.id});
            auto test = lower_expression_to_temporary(*s.discriminant);
            if (!test) return std::unexpected(std::move(test.error()));
            b.terminate_with_continuation(t::Switch{*test, std::move(cases), continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::TryStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            if (!s.handler) {
              return record(b, ErrorCategory::Todo,
                            "(BuildHIR::lowerStatement) Handle TryStatement without a catch clause", loc);
            }
            if (s.finalizer) {
              if (auto r = record(b, ErrorCategory::Todo,
                                  "(BuildHIR::lowerStatement) Handle TryStatement with a finalizer ('finally') clause",
                                  loc);
                  !r)
                return r;
            }
            const ast::CatchClause& handler = *s.handler;
            std::optional<Place> binding;
            if (handler.param && (std::holds_alternative<ast::ObjectPattern>(*handler.param) ||
                                  std::holds_alternative<ast::ArrayPattern>(*handler.param))) {
              // Identifiers under defaults and rest elements count too, so no binding is lost.
              std::optional<Loc> leaf;
              each_pattern_identifier(*handler.param, [&](const ast::Identifier& id) {
                if (!leaf) leaf = convert_loc(id.base.loc);
              });
              if (leaf) {
                return fail_invariant(b, "(BuildHIR::lowerAssignment) Could not find binding for declaration.", *leaf);
              }
            }
            if (handler.param && !std::holds_alternative<ast::ObjectPattern>(*handler.param) &&
                !std::holds_alternative<ast::ArrayPattern>(*handler.param)) {
              const ast::PatternLike& param = *handler.param;
              const Loc param_loc = pattern_loc(param);
              const IdentifierId id = b.make_temporary(param_loc);
              hir::promote_temporary(b.env, id);
              const Place place = place_of(id, param_loc);
              lower_value_to_temporary(b, v::DeclareLocal{hir::LValue{place, InstructionKind::Catch}, std::nullopt, param_loc});
              binding = place;
            }
            const Loc handler_loc = convert_loc(handler.base.loc);
            auto handler_block = b.enter(BlockKind::Catch, [&]() -> CompilerResult<Terminal> {
              if (binding) {
                const Loc param_loc = pattern_loc(*handler.param);
                auto r = lower_assignment(param_loc ? param_loc : handler_loc, InstructionKind::Catch, *handler.param,
                                          *binding, AssignmentKind::Assignment);
                if (!r) return std::unexpected(std::move(r.error()));
              }
              std::optional<AstScopeId> handler_scope = b.scope_info.resolve_scope_for_node(handler.base.node_id);
              if (!handler_scope) handler_scope = b.scope_info.resolve_scope_for_node(handler.body.base.node_id);
              if (auto r = lower_block(handler.body, handler_scope); !r) keep_discarded(b, r.error());
              return t::Goto{continuation.id, hir::GotoVariant::Break, {}, handler_loc};
            });
            if (!handler_block) return std::unexpected(std::move(handler_block.error()));
            const Loc block_loc = convert_loc(s.block.base.loc);
            auto body = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.enter_try_catch(*handler_block, [&]() -> Result {
                if (auto inner = lower_block(s.block); !inner) keep_discarded(b, inner.error());
                return {};
              });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continuation.id, hir::GotoVariant::Try, {}, block_loc};
            });
            if (!body) return std::unexpected(std::move(body.error()));
            b.terminate_with_continuation(t::Try{*body, *handler_block, binding, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::ExpressionStatement& s) -> Result {
            auto p = lower_expression_to_temporary(*s.expression);
            if (!p) return std::unexpected(std::move(p.error()));
            return {};
          },
          [&](const ast::EmptyStatement&) -> Result { return {}; },
          [&](const ast::DebuggerStatement&) -> Result {
            lower_value_to_temporary(b, v::Debugger{loc});
            return {};
          },
          [&](const ast::VariableDeclaration& decl) -> Result { return lower_variable_declaration(decl, loc); },
          [&](const ast::WithStatement&) -> Result {
            if (auto r = record(b, ErrorCategory::UnsupportedSyntax, "JavaScript 'with' syntax is not supported", loc,
                                "'with' syntax is considered deprecated and removed from JavaScript standards, "
                                "consider alternatives");
                !r)
              return r;
            lower_value_to_temporary(b, v::UnsupportedNode{"WithStatement", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::ClassDeclaration& cls) -> Result {
            if (auto r = record(b, ErrorCategory::UnsupportedSyntax, "Inline `class` declarations are not supported", loc,
                                "Move class declarations outside of components/hooks");
                !r)
              return r;
            // A named class is kept as the class expression its name then binds (`let C = class
            // C {}`), so that its reads (here or in nested functions) name a defined value and
            // code generation writes the class once.
            auto written = ast::json::write_statement(whole);
            if (written && cls.id && written->is_object()) written->as_object()["type"] = "ClassExpression";
            const Place value =
                lower_value_to_temporary(b, v::UnsupportedNode{"ClassDeclaration", to_value(std::move(written)), loc});
            if (cls.id) {
              auto stored = lower_assignment(loc, InstructionKind::Let, ast::PatternLike(*cls.id), value,
                                             AssignmentKind::Assignment);
              if (!stored) return std::unexpected(std::move(stored.error()));
            }
            return {};
          },
          [&](const ast::TSEnumDeclaration&) -> Result {
            lower_value_to_temporary(b, v::UnsupportedNode{"TSEnumDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::EnumDeclaration&) -> Result {
            lower_value_to_temporary(b, v::UnsupportedNode{"EnumDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const auto& other) -> Result {
            using T = std::decay_t<decltype(other)>;
            if constexpr (std::is_same_v<T, ast::ImportDeclaration> || std::is_same_v<T, ast::ExportNamedDeclaration> ||
                          std::is_same_v<T, ast::ExportDefaultDeclaration> ||
                          std::is_same_v<T, ast::ExportAllDeclaration>) {
              const std::string type(*other.base.node_type);
              if (auto r = record(b, ErrorCategory::Syntax,
                                  "JavaScript `import` and `export` statements may only appear at the top level of a module",
                                  loc);
                  !r)
                return r;
              lower_value_to_temporary(b, v::UnsupportedNode{type, to_value(ast::json::write_statement(whole)), loc});
              return {};
            } else if constexpr (std::is_same_v<T, ast::FunctionDeclaration>) {
              return lower_function_declaration(other);
            } else if constexpr (std::is_same_v<T, ast::ForInStatement>) {
              const WipBlock continuation = b.reserve(BlockKind::Block);
              const WipBlock init = b.reserve(BlockKind::Loop);
              const WipBlock body = b.reserve(BlockKind::Block);
              const Loc left_loc = for_left_loc(other.left, loc);
              const std::optional<Place> item = loop_item(other.left, left_loc);
              if (auto r = lower_loop_body(*other.body, label, init.id, continuation.id, body,
                                           assign_loop_item(other.left, item, left_loc));
                  !r)
                return r;
              auto right = lower_expression_to_temporary(*other.right);
              if (!right) return std::unexpected(std::move(right.error()));
              b.terminate_with_continuation(t::ForIn{init.id, body.id, continuation.id, {}, loc}, init);
              const Place next = lower_value_to_temporary(b, v::NextPropertyOf{*right, left_loc});
              auto test = assign_loop_left(other.left, next, left_loc, "ForInStatement", item);
              if (!test) return std::unexpected(std::move(test.error()));
              b.terminate_with_continuation(t::Branch{*test, body.id, continuation.id, continuation.id, {}, loc},
                                            continuation);
              return {};
            } else if constexpr (std::is_same_v<T, ast::ForOfStatement>) {
              const WipBlock continuation = b.reserve(BlockKind::Block);
              const WipBlock init = b.reserve(BlockKind::Loop);
              const WipBlock test_block = b.reserve(BlockKind::Loop);
              if (other.await) {
                return record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle for-await loops", loc);
              }
              const WipBlock body = b.reserve(BlockKind::Block);
              const Loc left_loc = for_left_loc(other.left, loc);
              const std::optional<Place> item = loop_item(other.left, left_loc);
              if (auto r = lower_loop_body(*other.body, label, init.id, continuation.id, body,
                                           assign_loop_item(other.left, item, left_loc));
                  !r)
                return r;
              auto right = lower_expression_to_temporary(*other.right);
              if (!right) return std::unexpected(std::move(right.error()));
              b.terminate_with_continuation(t::ForOf{init.id, test_block.id, body.id, continuation.id, {}, loc}, init);
              const Place iterator = lower_value_to_temporary(b, v::GetIterator{*right, right->loc});
              b.terminate_with_continuation(t::Goto{test_block.id, hir::GotoVariant::Break, {}, loc}, test_block);
              const Place next = lower_value_to_temporary(b, v::IteratorNext{iterator, *right, left_loc});
              auto test = assign_loop_left(other.left, next, left_loc, "ForOfStatement", item);
              if (!test) return std::unexpected(std::move(test.error()));
              b.terminate_with_continuation(t::Branch{*test, body.id, continuation.id, continuation.id, {}, loc},
                                            continuation);
              return {};
            } else {
              // Type-only declarations emit nothing.
              return {};
            }
          },
      },
      statement);
}

Result Lowerer::lower_variable_declaration(const ast::VariableDeclaration& decl, Loc loc) {
  InstructionKind kind = InstructionKind::Const;
  switch (decl.kind) {
    case ast::VariableDeclarationKind::Var:
      if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration", loc);
          !r)
        return r;
      kind = InstructionKind::Let;
      break;
    case ast::VariableDeclarationKind::Let: kind = InstructionKind::Let; break;
    case ast::VariableDeclarationKind::Const: kind = InstructionKind::Const; break;
    case ast::VariableDeclarationKind::Using:
      // A `using` binding is disposed at scope exit, which plain `const` would drop.
      return record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle using declarations", loc);
  }
  for (const auto& declarator : decl.declarations) {
    if (declarator.init) {
      auto value = lower_expression_to_temporary(**declarator.init);
      if (!value) return std::unexpected(std::move(value.error()));
      const bool pattern = std::holds_alternative<ast::ObjectPattern>(declarator.id) ||
                           std::holds_alternative<ast::ArrayPattern>(declarator.id);
      auto r = lower_assignment(loc, kind, declarator.id, *value,
                                pattern ? AssignmentKind::Destructure : AssignmentKind::Assignment);
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    const auto* id = std::get_if<ast::Identifier>(&declarator.id);
    if (id == nullptr) {
      if (auto r = record(b, ErrorCategory::Syntax,
                          "Expected variable declaration to be an identifier if no initializer was provided",
                          convert_loc(declarator.base.loc));
          !r)
        return r;
      continue;
    }
    const Loc id_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, id_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    IdentifierId identifier;
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      identifier = local->identifier;
    } else {
      auto found = b.scope_info.find_binding_id_in_descendants(id->name, b.function_scope());
      if (!found) return fail_invariant(b, "Could not find binding for declaration", id_loc);
      auto r = b.resolve_binding_with_loc(id->name, found->id, id_loc);
      if (!r) return std::unexpected(std::move(r.error()));
      identifier = *r;
    }
    if (id_loc) {
      if (auto rec = b.env.identifiers.get(identifier)) (*rec)->loc = id_loc;
    }
    const Place place = place_of(identifier, id_loc);
    if (b.is_context_identifier(id->base.node_id)) {
      if (kind == InstructionKind::Const) {
        if (auto r = record(b, ErrorCategory::Syntax, "Expect `const` declaration not to be reassigned", id_loc); !r)
          return r;
      }
      lower_value_to_temporary(b, v::DeclareContext{hir::LValue{place, InstructionKind::Let}, id_loc});
    } else {
      lower_value_to_temporary(b, v::DeclareLocal{hir::LValue{place, kind}, std::nullopt, id_loc});
    }
  }
  return {};
}

// The name of the type node inside an identifier's annotation (`x: Foo` gives "TSTypeReference").
std::optional<std::string> type_annotation_name(const ast::Opt<ast::Json>& annotation) {
  if (!annotation || !annotation->get().is_object()) return std::nullopt;
  const auto* inner = annotation->get().as_object().if_contains("typeAnnotation");
  if (inner == nullptr || !inner->is_object()) return std::nullopt;
  const auto* type = inner->as_object().if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  return std::string(type->as_string());
}

bool is_cast_pattern(const ast::PatternLike& p) {
  return std::holds_alternative<ast::TSAsExpression>(p) || std::holds_alternative<ast::TSSatisfiesExpression>(p) ||
         std::holds_alternative<ast::TSNonNullExpression>(p) || std::holds_alternative<ast::TSTypeAssertion>(p) ||
         std::holds_alternative<ast::TypeCastExpression>(p);
}

// Where a store goes: a local identifier, a global by name, or nowhere (a diagnostic was recorded).
struct TargetGlobal {
  std::string name;
};
struct TargetNone {};
using AssignmentTarget = std::variant<Place, TargetGlobal, TargetNone>;

CompilerResult<AssignmentTarget> lower_assignment_identifier(HirBuilder& b, Loc loc, Loc identifier_loc,
                                                             InstructionKind kind, const std::string& name,
                                                             std::optional<std::uint32_t> reference_key) {
  auto resolved = b.resolve_identifier(name, identifier_loc, reference_key);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  std::optional<LocalBinding> local;
  if (const auto* l = std::get_if<LocalBinding>(&*resolved)) local = *l;
  if (!local && kind != InstructionKind::Reassign) {
    // A declaration in a nested block of the function finds its own binding by name.
    if (auto found = b.scope_info.find_binding_id_in_descendants(name, b.function_scope())) {
      auto r = b.resolve_binding_with_loc(name, found->id, identifier_loc);
      if (!r) return std::unexpected(std::move(r.error()));
      local = LocalBinding{*r, found->data->kind};
    }
  }
  if (!local) {
    if (kind == InstructionKind::Reassign) return AssignmentTarget(TargetGlobal{name});
    return fail_invariant(b, "Could not find binding for declaration", loc);
  }
  if (kind != InstructionKind::Reassign && identifier_loc) {
    if (auto rec = b.env.identifiers.get(local->identifier)) (*rec)->loc = identifier_loc;
  }
  if (kind == InstructionKind::Reassign && local->binding_kind == BindingKind::Const) {
    if (auto r = record(b, ErrorCategory::Syntax, "Cannot reassign a `const` variable", loc,
                        fmt::format("`{}` is declared as const", name));
        !r)
      return std::unexpected(std::move(r.error()));
    return AssignmentTarget(TargetNone{});
  }
  return AssignmentTarget(place_of(local->identifier, loc));
}

CompilerResult<std::optional<Place>> Lowerer::lower_assignment(Loc loc, InstructionKind kind,
                                                               const ast::PatternLike& target, Place value,
                                                               AssignmentKind assignment_kind) {
  using Stored = std::optional<Place>;
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  if (const auto* id = std::get_if<ast::Identifier>(&target)) {
    auto resolved = lower_assignment_identifier(b, loc, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (std::holds_alternative<TargetNone>(*resolved)) return Stored();
    if (const auto* global = std::get_if<TargetGlobal>(&*resolved)) {
      return lower_value_to_temporary(b, v::StoreGlobal{global->name, value, loc});
    }
    const Place place = std::get<Place>(*resolved);
    if (!b.is_context_identifier(id->base.node_id)) {
      return lower_value_to_temporary(
          b, v::StoreLocal{hir::LValue{place, kind}, value, type_annotation_name(id->rare->type_annotation), loc});
    }
    if (kind == InstructionKind::Const) {
      const auto* data = b.scope_info.resolve_reference_for_node(id->base.node_id);
      if (data == nullptr || !b.env.is_hoisted_identifier(data->id)) {
        if (auto r = record(b, ErrorCategory::Syntax, "Expected `const` declaration not to be reassigned", loc); !r)
          return std::unexpected(std::move(r.error()));
      }
    } else if (kind == InstructionKind::Catch) {
      if (auto r = record(b, ErrorCategory::Syntax, "Unexpected context variable kind", loc); !r)
        return std::unexpected(std::move(r.error()));
      return lower_value_to_temporary(
          b, v::UnsupportedNode{"Identifier", to_value(ast::json::write_pattern_like(target)), loc});
    }
    return lower_value_to_temporary(b, v::StoreContext{hir::LValue{place, kind}, value, loc});
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
    if (kind != InstructionKind::Reassign) {
      return fail_invariant(b, "MemberExpression may only appear in an assignment expression", loc);
    }
    auto object = lower_expression_to_temporary(*member->object);
    if (!object) return std::unexpected(std::move(object.error()));
    const ast::Expression& property = *member->property;
    auto unsupported = [&](std::string reason) -> CompilerResult<Stored> {
      if (auto r = record(b, ErrorCategory::Todo, std::move(reason), expression_loc(property)); !r)
        return std::unexpected(std::move(r.error()));
      return lower_value_to_temporary(
          b, v::UnsupportedNode{"MemberExpression", to_value(ast::json::write_pattern_like(target)), loc});
    };
    if (const auto* num = std::get_if<ast::NumericLiteral>(&property)) {
      return lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{num->precise_value()}, value, loc});
    }
    if (!member->computed) {
      if (const auto* name = std::get_if<ast::Identifier>(&property)) {
        return lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{name->name}, value, loc});
      }
      return unsupported(fmt::format("(BuildHIR::lowerAssignment) Handle {} properties in MemberExpression",
                                     expression_type_name(property)));
    }
    if (std::holds_alternative<ast::Box<ast::PrivateName>>(property)) {
      return unsupported("(BuildHIR::lowerAssignment) Expected private name to appear as a non-computed property");
    }
    auto key = lower_expression_to_temporary(property);
    if (!key) return std::unexpected(std::move(key.error()));
    return lower_value_to_temporary(b, v::ComputedStore{*object, *key, value, loc});
  }
  if (is_cast_pattern(target)) {
    // Storing through a cast would silently drop the store.
    if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerAssignment) Handle type-cast assignment targets", loc); !r)
      return std::unexpected(std::move(r.error()));
    return Stored();
  }
  if (const auto* rest = std::get_if<ast::RestElement>(&target)) {
    return lower_assignment(loc, kind, *rest->argument, value, assignment_kind);
  }
  if (const auto* pattern = std::get_if<ast::AssignmentPattern>(&target)) {
    const Loc pattern_at = convert_loc(pattern->base.loc);
    const Place temp = place_of(b.make_temporary(pattern_at), pattern_at);
    const WipBlock test_block = b.reserve(BlockKind::Value);
    const WipBlock continuation = b.reserve(b.current_kind());
    auto consequent = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
      auto default_value = lower_reorderable_expression(*pattern->right);
      if (!default_value) return std::unexpected(std::move(default_value.error()));
      lower_value_to_temporary(b, v::StoreLocal{hir::LValue{temp, InstructionKind::Const}, *default_value, std::nullopt,
                                                pattern_at});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, pattern_at};
    });
    auto alternate = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
      lower_value_to_temporary(b, v::StoreLocal{hir::LValue{temp, InstructionKind::Const}, value, std::nullopt, pattern_at});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, pattern_at};
    });
    b.terminate_with_continuation(t::Ternary{test_block.id, continuation.id, {}, pattern_at}, test_block);
    const Place undefined = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, pattern_at});
    const Place test = lower_value_to_temporary(
        b, v::BinaryExpression{hir::BinaryOperator::StrictEqual, value, undefined, pattern_at});
    if (!consequent) return std::unexpected(std::move(consequent.error()));
    if (!alternate) return std::unexpected(std::move(alternate.error()));
    b.terminate_with_continuation(t::Branch{test, *consequent, *alternate, continuation.id, {}, pattern_at},
                                  continuation);
    return lower_assignment(pattern_at, kind, *pattern->left, temp, assignment_kind);
  }
  return lower_destructure(loc, kind, target, value, assignment_kind);
}

// One level of an array or object pattern into a `Destructure`; nested levels through promoted
// temporaries, assigned after it.
CompilerResult<std::optional<Place>> Lowerer::lower_destructure(Loc loc, InstructionKind kind,
                                                                const ast::PatternLike& target, Place value,
                                                                AssignmentKind assignment_kind) {
  struct FollowUp {
    Place temporary;
    const ast::PatternLike* pattern;
  };
  std::vector<FollowUp> follow_ups;
  auto promoted = [&](Loc at) {
    const IdentifierId id = b.make_temporary(at);
    hir::promote_temporary(b.env, id);
    return place_of(id, at);
  };
  // Only a reassignment can meet a global or mixed targets: then every element goes through a
  // temporary when one is no plain identifier (null here), a context variable (counted for arrays
  // only) or no local.
  auto forced = [&](const std::vector<const ast::Identifier*>& ids, bool context_forces) -> CompilerResult<bool> {
    if (kind != InstructionKind::Reassign) return false;
    for (const ast::Identifier* id : ids) {
      if (id == nullptr || (context_forces && b.is_context_identifier(id->base.node_id))) return true;
      auto r = b.resolve_identifier(id->name, convert_loc(id->base.loc), id->base.node_id);
      if (!r) return std::unexpected(std::move(r.error()));
      if (!std::holds_alternative<LocalBinding>(*r)) return true;
    }
    return false;
  };
  // An identifier element is stored by the Destructure itself unless forced through a temporary.
  auto direct = [&](const ast::Identifier& id, bool force) {
    return !force && (assignment_kind == AssignmentKind::Assignment || !b.is_context_identifier(id.base.node_id));
  };
  hir::Pattern pattern;
  const Loc pattern_at = pattern_loc(target);
  if (const auto* array = std::get_if<ast::ArrayPattern>(&target)) {
    std::vector<const ast::Identifier*> ids;
    for (const auto& element : array->elements) ids.push_back(element ? std::get_if<ast::Identifier>(&**element) : nullptr);
    auto force_result = forced(ids, true);
    if (!force_result) return std::unexpected(std::move(force_result.error()));
    const bool force = *force_result;
    hir::ArrayPattern items;
    items.loc = pattern_at;
    for (const auto& element : array->elements) {
      if (!element) {
        items.items.emplace_back(hir::Hole{});
        continue;
      }
      const ast::PatternLike& e = **element;
      const auto* rest = std::get_if<ast::RestElement>(&e);
      const ast::Identifier* id = std::get_if<ast::Identifier>(&e);
      if (rest != nullptr) id = std::get_if<ast::Identifier>(&*rest->argument);
      if (id != nullptr && direct(*id, force)) {
        const Loc at = rest != nullptr ? convert_loc(rest->base.loc) : pattern_loc(e);
        auto resolved = lower_assignment_identifier(b, at, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const auto* place = std::get_if<Place>(&*resolved)) {
          if (rest != nullptr) {
            items.items.emplace_back(hir::SpreadPlace{*place});
          } else {
            items.items.emplace_back(*place);
          }
        } else if (rest == nullptr) {
          items.items.emplace_back(hir::Hole{});
        }
        continue;
      }
      const Loc at = rest != nullptr ? convert_loc(rest->base.loc) : pattern_loc(e);
      const Place temp = promoted(at);
      if (rest != nullptr) {
        items.items.emplace_back(hir::SpreadPlace{temp});
        follow_ups.push_back({temp, &*rest->argument});
      } else {
        items.items.emplace_back(temp);
        follow_ups.push_back({temp, &e});
      }
    }
    pattern = std::move(items);
  } else {
    const auto& object = std::get<ast::ObjectPattern>(target);
    std::vector<const ast::Identifier*> ids;
    for (const auto& property : object.properties) {
      const auto* prop = std::get_if<ast::ObjectPatternProp>(&property);
      ids.push_back(prop ? std::get_if<ast::Identifier>(&*prop->value) : nullptr);
    }
    auto force_result = forced(ids, false);
    if (!force_result) return std::unexpected(std::move(force_result.error()));
    const bool force = *force_result;
    hir::ObjectPattern properties;
    properties.loc = pattern_at;
    auto global_skipped = [&](Loc at) -> Result {
      return record(b, ErrorCategory::Todo, "Expected reassignment of globals to enable forceTemporaries", at);
    };
    for (const auto& property : object.properties) {
      if (const auto* rest = std::get_if<ast::RestElement>(&property)) {
        const Loc at = convert_loc(rest->base.loc);
        const auto* id = std::get_if<ast::Identifier>(&*rest->argument);
        if (id == nullptr) {
          static constexpr std::array<std::string_view, 11> names{
              "unknown",     "ObjectPattern", "ArrayPattern", "AssignmentPattern", "unknown", "MemberExpression",
              "unknown",     "unknown",       "unknown",      "unknown",           "unknown"};
          if (auto r = record(b, ErrorCategory::Todo,
                              fmt::format("(BuildHIR::lowerAssignment) Handle {} rest element in ObjectPattern",
                                          names[rest->argument->index()]),
                              at);
              !r)
            return std::unexpected(std::move(r.error()));
          continue;
        }
        if (force || (assignment_kind == AssignmentKind::Destructure && b.is_context_identifier(id->base.node_id))) {
          const Place temp = promoted(at);
          properties.properties.emplace_back(hir::SpreadPlace{temp});
          follow_ups.push_back({temp, &*rest->argument});
          continue;
        }
        auto resolved = lower_assignment_identifier(b, at, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const auto* place = std::get_if<Place>(&*resolved)) {
          properties.properties.emplace_back(hir::SpreadPlace{*place});
        } else if (std::holds_alternative<TargetGlobal>(*resolved)) {
          if (auto r = global_skipped(at); !r) return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      const auto& prop = std::get<ast::ObjectPatternProp>(property);
      if (prop.computed) {
        if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerAssignment) Handle computed properties in ObjectPattern",
                            convert_loc(prop.base.loc));
            !r)
          return std::unexpected(std::move(r.error()));
        continue;
      }
      auto key = lower_property_key(*prop.key, false);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) continue;
      const ast::PatternLike& value_pattern = *prop.value;
      const Loc at = pattern_loc(value_pattern);
      const auto* id = std::get_if<ast::Identifier>(&value_pattern);
      if (id != nullptr && direct(*id, force)) {
        auto resolved = lower_assignment_identifier(b, at, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const auto* place = std::get_if<Place>(&*resolved)) {
          properties.properties.emplace_back(hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, *place});
        } else if (std::holds_alternative<TargetGlobal>(*resolved)) {
          if (auto r = global_skipped(at); !r) return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      const Place temp = promoted(at);
      properties.properties.emplace_back(hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, temp});
      follow_ups.push_back({temp, &value_pattern});
    }
    pattern = std::move(properties);
  }
  const Place destructured =
      lower_value_to_temporary(b, v::Destructure{hir::LValuePattern{std::move(pattern), kind}, value, loc});
  for (const FollowUp& f : follow_ups) {
    const Loc at = pattern_loc(*f.pattern);
    auto r = lower_assignment(at ? at : loc, kind, *f.pattern, f.temporary, assignment_kind);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return std::optional<Place>(destructured);
}

CompilerResult<std::optional<hir::ObjectPropertyKey>> Lowerer::lower_property_key(const ast::Expression& key,
                                                                                  bool computed) {
  using Key = std::optional<hir::ObjectPropertyKey>;
  if (const auto* s = std::get_if<ast::StringLiteral>(&key)) return Key(hir::ObjectPropertyKeyString{s->value});
  if (!computed) {
    if (const auto* id = std::get_if<ast::Identifier>(&key)) return Key(hir::ObjectPropertyKeyIdentifier{id->name});
    // The property name JavaScript itself gives the number (1e21 is "1e+21").
    if (const auto* n = std::get_if<ast::NumericLiteral>(&key)) {
      return Key(hir::ObjectPropertyKeyIdentifier{hir::format_js_number(n->precise_value())});
    }
    if (auto r = record(b, ErrorCategory::Todo, "Unsupported key type in ObjectExpression", std::nullopt); !r)
      return std::unexpected(std::move(r.error()));
    return Key();
  }
  auto place = lower_expression_to_temporary(key);
  if (!place) return std::unexpected(std::move(place.error()));
  return Key(hir::ObjectPropertyKeyComputed{*place});
}

PlaceResult Lowerer::assign_loop_left(const ast::ForInOfLeft& left, Place value, Loc left_loc,
                                      std::string_view statement, const std::optional<Place>& item) {
  CompilerResult<std::optional<Place>> stored = std::optional<Place>();
  if (item) {
    // Stored as a declared loop variable is: a `let` read through the store's own result.
    const Place read =
        lower_value_to_temporary(b, v::StoreLocal{hir::LValue{*item, InstructionKind::Let}, value, std::nullopt, left_loc});
    return lower_value_to_temporary(b, v::LoadLocal{read, left_loc});
  }
  if (const auto* decl = std::get_if<ast::VariableDeclaration>(&left)) {
    if (decl->declarations.size() != 1) {
      return fail_invariant(
          b, fmt::format("Expected only one declaration in {} init, got {}", statement, decl->declarations.size()),
          left_loc);
    }
    // A `var` head is a function-scoped binding like every other `var`.
    if (decl->kind == ast::VariableDeclarationKind::Var) {
      if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration",
                          convert_loc(decl->base.loc));
          !r)
        return std::unexpected(std::move(r.error()));
    }
    stored = lower_assignment(left_loc, InstructionKind::Let, decl->declarations.front().id, value,
                              AssignmentKind::Assignment);
  } else {
    stored = lower_assignment(left_loc, InstructionKind::Reassign, *std::get<ast::Box<ast::PatternLike>>(left), value,
                              AssignmentKind::Assignment);
  }
  if (!stored) return std::unexpected(std::move(stored.error()));
  const Place read = *stored ? **stored : value;
  return lower_value_to_temporary(b, v::LoadLocal{read, left_loc});
}

ValueResult Lowerer::reject(const ast::Expression& e, ErrorCategory category, std::string reason) {
  return reject_expression(b, e, category, std::move(reason));
}

std::optional<hir::BinaryOperator> convert_binary_operator(ast::BinaryOperator op) {
  using A = ast::BinaryOperator;
  using H = hir::BinaryOperator;
  switch (op) {
    case A::Add: return H::Add;
    case A::Sub: return H::Subtract;
    case A::Mul: return H::Multiply;
    case A::Div: return H::Divide;
    case A::Rem: return H::Remainder;
    case A::Exp: return H::Exponent;
    case A::Eq: return H::LooseEqual;
    case A::StrictEq: return H::StrictEqual;
    case A::Neq: return H::LooseNotEqual;
    case A::StrictNeq: return H::StrictNotEqual;
    case A::Lt: return H::Less;
    case A::Lte: return H::LessEqual;
    case A::Gt: return H::Greater;
    case A::Gte: return H::GreaterEqual;
    case A::Shl: return H::ShiftLeft;
    case A::Shr: return H::ShiftRight;
    case A::UShr: return H::UnsignedShiftRight;
    case A::BitOr: return H::BitwiseOr;
    case A::BitXor: return H::BitwiseXor;
    case A::BitAnd: return H::BitwiseAnd;
    case A::In: return H::In;
    case A::Instanceof: return H::InstanceOf;
    case A::Pipeline: return std::nullopt;
  }
  return std::nullopt;
}

ValueResult Lowerer::lower_logical(const ast::LogicalExpression& e, Loc loc) {
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock test_block = b.reserve(BlockKind::Value);
  const Place result = place_of(b.make_temporary(loc), loc);
  const Loc left_loc = expression_loc(*e.left);
  const Place left = place_of(b.make_temporary(left_loc), left_loc);
  auto consequent = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, left, std::nullopt, left.loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, left.loc};
  });
  auto alternate = b.enter_reserved(b.reserve(BlockKind::Value), [&]() -> CompilerResult<Terminal> {
    auto right = lower_expression_to_temporary(*e.right);
    if (!right) return std::unexpected(std::move(right.error()));
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, *right, std::nullopt, right->loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, right->loc};
  });
  hir::LogicalOperator op = hir::LogicalOperator::And;
  if (e.operator_ == ast::LogicalOperator::Or) op = hir::LogicalOperator::Or;
  if (e.operator_ == ast::LogicalOperator::NullishCoalescing) op = hir::LogicalOperator::NullishCoalescing;
  b.terminate_with_continuation(t::Logical{op, test_block.id, continuation.id, {}, loc}, test_block);
  auto left_value = lower_expression_to_temporary(*e.left);
  if (!left_value) return std::unexpected(std::move(left_value.error()));
  Instruction copy;
  copy.lvalue = left;
  copy.value = v::LoadLocal{*left_value, loc};
  copy.loc = loc;
  b.push(std::move(copy));
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  b.terminate_with_continuation(t::Branch{left, *consequent, *alternate, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, result.loc};
}

ValueResult Lowerer::lower_conditional(const ast::ConditionalExpression& e, Loc loc) {
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock test_block = b.reserve(BlockKind::Value);
  const Place result = place_of(b.make_temporary(loc), loc);
  auto branch = [&](const ast::Expression& arm) {
    const Loc arm_loc = expression_loc(arm);
    return b.enter_reserved(b.reserve(BlockKind::Value), [&]() -> CompilerResult<Terminal> {
      auto value = lower_expression_to_temporary(arm);
      if (!value) return std::unexpected(std::move(value.error()));
      lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, *value, std::nullopt, loc});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, arm_loc};
    });
  };
  auto consequent = branch(*e.consequent);
  auto alternate = branch(*e.alternate);
  b.terminate_with_continuation(t::Ternary{test_block.id, continuation.id, {}, loc}, test_block);
  auto test = lower_expression_to_temporary(*e.test);
  if (!test) return std::unexpected(std::move(test.error()));
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  b.terminate_with_continuation(t::Branch{*test, *consequent, *alternate, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, result.loc};
}

ValueResult Lowerer::lower_sequence(const ast::Expression& whole, const ast::SequenceExpression& e, Loc loc) {
  if (e.expressions.empty()) {
    return reject(whole, ErrorCategory::Syntax, "Expected sequence expression to have at least one expression");
  }
  const WipBlock continuation = b.reserve(b.current_kind());
  const Place result = place_of(b.make_temporary(loc), loc);
  auto block = b.enter(BlockKind::Sequence, [&]() -> CompilerResult<Terminal> {
    Place last;
    for (const auto& item : e.expressions) {
      auto p = lower_expression_to_temporary(item);
      if (!p) return std::unexpected(std::move(p.error()));
      last = *p;
    }
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, last, std::nullopt, loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, loc};
  });
  if (!block) return std::unexpected(std::move(block.error()));
  b.terminate_with_continuation(t::Sequence{*block, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, loc};
}

// The member's read value; the object's place goes to `object_out`.
ValueResult Lowerer::lower_member(const ast::MemberExpression& e, std::optional<Place>* object_out) {
  auto lowered = lower_member_expression(*this, e);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  if (object_out) *object_out = lowered->object;
  return std::move(lowered->value);
}

ValueResult Lowerer::lower_call(const ast::CallExpression& e, Loc loc) {
  const ast::Expression& callee_node = unwrap_callee(*e.callee);
  if (const auto* member = std::get_if<ast::MemberExpression>(&callee_node)) {
    std::optional<Place> receiver;
    auto load = lower_member(*member, &receiver);
    if (!load) return std::unexpected(std::move(load.error()));
    const Place property = lower_value_to_temporary(b, std::move(*load));
    auto args = lower_call_arguments(e.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    return v::MethodCall{*receiver, property, std::move(*args), loc};
  }
  // `(a?.b)()`: the chain ends at the parentheses, and the call keeps `a` as its receiver.
  if (const auto* optional = std::get_if<ast::OptionalMemberExpression>(&callee_node)) {
    auto lowered = lower_optional_member_expression(*this, *optional, std::nullopt);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    auto args = lower_call_arguments(e.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    return v::MethodCall{lowered->first, lowered->second, std::move(*args), loc};
  }
  auto callee = lower_expression_to_temporary(*e.callee);
  if (!callee) return std::unexpected(std::move(callee.error()));
  auto args = lower_call_arguments(e.arguments);
  if (!args) return std::unexpected(std::move(args.error()));
  return v::CallExpression{*callee, std::move(*args), loc};
}

ValueResult Lowerer::lower_assignment_expression(const ast::Expression& whole, const ast::AssignmentExpression& e,
                                                 Loc loc) {
  using Op = ast::AssignmentOperator;
  if (e.operator_ == Op::OrAssign || e.operator_ == Op::AndAssign || e.operator_ == Op::NullishAssign) {
    return reject(whole, ErrorCategory::Todo, "Logical assignment operators (||=, &&=, ?" "?=) are not yet supported");
  }
  const ast::PatternLike& target = *e.left;
  if (e.operator_ != Op::Assign) {
    static constexpr std::array<hir::BinaryOperator, 12> ops{
        hir::BinaryOperator::Add,        hir::BinaryOperator::Subtract,  hir::BinaryOperator::Multiply,
        hir::BinaryOperator::Divide,     hir::BinaryOperator::Remainder, hir::BinaryOperator::Exponent,
        hir::BinaryOperator::ShiftLeft,  hir::BinaryOperator::ShiftRight, hir::BinaryOperator::UnsignedShiftRight,
        hir::BinaryOperator::BitwiseOr,  hir::BinaryOperator::BitwiseXor, hir::BinaryOperator::BitwiseAnd};
    const hir::BinaryOperator op = ops[static_cast<std::size_t>(e.operator_) - 1];
    if (const auto* id = std::get_if<ast::Identifier>(&target)) {
      auto left = lower_identifier(*id);
      if (!left) return std::unexpected(std::move(left.error()));
      const Place current = b.is_context_identifier(id->base.node_id)
                                ? lower_value_to_temporary(b, v::LoadContext{*left, left->loc})
                                : lower_value_to_temporary(b, v::LoadLocal{*left, left->loc});
      auto right = lower_expression_to_temporary(*e.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const Place combined = lower_value_to_temporary(b, v::BinaryExpression{op, current, *right, loc});
      auto stored = lower_assignment(loc, InstructionKind::Reassign, target, combined, AssignmentKind::Assignment);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!*stored) return v::LoadLocal{combined, loc};
      return v::LoadLocal{**stored, (*stored)->loc};
    }
    if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
      std::optional<Place> object;
      const Loc member_loc = convert_loc(member->base.loc);
      auto load = lower_member(*member, &object);
      if (!load) return std::unexpected(std::move(load.error()));
      const auto* computed = std::get_if<v::ComputedLoad>(&*load);
      const auto* named = std::get_if<v::PropertyLoad>(&*load);
      std::optional<Place> key = computed ? std::optional<Place>(computed->property) : std::nullopt;
      std::optional<hir::PropertyLiteral> name = named ? std::optional(named->property) : std::nullopt;
      const Place current = lower_value_to_temporary(b, std::move(*load));
      auto right = lower_expression_to_temporary(*e.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const Place combined = lower_value_to_temporary(b, v::BinaryExpression{op, current, *right, member_loc});
      if (name) return v::PropertyStore{*object, *name, combined, member_loc};
      if (key) return v::ComputedStore{*object, *key, combined, member_loc};
      return v::LoadLocal{combined, member_loc};
    }
    return reject(whole, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Handle complex assignment targets");
  }
  if (const auto* id = std::get_if<ast::Identifier>(&target)) {
    auto value = lower_expression_to_temporary(*e.right);
    if (!value) return std::unexpected(std::move(value.error()));
    const Loc target_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, target_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      if (local->binding_kind == BindingKind::Const) {
        if (auto r = record(b, ErrorCategory::Syntax, "Cannot reassign a `const` variable", target_loc,
                            fmt::format("`{}` is declared as const", id->name));
            !r)
          return std::unexpected(std::move(r.error()));
        return v::UnsupportedNode{"Identifier", to_value(ast::json::write_expression(whole)), target_loc};
      }
      const Place place = place_of(local->identifier, target_loc);
      const Place stored =
          b.is_context_identifier(id->base.node_id)
              ? lower_value_to_temporary(b, v::StoreContext{hir::LValue{place, InstructionKind::Reassign}, *value, target_loc})
              : lower_value_to_temporary(
                    b, v::StoreLocal{hir::LValue{place, InstructionKind::Reassign}, *value, std::nullopt, target_loc});
      return v::LoadLocal{stored, stored.loc};
    }
    const Place stored = lower_value_to_temporary(b, v::StoreGlobal{id->name, *value, target_loc});
    return v::LoadLocal{stored, stored.loc};
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
    auto value = lower_expression_to_temporary(*e.right);
    if (!value) return std::unexpected(std::move(value.error()));
    auto object = lower_expression_to_temporary(*member->object);
    if (!object) return std::unexpected(std::move(object.error()));
    const Loc member_loc = convert_loc(member->base.loc);
    const ast::Expression& property = *member->property;
    Place stored;
    if (const auto* num = std::get_if<ast::NumericLiteral>(&property)) {
      stored = lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{num->precise_value()}, *value, member_loc});
    } else if (const auto* name = std::get_if<ast::Identifier>(&property); name && !member->computed) {
      stored = lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{name->name}, *value, member_loc});
    } else {
      auto key = lower_expression_to_temporary(property);
      if (!key) return std::unexpected(std::move(key.error()));
      stored = lower_value_to_temporary(b, v::ComputedStore{*object, *key, *value, member_loc});
    }
    return v::LoadLocal{stored, stored.loc};
  }
  auto value = lower_expression_to_temporary(*e.right);
  if (!value) return std::unexpected(std::move(value.error()));
  const bool pattern = std::holds_alternative<ast::ObjectPattern>(target) || std::holds_alternative<ast::ArrayPattern>(target);
  auto stored = lower_assignment(pattern_loc(target), InstructionKind::Reassign, target, *value,
                                 pattern ? AssignmentKind::Destructure : AssignmentKind::Assignment);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return v::LoadLocal{**stored, (*stored)->loc};
  return v::LoadLocal{*value, loc};
}

ValueResult Lowerer::lower_update(const ast::Expression& whole, const ast::UpdateExpression& e, Loc loc) {
  const hir::UpdateOperator op =
      e.operator_ == ast::UpdateOperator::Increment ? hir::UpdateOperator::Increment : hir::UpdateOperator::Decrement;
  if (const auto* id = std::get_if<ast::Identifier>(&*e.argument)) {
    if (b.is_context_identifier(id->base.node_id)) {
      return reject(whole, ErrorCategory::Todo,
                    "(BuildHIR::lowerExpression) Handle UpdateExpression to variables captured within lambdas.");
    }
    const Loc id_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, id_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      const Place place = place_of(local->identifier, id_loc);
      if (e.prefix) return v::PrefixUpdate{place, op, place, loc};
      return v::PostfixUpdate{place, op, place, loc};
    }
    if (std::holds_alternative<hir::binding::Global>(std::get<NonLocalBinding>(*resolved))) {
      return reject(whole, ErrorCategory::Todo, "UpdateExpression where argument is a global is not yet supported");
    }
    return reject(whole, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Support UpdateExpression where argument is a global");
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&*e.argument)) {
    std::optional<Place> object;
    const Loc member_loc = convert_loc(member->base.loc);
    auto load = lower_member(*member, &object);
    if (!load) return std::unexpected(std::move(load.error()));
    const auto* computed = std::get_if<v::ComputedLoad>(&*load);
    const auto* named = std::get_if<v::PropertyLoad>(&*load);
    if (!computed && !named) return reject(whole, ErrorCategory::Todo, "UpdateExpression with unsupported argument type");
    std::optional<Place> key = computed ? std::optional<Place>(computed->property) : std::nullopt;
    std::optional<hir::PropertyLiteral> name = named ? std::optional(named->property) : std::nullopt;
    const Place loaded = lower_value_to_temporary(b, std::move(*load));
    // Convert the old value to a number first, so "5"++ gives 6 and the postfix value is a number.
    const Place previous = lower_value_to_temporary(b, v::UnaryExpression{hir::UnaryOperator::Plus, loaded, member_loc});
    const Place one = lower_value_to_temporary(b, v::Primitive{1.0, std::nullopt});
    const Place updated = lower_value_to_temporary(
        b, v::BinaryExpression{op == hir::UpdateOperator::Increment ? hir::BinaryOperator::Add : hir::BinaryOperator::Subtract,
                               previous, one, member_loc});
    const Place stored = name ? lower_value_to_temporary(b, v::PropertyStore{*object, *name, updated, member_loc})
                              : lower_value_to_temporary(b, v::ComputedStore{*object, *key, updated, member_loc});
    const Place result = e.prefix ? stored : previous;
    return v::LoadLocal{result, result.loc};
  }
  return reject(whole, ErrorCategory::Todo, "UpdateExpression with unsupported argument type");
}

ValueResult Lowerer::lower_expression(const ast::Expression& expression) {
  const Loc loc = expression_loc(expression);
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  auto to_temp = [&](const ast::Expression& e) { return lower_expression_to_temporary(e); };
  return ast::visit_node(
      Overload{
          [&](const ast::Identifier& id) -> ValueResult {
            auto place = lower_identifier(id);
            if (!place) return std::unexpected(std::move(place.error()));
            if (b.is_context_identifier(id.base.node_id)) return v::LoadContext{*place, loc};
            return v::LoadLocal{*place, loc};
          },
          [&](const ast::StringLiteral& s) -> ValueResult { return v::Primitive{s.value, loc}; },
          [&](const ast::NumericLiteral& n) -> ValueResult { return v::Primitive{n.precise_value(), loc}; },
          [&](const ast::BooleanLiteral& n) -> ValueResult { return v::Primitive{n.value, loc}; },
          [&](const ast::NullLiteral&) -> ValueResult { return v::Primitive{hir::NullValue{}, loc}; },
          [&](const ast::RegExpLiteral& r) -> ValueResult { return v::RegExpLiteral{r.pattern, r.flags, loc}; },
          [&](const ast::TemplateLiteral& tl) -> ValueResult {
            std::vector<Place> subexprs;
            for (const auto& e : tl.expressions) {
              auto p = to_temp(e);
              if (!p) return std::unexpected(std::move(p.error()));
              subexprs.push_back(*p);
            }
            std::vector<hir::TemplateQuasi> quasis;
            for (const auto& q : tl.quasis) quasis.push_back({q.value.raw, q.value.cooked});
            return v::TemplateLiteral{std::move(subexprs), std::move(quasis), loc};
          },
          [&](const ast::BinaryExpression& e) -> ValueResult {
            const auto op = convert_binary_operator(e.operator_);
            if (!op) return reject(expression, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Pipe operator not supported");
            auto left = to_temp(*e.left);
            if (!left) return std::unexpected(std::move(left.error()));
            auto right = to_temp(*e.right);
            if (!right) return std::unexpected(std::move(right.error()));
            return v::BinaryExpression{*op, *left, *right, loc};
          },
          [&](const ast::UnaryExpression& e) -> ValueResult {
            using U = ast::UnaryOperator;
            if (e.operator_ == U::Throw) return reject(expression, ErrorCategory::Todo, "throw expressions are not supported");
            if (e.operator_ == U::Delete) {
              const auto* member = std::get_if<ast::MemberExpression>(&*e.argument);
              if (member == nullptr) return reject(expression, ErrorCategory::Syntax, "Only object properties can be deleted");
              auto object = to_temp(*member->object);
              if (!object) return std::unexpected(std::move(object.error()));
              if (member->computed) {
                auto key = to_temp(*member->property);
                if (!key) return std::unexpected(std::move(key.error()));
                return v::ComputedDelete{*object, *key, loc};
              }
              if (const auto* name = std::get_if<ast::Identifier>(&*member->property)) {
                return v::PropertyDelete{*object, hir::PropertyLiteral{name->name}, loc};
              }
              return reject(expression, ErrorCategory::Todo, "Unsupported delete target");
            }
            auto value = to_temp(*e.argument);
            if (!value) return std::unexpected(std::move(value.error()));
            static constexpr std::array<hir::UnaryOperator, 6> ops{hir::UnaryOperator::Minus,  hir::UnaryOperator::Plus,
                                                                   hir::UnaryOperator::Not,    hir::UnaryOperator::BitwiseNot,
                                                                   hir::UnaryOperator::TypeOf, hir::UnaryOperator::Void};
            return v::UnaryExpression{ops[static_cast<std::size_t>(e.operator_)], *value, loc};
          },
          [&](const ast::LogicalExpression& e) -> ValueResult { return lower_logical(e, loc); },
          [&](const ast::ConditionalExpression& e) -> ValueResult { return lower_conditional(e, loc); },
          [&](const ast::SequenceExpression& e) -> ValueResult { return lower_sequence(expression, e, loc); },
          [&](const ast::CallExpression& e) -> ValueResult { return lower_call(e, loc); },
          [&](const ast::NewExpression& e) -> ValueResult {
            auto callee = to_temp(*e.callee);
            if (!callee) return std::unexpected(std::move(callee.error()));
            auto args = lower_call_arguments(e.arguments);
            if (!args) return std::unexpected(std::move(args.error()));
            return v::NewExpression{*callee, std::move(*args), loc};
          },
          [&](const ast::MemberExpression& e) -> ValueResult { return lower_member(e, nullptr); },
          [&](const ast::AssignmentExpression& e) -> ValueResult { return lower_assignment_expression(expression, e, loc); },
          [&](const ast::UpdateExpression& e) -> ValueResult { return lower_update(expression, e, loc); },
          [&](const ast::ArrayExpression& e) -> ValueResult {
            std::vector<hir::ArrayElement> elements;
            for (const auto& element : e.elements) {
              if (!element) {
                elements.emplace_back(hir::Hole{});
              } else if (const auto* spread = std::get_if<ast::SpreadElement>(&**element)) {
                auto p = to_temp(*spread->argument);
                if (!p) return std::unexpected(std::move(p.error()));
                elements.emplace_back(hir::SpreadPlace{*p});
              } else {
                auto p = to_temp(**element);
                if (!p) return std::unexpected(std::move(p.error()));
                elements.emplace_back(*p);
              }
            }
            return v::ArrayExpression{std::move(elements), loc};
          },
          [&](const ast::ObjectExpression& e) -> ValueResult {
            std::vector<hir::ObjectPropertyOrSpread> properties;
            for (const auto& property : e.properties) {
              if (const auto* prop = std::get_if<ast::ObjectProperty>(&property)) {
                auto key = lower_property_key(*prop->key, prop->computed);
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) continue;
                auto value = to_temp(*prop->value);
                if (!value) return std::unexpected(std::move(value.error()));
                properties.emplace_back(hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, *value});
              } else if (const auto* spread = std::get_if<ast::SpreadElement>(&property)) {
                auto value = to_temp(*spread->argument);
                if (!value) return std::unexpected(std::move(value.error()));
                properties.emplace_back(hir::SpreadPlace{*value});
              } else {
                auto method = lower_object_method(*std::get<ast::Box<ast::ObjectMethod>>(property));
                if (!method) return std::unexpected(std::move(method.error()));
                if (*method) properties.emplace_back(std::move(**method));
              }
            }
            return v::ObjectExpression{std::move(properties), loc};
          },
          [&](const ast::AwaitExpression& e) -> ValueResult {
            auto value = to_temp(*e.argument);
            if (!value) return std::unexpected(std::move(value.error()));
            return v::Await{*value, loc};
          },
          [&](const ast::MetaProperty& e) -> ValueResult {
            if (e.meta->name == "import" && e.property->name == "meta") return v::MetaProperty{"import", "meta", loc};
            return reject(expression, ErrorCategory::Todo,
                          "(BuildHIR::lowerExpression) Handle MetaProperty expressions other than import.meta");
          },
          [&](const ast::SpreadElement& e) -> ValueResult { return lower_expression(*e.argument); },
          [&](const ast::ArrowFunctionExpression&) -> ValueResult { return lower_function(expression); },
          [&](const ast::FunctionExpression&) -> ValueResult { return lower_function(expression); },
          [&](const ast::ParenthesizedExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::TSNonNullExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::TSInstantiationExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::OptionalMemberExpression& e) -> ValueResult {
            auto lowered = lower_optional_member_expression(*this, e, std::nullopt);
            if (!lowered) return std::unexpected(std::move(lowered.error()));
            return v::LoadLocal{lowered->second, lowered->second.loc};
          },
          [&](const ast::OptionalCallExpression& e) -> ValueResult {
            return lower_optional_call_expression(*this, e, std::nullopt);
          },
          [&](const ast::JSXElement& e) -> ValueResult { return lower_jsx_element(*this, e); },
          [&](const ast::JSXFragment& e) -> ValueResult { return lower_jsx_fragment(*this, e); },
          [&](const ast::TaggedTemplateExpression& e) -> ValueResult { return lower_tagged_template(*this, expression, e); },
          [&](const ast::TSAsExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TSSatisfiesExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TSTypeAssertion&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TypeCastExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const auto&) -> ValueResult {
            return reject(expression, ErrorCategory::Todo,
                          fmt::format("(BuildHIR::lowerExpression) Handle {} expressions", expression_type_name(expression)));
          },
      },
      expression);
}

// ---- nested functions

struct FunctionParts {
  const std::vector<ast::PatternLike>* params = nullptr;
  const ast::BlockStatement* block_body = nullptr;
  const ast::Expression* expression_body = nullptr;
  std::optional<std::string> id;
  bool generator = false;
  bool is_async = false;
  const ast::BaseNode* base = nullptr;
};

FunctionParts parts_of(FunctionNode node) {
  FunctionParts parts;
  ast::visit_node(Overload{
                 [&](const ast::FunctionDeclaration* f) {
                   parts = {&f->params, &f->body, nullptr, f->id ? std::optional(f->id->name) : std::nullopt,
                            f->generator, f->is_async, &f->base};
                 },
                 [&](const ast::FunctionExpression* f) {
                   parts = {&f->params, &f->body, nullptr, f->id ? std::optional(f->id->name) : std::nullopt,
                            f->generator, f->is_async, &f->base};
                 },
                 [&](const ast::ArrowFunctionExpression* f) {
                   parts = {&f->params, nullptr, nullptr, std::nullopt, f->generator, f->is_async, &f->base};
                   if (const auto* block = std::get_if<ast::BlockStatement>(&*f->body)) {
                     parts.block_body = block;
                   } else {
                     parts.expression_body = &*std::get<ast::Box<ast::Expression>>(*f->body);
                   }
                 },
             },
             node);
  return parts;
}

struct InnerInputs {
  // The compilation's tables, shared by every lowering in it.
  NameTables& tables;
  CapturedContext captured;
  AstScopeId function_scope;
  AstScopeId component_scope;
  bool is_outermost = false;
};

CompilerResult<hir::HirFunction> lower_inner(Shared& shared, const FunctionParts& parts, const ScopeInfo& scope_info,
                                        Environment& env, InnerInputs inputs);

// The scopes a function in `function_scope` captures from: from its parent scope up to the
// compiled function's scope, or to the root when that is not on the way. A nested function
// walks only up to the function it is made in, whose chain the lowering keeps in `shared`;
// functions nested N deep would otherwise each walk N scopes. Made for one nested function's
// lowering: its scopes are on the chain until it ends.
class CaptureScopes {
 public:
  CaptureScopes(Shared& shared, const ScopeInfo& info, AstScopeId function_scope, AstScopeId enclosing_scope,
                AstScopeId component_scope)
      : shared_(shared), previous_of_(shared.chain_of) {
    if (function_scope.value >= info.scopes.size()) return;
    std::optional<AstScopeId> scope = info.scopes[function_scope.value].parent;
    bool reached = false;
    std::vector<AstScopeId> walked;
    for (std::size_t steps = 0; scope && scope->value < info.scopes.size() && steps <= info.scopes.size(); ++steps) {
      if (shared.chain_of && *scope == enclosing_scope && *shared.chain_of == enclosing_scope) {
        reached = true;
        break;
      }
      walked.push_back(*scope);
      if (*scope == component_scope) break;
      scope = info.scopes[scope->value].parent;
    }
    if (reached) {
      for (auto id : walked)
        if (shared.chain.insert(id).second) added_.push_back(id);
      if (shared.chain.insert(function_scope).second) own_added_ = true;
      // The chain now holds the function's own scope too, which its own capture test leaves out.
      own_ = function_scope;
      shared.chain_of = function_scope;
    } else {
      fallback_.insert(walked.begin(), walked.end());
      shared.chain_of = std::nullopt;
    }
    on_chain_ = reached;
  }
  ~CaptureScopes() {
    for (auto id : added_) shared_.chain.erase(id);
    if (own_added_) shared_.chain.erase(*own_);
    shared_.chain_of = previous_of_;
  }
  CaptureScopes(const CaptureScopes&) = delete;
  CaptureScopes& operator=(const CaptureScopes&) = delete;

  // Whether a binding of `scope` is captured from outside the function.
  bool contains(AstScopeId scope) const {
    if (!on_chain_) return fallback_.contains(scope);
    return shared_.chain.contains(scope) && !(own_added_ && scope == *own_);
  }

 private:
  Shared& shared_;
  std::optional<AstScopeId> previous_of_;
  std::vector<AstScopeId> added_;
  std::optional<AstScopeId> own_;
  bool own_added_ = false;
  bool on_chain_ = false;
  std::unordered_set<AstScopeId> fallback_;
};

// The outer bindings the function in [start, end) (or holding the given reference keys) reads,
// each once with its earliest reference, in order of those references.
CapturedContext gather_captured_context(const Shared& shared, const ScopeInfo& info, AstScopeId function_scope,
                                        const CaptureScopes& pure_scopes, std::uint32_t start, std::uint32_t end,
                                        const std::unordered_set<std::uint32_t>* keys) {
  CapturedContext captured;
  if (function_scope.value >= info.scopes.size()) return captured;
  if (!info.scopes[function_scope.value].parent) return captured;
  auto counts = [&](std::uint32_t node_id, BindingId binding, std::uint32_t entry_start,
                    const identifier_loc_index::IdentifierLocEntry* entry) {
    const auto& data = info.bindings[binding.value];
    if (data.declaration_start && node_id == *data.declaration_start) return false;
    if (entry != nullptr && (entry->is_declaration_name || entry->in_type_annotation)) return false;
    if (is_type_declaration(data.declaration_type)) return false;
    // A named function expression's own name is loaded by name, never captured (see
    // HirBuilder::resolve_identifier).
    if (data.declaration_type == "FunctionExpression") return false;
    if (!pure_scopes.contains(data.scope)) return false;
    return !(data.declaration_start && entry_start == *data.declaration_start);
  };
  auto location = [](const identifier_loc_index::IdentifierLocEntry* entry) -> Loc {
    if (entry == nullptr) return std::nullopt;
    return entry->opening_element_loc ? Loc(entry->opening_element_loc) : Loc(entry->loc);
  };
  auto lookup = [&](std::uint32_t node_id) -> const identifier_loc_index::IdentifierLocEntry* {
    if (shared.index == nullptr) return nullptr;
    auto it = shared.index->find(node_id);
    return it == shared.index->end() ? nullptr : &it->second;
  };
  if (keys == nullptr) {
    // Records in start order: the first counted reference of a binding is its earliest.
    auto [first, last] = shared.in_range(start, end);
    for (auto it = first; it != last; ++it) {
      const auto* entry = lookup(it->node_id);
      if (!counts(it->node_id, it->binding, it->start, entry)) continue;
      if (!captured.contains(it->binding)) captured.insert_or_assign(it->binding, location(entry));
    }
    return captured;
  }
  struct Earliest {
    std::uint32_t start;
    Loc loc;
  };
  support::OrderedMap<BindingId, Earliest> found;
  for (const auto& [node_id, binding] : info.reference_to_binding) {
    if (!keys->contains(node_id)) continue;
    const auto* entry = lookup(node_id);
    const std::uint32_t entry_start = entry ? entry->start : 0;
    if (!counts(node_id, binding, entry_start, entry)) continue;
    auto it = found.find(binding);
    if (it == found.end()) {
      found.insert_or_assign(binding, Earliest{entry_start, location(entry)});
    } else if (entry_start < it->second.start) {
      it.value() = Earliest{entry_start, location(entry)};
    }
  }
  std::vector<std::pair<BindingId, Earliest>> sorted(found.begin(), found.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& c) { return a.second.start < c.second.start; });
  for (auto& [binding, earliest] : sorted) captured.insert_or_assign(binding, earliest.loc);
  return captured;
}

// Reference keys inside a function without positions (generated code): the identifiers at the
// positions a read can take. Iterative, since generated code can nest deeply too.
using KeyItem =
    std::variant<const ast::Expression*, const ast::Statement*, const ast::JSXElement*, const ast::JSXFragment*>;

void collect_reference_keys(KeyItem root, std::unordered_set<std::uint32_t>& keys) {
  std::vector<KeyItem> stack{root};
  auto push = [&](const ast::Expression& e) { stack.emplace_back(&e); };
  auto push_container = [&](const ast::JSXExpressionContainer& c) {
    if (const auto* inner = std::get_if<ast::Box<ast::Expression>>(&c.expression)) push(**inner);
  };
  while (!stack.empty()) {
    const KeyItem item = stack.back();
    stack.pop_back();
    if (const auto* const* sp = std::get_if<const ast::Statement*>(&item)) {
      const auto* known = known_of(**sp);
      if (known == nullptr) continue;
      ast::visit_node(Overload{
                     [&](const ast::BlockStatement& s) {
                       for (const auto& inner : s.body) stack.emplace_back(&inner);
                     },
                     [&](const ast::ReturnStatement& s) {
                       if (s.argument) push(**s.argument);
                     },
                     [&](const ast::IfStatement& s) {
                       push(*s.test);
                       stack.emplace_back(&*s.consequent);
                       if (s.alternate) stack.emplace_back(&**s.alternate);
                     },
                     [&](const ast::ThrowStatement& s) { push(*s.argument); },
                     [&](const ast::ExpressionStatement& s) { push(*s.expression); },
                     [&](const ast::VariableDeclaration& s) {
                       for (const auto& d : s.declarations)
                         if (d.init) push(**d.init);
                     },
                     [&](const auto&) {},
                 },
                 *known);
      continue;
    }
    if (const auto* const* ep = std::get_if<const ast::JSXElement*>(&item)) {
      const ast::JSXElement& el = **ep;
      if (const auto* tag = std::get_if<ast::JSXIdentifier>(&el.opening_element.name); tag && tag->base.node_id) {
        keys.insert(*tag->base.node_id);
      }
      for (const auto& attribute : el.opening_element.attributes) {
        if (const auto* spread = std::get_if<ast::JSXSpreadAttribute>(&attribute)) {
          push(*spread->argument);
        } else if (const auto& a = std::get<ast::JSXAttribute>(attribute); a.value) {
          if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&*a.value)) push_container(*c);
        }
      }
      for (const auto& child : el.children) {
        if (const auto* inner = std::get_if<ast::Box<ast::JSXElement>>(&child)) stack.emplace_back(&**inner);
        if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&child)) push_container(*c);
        if (const auto* spread = std::get_if<ast::JSXSpreadChild>(&child)) push(*spread->expression);
      }
      continue;
    }
    if (const auto* const* fp = std::get_if<const ast::JSXFragment*>(&item)) {
      for (const auto& child : (*fp)->children) {
        if (const auto* inner = std::get_if<ast::Box<ast::JSXElement>>(&child)) stack.emplace_back(&**inner);
        if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&child)) push_container(*c);
      }
      continue;
    }
    const ast::Expression* e = std::get<const ast::Expression*>(item);
    ast::visit_node(Overload{
                   [&](const ast::Identifier& id) {
                     if (id.base.node_id) keys.insert(*id.base.node_id);
                   },
                   [&](const ast::CallExpression& c) {
                     push(*c.callee);
                     for (const auto& a : c.arguments) push(a);
                   },
                   [&](const ast::OptionalCallExpression& c) {
                     push(*c.callee);
                     for (const auto& a : c.arguments) push(a);
                   },
                   [&](const ast::NewExpression& c) {
                     push(*c.callee);
                     for (const auto& a : c.arguments) push(a);
                   },
                   [&](const ast::MemberExpression& m) { push(*m.object); },
                   [&](const ast::OptionalMemberExpression& m) { push(*m.object); },
                   [&](const ast::UnaryExpression& u) { push(*u.argument); },
                   [&](const ast::UpdateExpression& u) { push(*u.argument); },
                   [&](const ast::SpreadElement& u) { push(*u.argument); },
                   [&](const ast::ParenthesizedExpression& u) { push(*u.expression); },
                   [&](const ast::TypeCastExpression& u) { push(*u.expression); },
                   [&](const ast::BinaryExpression& x) {
                     push(*x.left);
                     push(*x.right);
                   },
                   [&](const ast::LogicalExpression& x) {
                     push(*x.left);
                     push(*x.right);
                   },
                   [&](const ast::ConditionalExpression& c) {
                     push(*c.test);
                     push(*c.consequent);
                     push(*c.alternate);
                   },
                   [&](const ast::AssignmentExpression& a) { push(*a.right); },
                   [&](const ast::SequenceExpression& s) {
                     for (const auto& x : s.expressions) push(x);
                   },
                   [&](const ast::TemplateLiteral& s) {
                     for (const auto& x : s.expressions) push(x);
                   },
                   [&](const ast::ArrayExpression& a) {
                     for (const auto& x : a.elements)
                       if (x) push(**x);
                   },
                   [&](const ast::ObjectExpression& o) {
                     for (const auto& p : o.properties) {
                       if (const auto* prop = std::get_if<ast::ObjectProperty>(&p)) push(*prop->value);
                       if (const auto* spread = std::get_if<ast::SpreadElement>(&p)) push(*spread->argument);
                     }
                   },
                   [&](const ast::ArrowFunctionExpression& f) {
                     if (const auto* block = std::get_if<ast::BlockStatement>(&*f.body)) {
                       for (const auto& s : block->body) stack.emplace_back(&s);
                     } else {
                       push(*std::get<ast::Box<ast::Expression>>(*f.body));
                     }
                   },
                   [&](const ast::FunctionExpression& f) {
                     for (const auto& s : f.body.body) stack.emplace_back(&s);
                   },
                   [&](const ast::JSXElement& el) { stack.emplace_back(&el); },
                   [&](const ast::JSXFragment& f) { stack.emplace_back(&f); },
                   [&](const auto&) {},
               },
               *e);
  }
}

void collect_expression_reference_keys(const ast::Expression& root, std::unordered_set<std::uint32_t>& keys) {
  collect_reference_keys(&root, keys);
}
void collect_statement_reference_keys(const ast::Statement& root, std::unordered_set<std::uint32_t>& keys) {
  collect_reference_keys(&root, keys);
}

// The function's own scope; for a function without positions, the first unclaimed function scope
// below the enclosing one that declares its parameter names.
AstScopeId function_scope_of(HirBuilder& b, const ast::BaseNode& base, const std::vector<ast::PatternLike>& params,
                             bool search) {
  const ScopeInfo& info = b.scope_info;
  if (auto scope = info.resolve_scope_for_node(base.node_id)) return *scope;
  if (!search || base.start.value_or(0) < base.end.value_or(0)) return info.program_scope;
  std::unordered_set<AstScopeId> owned;
  for (const auto& [node, scope] : info.node_to_scope) owned.insert(scope);
  std::vector<std::string_view> names;
  for (const auto& p : params) {
    if (const auto* id = std::get_if<ast::Identifier>(&p)) names.push_back(id->name);
  }
  std::vector<bool> below(info.scopes.size(), false);
  if (b.function_scope().value < below.size()) below[b.function_scope().value] = true;
  for (const auto& scope : info.scopes) {
    if (scope.parent && scope.parent->value < below.size() && below[scope.parent->value]) below[scope.id.value] = true;
  }
  for (const auto& scope : info.scopes) {
    if (!below[scope.id.value] || scope.kind != ast::scope::ScopeKind::Function) continue;
    if (owned.contains(scope.id) || b.claimed_function_scopes().contains(scope.id)) continue;
    bool all = true;
    for (auto name : names) all = all && scope.bindings.contains(std::string(name));
    if (!all) continue;
    b.claimed_function_scopes().insert(scope.id);
    return scope.id;
  }
  return info.program_scope;
}

// Lowers a nested function with a builder of its own on the shared tables: the context identifiers
// it adds go when it ends, and all it added goes when it fails.
CompilerResult<hir::FunctionId> lower_nested(Lowerer& l, const FunctionParts& parts, AstScopeId scope,
                                             const std::unordered_set<std::uint32_t>* keys) {
  HirBuilder& b = l.b;
  const std::uint32_t start = parts.base->start.value_or(0);
  const std::uint32_t end = parts.base->end.value_or(0);
  CapturedContext captured = b.context();
  const CaptureScopes capture_scopes(l.shared, b.scope_info, scope, b.function_scope(), b.component_scope());
  for (const auto& [binding, loc] : gather_captured_context(l.shared, b.scope_info, scope, capture_scopes, start, end, keys)) {
    captured.insert_or_assign(binding, loc);
  }
  NameTables& tables = b.tables();
  const NameTables::Mark mark = tables.mark();
  InnerInputs inputs{tables, std::move(captured), scope, b.component_scope(), false};
  auto inner = lower_inner(l.shared, parts, b.scope_info, b.env, std::move(inputs));
  if (!inner) {
    tables.undo_to(mark);
    return std::unexpected(std::move(inner.error()));
  }
  tables.drop_context_since(mark);
  return b.env.functions.push(std::move(*inner));
}

ValueResult Lowerer::lower_function(const ast::Expression& expression) {
  FunctionParts parts;
  hir::FunctionExpressionType type = hir::FunctionExpressionType::ArrowFunctionExpression;
  if (const auto* arrow = ast::node_if<ast::ArrowFunctionExpression>(&expression)) {
    parts = parts_of(arrow);
  } else if (const auto* fn = ast::node_if<ast::FunctionExpression>(&expression)) {
    parts = parts_of(fn);
    type = hir::FunctionExpressionType::FunctionExpression;
  } else {
    CompilerDiagnostic d;
    d.category = ErrorCategory::Invariant;
    d.reason = "lower_function called with non-function expression";
    return std::unexpected(to_error(std::move(d)));
  }
  const AstScopeId scope = function_scope_of(b, *parts.base, *parts.params, true);
  std::optional<std::unordered_set<std::uint32_t>> keys;
  if (!(parts.base->start.value_or(0) < parts.base->end.value_or(0))) {
    keys.emplace();
    if (parts.expression_body) {
      collect_expression_reference_keys(*parts.expression_body, *keys);
    } else {
      for (const auto& s : parts.block_body->body) collect_statement_reference_keys(s, *keys);
    }
  }
  auto id = lower_nested(*this, parts, scope, keys ? &*keys : nullptr);
  if (!id) {
    // Only the nested function's first error is kept.
    CompilerError first;
    if (!id.error().details.empty()) first.details.push_back(id.error().details.front());
    return std::unexpected(std::move(first));
  }
  return v::FunctionExpression{parts.id, std::nullopt, type, *id, convert_loc(parts.base->loc)};
}

CompilerResult<std::optional<hir::ObjectProperty>> Lowerer::lower_object_method(const ast::ObjectMethod& method) {
  using Out = std::optional<hir::ObjectProperty>;
  const Loc loc = convert_loc(method.base.loc);
  if (method.kind != ast::ObjectMethodKind::Method) {
    const char* which = method.kind == ast::ObjectMethodKind::Get ? "get" : "set";
    if (auto r = record(b, ErrorCategory::Todo,
                        fmt::format("(BuildHIR::lowerExpression) Handle {} functions in ObjectExpression", which), loc);
        !r)
      return std::unexpected(std::move(r.error()));
    return Out();
  }
  auto key = lower_property_key(*method.key, method.computed);
  if (!key) return std::unexpected(std::move(key.error()));
  hir::ObjectPropertyKey property_key = *key ? std::move(**key) : hir::ObjectPropertyKey(hir::ObjectPropertyKeyString{""});
  FunctionParts parts{&method.params, &method.body, nullptr, std::nullopt, method.generator, method.is_async, &method.base};
  const AstScopeId scope = b.scope_info.resolve_scope_for_node(method.base.node_id).value_or(b.scope_info.program_scope);
  auto id = lower_nested(*this, parts, scope, nullptr);
  if (!id) return std::unexpected(std::move(id.error()));
  const Place place = lower_value_to_temporary(b, v::ObjectMethod{*id, loc});
  return Out(hir::ObjectProperty{std::move(property_key), hir::ObjectPropertyType::Method, place});
}

Result Lowerer::lower_function_declaration(const ast::FunctionDeclaration& declaration) {
  const Loc loc = convert_loc(declaration.base.loc);
  const FunctionParts parts = parts_of(&declaration);
  const AstScopeId scope =
      b.scope_info.resolve_scope_for_node(declaration.base.node_id).value_or(b.scope_info.program_scope);
  auto id = lower_nested(*this, parts, scope, nullptr);
  if (!id) return std::unexpected(std::move(id.error()));
  const Place function = lower_value_to_temporary(
      b, v::FunctionExpression{parts.id, std::nullopt, hir::FunctionExpressionType::FunctionDeclaration, *id, loc});
  if (!declaration.id) return {};
  const ast::Identifier& name = *declaration.id;
  const Loc name_loc = name.base.loc ? convert_loc(name.base.loc) : loc;
  // The name belongs to the scope around the function: its own scope holds its parameters and
  // var declarations, one of which may share the name (`function e(e) {}`) and is not it.
  AstScopeId name_scope = scope;
  if (scope.value < b.scope_info.scopes.size() && b.scope_info.scopes[scope.value].parent)
    name_scope = *b.scope_info.scopes[scope.value].parent;
  std::optional<Place> target;
  bool context = false;
  if (auto binding = b.get_function_declaration_binding(name_scope, name.name)) {
    context = b.is_context_binding(*binding);
    auto identifier = b.resolve_binding_with_loc(name.name, *binding, name_loc);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    target = place_of(*identifier, name_loc);
  } else {
    auto resolved = b.resolve_identifier(name.name, name_loc, name.base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::optional<std::uint32_t> key = name.base.node_id;
    if (const auto* nonlocal = std::get_if<NonLocalBinding>(&*resolved);
        nonlocal && std::holds_alternative<hir::binding::Global>(*nonlocal)) {
      if (auto binding = b.scope_info.get_binding(name_scope, name.name)) {
        key = b.scope_info.bindings[binding->value].declaration_start;
        resolved = b.resolve_identifier(name.name, name_loc, key);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
      }
    }
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      target = place_of(local->identifier, name_loc);
      context = b.is_context_identifier(key);
    }
  }
  if (!target) {
    return fail_invariant(b, fmt::format("Could not find binding for function declaration `{}`", name.name), loc);
  }
  if (context) {
    lower_value_to_temporary(b, v::StoreContext{hir::LValue{*target, InstructionKind::Function}, function, loc});
  } else {
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{*target, InstructionKind::Function}, function, std::nullopt, loc});
  }
  return {};
}

// ---- the function entry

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

CompilerResult<hir::HirFunction> lower_inner(Shared& shared, const FunctionParts& parts, const ScopeInfo& scope_info,
                                             Environment& env, InnerInputs inputs) {
  if (auto r = check_this_parameter(scope_info, inputs.function_scope); !r) return std::unexpected(std::move(r.error()));
  const CapturedContext captured = inputs.captured;
  HirBuilder builder(env, scope_info, inputs.function_scope, inputs.component_scope, {}, &inputs.tables,
                     BlockKind::Block, shared.index, std::move(inputs.captured));
  Lowerer l(builder, shared);
  hir::HirFunction fn;
  fn.id = parts.id;
  fn.fn_type = inputs.is_outermost ? env.fn_type : hir::ZoruzFunctionType::Other;
  fn.generator = parts.generator;
  fn.is_async = parts.is_async;
  fn.loc = convert_loc(parts.base->loc);
  for (const auto& [binding, loc] : captured) {
    auto id = builder.resolve_binding_with_loc(scope_info.bindings.at(binding.value).name, binding, std::nullopt);
    if (!id) return std::unexpected(std::move(id.error()));
    fn.context.push_back(place_of(*id, loc));
  }
  if (auto r = lower_params(l, *parts.params, fn.params); !r) return std::unexpected(std::move(r.error()));
  if (parts.block_body) {
    for (const auto& directive : parts.block_body->directives) fn.directives.push_back(directive.value.value);
    if (auto r = l.lower_block(*parts.block_body, inputs.function_scope); !r) keep_discarded(builder, r.error());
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
  if (!built) return std::unexpected(std::move(built.error()));
  const IdentifierId returns = env.next_identifier_id();
  if (auto rec = env.identifiers.get(returns)) (*rec)->loc = fn.loc;
  fn.returns = place_of(returns, std::nullopt);
  fn.body = std::move(built->body);
  fn.instructions = std::move(built->instructions);
  return fn;
}

}  // namespace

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
  const auto index = identifier_loc_index::build_identifier_loc_index(function, scope_info);
  shared.index = &index;
  // Only the function's own identifiers can lie in the ranges asked about, so the records come
  // from its location index, not from the module's whole table.
  shared.by_start.reserve(index.size());
  for (const auto& [node_id, entry] : index) {
    auto reference = scope_info.reference_to_binding.find(node_id);
    if (reference == scope_info.reference_to_binding.end()) continue;
    shared.by_start.push_back(ReferenceRecord{entry.start, node_id, reference->second});
  }
  std::sort(shared.by_start.begin(), shared.by_start.end(), [](const ReferenceRecord& a, const ReferenceRecord& c) {
    return a.start != c.start ? a.start < c.start : a.node_id < c.node_id;
  });
  auto context = find_context_identifiers::find_context_identifiers(function, scope_info, env, index);
  if (!context) return std::unexpected(std::move(context.error()));
  NameTables tables;
  tables.context_identifiers = std::move(*context);
  InnerInputs inputs{tables, {}, function_scope, function_scope, true};
  return lower_inner(shared, parts, scope_info, env, std::move(inputs));
}

}  // namespace zoruz_compiler_lowering::build_hir
