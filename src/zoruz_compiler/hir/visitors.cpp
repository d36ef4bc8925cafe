#include "zoruz_compiler/hir/visitors.h"
#include "support/overloaded.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <variant>

namespace zoruz_compiler_hir::visitors {

using zoruz_compiler_diagnostics::CompilerError;

namespace {

// The one table of kinds: each walker below visits a value or terminal as `const` or as mutable
// (`Mut`), with `Cv<Mut, T>` the matching form of `T`, so the read-only and rewriting visitors
// share their lists and orders.
template <bool Mut, class T>
using Cv = std::conditional_t<Mut, T, const T>;

// Visits `variant` with a table of captureless handlers that take `context` first. A table of
// lambdas capturing the caller's callback would be built anew on every call, one copy of the
// capture per alternative (some forty stores before the dispatch, on the walks every pass makes
// over every instruction); this table is an empty object.
template <class Context, class Table, class Variant>
void visit_with(Context& context, const Table& table, Variant& variant) {
  std::visit([&](auto& alternative) { table(context, alternative); }, variant);
}

// The index of alternative `T` in variant `V`.
template <class V, class T, std::size_t I = 0>
constexpr std::size_t variant_index_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>) {
    return I;
  } else {
    return variant_index_of<V, T, I + 1>();
  }
}
template <class V, class T>
constexpr std::size_t variant_index = variant_index_of<V, T>();

// The alternative `value` holds, known to be `T`.
template <class T, bool Mut>
Cv<Mut, T>& alternative(Cv<Mut, InstructionValue>& value) {
  return *std::get_if<T>(&value);
}

#define NONE(T) [](auto&, Cv<Mut, T>&) {}

template <bool Mut, class Fn>
void argument_places(Cv<Mut, std::vector<CallArgument>>& args, Fn& fn) {
  for (auto& arg : args) {
    std::visit(support::Overloaded{
                   [&](Cv<Mut, Place>& p) { fn(p); },
                   [&](Cv<Mut, SpreadPlace>& s) { fn(s.place); },
               },
               arg);
  }
}

template <bool Mut, class Fn>
void pattern_places(Cv<Mut, Pattern>& pattern, Fn& fn) {
  std::visit(support::Overloaded{
                 [&](Cv<Mut, ArrayPattern>& p) {
                   for (auto& item : p.items) {
                     std::visit(support::Overloaded{
                                    [&](Cv<Mut, Place>& place) { fn(place); },
                                    [&](Cv<Mut, SpreadPlace>& s) { fn(s.place); },
                                    [](Cv<Mut, Hole>&) {},
                                },
                                item);
                   }
                 },
                 [&](Cv<Mut, ObjectPattern>& p) {
                   for (auto& entry : p.properties) {
                     std::visit(support::Overloaded{
                                    [&](Cv<Mut, ObjectProperty>& prop) { fn(prop.place); },
                                    [&](Cv<Mut, SpreadPlace>& s) { fn(s.place); },
                                },
                                entry);
                   }
                 },
             },
             pattern);
}

template <bool Mut, class Fn>
void value_lvalues(Cv<Mut, InstructionValue>& value, Fn& fn) {
  using namespace values;
  visit_with(fn,
             support::Overloaded{
                 [](auto& fn, Cv<Mut, DeclareLocal>& v) { fn(v.lvalue.place); },
                 [](auto& fn, Cv<Mut, DeclareContext>& v) { fn(v.lvalue.place); },
                 [](auto& fn, Cv<Mut, StoreLocal>& v) { fn(v.lvalue.place); },
                 [](auto& fn, Cv<Mut, StoreContext>& v) { fn(v.lvalue.place); },
                 [](auto& fn, Cv<Mut, Destructure>& v) { pattern_places<Mut>(v.lvalue.pattern, fn); },
                 [](auto& fn, Cv<Mut, PrefixUpdate>& v) { fn(v.lvalue); },
                 [](auto& fn, Cv<Mut, PostfixUpdate>& v) { fn(v.lvalue); },
                 NONE(LoadLocal),
                 NONE(LoadContext),
                 NONE(Primitive),
                 NONE(JSXText),
                 NONE(BinaryExpression),
                 NONE(NewExpression),
                 NONE(CallExpression),
                 NONE(MethodCall),
                 NONE(UnaryExpression),
                 NONE(TypeCastExpression),
                 NONE(JsxExpression),
                 NONE(ObjectExpression),
                 NONE(ObjectMethod),
                 NONE(ArrayExpression),
                 NONE(JsxFragment),
                 NONE(RegExpLiteral),
                 NONE(MetaProperty),
                 NONE(PropertyStore),
                 NONE(PropertyLoad),
                 NONE(PropertyDelete),
                 NONE(ComputedStore),
                 NONE(ComputedLoad),
                 NONE(ComputedDelete),
                 NONE(LoadGlobal),
                 NONE(StoreGlobal),
                 NONE(FunctionExpression),
                 NONE(TaggedTemplateExpression),
                 NONE(TemplateLiteral),
                 NONE(Await),
                 NONE(GetIterator),
                 NONE(IteratorNext),
                 NONE(NextPropertyOf),
                 NONE(Debugger),
                 NONE(StartMemoize),
                 NONE(FinishMemoize),
                 NONE(UnsupportedNode),
             },
             value);
}

