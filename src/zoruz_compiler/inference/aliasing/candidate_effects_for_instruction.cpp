// The candidate aliasing effects of one instruction, from its kind, its places and a few types
// alone; effect application decides later which survive. Reads only: nothing here changes the
// HIR or the environment, and the same instruction always gets the same list.
#include <fmt/format.h>

#include "support/overloaded.h"
#include "zoruz_compiler/hir/function_signature.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"

namespace zoruz_compiler_inference::aliasing {

namespace {

namespace ae = zoruz_compiler_hir::aliasing;
namespace v = zoruz_compiler_hir::values;
using hir::InstructionKind;
using hir::InstructionValue;

// True when inference left the type as an open variable. A missing type counts as false, not as
// untyped.
bool is_untyped(const Environment& env, IdentifierId id) {
  const auto* type = type_of(env, id);
  return type != nullptr && type->is<hir::TypeVar>();
}

bool is_jsx_object(const hir::Type& type) {
  const auto* object = type.as<hir::ObjectType>();
  return object != nullptr && object->shape_id && *object->shape_id == "BuiltInJsx";
}

// Recognises functions whose result is JSX, such as render callbacks. An identifier without a
// type, or with one that is not a function, gives false.
bool is_jsx_returning_function(const Environment& env, IdentifierId id) {
  const auto* type = type_of(env, id);
  if (type == nullptr) return false;
  const auto* function = type->as<hir::FunctionType>();
  if (function == nullptr) return false;
  const hir::Type& ret = *function->return_type;
  if (is_jsx_object(ret)) return true;
  // One JSX operand is enough: the callback gives false on it, and the negation turns that into
  // true. A function that returns either JSX or null therefore still counts.
  if (const auto* phi = ret.as<hir::PhiType>())
    return !hir::for_each_operand(*phi, [](const hir::Type& operand) { return !is_jsx_object(operand); });
  return false;
}

bool hoisted_kind(InstructionKind kind) {
  return kind == InstructionKind::HoistedConst || kind == InstructionKind::HoistedLet ||
         kind == InstructionKind::HoistedFunction;
}

// Looks up the declaration, not the identifier, so every identifier of one variable gets the same
// answer. An identifier that can't be found counts as not hoisted.
bool hoisted_declaration(const InferenceContext& context, const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  return identifier && context.hoisted_context_declarations.contains((*identifier)->declaration_id);
}

// A failed walk gives an empty list, so the caller adds no effects for operands instead of
// reporting an error.
hir::visitors::PlaceList operands_of(const Environment& env, const InstructionValue& value) {
  auto operands = hir::visitors::each_instruction_value_operand_with_functions(value, env.functions);
  return operands ? std::move(*operands) : hir::visitors::PlaceList{};
}

// A failed look-up and a callee without a signature look the same to the caller. Both leave the
// `Apply` without one, and `apply_call` then assumes an unknown callee unless it finds a nested
// function.
std::optional<hir::object_shape::FunctionSignature> signature_of(const Environment& env, const Place& function) {
  auto signature = hir::environment::callee_function_signature(env, function.identifier);
  if (!signature) return std::nullopt;
  return std::move(*signature);
}

// Keeps the order and the spreads, because `bind_arguments` later matches arguments to parameters
// by position.
std::vector<hir::ArrayElement> apply_args(const std::vector<hir::CallArgument>& args) {
  std::vector<hir::ArrayElement> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    if (const auto* place = std::get_if<Place>(&arg)) {
      out.emplace_back(*place);
    } else {
      out.emplace_back(std::get<hir::SpreadPlace>(arg));
    }
  }
  return out;
}

CompilerDiagnostic global_reassignment_diagnostic(const std::string& name, const std::optional<SourceLocation>& loc) {
  const std::string quoted = "`" + name + "`";
  CompilerDiagnostic d;
  d.category = zoruz_compiler_diagnostics::ErrorCategory::Globals;
  d.reason = "Cannot reassign variables declared outside of the component/hook";
  d.description = fmt::format(
      "Variable {} is declared outside of the component/hook. Reassigning this value during render is a form of "
      "side effect, which can cause unpredictable behavior depending on when the component happens to re-render. "
      "If this variable is used in rendering, use useState instead. Otherwise, consider updating it in an effect. "
      "({})",
      quoted,
      zoruz_compiler_diagnostics::documentation_link(
          "/reference/rules/components-and-hooks-must-be-pure#side-effects-must-run-outside-of-render"));
  d.details.push_back(zoruz_compiler_diagnostics::DiagnosticErrorDetail{loc, quoted + " cannot be reassigned", {}});
  return d;
}

// For [a, ...b] = xs, with a not primitive and b not in `non_mutating_spreads`, this gives a
// `CreateFrom` of xs into a, then a mutable `Create` of b and a `Capture` of xs into b.
void destructure_effects(const Environment& env, const InferenceContext& context, const v::Destructure& value,
                         std::vector<AliasingEffect>& out) {
  // A rest target is a new array or object that holds parts of the source, hence a `Create`
  // followed by a `Capture`. Spreads known not to be mutated start out frozen.
  auto rest_target = [&](const Place& p) {
    const ValueKind kind = context.non_mutating_spreads.contains(p.identifier) ? ValueKind::Frozen : ValueKind::Mutable;
    out.push_back(ae::Create{p, kind, ValueReason::Other});
    out.push_back(ae::Capture{value.value, p});
  };
  // A plain target is a part of the source and so derives from it. A primitive shares nothing with
  // the source and is simply created.
  auto plain_target = [&](const Place& p) {
    if (is_primitive_type(env, p.identifier)) {
      out.push_back(ae::Create{p, ValueKind::Primitive, ValueReason::Other});
    } else {
      out.push_back(ae::CreateFrom{value.value, p});
    }
  };
  std::visit(support::Overloaded{
                 [&](const hir::ArrayPattern& pattern) {
                   // Holes in the pattern bind nothing and add no effects.
                   for (const auto& item : pattern.items) {
                     if (const auto* p = std::get_if<Place>(&item)) {
                       plain_target(*p);
                     } else if (const auto* s = std::get_if<hir::SpreadPlace>(&item)) {
                       rest_target(s->place);
                     }
                   }
                 },
                 [&](const hir::ObjectPattern& pattern) {
                   for (const auto& property : pattern.properties) {
                     if (const auto* p = std::get_if<hir::ObjectProperty>(&property)) {
                       plain_target(p->place);
                     } else {
                       rest_target(std::get<hir::SpreadPlace>(property).place);
                     }
                   }
                 },
             },
             value.lvalue.pattern);
}

// The candidates of one instruction, by the kind of its value: the references the kinds share
// are held once, not copied into a closure per kind at every instruction.
struct Candidates {
  // The members are references or, for `out`, the caller's list, so the object must not outlive
  // the `std::visit` call it is made for.
  const InferenceContext& context;
  const Environment& env;
  const hir::Instruction& instruction;
  const Place& lvalue;
  std::vector<AliasingEffect>& out;

