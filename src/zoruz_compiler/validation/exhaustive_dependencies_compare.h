#pragma once
// The comparison behind the exhaustive-dependencies check: one inferred dependency list (what a
// memoised computation or an effect callback reads) against the list the source writes, giving at
// most one diagnostic with its missing, extra and overly precise entries and an "Update
// dependencies" suggestion.
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/environment_config.h"
#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/hir/instruction.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_validation::exhaustive_dependencies {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::ErrorCategory;
using zoruz_compiler_diagnostics::SourceLocation;
using zoruz_compiler_hir::IdentifierId;

// A local variable or parameter, or a property path read from one (outermost step first).
struct LocalPath {
  IdentifierId identifier{};
  std::vector<zoruz_compiler_hir::DependencyPathEntry> path{};
  zoruz_compiler_hir::Loc loc{};
  friend bool operator==(const LocalPath&, const LocalPath&) = default;
};

// A value loaded with LoadGlobal: an import, a module-level binding or a global.
struct GlobalBinding {
  zoruz_compiler_hir::NonLocalBinding binding{};
  friend bool operator==(const GlobalBinding&, const GlobalBinding&) = default;
};

using InferredDependency = std::variant<LocalPath, GlobalBinding>;

// One flag per identifier id (ids are dense).
using ReactiveSet = zoruz_compiler_hir::IdentifierFlags;

// What a comparison reads besides the two lists: the reactive identifiers and the environment's
// identifier and type arenas.
struct ComparisonContext {
  const ReactiveSet& reactive;
  const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Identifier, IdentifierId>& identifiers;
  const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Type, zoruz_compiler_hir::TypeId>& types;
};

using ReportMode = zoruz_compiler_hir::environment::ExhaustiveEffectDependenciesMode;

// A ref, or a setState-like function (setters, dispatch, startTransition).
bool is_stable_type(const zoruz_compiler_hir::Type& type);
// Not reactive, and of a stable or primitive type: may be written or left out, never missing.
CompilerResult<bool> is_optional_dependency(IdentifierId id, const ComparisonContext& context);

// "name.a?.b", "<unnamed>" for an identifier without a name.
CompilerResult<std::string> print_inferred_dependency(const InferredDependency& dependency,
                                                      const ComparisonContext& context);
CompilerResult<std::string> print_manual_dependency(const zoruz_compiler_hir::ManualMemoDependency& dependency,
                                                    const ComparisonContext& context);

// Stable in-place sort of an inferred list: entries of one identifier by path, other named
// entries by name; an unnamed local keeps its position. Never fails and keeps every entry.
CompilerResult<void> sort_inferred_dependencies(std::vector<InferredDependency>& dependencies,
                                                const ComparisonContext& context);

// No diagnostic, one diagnostic, or the error for a category other than MemoDependencies and
// EffectExhaustiveDependencies (and arena faults). `mode` All (or Off) reports both kinds.
CompilerResult<std::optional<CompilerDiagnostic>> validate_dependencies(
    std::vector<InferredDependency> inferred, const std::vector<zoruz_compiler_hir::ManualMemoDependency>& written,
    const zoruz_compiler_hir::Loc& list_loc, ErrorCategory category, ReportMode mode, const ComparisonContext& context);

}  // namespace zoruz_compiler_validation::exhaustive_dependencies
