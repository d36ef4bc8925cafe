#include "zoruz_compiler/bridge/convert_scope.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ordered_map.h"
#include "support/unicode.h"

namespace zoruz_compiler_bridge::convert_scope {
namespace {

using zoruz_compiler_ast::AstScopeId;
using zoruz_compiler_ast::BindingId;
using namespace zoruz_compiler_ast::scope;

std::optional<std::uint32_t> key_of(ecma::BytePos pos) {
  return ecma::is_real_pos(pos) ? std::optional<std::uint32_t>(pos) : std::nullopt;
}

std::string text_of(ecma::Atom atom) {
  const std::string_view text = atom.view();
  if (support::unicode::is_ascii(text)) return std::string(text);
  return support::unicode::to_utf8_lossy(text);
}

// One walk over the module: it opens the scopes and declares the bindings, and notes every
// identifier it meets with the scope it was met in. The notes are resolved once the walk is over,
// when every scope holds all its names (a name may be read before its declaration).
class ScopeWalker : public ecma::Visit {
 public:
  explicit ScopeWalker(ScopeInfo& info) : info_(info) {}

  void walk_module(const ecma::Module& module) {
    enter(ScopeKind::Program, module.span);
    for (const ecma::ModuleItem& item : module.body) visit_module_item(item);
    leave();
  }

  // Start of a repeated function declaration's name → the binding the name already had.
  support::OrderedMap<std::uint32_t, BindingId> redeclarations;

  void visit_import_decl(const ecma::ImportDecl& n) override {
    const std::string source = text_of(n.src->value);
    for (const ecma::ImportSpecifier& specifier : n.specifiers) {
      if (const auto* named = specifier.get<ecma::ImportNamedSpecifier>()) {
        std::string imported = text_of(named->local.sym);
        if (named->imported) {
          if (const auto* ident = named->imported->get<ecma::Ident>()) imported = text_of(ident->sym);
          if (const auto* str = named->imported->get<ecma::Str>()) imported = text_of(str->value);
        }
        declare(named->local, BindingKind::Module, AstScopeId{0}, "ImportSpecifier",
                ImportBindingData{source, std::move(imported), ImportBindingKind::Named});
      } else if (const auto* def = specifier.get<ecma::ImportDefaultSpecifier>()) {
        declare(def->local, BindingKind::Module, AstScopeId{0}, "ImportDefaultSpecifier",
                ImportBindingData{source, std::nullopt, ImportBindingKind::Default});
      } else if (const auto* star = specifier.get<ecma::ImportStarAsSpecifier>()) {
        declare(star->local, BindingKind::Module, AstScopeId{0}, "ImportNamespaceSpecifier",
                ImportBindingData{source, std::nullopt, ImportBindingKind::Namespace});
      }
    }
  }

  // Only a local export names bindings, by its local names; exported and re-exported names
  // are the module's interface.
  void visit_named_export(const ecma::NamedExport& n) override {
    if (n.src) return;
    for (const ecma::ExportSpecifier& specifier : n.specifiers)
      if (const auto* named = specifier.get<ecma::ExportNamedSpecifier>())
        if (const auto* local = named->orig.get<ecma::Ident>()) visit_ident(*local);
  }
  void visit_ts_namespace_export_decl(const ecma::TsNamespaceExportDecl&) override {}
  void visit_ts_import_equals_decl(const ecma::TsImportEqualsDecl&) override {}

  void visit_fn_decl(const ecma::FnDecl& n) override {
    {
      const AstScopeId scope = var_scope();
      const auto& names = info_.scopes[scope.value].bindings;
      auto existing = names.find(n.ident.sym.view());
      if (existing != names.end()) {
        if (auto key = key_of(n.ident.span.lo)) redeclarations.insert_or_assign(*key, existing->second);
      } else {
        declare(n.ident, BindingKind::Hoisted, scope, "FunctionDeclaration");
      }
    }
    walk_function(*n.function, nullptr);
  }

