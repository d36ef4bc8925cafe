#include "zoruz_compiler/lowering/hir_builder.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace zoruz_compiler_lowering::hir_builder {

namespace {

namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::DiagnosticErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;
using zoruz_compiler_diagnostics::internal_failure;
using zoruz_compiler_hir::IdentifierName;

std::unexpected<CompilerError> invariant(std::string reason) {
  CompilerDiagnostic d;
  d.category = ErrorCategory::Invariant;
  d.reason = std::move(reason);
  return std::unexpected(to_error(std::move(d)));
}

}  // namespace

CompilerError to_error(CompilerDiagnostic diagnostic) {
  CompilerError error;
  error.push_diagnostic(std::move(diagnostic));
  return error;
}

HirBuilder::HirBuilder(Environment& environment, const ScopeInfo& info, AstScopeId function_scope,
                       AstScopeId component_scope, std::unordered_set<BindingId> context_identifiers,
                       NameTables* shared, BlockKind entry_kind, const IdentifierLocIndex* loc_index,
                       CapturedContext context)
    : env(environment),
      scope_info(info),
      own_tables_(shared == nullptr ? std::make_unique<NameTables>() : nullptr),
      tables_(shared != nullptr ? shared : own_tables_.get()),
      function_scope_(function_scope),
      component_scope_(component_scope),
      loc_index_(loc_index),
      context_(std::move(context)) {
  if (own_tables_ != nullptr) {
    own_tables_->context_identifiers = std::move(context_identifiers);
  } else {
    for (BindingId binding : context_identifiers) add_context_identifier(binding);
  }
  entry_ = take_block_id();
  current_ = WipBlock{entry_, entry_kind};
  // Most functions have a few blocks: room for them up front instead of regrowing the map (and
  // moving every block) at one, two and four.
  completed_.reserve(initial_blocks);
  // Likewise the pending instructions, which regrew at one, two, four, ... in every builder.
  pending_.reserve(initial_pending);
}

void NameTables::drop_context_since(const Mark& mark) {
  while (added_context.size() > mark.added_context) {
    context_identifiers.erase(added_context.back());
    added_context.pop_back();
  }
}

void NameTables::undo_to(const Mark& mark) {
  drop_context_since(mark);
  while (bindings.size() > mark.bindings) bindings.pop_back();
  while (used_names.size() > mark.used_names) used_names.pop_back();
  next_suffix.clear();
}

void HirBuilder::add_context_identifier(BindingId binding) {
  NameTables& t = tables();
  if (t.context_identifiers.insert(binding).second) t.added_context.push_back(binding);
}

void HirBuilder::complete(WipBlock done, Terminal terminal) {
  // Made in the map (a block completed again replaces the first).
  auto [slot, made] = completed_.try_emplace(done.id);
  BasicBlock& block = slot.value();
  if (!made) block = BasicBlock{};
  block.id = done.id;
  block.kind = done.kind;
  // The block's instructions are the top of the pending stack.
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base_);
  block.instructions.assign(first, pending_.end());
  pending_.erase(first, pending_.end());
  block.terminal = std::move(terminal);
}

void HirBuilder::push(Instruction&& instruction) {
  const Loc loc = instruction.loc;
  instructions_.push_back(std::move(instruction));
  list_pushed(loc);
}

void HirBuilder::push(const Place& lvalue, InstructionValue&& value, Loc loc) {
  // Made in place: no default value to replace.
  instructions_.emplace_back(zoruz_compiler_hir::EvaluationOrder{}, lvalue, std::move(value), std::nullopt, loc);
  list_pushed(loc);
}

void HirBuilder::list_pushed(Loc loc) {
  pending_.push_back(zoruz_compiler_hir::InstructionId(static_cast<std::uint32_t>(instructions_.size() - 1)));
  if (!exception_handlers_.empty()) {
    const BlockId next = take_block_id();
    t::MaybeThrow terminal;
    terminal.continuation = next;
    terminal.handler = exception_handlers_.back();
    terminal.loc = loc;
    terminate_with_continuation(std::move(terminal), WipBlock{next, current_.kind});
  }
}

BlockId HirBuilder::terminate(Terminal terminal, std::optional<BlockKind> next_kind) {
  WipBlock done = std::exchange(current_, WipBlock{no_block, BlockKind::Block});
  const BlockId id = done.id;
  complete(done, std::move(terminal));
  if (next_kind) current_ = WipBlock{take_block_id(), *next_kind};
  return id;
}

void HirBuilder::terminate_with_continuation(Terminal terminal, WipBlock continuation) {
  complete(std::exchange(current_, continuation), std::move(terminal));
}

