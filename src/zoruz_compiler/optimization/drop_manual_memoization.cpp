// DropManualMemoization: useMemo(fn, deps) becomes a call of fn without arguments and
// useCallback(fn, deps) a load of fn, so that the compiler's own scopes take over. With validation
// on, each such memoisation is bracketed by StartMemoize (after the load of the hook, with the
// written dependencies read into paths) and FinishMemoize (after the call) markers, and ids are
// renumbered. Problems with a call are recorded as UseMemo diagnostics and the pass goes on; an
// optional chain that meets a terminal it cannot contain is an invariant, before anything changes.
// Only the function's own blocks are visited.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace {

namespace hir = zoruz_compiler_hir;
namespace t = hir::terminals;

// The number in the reason is the position of the terminal's alternative in the Terminal variant,
// so it shifts when alternatives are added or reordered.
CompilerDiagnostic unexpected_terminal(const hir::Terminal& terminal) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  diagnostic.reason = "Unexpected terminal kind in optional: Discriminant(" + std::to_string(terminal.index()) + ")";
  return diagnostic;
}

CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

}  // namespace

// For each optional terminal flagged as optional, walks from its test block along fallthroughs to
// the branch that shares its fallthrough, and collects the value stored at the end of that
// branch's consequent. The function is only read, so a failure leaves it unchanged. Dropper::run
// looks up instruction results in this set to decide whether a path step was written with `?.`.
std::expected<std::unordered_set<hir::IdentifierId>, CompilerDiagnostic> find_optional_places(const HirFunction& fn) {
  std::unordered_set<hir::IdentifierId> optionals;
  for (const auto& [id, block] : fn.body.blocks) {
    const auto* optional = std::get_if<t::Optional>(&block.terminal);
    if (optional == nullptr || !optional->optional) continue;
    hir::BlockId current = optional->test;
    // Each step moves to a later block of a well-formed graph; more steps than blocks is a cycle.
    for (std::size_t steps = 0;; ++steps) {
      // With 3 blocks, steps 0 to 3 pass and step 4 fails, so a walk that keeps returning to the
      // same blocks ends in an error instead of hanging.
      if (steps > fn.body.blocks.size()) {
        return std::unexpected(from_error(
            zoruz_compiler_diagnostics::internal_failure("Optional chain does not end in a branch").error()));
      }
      auto found = hir::get_block(fn.body, current);
      if (!found) return std::unexpected(from_error(std::move(found.error())));
      const hir::Terminal& terminal = (*found)->terminal;
      if (const auto* branch = std::get_if<t::Branch>(&terminal)) {
        // A branch with another fallthrough belongs to a construct nested in the test, and the
        // walk jumps over it. Stopping there would record a value of the wrong chain.
        if (branch->fallthrough == optional->fallthrough) {
          auto consequent = hir::get_block(fn.body, branch->consequent);
          if (!consequent) return std::unexpected(from_error(std::move(consequent.error())));
          const auto& instructions = (*consequent)->instructions;
          if (!instructions.empty()) {
            // The store's source is recorded, not its target, because run() compares against the
            // lvalue of the instruction that produced the value. An empty consequent, or one that
            // ends in something else, adds nothing and still ends the walk.
            auto last = hir::get_instruction(fn, instructions.back());
            if (!last) return std::unexpected(from_error(std::move(last.error())));
            if (const auto* store = std::get_if<hir::values::StoreLocal>(&(*last)->value))
              optionals.insert(store->value.identifier);
          }
          break;
        }
        current = branch->fallthrough;
      } else if (const auto* inner = std::get_if<t::Optional>(&terminal)) {
        current = inner->fallthrough;
      } else if (const auto* logical = std::get_if<t::Logical>(&terminal)) {
        current = logical->fallthrough;
      } else if (const auto* ternary = std::get_if<t::Ternary>(&terminal)) {
        current = ternary->fallthrough;
      } else if (const auto* sequence = std::get_if<t::Sequence>(&terminal)) {
        current = sequence->fallthrough;
      } else if (const auto* maybe_throw = std::get_if<t::MaybeThrow>(&terminal)) {
        current = maybe_throw->continuation;
      } else {
        return std::unexpected(unexpected_terminal(terminal));
      }
    }
  }
  return optionals;
}

