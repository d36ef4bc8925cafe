// Code generation of terminals: at most one statement per loop, branch, switch, try, return,
// throw, break or continue, or the block of a label. A for-init sequence becomes one declaration;
// the left side of a for-in or for-of comes from the instruction that stores each item.
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_nodes.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;
namespace rt = terminals;

namespace codegen_terminal_file {

// Builds the AST statement for one reactive terminal. codegen_terminal picks a branch by the
// terminal's type: conditions and loop tests become expressions, nested blocks go through
// codegen_block, and for-init, for..of, for..in and switch cases have helpers of their own. The
// branches share one CodegenContext, whose temporaries change as code is generated, so the order
// in which the parts of a statement are generated matters. A failing step ends the terminal, and
// Fail hands its error up unchanged. Loop forms that are recognised but unsupported are recorded
// in the environment instead, and generation goes on with a placeholder.
std::unexpected<CompilerError> Fail(CompilerError error) { return std::unexpected(std::move(error)); }

// The node type of a statement as the for-init message names it.
std::string_view statement_type_name(const ast::Statement& stmt) {
  const auto* known = std::get_if<ast::KnownStatement>(&stmt);
  if (!known) return "Statement";
  return ast::visit_node(
      [](const auto& node) -> std::string_view {
        using T = std::decay_t<decltype(node)>;
        // Kinds in this list can report their own type name; any other kind gives the generic
        // "Statement". statement_loc reads that generic name as "no location", so adding a kind
        // here also gives it a location in diagnostics.
        if constexpr (std::is_same_v<T, ast::WithStatement> || std::is_same_v<T, ast::FunctionDeclaration> ||
                      std::is_same_v<T, ast::VariableDeclaration> || std::is_same_v<T, ast::BlockStatement> ||
                      std::is_same_v<T, ast::ReturnStatement> || std::is_same_v<T, ast::IfStatement> ||
                      std::is_same_v<T, ast::ForStatement> || std::is_same_v<T, ast::WhileStatement> ||
                      std::is_same_v<T, ast::DoWhileStatement> || std::is_same_v<T, ast::ForInStatement> ||
                      std::is_same_v<T, ast::ForOfStatement> || std::is_same_v<T, ast::SwitchStatement> ||
                      std::is_same_v<T, ast::ThrowStatement> || std::is_same_v<T, ast::TryStatement> ||
                      std::is_same_v<T, ast::BreakStatement> || std::is_same_v<T, ast::ContinueStatement> ||
                      std::is_same_v<T, ast::LabeledStatement> || std::is_same_v<T, ast::ExpressionStatement> ||
                      std::is_same_v<T, ast::EmptyStatement> || std::is_same_v<T, ast::DebuggerStatement>) {
          if constexpr (std::is_same_v<T, ast::WithStatement>) {
            return "Statement";
          } else {
            // A node whose type was not set falls back to the generic name, and so loses its
            // location too. The view does not own its text, which is why
            // expected_variable_declaration copies it into a string.
            return node.base.node_type ? std::string_view(*node.base.node_type) : std::string_view("Statement");
          }
        } else {
          return "Statement";
        }
      },
      static_cast<const ast::KnownStatement::variant&>(*known));
}

// The start and end of a named statement kind's location, as a diagnostic location.
std::optional<diag::SourceLocation> statement_loc(const ast::Statement& stmt) {
  // Getting past this test also proves that the statement holds a KnownStatement, since any other
  // alternative is named "Statement". The std::get that follows relies on that and would throw
  // otherwise.
  if (statement_type_name(stmt) == "Statement") return std::nullopt;
  const auto& known = std::get<ast::KnownStatement>(stmt);
  const ast::BaseNode& base = ast::visit_node([](const auto& node) -> const ast::BaseNode& { return node.base; },
                                              static_cast<const ast::KnownStatement::variant&>(known));
  if (!base.loc) return std::nullopt;
  diag::SourceLocation loc;
  loc.start = {base.loc->start.line, base.loc->start.column, base.loc->start.index};
  loc.end = {base.loc->end.line, base.loc->end.column, base.loc->end.index};
  return loc;
}

// Builds the error for a for-init statement that cannot join the single declaration. For an if
// statement with its type set, the description reads "Got IfStatement" and the detail points at
// that statement's location, when it has one.
CompilerError expected_variable_declaration(const ast::Statement& stmt) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Invariant;
  diagnostic.reason = "Expected a variable declaration";
  diagnostic.description = "Got " + std::string(statement_type_name(stmt));
  diag::DiagnosticErrorDetail detail;
  detail.loc = statement_loc(stmt);
  detail.message = "Expected a variable declaration";
  diagnostic.details.push_back(std::move(detail));
  CompilerError error;
  error.push_diagnostic(std::move(diagnostic));
  return error;
}