WipBlock HirBuilder::reserve(BlockKind kind) { return WipBlock{take_block_id(), kind}; }

CompilerResult<BlockId> HirBuilder::enter_reserved(WipBlock wip,
                                                   const std::function<CompilerResult<Terminal>()>& body) {
  const BlockId entered_id = wip.id;
  const WipBlock saved = std::exchange(current_, wip);
  // The saved block's instructions stay below the ones the body lists.
  const std::size_t saved_base = std::exchange(base_, pending_.size());
  CompilerResult<Terminal> terminal = body();
  const WipBlock entered = std::exchange(current_, saved);
  if (terminal) {
    complete(entered, std::move(*terminal));
  } else {
    pending_.resize(base_);
  }
  base_ = saved_base;
  if (!terminal) return std::unexpected(std::move(terminal.error()));
  return entered_id;
}

CompilerResult<BlockId> HirBuilder::enter(BlockKind kind, const std::function<CompilerResult<Terminal>()>& body) {
  return enter_reserved(reserve(kind), body);
}

CompilerResult<void> HirBuilder::pop_scope(const ScopeStackEntry& pushed, std::string_view what) {
  if (scopes_.empty()) return internal_failure(fmt::format("Mismatched {} scope: stack empty", what));
  ScopeStackEntry top = std::move(scopes_.back());
  scopes_.pop_back();
  if (top.index() != pushed.index()) {
    static constexpr std::array<std::string_view, 3> kinds{"Loop", "Label", "Switch"};
    return invariant(fmt::format("Mismatched {} scope: expected {}, got other", what, kinds[pushed.index()]));
  }
  if (!(top == pushed)) return internal_failure(fmt::format("Mismatched {} scope", what));
  return {};
}

namespace {
template <class F>
CompilerResult<void> scoped(std::vector<ScopeStackEntry>& scopes, ScopeStackEntry entry, const F& body,
                            const std::function<CompilerResult<void>(const ScopeStackEntry&)>& pop) {
  scopes.push_back(entry);
  CompilerResult<void> result = body();
  CompilerResult<void> popped = pop(entry);
  if (!result) return result;
  return popped;
}
}  // namespace

CompilerResult<void> HirBuilder::loop_scope(std::optional<std::string> label, BlockId continue_block,
                                            BlockId break_block, const std::function<CompilerResult<void>()>& body) {
  return scoped(scopes_, LoopScope{std::move(label), continue_block, break_block}, body,
                [this](const ScopeStackEntry& e) { return pop_scope(e, "loop"); });
}

CompilerResult<void> HirBuilder::label_scope(std::string label, BlockId break_block,
                                             const std::function<CompilerResult<void>()>& body) {
  return scoped(scopes_, LabelScope{std::move(label), break_block}, body,
                [this](const ScopeStackEntry& e) { return pop_scope(e, "label"); });
}

CompilerResult<void> HirBuilder::switch_scope(std::optional<std::string> label, BlockId break_block,
                                              const std::function<CompilerResult<void>()>& body) {
  return scoped(scopes_, SwitchScope{std::move(label), break_block}, body,
                [this](const ScopeStackEntry& e) { return pop_scope(e, "switch"); });
}

CompilerResult<void> HirBuilder::enter_try_catch(BlockId handler, const std::function<CompilerResult<void>()>& body) {
  exception_handlers_.push_back(handler);
  CompilerResult<void> result = body();
  exception_handlers_.pop_back();
  return result;
}

CompilerResult<BlockId> HirBuilder::lookup_break(const std::optional<std::string>& label) const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    if (const auto* loop = std::get_if<LoopScope>(&*it)) {
      if (!label || loop->label == label) return loop->break_block;
    } else if (const auto* sw = std::get_if<SwitchScope>(&*it)) {
      if (!label || sw->label == label) return sw->break_block;
    } else if (const auto* lab = std::get_if<LabelScope>(&*it)) {
      if (label && lab->label == *label) return lab->break_block;
    }
  }
  return invariant("Expected a loop or switch to be in scope for break");
}

CompilerResult<BlockId> HirBuilder::lookup_continue(const std::optional<std::string>& label) const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    if (const auto* loop = std::get_if<LoopScope>(&*it)) {
      if (!label || loop->label == label) return loop->continue_block;
    } else if (label) {
      const std::optional<std::string> own =
          std::visit([](const auto& e) -> std::optional<std::string> { return e.label; }, *it);
      if (own == label) return invariant("Continue may only refer to a labeled loop");
    }
  }
  return invariant("Expected a loop to be in scope for continue");
}

