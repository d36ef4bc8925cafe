// Property reads and optional chains. A chain link is a diamond: an `Optional` terminal whose
// test block evaluates the object (or callee) and branches, a consequent that reads or calls and
// stores the link's result, an alternate that stores `undefined`, and a continuation. Every link
// of one chain shares the alternate of its outermost link.
#include <fmt/format.h>

#include "zoruz_compiler/lowering/lower_support.h"

namespace zoruz_compiler_lowering::build_hir {

namespace {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using hir::BlockId;
using hir::BlockKind;
using hir::InstructionValue;
using hir::Place;
using hir::Terminal;
using hir_builder::lower_value_to_temporary;
using hir_builder::WipBlock;

// `property` is the static name or number, or the place of a computed key; `value` is the read
// itself, not yet emitted. The caller decides where the instruction goes.
struct PropertyRead {
  MemberProperty property;
  InstructionValue value;
};

// The read of `property` on `object`: a name or a number is a static load, any other computed key
// a computed load; a private name records a Todo and becomes an unsupported node of `type_name`.
template <class Member>
CompilerResult<PropertyRead> read_property(ExpressionLowering& l, const Member& node, const Place& object,
                                           std::string_view type_name) {
  const Loc loc = convert_loc(node.base.loc);
  const ast::Expression& property = *node.property;
  // Tested before `computed`, so `a[0]` becomes a static load with a numeric property and no
  // temporary is made for the key.
  if (const auto* number = std::get_if<ast::NumericLiteral>(&property)) {
    hir::PropertyLiteral literal{number->precise_value()};
    return PropertyRead{literal, v::PropertyLoad{object, literal, loc}};
  }
  if (!node.computed) {
    // Reached for `a.b` alone. In `a[b]` the identifier is a variable to evaluate, so it must not
    // be taken as the name "b".
    if (const auto* id = std::get_if<ast::Identifier>(&property)) {
      hir::PropertyLiteral literal{id->name};
      return PropertyRead{literal, v::PropertyLoad{object, literal, loc}};
    }
    // The text "null" stays in the message if the property cannot be written as JSON.
    std::string json = "null";
    if (auto written = ast::json::write_expression(property)) json = support::json::to_compact(*written);
    if (auto r = record(l.b, ErrorCategory::Todo,
                        fmt::format("(BuildHIR::lowerMemberExpression) Handle {} property ({})",
                                    expression_type_name(property), json),
                        loc);
        !r)
      return std::unexpected(std::move(r.error()));
    // Only this rare path copies the node, to write it whole.
    const ast::Expression whole{node};
    return PropertyRead{hir::PropertyLiteral{std::string()},
                        v::UnsupportedNode{std::string(type_name), expression_to_json(whole), loc}};
  }
  // The object has already been lowered by the caller, so the key's instructions come after the
  // object's, as JavaScript evaluates them.
  auto key = l.lower_expression_to_temporary(property);
  if (!key) return std::unexpected(std::move(key.error()));
  return PropertyRead{*key, v::ComputedLoad{object, *key, loc}};
}

// The shared frame of one link: the result temporary, the reserved continuation and consequent,
// and the alternate (the parent's, or a new block storing `undefined`).
struct Link {
  // Both paths of the link write `result`, so it holds a value whichever path led to
  // `continuation`. The two blocks are reserved early because terminals refer to their ids before
  // they are filled.
  Place result;
  WipBlock continuation;
  WipBlock consequent;
  BlockId alternate;
};

// Opens a link and settles where it short-circuits to. In `a?.b.c` the `.c` link is outermost and
// builds the alternate, and the `?.b` link is given that block. If `a` is null, control goes
// straight to the store of `undefined` in the outer result, and `.c` is not read.
CompilerResult<Link> open_link(ExpressionLowering& l, Loc loc, std::optional<BlockId> parent_alternate) {
  HirBuilder& b = l.b;
  const Place result = place_of(b.make_temporary(loc), loc);
  // The continuation takes the kind of the block being built now, because it carries on that
  // block's work after the link.
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock consequent = b.reserve(BlockKind::Value);
  // An inner link builds no alternate of its own. The shared block writes the outermost link's
  // result and jumps to the outermost continuation, not to this one.
  if (parent_alternate) return Link{result, continuation, consequent, *parent_alternate};
  auto alternate = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
    const Place undefined = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, loc});
    lower_value_to_temporary(
        b, v::StoreLocal{hir::LValue{result, hir::InstructionKind::Const}, undefined, std::nullopt, loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, loc};
  });
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  return Link{result, continuation, consequent, *alternate};
}

