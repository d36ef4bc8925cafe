// Instruction statements: declarations and stores by kind, values placed as statements or
// temporaries, the object-method stash and the revival of nodes lowering kept as JSON.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_nodes.h"
#include "zoruz_compiler/codegen/codegen_values.h"
#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;

// Each routine appends the instruction's statement, if it has one, to the list it is given:
// the statement is made in the list's own storage, not in a result and moved there.
using Statements = std::vector<ast::Statement>;
using Appended = CompilerResult<void>;

namespace codegen_instruction_file {

ast::Statement known(ast::KnownStatement statement) { return ast::Statement::from_known(std::move(statement)); }

// A Catch store in codegen_store_statement yields this node, so the list gains one entry although
// nothing is bound or evaluated.
ast::Statement empty_statement_node() {
  ast::Statement out = make_statement<ast::EmptyStatement>();
  known_node<ast::EmptyStatement>(out).base.node_type = "EmptyStatement";
  return out;
}

// The location is set only when the instruction has one; otherwise the node keeps its default,
// empty location.
ast::Statement expression_statement(ast::Expression expression, const Loc& loc) {
  ast::Statement out = make_statement<ast::ExpressionStatement>();
  auto& node = known_node<ast::ExpressionStatement>(out);
  node.base.node_type = "ExpressionStatement";
  if (loc) node.base.loc = ast_location(*loc);
  node.expression = box(std::move(expression));
  return out;
}

// Builds `left = right` without a location, because the Reassign case decides only afterwards
// whether the result becomes a statement, goes through placement or waits in a temporary.
ast::Expression assignment_to(ast::PatternLike left, ast::Expression right) {
  return ast::Expression(ast::AssignmentExpression{
      ast::BaseNode::typed("AssignmentExpression"), ast::AssignmentOperator::Assign,
      ast::NodeBox<ast::PatternLike>(std::move(left)), ast::NodeBox<ast::Expression>(std::move(right))});
}

// Raised for Let as well as Const, so the fixed message is completed by a detail that names the
// actual kind and carries the instruction's location.
CompilerError const_declaration_error(hir::InstructionKind kind, const Loc& loc) {
  diag::CompilerDiagnostic diagnostic = make_invariant_error("Const declaration cannot be referenced as an expression");
  diagnostic.details.emplace_back(
      diag::DiagnosticErrorDetail{loc, std::string("this is ") + std::string(hir::display(kind)), std::nullopt});
  CompilerError error;
  error.push_diagnostic(std::move(diagnostic));
  return error;
}

// A fresh known statement of kind T appended to `out`, to fill in.
template <class T>
T& fresh_statement(Statements& out) {
  // The reference leads into an element of `out`, so finish filling it before anything else is
  // appended, since growth may move the elements. Callers also do the work that can fail first: an
  // error after this line would leave a half-filled statement in the list.
  return known_node<T>(out.emplace_back(std::in_place_type<ast::KnownStatement>, std::in_place_type<T>));
}

// The ordinary path: the value generated, then placed. The value of a temporary (an unnamed
// lvalue) is generated in the cell that keeps it; generation names no identifier, so the lvalue
// looked up first is what placing the value would find after it.
Appended codegen_value_statement(CodegenContext& cx, const ReactiveInstruction& instr, Statements& out) {
  if (instr.lvalue) {
    auto identifier = std::as_const(cx.env).identifiers.get(instr.lvalue->identifier);
    // A failed lookup is not reported here. Control falls through to the general path, where
    // codegen_instruction_with_value repeats the lookup and returns its error.
    if (identifier && !(*identifier)->name) {
      const hir::DeclarationId declaration = (*identifier)->declaration_id;
      // The result is checked before it is stored, so a failed generation returns its error and
      // sets no entry for the temporary.
      auto value = Temporaries::Value::generate([&] { return codegen_reactive_value(cx, instr.value); });
      if (!value.ok()) return std::unexpected(std::move(value.error()));
      cx.temporaries.set(declaration, std::move(value));
      return {};
    }
  }
  // Instructions without an lvalue and those with a named one come here. Both need a statement,
  // which codegen_instruction_with_value picks.
  auto value = codegen_reactive_value(cx, instr.value);
  if (!value) return std::unexpected(std::move(value.error()));
  return codegen_instruction_with_value(cx, instr, std::move(*value), out);
}

// A stored node: a known statement kind is that statement; an expression or pattern is generated
// as an ordinary value; anything else is kept whole as an unknown statement.
Appended revive_unsupported_node(CodegenContext& cx, const ReactiveInstruction& instr, const boost::json::value& raw,
                                 Statements& out) {
  if (raw.is_object()) {
    const auto* type = raw.get_object().if_contains("type");
    // The type name is tested before any reading. A node that claims a known statement type but
    // cannot be read is therefore an error, and does not slip through to the unknown-statement
    // fallback below.
    if (type != nullptr && type->is_string() && ast::is_known_statement_type(type->get_string())) {
      auto statement = ast::json::read_known_statement_from_value(raw);
      if (!statement)
        return std::unexpected(
            codegen_invariant_error("Failed to deserialize original AST node: " + statement.error().message));
      out.push_back(known(std::move(*statement)));
      return {};
    }
  }
  // This read and the next are only probes: their results are dropped, and the value is generated
  // from `instr` itself, so it is placed as a temporary, assignment or declaration like any other.
  if (ast::json::read_expression_from_value(raw)) return codegen_value_statement(cx, instr, out);
  if (ast::json::read_pattern_like_from_value(raw)) return codegen_value_statement(cx, instr, out);
  auto unknown = ast::UnknownStatement::from_raw(raw);
  if (!unknown)
    return std::unexpected(codegen_invariant_error("Failed to read unsupported original AST node: " + unknown.error()));
  out.emplace_back(std::move(*unknown));
  return {};
}

}  // namespace codegen_instruction_file