  void primitive_lvalue() const { out.push_back(ae::Create{lvalue, ValueKind::Primitive, ValueReason::Other}); }
  // Visited in place, not collected into a list first; a walk that fails does so before any
  // operand, and then there are none (as `operands_of` gives).
  void freeze_and_capture_operands() const {
    (void)hir::visitors::for_each_instruction_value_operand(instruction.value, env.functions, [&](const Place& operand) {
      out.push_back(ae::Freeze{operand, ValueReason::JsxCaptured});
      out.push_back(ae::Capture{operand, lvalue});
    });
  }
  // The result is the instruction's lvalue. The signature is looked up on `function`, which for a
  // method call is the loaded property, not the receiver.
  void apply(const Place& receiver, const Place& function, bool mutates, const std::vector<hir::CallArgument>& args,
             hir::Loc loc) const {
    out.push_back(ae::Apply{receiver, function, mutates, apply_args(args), lvalue, signature_of(env, function), loc});
  }

  void operator()(const v::LoadLocal& value) const { out.push_back(ae::Assign{value.place, lvalue}); }
  // A context variable is treated as a container: `StoreContext` captures values into it, so a
  // load derives from it instead of being the same value.
  void operator()(const v::LoadContext& value) const { out.push_back(ae::CreateFrom{value.place, lvalue}); }
  void operator()(const v::DeclareLocal& value) const {
    // A variable declared without a value holds undefined, which is a primitive.
    out.push_back(ae::Create{value.lvalue.place, ValueKind::Primitive, ValueReason::Other});
    primitive_lvalue();
  }
  void operator()(const v::DeclareContext& value) const {
    const Place& declared = value.lvalue.place;
    // The hoisted declaration has already created the variable. When the real one follows,
    // creating it again would cut it off from functions that captured it earlier, so it counts as
    // a mutation.
    if (hoisted_declaration(context, env, declared.identifier) && !hoisted_kind(value.lvalue.kind)) {
      out.push_back(ae::Mutate{declared, std::nullopt});
    } else {
      out.push_back(ae::Create{declared, ValueKind::Mutable, ValueReason::Other});
    }
    primitive_lvalue();
  }
  void operator()(const v::StoreLocal& value) const {
    // Both the variable and the result of the store expression are the stored value itself, not
    // copies.
    out.push_back(ae::Assign{value.value, value.lvalue.place});
    out.push_back(ae::Assign{value.value, lvalue});
  }
  void operator()(const v::StoreContext& value) const {
    const Place& target = value.lvalue.place;
    // A reassignment, or the first store to a hoisted variable, changes an existing container; any
    // other store creates it. The capture below must come after, since its target has to exist.
    if (value.lvalue.kind == InstructionKind::Reassign || hoisted_declaration(context, env, target.identifier)) {
      out.push_back(ae::Mutate{target, std::nullopt});
    } else {
      out.push_back(ae::Create{target, ValueKind::Mutable, ValueReason::Other});
    }
    out.push_back(ae::Capture{value.value, target});
    out.push_back(ae::Assign{value.value, lvalue});
  }
  void operator()(const v::Destructure& value) const {
    destructure_effects(env, context, value, out);
    // A destructuring assignment evaluates to its whole right-hand side, whatever the pattern
    // picked out.
    out.push_back(ae::Assign{value.value, lvalue});
  }
  void operator()(const v::NewExpression& value) const {
    // The callee doubles as the receiver. The false says that `new` does not itself mutate the
    // callee, which keeps `unknown_callee_effects` from pushing a mutation for it.
    apply(value.callee, value.callee, false, value.args, value.loc);
  }
  void operator()(const v::CallExpression& value) const {
    // Calling a function may change what it has captured, so here the callee counts as mutated.
    apply(value.callee, value.callee, true, value.args, value.loc);
  }
  void operator()(const v::MethodCall& value) const {
    // The receiver may be changed by the call, but the property that holds the method is not.
    apply(value.receiver, value.property, false, value.args, value.loc);
  }
  void operator()(const v::TypeCastExpression& value) const { out.push_back(ae::Assign{value.value, lvalue}); }
  void operator()(const v::JsxExpression& value) const {
    // An element is frozen from its creation, and its operands are frozen with it before they are
    // captured.
    out.push_back(ae::Create{lvalue, ValueKind::Frozen, ValueReason::JsxCaptured});
    freeze_and_capture_operands();
    // Only a tag that is a place, such as a component variable, gets a `Render`; a built-in tag is
    // no value of the program.
    if (const auto* tag = std::get_if<Place>(&value.tag)) out.push_back(ae::Render{*tag});
    if (value.children)
      for (const Place& child : *value.children) out.push_back(ae::Render{child});
    for (const auto& attribute : value.props) {
      const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute);
      // A prop that returns JSX is taken to be called while rendering. Other props and spread
      // attributes get no `Render`, though their places are still frozen and captured as operands.
      if (named != nullptr && is_jsx_returning_function(env, named->place.identifier))
        out.push_back(ae::Render{named->place});
    }
  }
  void operator()(const v::JsxFragment&) const {
    out.push_back(ae::Create{lvalue, ValueKind::Frozen, ValueReason::JsxCaptured});
    freeze_and_capture_operands();
  }
  void operator()(const v::ObjectExpression& value) const {
    out.push_back(ae::Create{lvalue, ValueKind::Mutable, ValueReason::Other});
    for (const auto& property : value.properties) {
      if (const auto* p = std::get_if<hir::ObjectProperty>(&property)) {
        out.push_back(ae::Capture{p->place, lvalue});
      } else {
        out.push_back(ae::Capture{std::get<hir::SpreadPlace>(property).place, lvalue});
      }
    }
  }
  void operator()(const v::ArrayExpression& value) const {
    out.push_back(ae::Create{lvalue, ValueKind::Mutable, ValueReason::Other});
    for (const auto& element : value.elements) {
      if (const auto* p = std::get_if<Place>(&element)) {
        out.push_back(ae::Capture{*p, lvalue});
      } else if (const auto* s = std::get_if<hir::SpreadPlace>(&element)) {
        // Spreading runs the iterator, which may change the operand; this comes before the capture
        // into the new array. Holes add nothing.
        if (auto mutate = conditionally_mutate_iterator(env, s->place)) out.push_back(std::move(*mutate));
        out.push_back(ae::Capture{s->place, lvalue});
      }
    }
  }
  void operator()(const v::ObjectMethod& value) const {
    // Records the context places that the function captures; those with any other effect are left
    // out. If the function can't be looked up, the effect is still pushed, with no captures.
    ae::CreateFunction effect{{}, lvalue, value.lowered_func};
    if (auto fn = env.functions.get(value.lowered_func))
      for (const Place& place : (*fn)->context)
        if (place.effect == hir::Effect::Capture) effect->captures.push_back(place);
    out.push_back(std::move(effect));
  }
  void operator()(const v::FunctionExpression& value) const {
    // Follows the same rule as `ObjectMethod`, so a change to which places count as captured
    // belongs in both.
    ae::CreateFunction effect{{}, lvalue, value.lowered_func};
    if (auto fn = env.functions.get(value.lowered_func))
      for (const Place& place : (*fn)->context)
        if (place.effect == hir::Effect::Capture) effect->captures.push_back(place);
    out.push_back(std::move(effect));
  }
  void operator()(const v::PropertyStore& value) const {
    // Writing x.current on a value whose type is still open may be an attempt to set a ref, so the
    // mutation carries that reason for later messages. A property that is not a string, such as a
    // number, gives a null `name` and no reason.
    const auto* name = std::get_if<std::string>(&value.property->value);
    if (name != nullptr && *name == "current" && is_untyped(env, value.object.identifier)) {
      out.push_back(ae::Mutate{value.object, hir::MutationReason::AssignCurrentProperty});
    } else {
      out.push_back(ae::Mutate{value.object, std::nullopt});
    }
    out.push_back(ae::Capture{value.value, value.object});
    primitive_lvalue();
  }
  void operator()(const v::ComputedStore& value) const {
    // The key is not examined, so x["current"] = y in computed form carries no special reason.
    out.push_back(ae::Mutate{value.object, std::nullopt});
    out.push_back(ae::Capture{value.value, value.object});
    primitive_lvalue();
  }
  void operator()(const v::PropertyLoad& value) const {
    // A primitive read from an object, such as a length, is independent of it. Linking the two
    // would tie later changes of the object to the value for nothing.
    if (is_primitive_type(env, lvalue.identifier)) {
      primitive_lvalue();
    } else {
      out.push_back(ae::CreateFrom{value.object, lvalue});
    }
  }
  void operator()(const v::ComputedLoad& value) const {
    if (is_primitive_type(env, lvalue.identifier)) {
      primitive_lvalue();
    } else {
      out.push_back(ae::CreateFrom{value.object, lvalue});
    }
  }
  void operator()(const v::PropertyDelete& value) const {
    // `delete` evaluates to a boolean, and removing the property is a change to the object.
    primitive_lvalue();
    out.push_back(ae::Mutate{value.object, std::nullopt});
  }
  void operator()(const v::ComputedDelete& value) const {
    primitive_lvalue();
    out.push_back(ae::Mutate{value.object, std::nullopt});
  }
  void operator()(const v::LoadGlobal&) const {
    out.push_back(ae::Create{lvalue, ValueKind::Global, ValueReason::Global});
  }
  void operator()(const v::StoreGlobal& value) const {
    // The effect carries its diagnostic from here, where the variable's name and the instruction's
    // location are at hand.
    out.push_back(ae::MutateGlobal{value.value, global_reassignment_diagnostic(value.name, instruction.loc)});
    out.push_back(ae::Assign{value.value, lvalue});
  }
  void operator()(const v::Await& value) const {
    out.push_back(ae::Create{lvalue, ValueKind::Mutable, ValueReason::Other});
    // Awaiting may run code of the value's own `then`, which could change it. The result is a new
    // value that may hold parts of the awaited one.
    out.push_back(ae::MutateTransitiveConditionally{value.value});
    out.push_back(ae::Capture{value.value, lvalue});
  }
  void operator()(const v::GetIterator& value) const {
    out.push_back(ae::Create{lvalue, ValueKind::Mutable, ValueReason::Other});
    // The iterator of a known collection is a separate object that refers to it. Otherwise the
    // value may be its own iterator, as generators are, so the result aliases it and asking for
    // the iterator may change it.
    if (is_known_collection(env, value.collection.identifier)) {
      out.push_back(ae::Capture{value.collection, lvalue});
    } else {
      out.push_back(ae::Alias{value.collection, lvalue});
      out.push_back(ae::MutateTransitiveConditionally{value.collection});
    }
  }
  void operator()(const v::IteratorNext& value) const {
    // Taking the next item moves the iterator on, while the item itself comes from the collection.
    out.push_back(ae::MutateConditionally{value.iterator});
    out.push_back(ae::CreateFrom{value.collection, lvalue});
  }
  // A for-in loop yields property names, which are strings.
  void operator()(const v::NextPropertyOf&) const { primitive_lvalue(); }
  void operator()(const v::PrefixUpdate& value) const {
    // Both the result of the expression and the updated variable are numbers, so each is created
    // as a primitive with no link to the old value.
    primitive_lvalue();
    out.push_back(ae::Create{value.lvalue, ValueKind::Primitive, ValueReason::Other});
  }
  void operator()(const v::PostfixUpdate& value) const {
    primitive_lvalue();
    out.push_back(ae::Create{value.lvalue, ValueKind::Primitive, ValueReason::Other});
  }
  void operator()(const v::StartMemoize&) const {
    // With the option on, the operands of the memo marker are frozen as if a hook had captured
    // them. With it off, the marker just produces a primitive.
    if (env.enable_preserve_existing_memoization_guarantees)
      for (const Place& operand : operands_of(env, instruction.value))
        out.push_back(ae::Freeze{operand, ValueReason::HookCaptured});
    primitive_lvalue();
  }
  void operator()(const v::FinishMemoize&) const {
    if (env.enable_preserve_existing_memoization_guarantees)
      for (const Place& operand : operands_of(env, instruction.value))
        out.push_back(ae::Freeze{operand, ValueReason::HookCaptured});
    primitive_lvalue();
  }
  // Primitive, JSXText, BinaryExpression, UnaryExpression, RegExpLiteral, MetaProperty,
  // TaggedTemplateExpression, TemplateLiteral, Debugger, UnsupportedNode.
  template <class Value>
  void operator()(const Value&) const {
    // Any kind without its own overload ends up here. A new instruction whose result can share
    // memory with an operand needs an overload, or that link is lost without a compile error.
    primitive_lvalue();
  }
};

}  // namespace

std::vector<AliasingEffect> candidate_effects_for_instruction(const InferenceContext& context, const Environment& env,
                                                              const hir::Instruction& instruction) {
  std::vector<AliasingEffect> out;
  candidate_effects_for_instruction(context, env, instruction, out);
  return out;
}

// Writes into the caller's list so that one buffer can serve many instructions. Earlier contents
// are cleared first, so the caller must have finished with them.
void candidate_effects_for_instruction(const InferenceContext& context, const Environment& env,
                                       const hir::Instruction& instruction, std::vector<AliasingEffect>& out) {
  out.clear();
  // The braces fill the members of `Candidates` in the order in which they are declared.
  std::visit(Candidates{context, env, instruction, instruction.lvalue, out}, instruction.value);
}

}  // namespace zoruz_compiler_inference::aliasing