// The kinds most instructions are, handed over before the general walk sets up its context
// (the walk's own setup costs more than these values' whole visit). False for any other kind.
// Kept to a few compares: a longer list (a jump table, two-place kinds) measured slower overall.
template <bool Mut, class Fn>
bool common_value_operands(Cv<Mut, InstructionValue>& value, Fn& fn) {
  using namespace values;
  // The same places, in the same order, as the table in `value_operands`.
  switch (value.index()) {
    case variant_index<InstructionValue, LoadLocal>:
      fn(alternative<LoadLocal, Mut>(value).place);
      return true;
    case variant_index<InstructionValue, PropertyLoad>:
      fn(alternative<PropertyLoad, Mut>(value).object);
      return true;
    case variant_index<InstructionValue, Primitive>:
    case variant_index<InstructionValue, LoadGlobal>:
    case variant_index<InstructionValue, JSXText>:
      return true;
    default:
      return false;
  }
}

// A nested function contributes its context places; a `lowered_func` outside the arena is an
// internal error.
template <bool Mut, class Fn>
CompilerResult<void> value_operands(Cv<Mut, InstructionValue>& value, Cv<Mut, FunctionArena>& functions, Fn& fn) {
  using namespace values;
  // The handlers' context: the callback, and the nested functions whose context places count.
  struct Operands {
    Fn& fn;
    Cv<Mut, FunctionArena>& functions;
    std::optional<CompilerError> failure;
    void operator()(Cv<Mut, Place>& place) { fn(place); }
    void context_of(FunctionId id) {
      auto nested = functions.get(id);
      if (!nested) {
        failure = std::move(nested.error());
        return;
      }
      for (auto& place : (*nested)->context) fn(place);
    }
  };
  Operands operands{fn, functions, std::nullopt};
  visit_with(operands,
             support::Overloaded{
                 [](auto& fn, Cv<Mut, LoadLocal>& v) { fn(v.place); },
                 [](auto& fn, Cv<Mut, LoadContext>& v) { fn(v.place); },
                 NONE(DeclareLocal),
                 NONE(DeclareContext),
                 [](auto& fn, Cv<Mut, StoreLocal>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, StoreContext>& v) {
                   fn(v.lvalue.place);
                   fn(v.value);
                 },
                 [](auto& fn, Cv<Mut, Destructure>& v) { fn(v.value); },
                 NONE(Primitive),
                 NONE(JSXText),
                 [](auto& fn, Cv<Mut, BinaryExpression>& v) {
                   fn(v.left);
                   fn(v.right);
                 },
                 [](auto& fn, Cv<Mut, NewExpression>& v) {
                   fn(v.callee);
                   argument_places<Mut>(v.args, fn);
                 },
                 [](auto& fn, Cv<Mut, CallExpression>& v) {
                   fn(v.callee);
                   argument_places<Mut>(v.args, fn);
                 },
                 [](auto& fn, Cv<Mut, MethodCall>& v) {
                   fn(v.receiver);
                   fn(v.property);
                   argument_places<Mut>(v.args, fn);
                 },
                 [](auto& fn, Cv<Mut, UnaryExpression>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, TypeCastExpression>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, JsxExpression>& v) {
                   if (auto* tag = std::get_if<Place>(&v.tag)) fn(*tag);
                   for (auto& prop : v.props) {
                     std::visit(support::Overloaded{
                                    [&](Cv<Mut, JsxNamedAttribute>& a) { fn(a.place); },
                                    [&](Cv<Mut, JsxSpreadAttribute>& a) { fn(a.argument); },
                                },
                                prop);
                   }
                   if (v.children) {
                     for (auto& child : *v.children) fn(child);
                   }
                 },
                 [](auto& fn, Cv<Mut, ObjectExpression>& v) {
                   for (auto& entry : v.properties) {
                     std::visit(support::Overloaded{
                                    [&](Cv<Mut, ObjectProperty>& prop) {
                                      if (auto* key = std::get_if<ObjectPropertyKeyComputed>(&prop.key)) fn(key->place);
                                      fn(prop.place);
                                    },
                                    [&](Cv<Mut, SpreadPlace>& s) { fn(s.place); },
                                },
                                entry);
                   }
                 },
                 [](auto& fn, Cv<Mut, ObjectMethod>& v) { fn.context_of(v.lowered_func); },
                 [](auto& fn, Cv<Mut, ArrayExpression>& v) {
                   for (auto& element : v.elements) {
                     std::visit(support::Overloaded{
                                    [&](Cv<Mut, Place>& p) { fn(p); },
                                    [&](Cv<Mut, SpreadPlace>& s) { fn(s.place); },
                                    [](Cv<Mut, Hole>&) {},
                                },
                                element);
                   }
                 },
                 [](auto& fn, Cv<Mut, JsxFragment>& v) {
                   for (auto& child : v.children) fn(child);
                 },
                 NONE(RegExpLiteral),
                 NONE(MetaProperty),
                 [](auto& fn, Cv<Mut, PropertyStore>& v) {
                   fn(v.object);
                   fn(v.value);
                 },
                 [](auto& fn, Cv<Mut, PropertyLoad>& v) { fn(v.object); },
                 [](auto& fn, Cv<Mut, PropertyDelete>& v) { fn(v.object); },
                 [](auto& fn, Cv<Mut, ComputedStore>& v) {
                   fn(v.object);
                   fn(v.property);
                   fn(v.value);
                 },
                 [](auto& fn, Cv<Mut, ComputedLoad>& v) {
                   fn(v.object);
                   fn(v.property);
                 },
                 [](auto& fn, Cv<Mut, ComputedDelete>& v) {
                   fn(v.object);
                   fn(v.property);
                 },
                 NONE(LoadGlobal),
                 [](auto& fn, Cv<Mut, StoreGlobal>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, FunctionExpression>& v) { fn.context_of(v.lowered_func); },
                 [](auto& fn, Cv<Mut, TaggedTemplateExpression>& v) { fn(v.tag); },
                 [](auto& fn, Cv<Mut, TemplateLiteral>& v) {
                   for (auto& sub : v.subexprs) fn(sub);
                 },
                 [](auto& fn, Cv<Mut, Await>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, GetIterator>& v) { fn(v.collection); },
                 [](auto& fn, Cv<Mut, IteratorNext>& v) {
                   fn(v.iterator);
                   fn(v.collection);
                 },
                 [](auto& fn, Cv<Mut, NextPropertyOf>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, PrefixUpdate>& v) { fn(v.value); },
                 [](auto& fn, Cv<Mut, PostfixUpdate>& v) { fn(v.value); },
                 NONE(Debugger),
                 [](auto& fn, Cv<Mut, StartMemoize>& v) {
                   if (!v.deps) return;
                   for (auto& dep : *v.deps) {
                     if (auto* local = std::get_if<ManualMemoNamedLocal>(&dep.root)) fn(local->value);
                   }
                 },
                 [](auto& fn, Cv<Mut, FinishMemoize>& v) { fn(v.decl); },
                 NONE(UnsupportedNode),
             },
             value);
  if (operands.failure) return std::unexpected(std::move(*operands.failure));
  return {};
}

