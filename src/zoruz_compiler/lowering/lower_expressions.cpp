// Expression lowering: the expression kinds lowered here, and the dispatch to the routines of
// the other expression files.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/lowering/lowerer.h"

namespace zoruz_compiler_lowering::build_hir::detail {

namespace {

// Maps the operators one to one, apart from the pipeline operator, which has no HIR counterpart
// here. An empty result makes `lower_expression` reject the binary expression.
std::optional<hir::BinaryOperator> convert_binary_operator(ast::BinaryOperator op) {
  using A = ast::BinaryOperator;
  using H = hir::BinaryOperator;
  // There is no default case, so a compiler that checks enum switches can point out an enumerator
  // added later without a mapping.
  switch (op) {
    case A::Add:
      return H::Add;
    case A::Sub:
      return H::Subtract;
    case A::Mul:
      return H::Multiply;
    case A::Div:
      return H::Divide;
    case A::Rem:
      return H::Remainder;
    case A::Exp:
      return H::Exponent;
    case A::Eq:
      return H::LooseEqual;
    case A::StrictEq:
      return H::StrictEqual;
    case A::Neq:
      return H::LooseNotEqual;
    case A::StrictNeq:
      return H::StrictNotEqual;
    case A::Lt:
      return H::Less;
    case A::Lte:
      return H::LessEqual;
    case A::Gt:
      return H::Greater;
    case A::Gte:
      return H::GreaterEqual;
    case A::Shl:
      return H::ShiftLeft;
    case A::Shr:
      return H::ShiftRight;
    case A::UShr:
      return H::UnsignedShiftRight;
    case A::BitOr:
      return H::BitwiseOr;
    case A::BitXor:
      return H::BitwiseXor;
    case A::BitAnd:
      return H::BitwiseAnd;
    case A::In:
      return H::In;
    case A::Instanceof:
      return H::InstanceOf;
    case A::Pipeline:
      return std::nullopt;
  }
  // Covers a value outside the named enumerators; without it, control could run off the end of the
  // function.
  return std::nullopt;
}

}  // namespace

// Supplies this lowerer's builder to `reject_expression`, so a method can end with `return
// reject(...)` and leave an UnsupportedNode in place of the expression.
ValueResult Lowerer::reject(const ast::Expression& e, ErrorCategory category, std::string reason) {
  return reject_expression(b, e, category, std::move(reason));
}

ValueResult Lowerer::lower_logical(const ast::LogicalExpression& e, Loc loc) {
  // Reserved up front because the arms' jumps need its id before it has any content. It takes the
  // current block's kind, so the code after the expression continues in the same kind of block as
  // the code before it.
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock test_block = b.reserve(BlockKind::Value);
  const Place result = place_of(b.make_temporary(loc), loc);
  const Loc left_loc = expression_loc(*e.left);
  // This place exists before anything has written to it: the arm below already refers to it, and
  // the `push` further down fills it in the test block, which runs first.
  const Place left = place_of(b.make_temporary(left_loc), left_loc);
  auto consequent = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
    lower_value_to_temporary(b,
                             v::StoreLocal{hir::LValue{result, InstructionKind::Const}, left, std::nullopt, left.loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, left.loc};
  });
  // The right operand gets a block of its own, so its instructions run only when the branch
  // chooses it. This is what keeps the short-circuit behaviour. A failure inside is held in
  // `alternate` until the left operand has been lowered.
  auto alternate = b.enter_reserved(b.reserve(BlockKind::Value), [&]() -> CompilerResult<Terminal> {
    auto right = lower_expression_to_temporary(*e.right);
    if (!right) return std::unexpected(std::move(right.error()));
    lower_value_to_temporary(
        b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, *right, std::nullopt, right->loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, right->loc};
  });
  // Starts as And, and the two tests below replace it for the other operators.
  hir::LogicalOperator op = hir::LogicalOperator::And;
  if (e.operator_ == ast::LogicalOperator::Or) op = hir::LogicalOperator::Or;
  if (e.operator_ == ast::LogicalOperator::NullishCoalescing) op = hir::LogicalOperator::NullishCoalescing;
  // Ends the current block and makes the test block current. This must come before the left
  // operand is lowered, or its instructions would land in the block ahead of the Logical terminal.
  b.terminate_with_continuation(t::Logical{op, test_block.id, continuation.id, {}, loc}, test_block);
  auto left_value = lower_expression_to_temporary(*e.left);
  if (!left_value) return std::unexpected(std::move(left_value.error()));
  // Copies the operand into the place made earlier. Without this, the arm that stores `left` would
  // read a place that nothing had written.
  b.push(left, v::LoadLocal{*left_value, loc}, loc);
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  // Closes whichever block is current by now, which need not be the test block itself: in `a && b
  // && c` the left operand is a logical expression that moved on to its own continuation. After
  // this, new instructions go to the outer continuation.
  b.terminate_with_continuation(t::Branch{left, *consequent, *alternate, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, result.loc};
}

// Uses the same scheme as `lower_logical`: both arms store into one `result` place and jump to the
// continuation, and the test is lowered last into a block that branches to them. Only the chosen
// arm's instructions run.
ValueResult Lowerer::lower_conditional(const ast::ConditionalExpression& e, Loc loc) {
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock test_block = b.reserve(BlockKind::Value);
  const Place result = place_of(b.make_temporary(loc), loc);
  // Builds one arm in a new value block and gives back its id for the Branch terminal, or the
  // error met while lowering the arm.
  auto branch = [&](const ast::Expression& arm) {
    const Loc arm_loc = expression_loc(arm);
    return b.enter_reserved(b.reserve(BlockKind::Value), [&]() -> CompilerResult<Terminal> {
      auto value = lower_expression_to_temporary(arm);
      if (!value) return std::unexpected(std::move(value.error()));
      lower_value_to_temporary(b,
                               v::StoreLocal{hir::LValue{result, InstructionKind::Const}, *value, std::nullopt, loc});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, arm_loc};
    });
  };
  auto consequent = branch(*e.consequent);
  auto alternate = branch(*e.alternate);
  // Has to precede the lowering of the test, whose instructions belong in the test block and not
  // in the block that ends here.
  b.terminate_with_continuation(t::Ternary{test_block.id, continuation.id, {}, loc}, test_block);
  auto test = lower_expression_to_temporary(*e.test);
  if (!test) return std::unexpected(std::move(test.error()));
  // The arms were lowered before the test, but their errors are looked at after it. When several
  // parts fail, the test's error is the one returned, then the consequent's.
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  b.terminate_with_continuation(t::Branch{*test, *consequent, *alternate, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, result.loc};
}

// Lowers the items in order inside a Sequence block and keeps only the last one's place. For
// `(a(), b())` both calls are emitted, and `result` receives the value of `b()`.
ValueResult Lowerer::lower_sequence(const ast::Expression& whole, const ast::SequenceExpression& e, Loc loc) {
  // Also protects the store below: with no items, `last` would remain a default Place that names
  // no lowered value.
  if (e.expressions.empty()) {
    return reject(whole, ErrorCategory::Syntax, "Expected sequence expression to have at least one expression");
  }
  const WipBlock continuation = b.reserve(b.current_kind());
  const Place result = place_of(b.make_temporary(loc), loc);
  auto block = b.enter(BlockKind::Sequence, [&]() -> CompilerResult<Terminal> {
    Place last;
    for (const auto& item : e.expressions) {
      auto p = lower_expression_to_temporary(item);
      if (!p) return std::unexpected(std::move(p.error()));
      last = *p;
    }
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, last, std::nullopt, loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, loc};
  });
  if (!block) return std::unexpected(std::move(block.error()));
  // The Sequence block was built while the current block stayed open; this terminal links the two
  // and makes the continuation current.
  b.terminate_with_continuation(t::Sequence{*block, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, loc};
}

// The member's read value; the object's place goes to `object_out`.
ValueResult Lowerer::lower_member(const ast::MemberExpression& e, std::optional<Place>* object_out) {
  // The object is lowered once and serves both the read and any later use. Calls, compound
  // assignments and updates need it again as receiver or store target, and lowering it a second
  // time would repeat its side effects. The value is returned without being emitted, so the caller
  // decides where it goes.
  auto lowered = lower_member_expression(*this, e);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  // A plain read passes null here because it has no further use for the object.
  if (object_out) *object_out = lowered->object;
  return std::move(lowered->value);
}

// Chooses between a method call, which carries its receiver, and a plain call, which has none. In
// each path the callee is lowered before the arguments, matching JavaScript's evaluation order.
ValueResult Lowerer::lower_call(const ast::CallExpression& e, Loc loc) {
  // The unwrapped node only selects the path and supplies the member; the plain path at the end
  // lowers the callee as it was written.
  const ast::Expression& callee_node = unwrap_callee(*e.callee);
  if (const auto* member = std::get_if<ast::MemberExpression>(&callee_node)) {
    std::optional<Place> receiver;
    auto load = lower_member(*member, &receiver);
    if (!load) return std::unexpected(std::move(load.error()));
    // Emitting the load here makes `a.b(c())` read `a.b` before `c` runs, so a change that `c`
    // makes to `a.b` does not affect which function is called.
    const Place property = lower_value_to_temporary(b, std::move(*load));
    auto args = lower_call_arguments(e.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    // The receiver is set whenever `lower_member` succeeds with a non-null output pointer, so the
    // dereference holds at this point.
    return v::MethodCall{*receiver, property, std::move(*args), loc};
  }
  // `(a?.b)()`: the chain ends at the parentheses, and the call keeps `a` as its receiver.
  if (const auto* optional = std::get_if<ast::OptionalMemberExpression>(&callee_node)) {
    // The pair holds the receiver first and the loaded function second.
    auto lowered = lower_optional_member_expression(*this, *optional, std::nullopt);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    auto args = lower_call_arguments(e.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    return v::MethodCall{lowered->first, lowered->second, std::move(*args), loc};
  }
  auto callee = lower_expression_to_temporary(*e.callee);
  if (!callee) return std::unexpected(std::move(callee.error()));
  auto args = lower_call_arguments(e.arguments);
  if (!args) return std::unexpected(std::move(args.error()));
  return v::CallExpression{*callee, std::move(*args), loc};
}

// Handles compound operators first, then plain `=` split by target: identifier, member, or
// anything else, which goes to `lower_assignment`. The returned value stands for the result of the
// whole expression, so an assignment can be nested in another, as in `a = b = 1`.
ValueResult Lowerer::lower_assignment_expression(const ast::Expression& whole, const ast::AssignmentExpression& e,
                                                 Loc loc) {
  using Op = ast::AssignmentOperator;
  // These three have no entry in the operator table below, so they must be turned away before it
  // is indexed.
  if (e.operator_ == Op::OrAssign || e.operator_ == Op::AndAssign || e.operator_ == Op::NullishAssign) {
    return reject(whole, ErrorCategory::Todo,
                  "Logical assignment operators (||=, &&=, ?"
                  "?=) are not yet supported");
  }
  const ast::PatternLike& target = *e.left;
  if (e.operator_ != Op::Assign) {
    static constexpr std::array<hir::BinaryOperator, 12> ops{
        hir::BinaryOperator::Add,       hir::BinaryOperator::Subtract,   hir::BinaryOperator::Multiply,
        hir::BinaryOperator::Divide,    hir::BinaryOperator::Remainder,  hir::BinaryOperator::Exponent,
        hir::BinaryOperator::ShiftLeft, hir::BinaryOperator::ShiftRight, hir::BinaryOperator::UnsignedShiftRight,
        hir::BinaryOperator::BitwiseOr, hir::BinaryOperator::BitwiseXor, hir::BinaryOperator::BitwiseAnd};
    // The index is the enum value minus one, which depends on plain Assign being 0 and the others
    // following in the table's order: value 1 picks Add, and value 12 picks BitwiseAnd from slot
    // 11. Reordering the enum or the table alone would silently pick wrong operators.
    const hir::BinaryOperator op = ops[static_cast<std::size_t>(e.operator_) - 1];
    if (const auto* id = std::get_if<ast::Identifier>(&target)) {
      auto left = lower_identifier(*id);
      if (!left) return std::unexpected(std::move(left.error()));
      // The old value goes into a temporary before the right side is lowered. In `x += f()` the
      // addition therefore uses the `x` from before the call, even if `f` assigns to it. Context
      // identifiers need LoadContext, other ones LoadLocal.
      const Place current = b.is_context_identifier(id->base.node_id)
                                ? lower_value_to_temporary(b, v::LoadContext{*left, left->loc})
                                : lower_value_to_temporary(b, v::LoadLocal{*left, left->loc});
      auto right = lower_expression_to_temporary(*e.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const Place combined = lower_value_to_temporary(b, v::BinaryExpression{op, current, *right, loc});
      auto stored = lower_assignment(loc, InstructionKind::Reassign, target, combined, AssignmentKind::Assignment);
      if (!stored) return std::unexpected(std::move(stored.error()));
      // `lower_assignment` can succeed without giving a place; the combined value then serves as
      // the expression's result.
      if (!*stored) return v::LoadLocal{combined, loc};
      return v::LoadLocal{**stored, (*stored)->loc};
    }
    if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
      std::optional<Place> object;
      const Loc member_loc = convert_loc(member->base.loc);
      // One lowering supplies the object, the key and the read, so in `o[k()] += 1` the call to
      // `k` happens once and its result is used for both the load and the store.
      auto load = lower_member(*member, &object);
      if (!load) return std::unexpected(std::move(load.error()));
      const auto* computed = std::get_if<v::ComputedLoad>(&*load);
      const auto* named = std::get_if<v::PropertyLoad>(&*load);
      // The key and name are copied out now because `computed` and `named` point into `load`,
      // which is moved from two lines further down.
      std::optional<Place> key = computed ? std::optional<Place>(computed->property) : std::nullopt;
      std::optional<hir::PropertyLiteral> name = named ? std::optional(named->property) : std::nullopt;
      const Place current = lower_value_to_temporary(b, std::move(*load));
      auto right = lower_expression_to_temporary(*e.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const Place combined = lower_value_to_temporary(b, v::BinaryExpression{op, current, *right, member_loc});
      // The store is returned as the value instead of being emitted here, so the expression's
      // result is the result of the store itself. A property known by name keeps its literal; a
      // computed one uses the key's temporary again.
      if (name) return v::PropertyStore{*object, *name, combined, member_loc};
      if (key) return v::ComputedStore{*object, *key, combined, member_loc};
      return v::LoadLocal{combined, member_loc};
    }
    // A compound assignment gets here when its target is neither an identifier nor a member
    // expression.
    return reject(whole, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Handle complex assignment targets");
  }
  if (const auto* id = std::get_if<ast::Identifier>(&target)) {
    auto value = lower_expression_to_temporary(*e.right);
    if (!value) return std::unexpected(std::move(value.error()));
    const Loc target_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, target_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      // The right side has already been lowered at this point, so its instructions stay in the
      // block; only the store is replaced by an UnsupportedNode.
      if (local->binding_kind == BindingKind::Const) {
        // Calls `record` directly instead of going through `reject`, which has no parameter for
        // the extra detail text that names the variable.
        if (auto r = record(b, ErrorCategory::Syntax, "Cannot reassign a `const` variable", target_loc,
                            fmt::format("`{}` is declared as const", id->name));
            !r)
          return std::unexpected(std::move(r.error()));
        return v::UnsupportedNode{"Identifier", to_value(ast::json::write_expression(whole)), target_loc};
      }
      const Place place = place_of(local->identifier, target_loc);
      // `stored` is the temporary that holds the store's own result, and the expression's value is
      // read from it. A context identifier has to be written with StoreContext, to match the
      // LoadContext used when it is read.
      const Place stored =
          b.is_context_identifier(id->base.node_id)
              ? lower_value_to_temporary(
                    b, v::StoreContext{hir::LValue{place, InstructionKind::Reassign}, *value, target_loc})
              : lower_value_to_temporary(
                    b, v::StoreLocal{hir::LValue{place, InstructionKind::Reassign}, *value, std::nullopt, target_loc});
      return v::LoadLocal{stored, stored.loc};
    }
    // A name that did not resolve to a local binding is written by its source name with
    // StoreGlobal.
    const Place stored = lower_value_to_temporary(b, v::StoreGlobal{id->name, *value, target_loc});
    return v::LoadLocal{stored, stored.loc};
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
    auto value = lower_expression_to_temporary(*e.right);
    if (!value) return std::unexpected(std::move(value.error()));
    auto object = lower_expression_to_temporary(*member->object);
    if (!object) return std::unexpected(std::move(object.error()));
    const Loc member_loc = convert_loc(member->base.loc);
    const ast::Expression& property = *member->property;
    Place stored;
    // A numeric key as in `a[0] = x` becomes a PropertyStore with the number as its literal, so no
    // temporary is made for the key.
    if (const auto* num = std::get_if<ast::NumericLiteral>(&property)) {
      stored = lower_value_to_temporary(
          b, v::PropertyStore{*object, hir::PropertyLiteral{num->precise_value()}, *value, member_loc});
    } else if (const auto* name = std::get_if<ast::Identifier>(&property); name && !member->computed) {
      // Both `a.b` and `a[b]` hold an Identifier as property. The computed flag tells them apart:
      // the first uses the text `b` as the name, the second falls to the branch below, where the
      // variable `b` is evaluated.
      stored =
          lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{name->name}, *value, member_loc});
    } else {
      auto key = lower_expression_to_temporary(property);
      if (!key) return std::unexpected(std::move(key.error()));
      stored = lower_value_to_temporary(b, v::ComputedStore{*object, *key, *value, member_loc});
    }
    return v::LoadLocal{stored, stored.loc};
  }
  auto value = lower_expression_to_temporary(*e.right);
  if (!value) return std::unexpected(std::move(value.error()));
  // Object and array patterns are passed on as destructuring; the remaining target kinds are
  // passed on as simple assignments.
  const bool pattern =
      std::holds_alternative<ast::ObjectPattern>(target) || std::holds_alternative<ast::ArrayPattern>(target);
  auto stored = lower_assignment(pattern_loc(target), InstructionKind::Reassign, target, *value,
                                 pattern ? AssignmentKind::Destructure : AssignmentKind::Assignment);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return v::LoadLocal{**stored, (*stored)->loc};
  // With no place from `lower_assignment`, the result is the right-hand value, which is also what
  // JavaScript gives for an assignment: `({a} = o)` evaluates to `o`.
  return v::LoadLocal{*value, loc};
}

ValueResult Lowerer::lower_update(const ast::Expression& whole, const ast::UpdateExpression& e, Loc loc) {
  const hir::UpdateOperator op =
      e.operator_ == ast::UpdateOperator::Increment ? hir::UpdateOperator::Increment : hir::UpdateOperator::Decrement;
  if (const auto* id = std::get_if<ast::Identifier>(&*e.argument)) {
    // Tested before the name is resolved, so a captured variable is rejected without the lookup.
    if (b.is_context_identifier(id->base.node_id)) {
      return reject(whole, ErrorCategory::Todo,
                    "(BuildHIR::lowerExpression) Handle UpdateExpression to variables captured within lambdas.");
    }
    const Loc id_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, id_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      // The same place is both the variable read and the variable written. The choice of
      // instruction carries the difference in result: the new value for `++x`, the old one for
      // `x++`.
      const Place place = place_of(local->identifier, id_loc);
      if (e.prefix) return v::PrefixUpdate{place, op, place, loc};
      return v::PostfixUpdate{place, op, place, loc};
    }
    // LocalBinding is ruled out above, so the other alternative is taken directly; `std::get`
    // would throw if it were something else. Both outcomes are rejected, with a separate message
    // for true globals.
    if (std::holds_alternative<hir::binding::Global>(std::get<NonLocalBinding>(*resolved))) {
      return reject(whole, ErrorCategory::Todo, "UpdateExpression where argument is a global is not yet supported");
    }
    return reject(whole, ErrorCategory::Todo,
                  "(BuildHIR::lowerExpression) Support UpdateExpression where argument is a global");
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&*e.argument)) {
    std::optional<Place> object;
    const Loc member_loc = convert_loc(member->base.loc);
    auto load = lower_member(*member, &object);
    if (!load) return std::unexpected(std::move(load.error()));
    const auto* computed = std::get_if<v::ComputedLoad>(&*load);
    const auto* named = std::get_if<v::PropertyLoad>(&*load);
    // From here on either `name` or `key` is set, which the choice between the two stores below
    // depends on when it dereferences `key`.
    if (!computed && !named)
      return reject(whole, ErrorCategory::Todo, "UpdateExpression with unsupported argument type");
    // Taken by value before the move of `load` on a later line, since both pointers refer to its
    // contents.
    std::optional<Place> key = computed ? std::optional<Place>(computed->property) : std::nullopt;
    std::optional<hir::PropertyLiteral> name = named ? std::optional(named->property) : std::nullopt;
    const Place loaded = lower_value_to_temporary(b, std::move(*load));
    // Convert the old value to a number first, so "5"++ gives 6 and the postfix value is a number.
    const Place previous =
        lower_value_to_temporary(b, v::UnaryExpression{hir::UnaryOperator::Plus, loaded, member_loc});
    // The 1 does not appear in the source text, so it carries no location.
    const Place one = lower_value_to_temporary(b, v::Primitive{1.0, std::nullopt});
    const Place updated = lower_value_to_temporary(
        b, v::BinaryExpression{
               op == hir::UpdateOperator::Increment ? hir::BinaryOperator::Add : hir::BinaryOperator::Subtract,
               previous, one, member_loc});
    const Place stored = name ? lower_value_to_temporary(b, v::PropertyStore{*object, *name, updated, member_loc})
                              : lower_value_to_temporary(b, v::ComputedStore{*object, *key, updated, member_loc});
    // With `o.n` holding 5, `previous` is 5 and `updated` is 6. `o.n++` reads `previous` and gives
    // 5, while `++o.n` reads the result of the store.
    const Place result = e.prefix ? stored : previous;
    return v::LoadLocal{result, result.loc};
  }
  return reject(whole, ErrorCategory::Todo, "UpdateExpression with unsupported argument type");
}

