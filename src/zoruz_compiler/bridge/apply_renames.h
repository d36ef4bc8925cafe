#pragma once
// Gives every use of a binding that the compiler renamed its new name, outside the compiled
// functions too. The module's interface stays: imported and exported names never change.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ecma/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/plugin/compile_result.h"

namespace zoruz_compiler_bridge::apply_renames {

// Identifier start position → its new name.
using RenameMap = std::unordered_map<std::uint32_t, std::string>;

// None when no rename names a binding of the table (by its declaring identifier's start and its
// old name).
std::optional<RenameMap> build_rename_map(const zoruz_compiler_ast::scope::ScopeInfo& info,
                                          const std::vector<RenameRecord>& renames);

class RenameApplyVisitor : public ecma::VisitMut {
 public:
  RenameApplyVisitor(RenameMap map, ecma::Arena& arena) : map_(std::move(map)), arena_(arena) {}

  void visit_mut_ident(ecma::Ident& n) override;
  void visit_mut_prop(ecma::Prop& n) override;
  void visit_mut_object_pat_prop(ecma::ObjectPatProp& n) override;
  void visit_mut_import_named_specifier(ecma::ImportNamedSpecifier& n) override;
  void visit_mut_named_export(ecma::NamedExport& n) override;

 private:
  const std::string* new_name(const ecma::Ident& ident) const;

  RenameMap map_;
  ecma::Arena& arena_;
};

// Resolves the module's scopes and renames in place; `arena` owns the module's nodes.
void apply_renames(ecma::Module& module, ecma::Arena& arena, const std::vector<RenameRecord>& renames);

}  // namespace zoruz_compiler_bridge::apply_renames