IdentifierId HirBuilder::make_temporary(Loc loc) { return env.make_identifier(loc).id; }

namespace {
// A binding from outside the function, made in the result's own storage: the names it holds are
// moved once, not through each variant that wraps them.
template <class Binding, class... A>
CompilerResult<VariableBinding> non_local(A&&... parts) {
  return CompilerResult<VariableBinding>(std::in_place, std::in_place_type<NonLocalBinding>,
                                         std::in_place_type<Binding>, std::forward<A>(parts)...);
}
}  // namespace

CompilerResult<VariableBinding> HirBuilder::resolve_identifier(std::string_view name, Loc loc,
                                                               std::optional<std::uint32_t> reference_key) {
  namespace b = zoruz_compiler_hir::binding;
  const auto* data = reference_data(reference_key);
  if (data == nullptr && !reference_key) {
    // Generated code (the worklet step) carries no positions, so the name cannot be matched to
    // its binding; treating a component local as a global would make its memoised value stale.
    if (auto binding = scope_info.get_binding(function_scope_, name); binding && is_component_binding(*binding)) {
      CompilerErrorDetail detail;
      detail.category = ErrorCategory::Todo;
      detail.reason = fmt::format("[BuildHIR] Identifier `{}` has no source position", name);
      detail.loc = loc;
      if (auto r = env.record_error(std::move(detail)); !r) return std::unexpected(r.error());
    }
  }
  if (data == nullptr) return non_local<b::Global>(std::string(name));
  // Compared as views: the length decides most tests before any text is read.
  const std::string_view type = data->declaration_type;
  if (type == "TSEnumDeclaration" || type == "TSModuleDeclaration" || type == "TSTypeAliasDeclaration" ||
      type == "TSInterfaceDeclaration") {
    return non_local<b::Global>(std::string(name));
  }
  // The name of a named function expression is bound by the function value itself, which no
  // instruction stores: its reads load it by name, like a name from outside the component.
  if (type == "FunctionExpression") return non_local<b::ModuleLocal>(std::string(name));
  if (data->scope == scope_info.program_scope) {
    if (!data->import) return non_local<b::ModuleLocal>(std::string(name));
    const auto& import = *data->import;
    switch (import.kind) {
      case zoruz_compiler_ast::scope::ImportBindingKind::Default:
        return non_local<b::ImportDefault>(std::string(name), import.source);
      case zoruz_compiler_ast::scope::ImportBindingKind::Named:
        return non_local<b::ImportSpecifier>(std::string(name), import.source,
                                             import.imported.value_or(std::string(name)));
      case zoruz_compiler_ast::scope::ImportBindingKind::Namespace:
        return non_local<b::ImportNamespace>(std::string(name), import.source);
    }
  }
  // Walk outwards from the binding's scope; only bindings inside the component are its own.
  std::optional<AstScopeId> scope = data->scope;
  std::size_t steps = 0;
  while (scope && steps++ <= scope_info.scopes.size()) {
    if (*scope == component_scope_) {
      auto id = resolve_binding_with_loc(name, data->id, loc);
      if (!id) return std::unexpected(std::move(id.error()));
      return VariableBinding(LocalBinding{*id, data->kind});
    }
    if (scope->value >= scope_info.scopes.size()) break;
    scope = scope_info.scopes[scope->value].parent;
  }
  return non_local<b::ModuleLocal>(std::string(name));
}

bool HirBuilder::is_component_binding(BindingId binding) const {
  if (binding.value >= scope_info.bindings.size()) return false;
  const AstScopeId scope = scope_info.bindings[binding.value].scope;
  if (scope == scope_info.program_scope) return false;
  std::optional<AstScopeId> s = scope;
  for (std::size_t steps = 0; s && s->value < scope_info.scopes.size() && steps <= scope_info.scopes.size(); ++steps) {
    if (*s == component_scope_) return true;
    s = scope_info.scopes[s->value].parent;
  }
  return false;
}

const identifier_loc_index::IdentifierLocEntry* HirBuilder::loc_entry(std::optional<std::uint32_t> node_id) const {
  if (loc_index_ == nullptr || !node_id) return nullptr;
  auto it = loc_index_->find(*node_id);
  return it == loc_index_->end() ? nullptr : &it->second;
}

