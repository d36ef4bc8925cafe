// ValidateUseMemo: every useMemo call whose callback is a function expression of this function
// is checked: no parameters, neither async nor a generator, no reassignment of the variables it
// captures (recorded on the environment); with validateNoVoidUseMemo, a callback that returns
// nothing and a result nobody reads are lint findings, returned for logging. Unread results are
// reported in the order their calls were met.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

namespace use_memo_detail {

using Loc = std::optional<diag::SourceLocation>;

// Builds a diagnostic with exactly one detail; the identifier name is passed on only by
// unused_error.
CompilerDiagnostic one_detail(diag::ErrorCategory category, std::string reason, std::string description, Loc loc,
                              std::string message, std::optional<std::string> identifier_name = std::nullopt) {
  CompilerDiagnostic diagnostic{category, std::move(reason), std::move(description), {}, std::nullopt};
  diagnostic.details.push_back(
      diag::DiagnosticErrorDetail{std::move(loc), std::move(message), std::move(identifier_name)});
  return diagnostic;
}

// The location is that of the callback's first parameter, not of the callback.
CompilerDiagnostic parameter_error(Loc loc) {
  return one_detail(diag::ErrorCategory::UseMemo, "useMemo() callbacks may not accept parameters",
                    "useMemo() callbacks are called by Zoruz to cache calculations across re-renders. They should not "
                    "take parameters. Instead, directly reference the props, state, or local variables needed for the "
                    "computation",
                    std::move(loc), "Callbacks with parameters are not supported");
}
// One message serves both kinds, so a callback that is async and a generator is reported once.
CompilerDiagnostic async_error(Loc loc) {
  return one_detail(diag::ErrorCategory::UseMemo, "useMemo() callbacks may not be async or generator functions",
                    "useMemo() callbacks are called once and must synchronously return a value", std::move(loc),
                    "Async and generator functions are not supported");
}
// Points at the target of the store, so each offending assignment gets its own report.
CompilerDiagnostic reassignment_error(Loc loc) {
  return one_detail(diag::ErrorCategory::UseMemo,
                    "useMemo() callbacks may not reassign variables declared outside of the callback",
                    "useMemo() callbacks must be pure functions and cannot reassign variables defined outside of the "
                    "callback function",
                    std::move(loc), "Cannot reassign variable");
}
// This and unused_error use the VoidUseMemo category; they are collected and returned by run, not
// recorded on the environment at once.
CompilerDiagnostic void_error(Loc loc) {
  return one_detail(
      diag::ErrorCategory::VoidUseMemo, "useMemo() callbacks must return a value",
      "This useMemo() callback doesn't return a value. useMemo() is for computing and caching values, not "
      "for arbitrary side effects",
      std::move(loc), "useMemo() callbacks must return a value");
}
CompilerDiagnostic unused_error(Loc loc, std::string identifier_name) {
  return one_detail(diag::ErrorCategory::VoidUseMemo, "useMemo() result is unused",
                    "This useMemo() value is unused. useMemo() is for computing and caching values, not for arbitrary "
                    "side effects",
                    std::move(loc), "useMemo() result is unused", std::move(identifier_name));
}

// Kept from the function expression until a call uses it, since the call itself names only an
// identifier.
struct Callback {
  Loc loc;
  hir::FunctionId lowered;
};

// Reported at the callee rather than at the result; the read flag decides at the end whether it is
// reported at all.
struct UnusedResult {
  Loc callee_loc;
  std::string name;
  bool read = false;
};

// The results not read yet, in the order their calls were met; a read marks its entry, so each
// read costs one look-up.
class UnusedResults {
 public:
  // True when no result is waiting for a read, even if entries exist. The callers use it to avoid
  // collecting operands for nothing.
  bool empty() const { return open_.empty(); }
  void add(hir::IdentifierId id, UnusedResult result) {
    // If the id is already waiting, the older entry is closed as read, because the id can point to
    // only one entry.
    if (auto found = open_.find(id); found != open_.end()) entries_[found->second].read = true;
    // The size before the push is the index of the new entry: with two entries present, the new
    // one is number 2.
    open_[id] = entries_.size();
    entries_.push_back(std::move(result));
  }
  // Unknown ids are ignored. Erasing the id makes further reads of it end at the lookup and lets
  // empty become true again.
  void read(hir::IdentifierId id) {
    auto found = open_.find(id);
    if (found == open_.end()) return;
    entries_[found->second].read = true;
    open_.erase(found);
  }
  // Holds read and unread entries alike, so the caller must test the flag.
  const std::vector<UnusedResult>& entries() const { return entries_; }

 private:
  // Maps to positions in entries_, which stay valid while the vector grows because entries are
  // never removed.
  std::unordered_map<hir::IdentifierId, std::size_t> open_;
  std::vector<UnusedResult> entries_;
};

// Good for one run: the id tables fill as the walk goes on, and run moves the collected errors
// out.
class UseMemo {
 public:
  UseMemo(const HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  // A single pass in block order, so a useMemo load and its callback must be visited before the
  // call that uses them to be recognised.
  CompilerError run() {
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (const auto index : block.instructions) {
        // An index beyond the instruction table is skipped rather than followed.
        if (index.value >= fn_.instructions.size()) continue;
        visit(fn_.instructions[index.value]);
      }
      // Terminals read values too: a result that is only returned or tested by a branch counts as
      // used. They come after the block's instructions, so results added in this block are
      // covered.
      if (!unused_results_.empty())
        for (const auto& operand : hir::visitors::each_terminal_operand(block.terminal))
          unused_results_.read(operand.identifier);
    }
    // Waits until all blocks are done, because the read may sit in a later block. Unused results
    // therefore follow the void callback errors in the output.
    for (const auto& unused : unused_results_.entries())
      if (!unused.read) void_memo_errors_.push_diagnostic(unused_error(unused.callee_loc, unused.name));
    return std::move(void_memo_errors_);
  }

