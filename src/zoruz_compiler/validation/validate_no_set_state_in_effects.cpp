// ValidateNoSetStateInEffects: reports effect hooks whose function calls a state setter
// synchronously in its own body (a call that re-renders as soon as the effect runs). Setters are
// followed through local loads and stores and through useEffectEvent. With setState from refs
// allowed, a setter fed from a ref clears the function, and calls in blocks that run only
// depending on a ref-derived test are skipped. Findings are returned for logging; only a failed
// post-dominator computation ends the compilation.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/dominator.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/call_shapes.h"
#include "zoruz_compiler/validation/source_text.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace set_state_in_effects {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;
using hir::IdentifierId;
using hir::Place;

// Where a setter call is reported: the callee's span and, when one is known, its name.
struct CallSite {
  std::optional<diag::SourceLocation> loc;
  // May be empty; effect_error hands it to the diagnostic as it is, next to the span.
  std::optional<std::string> name;
};

using SetStateFunctions = std::unordered_map<IdentifierId, CallSite>;

// State for one run of the pass. The arenas, the source text and the block counter refer into the
// Environment, which must therefore outlive this object. One Run serves the component body and the
// nested functions scanned from it.
struct Run {
  const hir::Arena<hir::Identifier, IdentifierId>& identifiers;
  const hir::Arena<hir::Type, hir::TypeId>& types;
  const hir::Arena<HirFunction, hir::FunctionId>& functions;
  std::optional<std::string_view> code;
  bool allow_set_state_from_refs;
  std::uint32_t& next_block_id;
  // Holds functions that call a setter in their own body, and the aliases of such functions,
  // mapped to the call to report. A plain setter is not entered; it is recognised by its
  // BuiltInSetState shape, which is why the checks below test both the shape and this map.
  SetStateFunctions set_state_functions;
};

CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

const hir::Type* type_of(const Run& run, IdentifierId id) { return identifier_type(run.identifiers, run.types, id); }

bool is_function_shape(const Run& run, IdentifierId id, std::string_view shape) {
  return has_function_shape(run.identifiers, run.types, id, shape);
}

// Either shape makes a value count as ref-derived by its type alone, without an entry in
// RefTracking::derived. A missing type, or one that is not an object type, gives false.
bool is_ref_shape(const Run& run, IdentifierId id) {
  const auto* type = type_of(run, id);
  const auto* object = type ? type->as<hir::ObjectType>() : nullptr;
  return object != nullptr && object->shape_id &&
         (*object->shape_id == "BuiltInUseRefId" || *object->shape_id == "BuiltInRefValue");
}

bool is_effect_hook(const Run& run, IdentifierId id) {
  return is_function_shape(run, id, "BuiltInUseEffectHook") ||
         is_function_shape(run, id, "BuiltInUseLayoutEffectHook") ||
         is_function_shape(run, id, "BuiltInUseInsertionEffectHook");
}

// Copies an entry of the map from one identifier to others (loads and stores of a setter).
void copy_entry(SetStateFunctions& map, IdentifierId from, std::initializer_list<IdentifierId> to) {
  auto found = map.find(from);
  if (found == map.end()) return;
  // Taken by value before the loop, because an insertion may rehash the map and invalidate the
  // iterator.
  const CallSite site = found->second;
  for (auto id : to) map.insert_or_assign(id, site);
}

// LoadLocal and StoreLocal pass an entry on to what they write.
void follow_loads_and_stores(SetStateFunctions& map, const hir::Instruction& instruction) {
  // A store marks both the variable and the instruction's own result, since later code can read
  // the value through either. For `const g = f` with f in the map, the load gives its temporary
  // f's call site, and the store then gives the same site to g and to the store's result.
  if (const auto* load = std::get_if<v::LoadLocal>(&instruction.value))
    copy_entry(map, load->place.identifier, {instruction.lvalue.identifier});
  else if (const auto* store = std::get_if<v::StoreLocal>(&instruction.value))
    copy_entry(map, store->value.identifier, {store->lvalue.place.identifier, instruction.lvalue.identifier});
}

CallSite call_site(const Run& run, const Place& callee) {
  auto identifier = run.identifiers.get(callee.identifier);
  if (identifier && (*identifier)->name && (*identifier)->name->kind == hir::IdentifierName::Kind::Named)
    return {callee.loc, (*identifier)->name->value};
  // Without a source-level name on the identifier, as with a temporary, the name is looked up in
  // the program text at the callee's span.
  return {callee.loc, name_from_source(run.code, callee.loc)};
}