std::optional<BindingId> HirBuilder::get_function_declaration_binding(AstScopeId start, std::string_view name) const {
  auto named = [&](BindingId binding) {
    const IdentifierId* lowered = bindings().find(binding);
    if (lowered == nullptr) return false;
    auto identifier = env.identifiers.get(*lowered);
    return identifier && (*identifier)->name && (*identifier)->name->kind == IdentifierName::Kind::Named &&
           (*identifier)->name->value == name;
  };
  // A lowered binding whose identifier bears the name: identifiers get their names only from the
  // name table, which gives each name to one binding, so it is that table's binding of the name
  // (looked up once, not by a scan of every scope's bindings).
  std::optional<BindingId> bearer;
  if (auto used = used_names().find(std::string(name));
      used != used_names().end() && named(used->second) && used->second.value < scope_info.bindings.size())
    bearer = used->second;
  std::optional<AstScopeId> scope = start;
  std::optional<BindingId> taken;
  for (std::size_t steps = 0; scope && scope->value < scope_info.scopes.size() && steps <= scope_info.scopes.size();
       ++steps) {
    const auto& table = scope_info.scopes[scope->value].bindings;
    if (bearer) {
      // Held by this scope's table under its own name.
      if (auto it = table.find(scope_info.bindings[bearer->value].name); it != table.end() && it->second == *bearer) {
        taken = bearer;
        break;
      }
    }
    if (auto it = table.find(name); it != table.end()) {
      if (!bindings().contains(it->second) || named(it->second)) {
        taken = it->second;
        break;
      }
    }
    scope = scope_info.scopes[scope->value].parent;
  }
  if (!taken || !is_component_binding(*taken)) return std::nullopt;
  return taken;
}

CompilerResult<IdentifierId> HirBuilder::resolve_binding_with_loc(std::string_view name, BindingId binding, Loc loc) {
  NameTables& t = tables();
  const IdentifierId* existing = t.bindings.find(binding);
  const auto& data = scope_info.bindings.at(binding.value);
  // Where the binding is declared, when the index knows its declaring identifier; made only where
  // it is used (a binding met again needs none).
  auto declared = [&]() -> Loc {
    if (const auto* entry = loc_entry(data.declaration_start)) return entry->loc;
    return loc;
  };
  if (name == "fbt") {
    bool named_fbt = true;
    if (existing != nullptr) {
      auto identifier = env.identifiers.get(*existing);
      named_fbt = identifier && (*identifier)->name && (*identifier)->name->kind == IdentifierName::Kind::Named &&
                  (*identifier)->name->value == "fbt";
    }
    if (named_fbt) {
      CompilerErrorDetail detail;
      detail.category = ErrorCategory::Todo;
      detail.reason = "Support local variables named `fbt`";
      detail.description = "Local variables named `fbt` may conflict with the fbt plugin and are not yet supported";
      detail.loc = declared();
      if (auto recorded = env.record_error(std::move(detail)); !recorded) return std::unexpected(recorded.error());
    }
  }
  if (existing != nullptr) return *existing;
  if (is_reserved_name(name)) return std::unexpected(to_error(make_reserved_word_error(name)));

  // The name itself when free, else the first free `name_n`. A form passed over stays taken for
  // every later binding (the tables and the known names only grow), so the search for a name
  // resumes where its last one ended.
  std::string candidate(name);
  auto used = t.used_names.find(candidate);
  if (used != t.used_names.end() && used->second != binding) {
    auto next = t.next_suffix.try_emplace(candidate, 0u).first;
    for (std::uint32_t n = next->second;; ++n) {
      candidate = fmt::format("{}_{}", name, n);
      used = t.used_names.find(candidate);
      if ((used == t.used_names.end() || used->second == binding) && !env.is_known_name(candidate)) {
        next->second = n + 1;
        break;
      }
    }
  }
  if (candidate != name && data.declaration_start) {
    env.renames.push_back({std::string(name), candidate, *data.declaration_start});
  }
  zoruz_compiler_hir::Identifier& identifier = env.make_identifier(declared());
  const IdentifierId id = identifier.id;
  identifier.name = IdentifierName{IdentifierName::Kind::Named, candidate};
  t.used_names.insert_or_assign(candidate, binding);
  t.bindings.insert_or_assign(binding, id);
  return id;
}

bool HirBuilder::is_context_binding(BindingId binding) const {
  const auto& context_identifiers = tables().context_identifiers;
  if (context_identifiers.empty()) return false;
  if (binding.value < scope_info.bindings.size() &&
      scope_info.bindings[binding.value].scope == scope_info.program_scope)
    return false;
  return context_identifiers.contains(binding);
}

const zoruz_compiler_ast::scope::BindingData* HirBuilder::reference_data(std::optional<std::uint32_t> key) const {
  if (!key) return nullptr;
  if (last_reference_ && last_reference_->first == *key) return last_reference_->second;
  const auto* data = scope_info.resolve_reference_for_node(key);
  last_reference_.emplace(*key, data);
  return data;
}

