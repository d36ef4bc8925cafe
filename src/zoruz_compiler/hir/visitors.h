#pragma once
// The places an instruction or terminal reads (operands) and writes (lvalues), and the blocks a
// terminal can go to next. Every pass relies on the order of these lists, so it is fixed. Each
// list comes in a read-only form (copies, or a callback over each place or block) and a rewriting
// form (a callback over each place or block id in place, in the same order).
//
// The callback forms are templates, defined below: most passes walk every instruction this way,
// and a walk inlined where it is called dispatches on the kind through one jump and calls the
// callback directly (out of line, it called through a table of functions and then through a
// pointer per place, and its result had to be checked even for kinds that cannot fail).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "support/overloaded.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::visitors {

using FunctionArena = Arena<HirFunction, FunctionId>;
// The lists sit in the memory of the function being compiled: most passes make them for every
// instruction.
using PlaceList = FunctionVector<Place>;
using IdentifierIdList = FunctionVector<IdentifierId>;
using BlockIdList = FunctionVector<BlockId>;

namespace walk {

// The one table of kinds: each walker visits a value or terminal as `const` or as mutable
// (`Mut`), with `Cv<Mut, T>` the matching form of `T`, so the read-only and rewriting forms share
// their lists and orders.
template <bool Mut, class T>
using Cv = std::conditional_t<Mut, T, const T>;

// Calls `f` with the alternative `v` holds, through one switch that inlines where it is called
// (std::visit over this many kinds calls out through a table of functions). A valueless variant
// is not visited.
template <class Variant, class F>
[[gnu::always_inline]] inline void dispatch(Variant& v, F&& f) {
  constexpr std::size_t kinds = std::variant_size_v<std::remove_const_t<Variant>>;
  static_assert(kinds <= 48, "more kinds than the switch lists");
#define ZORUZ_VISITORS_CASE(I)                       \
  case I:                                            \
    if constexpr (I < kinds) f(*std::get_if<I>(&v)); \
    return;
  switch (v.index()) {
    ZORUZ_VISITORS_CASE(0)
    ZORUZ_VISITORS_CASE(1)
    ZORUZ_VISITORS_CASE(2)
    ZORUZ_VISITORS_CASE(3)
    ZORUZ_VISITORS_CASE(4)
    ZORUZ_VISITORS_CASE(5)
    ZORUZ_VISITORS_CASE(6)
    ZORUZ_VISITORS_CASE(7)
    ZORUZ_VISITORS_CASE(8)
    ZORUZ_VISITORS_CASE(9)
    ZORUZ_VISITORS_CASE(10)
    ZORUZ_VISITORS_CASE(11)
    ZORUZ_VISITORS_CASE(12)
    ZORUZ_VISITORS_CASE(13)
    ZORUZ_VISITORS_CASE(14)
    ZORUZ_VISITORS_CASE(15)
    ZORUZ_VISITORS_CASE(16)
    ZORUZ_VISITORS_CASE(17)
    ZORUZ_VISITORS_CASE(18)
    ZORUZ_VISITORS_CASE(19)
    ZORUZ_VISITORS_CASE(20)
    ZORUZ_VISITORS_CASE(21)
    ZORUZ_VISITORS_CASE(22)
    ZORUZ_VISITORS_CASE(23)
    ZORUZ_VISITORS_CASE(24)
    ZORUZ_VISITORS_CASE(25)
    ZORUZ_VISITORS_CASE(26)
    ZORUZ_VISITORS_CASE(27)
    ZORUZ_VISITORS_CASE(28)
    ZORUZ_VISITORS_CASE(29)
    ZORUZ_VISITORS_CASE(30)
    ZORUZ_VISITORS_CASE(31)
    ZORUZ_VISITORS_CASE(32)
    ZORUZ_VISITORS_CASE(33)
    ZORUZ_VISITORS_CASE(34)
    ZORUZ_VISITORS_CASE(35)
    ZORUZ_VISITORS_CASE(36)
    ZORUZ_VISITORS_CASE(37)
    ZORUZ_VISITORS_CASE(38)
    ZORUZ_VISITORS_CASE(39)
    ZORUZ_VISITORS_CASE(40)
    ZORUZ_VISITORS_CASE(41)
    ZORUZ_VISITORS_CASE(42)
    ZORUZ_VISITORS_CASE(43)
    ZORUZ_VISITORS_CASE(44)
    ZORUZ_VISITORS_CASE(45)
    ZORUZ_VISITORS_CASE(46)
    ZORUZ_VISITORS_CASE(47)
    default:
      return;
  }
#undef ZORUZ_VISITORS_CASE
}

#define ZORUZ_VISITORS_NONE(T) [](Cv<Mut, T>&) {}

template <bool Mut, class Fn>
[[gnu::always_inline]] inline void argument_places(Cv<Mut, std::vector<CallArgument>>& args, Fn& fn) {
  for (auto& arg : args) {
    if (auto* place = std::get_if<Place>(&arg)) {
      fn(*place);
    } else {
      fn(std::get_if<SpreadPlace>(&arg)->place);
    }
  }
}

// The places a pattern binds, in order; computed keys are not among them.
template <bool Mut, class Fn>
[[gnu::always_inline]] inline void pattern_places(Cv<Mut, Pattern>& pattern, Fn& fn) {
  if (auto* array = std::get_if<ArrayPattern>(&pattern)) {
    for (auto& item : array->items) {
      if (auto* place = std::get_if<Place>(&item)) {
        fn(*place);
      } else if (auto* spread = std::get_if<SpreadPlace>(&item)) {
        fn(spread->place);
      }
    }
  } else if (auto* object = std::get_if<ObjectPattern>(&pattern)) {
    for (auto& entry : object->properties) {
      if (auto* property = std::get_if<ObjectProperty>(&entry)) {
        fn(property->place);
      } else {
        fn(std::get_if<SpreadPlace>(&entry)->place);
      }
    }
  }
}

template <bool Mut, class Fn>
[[gnu::always_inline]] inline void value_lvalues(Cv<Mut, InstructionValue>& value, Fn& fn) {
  using namespace values;
  dispatch(value, support::Overloaded{
                      [&](Cv<Mut, DeclareLocal>& v) { fn(v.lvalue.place); },
                      [&](Cv<Mut, DeclareContext>& v) { fn(v.lvalue.place); },
                      [&](Cv<Mut, StoreLocal>& v) { fn(v.lvalue.place); },
                      [&](Cv<Mut, StoreContext>& v) { fn(v.lvalue.place); },
                      [&](Cv<Mut, Destructure>& v) { pattern_places<Mut>(v.lvalue.pattern, fn); },
                      [&](Cv<Mut, PrefixUpdate>& v) { fn(v.lvalue); },
                      [&](Cv<Mut, PostfixUpdate>& v) { fn(v.lvalue); },
                      ZORUZ_VISITORS_NONE(LoadLocal),
                      ZORUZ_VISITORS_NONE(LoadContext),
                      ZORUZ_VISITORS_NONE(Primitive),
                      ZORUZ_VISITORS_NONE(JSXText),
                      ZORUZ_VISITORS_NONE(BinaryExpression),
                      ZORUZ_VISITORS_NONE(NewExpression),
                      ZORUZ_VISITORS_NONE(CallExpression),
                      ZORUZ_VISITORS_NONE(MethodCall),
                      ZORUZ_VISITORS_NONE(UnaryExpression),
                      ZORUZ_VISITORS_NONE(TypeCastExpression),
                      ZORUZ_VISITORS_NONE(JsxExpression),
                      ZORUZ_VISITORS_NONE(ObjectExpression),
                      ZORUZ_VISITORS_NONE(ObjectMethod),
                      ZORUZ_VISITORS_NONE(ArrayExpression),
                      ZORUZ_VISITORS_NONE(JsxFragment),
                      ZORUZ_VISITORS_NONE(RegExpLiteral),
                      ZORUZ_VISITORS_NONE(MetaProperty),
                      ZORUZ_VISITORS_NONE(PropertyStore),
                      ZORUZ_VISITORS_NONE(PropertyLoad),
                      ZORUZ_VISITORS_NONE(PropertyDelete),
                      ZORUZ_VISITORS_NONE(ComputedStore),
                      ZORUZ_VISITORS_NONE(ComputedLoad),
                      ZORUZ_VISITORS_NONE(ComputedDelete),
                      ZORUZ_VISITORS_NONE(LoadGlobal),
                      ZORUZ_VISITORS_NONE(StoreGlobal),
                      ZORUZ_VISITORS_NONE(FunctionExpression),
                      ZORUZ_VISITORS_NONE(TaggedTemplateExpression),
                      ZORUZ_VISITORS_NONE(TemplateLiteral),
                      ZORUZ_VISITORS_NONE(Await),
                      ZORUZ_VISITORS_NONE(GetIterator),
                      ZORUZ_VISITORS_NONE(IteratorNext),
                      ZORUZ_VISITORS_NONE(NextPropertyOf),
                      ZORUZ_VISITORS_NONE(Debugger),
                      ZORUZ_VISITORS_NONE(StartMemoize),
                      ZORUZ_VISITORS_NONE(FinishMemoize),
                      ZORUZ_VISITORS_NONE(UnsupportedNode),
                  });
}

// A nested function's operands: its context places, from its arena slot. A `lowered_func`
// outside the arena is an internal error. Out of line: few values are nested functions.
template <bool Mut, class Fn>
CompilerResult<void> nested_context(Cv<Mut, FunctionArena>& functions, FunctionId id, Fn& fn) {
  auto nested = functions.get(id);
  if (!nested) return std::unexpected(std::move(nested.error()));
  for (auto& place : (*nested)->context) fn(place);
  return {};
}

template <bool Mut, class Fn>
[[gnu::always_inline]] inline CompilerResult<void> value_operands(Cv<Mut, InstructionValue>& value,
                                                                  Cv<Mut, FunctionArena>& functions, Fn& fn) {
  using namespace values;
  // Set for a nested function, whose context places are handed over after the switch: they are
  // the value's only operands, so a failing look-up has handed nothing to `fn`.
  std::optional<FunctionId> nested;
  dispatch(value,
           support::Overloaded{
               [&](Cv<Mut, LoadLocal>& v) { fn(v.place); },
               [&](Cv<Mut, LoadContext>& v) { fn(v.place); },
               ZORUZ_VISITORS_NONE(DeclareLocal),
               ZORUZ_VISITORS_NONE(DeclareContext),
               [&](Cv<Mut, StoreLocal>& v) { fn(v.value); },
               [&](Cv<Mut, StoreContext>& v) {
                 fn(v.lvalue.place);
                 fn(v.value);
               },
               [&](Cv<Mut, Destructure>& v) { fn(v.value); },
               ZORUZ_VISITORS_NONE(Primitive),
               ZORUZ_VISITORS_NONE(JSXText),
               [&](Cv<Mut, BinaryExpression>& v) {
                 fn(v.left);
                 fn(v.right);
               },
               [&](Cv<Mut, NewExpression>& v) {
                 fn(v.callee);
                 argument_places<Mut>(v.args, fn);
               },
               [&](Cv<Mut, CallExpression>& v) {
                 fn(v.callee);
                 argument_places<Mut>(v.args, fn);
               },
               [&](Cv<Mut, MethodCall>& v) {
                 fn(v.receiver);
                 fn(v.property);
                 argument_places<Mut>(v.args, fn);
               },
               [&](Cv<Mut, UnaryExpression>& v) { fn(v.value); },
               [&](Cv<Mut, TypeCastExpression>& v) { fn(v.value); },
               [&](Cv<Mut, JsxExpression>& v) {
                 if (auto* tag = std::get_if<Place>(&v.tag)) fn(*tag);
                 for (auto& prop : v.props) {
                   if (auto* named = std::get_if<JsxNamedAttribute>(&prop)) {
                     fn(named->place);
                   } else {
                     fn(std::get_if<JsxSpreadAttribute>(&prop)->argument);
                   }
                 }
                 if (v.children) {
                   for (auto& child : *v.children) fn(child);
                 }
               },
               [&](Cv<Mut, ObjectExpression>& v) {
                 for (auto& entry : v.properties) {
                   if (auto* prop = std::get_if<ObjectProperty>(&entry)) {
                     if (auto* key = std::get_if<ObjectPropertyKeyComputed>(&prop->key)) fn(key->place);
                     fn(prop->place);
                   } else {
                     fn(std::get_if<SpreadPlace>(&entry)->place);
                   }
                 }
               },
               [&](Cv<Mut, ObjectMethod>& v) { nested = v.lowered_func; },
               [&](Cv<Mut, ArrayExpression>& v) {
                 for (auto& element : v.elements) {
                   if (auto* place = std::get_if<Place>(&element)) {
                     fn(*place);
                   } else if (auto* spread = std::get_if<SpreadPlace>(&element)) {
                     fn(spread->place);
                   }
                 }
               },
               [&](Cv<Mut, JsxFragment>& v) {
                 for (auto& child : v.children) fn(child);
               },
               ZORUZ_VISITORS_NONE(RegExpLiteral),
               ZORUZ_VISITORS_NONE(MetaProperty),
               [&](Cv<Mut, PropertyStore>& v) {
                 fn(v.object);
                 fn(v.value);
               },
               [&](Cv<Mut, PropertyLoad>& v) { fn(v.object); },
               [&](Cv<Mut, PropertyDelete>& v) { fn(v.object); },
               [&](Cv<Mut, ComputedStore>& v) {
                 fn(v.object);
                 fn(v.property);
                 fn(v.value);
               },
               [&](Cv<Mut, ComputedLoad>& v) {
                 fn(v.object);
                 fn(v.property);
               },
               [&](Cv<Mut, ComputedDelete>& v) {
                 fn(v.object);
                 fn(v.property);
               },
               ZORUZ_VISITORS_NONE(LoadGlobal),
               [&](Cv<Mut, StoreGlobal>& v) { fn(v.value); },
               [&](Cv<Mut, FunctionExpression>& v) { nested = v.lowered_func; },
               [&](Cv<Mut, TaggedTemplateExpression>& v) { fn(v.tag); },
               [&](Cv<Mut, TemplateLiteral>& v) {
                 for (auto& sub : v.subexprs) fn(sub);
               },
               [&](Cv<Mut, Await>& v) { fn(v.value); },
               [&](Cv<Mut, GetIterator>& v) { fn(v.collection); },
               [&](Cv<Mut, IteratorNext>& v) {
                 fn(v.iterator);
                 fn(v.collection);
               },
               [&](Cv<Mut, NextPropertyOf>& v) { fn(v.value); },
               [&](Cv<Mut, PrefixUpdate>& v) { fn(v.value); },
               [&](Cv<Mut, PostfixUpdate>& v) { fn(v.value); },
               ZORUZ_VISITORS_NONE(Debugger),
               [&](Cv<Mut, StartMemoize>& v) {
                 if (!v.deps) return;
                 for (auto& dep : *v.deps) {
                   if (auto* local = std::get_if<ManualMemoNamedLocal>(&dep.root)) fn(local->value);
                 }
               },
               [&](Cv<Mut, FinishMemoize>& v) { fn(v.decl); },
               ZORUZ_VISITORS_NONE(UnsupportedNode),
           });
  if (!nested) [[likely]]
    return {};
  return nested_context<Mut>(functions, *nested, fn);
}

template <bool Mut, class Fn>
[[gnu::always_inline]] inline void terminal_operands(Cv<Mut, Terminal>& terminal, Fn& fn) {
  using namespace terminals;
  dispatch(terminal, support::Overloaded{
                         [&](Cv<Mut, If>& t) { fn(t.test); },
                         [&](Cv<Mut, Branch>& t) { fn(t.test); },
                         [&](Cv<Mut, Switch>& t) {
                           fn(t.test);
                           for (auto& c : t.cases) {
                             if (c.test) fn(*c.test);
                           }
                         },
                         [&](Cv<Mut, Return>& t) { fn(t.value); },
                         [&](Cv<Mut, Throw>& t) { fn(t.value); },
                         [&](Cv<Mut, Try>& t) {
                           if (t.handler_binding) fn(*t.handler_binding);
                         },
                         ZORUZ_VISITORS_NONE(Unsupported),
                         ZORUZ_VISITORS_NONE(Unreachable),
                         ZORUZ_VISITORS_NONE(Goto),
                         ZORUZ_VISITORS_NONE(DoWhile),
                         ZORUZ_VISITORS_NONE(While),
                         ZORUZ_VISITORS_NONE(For),
                         ZORUZ_VISITORS_NONE(ForOf),
                         ZORUZ_VISITORS_NONE(ForIn),
                         ZORUZ_VISITORS_NONE(Logical),
                         ZORUZ_VISITORS_NONE(Ternary),
                         ZORUZ_VISITORS_NONE(Optional),
                         ZORUZ_VISITORS_NONE(Label),
                         ZORUZ_VISITORS_NONE(Sequence),
                         ZORUZ_VISITORS_NONE(MaybeThrow),
                         ZORUZ_VISITORS_NONE(Scope),
                         ZORUZ_VISITORS_NONE(PrunedScope),
                     });
}

// With `All`, every block the terminal names; otherwise only those control enters directly.
template <bool Mut, bool All, class Fn>
[[gnu::always_inline]] inline void terminal_successors(Cv<Mut, Terminal>& terminal, Fn& fn) {
  using namespace terminals;
  dispatch(terminal, support::Overloaded{
                         ZORUZ_VISITORS_NONE(Unsupported),
                         ZORUZ_VISITORS_NONE(Unreachable),
                         ZORUZ_VISITORS_NONE(Throw),
                         ZORUZ_VISITORS_NONE(Return),
                         [&](Cv<Mut, Goto>& t) { fn(t.block); },
                         [&](Cv<Mut, If>& t) {
                           fn(t.consequent);
                           fn(t.alternate);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, Branch>& t) {
                           fn(t.consequent);
                           fn(t.alternate);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, Switch>& t) {
                           for (auto& c : t.cases) fn(c.block);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, DoWhile>& t) {
                           fn(t.loop_block);
                           if constexpr (All) {
                             fn(t.test);
                             fn(t.fallthrough);
                           }
                         },
                         [&](Cv<Mut, While>& t) {
                           fn(t.test);
                           if constexpr (All) {
                             fn(t.loop_block);
                             fn(t.fallthrough);
                           }
                         },
                         [&](Cv<Mut, For>& t) {
                           fn(t.init);
                           if constexpr (All) {
                             fn(t.test);
                             if (t.update) fn(*t.update);
                             fn(t.loop_block);
                             fn(t.fallthrough);
                           }
                         },
                         [&](Cv<Mut, ForOf>& t) {
                           fn(t.init);
                           if constexpr (All) {
                             fn(t.test);
                             fn(t.loop_block);
                             fn(t.fallthrough);
                           }
                         },
                         [&](Cv<Mut, ForIn>& t) {
                           fn(t.init);
                           if constexpr (All) {
                             fn(t.loop_block);
                             fn(t.fallthrough);
                           }
                         },
                         [&](Cv<Mut, Logical>& t) {
                           fn(t.test);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, Ternary>& t) {
                           fn(t.test);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, Optional>& t) {
                           fn(t.test);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, Label>& t) {
                           fn(t.block);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, Sequence>& t) {
                           fn(t.block);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, MaybeThrow>& t) {
                           fn(t.continuation);
                           if (t.handler) fn(*t.handler);
                         },
                         [&](Cv<Mut, Try>& t) {
                           fn(t.block);
                           if constexpr (All) {
                             fn(t.handler);
                             fn(t.fallthrough);
                           }
                         },
                         [&](Cv<Mut, Scope>& t) {
                           fn(t.block);
                           if constexpr (All) fn(t.fallthrough);
                         },
                         [&](Cv<Mut, PrunedScope>& t) {
                           fn(t.block);
                           if constexpr (All) fn(t.fallthrough);
                         },
                     });
}

#undef ZORUZ_VISITORS_NONE

}  // namespace walk