// The general walk kept out of line, so the common kinds' path above it sets up no frame of its own.
template <bool Mut>
[[gnu::noinline]] CompilerResult<void> general_value_operands(Cv<Mut, InstructionValue>& value,
                                                              Cv<Mut, FunctionArena>& functions,
                                                              support::FunctionRef<void(Cv<Mut, Place>&)> fn) {
  return value_operands<Mut>(value, functions, fn);
}

template <bool Mut, class Fn>
void terminal_operands(Cv<Mut, Terminal>& terminal, Fn& fn) {
  using namespace terminals;
  visit_with(fn,
             support::Overloaded{
                 [](auto& fn, Cv<Mut, If>& t) { fn(t.test); },
                 [](auto& fn, Cv<Mut, Branch>& t) { fn(t.test); },
                 [](auto& fn, Cv<Mut, Switch>& t) {
                   fn(t.test);
                   for (auto& c : t.cases) {
                     if (c.test) fn(*c.test);
                   }
                 },
                 [](auto& fn, Cv<Mut, Return>& t) { fn(t.value); },
                 [](auto& fn, Cv<Mut, Throw>& t) { fn(t.value); },
                 [](auto& fn, Cv<Mut, Try>& t) {
                   if (t.handler_binding) fn(*t.handler_binding);
                 },
                 NONE(Unsupported),
                 NONE(Unreachable),
                 NONE(Goto),
                 NONE(DoWhile),
                 NONE(While),
                 NONE(For),
                 NONE(ForOf),
                 NONE(ForIn),
                 NONE(Logical),
                 NONE(Ternary),
                 NONE(Optional),
                 NONE(Label),
                 NONE(Sequence),
                 NONE(MaybeThrow),
                 NONE(Scope),
                 NONE(PrunedScope),
             },
             terminal);
}