 private:
  const HirFunction& fn_;
  Environment& env_;
  // Identifiers that hold useMemo, loaded as a global or as a property of Zoruz. Copies through
  // local variables are not followed.
  std::unordered_set<hir::IdentifierId> use_memo_ids_;
  std::unordered_set<hir::IdentifierId> zoruz_ids_;
  // Function expressions by the identifier they were assigned to; an argument reaching the call
  // through another identifier is not found here.
  std::unordered_map<hir::IdentifierId, Callback> callbacks_;
  UnusedResults unused_results_;
  CompilerError void_memo_errors_;

  void visit(const hir::Instruction& instruction) {
    const auto& value = instruction.value;
    // Operands are read before the call below can add its own result, so an instruction can only
    // mark results of earlier calls. Operands inside nested functions are included, so a result
    // used only in a closure counts as read.
    if (!unused_results_.empty()) {
      // A function outside the arena reads nothing that could be told apart here.
      if (auto operands = hir::visitors::each_instruction_value_operand_with_functions(value, env_.functions))
        for (const auto& operand : *operands) unused_results_.read(operand.identifier);
    }
    const auto lvalue = instruction.lvalue.identifier;
    if (const auto* global = std::get_if<v::LoadGlobal>(&value)) {
      // Recognition goes by the binding's name alone.
      const auto& name = hir::binding_name(global->binding);
      if (name == "useMemo") use_memo_ids_.insert(lvalue);
      if (name == "Zoruz") zoruz_ids_.insert(lvalue);
    } else if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
      // Null when the property is not a string, in which case the load is ignored.
      const auto* name = std::get_if<std::string>(&property->property.value);
      if (zoruz_ids_.contains(property->object.identifier) && name != nullptr && *name == "useMemo")
        use_memo_ids_.insert(lvalue);
    } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
      callbacks_[lvalue] = Callback{function->loc, function->lowered_func};
    } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
      check_call(lvalue, call->callee, call->args);
    } else if (const auto* method = std::get_if<v::MethodCall>(&value)) {
      // For a method call the property place plays the callee: its identifier is in use_memo_ids
      // if it came from a load of useMemo on Zoruz.
      check_call(lvalue, method->property, method->args);
    }
  }

  // Reports at once the errors that are recorded on the environment, then, if configured, collects
  // the void ones. Calls it cannot resolve to a known callback leave without a finding.
  void check_call(hir::IdentifierId result, const hir::Place& callee, const std::vector<hir::CallArgument>& args) {
    if (!use_memo_ids_.contains(callee.identifier) || args.empty()) return;
    // Null when the first argument is not a plain place, such as a spread.
    const auto* first = std::get_if<hir::Place>(&args.front());
    if (first == nullptr) return;
    auto found = callbacks_.find(first->identifier);
    if (found == callbacks_.end()) return;
    const auto& callback = found->second;
    // The body lives in the environment's function table; if the id is not found there, the call
    // is left unchecked.
    auto lowered = env_.functions.get(callback.lowered);
    if (!lowered) return;
    const HirFunction& body = **lowered;

    if (!body.params.empty()) {
      // One report per callback however many parameters it has. A rest parameter keeps its place
      // one level down.
      const auto& param = body.params.front();
      const auto& place = std::holds_alternative<hir::Place>(param) ? std::get<hir::Place>(param)
                                                                    : std::get<hir::SpreadPlace>(param).place;
      env_.record_diagnostic(parameter_error(place.loc));
    }
    if (body.is_async || body.generator) env_.record_diagnostic(async_error(callback.loc));

    // Only identifiers from the callback's context count, so stores to its own context variables
    // are not reported.
    std::unordered_set<hir::IdentifierId> captured;
    for (const auto& place : body.context) captured.insert(place.identifier);
    for (const auto& [block_id, block] : body.body.blocks) {
      for (const auto index : block.instructions) {
        if (index.value >= body.instructions.size()) continue;
        // Looks at the callback's own instructions; functions nested in it are not entered.
        const auto* store = std::get_if<v::StoreContext>(&body.instructions[index.value].value);
        if (store != nullptr && captured.contains(store->lvalue.place.identifier))
          env_.record_diagnostic(reassignment_error(store->lvalue.place.loc));
      }
    }

    // The checks above run whatever the setting; only the void and unused findings depend on it.
    if (!env_.config.validate_no_void_use_memo) return;
    bool returns_value = false;
    for (const auto& [block_id, block] : body.body.blocks) {
      const auto* ret = std::get_if<hir::terminals::Return>(&block.terminal);
      // One return that is not Void, in any block, is enough; paths that return nothing are not
      // reported then.
      if (ret != nullptr && ret->return_variant != hir::ReturnVariant::Void) returns_value = true;
    }
    // A void callback is reported for that alone; its result is not tracked as unused as well. A
    // callee without a location is not tracked either, as there would be nowhere to point.
    if (!returns_value) {
      void_memo_errors_.push_diagnostic(void_error(callback.loc));
    } else if (callee.loc) {
      unused_results_.add(result, UnusedResult{callee.loc, "useMemo"});
    }
  }
};

}  // namespace use_memo_detail

PassResult validate_use_memo(HirFunction& fn, Environment& env) {
  // Carries only the void and unused findings; the other errors were already recorded while run
  // was walking.
  env.report_violations(use_memo_detail::UseMemo(fn, env).run());
  return {};
}

}  // namespace zoruz_compiler_validation