// Stores `value` into the link's result and ends the consequent.
Terminal store_result(ExpressionLowering& l, const Link& link, const Place& value, Loc loc) {
  // This store and the one in the alternate are both Const. They do not conflict, since one run
  // through the link takes just one of the two paths.
  lower_value_to_temporary(
      l.b, v::StoreLocal{hir::LValue{link.result, hir::InstructionKind::Const}, value, std::nullopt, loc});
  return t::Goto{link.continuation.id, hir::GotoVariant::Break, {}, loc};
}

}  // namespace

// Strips parentheses and TypeScript's type-only wrappers, in whatever order they are nested:
// `((a.b as T)!)` gives `a.b`. The result is a reference into the same tree, not a copy, so a
// caller can compare addresses to learn whether anything was stripped.
const ast::Expression& unwrap_callee(const ast::Expression& callee) {
  const ast::Expression* e = &callee;
  for (;;) {
    if (const auto* p = std::get_if<ast::ParenthesizedExpression>(e)) {
      e = &*p->expression;
    } else if (const auto* n = std::get_if<ast::TSNonNullExpression>(e)) {
      e = &*n->expression;
    } else if (const auto* a = std::get_if<ast::TSAsExpression>(e)) {
      e = &*a->expression;
    } else if (const auto* s = std::get_if<ast::TSSatisfiesExpression>(e)) {
      e = &*s->expression;
    } else if (const auto* ta = std::get_if<ast::TSTypeAssertion>(e)) {
      e = &*ta->expression;
    } else {
      return *e;
    }
  }
}

// Returns the object's place along with a read that has not been emitted. A method call needs
// both: the object as its receiver and the read as its callee, without evaluating the object
// twice.
CompilerResult<LoweredMemberExpression> lower_member_expression(ExpressionLowering& l,
                                                                const ast::MemberExpression& node) {
  auto object = l.lower_expression_to_temporary(*node.object);
  if (!object) return std::unexpected(std::move(object.error()));
  auto read = read_property(l, node, *object, "MemberExpression");
  if (!read) return std::unexpected(std::move(read.error()));
  return LoweredMemberExpression{*object, std::move(read->property), std::move(read->value)};
}

// Returns the object that was read from and the link's result, in that order. The first lets a
// call use it as receiver, and the second is the value of the expression. An empty
// `parent_alternate` marks the outermost link of a chain.
CompilerResult<std::pair<Place, Place>> lower_optional_member_expression(ExpressionLowering& l,
                                                                         const ast::OptionalMemberExpression& node,
                                                                         std::optional<BlockId> parent_alternate) {
  HirBuilder& b = l.b;
  const Loc loc = convert_loc(node.base.loc);
  Depth guard(l.depth);
  if (!guard) return too_deep(b, loc);
  auto link = open_link(l, loc, parent_alternate);
  if (!link) return std::unexpected(std::move(link.error()));
  // Set while the test block is built and used while the consequent is built, so the test has to
  // be entered first.
  Place object;
  auto test = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
    const ast::Expression& inner = *node.object;
    if (const auto* member = std::get_if<ast::OptionalMemberExpression>(&inner)) {
      // Passing on this link's alternate is what makes the whole chain stop at the first missing
      // value.
      auto lowered = lower_optional_member_expression(l, *member, link->alternate);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      object = lowered->second;
    } else if (const auto* call = ast::node_if<ast::OptionalCallExpression>(&inner)) {
      auto value = lower_optional_call_expression(l, *call, link->alternate);
      if (!value) return std::unexpected(std::move(value.error()));
      // The call version returns a value still to be emitted, while the member version has its
      // result in a place already.
      object = lower_value_to_temporary(b, std::move(*value));
    } else {
      auto p = l.lower_expression_to_temporary(inner);
      if (!p) return std::unexpected(std::move(p.error()));
      object = *p;
    }
    // The branch tests the object itself, before the property is read: onwards to the consequent
    // or out to the alternate.
    return t::Branch{object, link->consequent.id, link->alternate, link->continuation.id, {}, loc};
  });
  if (!test) return std::unexpected(std::move(test.error()));
  // The property is read in here and not in the test, so a computed key is skipped along with the
  // read: in `a?.[f()]`, `f` is not called when `a` is null.
  auto consequent = b.enter_reserved(link->consequent, [&]() -> CompilerResult<Terminal> {
    auto read = read_property(l, node, object, "OptionalMemberExpression");
    if (!read) return std::unexpected(std::move(read.error()));
    const Place value = lower_value_to_temporary(b, std::move(read->value));
    return store_result(l, *link, value, loc);
  });
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  // Ends the block that was open before the link and carries on in the continuation, so it comes
  // after both other blocks are built. `node.optional` is false for `.c` in `a?.b.c`, which has
  // the same diamond but no `?.` of its own.
  b.terminate_with_continuation(t::Optional{node.optional, *test, link->continuation.id, {}, loc}, link->continuation);
  return std::pair{object, link->result};
}