  void visit_export_default_decl(const ecma::ExportDefaultDecl& n) override {
    if (const auto* fn = n.decl.get<ecma::FnExpr>()) {
      if (fn->ident) declare(*fn->ident, BindingKind::Hoisted, var_scope(), "FunctionDeclaration");
      walk_function(*fn->function, nullptr);
    } else if (const auto* cls = n.decl.get<ecma::ClassExpr>()) {
      if (cls->ident) declare(*cls->ident, BindingKind::Local, current(), "ClassDeclaration");
      walk_class(*cls->class_, nullptr, nullptr);
    }
  }

  void visit_fn_expr(const ecma::FnExpr& n) override { walk_function(*n.function, n.ident ? &*n.ident : nullptr); }
  // Methods of classes and object literals.
  void visit_function(const ecma::Function& n) override { walk_function(n, nullptr); }

  void visit_constructor(const ecma::Constructor& n) override {
    visit_prop_name(n.key);
    enter(ScopeKind::Function, n.span);
    for (const ecma::ParamOrTsParamProp& param : n.params) {
      if (const auto* plain = param.get<ecma::Param>()) {
        for (const ecma::Decorator& d : plain->decorators) visit_decorator(d);
        param_pattern(plain->pat);
      } else if (const auto* prop = param.get<ecma::TsParamProp>()) {
        for (const ecma::Decorator& d : prop->decorators) visit_decorator(d);
        if (const auto* ident = prop->param.get<ecma::BindingIdent>()) {
          declare(ident->id, BindingKind::Param, current(), "FormalParameter");
          visit_binding_ident(*ident);
        } else if (const auto* assign = prop->param.get<ecma::AssignPat>()) {
          bind_pattern(assign->left, BindingKind::Param, current(), "FormalParameter");
          visit_assign_pat(*assign);
        }
      }
    }
    if (n.body) body_statements(*n.body);
    leave();
  }

  void visit_getter_prop(const ecma::GetterProp& n) override {
    visit_prop_name(n.key);
    enter(ScopeKind::Function, n.span);
    if (n.type_ann) visit_ts_type_ann(**n.type_ann);
    if (n.body) body_statements(*n.body);
    leave();
  }

  void visit_setter_prop(const ecma::SetterProp& n) override {
    visit_prop_name(n.key);
    enter(ScopeKind::Function, n.span);
    if (n.this_param) param_pattern(*n.this_param);
    param_pattern(n.param);
    if (n.body) body_statements(*n.body);
    leave();
  }

  void visit_arrow_expr(const ecma::ArrowExpr& n) override {
    enter(ScopeKind::Function, n.span);
    if (n.type_params) visit_ts_type_param_decl(**n.type_params);
    for (const ecma::Pat& param : n.params) param_pattern(param);
    if (n.return_type) visit_ts_type_ann(**n.return_type);
    if (const auto* block = n.body.get<ecma::BlockStmt>())
      body_statements(*block);
    else if (const auto* expr = n.body.sub<ecma::Expr>())
      visit_expr(*expr);
    leave();
  }

  void visit_class_decl(const ecma::ClassDecl& n) override {
    declare(n.ident, BindingKind::Local, current(), "ClassDeclaration");
    walk_class(*n.class_, nullptr, nullptr);
  }
  void visit_class_expr(const ecma::ClassExpr& n) override {
    walk_class(*n.class_, n.ident ? &*n.ident : nullptr, "ClassExpression");
  }

  void visit_block_stmt(const ecma::BlockStmt& n) override {
    enter(ScopeKind::Block, n.span);
    for (const ecma::Stmt& stmt : n.stmts) visit_stmt(stmt);
    leave();
  }

  void visit_for_stmt(const ecma::ForStmt& n) override {
    enter(ScopeKind::For, n.span);
    Visit::visit_for_stmt(n);
    leave();
  }
  void visit_for_in_stmt(const ecma::ForInStmt& n) override {
    enter(ScopeKind::For, n.span);
    Visit::visit_for_in_stmt(n);
    leave();
  }
  void visit_for_of_stmt(const ecma::ForOfStmt& n) override {
    enter(ScopeKind::For, n.span);
    Visit::visit_for_of_stmt(n);
    leave();
  }

