#pragma once
// The walk shared by the scope resolver and the hygiene renamer: it tells every identifier
// apart as a declaration (with the scope it binds in) or a reference, and reports scopes as
// they open. Property names, labels, the imported side of import specifiers, the exported side
// of export specifiers, enum member names and lower-case JSX tag names are not references.
// Ambient (`declare`) functions, classes, variables, enums and namespaces bind no name: they are
// erased, and their names read whatever binds them outside (a recording walk can list them
// apart, see record_ambient_into).

#include <cstdint>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/hygiene/atoms.h"
#include "ecma/hygiene/erasure.h"

namespace ecma::hygiene {

class ScopeWalker : public VisitMut {
 public:
  struct ScopeInfo {
    std::uint32_t parent;
    bool is_function;
    // The body of a function whose parameters have their own scope (the parent).
    bool param_body = false;
  };
  static constexpr std::uint32_t no_scope = 0xFFFFFFFFu;
  // A declaration or reference as recorded by record_into: the identifier, its interned name,
  // its context as met and the scope it binds in (declarations) or is read from (references).
  struct Entry {
    Ident* id;
    std::uint32_t atom;
    std::uint32_t ctxt;
    std::uint32_t scope;
  };

  // typescript: type-level names are walked (otherwise types are skipped). strict: a function
  // declared in a block binds in the block; sloppy code binds it in the function (Annex B).
  ScopeWalker(bool typescript, bool strict) : typescript_(typescript), strict_(strict) {
    scopes_.push_back({no_scope, true});
  }

  const std::vector<ScopeInfo>& scopes() const { return scopes_; }

 protected:
  // Called for each declaration and reference unless the walk records them (record_into).
  virtual void on_declare(Ident& /*id*/, std::uint32_t /*scope*/) {}
  virtual void on_reference(Ident& /*id*/, std::uint32_t /*scope*/) {}
  virtual void on_scope(std::uint32_t /*scope*/) {}
  virtual void on_intrinsic_tag(Ident& /*id*/) {}

  std::uint32_t current_scope() const { return cur_; }

  // Appends every declaration and reference to these lists (in walk order, names interned in
  // `atoms`) instead of calling on_declare, on_reference and on_scope: no virtual call per
  // identifier. A recording walker overrides none of the visits of identifiers, entity names,
  // type references, member properties, property names, callees and call arguments, which the
  // walk then takes in place.
  void record_into(AtomTable& atoms, std::vector<Entry>& decls, std::vector<Entry>& refs) {
    atoms_ = &atoms;
    decls_ = &decls;
    refs_ = &refs;
    in_place_ = true;
  }
  // With record_into: also appends the ambient declarations of values (variables, functions,
  // classes, enums, namespaces that hold values) to `ambient`, with the scopes they would bind in.
  void record_ambient_into(std::vector<Entry>& ambient) { ambient_decls_ = &ambient; }
  // For a walker that keeps its hooks but, like a recording one, overrides none of those visits:
  // the walk takes them in place too.
  void take_in_place() { in_place_ = true; }