// Success here means the problem was recorded and the caller may go on with a placeholder. An
// error comes back when record_error itself returns one, and the caller must then stop.
CompilerResult<void> record_todo(Environment& env, std::string reason, const Loc& loc) {
  diag::CompilerErrorDetail detail;
  detail.category = diag::ErrorCategory::Todo;
  detail.reason = std::move(reason);
  detail.loc = loc;
  return env.record_error(std::move(detail));
}

// The variable side of a for..in or for..of loop before it is wrapped in a declaration. The kind
// is Let or Const, as codegen_for_in_of_left rejects the rest.
struct LoopLeft {
  ast::PatternLike pattern;
  ast::VariableDeclarationKind kind = ast::VariableDeclarationKind::Let;
};

// Turns the instruction that stores the current item into a pattern and a declaration kind. For
// "for (const [a, b] of xs)" the item is a Destructure with an array pattern and kind Const, which
// gives the pattern [a, b] and Const. The collection text is used for messages alone.
CompilerResult<LoopLeft> codegen_for_in_of_left(CodegenContext& cx, const hir::InstructionValue& item,
                                                std::string_view collection, const Loc& loc) {
  const hir::InstructionKind* kind = nullptr;
  // Starts as an error because a result needs some initial state. The two branches that reach the
  // check after the chain both overwrite it; the others return.
  CompilerResult<ast::PatternLike> target = std::unexpected(CompilerError{});
  if (const auto* store = std::get_if<hir::values::StoreLocal>(&item)) {
    target = codegen_lvalue(cx, LValueTarget(&store->lvalue.place));
    kind = &store->lvalue.kind;
  } else if (const auto* destructure = std::get_if<hir::values::Destructure>(&item)) {
    const auto& pattern = destructure->lvalue.pattern;
    target = std::holds_alternative<hir::ArrayPattern>(pattern)
                 ? codegen_lvalue(cx, LValueTarget(&std::get<hir::ArrayPattern>(pattern)))
                 : codegen_lvalue(cx, LValueTarget(&std::get<hir::ObjectPattern>(pattern)));
    kind = &destructure->lvalue.kind;
  } else if (std::holds_alternative<hir::values::StoreContext>(item)) {
    if (auto r = record_todo(cx.env, "Support non-trivial " + std::string(collection) + " inits", loc); !r) {
      return Fail(std::move(r.error()));
    }
    return LoopLeft{pattern(ident("_")), ast::VariableDeclarationKind::Let};
  } else {
    // The number is the position of the value's alternative in the variant, so it changes when the
    // alternatives are reordered.
    return Fail(codegen_invariant_error("Expected a StoreLocal or Destructure in " + std::string(collection) +
                                        " collection, found Discriminant(" + std::to_string(item.index()) + ")"));
  }
  if (!target) return Fail(std::move(target.error()));
  // The left side is written as a fresh declaration, so Const and Let are the two kinds that fit.
  // Another kind, such as an assignment to an existing variable, has no form here and ends in the
  // invariant error.
  if (*kind == hir::InstructionKind::Const) return LoopLeft{std::move(*target), ast::VariableDeclarationKind::Const};
  if (*kind == hir::InstructionKind::Let) return LoopLeft{std::move(*target), ast::VariableDeclarationKind::Let};
  return Fail(codegen_invariant_error("Unexpected " + std::string(hir::display(*kind)) + " variable in " +
                                      std::string(collection) + " collection"));
}