  void visit_switch_stmt(const ecma::SwitchStmt& n) override {
    visit_expr(n.discriminant);
    enter(ScopeKind::Switch, n.span);
    for (const ecma::SwitchCase& c : n.cases) visit_switch_case(c);
    leave();
  }

  void visit_catch_clause(const ecma::CatchClause& n) override {
    enter(ScopeKind::Catch, n.span);
    if (n.param) {
      bind_pattern(*n.param, BindingKind::Let, current(), "CatchClause");
      visit_pat(*n.param);
    }
    body_statements(n.body);
    leave();
  }

  void visit_var_decl(const ecma::VarDecl& n) override {
    const BindingKind kind = n.kind == ecma::VarDeclKind::Var   ? BindingKind::Var
                             : n.kind == ecma::VarDeclKind::Let ? BindingKind::Let
                                                                : BindingKind::Const;
    for (const ecma::VarDeclarator& d : n.decls) {
      bind_pattern(d.name, kind, kind == BindingKind::Var ? var_scope() : current(), "VariableDeclarator");
      visit_var_declarator(d);
    }
  }
  // Disposed at the end of their block and never reassigned: block-scoped constants.
  void visit_using_decl(const ecma::UsingDecl& n) override {
    for (const ecma::VarDeclarator& d : n.decls) {
      bind_pattern(d.name, BindingKind::Const, current(), "VariableDeclarator");
      visit_var_declarator(d);
    }
  }

  void visit_ident(const ecma::Ident& n) override {
    if (!ecma::is_real_pos(n.span.lo)) return;
    uses_.push_back(Use{&n, current(), open_params_});
  }

  // Each noted identifier that is no declaration, bound to the nearest binding of its name, in
  // the order the walk met them.
  void resolve_uses() {
    for (const Use& use : uses_) {
      const std::uint32_t key = use.ident->span.lo;
      if (info_.declaration_starts.contains(key)) continue;
      const std::string_view name = use.ident->sym.view();
      const std::size_t hash = NameHash{}(name);
      std::uint32_t open = use.open_params;
      for (std::optional<AstScopeId> scope = use.scope; scope; scope = info_.scopes[scope->value].parent) {
        // The open parameter patterns run from the innermost scope outwards, as the chain does.
        bool in_params = false;
        while (open != 0 && params_[open - 1].scope.value == scope->value) {
          in_params = true;
          open = params_[open - 1].outer;
        }
        const auto& names = info_.scopes[scope->value].bindings;
        if (auto it = names.find(name, hash); it != names.end()) {
          const BindingKind kind = info_.bindings[it->second.value].kind;
          if (in_params && kind != BindingKind::Param && kind != BindingKind::Local) continue;
          info_.add_reference(key, it->second);
          break;
        }
      }
    }
  }

  void reserve_uses(std::size_t count) { uses_.reserve(count); }

  // Names that never refer to a binding.
  void visit_labeled_stmt(const ecma::LabeledStmt& n) override { visit_stmt(n.body); }
  void visit_break_stmt(const ecma::BreakStmt&) override {}
  void visit_continue_stmt(const ecma::ContinueStmt&) override {}
  void visit_ts_enum_member(const ecma::TsEnumMember& n) override {
    if (n.init) visit_expr(*n.init);
  }
  void visit_ts_property_signature(const ecma::TsPropertySignature& n) override {
    if (n.computed) visit_expr(n.key);
    if (n.type_ann) visit_ts_type_ann(**n.type_ann);
  }
  void visit_ts_getter_signature(const ecma::TsGetterSignature& n) override {
    if (n.computed) visit_expr(n.key);
    if (n.type_ann) visit_ts_type_ann(**n.type_ann);
  }
  void visit_ts_setter_signature(const ecma::TsSetterSignature& n) override {
    if (n.computed) visit_expr(n.key);
    visit_ts_fn_param(n.param);
  }
  void visit_ts_method_signature(const ecma::TsMethodSignature& n) override {
    if (n.computed) visit_expr(n.key);
    if (n.type_params) visit_ts_type_param_decl(**n.type_params);
    for (const ecma::TsFnParam& p : n.params) visit_ts_fn_param(p);
    if (n.type_ann) visit_ts_type_ann(**n.type_ann);
  }

