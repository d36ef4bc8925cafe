// AnalyseFunctions: prepares every nested function (function expressions and object methods, at
// any depth, deepest first) so that the enclosing inference can treat it as a value. Each gets
// its externally visible aliasing effects, each of its context places `Capture` or `Read`, and the
// identifiers behind those places leave with range [0:0], a fresh range identity and no scope.
// A nested function is analysed in its arena slot; an inner error ends the pass with it (the slot
// left empty), an Invariant the inner passes only recorded ends it early with success.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/optimization/optimization.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_inference {

namespace analyse {

namespace ae = zoruz_compiler_hir::aliasing;
namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
using hir::FunctionId;
using hir::IdentifierId;

CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

CompilerDiagnostic apply_effect_invariant() {
  return CompilerDiagnostic{diag::ErrorCategory::Invariant,
                            "[AnalyzeFunctions] Expected Apply effects to be replaced with more precise effects",
                            std::nullopt,
                            {},
                            std::nullopt};
}

bool has_invariant(const Environment& env) { return env.errors.has_category(diag::ErrorCategory::Invariant); }

// Marks in `captured` (by position in `context`, whose identifiers `sorted` holds in order with
// their positions) the context places the effects capture or mutate; an `Apply` is an invariant
// fault. Each identifier is looked up by binary search: no hash set per nested function.
DiagnosticResult captured_or_mutated(const hir::FunctionEffects& summary,
                                     std::span<const std::pair<IdentifierId, std::size_t>> sorted,
                                     std::vector<char>& captured) {
  auto mark = [&](IdentifierId id) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                               [](const std::pair<IdentifierId, std::size_t>& entry, IdentifierId key) {
                                 return entry.first < key;
                               });
    for (; it != sorted.end() && it->first == id; ++it) captured[it->second] = 1;
  };
  // A shared list's places are captured into each of its targets but themselves: all of them
  // when two targets differ, else all but that one target.
  if (!sorted.empty() && !summary.capture_sources.empty()) {
    std::vector<std::optional<IdentifierId>> one_target(summary.capture_sources.size());
    std::vector<char> many_targets(summary.capture_sources.size(), 0);
    for (const auto& target : summary.capture_targets) {
      auto& one = one_target[target.sources];
      if (!one)
        one = target.into.identifier;
      else if (*one != target.into.identifier)
        many_targets[target.sources] = 1;
    }
    for (std::size_t list = 0; list < summary.capture_sources.size(); ++list) {
      if (!one_target[list]) continue;
      for (const auto& from : summary.capture_sources[list])
        if (many_targets[list] || from.identifier != *one_target[list]) mark(from.identifier);
    }
  }
  for (const auto& effect : summary.effects) {
    bool apply = false;
    std::visit(
        [&]<class E>(const E& e) {
          if constexpr (std::is_same_v<E, ae::Mutate> || std::is_same_v<E, ae::MutateConditionally> ||
                        std::is_same_v<E, ae::MutateTransitive> ||
                        std::is_same_v<E, ae::MutateTransitiveConditionally>) {
            if (!sorted.empty()) mark(e.value.identifier);
          } else if constexpr (std::is_same_v<E, ae::Capture> || std::is_same_v<E, ae::Alias> ||
                               std::is_same_v<E, ae::MaybeAlias> || std::is_same_v<E, ae::Assign> ||
                               std::is_same_v<E, ae::CreateFrom>) {
            if (!sorted.empty()) mark(e.from.identifier);
          } else if constexpr (std::is_same_v<E, ae::Apply>) {
            apply = true;
          }
        },
        effect);
    if (apply) return std::unexpected(apply_effect_invariant());
  }
  return {};
}

struct Analysis {
  Environment& env;
  AnalyseDebugSink* sink;
  std::uint32_t depth = 0;
  // Set when a recorded Invariant stops the pass early: every level then ends with success.
  bool stopped = false;

  DiagnosticResult run(HirFunction& fn) {
    zoruz_compiler_ast::DepthGuard guard(depth);
    if (!guard)
      return std::unexpected(from_error(diag::internal_error("Functions nest too deeply to analyse", fn.loc)));
    auto nested = hir::nested_function_ids(fn);
    if (!nested) return std::unexpected(from_error(std::move(nested.error())));
    for (FunctionId id : *nested) {
      auto slot = env.functions.get(id);
      if (!slot) return std::unexpected(from_error(std::move(slot.error())));
      // Analysed in its slot: the arena never moves its elements, and nothing reads the slot of
      // the function being analysed. A failure leaves the slot empty, as it ends the pass.
      auto result = lower(**slot);
      if (!result) {
        **slot = HirFunction{};
        return result;
      }
      if (stopped) return {};
    }
    return {};
  }

  // Steps for one detached nested function; `stopped` is set when a recorded Invariant ends the pass.
  DiagnosticResult lower(HirFunction& inner) {
    if (auto r = run(inner); !r || stopped) return r;
    if (auto r = aliasing::infer_mutation_aliasing_effects_counted(inner, env, true); !r)
      return std::unexpected(std::move(r.error()));
    if (has_invariant(env)) return stop();
    if (auto r = zoruz_compiler_optimization::dead_code_elimination(inner, env); !r)
      return std::unexpected(from_error(std::move(r.error())));
    auto effects = infer_mutation_aliasing_ranges(inner, env, true);
    if (!effects) return std::unexpected(std::move(effects.error()));
    if (auto r = zoruz_compiler_ssa::rewrite_instruction_kinds_based_on_reassignment(inner, env); !r) {
      // Its errors are invariants: recorded, they end the pass at the check below.
      for (auto& item : r.error().details) env.errors.details.push_back(std::move(item));
    } else {
      if (auto scopes = infer_reactive_scope_variables_diagnostic(inner, env); !scopes) return scopes;
      std::vector<std::pair<IdentifierId, std::size_t>> sorted;
      sorted.reserve(inner.context.size());
      for (std::size_t i = 0; i < inner.context.size(); ++i) sorted.emplace_back(inner.context[i].identifier, i);
      std::sort(sorted.begin(), sorted.end());
      std::vector<char> captured(inner.context.size(), 0);
      if (auto r2 = captured_or_mutated(*effects, sorted, captured); !r2) return r2;
      inner.aliasing_effects = std::move(*effects);
      for (std::size_t i = 0; i < inner.context.size(); ++i) {
        auto& place = inner.context[i];
        place.effect =
            captured[i] != 0 || place.effect == hir::Effect::Capture ? hir::Effect::Capture : hir::Effect::Read;
      }
      if (sink && sink->enabled && sink->format) sink->texts.push_back(sink->format(inner, env));
    }
    if (has_invariant(env)) return stop();
    for (const auto& place : inner.context) {
      auto identifier = env.identifiers.get(place.identifier);
      if (!identifier) return std::unexpected(from_error(std::move(identifier.error())));
      (*identifier)->scope.reset();
      auto reset = env.set_identifier_range(
          place.identifier,
          hir::MutableRange{hir::EvaluationOrder(0), hir::EvaluationOrder(0), env.new_range_identity()});
      if (!reset) return std::unexpected(from_error(std::move(reset.error())));
    }
    return {};
  }

  DiagnosticResult stop() {
    stopped = true;
    return {};
  }
};

}  // namespace analyse

PassResult analyse_functions(HirFunction& fn, Environment& env, AnalyseDebugSink* sink) {
  analyse::Analysis analysis{env, sink};
  return pass_result(analysis.run(fn));
}

}  // namespace zoruz_compiler_inference