// Which values derive from a ref while one nested function is scanned.
struct RefTracking {
  const Run& run;
  std::unordered_set<IdentifierId> derived;

  bool is_derived(IdentifierId id) const { return derived.contains(id) || is_ref_shape(run, id); }

  // Spreads derivation by one step: a single ref-derived operand is enough to mark the result.
  // Instructions must be applied in block order for a chain to carry through, so that in `const w
  // = ref.current.width; const d = w * 2` the mark on w exists before d is computed.
  CompilerResult<void> apply(const hir::Instruction& instruction) {
    auto operands = hir::visitors::each_instruction_value_operand_with_functions(instruction.value, run.functions);
    if (!operands) return std::unexpected(std::move(operands.error()));
    bool from_ref = false;
    for (const auto& operand : *operands) {
      if (is_derived(operand.identifier)) {
        from_ref = true;
        break;
      }
    }
    if (from_ref) {
      derived.insert(instruction.lvalue.identifier);
      // The written variables need marks of their own, because later loads name them and not this
      // instruction's result. With `const {width} = ref.current`, the place bound to width is
      // marked here, and a later load of width passes the mark on.
      if (const auto* store = std::get_if<v::StoreLocal>(&instruction.value))
        derived.insert(store->lvalue.place.identifier);
      else if (const auto* destructure = std::get_if<v::Destructure>(&instruction.value))
        for (const auto& place : hir::visitors::each_pattern_operand(destructure->lvalue.pattern))
          derived.insert(place.identifier);
    }
    if (const auto* load = std::get_if<v::PropertyLoad>(&instruction.value)) {
      const auto* text = std::get_if<std::string>(&load->property.value);
      if (text != nullptr && *text == "current" && is_ref_shape(run, load->object.identifier))
        derived.insert(instruction.lvalue.identifier);
    }
    return {};
  }

  bool any_operand_derived(const hir::Phi& phi) const {
    for (const auto& [pred, place] : phi.operands)
      if (is_derived(place.identifier)) return true;
    return false;
  }

  // A terminal that picks its successor by a ref-derived test.
  bool tests_ref(const hir::Terminal& terminal) const {
    if (const auto* branch = std::get_if<hir::terminals::If>(&terminal)) return is_derived(branch->test.identifier);
    if (const auto* branch = std::get_if<hir::terminals::Branch>(&terminal)) return is_derived(branch->test.identifier);
    // A ref-derived case value steers the choice as much as the switched value does, so both are
    // looked at. A case without a test has nothing to check and is passed over.
    if (const auto* choice = std::get_if<hir::terminals::Switch>(&terminal)) {
      if (is_derived(choice->test.identifier)) return true;
      for (const auto& one : choice->cases)
        if (one.test && is_derived(one.test->identifier)) return true;
    }
    return false;
  }
};

// The blocks that run only depending on a ref-derived test: those whose post-dominator frontier
// holds a block ending in such a test.
std::expected<std::unordered_set<BlockId>, CompilerDiagnostic> ref_controlled_blocks(const HirFunction& fn,
                                                                                     RefTracking& refs) {
  // This first walk exists to fill refs.derived, so that the terminals can be judged further down.
  // Phis come before the instructions of their block, because those instructions may read the
  // merged values.
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (const auto& phi : block.phis)
      if (refs.any_operand_derived(phi)) refs.derived.insert(phi.place.identifier);
    for (auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
      if (auto applied = refs.apply(**instruction); !applied)
        return std::unexpected(from_error(std::move(applied.error())));
    }
  }
  // The tree gets a fresh block id. Although run is const here, next_block_id is a reference, so
  // the increment reaches the Environment's counter and the id is not handed out again.
  auto tree = hir::dominator::compute_post_dominator_tree(fn, BlockId(refs.run.next_block_id++), false);
  if (!tree) return std::unexpected(from_error(std::move(tree.error())));
  auto frontiers = hir::dominator::post_dominator_frontiers(fn, *tree);
  if (!frontiers) return std::unexpected(from_error(std::move(frontiers.error())));
  std::unordered_set<BlockId> testing_ref;
  for (const auto& [block_id, block] : fn.body.blocks)
    if (refs.tests_ref(block.terminal)) testing_ref.insert(block_id);
  std::unordered_set<BlockId> controlled;
  // A block has a test in its frontier when the outcome of that test decides whether the block is
  // reached. In `if (ref.current) { setX(1); } done();` the block with setX has the testing block
  // in its frontier and is controlled, while the block with done runs either way and is not
  // controlled by that test.
  for (const auto& [block_id, frontier] : *frontiers) {
    for (auto member : frontier) {
      if (testing_ref.contains(member)) {
        controlled.insert(block_id);
        break;
      }
    }
  }
  // The marks were needed just for the terminal tests. The caller passes the same RefTracking on
  // to its own walk, which rebuilds them in order and with the controlled blocks known, so marks
  // left from this walk must not leak into it.
  refs.derived.clear();
  return controlled;
}

