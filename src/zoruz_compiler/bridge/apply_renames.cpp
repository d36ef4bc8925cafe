/*
 * Carries binding renames over to a whole module, matching identifiers by their start position in
 * the source. The rename records are first joined with the scope table into a map from position to
 * new name, then a mutating visitor walks the module's items and looks each identifier up in that
 * map. Shorthand properties, shorthand patterns, imports and exports have their own overrides,
 * because there one identifier stands for both a binding and an outward name, and only the binding
 * may change.
 */
#include "zoruz_compiler/bridge/apply_renames.h"

#include "zoruz_compiler/bridge/convert_scope.h"

namespace zoruz_compiler_bridge::apply_renames {

using zoruz_compiler_ast::BindingId;

// Joins in two steps: record to binding by declaration start, then binding to its reference
// positions. With a record 7: a to b, a binding a declared at 7 and references to it at 7 and 20,
// the result is {7: b, 20: b}. A declaration is renamed only if its own position is among the
// references. The map can be present yet empty.
std::optional<RenameMap> build_rename_map(const zoruz_compiler_ast::scope::ScopeInfo& info,
                                          const std::vector<RenameRecord>& renames) {
  std::unordered_map<std::uint32_t, const RenameRecord*> by_start;
  // Of several records with the same start the last one wins. Start 0 counts as no position, here
  // and in the lookups below.
  for (const RenameRecord& record : renames)
    if (record.start != 0) by_start.insert_or_assign(record.start, &record);
  if (by_start.empty() || info.bindings.empty()) return std::nullopt;

  std::unordered_map<BindingId, std::string> by_binding;
  for (const auto& binding : info.bindings) {
    if (!binding.declaration_start || *binding.declaration_start == 0) continue;
    auto it = by_start.find(*binding.declaration_start);
    if (it != by_start.end() && it->second->old_name == binding.name) by_binding[binding.id] = it->second->new_name;
  }
  if (by_binding.empty()) return std::nullopt;

  RenameMap map;
  for (const auto& [start, binding] : info.reference_to_binding) {
    if (start == 0) continue;
    if (auto it = by_binding.find(binding); it != by_binding.end()) map[start] = it->second;
  }
  return map;
}

// The returned pointer points into map_, which stays unchanged during the walk.
const std::string* RenameApplyVisitor::new_name(const ecma::Ident& ident) const {
  if (ident.span.lo == 0) return nullptr;
  auto it = map_.find(ident.span.lo);
  return it == map_.end() ? nullptr : &it->second;
}

void RenameApplyVisitor::visit_mut_ident(ecma::Ident& n) {
  // The map dies with the visitor, so the text is copied into the arena that holds the nodes.
  if (const std::string* name = new_name(n)) n.sym = arena_.copy(*name);
}

void RenameApplyVisitor::visit_mut_prop(ecma::Prop& n) {
  // `{ a }` becomes `{ a: b }`: the object keeps its property name.
  if (const auto* shorthand = n.get<ecma::Ident>()) {
    const std::string* name = new_name(*shorthand);
    if (!name) return;
    ecma::Ident value = *shorthand;
    value.sym = arena_.copy(*name);
    auto* key = arena_.make<ecma::IdentName>(ecma::IdentName{shorthand->span, shorthand->sym});
    auto* ident = arena_.make<ecma::Ident>(value);
    auto* kv = arena_.make<ecma::KeyValueProp>(ecma::KeyValueProp{ecma::PropName(ecma::ArenaBox<ecma::IdentName>(key)),
                                                                  ecma::Expr(ecma::ArenaBox<ecma::Ident>(ident))});
    n = ecma::Prop(ecma::ArenaBox<ecma::KeyValueProp>(kv));
    return;
  }
  VisitMut::visit_mut_prop(n);
}

void RenameApplyVisitor::visit_mut_object_pat_prop(ecma::ObjectPatProp& n) {
  auto* shorthand = n.get<ecma::AssignPatProp>();
  if (!shorthand) return VisitMut::visit_mut_object_pat_prop(n);
  // `{ a = 1 }` becomes `{ a: b = 1 }`.
  if (shorthand->value) visit_mut_expr(*shorthand->value);
  // This path skips the base walk, so the default and the annotation are visited here, even when
  // the key itself keeps its name. It must come before the clone below, which then carries their
  // new names.
  if (shorthand->key.type_ann) visit_mut_ts_type_ann(**shorthand->key.type_ann);
  const std::string* name = new_name(shorthand->key.id);
  if (!name) return;
  const ecma::Ident& old = shorthand->key.id;
  auto* key = arena_.make<ecma::IdentName>(ecma::IdentName{old.span, old.sym});
  ecma::BindingIdent binding{old, std::nullopt};
  binding.id.sym = arena_.copy(*name);
  if (shorthand->key.type_ann)
    binding.type_ann =
        ecma::ArenaBox<ecma::TsTypeAnn>(arena_.make<ecma::TsTypeAnn>(clone(arena_, **shorthand->key.type_ann)));
  ecma::Pat value(ecma::ArenaBox<ecma::BindingIdent>(arena_.make<ecma::BindingIdent>(binding)));
  if (shorthand->value) {
    auto* assign = arena_.make<ecma::AssignPat>(ecma::AssignPat{shorthand->span, value, *shorthand->value});
    value = ecma::Pat(ecma::ArenaBox<ecma::AssignPat>(assign));
  }
  auto* kv = arena_.make<ecma::KeyValuePatProp>(
      ecma::KeyValuePatProp{ecma::PropName(ecma::ArenaBox<ecma::IdentName>(key)), value});
  n = ecma::ObjectPatProp(ecma::ArenaBox<ecma::KeyValuePatProp>(kv));
}

void RenameApplyVisitor::visit_mut_import_named_specifier(ecma::ImportNamedSpecifier& n) {
  // The imported name is the other module's: `import { a }` becomes `import { a as b }`.
  const std::string* name = new_name(n.local);
  if (!name) return;
  // Must run before the local changes, as it copies the old name. In `import { x as a }` the
  // imported name is already there, and only a changes.
  if (!n.imported) n.imported = ecma::ModuleExportName(ecma::ArenaBox<ecma::Ident>(arena_.make<ecma::Ident>(n.local)));
  n.local.sym = arena_.copy(*name);
}

void RenameApplyVisitor::visit_mut_named_export(ecma::NamedExport& n) {
  // A re-export names no binding of this module.
  if (n.src) return;
  for (ecma::ExportSpecifier& specifier : n.specifiers) {
    auto* named = specifier.get<ecma::ExportNamedSpecifier>();
    if (!named) continue;
    // Null when the exported item is not named by an identifier; such a specifier stays as it is.
    auto* local = named->orig.get<ecma::Ident>();
    const std::string* name = local ? new_name(*local) : nullptr;
    if (!name) continue;
    // The public name stays: `export { a }` becomes `export { b as a }`.
    if (!named->exported)
      named->exported = ecma::ModuleExportName(ecma::ArenaBox<ecma::Ident>(arena_.make<ecma::Ident>(*local)));
    local->sym = arena_.copy(*name);
  }
}

void apply_renames(ecma::Module& module, ecma::Arena& arena, const std::vector<RenameRecord>& renames) {
  if (renames.empty()) return;
  // The scopes are resolved before any node changes, so the old names in the records can still
  // match.
  auto map = build_rename_map(convert_scope::build_scope_info(module), renames);
  if (!map || map->empty()) return;
  RenameApplyVisitor visitor(std::move(*map), arena);
  for (ecma::ModuleItem& item : module.body) visitor.visit_mut_module_item(item);
}

}  // namespace zoruz_compiler_bridge::apply_renames