// The declarator has no initializer because the loop itself supplies the value on each iteration.
ast::ForInOfLeft loop_left_declaration(LoopLeft left) {
  ast::VariableDeclaration declaration;
  declaration.base = ast::BaseNode::typed("VariableDeclaration");
  declaration.kind = left.kind;
  declaration.declarations.push_back(declarator(std::move(left.pattern), std::nullopt));
  return ast::ForInOfLeft(std::move(declaration));
}

// The init of a for statement. A sequence of declarations (a `let` without init followed by its
// assignment joins it) becomes one declaration; a sequence of expressions only (`for (i = 0; ...)`)
// becomes one expression; a sequence that generates nothing (`for (;;)`) leaves no init.
CompilerResult<std::optional<ast::ForInit>> codegen_for_init(CodegenContext& cx, const ReactiveValue& init) {
  // An init that is a single value rather than a sequence has no statements to merge and is
  // generated directly as an expression.
  const auto* sequence = std::get_if<values::SequenceExpression>(&init);
  if (!sequence) {
    auto expression = codegen_reactive_value_to_expression(cx, init);
    if (!expression) return Fail(std::move(expression.error()));
    return ast::ForInit(box(std::move(*expression)));
  }
  // The instructions are generated without a reset of their own, so the temporaries they record
  // are taken back through this mark. Without the restore they would still be visible while the
  // test, update and body are generated. The error return skips it, since an error ends the
  // function's code generation.
  auto mark = cx.temporaries.save();
  auto generated = codegen_instructions_no_reset(cx, sequence->instructions);
  if (!generated) return Fail(std::move(generated.error()));
  cx.temporaries.restore(mark);
  // A missing init is lowered as the value `undefined`, which has no effect to keep.
  std::erase_if(generated->body, [](const ast::Statement& stmt) {
    // Matches nothing but a statement that is the bare identifier undefined. Other expression
    // statements stay, even when their result is unused, because they may have effects.
    const auto* known = std::get_if<ast::KnownStatement>(&stmt);
    const auto* expr_stmt = known ? std::get_if<ast::ExpressionStatement>(known) : nullptr;
    const auto* id = expr_stmt ? std::get_if<ast::Identifier>(&*expr_stmt->expression) : nullptr;
    return id && id->name == "undefined";
  });
  if (generated->body.empty()) return std::optional<ast::ForInit>();

  std::vector<ast::Expression> expressions;
  for (auto& stmt : generated->body) {
    auto* known = std::get_if<ast::KnownStatement>(&stmt);
    auto* expr_stmt = known ? std::get_if<ast::ExpressionStatement>(known) : nullptr;
    // One statement that is not an expression sends the whole body down the declaration path.
    // Clearing the list is what signals this to the check after the loop.
    if (!expr_stmt) {
      expressions.clear();
      break;
    }
    expressions.push_back(std::move(*expr_stmt->expression));
  }
  // The body is not empty at this point, so a filled list means that all its statements were
  // expressions. One expression, as in "i = 0", is used as it is; two, as in "i = 0, j = 1", are
  // wrapped in a SequenceExpression in their original order.
  if (!expressions.empty()) {
    if (expressions.size() == 1) return ast::ForInit(box(std::move(expressions.front())));
    return ast::ForInit(box(
        ast::Expression(ast::SequenceExpression{ast::BaseNode::typed("SequenceExpression"), std::move(expressions)})));
  }

  std::vector<ast::VariableDeclarator> declarators;
  // Starts at Const and is lowered to Let by the first let declaration; nothing raises it again.
  auto kind = ast::VariableDeclarationKind::Const;
  for (auto& stmt : generated->body) {
    auto* known = std::get_if<ast::KnownStatement>(&stmt);
    if (auto* expr_stmt = known ? std::get_if<ast::ExpressionStatement>(known) : nullptr) {
      auto* assignment = std::get_if<ast::AssignmentExpression>(&*expr_stmt->expression);
      auto* target = assignment && assignment->operator_ == ast::AssignmentOperator::Assign
                         ? std::get_if<ast::Identifier>(&*assignment->left)
                         : nullptr;
      auto* last = declarators.empty() ? nullptr : &declarators.back();
      auto* last_id = last ? std::get_if<ast::Identifier>(&last->id) : nullptr;
      // An assignment may fill in the declarator just before it, and no other. "let i; i = 0;"
      // becomes "let i = 0", while "let i, j; i = 0;" is an error because the last declarator is
      // j. This keeps the initializers in evaluation order. The test on init rejects a second
      // assignment to the same variable, and the operator test above rejects forms such as "i +=
      // 1".
      if (target && last_id && !last->init && last_id->name == target->name) {
        last->init = std::move(assignment->right);
        continue;
      }
      return Fail(expected_variable_declaration(stmt));
    }
    if (auto* declaration = known ? std::get_if<ast::VariableDeclaration>(known) : nullptr) {
      if (declaration->kind != ast::VariableDeclarationKind::Let &&
          declaration->kind != ast::VariableDeclarationKind::Const) {
        return Fail(codegen_invariant_error("Expected a let or const variable declaration"));
      }
      // A declaration has one keyword for all its variables, so a single let decides it: "const n
      // = 5; let i = 0;" becomes "let n = 5, i = 0". Keeping const would forbid updating i, while
      // let accepts both variables.
      if (declaration->kind == ast::VariableDeclarationKind::Let) kind = ast::VariableDeclarationKind::Let;
      for (auto& d : declaration->declarations) declarators.push_back(std::move(d));
      continue;
    }
    return Fail(expected_variable_declaration(stmt));
  }
  // Each pass of the loop adds declarators, completes one or returns an error, so this is reached
  // when the declarations themselves held no declarators.
  if (declarators.empty()) return Fail(codegen_invariant_error("Expected a variable declaration in for-init"));
  ast::VariableDeclaration declaration;
  declaration.base = ast::BaseNode::typed("VariableDeclaration");
  declaration.kind = kind;
  declaration.declarations = std::move(declarators);
  return ast::ForInit(std::move(declaration));
}