namespace {

namespace v = hir::values;
using hir::IdentifierId;
using hir::Instruction;
using hir::InstructionId;
using hir::ManualMemoDependency;
using hir::Place;

enum class MemoKind { UseMemo, UseCallback };

std::string_view kind_text(MemoKind kind) { return kind == MemoKind::UseMemo ? "useMemo" : "useCallback"; }

// A hook value seen in a load. load_instruction is the table index after which StartMemoize goes;
// for `Zoruz.useMemo` that is the property load, not the load of `Zoruz`.
struct ManualMemoCallee {
  InstructionId load_instruction;
  MemoKind kind;
};

// An array literal's location and its elements in written order, kept until a hook call names the
// array as its second argument.
struct DepsList {
  hir::values::Loc loc;
  std::vector<Place> places;
};

std::optional<MemoKind> memo_kind_of(std::string_view name) {
  if (name == "useMemo") return MemoKind::UseMemo;
  if (name == "useCallback") return MemoKind::UseCallback;
  return std::nullopt;
}

bool is_zoruz_module(std::string module) {
  // Works on the by-value copy, so the binding keeps its spelling. Taking unsigned char matters:
  // passing a negative char to tolower is undefined behaviour.
  std::transform(module.begin(), module.end(), module.begin(), [](unsigned char c) { return std::tolower(c); });
  return module == "zoruz" || module == "zoruz-dom";
}

// The name a load of a global or import is recognised by: the imported name of a specifier, the
// local name of a default or namespace import (both only from the Zoruz modules), a global's name.
std::optional<std::string_view> compared_name(const hir::NonLocalBinding& binding) {
  namespace b = hir::binding;
  if (const auto* global = std::get_if<b::Global>(&binding)) return global->name;
  // `import { useMemo as memo } from "zoruz"` gives "useMemo" and is recognised, while `import {
  // other as useMemo }` gives "other" and is not. The returned view does not own its text, so the
  // binding must outlive it.
  if (const auto* specifier = std::get_if<b::ImportSpecifier>(&binding))
    return is_zoruz_module(specifier->module) ? std::optional<std::string_view>(specifier->imported) : std::nullopt;
  if (const auto* import = std::get_if<b::ImportDefault>(&binding))
    return is_zoruz_module(import->module) ? std::optional<std::string_view>(import->name) : std::nullopt;
  if (const auto* import = std::get_if<b::ImportNamespace>(&binding))
    return is_zoruz_module(import->module) ? std::optional<std::string_view>(import->name) : std::nullopt;
  // Other kinds of binding give no name, so a module's own `useMemo` is not taken for the hook.
  return std::nullopt;
}

CompilerDiagnostic use_memo_diagnostic(std::string reason, std::string description, std::string message,
                                       std::optional<zoruz_compiler_diagnostics::SourceLocation> loc) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::UseMemo;
  diagnostic.reason = std::move(reason);
  diagnostic.description = std::move(description);
  diagnostic.details.push_back(
      zoruz_compiler_diagnostics::DiagnosticErrorDetail{std::move(loc), std::move(message), std::nullopt});
  return diagnostic;
}

// A diagnostic whose reason, description and detail message are one text.
CompilerDiagnostic same_text_diagnostic(std::string text,
                                        std::optional<zoruz_compiler_diagnostics::SourceLocation> loc) {
  return use_memo_diagnostic(text, text, text, std::move(loc));
}

// Rewrites the hook calls of one function in a single walk. Loads, array literals and function
// expressions fill tables keyed by the identifier they define, and a later call is resolved from
// those tables, so a definition has to be visited before its use. Markers are queued during the
// walk and spliced in afterwards.
class Dropper {
 public:
  Dropper(HirFunction& fn, Environment& env, std::unordered_set<IdentifierId> optionals)
      : fn_(fn), env_(env), optionals_(std::move(optionals)) {
    const auto& config = env.config;
    // Any one of the three settings turns on the markers and the check for an inline function.
    // With all of them off, calls are still rewritten and malformed arguments still reported.
    validate_ = config.validate_preserve_existing_memoization_guarantees || config.validate_no_set_state_in_render ||
                config.enable_preserve_existing_memoization_guarantees;
  }