 private:
  AstScopeId current() const { return stack_.back(); }

  AstScopeId var_scope() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      const ScopeKind kind = info_.scopes[it->value].kind;
      if (kind == ScopeKind::Program || kind == ScopeKind::Function) return *it;
    }
    return AstScopeId{0};
  }

  void enter(ScopeKind kind, ecma::Span span) {
    const auto start = key_of(span.lo);
    const auto end = start && ecma::is_real_pos(span.hi) ? std::optional<std::uint32_t>(span.hi) : std::nullopt;
    stack_.push_back(
        info_.add_scope(stack_.empty() ? std::nullopt : std::optional<AstScopeId>(current()), kind, start, end));
  }

  void leave() {
    if (!stack_.empty()) stack_.pop_back();
  }

  void declare(const ecma::Ident& ident, BindingKind kind, AstScopeId scope, const char* type,
               std::optional<ImportBindingData> import = std::nullopt) {
    info_.add_binding(scope, std::string(ident.sym.view()), kind, type, key_of(ident.span.lo), std::move(import));
  }

  // Every identifier a binding pattern declares, in source order. Iterative: patterns nest as
  // deep as the source does.
  void bind_pattern(const ecma::Pat& root, BindingKind kind, AstScopeId scope, const char* type) {
    struct Item {
      const ecma::Pat* pat = nullptr;
      const ecma::Ident* ident = nullptr;  // a shorthand property's name
    };
    std::vector<Item> work{Item{&root}};
    while (!work.empty()) {
      const Item item = work.back();
      work.pop_back();
      if (item.ident) {
        declare(*item.ident, kind, scope, type);
        continue;
      }
      const ecma::Pat* pat = item.pat;
      if (const auto* ident = pat->get<ecma::BindingIdent>()) {
        declare(ident->id, kind, scope, type);
      } else if (const auto* array = pat->get<ecma::ArrayPat>()) {
        for (std::size_t i = array->elems.size(); i-- > 0;)
          if (array->elems[i]) work.push_back(Item{&*array->elems[i]});
      } else if (const auto* rest = pat->get<ecma::RestPat>()) {
        work.push_back(Item{&rest->arg});
      } else if (const auto* assign = pat->get<ecma::AssignPat>()) {
        work.push_back(Item{&assign->left});
      } else if (const auto* object = pat->get<ecma::ObjectPat>()) {
        // Pushed in reverse, so that they are declared in source order.
        for (std::size_t i = object->props.size(); i-- > 0;) {
          const ecma::ObjectPatProp& prop = object->props[i];
          if (const auto* kv = prop.get<ecma::KeyValuePatProp>())
            work.push_back(Item{&kv->value});
          else if (const auto* shorthand = prop.get<ecma::AssignPatProp>())
            work.push_back(Item{nullptr, &shorthand->key.id});
          else if (const auto* rest_prop = prop.get<ecma::RestPat>())
            work.push_back(Item{&rest_prop->arg});
        }
      }
    }
  }

  // A parameter: its names are the function's; its default values and computed keys are walked.
  // Those are evaluated before the body exists: a name in them that the body declares resolves
  // past the function (to its parameters, its own name or an outer scope), as Babel resolves it.
  void param_pattern(const ecma::Pat& pat) {
    bind_pattern(pat, BindingKind::Param, current(), "FormalParameter");
    if (pat.get<ecma::BindingIdent>()) {
      visit_pat(pat);
      return;
    }
    const std::uint32_t outer = open_params_;
    params_.push_back(OpenParams{current(), outer});
    open_params_ = static_cast<std::uint32_t>(params_.size());
    visit_pat(pat);
    open_params_ = outer;
  }