// The instruction's own lvalue, then those of its value.
PlaceList each_instruction_lvalue(const Instruction& instruction);
IdentifierIdList each_instruction_lvalue_ids(const Instruction& instruction);
PlaceList each_instruction_value_lvalue(const InstructionValue& value);
// The places `each_instruction_lvalue` lists, handed to `fn(const Place&)` one by one.
template <class Fn>
[[gnu::always_inline]] inline void for_each_instruction_lvalue(const Instruction& instruction, Fn&& fn) {
  fn(instruction.lvalue);
  walk::value_lvalues<false>(instruction.value, fn);
}
// The same places handed to a fallible `fn` (returning `CompilerResult<void>`) up to its first
// failure, which is returned.
template <class Fn>
[[gnu::always_inline]] inline CompilerResult<void> try_each_instruction_lvalue(const Instruction& instruction,
                                                                              Fn&& fn) {
  CompilerResult<void> result = fn(instruction.lvalue);
  auto step = [&](const Place& place) {
    if (!result) return;
    if (auto r = fn(place); !r) result = std::move(r);
  };
  walk::value_lvalues<false>(instruction.value, step);
  return result;
}
// The places the value reads; a nested function contributes its context places, so a
// `lowered_func` outside the arena is an internal error.
CompilerResult<PlaceList> each_instruction_value_operand_with_functions(const InstructionValue& value,
                                                                        const FunctionArena& functions);
