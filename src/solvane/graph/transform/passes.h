#pragma once
// The pipeline's own AST passes: loop-closure detection, build-time environment inlining,
// import.meta rewriting, factory-parameter renaming and Flow type-only class-field stripping.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/transforms/block_scoping.h"
#include "support/ordered_map.h"

namespace solvane_graph::transform {

// The loop-closure detector: see ecma/transforms/block_scoping.h.
using LoopClosureDetector = ecma::transforms::LoopClosureScan;

// Replaces `process.env.NAME` and `process.env["NAME"]` by the string value of NAME when the
// build environment holds it. Places that are written (assignment and update targets, member
// targets in destructuring patterns and for-in/for-of heads) are never replaced.
class EnvInliner : public ecma::VisitMut {
 public:
  EnvInliner(ecma::Arena& arena, const support::OrderedMap<std::string, std::string>& env) : arena_(arena), env_(env) {}

  void visit_mut_expr(ecma::Expr& n) override;
  void visit_mut_update_expr(ecma::UpdateExpr& n) override;
  void visit_mut_assign_target(ecma::AssignTarget& n) override;
  void visit_mut_pat(ecma::Pat& n) override;

 private:
  // Walks a written place: the children of a member target, never the target itself.
  void visit_target(ecma::Expr& n);

  ecma::Arena& arena_;
  const support::OrderedMap<std::string, std::string>& env_;
};

// Replaces every `import.meta` by `globalThis.__ExpoImportMetaRegistry`.
class ImportMetaRewriter : public ecma::VisitMut {
 public:
  explicit ImportMetaRewriter(ecma::Arena& arena) : arena_(arena) {}
  void visit_mut_expr(ecma::Expr& n) override;

 private:
  ecma::Arena& arena_;
};

// The seven parameters of every module factory.
inline constexpr std::string_view FACTORY_PARAM_NAMES[] = {
    "global", "_$$_REQUIRE", "_$$_IMPORT_DEFAULT", "_$$_IMPORT_ALL", "module", "exports", "_dependencyMap"};

struct TopLevelBinding {
  std::string_view name;  // the binding's atom
  ecma::SyntaxContext context;
};

// Appends the names a top-level statement declares (class, function and variable
// declarations; nothing nested).
void collect_top_level_bindings(const ecma::Stmt& stmt, std::vector<TopLevelBinding>& out);
void collect_pattern_bindings(const ecma::Pat& pat, std::vector<TopLevelBinding>& out);

// Renames top-level bindings named like a factory parameter (and their references).
class FactoryParamRenamer : public ecma::VisitMut {
 public:
  struct Key {
    std::string name;
    std::uint32_t context = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept { return std::hash<std::string>{}(k.name) * 31u + k.context; }
  };

  explicit FactoryParamRenamer(ecma::Arena& arena) : arena_(&arena) {}

  std::unordered_map<Key, std::string, KeyHash> renames;

  void visit_mut_ident(ecma::Ident& n) override;
  void visit_mut_prop(ecma::Prop& n) override;
  void visit_mut_object_pat_prop(ecma::ObjectPatProp& n) override;

 private:
  const std::string* lookup(const ecma::Ident& id) const;
  ecma::Arena* arena_;
};

FactoryParamRenamer plan_factory_param_renames(const std::vector<TopLevelBinding>& bindings,
                                               ecma::SyntaxContext unresolved, ecma::Arena& arena);

// Removes class properties that only declare a type (annotated, no value, not `declare`).
class FlowTypeOnlyClassFieldStripper : public ecma::VisitMut {
 public:
  void visit_mut_class(ecma::Class& n) override;
};

// Applies a mutating visitor to each item of a module or each statement of a script.
void visit_items(ecma::Program& program, ecma::VisitMut& visitor);
void visit_items(const ecma::Program& program, ecma::Visit& visitor);

}  // namespace solvane_graph::transform