// Picks the route by value kind. Declarations, stores and destructurings settle their kind and
// value here and go on to codegen_store_statement; object methods and memo markers append nothing;
// whatever is left takes the ordinary value path at the end. An instruction may therefore succeed
// without adding a statement, and callers cannot expect one entry per instruction.
Appended codegen_instruction_statement(CodegenContext& cx, const ReactiveInstruction& instr, Statements& out) {
  using namespace codegen_instruction_file;
  const auto* value = std::get_if<hir::InstructionValue>(&instr.value);
  // A compound reactive value is not an hir::InstructionValue and has none of the special forms
  // below, so it is generated and placed as a plain value.
  if (value == nullptr) return codegen_value_statement(cx, instr, out);
  if (const auto* declare = std::get_if<v::DeclareLocal>(value)) {
    auto declared = cx.has_declared(declare->lvalue.place.identifier);
    if (!declared) return std::unexpected(std::move(declared.error()));
    // A second declaration of the same variable would be a redeclaration in the output, so it is
    // dropped. The test goes by declaration id, which means that different identifiers sharing one
    // declaration count as the same variable.
    if (*declared) return {};
    return codegen_store_statement(cx, instr, declare->lvalue.kind, &declare->lvalue.place, std::nullopt, out);
  }
  if (const auto* declare = std::get_if<v::DeclareContext>(value)) {
    auto declared = cx.has_declared(declare->lvalue.place.identifier);
    if (!declared) return std::unexpected(std::move(declared.error()));
    if (*declared) return {};
    return codegen_store_statement(cx, instr, declare->lvalue.kind, &declare->lvalue.place, std::nullopt, out);
  }
  if (const auto* store = std::get_if<v::StoreLocal>(value)) {
    auto stored = codegen_place_to_expression(cx, store->value);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto declared = cx.has_declared(store->lvalue.place.identifier);
    if (!declared) return std::unexpected(std::move(declared.error()));
    // A variable that is already declared is assigned, whatever kind the store carries. For
    // example, codegen_reactive_function marks a parameter `p` as declared before the body is
    // generated, so a Let store to it is emitted as `p = v;` and not as `let p = v;`.
    const hir::InstructionKind kind = *declared ? hir::InstructionKind::Reassign : store->lvalue.kind;
    return codegen_store_statement(cx, instr, kind, &store->lvalue.place, std::move(*stored), out);
  }
  if (const auto* store = std::get_if<v::StoreContext>(value)) {
    auto stored = codegen_place_to_expression(cx, store->value);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Unlike StoreLocal, this passes on the kind as the instruction gives it and does not look at
    // `cx.declared`, so the instruction alone settles whether the store declares or assigns.
    return codegen_store_statement(cx, instr, store->lvalue.kind, &store->lvalue.place, std::move(*stored), out);
  }
  if (const auto* destructure = std::get_if<v::Destructure>(value)) {
    const hir::LValuePattern& lvalue = destructure->lvalue;
    if (lvalue.kind != hir::InstructionKind::Reassign) {
      // Unnamed targets are declared by the pattern itself and have nothing to inline.
      for (const hir::Place& place : hir::visitors::each_pattern_operand(lvalue.pattern)) {
        auto identifier = cx.env.identifiers.get(place.identifier);
        if (!identifier) return std::unexpected(std::move(identifier.error()));
        // This is the same null entry that codegen_reactive_function sets for parameters. It is
        // set before the pattern is generated in codegen_store_statement. Reassigning patterns
        // skip the loop, since they declare nothing.
        if (!(*identifier)->name) cx.temporaries.set((*identifier)->declaration_id, nullptr);
      }
    }
    auto stored = codegen_place_to_expression(cx, destructure->value);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Whatever is not an array pattern is taken to be an object pattern. The target only points
    // into `instr`, so it must not outlive the instruction.
    LValueTarget target = std::holds_alternative<hir::ArrayPattern>(lvalue.pattern)
                              ? LValueTarget(&std::get<hir::ArrayPattern>(lvalue.pattern))
                              : LValueTarget(&std::get<hir::ObjectPattern>(lvalue.pattern));
    return codegen_store_statement(cx, instr, lvalue.kind, target, std::move(*stored), out);
  }
  if (const auto* method = std::get_if<v::ObjectMethod>(value)) {
    if (!instr.lvalue) return std::unexpected(codegen_invariant_error("Expected object methods to have a temp lvalue"));
    // A method has no form outside its object literal, so it is kept for later instead of being
    // emitted. The key is the identifier id, not the declaration id that temporaries use, and a
    // later method under the same id replaces the earlier one.
    cx.object_methods.insert_or_assign(instr.lvalue->identifier, *method);
    return {};
  }
  // The memoization markers leave nothing in the output, and their operands are not generated
  // either.
  if (std::holds_alternative<v::StartMemoize>(*value) || std::holds_alternative<v::FinishMemoize>(*value)) return {};
  if (std::holds_alternative<v::Debugger>(*value)) {
    out.push_back(known(ast::DebuggerStatement{base_node_with_loc("DebuggerStatement", instr.loc)}));
    return {};
  }
  // An unsupported node without a stored original falls through to the ordinary value path.
  if (const auto* unsupported = std::get_if<v::UnsupportedNode>(value); unsupported && unsupported->raw_node)
    return revive_unsupported_node(cx, instr, *unsupported->raw_node, out);
  return codegen_value_statement(cx, instr, out);
}