// The same places, handed to `fn(const Place&)` one by one instead of collected; an error comes
// before any.
template <class Fn>
[[gnu::always_inline]] inline CompilerResult<void> for_each_instruction_value_operand(const InstructionValue& value,
                                                                                     const FunctionArena& functions,
                                                                                     Fn&& fn) {
  return walk::value_operands<false>(value, functions, fn);
}
// The places `each_instruction_value_lvalue` lists, handed to `fn` one by one.
template <class Fn>
[[gnu::always_inline]] inline void for_each_instruction_value_lvalue(const InstructionValue& value, Fn&& fn) {
  walk::value_lvalues<false>(value, fn);
}
// The places a destructuring pattern binds (computed keys are not visited).
PlaceList each_pattern_operand(const Pattern& pattern);
// The same places, handed to `fn` one by one.
template <class Fn>
[[gnu::always_inline]] inline void for_each_pattern_operand(const Pattern& pattern, Fn&& fn) {
  walk::pattern_places<false>(pattern, fn);
}
PlaceList each_terminal_operand(const Terminal& terminal);
// The same places, handed to `fn` one by one.
template <class Fn>
[[gnu::always_inline]] inline void for_each_terminal_operand(const Terminal& terminal, Fn&& fn) {
  walk::terminal_operands<false>(terminal, fn);
}
// The same places handed to a fallible `fn` up to its first failure, which is returned.
template <class Fn>
[[gnu::always_inline]] inline CompilerResult<void> try_each_terminal_operand(const Terminal& terminal, Fn&& fn) {
  CompilerResult<void> result;
  auto step = [&](const Place& place) {
    if (!result) return;
    if (auto r = fn(place); !r) result = std::move(r);
  };
  walk::terminal_operands<false>(terminal, step);
  return result;
}
// The blocks control can enter directly, without a structured terminal's fallthrough.
BlockIdList each_terminal_successor(const Terminal& terminal);
// The same blocks, handed to `fn(BlockId)` one by one.
template <class Fn>
[[gnu::always_inline]] inline void for_each_terminal_successor(const Terminal& terminal, Fn&& fn) {
  walk::terminal_successors<false, false>(terminal, fn);
}
// Every block the terminal names.
BlockIdList each_terminal_all_successors(const Terminal& terminal);

