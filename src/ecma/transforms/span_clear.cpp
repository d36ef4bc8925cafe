/*
 * Strips source positions from an expression or statement subtree, in place. Both clear_spans
 * overloads create a SpanClearer and enter it through a general visitor hook; the base VisitMut
 * walk then leads to the override for the concrete node kind. That override blanks the node's own
 * position fields and calls the base method of the same name, which carries the walk on to the
 * children. The visitor holds no data of its own, so the result lives entirely in the tree that
 * was passed in. The old positions are overwritten, so code that needs them has to read them
 * before the call.
 */
#include "ecma/transforms/span_clear.h"

namespace ecma::transforms {

namespace {

// Sets every position of a tree to the empty position, node kind by node kind.
class SpanClearer final : public ecma::VisitMut {
 public:
  // This is the pattern the class repeats: reset the position fields stored directly in the node,
  // then hand the node to the base method for whatever hangs below it. A node kind that gains a
  // position field needs an override of this shape, since the base walk is used here just for
  // traversal and not for resetting.
  void visit_mut_ident(ecma::Ident& n) override {
    // The braces assign a value-initialised Span. Nothing else in the identifier is assigned here,
    // so clearing positions does not rename it.
    n.span = {};
    // The call is qualified with VisitMut:: so that it bypasses virtual dispatch. An unqualified
    // call would select this same override again and recurse without end, and leaving the call out
    // would end the walk at this node.
    VisitMut::visit_mut_ident(n);
  }
  // IdentName and PrivateName are C++ types separate from Ident, each with its own hook, so the
  // Ident override does not catch them. A change to how identifiers are cleared has to be made in
  // all three places.
  void visit_mut_ident_name(ecma::IdentName& n) override {
    n.span = {};
    VisitMut::visit_mut_ident_name(n);
  }
  void visit_mut_private_name(ecma::PrivateName& n) override {
    n.span = {};
    VisitMut::visit_mut_private_name(n);
  }
  void visit_mut_invalid(ecma::Invalid& n) override {
    n.span = {};
    VisitMut::visit_mut_invalid(n);
  }
  void visit_mut_module(ecma::Module& n) override {
    n.span = {};
    VisitMut::visit_mut_module(n);
  }
  void visit_mut_script(ecma::Script& n) override {
    n.span = {};
    VisitMut::visit_mut_script(n);
  }
  // The declaration and its specifiers store separate spans, and the three specifier forms are
  // three types. For `import a, { b } from "m"` the declaration, the default specifier and the
  // named specifier are each reset by their own override; clearing the declaration alone would
  // leave the specifiers with old positions.
  void visit_mut_import_decl(ecma::ImportDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_import_decl(n);
  }
  void visit_mut_import_named_specifier(ecma::ImportNamedSpecifier& n) override {
    n.span = {};
    VisitMut::visit_mut_import_named_specifier(n);
  }
  void visit_mut_import_default_specifier(ecma::ImportDefaultSpecifier& n) override {
    n.span = {};
    VisitMut::visit_mut_import_default_specifier(n);
  }
  void visit_mut_import_star_as_specifier(ecma::ImportStarAsSpecifier& n) override {
    n.span = {};
    VisitMut::visit_mut_import_star_as_specifier(n);
  }
  void visit_mut_export_decl(ecma::ExportDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_export_decl(n);
  }
  void visit_mut_named_export(ecma::NamedExport& n) override {
    n.span = {};
    VisitMut::visit_mut_named_export(n);
  }
  void visit_mut_export_named_specifier(ecma::ExportNamedSpecifier& n) override {
    n.span = {};
    VisitMut::visit_mut_export_named_specifier(n);
  }
  void visit_mut_export_namespace_specifier(ecma::ExportNamespaceSpecifier& n) override {
    n.span = {};
    VisitMut::visit_mut_export_namespace_specifier(n);
  }
  // `export default` is split over two node types, one for declarations and one for expressions,
  // so both need an override. What is exported is then handled by the override for its own kind,
  // reached through the base call.
  void visit_mut_export_default_decl(ecma::ExportDefaultDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_export_default_decl(n);
  }
  void visit_mut_export_default_expr(ecma::ExportDefaultExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_export_default_expr(n);
  }
  void visit_mut_export_all(ecma::ExportAll& n) override {
    n.span = {};
    VisitMut::visit_mut_export_all(n);
  }
  void visit_mut_ts_import_equals_decl(ecma::TsImportEqualsDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_import_equals_decl(n);
  }
  void visit_mut_ts_external_module_ref(ecma::TsExternalModuleRef& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_external_module_ref(n);
  }
  void visit_mut_ts_export_assignment(ecma::TsExportAssignment& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_export_assignment(n);
  }
  void visit_mut_ts_namespace_export_decl(ecma::TsNamespaceExportDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_namespace_export_decl(n);
  }
  // Resetting the block does not reset the statements in it. They are separate nodes with their
  // own spans, and they are reached through the base call that follows.
  void visit_mut_block_stmt(ecma::BlockStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_block_stmt(n);
  }
  void visit_mut_empty_stmt(ecma::EmptyStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_empty_stmt(n);
  }
  void visit_mut_debugger_stmt(ecma::DebuggerStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_debugger_stmt(n);
  }
  void visit_mut_with_stmt(ecma::WithStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_with_stmt(n);
  }
  void visit_mut_return_stmt(ecma::ReturnStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_return_stmt(n);
  }
  void visit_mut_labeled_stmt(ecma::LabeledStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_labeled_stmt(n);
  }
  void visit_mut_break_stmt(ecma::BreakStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_break_stmt(n);
  }
  void visit_mut_continue_stmt(ecma::ContinueStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_continue_stmt(n);
  }
  void visit_mut_if_stmt(ecma::IfStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_if_stmt(n);
  }
  void visit_mut_switch_stmt(ecma::SwitchStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_switch_stmt(n);
  }
  // A case is a node of its own inside the switch. A switch with two cases therefore has three
  // spans to reset at this level, one from SwitchStmt and two from here, before the tests and
  // bodies are counted. CatchClause stands in the same relation to TryStmt.
  void visit_mut_switch_case(ecma::SwitchCase& n) override {
    n.span = {};
    VisitMut::visit_mut_switch_case(n);
  }
  void visit_mut_throw_stmt(ecma::ThrowStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_throw_stmt(n);
  }
  void visit_mut_try_stmt(ecma::TryStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_try_stmt(n);
  }
  void visit_mut_catch_clause(ecma::CatchClause& n) override {
    n.span = {};
    VisitMut::visit_mut_catch_clause(n);
  }
  void visit_mut_while_stmt(ecma::WhileStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_while_stmt(n);
  }
  void visit_mut_do_while_stmt(ecma::DoWhileStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_do_while_stmt(n);
  }
  void visit_mut_for_stmt(ecma::ForStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_for_stmt(n);
  }
  void visit_mut_for_in_stmt(ecma::ForInStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_for_in_stmt(n);
  }
  void visit_mut_for_of_stmt(ecma::ForOfStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_for_of_stmt(n);
  }
  void visit_mut_expr_stmt(ecma::ExprStmt& n) override {
    n.span = {};
    VisitMut::visit_mut_expr_stmt(n);
  }
  // The declaration and its declarators are reset separately. For `let a = 1, b = 2` this override
  // runs once and the VarDeclarator override below runs twice, which gives three resets before the
  // names and initialisers are visited.
  void visit_mut_var_decl(ecma::VarDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_var_decl(n);
  }
  void visit_mut_var_declarator(ecma::VarDeclarator& n) override {
    n.span = {};
    VisitMut::visit_mut_var_declarator(n);
  }
  void visit_mut_using_decl(ecma::UsingDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_using_decl(n);
  }
  // The position is reset on the Function node itself. This class has no separate override for
  // function declarations or function expressions, so a node that wraps a Function relies on the
  // base walk to arrive here. Class, further down, works the same way.
  void visit_mut_function(ecma::Function& n) override {
    n.span = {};
    VisitMut::visit_mut_function(n);
  }
  void visit_mut_param(ecma::Param& n) override {
    n.span = {};
    VisitMut::visit_mut_param(n);
  }
  void visit_mut_decorator(ecma::Decorator& n) override {
    n.span = {};
    VisitMut::visit_mut_decorator(n);
  }
  void visit_mut_class(ecma::Class& n) override {
    n.span = {};
    VisitMut::visit_mut_class(n);
  }
  void visit_mut_constructor(ecma::Constructor& n) override {
    n.span = {};
    VisitMut::visit_mut_constructor(n);
  }
  void visit_mut_ts_param_prop(ecma::TsParamProp& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_param_prop(n);
  }
  // Public and private members are different node types, so methods and properties each come as a
  // pair of overrides. Changing how one of a pair is cleared does not affect the other.
  void visit_mut_class_method(ecma::ClassMethod& n) override {
    n.span = {};
    VisitMut::visit_mut_class_method(n);
  }
  void visit_mut_private_method(ecma::PrivateMethod& n) override {
    n.span = {};
    VisitMut::visit_mut_private_method(n);
  }
  void visit_mut_class_prop(ecma::ClassProp& n) override {
    n.span = {};
    VisitMut::visit_mut_class_prop(n);
  }
  void visit_mut_private_prop(ecma::PrivateProp& n) override {
    n.span = {};
    VisitMut::visit_mut_private_prop(n);
  }
  void visit_mut_auto_accessor(ecma::AutoAccessor& n) override {
    n.span = {};
    VisitMut::visit_mut_auto_accessor(n);
  }
  void visit_mut_static_block(ecma::StaticBlock& n) override {
    n.span = {};
    VisitMut::visit_mut_static_block(n);
  }
  void visit_mut_this_expr(ecma::ThisExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_this_expr(n);
  }
  void visit_mut_array_lit(ecma::ArrayLit& n) override {
    n.span = {};
    VisitMut::visit_mut_array_lit(n);
  }
  // This node has no span of its own to reset here. Its position field is the optional `spread`,
  // whose presence also tells a spread item from a plain one, so the code has to keep set and
  // unset apart while blanking the position.
  void visit_mut_expr_or_spread(ecma::ExprOrSpread& n) override {
    // The guard keeps plain items plain: assigning unconditionally would mark them as spread. In
    // `f(...a, b)` the first argument has `spread` set and gets an empty Span, still set, while
    // the second stays unset. Span is written out because bare braces assigned to a std::optional
    // would empty it and so lose the spread.
    if (n.spread) n.spread = ecma::Span{};
    VisitMut::visit_mut_expr_or_spread(n);
  }
  void visit_mut_object_lit(ecma::ObjectLit& n) override {
    n.span = {};
    VisitMut::visit_mut_object_lit(n);
  }
  void visit_mut_spread_element(ecma::SpreadElement& n) override {
    // The position reset here is that of the `...` token, held in dot3_token instead of a field
    // named span. The field is a plain value, so bare braces are enough and no presence check is
    // needed, unlike `spread` in ExprOrSpread.
    n.dot3_token = {};
    VisitMut::visit_mut_spread_element(n);
  }
  void visit_mut_assign_prop(ecma::AssignProp& n) override {
    n.span = {};
    VisitMut::visit_mut_assign_prop(n);
  }
  void visit_mut_getter_prop(ecma::GetterProp& n) override {
    n.span = {};
    VisitMut::visit_mut_getter_prop(n);
  }
  void visit_mut_setter_prop(ecma::SetterProp& n) override {
    n.span = {};
    VisitMut::visit_mut_setter_prop(n);
  }
  void visit_mut_computed_prop_name(ecma::ComputedPropName& n) override {
    n.span = {};
    VisitMut::visit_mut_computed_prop_name(n);
  }
  void visit_mut_unary_expr(ecma::UnaryExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_unary_expr(n);
  }
  void visit_mut_update_expr(ecma::UpdateExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_update_expr(n);
  }
  void visit_mut_bin_expr(ecma::BinExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_bin_expr(n);
  }
  void visit_mut_assign_expr(ecma::AssignExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_assign_expr(n);
  }
  void visit_mut_member_expr(ecma::MemberExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_member_expr(n);
  }
  // Property access on `super` is a separate node type from MemberExpr, and the `super` keyword
  // has a node and span of its own, so the forms are covered by separate overrides.
  void visit_mut_super_prop_expr(ecma::SuperPropExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_super_prop_expr(n);
  }
  void visit_mut_super(ecma::Super& n) override {
    n.span = {};
    VisitMut::visit_mut_super(n);
  }
  void visit_mut_cond_expr(ecma::CondExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_cond_expr(n);
  }
  void visit_mut_call_expr(ecma::CallExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_call_expr(n);
  }
  void visit_mut_import(ecma::Import& n) override {
    n.span = {};
    VisitMut::visit_mut_import(n);
  }
  void visit_mut_new_expr(ecma::NewExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_new_expr(n);
  }
  void visit_mut_seq_expr(ecma::SeqExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_seq_expr(n);
  }
  void visit_mut_tpl(ecma::Tpl& n) override {
    n.span = {};
    VisitMut::visit_mut_tpl(n);
  }
  void visit_mut_tpl_element(ecma::TplElement& n) override {
    n.span = {};
    VisitMut::visit_mut_tpl_element(n);
  }
  void visit_mut_tagged_tpl(ecma::TaggedTpl& n) override {
    n.span = {};
    VisitMut::visit_mut_tagged_tpl(n);
  }
  void visit_mut_arrow_expr(ecma::ArrowExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_arrow_expr(n);
  }
  void visit_mut_yield_expr(ecma::YieldExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_yield_expr(n);
  }
  void visit_mut_meta_prop_expr(ecma::MetaPropExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_meta_prop_expr(n);
  }
  void visit_mut_await_expr(ecma::AwaitExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_await_expr(n);
  }
  // The parenthesis node stays in the tree and just loses its position. Clearing spans does not
  // unwrap or simplify anything, so the shape of the expression is the same afterwards.
  void visit_mut_paren_expr(ecma::ParenExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_paren_expr(n);
  }
  // The optional chain and the optional call are separate nodes with separate spans. Resetting the
  // chain does not reach into an OptCall beneath it; that happens in the next override, through
  // the base walk.
  void visit_mut_opt_chain_expr(ecma::OptChainExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_opt_chain_expr(n);
  }
  void visit_mut_opt_call(ecma::OptCall& n) override {
    n.span = {};
    VisitMut::visit_mut_opt_call(n);
  }
  // For literals the override assigns the span and leaves the value alone. The base call is kept
  // here as well, so literals follow the same two steps as nodes with children.
  void visit_mut_str(ecma::Str& n) override {
    n.span = {};
    VisitMut::visit_mut_str(n);
  }
  void visit_mut_bool(ecma::Bool& n) override {
    n.span = {};
    VisitMut::visit_mut_bool(n);
  }
  void visit_mut_null(ecma::Null& n) override {
    n.span = {};
    VisitMut::visit_mut_null(n);
  }
  void visit_mut_num(ecma::Num& n) override {
    n.span = {};
    VisitMut::visit_mut_num(n);
  }
  void visit_mut_big_int(ecma::BigInt& n) override {
    n.span = {};
    VisitMut::visit_mut_big_int(n);
  }
  void visit_mut_regex(ecma::Regex& n) override {
    n.span = {};
    VisitMut::visit_mut_regex(n);
  }
  // An element spreads its positions over several nodes. For `<a>x</a>` the element, the opening
  // tag, the closing tag and the text each have a span, so four overrides take part before the tag
  // names are visited.
  void visit_mut_jsx_element(ecma::JSXElement& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_element(n);
  }
  void visit_mut_jsx_opening_element(ecma::JSXOpeningElement& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_opening_element(n);
  }
  void visit_mut_jsx_closing_element(ecma::JSXClosingElement& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_closing_element(n);
  }
  void visit_mut_jsx_member_expr(ecma::JSXMemberExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_member_expr(n);
  }
  void visit_mut_jsx_namespaced_name(ecma::JSXNamespacedName& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_namespaced_name(n);
  }
  void visit_mut_jsx_attr(ecma::JSXAttr& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_attr(n);
  }
  void visit_mut_jsx_expr_container(ecma::JSXExprContainer& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_expr_container(n);
  }
  void visit_mut_jsx_empty_expr(ecma::JSXEmptyExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_empty_expr(n);
  }
  void visit_mut_jsx_text(ecma::JSXText& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_text(n);
  }
  void visit_mut_jsx_spread_child(ecma::JSXSpreadChild& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_spread_child(n);
  }
  // Fragments do not share the element overrides. `<></>` has three spans of its own: the
  // fragment, its opening part and its closing part.
  void visit_mut_jsx_fragment(ecma::JSXFragment& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_fragment(n);
  }
  void visit_mut_jsx_opening_fragment(ecma::JSXOpeningFragment& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_opening_fragment(n);
  }
  void visit_mut_jsx_closing_fragment(ecma::JSXClosingFragment& n) override {
    n.span = {};
    VisitMut::visit_mut_jsx_closing_fragment(n);
  }
  void visit_mut_array_pat(ecma::ArrayPat& n) override {
    n.span = {};
    VisitMut::visit_mut_array_pat(n);
  }
  void visit_mut_object_pat(ecma::ObjectPat& n) override {
    n.span = {};
    VisitMut::visit_mut_object_pat(n);
  }
  void visit_mut_assign_pat_prop(ecma::AssignPatProp& n) override {
    n.span = {};
    VisitMut::visit_mut_assign_pat_prop(n);
  }
  // A rest pattern carries two positions, one for the whole pattern and one for its `...` token.
  void visit_mut_rest_pat(ecma::RestPat& n) override {
    n.span = {};
    // Resetting span does not touch this field, so without this line the token would keep its old
    // position while the rest of the pattern had none.
    n.dot3_token = {};
    VisitMut::visit_mut_rest_pat(n);
  }
  void visit_mut_assign_pat(ecma::AssignPat& n) override {
    n.span = {};
    VisitMut::visit_mut_assign_pat(n);
  }
  // Type syntax is cleared like any other syntax. The annotation and the type inside it are
  // separate nodes, so this override handles the annotation and the type is reset by the override
  // for its kind.
  void visit_mut_ts_type_ann(ecma::TsTypeAnn& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_ann(n);
  }
  void visit_mut_ts_type_param_decl(ecma::TsTypeParamDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_param_decl(n);
  }
  void visit_mut_ts_type_param(ecma::TsTypeParam& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_param(n);
  }
  void visit_mut_ts_type_param_instantiation(ecma::TsTypeParamInstantiation& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_param_instantiation(n);
  }
  void visit_mut_ts_expr_with_type_args(ecma::TsExprWithTypeArgs& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_expr_with_type_args(n);
  }
  void visit_mut_ts_qualified_name(ecma::TsQualifiedName& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_qualified_name(n);
  }
  void visit_mut_ts_keyword_type(ecma::TsKeywordType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_keyword_type(n);
  }
  void visit_mut_ts_this_type(ecma::TsThisType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_this_type(n);
  }
  void visit_mut_ts_fn_type(ecma::TsFnType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_fn_type(n);
  }
  void visit_mut_ts_constructor_type(ecma::TsConstructorType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_constructor_type(n);
  }
  void visit_mut_ts_type_ref(ecma::TsTypeRef& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_ref(n);
  }
  void visit_mut_ts_type_query(ecma::TsTypeQuery& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_query(n);
  }
  void visit_mut_ts_import_type(ecma::TsImportType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_import_type(n);
  }
  void visit_mut_ts_type_lit(ecma::TsTypeLit& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_lit(n);
  }
  void visit_mut_ts_call_signature_decl(ecma::TsCallSignatureDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_call_signature_decl(n);
  }
  void visit_mut_ts_construct_signature_decl(ecma::TsConstructSignatureDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_construct_signature_decl(n);
  }
  void visit_mut_ts_property_signature(ecma::TsPropertySignature& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_property_signature(n);
  }
  void visit_mut_ts_getter_signature(ecma::TsGetterSignature& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_getter_signature(n);
  }
  void visit_mut_ts_setter_signature(ecma::TsSetterSignature& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_setter_signature(n);
  }
  void visit_mut_ts_method_signature(ecma::TsMethodSignature& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_method_signature(n);
  }
  void visit_mut_ts_index_signature(ecma::TsIndexSignature& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_index_signature(n);
  }
  void visit_mut_ts_array_type(ecma::TsArrayType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_array_type(n);
  }
  void visit_mut_ts_tuple_type(ecma::TsTupleType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_tuple_type(n);
  }
  // Each tuple element has a span beside the one of the tuple. For the type `[A, B]` the tuple
  // override runs once and this one twice, and the element types are visited after that.
  void visit_mut_ts_tuple_element(ecma::TsTupleElement& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_tuple_element(n);
  }
  void visit_mut_ts_optional_type(ecma::TsOptionalType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_optional_type(n);
  }
  void visit_mut_ts_rest_type(ecma::TsRestType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_rest_type(n);
  }
  // Unions and intersections have separate hooks, so they need separate overrides even though the
  // two are cleared identically.
  void visit_mut_ts_union_type(ecma::TsUnionType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_union_type(n);
  }
  void visit_mut_ts_intersection_type(ecma::TsIntersectionType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_intersection_type(n);
  }
  void visit_mut_ts_conditional_type(ecma::TsConditionalType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_conditional_type(n);
  }
  void visit_mut_ts_infer_type(ecma::TsInferType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_infer_type(n);
  }
  void visit_mut_ts_parenthesized_type(ecma::TsParenthesizedType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_parenthesized_type(n);
  }
  void visit_mut_ts_type_operator(ecma::TsTypeOperator& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_operator(n);
  }
  void visit_mut_ts_indexed_access_type(ecma::TsIndexedAccessType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_indexed_access_type(n);
  }
  void visit_mut_ts_mapped_type(ecma::TsMappedType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_mapped_type(n);
  }
  void visit_mut_ts_lit_type(ecma::TsLitType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_lit_type(n);
  }
  void visit_mut_ts_tpl_lit_type(ecma::TsTplLitType& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_tpl_lit_type(n);
  }
  void visit_mut_ts_type_predicate(ecma::TsTypePredicate& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_predicate(n);
  }
  // The Flow node types are distinct from the Ts ones and have their own hooks; none of the Ts
  // overrides applies to them.
  void visit_mut_flow_type(ecma::FlowType& n) override {
    n.span = {};
    VisitMut::visit_mut_flow_type(n);
  }
  void visit_mut_flow_opaque_type(ecma::FlowOpaqueType& n) override {
    n.span = {};
    VisitMut::visit_mut_flow_opaque_type(n);
  }
  void visit_mut_flow_declare_module_exports(ecma::FlowDeclareModuleExports& n) override {
    n.span = {};
    VisitMut::visit_mut_flow_declare_module_exports(n);
  }
  // The interface and its body are two nodes with a span each. Resetting the declaration leaves
  // the body to the next override, and the members to the overrides for the signature kinds.
  void visit_mut_ts_interface_decl(ecma::TsInterfaceDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_interface_decl(n);
  }
  void visit_mut_ts_interface_body(ecma::TsInterfaceBody& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_interface_body(n);
  }
  void visit_mut_ts_type_alias_decl(ecma::TsTypeAliasDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_alias_decl(n);
  }
  // For `enum E { A, B }` the declaration is reset once here and the member override runs twice,
  // so three spans are cleared before names and initialisers.
  void visit_mut_ts_enum_decl(ecma::TsEnumDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_enum_decl(n);
  }
  void visit_mut_ts_enum_member(ecma::TsEnumMember& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_enum_member(n);
  }
  void visit_mut_ts_module_decl(ecma::TsModuleDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_module_decl(n);
  }
  void visit_mut_ts_module_block(ecma::TsModuleBlock& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_module_block(n);
  }
  void visit_mut_ts_namespace_decl(ecma::TsNamespaceDecl& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_namespace_decl(n);
  }
  // From here to the end of the class are expressions wrapped in type syntax. The wrapper is kept
  // and just loses its position; the inner expression is reached through the base call, so no
  // types are stripped from the tree.
  void visit_mut_ts_type_assertion(ecma::TsTypeAssertion& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_type_assertion(n);
  }
  void visit_mut_ts_const_assertion(ecma::TsConstAssertion& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_const_assertion(n);
  }
  void visit_mut_ts_non_null_expr(ecma::TsNonNullExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_non_null_expr(n);
  }
  void visit_mut_ts_as_expr(ecma::TsAsExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_as_expr(n);
  }
  void visit_mut_ts_instantiation(ecma::TsInstantiation& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_instantiation(n);
  }
  void visit_mut_ts_satisfies_expr(ecma::TsSatisfiesExpr& n) override {
    n.span = {};
    VisitMut::visit_mut_ts_satisfies_expr(n);
  }
};

}  // namespace

// Clears the expression and what the walk reaches below it. The tree is changed through the
// reference, so other code holding the same nodes sees the empty positions too. Running it again
// on a cleared tree leaves the positions as they are.
void clear_spans(ecma::Expr& expr) {
  SpanClearer clearer;
  // visit_mut_expr is not overridden in SpanClearer, so this goes to the base class, which finds
  // the concrete kind. For `a + 1` the walk resets the BinExpr first, then the Ident `a` and the
  // Num `1` through their own overrides.
  clearer.visit_mut_expr(expr);
}

// Statements have a different type and entry hook from expressions, hence the second overload. The
// walk crosses from statements into the expressions they contain, so one call covers both: for
// `return a;` the ReturnStmt is reset first and then the Ident `a`. A caller does not need to
// clear the inner expressions separately.
void clear_spans(ecma::Stmt& stmt) {
  SpanClearer clearer;
  clearer.visit_mut_stmt(stmt);
}

}  // namespace ecma::transforms