// Turns one store into a statement according to `kind`. A missing `value` is accepted for Const,
// Let and Catch, while Reassign and Function report an error. The value is moved out of, so each
// case uses it once. A Reassign whose result is wanted may append nothing and leave the assignment
// in a temporary instead.
Appended codegen_store_statement(CodegenContext& cx, const ReactiveInstruction& instr, hir::InstructionKind kind,
                                 const LValueTarget& target, std::optional<ast::Expression> value, Statements& out) {
  using namespace codegen_instruction_file;
  using K = hir::InstructionKind;
  switch (kind) {
    case K::Const:
    case K::Let: {
      // A declaration is a statement and has no result to hand to an lvalue, so this fails before
      // anything is generated or appended.
      if (instr.lvalue) return std::unexpected(const_declaration_error(kind, instr.loc));
      // The pattern is generated before the statement is appended, so an error here leaves `out`
      // as it was.
      auto pattern = codegen_lvalue(cx, target);
      if (!pattern) return std::unexpected(std::move(pattern.error()));
      auto& declaration = fresh_statement<ast::VariableDeclaration>(out);
      declaration.base.node_type = "VariableDeclaration";
      if (instr.loc) declaration.base.loc = ast_location(*instr.loc);
      declaration.kind = kind == K::Const ? ast::VariableDeclarationKind::Const : ast::VariableDeclarationKind::Let;
      // A null pointer means there is no initializer, which is the case for DeclareLocal and
      // DeclareContext: they give `let x;`, whereas a store gives `let x = v;`.
      fill_variable_declarator(declaration.declarations.emplace_back(), std::move(*pattern), value ? &*value : nullptr);
      return {};
    }
    case K::Reassign: {
      if (!value) return std::unexpected(codegen_invariant_error("Expected a value for reassignment"));
      auto left = codegen_lvalue(cx, target);
      if (!left) return std::unexpected(std::move(left.error()));
      ast::Expression assign = assignment_to(std::move(*left), std::move(*value));
      // Nobody reads the result of this assignment, so it stands as a statement of its own.
      if (!instr.lvalue) {
        out.push_back(expression_statement(std::move(assign), instr.loc));
        return {};
      }
      const auto* plain = std::get_if<hir::InstructionValue>(&instr.value);
      // A context store goes through normal placement, so a named lvalue gets its own statement
      // and only an unnamed one becomes a temporary.
      if (plain != nullptr && std::holds_alternative<v::StoreContext>(*plain))
        return codegen_instruction_with_value(cx, instr, CodegenValue(std::move(assign)), out);
      // A chained assignment: the inner assignment is inlined where its result is read.
      auto identifier = cx.env.identifiers.get(instr.lvalue->identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      // For `a = b = 1`, the inner store has a temporary as its lvalue: `b = 1` is kept under that
      // temporary and nothing is appended. When the outer store reads the temporary, it emits the
      // single statement `a = b = 1;`. The lvalue's name is not checked here, unlike in
      // codegen_instruction_with_value.
      cx.temporaries.set((*identifier)->declaration_id, Temporaries::Value::of(CodegenValue(std::move(assign))));
      return {};
    }
    case K::Catch:
      out.push_back(empty_statement_node());
      return {};
    // These kinds must be gone before generation; codegen_outlined_functions, for instance, runs
    // prune_hoisted_contexts first. Meeting one here is an invariant error, not something to emit.
    case K::HoistedConst:
    case K::HoistedLet:
    case K::HoistedFunction:
      return std::unexpected(codegen_invariant_error("Expected " + std::string(hir::display(kind)) +
                                                     " to have been pruned in PruneHoistedContexts"));
    // Rebuilds a function expression as a declaration. The name comes from the store's target and
    // the expression's own name is not carried over, so storing `function g(a) {}` to `f` gives
    // `function f(a) {}`.
    case K::Function: {
      auto pattern = codegen_lvalue(cx, target);
      if (!pattern) return std::unexpected(std::move(pattern.error()));
      auto* id = std::get_if<ast::Identifier>(&*pattern);
      if (id == nullptr)
        return std::unexpected(codegen_invariant_error("Expected an identifier as function declaration lvalue"));
      if (!value) return std::unexpected(codegen_invariant_error("Expected a function value for function declaration"));
      auto* function = std::get_if<ast::NodeBox<ast::FunctionExpression>>(&*value);
      if (function == nullptr)
        return std::unexpected(codegen_invariant_error("Expected a function expression for function declaration"));
      ast::FunctionDeclaration declaration;
      declaration.base = base_node_with_loc("FunctionDeclaration", instr.loc);
      declaration.id = std::move(*id);
      // Parameters and body are moved, not copied, which leaves the expression hollow; nothing may
      // use `value` after this.
      declaration.params = std::move((*function)->params);
      declaration.body = std::move((*function)->body);
      declaration.generator = (*function)->generator;
      declaration.is_async = (*function)->is_async;
      declaration.component_declaration = false;
      declaration.hook_declaration = false;
      out.push_back(known(std::move(declaration)));
      return {};
    }
  }
  // Each case above returns, so this is reached only by a kind that the switch does not list.
  return std::unexpected(codegen_invariant_error("Unexpected instruction kind"));
}

// Places a generated value in one of four ways: an unnamed lvalue keeps it as a temporary, no
// lvalue makes it an expression statement, a declared name makes it an assignment, and another
// name makes it a `const` declaration. The first way appends nothing to `out`.
Appended codegen_instruction_with_value(CodegenContext& cx, const ReactiveInstruction& instr, CodegenValue&& value,
                                        Statements& out) {
  using namespace codegen_instruction_file;
  const hir::Identifier* named = nullptr;
  if (instr.lvalue) {
    auto identifier = cx.env.identifiers.get(instr.lvalue->identifier);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    const hir::Identifier& ident = **identifier;
    if (!ident.name) {
      // A temporary: its value, JSX text kept as text, is inlined where it is read.
      cx.temporaries.set(ident.declaration_id, Temporaries::Value::of(std::move(value)));
      return {};
    }
    named = &ident;
  }
  // The statement is made in the result's own storage and the value's expression moves once,
  // into the box that keeps it; only a JSX text is first made a string literal.
  std::optional<ast::Expression> text_literal;
  ast::Expression* expression = std::get_if<ast::Expression>(&value);
  // From here on `expression` points either into `value` or into `text_literal`. The latter is
  // declared outside this branch so that the literal lives until it is moved into its node.
  if (expression == nullptr) expression = &text_literal.emplace(codegen_value_to_expression(std::move(value)));
  if (named == nullptr) {
    auto& node = fresh_statement<ast::ExpressionStatement>(out);
    node.base.node_type = "ExpressionStatement";
    if (instr.loc) node.base.loc = ast_location(*instr.loc);
    node.expression = ast::NodeBox<ast::Expression>(std::in_place, std::move(*expression));
    return {};
  }
  if (cx.declared.contains(named->declaration_id)) {
    // The name is generated before the statement is appended, so a failure does not leave an empty
    // expression statement behind.
    auto id = codegen_identifier(*named, instr.lvalue->identifier);
    if (!id) return std::unexpected(std::move(id.error()));
    auto& node = fresh_statement<ast::ExpressionStatement>(out);
    node.base.node_type = "ExpressionStatement";
    if (instr.loc) node.base.loc = ast_location(*instr.loc);
    node.expression = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::AssignmentExpression>);
    auto& assignment = std::get<ast::AssignmentExpression>(*node.expression);
    assignment.base.node_type = "AssignmentExpression";
    assignment.operator_ = ast::AssignmentOperator::Assign;
    assignment.left = ast::NodeBox<ast::PatternLike>(std::in_place, std::move(*id));
    assignment.right = ast::NodeBox<ast::Expression>(std::in_place, std::move(*expression));
    return {};
  }
  // The name is not added to `cx.declared` here, so the choice between this declaration and the
  // assignment above rests on entries made elsewhere.
  auto& declaration = fresh_statement<ast::VariableDeclaration>(out);
  declaration.base.node_type = "VariableDeclaration";
  if (instr.loc) declaration.base.loc = ast_location(*instr.loc);
  declaration.kind = ast::VariableDeclarationKind::Const;
  auto& declarator = declaration.declarations.emplace_back();
  // std::get works here because a new declarator's `id` already holds an Identifier; with another
  // alternative it would throw. The name is therefore filled in place, with no pattern built and
  // moved in.
  fill_named_identifier(std::get<ast::Identifier>(declarator.id), *named);
  fill_variable_declarator(declarator, expression);
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