// With `all`, every block the terminal names; otherwise only those control enters directly.
template <bool Mut, class Fn>
void terminal_successors(Cv<Mut, Terminal>& terminal, bool all, Fn& fn) {
  using namespace terminals;
  struct Successors {
    Fn& fn;
    bool all;
    void operator()(Cv<Mut, BlockId>& block) { fn(block); }
  };
  Successors successors{fn, all};
  visit_with(successors,
             support::Overloaded{
                 NONE(Unsupported),
                 NONE(Unreachable),
                 NONE(Throw),
                 NONE(Return),
                 [](auto& fn, Cv<Mut, Goto>& t) { fn(t.block); },
                 [](auto& fn, Cv<Mut, If>& t) {
                   fn(t.consequent);
                   fn(t.alternate);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Branch>& t) {
                   fn(t.consequent);
                   fn(t.alternate);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Switch>& t) {
                   for (auto& c : t.cases) fn(c.block);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, DoWhile>& t) {
                   fn(t.loop_block);
                   if (!fn.all) return;
                   fn(t.test);
                   fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, While>& t) {
                   fn(t.test);
                   if (!fn.all) return;
                   fn(t.loop_block);
                   fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, For>& t) {
                   fn(t.init);
                   if (!fn.all) return;
                   fn(t.test);
                   if (t.update) fn(*t.update);
                   fn(t.loop_block);
                   fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, ForOf>& t) {
                   fn(t.init);
                   if (!fn.all) return;
                   fn(t.test);
                   fn(t.loop_block);
                   fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, ForIn>& t) {
                   fn(t.init);
                   if (!fn.all) return;
                   fn(t.loop_block);
                   fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Logical>& t) {
                   fn(t.test);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Ternary>& t) {
                   fn(t.test);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Optional>& t) {
                   fn(t.test);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Label>& t) {
                   fn(t.block);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Sequence>& t) {
                   fn(t.block);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, MaybeThrow>& t) {
                   fn(t.continuation);
                   if (t.handler) fn(*t.handler);
                 },
                 [](auto& fn, Cv<Mut, Try>& t) {
                   fn(t.block);
                   if (!fn.all) return;
                   fn(t.handler);
                   fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, Scope>& t) {
                   fn(t.block);
                   if (fn.all) fn(t.fallthrough);
                 },
                 [](auto& fn, Cv<Mut, PrunedScope>& t) {
                   fn(t.block);
                   if (fn.all) fn(t.fallthrough);
                 },
             },
             terminal);
}