// The first synchronous setter call in the nested function's own blocks, if any.
std::expected<std::optional<CallSite>, CompilerDiagnostic> get_set_state_call(const HirFunction& fn, Run& run) {
  // An empty result means either that no reportable call was found or that a ref-fed call cleared
  // the function. Functions created inside fn are not entered, so in `setTimeout(() => setX(1))`
  // the inner call is not seen, and the outer callee is no setter. Without the allow flag, refs
  // and controlled stay empty and the first setter call is returned.
  RefTracking refs{run, {}};
  std::unordered_set<BlockId> controlled;
  if (run.allow_set_state_from_refs) {
    auto blocks = ref_controlled_blocks(fn, refs);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    controlled = std::move(*blocks);
  }
  for (const auto& [block_id, block] : fn.body.blocks) {
    if (run.allow_set_state_from_refs) {
      // A merged value also depends on a ref when the choice between its inputs does. In `let w =
      // 0; if (ref.current) w = 1;` both inputs are constants, but the one for w = 1 arrives from
      // a controlled block, so the phi for w is marked and a later `setW(w)` counts as fed from
      // the ref.
      for (const auto& phi : block.phis) {
        if (refs.is_derived(phi.place.identifier)) continue;
        bool derived = refs.any_operand_derived(phi);
        for (auto it = phi.operands.begin(); !derived && it != phi.operands.end(); ++it)
          derived = controlled.contains(it->first);
        if (derived) refs.derived.insert(phi.place.identifier);
      }
    }
    for (auto index : block.instructions) {
      auto looked_up = hir::get_instruction(fn, index);
      if (!looked_up) return std::unexpected(from_error(std::move(looked_up.error())));
      const hir::Instruction& instruction = **looked_up;
      if (run.allow_set_state_from_refs)
        if (auto applied = refs.apply(instruction); !applied)
          return std::unexpected(from_error(std::move(applied.error())));
      // Works on the map shared with the component body, so a captured function keeps its entry
      // when it is loaded here. If helper calls a setter, an effect body containing `helper()` is
      // found through that entry, and the site returned is the helper call, not the setter call
      // inside helper.
      follow_loads_and_stores(run.set_state_functions, instruction);
      const auto* call = std::get_if<v::CallExpression>(&instruction.value);
      if (call == nullptr) continue;
      const Place& callee = call->callee;
      if (!is_function_shape(run, callee.identifier, "BuiltInSetState") &&
          !run.set_state_functions.contains(callee.identifier))
        continue;
      if (run.allow_set_state_from_refs) {
        // The first argument is null here if the call has none or if it is not a plain Place; such
        // a call cannot count as ref-fed.
        const auto* argument = call->args.empty() ? nullptr : std::get_if<Place>(&call->args.front());
        // Ends the scan for the whole function, so setter calls further on are not looked at
        // either. This comes before the controlled check, which means that a ref-fed call inside a
        // controlled block clears the function too. A reportable call met earlier has already been
        // returned.
        if (argument != nullptr && refs.is_derived(argument->identifier)) return std::nullopt;
        // Skips this one call; the scan goes on, and a later call outside the controlled blocks is
        // still reported.
        if (controlled.contains(block_id)) continue;
      }
      return call_site(run, callee);
    }
  }
  return std::nullopt;
}