  // ---- the walk
  void visit_mut_expr(Expr& n) override;
  void visit_mut_ident(Ident& n) override;
  void visit_mut_binding_ident(BindingIdent& n) override;
  void visit_mut_pat(Pat& n) override;
  void visit_mut_member_expr(MemberExpr& n) override;
  void visit_mut_call_expr(CallExpr& n) override;
  void visit_mut_key_value_prop(KeyValueProp& n) override;
  void visit_mut_assign_pat(AssignPat& n) override;
  void visit_mut_assign_pat_prop(AssignPatProp& n) override;
  void visit_mut_key_value_pat_prop(KeyValuePatProp& n) override;
  void visit_mut_block_stmt(BlockStmt& n) override;
  void visit_mut_for_stmt(ForStmt& n) override;
  void visit_mut_for_in_stmt(ForInStmt& n) override;
  void visit_mut_for_of_stmt(ForOfStmt& n) override;
  void visit_mut_switch_stmt(SwitchStmt& n) override;
  void visit_mut_catch_clause(CatchClause& n) override;
  void visit_mut_labeled_stmt(LabeledStmt& n) override;
  void visit_mut_break_stmt(BreakStmt& n) override;
  void visit_mut_continue_stmt(ContinueStmt& n) override;
  void visit_mut_var_decl(VarDecl& n) override;
  void visit_mut_using_decl(UsingDecl& n) override;
  void visit_mut_fn_decl(FnDecl& n) override;
  void visit_mut_class_decl(ClassDecl& n) override;
  void visit_mut_fn_expr(FnExpr& n) override;
  void visit_mut_class_expr(ClassExpr& n) override;
  void visit_mut_function(Function& n) override;
  void visit_mut_arrow_expr(ArrowExpr& n) override;
  void visit_mut_getter_prop(GetterProp& n) override;
  void visit_mut_setter_prop(SetterProp& n) override;
  void visit_mut_constructor(Constructor& n) override;
  void visit_mut_static_block(StaticBlock& n) override;
  void visit_mut_class(Class& n) override;
  void visit_mut_param(Param& n) override;
  void visit_mut_ts_param_prop(TsParamProp& n) override;
  void visit_mut_import_decl(ImportDecl& n) override;
  void visit_mut_import_named_specifier(ImportNamedSpecifier& n) override;
  void visit_mut_import_default_specifier(ImportDefaultSpecifier& n) override;
  void visit_mut_import_star_as_specifier(ImportStarAsSpecifier& n) override;
  void visit_mut_named_export(NamedExport& n) override;
  void visit_mut_export_all(ExportAll& n) override;
  void visit_mut_export_default_decl(ExportDefaultDecl& n) override;
  void visit_mut_jsx_element_name(JSXElementName& n) override;
  // TypeScript
  void visit_mut_ts_type(TsType& n) override;
  void visit_mut_ts_type_ann(TsTypeAnn& n) override;
  void visit_mut_ts_type_param_decl(TsTypeParamDecl& n) override;
  void visit_mut_ts_type_param(TsTypeParam& n) override;
  void visit_mut_ts_type_param_instantiation(TsTypeParamInstantiation& n) override;
  void visit_mut_ts_expr_with_type_args(TsExprWithTypeArgs& n) override;
  void visit_mut_ts_interface_decl(TsInterfaceDecl& n) override;
  void visit_mut_ts_type_alias_decl(TsTypeAliasDecl& n) override;
  void visit_mut_ts_enum_decl(TsEnumDecl& n) override;
  void visit_mut_ts_module_decl(TsModuleDecl& n) override;
  void visit_mut_ts_namespace_decl(TsNamespaceDecl& n) override;
  void visit_mut_ts_module_block(TsModuleBlock& n) override;
  void visit_mut_ts_import_equals_decl(TsImportEqualsDecl& n) override;
  void visit_mut_ts_namespace_export_decl(TsNamespaceExportDecl& n) override;
  void visit_mut_ts_fn_param(TsFnParam& n) override;
  void visit_mut_ts_fn_type(TsFnType& n) override;
  void visit_mut_ts_constructor_type(TsConstructorType& n) override;
  void visit_mut_ts_call_signature_decl(TsCallSignatureDecl& n) override;
  void visit_mut_ts_construct_signature_decl(TsConstructSignatureDecl& n) override;
  void visit_mut_ts_method_signature(TsMethodSignature& n) override;
  void visit_mut_ts_property_signature(TsPropertySignature& n) override;
  void visit_mut_ts_getter_signature(TsGetterSignature& n) override;
  void visit_mut_ts_setter_signature(TsSetterSignature& n) override;
  void visit_mut_ts_index_signature(TsIndexSignature& n) override;
  void visit_mut_ts_mapped_type(TsMappedType& n) override;
  void visit_mut_ts_import_type(TsImportType& n) override;
  void visit_mut_ts_tuple_element(TsTupleElement& n) override;
  void visit_mut_flow_opaque_type(FlowOpaqueType& n) override;

 private:
  // What a binding identifier met now is: a reference or a declaration. Only patterns are
  // walked in a declaring mode; the expressions inside them (defaults, computed keys) are
  // walked as references.
  enum class Mode : std::uint8_t { Ref, Var, Lex };
  void visit_as_ref(Expr& e) {
    Mode saved = mode_;
    mode_ = Mode::Ref;
    visit_mut_expr(e);
    mode_ = saved;
  }
  void push(bool is_function);
  void pop() { cur_ = scopes_[cur_].parent; }
  std::uint32_t function_scope() const;
  void declare(Ident& id, Mode m);
  void declare_ambient(Ident& id, Mode m) {
    if (ambient_decls_)
      ambient_decls_->push_back(
          {&id, atoms_->intern(id.sym.view()), id.ctxt.id, m == Mode::Var ? function_scope() : cur_});
  }
  void reference(Ident& id) {
    if (refs_)
      refs_->push_back({&id, atoms_->intern(id.sym.view()), id.ctxt.id, cur_});
    else
      on_reference(id, cur_);
  }
  // Walks a function-like body whose block shares the scope just opened.
  void walk_body(BlockStmt& body);
  // Parameters with expressions (defaults, computed keys) get a scope of their own, the
  // function's scope, and the body a function scope inside it: a default never sees the body's
  // declarations. A `var` or function of the body named like a parameter stays that parameter's
  // binding (it starts with the parameter's value), so both keep one name.
  // begin_params before the parameters are walked, begin_body after them, end_body after the body.
  void begin_params(bool split);
  // Whether a namespace with this body binds its name in this walk.
  bool binds_namespace(const TsNamespaceBody* body);
  void begin_body(bool split);
  void end_body(bool split);
  struct ParamBody {
    std::uint32_t params;
    std::uint32_t body;                   // no_scope while the parameters are walked
    std::vector<std::string_view> names;  // sorted once the body opens
  };

  std::vector<ParamBody> param_bodies_;

  std::vector<ScopeInfo> scopes_;
  std::uint32_t cur_ = 0;
  Mode mode_ = Mode::Ref;
  bool reuse_block_ = false;
  // Walking the names of an ambient (`declare`) variable: they bind nothing.
  bool ambient_ = false;
  Erasure erasure_;
  bool typescript_;
  bool strict_;
  AtomTable* atoms_ = nullptr;
  std::vector<Entry>* decls_ = nullptr;
  std::vector<Entry>* refs_ = nullptr;
  std::vector<Entry>* ambient_decls_ = nullptr;
  bool in_place_ = false;
};

}  // namespace ecma::hygiene