  void body_statements(const ecma::BlockStmt& body) {
    for (const ecma::Stmt& stmt : body.stmts) visit_stmt(stmt);
  }

  void walk_function(const ecma::Function& fn, const ecma::Ident* own_name) {
    for (const ecma::Decorator& d : fn.decorators) visit_decorator(d);
    enter(ScopeKind::Function, fn.span);
    if (own_name) declare(*own_name, BindingKind::Local, current(), "FunctionExpression");
    if (fn.type_params) visit_ts_type_param_decl(**fn.type_params);
    for (const ecma::Param& param : fn.params) {
      for (const ecma::Decorator& d : param.decorators) visit_decorator(d);
      param_pattern(param.pat);
    }
    if (fn.return_type) visit_ts_type_ann(**fn.return_type);
    if (fn.body) body_statements(*fn.body);
    leave();
  }

  void walk_class(const ecma::Class& cls, const ecma::Ident* own_name, const char* type) {
    enter(ScopeKind::Class, cls.span);
    if (own_name) declare(*own_name, BindingKind::Local, current(), type);
    Visit::visit_class(cls);
    leave();
  }

  // A function scope's parameter pattern being walked, and the one open around it (1 + its index
  // in `params_`, 0 for none).
  struct OpenParams {
    AstScopeId scope;
    std::uint32_t outer = 0;
  };
  // An identifier met by the walk, the scope it was met in and the innermost open parameter
  // pattern then (as in `OpenParams::outer`).
  struct Use {
    const ecma::Ident* ident = nullptr;
    AstScopeId scope;
    std::uint32_t open_params = 0;
  };

  ScopeInfo& info_;
  std::vector<AstScopeId> stack_;
  std::vector<OpenParams> params_;
  std::uint32_t open_params_ = 0;
  std::vector<Use> uses_;
};

}  // namespace

ScopeInfo build_scope_info(const ecma::Module& module) {
  ScopeInfo info;
  // Room for the bindings and scopes a module of this size seldom exceeds (components run at
  // about 50 bytes a binding and 120 a scope), so that the tables rarely move while they grow;
  // the slack goes at the end. Capped, so that a huge module does not reserve far ahead.
  if (ecma::is_real_pos(module.span.lo) && ecma::is_real_pos(module.span.hi) && module.span.lo < module.span.hi) {
    const std::size_t bytes = module.span.hi - module.span.lo;
    info.bindings.reserve(std::min<std::size_t>(bytes / 24, 1u << 16));
    info.scopes.reserve(std::min<std::size_t>(bytes / 48, 1u << 15));
    // Nearly every scope node has a start, and most an end past it.
    info.node_to_scope.reserve(info.scopes.capacity());
    info.scope_end_by_start.reserve(info.scopes.capacity());
  }
  ScopeWalker collector(info);
  // About one identifier in 12 bytes of a component's text.
  collector.reserve_uses(info.bindings.capacity() * 2);
  collector.walk_module(module);
  // Every binding's declaration becomes a reference, and most names are read more than once:
  // the references' table is sized for that at once instead of growing through rehashes.
  info.reference_to_binding.reserve(info.bindings.size() * 3);
  collector.resolve_uses();
  for (const BindingData& binding : info.bindings)
    if (binding.declaration_start && !info.reference_to_binding.contains(*binding.declaration_start))
      info.add_reference(*binding.declaration_start, binding.id);
  for (const auto& [start, binding] : collector.redeclarations) info.add_reference(start, binding);
  info.sorted_reference_keys.reserve(info.reference_to_binding.size());
  for (const auto& [key, binding] : info.reference_to_binding) info.sorted_reference_keys.push_back(key);
  std::sort(info.sorted_reference_keys.begin(), info.sorted_reference_keys.end());
  // The table lives through the whole compilation: without its growth slack.
  info.bindings.shrink_to_fit();
  info.scopes.shrink_to_fit();
  return info;
}

}  // namespace zoruz_compiler_bridge::convert_scope