#undef NONE

template <class T>
auto pusher(FunctionVector<T>& out) {
  return [&out](const T& item) { out.push_back(item); };
}

// A list sized by a first walk that only counts (`walk(counter)`), so that it is allocated once
// instead of grown through several allocations: most passes make these lists for every
// instruction.
template <class T, class Walk>
FunctionVector<T> reserved(std::size_t extra, Walk&& walk) {
  std::size_t count = extra;
  auto counter = [&count](const auto&) { ++count; };
  walk(counter);
  FunctionVector<T> out;
  out.reserve(count);
  return out;
}

}  // namespace

PlaceList each_instruction_lvalue(const Instruction& instruction) {
  auto out = reserved<Place>(1, [&](auto& count) { value_lvalues<false>(instruction.value, count); });
  out.push_back(instruction.lvalue);
  auto push = pusher(out);
  value_lvalues<false>(instruction.value, push);
  return out;
}

IdentifierIdList each_instruction_lvalue_ids(const Instruction& instruction) {
  auto out = reserved<IdentifierId>(1, [&](auto& count) { value_lvalues<false>(instruction.value, count); });
  out.push_back(instruction.lvalue.identifier);
  auto push = [&](const Place& place) { out.push_back(place.identifier); };
  value_lvalues<false>(instruction.value, push);
  return out;
}

void for_each_instruction_lvalue(const Instruction& instruction, support::FunctionRef<void(const Place&)> fn) {
  fn(instruction.lvalue);
  value_lvalues<false>(instruction.value, fn);
}

CompilerResult<void> try_each_instruction_lvalue(const Instruction& instruction,
                                                 support::FunctionRef<CompilerResult<void>(const Place&)> fn) {
  CompilerResult<void> result = fn(instruction.lvalue);
  auto step = [&](const Place& place) {
    if (result) result = fn(place);
  };
  value_lvalues<false>(instruction.value, step);
  return result;
}

PlaceList each_instruction_value_lvalue(const InstructionValue& value) {
  auto out = reserved<Place>(0, [&](auto& count) { value_lvalues<false>(value, count); });
  auto push = pusher(out);
  value_lvalues<false>(value, push);
  return out;
}

PlaceList each_pattern_operand(const Pattern& pattern) {
  auto out = reserved<Place>(0, [&](auto& count) { pattern_places<false>(pattern, count); });
  auto push = pusher(out);
  pattern_places<false>(pattern, push);
  return out;
}

void for_each_pattern_operand(const Pattern& pattern, support::FunctionRef<void(const Place&)> fn) {
  pattern_places<false>(pattern, fn);
}

CompilerResult<PlaceList> each_instruction_value_operand_with_functions(const InstructionValue& value,
                                                                        const FunctionArena& functions) {
  std::optional<CompilerError> failure;
  auto out = reserved<Place>(0, [&](auto& count) {
    if (auto r = value_operands<false>(value, functions, count); !r) failure = std::move(r.error());
  });
  if (failure) return std::unexpected(std::move(*failure));
  auto push = pusher(out);
  if (auto r = value_operands<false>(value, functions, push); !r) return std::unexpected(std::move(r.error()));
  return out;
}

CompilerResult<void> for_each_instruction_value_operand(const InstructionValue& value, const FunctionArena& functions,
                                                        support::FunctionRef<void(const Place&)> fn) {
  // Errors come from a nested function's arena slot, the only operands of their values, so a
  // failing value has handed nothing to `fn`.
  if (common_value_operands<false>(value, fn)) return {};
  return general_value_operands<false>(value, functions, fn);
}

void for_each_instruction_value_lvalue(const InstructionValue& value, support::FunctionRef<void(const Place&)> fn) {
  value_lvalues<false>(value, fn);
}

PlaceList each_terminal_operand(const Terminal& terminal) {
  auto out = reserved<Place>(0, [&](auto& count) { terminal_operands<false>(terminal, count); });
  auto push = pusher(out);
  terminal_operands<false>(terminal, push);
  return out;
}

void for_each_terminal_operand(const Terminal& terminal, support::FunctionRef<void(const Place&)> fn) {
  terminal_operands<false>(terminal, fn);
}

