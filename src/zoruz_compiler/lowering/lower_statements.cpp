// Statement lowering: blocks (with hoisting and their scopes), control flow, declarations.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/lowering/lowerer.h"

namespace zoruz_compiler_lowering::build_hir::detail {

const ast::KnownStatement* known_of(const ast::Statement& s) { return std::get_if<ast::KnownStatement>(&s); }

// The strings are the declaration types that the scope data gives a binding; `lower_block` uses
// them to keep such bindings out of hoisting.
bool is_type_declaration(std::string_view type) {
  return type == "TypeAlias" || type == "OpaqueType" || type == "TSEnumDeclaration" || type == "InterfaceDeclaration" ||
         type == "TSTypeAliasDeclaration" || type == "TSInterfaceDeclaration";
}

namespace {

const ast::BaseNode& statement_base(const ast::Statement& s) {
  if (const auto* known = std::get_if<ast::KnownStatement>(&s)) {
    return ast::visit_node([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, *known);
  }
  return std::get<ast::UnknownStatement>(s).base;
}
Loc statement_loc(const ast::Statement& s) { return convert_loc(statement_base(s).loc); }

// Calls `f` on every identifier a declaration pattern binds, in source order: through property
// values, elements, defaults' left sides and rest arguments.
template <class F>
void each_pattern_identifier(const ast::PatternLike& root, const F& f) {
  // An explicit stack takes the place of recursion, so a deeply nested pattern cannot exhaust the
  // call stack. Members and casts match no branch and bind nothing.
  std::vector<const ast::PatternLike*> stack{&root};
  // The stack gives back the last entry first, so children `a, b, c` are pushed as `c, b, a` to
  // have `a` come out first. The catch clause check relies on this order to report the first name.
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
  // An id beyond the table adds nothing. A name missing from this scope's own table is passed over
  // as well, which is what happens to a binding that belongs to another scope.
  if (scope.value >= info.scopes.size()) return;
  const auto& table = info.scopes[scope.value].bindings;
  each_pattern_identifier(root, [&](const ast::Identifier& id) {
    if (auto it = table.find(id.name); it != table.end()) out.insert(it->second);
  });
}

// Gives the kind as text for the hoisting diagnostic. The switch has no default, so a compiler can
// warn when an enumerator is added; the last line covers values outside the enum.
std::string_view binding_kind_name(BindingKind kind) {
  switch (kind) {
    case BindingKind::Var:
      return "Var";
    case BindingKind::Let:
      return "Let";
    case BindingKind::Const:
      return "Const";
    case BindingKind::Param:
      return "Param";
    case BindingKind::Module:
      return "Module";
    case BindingKind::Hoisted:
      return "Hoisted";
    case BindingKind::Local:
      return "Local";
  }
  return "Unknown";
}

// A half-open range of source offsets: [10, 20) holds 10 and 19 but not 20. The default end is the
// largest 32-bit value, so a range without a known end stays open.
struct StatementRange {
  std::uint32_t start = 0;
  std::uint32_t end = 4294967295u;
  bool contains(std::uint32_t offset) const { return start <= offset && offset < end; }
};

// A node with no positions gets the widest range, so it is treated as covering the whole source.
StatementRange range_of(const ast::BaseNode& base) {
  return StatementRange{base.start.value_or(0), base.end.value_or(4294967295u)};
}

// The scope the block's own declarations belong to, when the scope table does not map the block:
// a scope below the enclosing one that declares every name the block's `let`, `const` and `var`
// statements bind, not taken by a sibling before.
std::optional<AstScopeId> search_block_scope(HirBuilder& b, const ast::BlockStatement& block,
                                             std::optional<AstScopeId> enclosing) {
  // Plain names alone are gathered: `let {a} = o` adds none, and a block with nothing but such
  // patterns, functions or classes has no names and finds no scope.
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
  // The root counts as below itself and can be chosen. With root 1, where scope 2 has parent 1 and
  // scope 3 has parent 0, the pass marks 1 and 2 and leaves 3 out.
  if (root.value < below.size()) below[root.value] = true;
  for (const auto& scope : info.scopes) {
    if (scope.parent && scope.parent->value < below.size() && below[scope.parent->value]) below[scope.id.value] = true;
  }
  for (const auto& scope : info.scopes) {
    // A function scope belongs to a function and not to a block, even if it declares the same
    // names.
    if (!below[scope.id.value] || scope.kind == ast::scope::ScopeKind::Function) continue;
    if (b.claimed_function_scopes().contains(scope.id)) continue;
    bool all = true;
    for (auto name : names) {
      if (!scope.bindings.contains(name)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    // Claiming keeps siblings apart: two blocks that each declare `x` both match by name, so the
    // first one lowered takes the lower scope id and the second the next. Without this, both would
    // resolve to the same scope.
    b.claimed_function_scopes().insert(scope.id);
    return scope.id;
  }
  return std::nullopt;
}

// A lowered statement of a consumed body: nothing reads it again, and its caller owns the node.
void free_statement(const ast::Statement& statement) {
  // Replaces the statement in place, which frees its subtree while the vector keeps its length, so
  // a loop over the body stays valid. Pointers and references into the old node dangle afterwards.
  // The `const_cast` relies on the object itself not being const.
  ast::EmptyStatement empty;
  empty.base.node_type = "EmptyStatement";
  const_cast<ast::Statement&>(statement) = ast::Statement(ast::KnownStatement(std::move(empty)));
}

}  // namespace

// Lowers a block's statements in order and, before each one, declares the bindings it uses too
// early. The scope is the caller's, else the one mapped to the node, else the one found by name.
// For `const f = () => x; const x = 1;` the closure names `x` before its declaration, so a
// `HoistedConst` declaration of `x` is emitted before `f`, and the later store to `x` becomes a
// `StoreContext`.
Result Lowerer::lower_block(const ast::BlockStatement& block, std::optional<AstScopeId> given) {
  std::optional<AstScopeId> scope = given;
  if (!scope) scope = b.scope_info.resolve_scope_for_node(block.base.node_id);
  if (!scope) scope = search_block_scope(b, block, enclosing_scope);
  const std::optional<AstScopeId> saved = enclosing_scope;
  // Nested blocks search below this scope, so it is set before the statements are lowered. A block
  // without a scope keeps the enclosing one.
  if (scope) enclosing_scope = scope;
  // Restores the enclosing scope on every way out, including the early error returns in the loop.
  // Without it the blocks after this one would search below the wrong scope.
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
    // Bindings of child scopes are taken in too; `own` tells them apart, and the later range test
    // drops those that no top-level declaration of the block covers.
    for (BindingId id : info.scope_bindings_with_children(*scope)) {
      const auto& data = info.bindings.at(id.value);
      // Parameters are bound before the first statement runs, so no use in the block can come too
      // early.
      if (data.kind == BindingKind::Param || data.kind == BindingKind::Module) continue;
      // A catch parameter is stored by its handler before the first statement of the catch body,
      // like a parameter before the function body: it is never used before its declaration, and
      // hoisting it would declare as context a variable whose store was already lowered as local.
      if (data.declaration_type == "CatchClause") continue;
      // A named function expression binds its name inside itself only, so the block has nothing to
      // declare for it.
      if (is_type_declaration(data.declaration_type) || data.declaration_type == "FunctionExpression") continue;
      if (candidate_index.contains(id)) continue;
      candidate_index.emplace(id, candidates.size());
      candidates.push_back(Candidate{id, &data, data.scope == *scope});
    }
  }
  // Compared by address: the one body registered in `shared` is freed statement by statement as it
  // is lowered, while a nested block goes along with the statement that holds it.
  const bool consume = &block == shared.consumed_body;
  // With nothing to hoist the scan below is skipped. Past this line `scope` has a value, since
  // candidates are gathered under it alone, and the code below dereferences it without a test.
  if (candidates.empty()) return lower_statements(block.body, consume);

  // Ranges of the block's top-level declarations: a binding from a child scope is hoisted only
  // when one of them declares it.
  std::vector<StatementRange> declaration_ranges;
  for (const auto& statement : block.body) {
    const auto* known = known_of(statement);
    if (known && (std::holds_alternative<ast::VariableDeclaration>(*known) ||
                  std::holds_alternative<ast::NodeBox<ast::FunctionDeclaration>>(*known) ||
                  std::holds_alternative<ast::NodeBox<ast::ClassDeclaration>>(*known))) {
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
      // All of a function declaration counts as nested function code, so its references are uses
      // from inside a function.
      function_ranges.push_back(range);
    } else {
      // In start order; nested ranges merge into the one around them, so a lookup is a search.
      for (auto it = info.scope_by_start.upper_bound(range.start);
           it != info.scope_by_start.end() && it->first < range.end; ++it) {
        if (info.scopes[it->second.value].kind != ast::scope::ScopeKind::Function) continue;
        auto end = info.scope_end_by_start.find(it->first);
        if (end == info.scope_end_by_start.end()) continue;
        // Starts arrive in ascending order, so comparing with the last range is enough. [10, 50)
        // followed by [20, 30) stays [10, 50); a start at 60 opens a new range. The result is
        // sorted and free of overlaps, as the search below needs.
        if (!function_ranges.empty() && it->first <= function_ranges.back().end) {
          function_ranges.back().end = std::max(function_ranges.back().end, end->second);
        } else {
          function_ranges.push_back({it->first, end->second});
        }
      }
    }
    // Finds the first range that starts after the offset; the one before it is the sole range that
    // can hold it. With [10, 50) and [60, 70), offset 25 is inside, while offset 55 is checked
    // against [10, 50) and is not.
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
    // The first match is kept as the earliest, so the references of the range have to come in
    // source order.
    auto [first, last] = shared.in_range(range.start, range.end);
    for (auto it = first; it != last; ++it) {
      auto c = candidate_index.find(it->binding);
      // References to bindings that are no candidates, or that an earlier statement already
      // declared, need no hoisting.
      if (c == candidate_index.end() || declared.contains(it->binding)) continue;
      const Candidate& candidate = candidates[c->second];
      const bool hoisted_kind = candidate.data->kind == BindingKind::Hoisted;
      // Passes over the declaring occurrence itself, which is told by its node id equalling the
      // declaration start. For a hoisted kind this applies in a function declaration statement
      // alone.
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
    // The map's iteration order is unspecified; sorting by candidate index makes the order of the
    // emitted declarations repeatable.
    std::sort(referred.begin(), referred.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
    for (const auto& [i, f] : referred) {
      const Candidate& candidate = candidates[i];
      const bool hoisted_kind = candidate.data->kind == BindingKind::Hoisted;
      // A variable used directly by the statement gets no early declaration; a use inside a nested
      // function does, as the closure may be made before the variable is set. A function
      // declaration is requested on direct uses too, since `g(); function g() {}` is valid.
      if (!f.first_in_function && !hoisted_kind) continue;
      // A binding of a child scope stays in only if one of the block's own declarations covers its
      // start; one declared inside a nested `if` is left to the statements there. Without a known
      // start it is dropped.
      if (!candidate.own) {
        const auto start = candidate.data->declaration_start;
        bool inside = false;
        for (const auto& r : declaration_ranges) inside = inside || (start && r.contains(*start));
        if (!inside) continue;
      }
      requests.push_back(Request{i, hoisted_kind ? *f.first : *f.first_in_function});
    }
    // Declarations come out in the order of the uses that asked for them; the stable sort leaves
    // equal starts in candidate order.
    std::stable_sort(requests.begin(), requests.end(),
                     [](const Request& a, const Request& c) { return a.reference.start < c.reference.start; });
    for (const Request& request : requests) {
      const Candidate& candidate = candidates[request.candidate];
      // An earlier statement or an enclosing block may have hoisted the binding already, and a
      // second hoisted declaration of the same variable must not follow.
      if (b.env.is_hoisted_identifier(candidate.id)) continue;
      InstructionKind kind;
      switch (candidate.data->kind) {
        case BindingKind::Var:
        case BindingKind::Const:
          kind = InstructionKind::HoistedConst;
          break;
        case BindingKind::Let:
          kind = InstructionKind::HoistedLet;
          break;
        case BindingKind::Hoisted:
          kind = InstructionKind::HoistedFunction;
          break;
        default:
          // A function declaration can carry a different binding kind, such as `Local`, so the
          // declaration type decides before the case is reported as unsupported.
          if (candidate.data->declaration_type == "FunctionDeclaration") {
            kind = InstructionKind::HoistedFunction;
            break;
          }
          {
            const bool declarator = candidate.data->declaration_type == "VariableDeclarator";
            auto r = record(
                b, ErrorCategory::Todo,
                declarator ? "Handle non-const declarations for hoisting" : "Unsupported declaration type for hoisting",
                std::nullopt,
                fmt::format("variable \"{}\" declared with {}", candidate.data->name,
                            declarator ? binding_kind_name(candidate.data->kind)
                                       : std::string_view(candidate.data->declaration_type)));
            if (!r) return r;
          }
          continue;
      }
      // Passes no location because this is a use and not the declaration; a variable declaration
      // writes the declared name's position into the record when it is lowered.
      auto identifier = b.resolve_binding_with_loc(candidate.data->name, candidate.id, std::nullopt);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      Loc loc;
      if (const auto* entry = b.loc_entry(request.reference.node_id)) loc = entry->loc;
      lower_value_to_temporary(b, v::DeclareContext{hir::LValue{place_of(*identifier, loc), kind}, loc});
      // Both marks must be in place before the statement is lowered. The context mark makes
      // `lower_assignment` choose `StoreContext`, and the hoisted mark is what lets it accept a
      // context `const` without an error.
      b.env.add_hoisted_identifier(candidate.id);
      b.add_context_identifier(candidate.id);
    }
    // The statement's names are added after its references were examined, so a self-reference
    // counts as an early use: in `const f = () => f()` the inner `f` gets `f` hoisted before the
    // statement.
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
    // Once a statement is freed, `base`, `known` and `function_declaration` must not be read; the
    // loop below needs just the offsets that `range` copied.
    if (consume) free_statement(statement);
    // Marks the `var` bindings whose declaration starts at or after `range.start` and before
    // `range.end`, so later statements treat a nested `var` as declared.
    for (auto it = std::lower_bound(vars_by_start.begin(), vars_by_start.end(), std::pair(range.start, BindingId{}));
         it != vars_by_start.end() && it->first < range.end; ++it)
      declared.insert(it->second);
  }
  return {};
}

// Lowers in order with no hoisting and no scope change. `lower_block` uses it for a block without
// candidates, and a `switch` for the statements of each case.
Result Lowerer::lower_statements(const std::vector<ast::Statement>& statements, bool consume) {
  for (const auto& statement : statements) {
    if (auto r = lower_statement(statement, std::nullopt); !r) return r;
    if (consume) free_statement(statement);
  }
  return {};
}

// Puts each statement through the depth check. The label has a meaning for the loop forms alone: a
// labeled loop is handed its label so that it can register it for `break` and `continue`.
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

// Reports the statement and keeps it whole as JSON in an `UnsupportedNode`. A result without error
// means that lowering goes on with the next statement.
Result Lowerer::lower_unsupported_statement(const ast::Statement& statement, std::string_view type, Loc loc) {
  if (auto r =
          record(b, ErrorCategory::Todo, fmt::format("(BuildHIR::lowerStatement) Handle {} statements", type), loc);
      !r)
    return r;
  lower_value_to_temporary(b,
                           v::UnsupportedNode{std::string(type), to_value(ast::json::write_statement(statement)), loc});
  return {};
}

// Fills the body block that the caller reserved and refers to by id. The prologue runs first,
// ahead of the loop scope, so that the loop variable is assigned before the body reads it; an
// empty function means there is nothing to do. The body then ends with a jump to `continue_block`.
Result Lowerer::lower_loop_body(const ast::Statement& body, std::optional<std::string> label, BlockId continue_block,
                                BlockId break_block, WipBlock wip, const std::function<Result()>& prologue) {
  const Loc body_loc = statement_loc(body);
  auto entered = b.enter_reserved(std::move(wip), [&]() -> CompilerResult<Terminal> {
    if (prologue) {
      if (auto r = prologue(); !r) return std::unexpected(std::move(r.error()));
    }
    // While the inner function runs, `break` and `continue` find these two blocks. The prologue
    // stays outside, since it holds no statements that could jump.
    auto r = b.loop_scope(std::move(label), continue_block, break_block,
                          [&]() { return lower_statement(body, std::nullopt); });
    if (!r) return std::unexpected(std::move(r.error()));
    return t::Goto{continue_block, hir::GotoVariant::Continue, {}, body_loc};
  });
  if (!entered) return std::unexpected(std::move(entered.error()));
  return {};
}

// Picks the lowering by node type. `whole` is the same statement in its outer wrapper, needed
// where the node is written out as JSON. Handlers that split the flow reserve the continuation
// first, lower the branches into blocks of their own, and end the open block with a terminal that
// names them. The order in which blocks are built is therefore not the order in which they run.
Result Lowerer::lower_known(const ast::KnownStatement& statement, const ast::Statement& whole, Loc loc,
                            std::optional<std::string> label) {
  return ast::visit_node(
      support::Overloaded{
          [&](const ast::BlockStatement& block) -> Result {
            // A failure in the block is handed to `keep_discarded` and not returned, so the
            // statements after the block are still lowered.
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
              // A bare `return` needs a place like any other, so it returns an explicit
              // `undefined`.
              value = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, std::nullopt});
            }
            b.terminate(t::Return{hir::ReturnVariant::Explicit, value, std::nullopt, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::ThrowStatement& thr) -> Result {
            auto p = lower_expression_to_temporary(*thr.argument);
            if (!p) return std::unexpected(std::move(p.error()));
            // The diagnostic does not replace the terminal: unless recording fails, the `Throw` is
            // still emitted.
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
            // Each arm is built in its own block and ends by jumping to the continuation, where
            // control joins again.
            auto branch = [&](const ast::Statement& arm) {
              const Loc arm_loc = statement_loc(arm);
              return b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
                if (auto r = lower_statement(arm, std::nullopt); !r) return std::unexpected(std::move(r.error()));
                return t::Goto{continuation.id, hir::GotoVariant::Break, {}, arm_loc};
              });
            };
            auto consequent = branch(*s.consequent);
            if (!consequent) return std::unexpected(std::move(consequent.error()));
            // Without an `else` the false edge goes straight to the continuation.
            BlockId alternate = continuation.id;
            if (s.alternate) {
              auto alt = branch(**s.alternate);
              if (!alt) return std::unexpected(std::move(alt.error()));
              alternate = *alt;
            }
            // Lowered after the arms but into the block that was open before them, so at run time
            // the test still comes first.
            auto test = lower_expression_to_temporary(*s.test);
            if (!test) return std::unexpected(std::move(test.error()));
            b.terminate_with_continuation(t::If{*test, *consequent, alternate, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::BreakStatement& s) -> Result {
            // An empty label asks for the nearest target; with a label, the lookup goes by name. A
            // failed lookup comes back as an error.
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
            // A labeled loop takes the label itself, because `continue label` needs the loop's own
            // continue block. Another labeled statement offers just an exit, so `break label`
            // jumps to the continuation.
            const ast::Statement& body = *s.body;
            if (const auto* k = std::get_if<ast::KnownStatement>(&body)) {
              if (std::holds_alternative<ast::NodeBox<ast::ForStatement>>(*k) ||
                  std::holds_alternative<ast::WhileStatement>(*k) ||
                  std::holds_alternative<ast::DoWhileStatement>(*k) ||
                  std::holds_alternative<ast::NodeBox<ast::ForInStatement>>(*k) ||
                  std::holds_alternative<ast::NodeBox<ast::ForOfStatement>>(*k)) {
                return lower_statement(body, s.label.name);
              }
            }
            const WipBlock continuation = b.reserve(BlockKind::Block);
            const Loc body_loc = statement_loc(body);
            auto block = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r =
                  b.label_scope(s.label.name, continuation.id, [&]() { return lower_statement(body, std::nullopt); });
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
            // Control runs init, test, body, update, and back to the test. For `for (let i = 0; i
            // < 3; i++)` the test block is entered four times, with 0, 1, 2 and 3, and the last
            // time it branches to the continuation.
            const WipBlock test_block = b.reserve(BlockKind::Loop);
            const WipBlock continuation = b.reserve(BlockKind::Block);
            const WipBlock init_block = b.reserve(BlockKind::Loop);
            auto init = b.enter_reserved(init_block, [&]() -> CompilerResult<Terminal> {
              Loc init_loc = loc;
              if (!s.init) {
                lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, loc});
              } else if (const auto* decl = std::get_if<ast::VariableDeclaration>(&*s.init)) {
                init_loc = convert_loc(decl->base.loc);
                if (auto r = lower_variable_declaration(*decl, init_loc); !r)
                  return std::unexpected(std::move(r.error()));
              } else {
                // An expression init (`for (i = 0; ...)`) is lowered as an expression statement.
                const auto& expr = *std::get<ast::NodeBox<ast::Expression>>(*s.init);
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
                if (auto p = lower_expression_to_temporary(**s.update); !p)
                  return std::unexpected(std::move(p.error()));
                return t::Goto{test_block.id, hir::GotoVariant::Break, {}, update_loc};
              });
              if (!u) return std::unexpected(std::move(u.error()));
              update = *u;
            }
            const Loc body_loc = statement_loc(*s.body);
            // `continue` must still run the update, so it goes to that block; without an update it
            // goes directly to the test.
            const BlockId continue_block = update ? *update : test_block.id;
            auto body = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.loop_scope(label, continue_block, continuation.id,
                                    [&]() { return lower_statement(*s.body, std::nullopt); });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continue_block, hir::GotoVariant::Continue, {}, body_loc};
            });
            if (!body) return std::unexpected(std::move(body.error()));
            // Makes the test block current, so the test is lowered into it and evaluated on each
            // round, not once before the loop.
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
            // Walks from the last case to the first, because each block ends with a jump to the
            // one after it and needs that id. For cases A, B, C the block of C jumps to the
            // continuation, B to C and A to B.
            for (auto it = s.cases.rbegin(); it != s.cases.rend(); ++it) {
              const ast::SwitchCase& c = *it;
              const Loc case_loc = convert_loc(c.base.loc);
              if (!c.test && has_default) {
                if (auto r = record(b, ErrorCategory::Syntax,
                                    "Expected at most one `default` branch in a switch statement", case_loc);
                    !r)
                  return r;
                // Stops at the second `default` found from the end; that case and those before it
                // are left out of the terminal.
                break;
              }
              const BlockId next = fallthrough_target;
              auto block = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
                auto r =
                    b.switch_scope(std::nullopt, continuation.id, [&]() { return lower_statements(c.consequent); });
                if (!r) return std::unexpected(std::move(r.error()));
                return t::Goto{next, hir::GotoVariant::Break, {}, case_loc};
              });
              if (!block) return std::unexpected(std::move(block.error()));
              std::optional<Place> test;
              if (c.test) {
                // The tests are emitted into the open block before the discriminant and from last
                // to first, so they are limited to what `lower_reorderable_expression` accepts.
                auto p = lower_reorderable_expression(**c.test);
                if (!p) return std::unexpected(std::move(p.error()));
                test = *p;
              }
              cases.push_back(hir::Case{test, *block});
              fallthrough_target = *block;
              if (!c.test) has_default = true;
            }
            // Back to source order, which is the order in which JavaScript compares the tests.
            std::reverse(cases.begin(), cases.end());
            // A value that matches nothing needs an edge too, so a missing `default` becomes a
            // case without a test that leads to the continuation.
            if (!has_default) cases.push_back(hir::Case{std::nullopt, continuation.id});
            auto test = lower_expression_to_temporary(*s.discriminant);
            if (!test) return std::unexpected(std::move(test.error()));
            b.terminate_with_continuation(t::Switch{*test, std::move(cases), continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::TryStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            // Nothing of the statement is lowered in this case; the recorded diagnostic is all
            // that remains of it.
            if (!s.handler) {
              return record(b, ErrorCategory::Todo,
                            "(BuildHIR::lowerStatement) Handle TryStatement without a catch clause", loc);
            }
            if (s.finalizer) {
              if (auto r =
                      record(b, ErrorCategory::Todo,
                             "(BuildHIR::lowerStatement) Handle TryStatement with a finalizer ('finally') clause", loc);
                  !r)
                return r;
            }
            const ast::CatchClause& handler = *s.handler;
            std::optional<Place> binding;
            if (handler.param && (std::holds_alternative<ast::ObjectPattern>(*handler.param) ||
                                  std::holds_alternative<ast::ArrayPattern>(*handler.param))) {
              // Identifiers under defaults and rest elements count too, so no binding is lost.
              std::optional<Loc> leaf;
              // Takes the first name in source order for the location. A pattern that binds no
              // name, such as `catch ({})`, gets past this check and leaves `binding` empty.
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
              // The caught value lands in a temporary declared ahead of the `Try` terminal, which
              // names it. The handler then stores it into the parameter, so the parameter goes
              // through the same path as other assignments.
              const IdentifierId id = b.make_temporary(param_loc);
              hir::promote_temporary(b.env, id);
              const Place place = place_of(id, param_loc);
              lower_value_to_temporary(
                  b, v::DeclareLocal{hir::LValue{place, InstructionKind::Catch}, std::nullopt, param_loc});
              binding = place;
            }
            const Loc handler_loc = convert_loc(handler.base.loc);
            // Built before the body, because `enter_try_catch` needs the handler's block id.
            auto handler_block = b.enter(BlockKind::Catch, [&]() -> CompilerResult<Terminal> {
              if (binding) {
                const Loc param_loc = pattern_loc(*handler.param);
                // Comes before the catch body, so the body reads a parameter that is already set.
                // `lower_block` counts on this when it leaves catch parameters out of hoisting.
                auto r = lower_assignment(param_loc ? param_loc : handler_loc, InstructionKind::Catch, *handler.param,
                                          *binding, AssignmentKind::Assignment);
                if (!r) return std::unexpected(std::move(r.error()));
              }
              // The scope may be mapped to the catch clause or to its body, so both nodes are
              // tried. If neither has one, `lower_block` does its own search.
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
            b.terminate_with_continuation(t::Try{*body, *handler_block, binding, continuation.id, {}, loc},
                                          continuation);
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
            lower_value_to_temporary(
                b, v::UnsupportedNode{"WithStatement", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::ClassDeclaration& cls) -> Result {
            if (auto r = record(b, ErrorCategory::UnsupportedSyntax, "Inline `class` declarations are not supported",
                                loc, "Move class declarations outside of components/hooks");
                !r)
              return r;
            // A named class is kept as the class expression its name then binds (`let C = class
            // C {}`), so that its reads (here or in nested functions) name a defined value and
            // code generation writes the class once.
            auto written = ast::json::write_statement(whole);
            // Just the written JSON changes; the tree and the tag of the `UnsupportedNode` still
            // say `ClassDeclaration`. A failed write or an unnamed class is passed on unchanged.
            if (written && cls.id && written->is_object()) written->as_object()["type"] = "ClassExpression";
            const Place value =
                lower_value_to_temporary(b, v::UnsupportedNode{"ClassDeclaration", to_value(std::move(written)), loc});
            if (cls.id) {
              // Goes through `lower_assignment`, so a class hoisted earlier gets a `StoreContext`
              // like other context variables, and the `Let` kind keeps it clear of the check on
              // context `const` stores.
              auto stored = lower_assignment(loc, InstructionKind::Let, ast::PatternLike(*cls.id), value,
                                             AssignmentKind::Assignment);
              if (!stored) return std::unexpected(std::move(stored.error()));
            }
            return {};
          },
          [&](const ast::TSEnumDeclaration&) -> Result {
            lower_value_to_temporary(
                b, v::UnsupportedNode{"TSEnumDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::EnumDeclaration&) -> Result {
            lower_value_to_temporary(
                b, v::UnsupportedNode{"EnumDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const auto& other) -> Result {
            using T = std::decay_t<decltype(other)>;
            // These forms are legal only at module level, so each is recorded and kept as JSON.
            // The type tests are made at compile time, which lets one generic handler serve the
            // remaining node types.
            if constexpr (std::is_same_v<T, ast::ImportDeclaration> || std::is_same_v<T, ast::ExportNamedDeclaration> ||
                          std::is_same_v<T, ast::ExportDefaultDeclaration> ||
                          std::is_same_v<T, ast::ExportAllDeclaration>) {
              const std::string type(*other.base.node_type);
              if (auto r = record(
                      b, ErrorCategory::Syntax,
                      "JavaScript `import` and `export` statements may only appear at the top level of a module", loc);
                  !r)
                return r;
              lower_value_to_temporary(b, v::UnsupportedNode{type, to_value(ast::json::write_statement(whole)), loc});
              return {};
            } else if constexpr (std::is_same_v<T, ast::FunctionDeclaration>) {
              return lower_function_declaration(other);
            } else if constexpr (std::is_same_v<T, ast::ForInStatement>) {
              // The body and init blocks refer to each other, so their ids are reserved before
              // either is filled. The init block fetches the next key and branches; `continue` and
              // the end of the body lead back to it.
              const WipBlock continuation = b.reserve(BlockKind::Block);
              const WipBlock init = b.reserve(BlockKind::Loop);
              const WipBlock body = b.reserve(BlockKind::Block);
              const Loc left_loc = for_left_loc(other.left, loc);
              const std::optional<Place> item = loop_item(other.left, left_loc);
              if (auto r = lower_loop_body(*other.body, label, init.id, continuation.id, body,
                                           assign_loop_item(other.left, item, left_loc));
                  !r)
                return r;
              // Evaluated in the block before the loop, so the object expression runs once.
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
              // Checked before a block is entered, so a for-await loop emits no instructions and
              // leaves just the diagnostic.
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
              // The init block holds `GetIterator` and the test block `IteratorNext`; the change
              // of block between the two lines keeps them apart.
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

// Lowers the declarators from left to right, each one completely before the next, so in `let a =
// 1, b = a` the read of `a` follows its store. One with an initializer becomes a store through
// `lower_assignment`; a plain name without one becomes a bare declaration.
Result Lowerer::lower_variable_declaration(const ast::VariableDeclaration& decl, Loc loc) {
  InstructionKind kind = InstructionKind::Const;
  switch (decl.kind) {
    case ast::VariableDeclarationKind::Var:
      if (auto r =
              record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration", loc);
          !r)
        return r;
      // After the diagnostic a `var` is lowered as a `let`, so later statements still find the
      // variable stored.
      kind = InstructionKind::Let;
      break;
    case ast::VariableDeclarationKind::Let:
      kind = InstructionKind::Let;
      break;
    case ast::VariableDeclarationKind::Const:
      kind = InstructionKind::Const;
      break;
    case ast::VariableDeclarationKind::Using:
      // A `using` binding is disposed at scope exit, which plain `const` would drop.
      return record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle using declarations", loc);
  }
  for (const auto& declarator : decl.declarations) {
    if (declarator.init) {
      auto value = lower_expression_to_temporary(**declarator.init);
      if (!value) return std::unexpected(std::move(value.error()));
      // `Destructure` makes `lower_destructure` send context variables through temporaries, each
      // of which is then stored with `StoreContext`.
      const bool pattern = std::holds_alternative<ast::ObjectPattern>(declarator.id) ||
                           std::holds_alternative<ast::ArrayPattern>(declarator.id);
      auto r = lower_assignment(loc, kind, declarator.id, *value,
                                pattern ? AssignmentKind::Destructure : AssignmentKind::Assignment);
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    const auto* id = std::get_if<ast::Identifier>(&declarator.id);
    // A pattern has nothing to take apart without a value, so `let {a};` is recorded and the next
    // declarator is handled.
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
      // The same fallback as in `lower_assignment_identifier`: a name that does not resolve to a
      // local is looked up in the scopes below the function's.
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
    // A binding that `lower_block` hoisted gets here as a context variable, so this declaration
    // follows the hoisted one and must use the context form as well.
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

}  // namespace zoruz_compiler_lowering::build_hir::detail