ast::Statement empty_statement() {
  ast::EmptyStatement node;
  node.base = ast::BaseNode::typed("EmptyStatement");
  return statement(std::move(node));
}

// Wraps the generated block as a statement, the form in which the loop nodes hold their body.
CompilerResult<ast::Statement> block_body(CodegenContext& cx, const ReactiveBlock& block) {
  auto generated = codegen_block(cx, block);
  if (!generated) return Fail(std::move(generated.error()));
  return statement(std::move(*generated));
}

// Expects the init to hold one GetIterator instruction and the test to hold two instructions, the
// second of which stores the item. For "for (const x of xs)", xs comes from the GetIterator and x
// from that store; the iterator itself does not appear in the output.
CompilerResult<std::optional<ast::Statement>> codegen_for_of(CodegenContext& cx, const rt::ForOf& term) {
  const auto* init = std::get_if<values::SequenceExpression>(&*term.init);
  if (!init) return Fail(codegen_invariant_error("Expected a sequence expression init for for..of"));
  if (init->instructions.size() != 1) {
    return Fail(codegen_invariant_error("Expected a single-expression sequence expression init for for..of"));
  }
  auto base = expect_base_instruction_value(init->instructions.front().value);
  if (!base) return Fail(std::move(base.error()));
  const auto* get_iterator = std::get_if<hir::values::GetIterator>(*base);
  if (!get_iterator) return Fail(codegen_invariant_error("Expected GetIterator in for..of init"));
  const auto* test = std::get_if<values::SequenceExpression>(&*term.test);
  if (!test) return Fail(codegen_invariant_error("Expected a sequence expression test for for..of"));
  // A wrong shape of the init is an invariant error that stops generation, but a test of another
  // length counts as an unsupported form: it is recorded, and the loop is replaced by an empty
  // statement.
  if (test->instructions.size() != 2) {
    if (auto r = record_todo(cx.env, "Support non-trivial for..of inits", term.loc); !r)
      return Fail(std::move(r.error()));
    return empty_statement();
  }
  // Index 1 is valid because the length was checked to be 2 above.
  auto item = expect_base_instruction_value(test->instructions[1].value);
  if (!item) return Fail(std::move(item.error()));
  auto left = codegen_for_in_of_left(cx, **item, "for..of", term.loc);
  if (!left) return Fail(std::move(left.error()));
  auto right = codegen_place_to_expression(cx, get_iterator->collection);
  if (!right) return Fail(std::move(right.error()));
  auto body = block_body(cx, term.loop);
  if (!body) return Fail(std::move(body.error()));
  ast::ForOfStatement node;
  node.base = base_node_with_loc("ForOfStatement", term.loc);
  node.left = loop_left_declaration(std::move(*left));
  node.right = box(std::move(*right));
  node.body = box(std::move(*body));
  node.await = false;
  return statement(std::move(node));
}