CompilerResult<void> try_each_terminal_operand(const Terminal& terminal,
                                               support::FunctionRef<CompilerResult<void>(const Place&)> fn) {
  CompilerResult<void> result;
  auto step = [&](const Place& place) {
    if (result) result = fn(place);
  };
  terminal_operands<false>(terminal, step);
  return result;
}

BlockIdList each_terminal_successor(const Terminal& terminal) {
  auto out = reserved<BlockId>(0, [&](auto& count) { terminal_successors<false>(terminal, false, count); });
  auto push = pusher(out);
  terminal_successors<false>(terminal, false, push);
  return out;
}

void for_each_terminal_successor(const Terminal& terminal, support::FunctionRef<void(BlockId)> fn) {
  terminal_successors<false>(terminal, false, fn);
}

BlockIdList each_terminal_all_successors(const Terminal& terminal) {
  auto out = reserved<BlockId>(0, [&](auto& count) { terminal_successors<false>(terminal, true, count); });
  auto push = pusher(out);
  terminal_successors<false>(terminal, true, push);
  return out;
}

void for_each_instruction_lvalue_mut(Instruction& instruction, PlaceFn fn) {
  fn(instruction.lvalue);
  value_lvalues<true>(instruction.value, fn);
}

void for_each_instruction_value_lvalue_mut(InstructionValue& value, PlaceFn fn) { value_lvalues<true>(value, fn); }

void for_each_pattern_operand_mut(Pattern& pattern, PlaceFn fn) { pattern_places<true>(pattern, fn); }

CompilerResult<void> for_each_instruction_value_operand_mut(InstructionValue& value, FunctionArena& functions,
                                                            PlaceFn fn) {
  if (common_value_operands<true>(value, fn)) return {};
  return general_value_operands<true>(value, functions, fn);
}

void for_each_terminal_operand_mut(Terminal& terminal, PlaceFn fn) { terminal_operands<true>(terminal, fn); }

void for_each_terminal_successor_mut(Terminal& terminal, BlockFn fn) { terminal_successors<true>(terminal, false, fn); }

void for_each_terminal_all_successors_mut(Terminal& terminal, BlockFn fn) {
  terminal_successors<true>(terminal, true, fn);
}

std::optional<BlockId> terminal_fallthrough(const Terminal& terminal) {
  return std::visit(
      [](const auto& term) -> std::optional<BlockId> {
        if constexpr (requires { term.fallthrough; }) {
          return term.fallthrough;
        } else {
          return std::nullopt;
        }
      },
      terminal);
}

CompilerResult<void> ScopeBlockTraversal::record_scopes(const BasicBlock& block) {
  if (auto it = block_infos.find(block.id); it != block_infos.end()) {
    if (it->second.kind == Kind::Begin) {
      active_scopes.push_back(it->second.scope);
    } else {
      if (active_scopes.empty() || active_scopes.back() != it->second.scope) {
        return zoruz_compiler_diagnostics::internal_failure(
            "Expected traversed block fallthrough to match top-most active scope");
      }
      active_scopes.pop_back();
    }
  }
  auto open = [&](ScopeId scope, BlockId inner, BlockId fallthrough, bool pruned) -> CompilerResult<void> {
    if (block_infos.contains(inner) || block_infos.contains(fallthrough)) {
      return zoruz_compiler_diagnostics::internal_failure("Expected unique scope blocks and fallthroughs");
    }
    block_infos.emplace(inner, ScopeBlockInfo{Kind::Begin, scope, pruned, fallthrough});
    block_infos.emplace(fallthrough, ScopeBlockInfo{Kind::End, scope, pruned, fallthrough});
    return {};
  };
  if (const auto* scope = std::get_if<terminals::Scope>(&block.terminal)) {
    return open(scope->scope, scope->block, scope->fallthrough, false);
  }
  if (const auto* pruned = std::get_if<terminals::PrunedScope>(&block.terminal)) {
    return open(pruned->scope, pruned->block, pruned->fallthrough, true);
  }
  return {};
}

bool ScopeBlockTraversal::is_scope_active(ScopeId scope) const {
  return std::find(active_scopes.begin(), active_scopes.end(), scope) != active_scopes.end();
}

}  // namespace zoruz_compiler_hir::visitors