// Builds the same diamond as a member link, with the callee as the tested value. It returns a load
// of the result, which the caller must still emit.
CompilerResult<InstructionValue> lower_optional_call_expression(ExpressionLowering& l,
                                                                const ast::OptionalCallExpression& node,
                                                                std::optional<BlockId> parent_alternate) {
  HirBuilder& b = l.b;
  const Loc loc = convert_loc(node.base.loc);
  Depth guard(l.depth);
  if (!guard) return too_deep(b, loc);
  auto link = open_link(l, loc, parent_alternate);
  if (!link) return std::unexpected(std::move(link.error()));
  // A plain call has no receiver; a method call keeps the object it was read from.
  std::optional<Place> receiver;
  Place callee;
  auto test = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
    const ast::Expression& inner = *node.callee;
    // `(a?.b as T)?.()` calls with the receiver `a`, as `a?.b?.()` does.
    const ast::Expression& unwrapped = unwrap_callee(inner);
    // Equal addresses mean unwrap_callee stripped nothing. The distinction decides whether an
    // inner optional member joins this chain or forms one of its own.
    const bool wrapped = &unwrapped != &inner;
    if (const auto* call = ast::node_if<ast::OptionalCallExpression>(&inner)) {
      auto value = lower_optional_call_expression(l, *call, link->alternate);
      if (!value) return std::unexpected(std::move(value.error()));
      callee = lower_value_to_temporary(b, std::move(*value));
    } else if (const auto* optional_member = std::get_if<ast::OptionalMemberExpression>(&inner)) {
      auto lowered = lower_optional_member_expression(l, *optional_member, link->alternate);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      // In `a?.b?.()` this is the place of `a`, so the call gets its `this` without reading `a`
      // again.
      receiver = lowered->first;
      callee = lowered->second;
    } else if (const auto* wrapped_optional = std::get_if<ast::OptionalMemberExpression>(&unwrapped);
               wrapped && wrapped_optional) {
      // The wrapper ends the inner chain: it short-circuits to its own `undefined`.
      auto lowered = lower_optional_member_expression(l, *wrapped_optional, std::nullopt);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      receiver = lowered->first;
      callee = lowered->second;
    } else if (const auto* member = std::get_if<ast::MemberExpression>(&unwrapped)) {
      // Covers `a.b?.()`, wrapped or not. There is no inner chain to share an alternate with, but
      // the receiver still has to be kept.
      auto lowered = lower_member_expression(l, *member);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      receiver = lowered->object;
      callee = lower_value_to_temporary(b, std::move(lowered->value));
    } else {
      // The callee is lowered with its wrappers in place, and no receiver is set.
      auto p = l.lower_expression_to_temporary(inner);
      if (!p) return std::unexpected(std::move(p.error()));
      callee = *p;
    }
    return t::Branch{callee, link->consequent.id, link->alternate, link->continuation.id, {}, loc};
  });
  if (!test) return std::unexpected(std::move(test.error()));
  // The arguments belong to the consequent, so in `f?.(g())` the call to `g` is skipped when `f`
  // is null.
  auto consequent = b.enter_reserved(link->consequent, [&]() -> CompilerResult<Terminal> {
    auto args = l.lower_call_arguments(node.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const Place called = place_of(b.make_temporary(loc), loc);
    hir::Instruction instruction;
    instruction.lvalue = called;
    // The receiver found in the test block picks the kind of call. Using a plain call for
    // `a.b?.()` would lose `this`.
    if (receiver) {
      instruction.value = v::MethodCall{*receiver, callee, std::move(*args), loc};
    } else {
      instruction.value = v::CallExpression{callee, std::move(*args), loc};
    }
    instruction.loc = loc;
    b.push(std::move(instruction));
    return store_result(l, *link, called, loc);
  });
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  b.terminate_with_continuation(t::Optional{node.optional, *test, link->continuation.id, {}, loc}, link->continuation);
  // The continuation is the current block by now, so this load is emitted where both paths have
  // met.
  return v::LoadLocal{link->result, link->result.loc};
}

}  // namespace zoruz_compiler_lowering::build_hir