// Both sides of the loop come from the init: its first instruction yields the object whose keys
// are visited, and its second stores the current key.
CompilerResult<std::optional<ast::Statement>> codegen_for_in(CodegenContext& cx, const rt::ForIn& term) {
  const auto* init = std::get_if<values::SequenceExpression>(&*term.init);
  if (!init) return Fail(codegen_invariant_error("Expected a sequence expression init for for..in"));
  if (init->instructions.size() != 2) {
    if (auto r = record_todo(cx.env, "Support non-trivial for..in inits", term.loc); !r)
      return Fail(std::move(r.error()));
    return empty_statement();
  }
  auto item = expect_base_instruction_value(init->instructions[1].value);
  if (!item) return Fail(std::move(item.error()));
  auto left = codegen_for_in_of_left(cx, **item, "for..in", term.loc);
  if (!left) return Fail(std::move(left.error()));
  // The object is generated from the instruction's value, not read through a place as the
  // collection of a for..of is.
  auto right = codegen_reactive_value_to_expression(cx, init->instructions[0].value);
  if (!right) return Fail(std::move(right.error()));
  auto body = block_body(cx, term.loop);
  if (!body) return Fail(std::move(body.error()));
  ast::ForInStatement node;
  node.base = base_node_with_loc("ForInStatement", term.loc);
  node.left = loop_left_declaration(std::move(*left));
  node.right = box(std::move(*right));
  node.body = box(std::move(*body));
  return statement(std::move(node));
}

// A case without a test is left with an empty test, which is how the AST expresses the default
// clause.
CompilerResult<ast::SwitchCase> codegen_switch_case(CodegenContext& cx, const ReactiveSwitchCase& c) {
  ast::SwitchCase out;
  out.base = ast::BaseNode::typed("SwitchCase");
  if (c.test) {
    auto test = codegen_place_to_expression(cx, *c.test);
    if (!test) return Fail(std::move(test.error()));
    out.test = box(std::move(*test));
  }
  if (c.block) {
    auto block = codegen_block(cx, *c.block);
    if (!block) return Fail(std::move(block.error()));
    // An empty block leaves the consequent list empty, so "case 1: {}" becomes "case 1:", which
    // falls through in the same way. A block with statements stays a block, so its let and const
    // names remain local to that case.
    if (!block->body.empty()) out.consequent.push_back(statement(std::move(*block)));
  }
  return out;
}

// Builds a break or continue. The label is set for a Labeled target alone; without one, the jump
// applies to the nearest enclosing statement that accepts it. codegen_terminal filters out
// implicit jumps before calling this.
template <class Node>
ast::Statement jump(const Loc& loc, ast::TypeName type, ReactiveTerminalTargetKind kind, hir::BlockId target) {
  Node node;
  node.base = base_node_with_loc(std::move(type), loc);
  if (kind == ReactiveTerminalTargetKind::Labeled) node.label = make_identifier(label_name(target.value));
  return statement(std::move(node));
}

}  // namespace codegen_terminal_file

// The returned pointer points into the given value, so it must not be used after that value is
// gone. Sequences and other value blocks are rejected.
CompilerResult<const hir::InstructionValue*> expect_base_instruction_value(const ReactiveValue& value) {
  using namespace codegen_terminal_file;
  if (const auto* base = std::get_if<hir::InstructionValue>(&value)) return base;
  return Fail(codegen_invariant_error("Expected base instruction value"));
}