  void run() {
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (const InstructionId index : block.instructions) {
        if (index.value >= fn_.instructions.size()) continue;
        Instruction& instruction = fn_.instructions[index.value];
        // Checked before anything is collected: a hook call goes to handle_call and its result
        // gets no entry in maybe_deps_.
        if (const auto* callee = memo_callee(instruction.value)) {
          const ManualMemoCallee entry = *callee;
          handle_call(index, entry);
          continue;
        }
        collect_temporaries(index, instruction);
        const bool optional = optionals_.contains(instruction.lvalue.identifier);
        if (auto dependency = collect_maybe_memo_dependencies(instruction.value, optional)) {
          // A store defines two identifiers, its target and its own lvalue, and both get the path.
          // The copy for the target has to come first, since the next assignment moves the
          // dependency away.
          if (const auto* store = std::get_if<v::StoreLocal>(&instruction.value))
            maybe_deps_[store->lvalue.place.identifier] = *dependency;
          maybe_deps_[instruction.lvalue.identifier] = std::move(*dependency);
        }
      }
    }
    // Has to wait for the end of the walk, because splicing into a block's instruction list would
    // invalidate the loop over it.
    insert_markers();
  }

 private:
  // For `Zoruz.useMemo(...)` the method's property place is looked up, which is the identifier
  // under which collect_temporaries filed the property load. The result points into manual_memos_
  // and is null for other instructions.
  const ManualMemoCallee* memo_callee(const hir::InstructionValue& value) const {
    const Place* callee = nullptr;
    if (const auto* call = std::get_if<v::CallExpression>(&value)) callee = &call->callee;
    if (const auto* method = std::get_if<v::MethodCall>(&value)) callee = &method->property;
    if (callee == nullptr) return nullptr;
    auto it = manual_memos_.find(callee->identifier);
    return it != manual_memos_.end() ? &it->second : nullptr;
  }

  void collect_temporaries(InstructionId index, const Instruction& instruction) {
    const IdentifierId lvalue = instruction.lvalue.identifier;
    const auto& value = instruction.value;
    if (const auto* load = std::get_if<v::LoadGlobal>(&value)) {
      const auto name = compared_name(load->binding);
      if (const auto kind = name ? memo_kind_of(*name) : std::nullopt) {
        manual_memos_.insert_or_assign(lvalue, ManualMemoCallee{index, *kind});
      } else if (hir::binding_name(load->binding) == "Zoruz") {
        // Remembered so that a later property load on this value, as in `Zoruz.useCallback`, can
        // be recognised as a hook.
        zoruz_namespaces_.insert(lvalue);
      }
    } else if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
      const auto* name = std::get_if<std::string>(&property->property.value);
      if (zoruz_namespaces_.contains(property->object.identifier) && name != nullptr) {
        if (const auto kind = memo_kind_of(*name))
          manual_memos_.insert_or_assign(lvalue, ManualMemoCallee{index, *kind});
      }
    } else if (const auto* array = std::get_if<v::ArrayExpression>(&value)) {
      DepsList list{array->loc, {}};
      for (const auto& element : array->elements) {
        const auto* place = std::get_if<Place>(&element);
        // One element that is not a plain place discards the whole list. handle_call then finds no
        // entry and reports the argument as not being an array literal.
        if (place == nullptr) return;
        list.places.push_back(*place);
      }
      maybe_deps_lists_.insert_or_assign(lvalue, std::move(list));
    } else if (std::holds_alternative<v::FunctionExpression>(value)) {
      functions_.insert(lvalue);
    }
  }

  // Describes a value as a root plus a property path, building on the entry of the value it was
  // read from. For `props.a?.b` the load of `props` gives the root with an empty path, the next
  // load gives [a], and the last gives [a, b] with b marked optional.
  std::optional<ManualMemoDependency> collect_maybe_memo_dependencies(const hir::InstructionValue& value,
                                                                      bool optional) const {
    if (const auto* load = std::get_if<v::LoadGlobal>(&value))
      return ManualMemoDependency{hir::ManualMemoGlobal{hir::binding_name(load->binding)}, {}, load->loc};
    if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
      auto it = maybe_deps_.find(property->object.identifier);
      if (it == maybe_deps_.end()) return std::nullopt;
      // Copied, because other loads may extend the same base: `x.a` and `x.b` can both start from
      // one entry for `x`.
      ManualMemoDependency dependency = it->second;
      dependency.path.push_back(hir::DependencyPathEntry{property->property, optional, property->loc});
      dependency.loc = property->loc;
      return dependency;
    }
    const Place* loaded = nullptr;
    if (const auto* load = std::get_if<v::LoadLocal>(&value)) loaded = &load->place;
    if (const auto* load = std::get_if<v::LoadContext>(&value)) loaded = &load->place;
    if (loaded != nullptr) {
      // A temporary that already has a path passes it on. Otherwise a named local starts a new
      // root, and an unnamed one gives nothing.
      if (auto it = maybe_deps_.find(loaded->identifier); it != maybe_deps_.end()) return it->second;
      auto identifier = env_.identifiers.get(loaded->identifier);
      if (identifier && (*identifier)->name && (*identifier)->name->kind == hir::IdentifierName::Kind::Named)
        return ManualMemoDependency{hir::ManualMemoNamedLocal{*loaded, false}, {}, loaded->loc};
      return std::nullopt;
    }
    if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
      auto it = maybe_deps_.find(store->value.identifier);
      if (it == maybe_deps_.end()) return std::nullopt;
      auto target = env_.identifiers.get(store->lvalue.place.identifier);
      const bool named = target && (*target)->name && (*target)->name->kind == hir::IdentifierName::Kind::Named;
      // A named variable is a dependency in its own right. After `const y = x.a`, the list `[y]`
      // yields the root y and not the path x.a; storing to an unnamed temporary keeps the path.
      if (named) return std::nullopt;
      return it->second;
    }
    return std::nullopt;
  }

  // Expects a call for which memo_callee found an entry, so the value is a CallExpression or a
  // MethodCall. Arguments are checked before the instruction is replaced, and those early returns
  // leave the call as written.
  void handle_call(InstructionId index, const ManualMemoCallee& callee) {
    Instruction& instruction = fn_.instructions[index.value];
    const std::vector<hir::CallArgument>* args = nullptr;
    hir::values::Loc call_loc;
    if (const auto* call = std::get_if<v::CallExpression>(&instruction.value)) {
      args = &call->args;
      call_loc = call->loc;
    } else {
      const auto& method = std::get<v::MethodCall>(instruction.value);
      args = &method.args;
      call_loc = method.loc;
    }
    const std::string kind(kind_text(callee.kind));
    if (args->empty() || !std::holds_alternative<Place>(args->front())) {
      const bool memo = callee.kind == MemoKind::UseMemo;
      env_.record_diagnostic(use_memo_diagnostic(
          "Expected a callback function to be passed to " + kind,
          memo ? "The first argument to useMemo() must be a function that calculates a result to cache"
               : "The first argument to useCallback() must be a function to cache",
          memo ? "Expected a memoization function" : "Expected a callback function", call_loc));
      return;
    }
    // Copied out, because args points into instruction.value, which is overwritten below.
    const Place callback = std::get<Place>(args->front());
    // Stays empty when no second argument was written, which StartMemoize can thus tell apart from
    // `[]`, an engaged but empty list.
    std::optional<std::vector<ManualMemoDependency>> deps;
    hir::values::Loc deps_loc;
    if (args->size() >= 2) {
      const std::string not_array = "Expected the dependency list for " + kind + " to be an array literal";
      const auto* list_place = std::get_if<Place>(&(*args)[1]);
      if (list_place == nullptr) {
        env_.record_diagnostic(same_text_diagnostic(not_array, instruction.loc));
        return;
      }
      // Found only under the array literal's own identifier. After `const d = [a]`, passing `d`
      // goes through a load with a different identifier and is reported.
      auto list = maybe_deps_lists_.find(list_place->identifier);
      if (list == maybe_deps_lists_.end()) {
        env_.record_diagnostic(same_text_diagnostic(not_array, list_place->loc));
        return;
      }
      deps_loc = list->second.loc;
      deps.emplace();
      for (const auto& place : list->second.places) {
        // An element without a path is reported and left out, and the rewrite goes on: `[a, b +
        // 1]` gives one diagnostic and the single dependency a.
        if (auto dependency = maybe_deps_.find(place.identifier); dependency != maybe_deps_.end()) {
          deps->push_back(dependency->second);
        } else {
          env_.record_diagnostic(same_text_diagnostic(
              "Expected the dependency list to be an array of simple expressions (e.g. `x`, `x.y.z`, `x?.y?.z`)",
              place.loc));
        }
      }
    }
    // Just the value is replaced. The instruction keeps its lvalue, so later uses of the hook's
    // result still read the same identifier.
    if (callee.kind == MemoKind::UseMemo) {
      instruction.value = v::CallExpression{callback, {}, call_loc};
    } else {
      instruction.value = v::LoadLocal{callback, call_loc};
    }
    if (!validate_) return;
    // The call is already rewritten at this point, so a callback that is not a function
    // expression's own result costs the markers but not the rewrite.
    if (!functions_.contains(callback.identifier)) {
      env_.record_diagnostic(
          same_text_diagnostic("Expected the first argument to be an inline function expression", callback.loc));
      return;
    }
    // useMemo's memoised value is the call's result, while for useCallback it is the function
    // itself.
    const Place decl = callee.kind == MemoKind::UseMemo ? instruction.lvalue : callback;
    const hir::values::Loc loc = callback.loc;
    Instruction start;
    start.lvalue = hir::create_temporary_place(env_, loc);
    start.value = v::StartMemoize{next_memo_id_, std::move(deps), deps_loc, false, loc};
    start.loc = loc;
    Instruction finish;
    finish.lvalue = hir::create_temporary_place(env_, loc);
    finish.value = v::FinishMemoize{next_memo_id_, decl, false, loc};
    finish.loc = loc;
    // Both markers carry the same memo id, which pairs them. The keys are indices into the
    // instruction table, which stay valid because nothing is removed from the table and it grows
    // only in insert_markers.
    queued_inserts_.insert_or_assign(callee.load_instruction.value, std::move(start));
    queued_inserts_.insert_or_assign(index.value, std::move(finish));
    ++next_memo_id_;
  }

  // Appends the queued markers to the instruction table and puts their indices right after the
  // instructions they are keyed by.
  void insert_markers() {
    if (queued_inserts_.empty()) return;
    bool changed = false;
    for (auto it = fn_.body.blocks.begin(); it != fn_.body.blocks.end(); ++it) {
      auto& indices = it.value().instructions;
      std::optional<std::vector<InstructionId>> rebuilt;
      for (std::size_t at = 0; at < indices.size(); ++at) {
        auto queued = queued_inserts_.find(indices[at].value);
        if (queued == queued_inserts_.end()) {
          if (rebuilt) rebuilt->push_back(indices[at]);
          continue;
        }
        // A block's list is copied at its first match, so blocks without markers keep theirs. With
        // indices [4, 5, 6], a marker queued for 5 and a table of 10 instructions, the result is
        // [4, 5, 10, 6].
        if (!rebuilt) rebuilt.emplace(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(at));
        rebuilt->push_back(indices[at]);
        fn_.instructions.push_back(std::move(queued->second));
        queued_inserts_.erase(queued);
        rebuilt->push_back(InstructionId(static_cast<std::uint32_t>(fn_.instructions.size() - 1)));
      }
      if (!rebuilt) continue;
      indices = std::move(*rebuilt);
      changed = true;
    }
    if (!changed) return;
    // The markers were created without an evaluation order, and they sit in the middle of blocks,
    // so the order is assigned anew.
    hir::renumber_instructions(fn_.body, fn_.instructions);
  }

  HirFunction& fn_;
  Environment& env_;
  std::unordered_set<IdentifierId> optionals_;
  bool validate_ = false;
  // Keyed by the lvalue of the load that produced the hook.
  zoruz_compiler_hir::FunctionHashMap<IdentifierId, ManualMemoCallee> manual_memos_;
  zoruz_compiler_hir::FunctionHashSet<IdentifierId> zoruz_namespaces_;
  zoruz_compiler_hir::FunctionHashSet<IdentifierId> functions_;
  zoruz_compiler_hir::FunctionHashMap<IdentifierId, DepsList> maybe_deps_lists_;
  // Root and path per identifier; the source for both longer paths and the entries of a dependency
  // list.
  zoruz_compiler_hir::FunctionHashMap<IdentifierId, ManualMemoDependency> maybe_deps_;
  zoruz_compiler_hir::FunctionHashMap<std::uint32_t, Instruction> queued_inserts_;
  std::uint32_t next_memo_id_ = 0;
};

}  // namespace

// Mistakes in hook calls go to env as diagnostics and the pass still succeeds; it fails only when
// find_optional_places does.
PassResult drop_manual_memoization(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  auto optionals = find_optional_places(fn);
  if (!optionals) return pass_failure(std::move(optionals.error()));
  // The Dropper is a temporary, so its tables are destroyed at the end of this statement, before
  // the memory scope closes.
  Dropper(fn, env, std::move(*optionals)).run();
  return {};
}

}  // namespace zoruz_compiler_optimization