bool HirBuilder::is_context_identifier(std::optional<std::uint32_t> reference_key) const {
  const auto* data = reference_data(reference_key);
  return data != nullptr && is_context_binding(data->id);
}

bool is_reserved_name(std::string_view name) {
  // By length: only the words as long as the name are compared.
  static constexpr std::array<std::string_view, 36> words{
      "do",     "if",     "in",      "for",     "new",     "try",      "var",      "case",     "else",
      "this",   "void",   "with",    "enum",    "null",    "true",     "break",    "catch",    "throw",
      "while",  "class",  "const",   "super",   "false",   "return",   "switch",   "typeof",   "export",
      "import", "delete", "default", "finally", "extends", "continue", "debugger", "function", "instanceof"};
  static_assert(std::is_sorted(words.begin(), words.end(),
                               [](std::string_view a, std::string_view b) { return a.size() < b.size(); }));
  // Where the words of each length begin (the first word at least that long): the words of
  // length n are [first[n], first[n + 1]).
  static constexpr std::array<std::uint8_t, 12> first = [] {
    std::array<std::uint8_t, 12> starts{};
    for (std::size_t size = 0; size < starts.size(); ++size) {
      std::size_t i = 0;
      while (i < words.size() && words[i].size() < size) ++i;
      starts[size] = static_cast<std::uint8_t>(i);
    }
    return starts;
  }();
  static_assert(first.back() == words.size());
  if (name.empty() || name.size() + 1 >= first.size()) return false;
  for (std::size_t i = first[name.size()]; i < first[name.size() + 1]; ++i) {
    // The first letter rules out most words before the rest is compared.
    if (words[i][0] == name[0] && words[i] == name) return true;
  }
  return false;
}

CompilerDiagnostic make_reserved_word_error(std::string_view name) {
  CompilerDiagnostic d;
  d.category = ErrorCategory::Syntax;
  d.reason = "Expected a non-reserved identifier name";
  d.description = fmt::format("`{}` is a reserved word in JavaScript and cannot be used as an identifier name", name);
  d.details.push_back(DiagnosticErrorDetail{std::nullopt, "reserved word", std::nullopt});
  return d;
}

Place lower_value_to_temporary(HirBuilder& builder, InstructionValue value) {
  if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
    auto identifier = builder.env.identifiers.get(load->place.identifier);
    if (identifier && !(*identifier)->name) return load->place;
  }
  const Loc loc = zoruz_compiler_hir::value_loc(value);
  const IdentifierId id = builder.make_temporary(loc);
  const Place place{id, zoruz_compiler_hir::Effect::Unknown, false, loc};
  builder.push(place, std::move(value), loc);
  return place;
}

CompilerResult<BuildResult> HirBuilder::build() {
  HIR raw;
  raw.entry = entry_;
  raw.blocks = std::move(completed_);
  // The kept blocks are moved out: `raw` keeps the dropped ones and the instructions of those
  // kept only as shells, which is all the test below reads (a moved block's instructions are empty).
  auto ordered = zoruz_compiler_hir::take_reverse_postordered_blocks(raw);
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  // A function definition in a dropped block, or in one kept only as an empty shell, is lost
  // with it: its hoisted declaration would then name nothing.
  for (const auto& [id, block] : raw.blocks) {
    auto kept = ordered->find(id);
    if (kept != ordered->end() && !kept->second.instructions.empty()) continue;
    if (kept != ordered->end() && block.instructions.empty()) continue;
    for (auto index : block.instructions) {
      if (!std::holds_alternative<v::FunctionExpression>(instructions_[index.value].value)) continue;
      CompilerErrorDetail detail;
      detail.category = ErrorCategory::Todo;
      detail.reason = "Support functions with unreachable code that may contain hoisted declarations";
      const Loc first = instructions_[block.instructions.front().value].loc;
      detail.loc = first ? first : zoruz_compiler_hir::terminal_loc(block.terminal);
      if (auto r = env.record_error(std::move(detail)); !r) return std::unexpected(std::move(r.error()));
      break;
    }
  }
  HIR body;
  body.entry = entry_;
  body.blocks = std::move(*ordered);
  zoruz_compiler_hir::remove_unreachable_for_updates(body);
  zoruz_compiler_hir::remove_dead_do_while_statements(body);
  zoruz_compiler_hir::remove_unnecessary_try_catch(body);
  zoruz_compiler_hir::renumber_instructions(body, instructions_);
  zoruz_compiler_hir::mark_predecessors(body);
  return BuildResult{std::move(body), std::move(instructions_)};
}

}  // namespace zoruz_compiler_lowering::hir_builder