CompilerResult<ast::Expression> codegen_reactive_value_to_expression(CodegenContext& cx, const ReactiveValue& value) {
  using namespace codegen_terminal_file;
  auto generated = codegen_reactive_value(cx, value);
  if (!generated) return Fail(std::move(generated.error()));
  return codegen_value_to_expression(std::move(*generated));
}

// There are three outcomes to tell apart: an error, a statement, and a success holding an empty
// optional, which means that there is nothing to write.
CompilerResult<std::optional<ast::Statement>> codegen_terminal(CodegenContext& cx, const ReactiveTerminal& terminal) {
  using namespace codegen_terminal_file;
  using Out = CompilerResult<std::optional<ast::Statement>>;
  return ast::visit_node(
      [&](const auto& term) -> Out {
        using T = std::decay_t<decltype(term)>;
        if constexpr (std::is_same_v<T, rt::Break> || std::is_same_v<T, rt::Continue>) {
          // An implicit jump needs no statement of its own, so it gives the empty optional, not an
          // empty statement.
          if (term.target_kind == ReactiveTerminalTargetKind::Implicit) return std::nullopt;
          if constexpr (std::is_same_v<T, rt::Break>) {
            return jump<ast::BreakStatement>(term.loc, "BreakStatement", term.target_kind, term.target);
          } else {
            return jump<ast::ContinueStatement>(term.loc, "ContinueStatement", term.target_kind, term.target);
          }
        } else if constexpr (std::is_same_v<T, rt::Return>) {
          auto argument = codegen_place_to_expression(cx, term.value);
          if (!argument) return Fail(std::move(argument.error()));
          ast::ReturnStatement node;
          node.base = base_node_with_loc("ReturnStatement", term.loc);
          const auto* id = std::get_if<ast::Identifier>(&*argument);
          // "return undefined" is shortened to "return;", which gives the caller the same value.
          // The match is by identifier name, so other expressions are kept even if they evaluate
          // to undefined.
          if (!(id && id->name == "undefined")) node.argument = box(std::move(*argument));
          return statement(std::move(node));
        } else if constexpr (std::is_same_v<T, rt::Throw>) {
          auto argument = codegen_place_to_expression(cx, term.value);
          if (!argument) return Fail(std::move(argument.error()));
          ast::ThrowStatement node;
          node.base = base_node_with_loc("ThrowStatement", term.loc);
          // Unlike a return, a throw keeps its argument even when it is undefined, because
          // JavaScript has no throw without one.
          node.argument = box(std::move(*argument));
          return statement(std::move(node));
        } else if constexpr (std::is_same_v<T, rt::Switch>) {
          auto discriminant = codegen_place_to_expression(cx, term.test);
          if (!discriminant) return Fail(std::move(discriminant.error()));
          ast::SwitchStatement node;
          node.base = base_node_with_loc("SwitchStatement", term.loc);
          node.discriminant = box(std::move(*discriminant));
          node.cases.reserve(term.cases.size());
          // The order of the cases is kept, since a case that does not end in a jump runs on into
          // the next one.
          for (const auto& c : term.cases) {
            auto generated = codegen_switch_case(cx, c);
            if (!generated) return Fail(std::move(generated.error()));
            node.cases.push_back(std::move(*generated));
          }
          return statement(std::move(node));
        } else if constexpr (std::is_same_v<T, rt::DoWhile> || std::is_same_v<T, rt::While>) {
          // The test is generated before the body for both loops, although a do-while runs and
          // prints its body first.
          auto test = codegen_reactive_value_to_expression(cx, *term.test);
          if (!test) return Fail(std::move(test.error()));
          auto body = block_body(cx, term.loop);
          if (!body) return Fail(std::move(body.error()));
          using Node = std::conditional_t<std::is_same_v<T, rt::DoWhile>, ast::DoWhileStatement, ast::WhileStatement>;
          Node node;
          const ast::TypeName type =
              std::is_same_v<T, rt::DoWhile> ? ast::TypeName("DoWhileStatement") : ast::TypeName("WhileStatement");
          node.base = base_node_with_loc(type, term.loc);
          node.test = box(std::move(*test));
          node.body = box(std::move(*body));
          return statement(std::move(node));
        } else if constexpr (std::is_same_v<T, rt::For>) {
          auto init = codegen_for_init(cx, *term.init);
          // This checks for an error alone. An absent init is a success with an empty optional,
          // which is moved into the node as it is.
          if (!init) return Fail(std::move(init.error()));
          auto test = codegen_reactive_value_to_expression(cx, *term.test);
          if (!test) return Fail(std::move(test.error()));
          std::optional<ast::Expression> update;
          if (term.update) {
            // The first dereference opens the optional, the second the boxed value. The update is
            // generated before the body even though it runs after it.
            auto generated = codegen_reactive_value_to_expression(cx, **term.update);
            if (!generated) return Fail(std::move(generated.error()));
            update = std::move(*generated);
          }
          auto body = block_body(cx, term.loop);
          if (!body) return Fail(std::move(body.error()));
          ast::ForStatement node;
          node.base = base_node_with_loc("ForStatement", term.loc);
          node.init = std::move(*init);
          node.test = box(std::move(*test));
          if (update) node.update = box(std::move(*update));
          node.body = box(std::move(*body));
          return statement(std::move(node));
        } else if constexpr (std::is_same_v<T, rt::ForOf>) {
          return codegen_for_of(cx, term);
        } else if constexpr (std::is_same_v<T, rt::ForIn>) {
          return codegen_for_in(cx, term);
        } else if constexpr (std::is_same_v<T, rt::If>) {
          auto test = codegen_place_to_expression(cx, term.test);
          if (!test) return Fail(std::move(test.error()));
          auto consequent = codegen_block(cx, term.consequent);
          if (!consequent) return Fail(std::move(consequent.error()));
          std::optional<ast::BlockStatement> alternate;
          if (term.alternate) {
            auto generated = codegen_block(cx, *term.alternate);
            if (!generated) return Fail(std::move(generated.error()));
            // An else block that generates nothing is dropped, so "if (a) { b(); } else {}"
            // becomes "if (a) { b(); }". The consequent is kept even when empty, because an if
            // statement needs one.
            if (!generated->body.empty()) alternate = std::move(*generated);
          }
          ast::IfStatement node;
          node.base = base_node_with_loc("IfStatement", term.loc);
          node.test = box(std::move(*test));
          node.consequent = box(statement(std::move(*consequent)));
          if (alternate) node.alternate = box(statement(std::move(*alternate)));
          return statement(std::move(node));
        } else if constexpr (std::is_same_v<T, rt::Label>) {
          // Yields the plain block; the label's name is not attached in this branch.
          auto block = codegen_block(cx, term.block);
          if (!block) return Fail(std::move(block.error()));
          return statement(std::move(*block));
        } else {
          // The last branch takes whatever is left, so this assertion makes a newly added terminal
          // type fail to compile until it gets a branch of its own.
          static_assert(std::is_same_v<T, rt::Try>);
          std::optional<ast::PatternLike> param;
          if (term.handler_binding) {
            auto identifier = std::as_const(cx.env).identifiers.get(term.handler_binding->identifier);
            if (!identifier) return Fail(std::move(identifier.error()));
            // Recorded without a value before the handler is generated, so that reads of the
            // caught value there find no expression to inline and use its name instead.
            cx.temporaries.set((*identifier)->declaration_id, nullptr);
            auto id = codegen_identifier(cx, term.handler_binding->identifier);
            if (!id) return Fail(std::move(id.error()));
            param = pattern(std::move(*id));
          }
          auto block = codegen_block(cx, term.block);
          if (!block) return Fail(std::move(block.error()));
          auto handler = codegen_block(cx, term.handler);
          if (!handler) return Fail(std::move(handler.error()));
          ast::CatchClause clause;
          clause.base = ast::BaseNode::typed("CatchClause");
          // Without a handler binding the parameter stays empty, which gives the form "catch { ...
          // }".
          if (param) clause.param = std::move(*param);
          clause.body = std::move(*handler);
          ast::TryStatement node;
          node.base = base_node_with_loc("TryStatement", term.loc);
          node.block = std::move(*block);
          // The handler is set in all cases, as the terminal carries one; no finally block is
          // filled in here.
          node.handler = std::move(clause);
          return statement(std::move(node));
        }
      },
      terminal);
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