// The verbose flag changes the description alone; category, reason and detail are the same in both
// forms.
CompilerDiagnostic effect_error(const CallSite& site, bool verbose) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::EffectSetState;
  diagnostic.reason = "Calling setState synchronously within an effect can trigger cascading renders";
  const std::string link = diag::documentation_link("/learn/you-might-not-need-an-effect");
  if (verbose) {
    diagnostic.description =
        "Effects are intended to synchronize state between Zoruz and external systems. Calling setState "
        "synchronously causes cascading renders that hurt performance.\n\n"
        "This pattern may indicate one of several issues:\n\n"
        "**1. Non-local derived data**: If the value being set could be computed from props/state but requires "
        "data from a parent component, consider restructuring state ownership so the derivation can happen during "
        "render in the component that owns the relevant state.\n\n"
        "**2. Derived event pattern**: If you're detecting when a prop changes (e.g., `isPlaying` transitioning "
        "from false to true), this often indicates the parent should provide an event callback (like `onPlay`) "
        "instead of just the current state. Request access to the original event.\n\n"
        "**3. Force update / external sync**: If you're forcing a re-render to sync with an external data source "
        "(mutable values outside Zoruz), use `useSyncExternalStore` to properly subscribe to external state "
        "changes.\n\n"
        "See: " +
        link;
  } else {
    diagnostic.description =
        "Effects are intended to synchronize state between Zoruz and external systems such as manually updating "
        "the DOM, state management libraries, or other platform APIs. In general, the body of an effect should do "
        "one or both of the following:\n"
        "* Update external systems with the latest state from Zoruz.\n"
        "* Subscribe for updates from some external system, calling setState in a callback function when external "
        "state changes.\n\n"
        "Calling setState synchronously within an effect body causes cascading renders that can hurt performance, "
        "and is not recommended. (" +
        link + ")";
  }
  return std::move(diagnostic)
      .with_detail(
          diag::DiagnosticErrorDetail{site.loc, "Avoid calling setState() directly within an effect", site.name});
}

}  // namespace set_state_in_effects

PassResult validate_no_set_state_in_effects(HirFunction& fn, Environment& env) {
  namespace s = set_state_in_effects;
  namespace v = zoruz_compiler_hir::values;
  using zoruz_compiler_hir::Place;
  s::Run run{env.identifiers,
             env.types,
             env.functions,
             env.program_texts.code,
             env.config.enable_allow_set_state_from_refs_in_effects,
             env.next_block_id,
             {}};
  const bool verbose = env.config.enable_verbose_no_set_state_in_effect;
  CompilerError found;
  // One walk in block order, which relies on a function's entry being made before the instruction
  // that passes it to a hook.
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      auto looked_up = zoruz_compiler_hir::get_instruction(fn, index);
      if (!looked_up) return pass_failure(s::from_error(std::move(looked_up.error())));
      const auto& instruction = **looked_up;
      const auto& value = instruction.value;
      if (std::holds_alternative<v::LoadLocal>(value) || std::holds_alternative<v::StoreLocal>(value)) {
        s::follow_loads_and_stores(run.set_state_functions, instruction);
      } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
        auto nested = env.functions.get(function->lowered_func);
        if (!nested) return pass_failure(s::from_error(std::move(nested.error())));
        // A function that captures neither a setter nor a function in the map is skipped before
        // the scan, which also saves the post-dominator work when setters fed from refs are
        // allowed.
        bool captures = false;
        for (const auto& place : (*nested)->context) {
          if (s::is_function_shape(run, place.identifier, "BuiltInSetState") ||
              run.set_state_functions.contains(place.identifier)) {
            captures = true;
            break;
          }
        }
        if (!captures) continue;
        auto site = s::get_set_state_call(**nested, run);
        if (!site) return pass_failure(std::move(site.error()));
        // Without a site no entry is made, so handing the function to an effect later raises
        // nothing.
        if (*site) run.set_state_functions.insert_or_assign(instruction.lvalue.identifier, std::move(**site));
      } else {
        const auto call = call_parts(value);
        if (!call) continue;
        const Place* callee = call->callee;
        const auto* args = call->args;
        // Just the first argument is examined, the position of the callback in both useEffectEvent
        // and the effect hooks; a dependency list is ignored.
        const auto* argument = args->empty() ? nullptr : std::get_if<Place>(&args->front());
        if (argument == nullptr) continue;
        auto entry = run.set_state_functions.find(argument->identifier);
        if (entry == run.set_state_functions.end()) continue;
        if (s::is_function_shape(run, callee->identifier, "BuiltInUseEffectEvent")) {
          // The event function inherits its callback's entry. After `const onTick =
          // useEffectEvent(() => setX(1))`, an effect whose body calls `onTick()` is therefore
          // treated as calling a setter.
          const s::CallSite site = entry->second;
          run.set_state_functions.insert_or_assign(instruction.lvalue.identifier, site);
        } else if (s::is_effect_hook(run, callee->identifier)) {
          // The report points at the call inside the effect function, not at the hook. Two effects
          // given the same function produce two diagnostics with the same site.
          found.push_diagnostic(s::effect_error(entry->second, verbose));
        }
      }
    }
  }
  // Findings do not fail the pass: it returns success whether or not found is empty.
  env.report_violations(std::move(found));
  return {};
}

}  // namespace zoruz_compiler_validation