// Turns one expression into an instruction value by dispatching on its node kind. Operands are
// emitted as temporaries along the way, but the value itself is only returned; the caller emits
// it. Wrappers such as parentheses and the non-null `!` recurse and add no instruction of their
// own.
ValueResult Lowerer::lower_expression(const ast::Expression& expression) {
  const Loc loc = expression_loc(expression);
  // A named object, so it lasts until this call returns and covers the nested calls made from the
  // handlers. When it tests false, lowering ends with `too_deep` instead of recursing further.
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  auto to_temp = [&](const ast::Expression& e) { return lower_expression_to_temporary(e); };
  return ast::visit_node(
      support::Overloaded{
          [&](const ast::Identifier& id) -> ValueResult {
            // The expression's location is the identifier's own: converted once, above.
            auto place = lower_identifier(id.name, loc, id.base.node_id);
            if (!place) return std::unexpected(std::move(place.error()));
            // Variables known as context identifiers are read with LoadContext, and the stores to
            // them elsewhere use StoreContext, so both sides treat the variable alike.
            if (b.is_context_identifier(id.base.node_id)) return v::LoadContext{*place, loc};
            return v::LoadLocal{*place, loc};
          },
          [&](const ast::StringLiteral& s) -> ValueResult {
            return v::Primitive{s.value, loc};
          },
          [&](const ast::NumericLiteral& n) -> ValueResult {
            return v::Primitive{n.precise_value(), loc};
          },
          [&](const ast::BooleanLiteral& n) -> ValueResult {
            return v::Primitive{n.value, loc};
          },
          [&](const ast::NullLiteral&) -> ValueResult {
            return v::Primitive{hir::NullValue{}, loc};
          },
          [&](const ast::RegExpLiteral& r) -> ValueResult {
            return v::RegExpLiteral{r.pattern, r.flags, loc};
          },
          [&](const ast::TemplateLiteral& tl) -> ValueResult {
            std::vector<Place> subexprs;
            // Interpolations are lowered in source order, and the text parts are copied
            // afterwards. For `a${x}b${y}c` this gives two places and three quasis. Unlike a
            // tagged template, the cooked and raw texts may differ.
            for (const auto& e : tl.expressions) {
              auto p = to_temp(e);
              if (!p) return std::unexpected(std::move(p.error()));
              subexprs.push_back(*p);
            }
            std::vector<hir::TemplateQuasi> quasis;
            for (const auto& q : tl.quasis) quasis.push_back({q.value.raw, q.value.cooked});
            return v::TemplateLiteral{std::move(subexprs), std::move(quasis), loc};
          },
          [&](const ast::BinaryExpression& e) -> ValueResult {
            // Converted ahead of the operands, so a rejected pipeline emits nothing for either
            // side.
            const auto op = convert_binary_operator(e.operator_);
            if (!op)
              return reject(expression, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Pipe operator not supported");
            auto left = to_temp(*e.left);
            if (!left) return std::unexpected(std::move(left.error()));
            auto right = to_temp(*e.right);
            if (!right) return std::unexpected(std::move(right.error()));
            return v::BinaryExpression{*op, *left, *right, loc};
          },
          [&](const ast::UnaryExpression& e) -> ValueResult {
            using U = ast::UnaryOperator;
            // Throw and Delete must leave before the table lookup further down, which has entries
            // for only six other operators.
            if (e.operator_ == U::Throw)
              return reject(expression, ErrorCategory::Todo, "throw expressions are not supported");
            if (e.operator_ == U::Delete) {
              // Delete needs the object and the key, not the property's value, so the member is
              // taken apart here and no load of it is emitted.
              const auto* member = std::get_if<ast::MemberExpression>(&*e.argument);
              if (member == nullptr)
                return reject(expression, ErrorCategory::Syntax, "Only object properties can be deleted");
              auto object = to_temp(*member->object);
              if (!object) return std::unexpected(std::move(object.error()));
              if (member->computed) {
                auto key = to_temp(*member->property);
                if (!key) return std::unexpected(std::move(key.error()));
                return v::ComputedDelete{*object, *key, loc};
              }
              if (const auto* name = std::get_if<ast::Identifier>(&*member->property)) {
                return v::PropertyDelete{*object, hir::PropertyLiteral{name->name}, loc};
              }
              return reject(expression, ErrorCategory::Todo, "Unsupported delete target");
            }
            auto value = to_temp(*e.argument);
            if (!value) return std::unexpected(std::move(value.error()));
            static constexpr std::array<hir::UnaryOperator, 6> ops{
                hir::UnaryOperator::Minus,      hir::UnaryOperator::Plus,   hir::UnaryOperator::Not,
                hir::UnaryOperator::BitwiseNot, hir::UnaryOperator::TypeOf, hir::UnaryOperator::Void};
            // The AST operator's enum value is the index with no offset, unlike the compound
            // assignment table. The first six enumerators must therefore stay in the order of
            // `ops`, from Minus to Void.
            return v::UnaryExpression{ops[static_cast<std::size_t>(e.operator_)], *value, loc};
          },
          [&](const ast::LogicalExpression& e) -> ValueResult { return lower_logical(e, loc); },
          [&](const ast::ConditionalExpression& e) -> ValueResult { return lower_conditional(e, loc); },
          [&](const ast::SequenceExpression& e) -> ValueResult { return lower_sequence(expression, e, loc); },
          [&](const ast::CallExpression& e) -> ValueResult { return lower_call(e, loc); },
          [&](const ast::NewExpression& e) -> ValueResult {
            auto callee = to_temp(*e.callee);
            if (!callee) return std::unexpected(std::move(callee.error()));
            auto args = lower_call_arguments(e.arguments);
            if (!args) return std::unexpected(std::move(args.error()));
            return v::NewExpression{*callee, std::move(*args), loc};
          },
          [&](const ast::MemberExpression& e) -> ValueResult { return lower_member(e, nullptr); },
          [&](const ast::AssignmentExpression& e) -> ValueResult {
            return lower_assignment_expression(expression, e, loc);
          },
          [&](const ast::UpdateExpression& e) -> ValueResult { return lower_update(expression, e, loc); },
          [&](const ast::ArrayExpression& e) -> ValueResult {
            std::vector<hir::ArrayElement> elements;
            for (const auto& element : e.elements) {
              // A hole is kept as an element of its own so that positions hold: `[a, , b]` lowers
              // to three elements with a Hole in the middle.
              if (!element) {
                elements.emplace_back(hir::Hole{});
              } else if (const auto* spread = std::get_if<ast::SpreadElement>(&**element)) {
                auto p = to_temp(*spread->argument);
                if (!p) return std::unexpected(std::move(p.error()));
                elements.emplace_back(hir::SpreadPlace{*p});
              } else {
                auto p = to_temp(**element);
                if (!p) return std::unexpected(std::move(p.error()));
                elements.emplace_back(*p);
              }
            }
            return v::ArrayExpression{std::move(elements), loc};
          },
          [&](const ast::ObjectExpression& e) -> ValueResult {
            std::vector<hir::ObjectPropertyOrSpread> properties;
            for (const auto& property : e.properties) {
              if (const auto* prop = std::get_if<ast::ObjectProperty>(&property)) {
                // The key is lowered before its value, property by property, which keeps the side
                // effects of computed keys and values in source order.
                auto key = lower_property_key(*prop->key, prop->computed);
                if (!key) return std::unexpected(std::move(key.error()));
                // `lower_property_key` can succeed without producing a key. The property is then
                // left out and its value is not lowered.
                if (!*key) continue;
                auto value = to_temp(*prop->value);
                if (!value) return std::unexpected(std::move(value.error()));
                properties.emplace_back(
                    hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, *value});
              } else if (const auto* spread = std::get_if<ast::SpreadElement>(&property)) {
                auto value = to_temp(*spread->argument);
                if (!value) return std::unexpected(std::move(value.error()));
                properties.emplace_back(hir::SpreadPlace{*value});
              } else {
                // What is neither a property nor a spread is taken to be an object method. As with
                // keys, a successful result may be empty, and the method is then left out of the
                // object.
                auto method = lower_object_method(*std::get<ast::NodeBox<ast::ObjectMethod>>(property));
                if (!method) return std::unexpected(std::move(method.error()));
                if (*method) properties.emplace_back(std::move(**method));
              }
            }
            return v::ObjectExpression{std::move(properties), loc};
          },
          [&](const ast::AwaitExpression& e) -> ValueResult {
            auto value = to_temp(*e.argument);
            if (!value) return std::unexpected(std::move(value.error()));
            return v::Await{*value, loc};
          },
          [&](const ast::MetaProperty& e) -> ValueResult {
            // Only `import.meta` is lowered; `new.target`, the other meta property in JavaScript,
            // is rejected.
            if (e.meta->name == "import" && e.property->name == "meta") return v::MetaProperty{"import", "meta", loc};
            return reject(expression, ErrorCategory::Todo,
                          "(BuildHIR::lowerExpression) Handle MetaProperty expressions other than import.meta");
          },
          [&](const ast::SpreadElement& e) -> ValueResult { return lower_expression(*e.argument); },
          [&](const ast::ArrowFunctionExpression&) -> ValueResult { return lower_function(expression); },
          [&](const ast::FunctionExpression&) -> ValueResult { return lower_function(expression); },
          [&](const ast::ParenthesizedExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::TSNonNullExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::TSInstantiationExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::OptionalMemberExpression& e) -> ValueResult {
            auto lowered = lower_optional_member_expression(*this, e, std::nullopt);
            if (!lowered) return std::unexpected(std::move(lowered.error()));
            // Only the loaded value is wanted here. The receiver in `first` matters when the
            // member is called, which `lower_call` handles.
            return v::LoadLocal{lowered->second, lowered->second.loc};
          },
          [&](const ast::OptionalCallExpression& e) -> ValueResult {
            return lower_optional_call_expression(*this, e, std::nullopt);
          },
          [&](const ast::JSXElement& e) -> ValueResult { return lower_jsx_element(*this, e); },
          [&](const ast::JSXFragment& e) -> ValueResult { return lower_jsx_fragment(*this, e); },
          [&](const ast::TaggedTemplateExpression& e) -> ValueResult {
            return lower_tagged_template(*this, expression, e);
          },
          [&](const ast::TSAsExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TSSatisfiesExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TSTypeAssertion&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TypeCastExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const auto&) -> ValueResult {
            return reject(
                expression, ErrorCategory::Todo,
                fmt::format("(BuildHIR::lowerExpression) Handle {} expressions", expression_type_name(expression)));
          },
      },
      expression);
}

}  // namespace zoruz_compiler_lowering::build_hir::detail
