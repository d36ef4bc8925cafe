#include "zoruz_compiler/hir/visitors.h"

#include <algorithm>

namespace zoruz_compiler_hir::visitors {

using zoruz_compiler_diagnostics::CompilerError;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

#define NONE(T) [](const T&) {}

void push_argument_places(std::vector<Place>& out, const std::vector<CallArgument>& args) {
  for (const auto& arg : args) {
    std::visit(Overloaded{
                   [&](const Place& p) { out.push_back(p); },
                   [&](const SpreadPlace& s) { out.push_back(s.place); },
               },
               arg);
  }
}

}  // namespace

std::vector<Place> each_instruction_lvalue(const Instruction& instruction) {
  std::vector<Place> out{instruction.lvalue};
  auto rest = each_instruction_value_lvalue(instruction.value);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<IdentifierId> each_instruction_lvalue_ids(const Instruction& instruction) {
  std::vector<IdentifierId> out;
  for (const auto& place : each_instruction_lvalue(instruction)) out.push_back(place.identifier);
  return out;
}

std::vector<Place> each_instruction_value_lvalue(const InstructionValue& value) {
  using namespace values;
  std::vector<Place> out;
  std::visit(Overloaded{
                 [&](const DeclareLocal& v) { out.push_back(v.lvalue.place); },
                 [&](const DeclareContext& v) { out.push_back(v.lvalue.place); },
                 [&](const StoreLocal& v) { out.push_back(v.lvalue.place); },
                 [&](const StoreContext& v) { out.push_back(v.lvalue.place); },
                 [&](const Destructure& v) { out = each_pattern_operand(v.lvalue.pattern); },
                 [&](const PrefixUpdate& v) { out.push_back(v.lvalue); },
                 [&](const PostfixUpdate& v) { out.push_back(v.lvalue); },
                 NONE(LoadLocal), NONE(LoadContext), NONE(Primitive), NONE(JSXText), NONE(BinaryExpression),
                 NONE(NewExpression), NONE(CallExpression), NONE(MethodCall), NONE(UnaryExpression),
                 NONE(TypeCastExpression), NONE(JsxExpression), NONE(ObjectExpression), NONE(ObjectMethod),
                 NONE(ArrayExpression), NONE(JsxFragment), NONE(RegExpLiteral), NONE(MetaProperty),
                 NONE(PropertyStore), NONE(PropertyLoad), NONE(PropertyDelete), NONE(ComputedStore),
                 NONE(ComputedLoad), NONE(ComputedDelete), NONE(LoadGlobal), NONE(StoreGlobal),
                 NONE(FunctionExpression), NONE(TaggedTemplateExpression), NONE(TemplateLiteral), NONE(Await),
                 NONE(GetIterator), NONE(IteratorNext), NONE(NextPropertyOf), NONE(Debugger), NONE(StartMemoize),
                 NONE(FinishMemoize), NONE(UnsupportedNode),
             },
             value);
  return out;
}

std::vector<Place> each_pattern_operand(const Pattern& pattern) {
  std::vector<Place> out;
  std::visit(Overloaded{
                 [&](const ArrayPattern& p) {
                   for (const auto& item : p.items) {
                     std::visit(Overloaded{
                                    [&](const Place& place) { out.push_back(place); },
                                    [&](const SpreadPlace& s) { out.push_back(s.place); },
                                    [](const Hole&) {},
                                },
                                item);
                   }
                 },
                 [&](const ObjectPattern& p) {
                   for (const auto& entry : p.properties) {
                     std::visit(Overloaded{
                                    [&](const ObjectProperty& prop) { out.push_back(prop.place); },
                                    [&](const SpreadPlace& s) { out.push_back(s.place); },
                                },
                                entry);
                   }
                 },
             },
             pattern);
  return out;
}

CompilerResult<std::vector<Place>> each_instruction_value_operand_with_functions(const InstructionValue& value,
                                                                                 const FunctionArena& functions) {
  using namespace values;
  std::vector<Place> out;
  std::optional<CompilerError> failure;
  auto context_of = [&](FunctionId id) {
    auto fn = functions.get(id);
    if (!fn) {
      failure = std::move(fn.error());
      return;
    }
    out.insert(out.end(), (*fn)->context.begin(), (*fn)->context.end());
  };
  std::visit(
      Overloaded{
          [&](const LoadLocal& v) { out.push_back(v.place); },
          [&](const LoadContext& v) { out.push_back(v.place); },
          NONE(DeclareLocal),
          NONE(DeclareContext),
          [&](const StoreLocal& v) { out.push_back(v.value); },
          [&](const StoreContext& v) {
            out.push_back(v.lvalue.place);
            out.push_back(v.value);
          },
          [&](const Destructure& v) { out.push_back(v.value); },
          NONE(Primitive),
          NONE(JSXText),
          [&](const BinaryExpression& v) {
            out.push_back(v.left);
            out.push_back(v.right);
          },
          [&](const NewExpression& v) {
            out.push_back(v.callee);
            push_argument_places(out, v.args);
          },
          [&](const CallExpression& v) {
            out.push_back(v.callee);
            push_argument_places(out, v.args);
          },
          [&](const MethodCall& v) {
            out.push_back(v.receiver);
            out.push_back(v.property);
            push_argument_places(out, v.args);
          },
          [&](const UnaryExpression& v) { out.push_back(v.value); },
          [&](const TypeCastExpression& v) { out.push_back(v.value); },
          [&](const JsxExpression& v) {
            if (const auto* tag = std::get_if<Place>(&v.tag)) out.push_back(*tag);
            for (const auto& prop : v.props) {
              std::visit(Overloaded{
                             [&](const JsxNamedAttribute& a) { out.push_back(a.place); },
                             [&](const JsxSpreadAttribute& a) { out.push_back(a.argument); },
                         },
                         prop);
            }
            if (v.children) out.insert(out.end(), v.children->begin(), v.children->end());
          },
          [&](const ObjectExpression& v) {
            for (const auto& entry : v.properties) {
              std::visit(Overloaded{
                             [&](const ObjectProperty& prop) {
                               if (const auto* key = std::get_if<ObjectPropertyKeyComputed>(&prop.key)) {
                                 out.push_back(key->place);
                               }
                               out.push_back(prop.place);
                             },
                             [&](const SpreadPlace& s) { out.push_back(s.place); },
                         },
                         entry);
            }
          },
          [&](const ObjectMethod& v) { context_of(v.lowered_func); },
          [&](const ArrayExpression& v) {
            for (const auto& element : v.elements) {
              std::visit(Overloaded{
                             [&](const Place& p) { out.push_back(p); },
                             [&](const SpreadPlace& s) { out.push_back(s.place); },
                             [](const Hole&) {},
                         },
                         element);
            }
          },
          [&](const JsxFragment& v) { out.insert(out.end(), v.children.begin(), v.children.end()); },
          NONE(RegExpLiteral),
          NONE(MetaProperty),
          [&](const PropertyStore& v) {
            out.push_back(v.object);
            out.push_back(v.value);
          },
          [&](const PropertyLoad& v) { out.push_back(v.object); },
          [&](const PropertyDelete& v) { out.push_back(v.object); },
          [&](const ComputedStore& v) {
            out.push_back(v.object);
            out.push_back(v.property);
            out.push_back(v.value);
          },
          [&](const ComputedLoad& v) {
            out.push_back(v.object);
            out.push_back(v.property);
          },
          [&](const ComputedDelete& v) {
            out.push_back(v.object);
            out.push_back(v.property);
          },
          NONE(LoadGlobal),
          [&](const StoreGlobal& v) { out.push_back(v.value); },
          [&](const FunctionExpression& v) { context_of(v.lowered_func); },
          [&](const TaggedTemplateExpression& v) { out.push_back(v.tag); },
          [&](const TemplateLiteral& v) { out.insert(out.end(), v.subexprs.begin(), v.subexprs.end()); },
          [&](const Await& v) { out.push_back(v.value); },
          [&](const GetIterator& v) { out.push_back(v.collection); },
          [&](const IteratorNext& v) {
            out.push_back(v.iterator);
            out.push_back(v.collection);
          },
          [&](const NextPropertyOf& v) { out.push_back(v.value); },
          [&](const PrefixUpdate& v) { out.push_back(v.value); },
          [&](const PostfixUpdate& v) { out.push_back(v.value); },
          NONE(Debugger),
          [&](const StartMemoize& v) {
            if (!v.deps) return;
            for (const auto& dep : *v.deps) {
              if (const auto* local = std::get_if<ManualMemoNamedLocal>(&dep.root)) out.push_back(local->value);
            }
          },
          [&](const FinishMemoize& v) { out.push_back(v.decl); },
          NONE(UnsupportedNode),
      },
      value);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

std::vector<Place> each_terminal_operand(const Terminal& terminal) {
  using namespace terminals;
  std::vector<Place> out;
  std::visit(Overloaded{
                 [&](const If& t) { out.push_back(t.test); },
                 [&](const Branch& t) { out.push_back(t.test); },
                 [&](const Switch& t) {
                   out.push_back(t.test);
                   for (const auto& c : t.cases) {
                     if (c.test) out.push_back(*c.test);
                   }
                 },
                 [&](const Return& t) { out.push_back(t.value); },
                 [&](const Throw& t) { out.push_back(t.value); },
                 [&](const Try& t) {
                   if (t.handler_binding) out.push_back(*t.handler_binding);
                 },
                 NONE(Unsupported), NONE(Unreachable), NONE(Goto), NONE(DoWhile), NONE(While), NONE(For),
                 NONE(ForOf), NONE(ForIn), NONE(Logical), NONE(Ternary), NONE(Optional), NONE(Label),
                 NONE(Sequence), NONE(MaybeThrow), NONE(Scope), NONE(PrunedScope),
             },
             terminal);
  return out;
}

std::vector<BlockId> each_terminal_successor(const Terminal& terminal) {
  using namespace terminals;
  std::vector<BlockId> out;
  std::visit(Overloaded{
                 NONE(Unsupported), NONE(Unreachable), NONE(Throw), NONE(Return),
                 [&](const Goto& t) { out.push_back(t.block); },
                 [&](const If& t) { out = {t.consequent, t.alternate}; },
                 [&](const Branch& t) { out = {t.consequent, t.alternate}; },
                 [&](const Switch& t) {
                   for (const auto& c : t.cases) out.push_back(c.block);
                 },
                 [&](const DoWhile& t) { out.push_back(t.loop_block); },
                 [&](const While& t) { out.push_back(t.test); },
                 [&](const For& t) { out.push_back(t.init); },
                 [&](const ForOf& t) { out.push_back(t.init); },
                 [&](const ForIn& t) { out.push_back(t.init); },
                 [&](const Logical& t) { out.push_back(t.test); },
                 [&](const Ternary& t) { out.push_back(t.test); },
                 [&](const Optional& t) { out.push_back(t.test); },
                 [&](const Label& t) { out.push_back(t.block); },
                 [&](const Sequence& t) { out.push_back(t.block); },
                 [&](const MaybeThrow& t) {
                   out.push_back(t.continuation);
                   if (t.handler) out.push_back(*t.handler);
                 },
                 [&](const Try& t) { out.push_back(t.block); },
                 [&](const Scope& t) { out.push_back(t.block); },
                 [&](const PrunedScope& t) { out.push_back(t.block); },
             },
             terminal);
  return out;
}

std::vector<BlockId> each_terminal_all_successors(const Terminal& terminal) {
  using namespace terminals;
  std::vector<BlockId> out;
  std::visit(Overloaded{
                 NONE(Unsupported), NONE(Unreachable), NONE(Throw), NONE(Return),
                 [&](const Goto& t) { out.push_back(t.block); },
                 [&](const If& t) { out = {t.consequent, t.alternate, t.fallthrough}; },
                 [&](const Branch& t) { out = {t.consequent, t.alternate, t.fallthrough}; },
                 [&](const Switch& t) {
                   for (const auto& c : t.cases) out.push_back(c.block);
                   out.push_back(t.fallthrough);
                 },
                 [&](const DoWhile& t) { out = {t.loop_block, t.test, t.fallthrough}; },
                 [&](const While& t) { out = {t.test, t.loop_block, t.fallthrough}; },
                 [&](const For& t) {
                   out = {t.init, t.test};
                   if (t.update) out.push_back(*t.update);
                   out.push_back(t.loop_block);
                   out.push_back(t.fallthrough);
                 },
                 [&](const ForOf& t) { out = {t.init, t.test, t.loop_block, t.fallthrough}; },
                 [&](const ForIn& t) { out = {t.init, t.loop_block, t.fallthrough}; },
                 [&](const Logical& t) { out = {t.test, t.fallthrough}; },
                 [&](const Ternary& t) { out = {t.test, t.fallthrough}; },
                 [&](const Optional& t) { out = {t.test, t.fallthrough}; },
                 [&](const Label& t) { out = {t.block, t.fallthrough}; },
                 [&](const Sequence& t) { out = {t.block, t.fallthrough}; },
                 [&](const MaybeThrow& t) {
                   out.push_back(t.continuation);
                   if (t.handler) out.push_back(*t.handler);
                 },
                 [&](const Try& t) { out = {t.block, t.handler, t.fallthrough}; },
                 [&](const Scope& t) { out = {t.block, t.fallthrough}; },
                 [&](const PrunedScope& t) { out = {t.block, t.fallthrough}; },
             },
             terminal);
  return out;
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

#undef NONE

}  // namespace zoruz_compiler_hir::visitors