// The rewriting forms of the lists above: `fn(Place&)` or `fn(BlockId&)`.
template <class Fn>
[[gnu::always_inline]] inline void for_each_instruction_lvalue_mut(Instruction& instruction, Fn&& fn) {
  fn(instruction.lvalue);
  walk::value_lvalues<true>(instruction.value, fn);
}
template <class Fn>
[[gnu::always_inline]] inline void for_each_instruction_value_lvalue_mut(InstructionValue& value, Fn&& fn) {
  walk::value_lvalues<true>(value, fn);
}
template <class Fn>
[[gnu::always_inline]] inline void for_each_pattern_operand_mut(Pattern& pattern, Fn&& fn) {
  walk::pattern_places<true>(pattern, fn);
}
// A nested function's context places are rewritten in its arena slot.
template <class Fn>
[[gnu::always_inline]] inline CompilerResult<void> for_each_instruction_value_operand_mut(InstructionValue& value,
                                                                                         FunctionArena& functions,
                                                                                         Fn&& fn) {
  return walk::value_operands<true>(value, functions, fn);
}
template <class Fn>
[[gnu::always_inline]] inline void for_each_terminal_operand_mut(Terminal& terminal, Fn&& fn) {
  walk::terminal_operands<true>(terminal, fn);
}
template <class Fn>
[[gnu::always_inline]] inline void for_each_terminal_successor_mut(Terminal& terminal, Fn&& fn) {
  walk::terminal_successors<true, false>(terminal, fn);
}
template <class Fn>
[[gnu::always_inline]] inline void for_each_terminal_all_successors_mut(Terminal& terminal, Fn&& fn) {
  walk::terminal_successors<true, true>(terminal, fn);
}

// The block after a structured terminal, if it has one.
std::optional<BlockId> terminal_fallthrough(const Terminal& terminal);

// Tracks which reactive scopes are open while a pass walks a function's blocks in order.
struct ScopeBlockTraversal {
  enum class Kind : std::uint8_t { Begin, End };
  struct ScopeBlockInfo {
    Kind kind = Kind::Begin;
    ScopeId scope;
    bool pruned = false;
    BlockId fallthrough;
  };

  std::vector<ScopeId> active_scopes;
  std::unordered_map<BlockId, ScopeBlockInfo> block_infos;

  // Call once per block in visiting order. Broken scope nesting is an internal error.
  CompilerResult<void> record_scopes(const BasicBlock& block);
  // Whether the scope is open at the last recorded block.
  bool is_scope_active(ScopeId scope) const;
};

}  // namespace zoruz_compiler_hir::visitors
