// The printer's pieces, composed over one hand-built function with a nested function. The
// expected text follows the printer's templates; "@P" stands for the one-line form of a place of
// the already printed identifier 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/print.h"

namespace print_test_file {

namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
namespace print = zoruz_compiler_hir::print;
using hir::environment::Environment;
using hir::environment::EnvironmentConfig;

namespace {

using namespace hir::values;

// Builds a range from two line and column pairs; the third member of both ends stays empty. The
// printer shows the four numbers alone, so loc(1, 2, 1, 3) appears as 1:2-1:3 in the expected
// text.
hir::SourceLocation loc(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
  return hir::SourceLocation{{l1, c1, std::nullopt}, {l2, c2, std::nullopt}};
}

// The defaults are part of the expected text: a place made from an id alone prints as effect read,
// not reactive, location generated, which is what "@P" is replaced by. Changing a default here
// means changing that replacement and the texts in FirstAppearanceInFull.
hir::Place place(std::uint32_t id, hir::Effect effect = hir::Effect::Read, bool reactive = false,
                 std::optional<hir::SourceLocation> at = std::nullopt) {
  return hir::Place{hir::IdentifierId(id), effect, reactive, at};
}

// The effects that carry a diagnostic print its reason alone, so the category chosen here does not
// show in the output.
diag::CompilerDiagnostic diagnostic(std::string reason) {
  diag::CompilerDiagnostic out;
  out.category = diag::ErrorCategory::Immutability;
  out.reason = std::move(reason);
  return out;
}

// Replaces from left to right in its own copy of the text. `from` must not be empty: an empty
// string is found at any position, so the search would never run out.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, not at its start, so a `to` that contained `from`
  // would not be replaced again without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The environment: four identifiers, two scopes, one nested function and three recorded errors.
Environment make_environment() {
  // Ids are written as plain numbers from here on, in this function and in the lists of values and
  // effects, so the order in which identifiers, scopes and functions are added decides what those
  // numbers refer to.
  Environment env = Environment::with_config(EnvironmentConfig{});
  // Called for its effect only: it adds identifiers 0 to 3, each with a type of its own, which is
  // why types 0 and 1 can be filled in below. All four exist before the first reference into the
  // table is taken, and the lookups below are dereferenced without a check.
  for (int i = 0; i < 4; ++i) env.next_identifier_id();
  auto& x = **env.identifiers.get(hir::IdentifierId(0));
  x.name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "x"};
  x.mutable_range.start = hir::EvaluationOrder(1);
  x.mutable_range.end = hir::EvaluationOrder(5);
  // Only the id is stored. The scope itself is pushed further down and must be there by the time
  // the identifier is printed, or the output would be the short Scope(0).
  x.scope = hir::ScopeId(0);
  // The identifier and a place that refers to it have separate locations, printed on separate
  // lines; the first value printed happens to give its place this same range.
  x.loc = loc(1, 2, 1, 3);
  **env.types.get(hir::TypeId(0)) = hir::Type::function("BuiltInArray", hir::Type::object(std::nullopt), true);

  // The type of this identifier is a phi whose operands show how types print inside one line: a
  // variable as Type(3), a literal property name as quoted text, even for the number 1.5, and a
  // computed one as computed(Primitive).
  auto& t1 = **env.identifiers.get(hir::IdentifierId(1));
  t1.name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted, "t1"};
  // The same scope as x. As x is printed first and shows the scope in full, this second mention
  // comes out as Scope(0).
  t1.scope = hir::ScopeId(0);
  **env.types.get(hir::TypeId(1)) = hir::PhiType{{
      hir::Type::primitive(),
      hir::Type::poly(),
      hir::ObjectMethodType{},
      hir::PropertyType{hir::Type::object("S"), "o", hir::PropertyNameLiteral{{std::string("p")}}},
      hir::PropertyType{hir::Type::var(hir::TypeId(3)), "o", hir::PropertyNameComputed{hir::Type::primitive()}},
      hir::PropertyType{hir::Type::poly(), "n", hir::PropertyNameLiteral{{1.5}}},
  }};

  // Left without a name, so that the output has a "name: null" line.
  auto& t2 = **env.identifiers.get(hir::IdentifierId(2));
  // Only scopes 0 and 1 are pushed below, so this id leads nowhere and prints as Scope(7) although
  // it is its first mention.
  t2.scope = hir::ScopeId(7);
  // Replaces the type id the identifier was created with by one that is not set up here; the
  // output falls back to the bare id, Type(50).
  t2.type = hir::TypeId(50);

  auto& y = **env.identifiers.get(hir::IdentifierId(3));
  y.name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "y"};
  // The sparse scope, first mentioned here and so printed in full: empty dependencies,
  // declarations and reassignments leave a heading with nothing under it, while merged prints as
  // [] and the early return as null.
  y.scope = hir::ScopeId(1);

  hir::ReactiveScope outer;
  outer.id = hir::ScopeId(0);
  // The third number is not printed; the expected line is "range: [1:9]".
  outer.range = {hir::EvaluationOrder(1), hir::EvaluationOrder(9), 10};
  // A path entry holds a name, whether the access is optional, and a location. "a" with false
  // gives ".a" and "b" with true gives "?.b", so the first path reads ".a?.b". The second
  // dependency has no entries and prints an empty quoted path.
  outer.dependencies = {
      {hir::IdentifierId(1),
       true,
       {{{std::string("a")}, false, std::nullopt}, {{std::string("b")}, true, std::nullopt}},
       std::nullopt},
      {hir::IdentifierId(2), false, {}, std::nullopt},
  };
  // Identifier 1 goes in before identifier 0 on purpose of the check: the expected text lists 1
  // first, so declarations must print in the order of insertion, not sorted by id.
  outer.declarations.insert({hir::IdentifierId(1), {hir::IdentifierId(1), hir::ScopeId(0)}});
  outer.declarations.insert({hir::IdentifierId(0), {hir::IdentifierId(0), hir::ScopeId(0)}});
  outer.reassignments = {hir::IdentifierId(2)};
  outer.early_return_value = hir::ReactiveScopeEarlyReturn{hir::IdentifierId(2), std::nullopt, hir::BlockId(3)};
  // Merged scopes print as bare numbers, so these two ids need no scope behind them.
  outer.merged = {hir::ScopeId(4), hir::ScopeId(5)};
  outer.loc = loc(2, 0, 9, 1);
  // Scopes are pushed in the order of their ids, outer as 0 and inner as 1, so that an id and its
  // position in the table agree.
  env.scopes.push(outer);
  hir::ReactiveScope inner;
  inner.id = hir::ScopeId(1);
  inner.range = {hir::EvaluationOrder(3), hir::EvaluationOrder(4), 11};
  env.scopes.push(inner);

  hir::HirFunction nested;
  nested.id = "inner";
  // The callback in GoldenFunction prints the values of these instructions and leaves out their
  // order numbers and target places. Debugger and, below, ImportDefault occur only here, not in
  // values_to_print.
  nested.instructions.push_back({hir::EvaluationOrder(1), place(0), Debugger{}, std::nullopt, std::nullopt});
  nested.instructions.push_back({hir::EvaluationOrder(2), place(0), LoadGlobal{hir::binding::ImportDefault{"d", "m"}},
                                 std::nullopt, std::nullopt});
  // The first function pushed, and so the one that FunctionId(0) names in the object methods and
  // the function expression.
  env.functions.push(nested);

  diag::CompilerErrorDetail todo;
  todo.category = diag::ErrorCategory::Todo;
  todo.reason = std::string("say \"hi\"\n\t") + '\0' + " it's \x01 \xc3\xa9\x7f";
  todo.description = "d\\";
  todo.loc = loc(6, 1, 6, 2);
  env.errors.push_error_detail(todo);
  diag::CompilerDiagnostic memo;
  memo.category = diag::ErrorCategory::PreserveManualMemo;
  memo.reason = "r";
  // A diagnostic has its locations in its details. The hint has none and the first error detail
  // has an empty one, so the printed location, 7:0-7:3, comes from the third detail.
  memo.details = {diag::DiagnosticHintDetail{"h"},
                  diag::DiagnosticErrorDetail{std::nullopt, "no location", std::nullopt},
                  diag::DiagnosticErrorDetail{loc(7, 0, 7, 3), "here", std::nullopt}};
  env.errors.push_diagnostic(memo);
  // Has neither description nor location. Both print as null here, whereas a missing location
  // elsewhere in the output prints as "generated".
  diag::CompilerErrorDetail invariant;
  invariant.category = diag::ErrorCategory::Invariant;
  invariant.reason = "\r";
  // Pushed last and printed as [2]: both kinds of error share one list, numbered in the order they
  // were pushed.
  env.errors.push_error_detail(invariant);
  return env;
}

// The order is part of the test. The first four values mention identifiers 0 to 3 for the first
// time, one each, and so print them in full; whatever follows gets the one-line form. Moving one
// of the four, or putting another value before them, shifts the long blocks in the expected text.
std::vector<hir::InstructionValue> values_to_print() {
  // Shared by most of the values below. It can print as "@P" only because the first LoadLocal has
  // already shown identifier 0 in full.
  const hir::Place p = place(0);
  // Holds the three kinds of entry an object pattern prints here: a property under a string key, a
  // method under an identifier key, and a spread.
  hir::ObjectPattern object_pattern{
      {hir::ObjectProperty{hir::ObjectPropertyKeyString{"k"}, hir::ObjectPropertyType::Property, p},
       hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"m"}, hir::ObjectPropertyType::Method, p},
       hir::SpreadPlace{p}},
      std::nullopt};
  // Some values are chosen for how their text comes out. The number 1e21 prints as 1e+21, and
  // property 0.0 as "0". The regular expression pattern is quoted without escaping, so a+\d keeps
  // its single backslash, while the raw text of a template is escaped and its backslash doubles.
  // In the second memo dependency, an optional "b" followed by 0.0 gives Global("g")?.b.0.
  return {
      LoadLocal{place(0, hir::Effect::Freeze, true, loc(1, 2, 1, 3))},
      LoadContext{place(1, hir::Effect::Capture)},
      DeclareLocal{{place(2, hir::Effect::Unknown), hir::InstructionKind::Let}, "TSStringKeyword"},
      DeclareContext{{place(3), hir::InstructionKind::HoistedLet}},
      StoreLocal{{p, hir::InstructionKind::Const}, p, std::nullopt},
      StoreContext{{p, hir::InstructionKind::Reassign}, p},
      Destructure{{hir::ArrayPattern{{p, hir::SpreadPlace{p}, hir::Hole{}}}, hir::InstructionKind::Catch}, p},
      Destructure{{object_pattern, hir::InstructionKind::HoistedConst}, p},
      Primitive{hir::NullValue{}},
      Primitive{hir::UndefinedValue{}},
      Primitive{true},
      Primitive{1e21},
      Primitive{std::string("q\"\n"), loc(4, 0, 4, 5)},
      JSXText{"a\tb\x0b\xc3\xa9\\\b\f\r\x01"},
      BinaryExpression{hir::BinaryOperator::UnsignedShiftRight, p, p},
      NewExpression{p, {p, hir::SpreadPlace{p}}},
      CallExpression{p, {}},
      MethodCall{p, p, {p}},
      UnaryExpression{hir::UnaryOperator::TypeOf, p},
      TypeCastExpression{p, hir::Type::primitive(), std::string("TSNumberKeyword"), std::string("as")},
      JsxExpression{p, {hir::JsxNamedAttribute{"a", p}, hir::JsxSpreadAttribute{p}}, std::vector{p}, loc(5, 0, 5, 4)},
      JsxExpression{hir::JsxBuiltinTag{"div"}, {}, std::nullopt},
      ObjectExpression{{hir::ObjectProperty{hir::ObjectPropertyKeyComputed{p}, hir::ObjectPropertyType::Property, p},
                        hir::ObjectProperty{hir::ObjectPropertyKeyNumber{2}, hir::ObjectPropertyType::Property, p},
                        hir::SpreadPlace{p}}},
      ObjectMethod{hir::FunctionId(0)},
      ObjectMethod{hir::FunctionId(0)},
      ArrayExpression{{p, hir::SpreadPlace{p}, hir::Hole{}}},
      JsxFragment{{p}},
      RegExpLiteral{"a+\\d", "gi"},
      MetaProperty{"import", "meta"},
      PropertyStore{p, hir::PropertyLiteral{std::string("x")}, p},
      PropertyLoad{p, {0.0}},
      PropertyDelete{p, {1.5}},
      ComputedStore{p, p, p},
      ComputedLoad{p, p},
      ComputedDelete{p, p},
      LoadGlobal{hir::binding::ImportSpecifier{"s", "m", "t"}},
      LoadGlobal{hir::binding::ImportNamespace{"ns", "m"}},
      LoadGlobal{hir::binding::ModuleLocal{"local"}},
      LoadGlobal{hir::binding::Global{"window"}},
      StoreGlobal{"g", p},
      FunctionExpression{"f", std::nullopt, hir::FunctionExpressionType::FunctionExpression, hir::FunctionId(0)},
      TaggedTemplateExpression{p, hir::TemplateQuasi{"a\\n", std::nullopt}},
      TemplateLiteral{{p}, {{"x", "x"}, {"\\u", std::nullopt}}},
      Await{p},
      GetIterator{p},
      IteratorNext{p, p},
      NextPropertyOf{p},
      PrefixUpdate{p, hir::UpdateOperator::Increment, p},
      PostfixUpdate{p, hir::UpdateOperator::Decrement, p},
      StartMemoize{1,
                   std::vector<hir::ManualMemoDependency>{
                       {hir::ManualMemoNamedLocal{p, true}, {{{std::string("a")}, false, std::nullopt}}, std::nullopt},
                       {hir::ManualMemoGlobal{"g"},
                        {{{std::string("b")}, true, std::nullopt}, {{0.0}, false, std::nullopt}},
                        std::nullopt}}},
      StartMemoize{2, std::nullopt},
      FinishMemoize{1, p, true},
      UnsupportedNode{},
      UnsupportedNode{"TS\"Enum\"", std::nullopt},
  };
}

// Effects print on one line with bare identifier numbers, so the effect, reactivity and location
// of their places do not show.
std::vector<hir::AliasingEffect> effects_to_print() {
  using namespace hir::aliasing;
  // The printed order differs from the order of the members: Capture{place(1), place(2)} holds the
  // source first but prints "into: 2, from: 1". Apply holds its result place last and prints it
  // first, and its arguments 2, spread 3 and hole become [2, ...3, hole].
  return {
      Freeze{place(0), hir::ValueReason::JsxCaptured},
      Mutate{place(1), std::nullopt},
      Mutate{place(1), hir::MutationReason::AssignCurrentProperty},
      MutateConditionally{place(2)},
      MutateTransitive{place(3)},
      MutateTransitiveConditionally{place(0)},
      Capture{place(1), place(2)},
      Alias{place(1), place(2)},
      MaybeAlias{place(1), place(2)},
      Assign{place(1), place(2)},
      Create{place(3), hir::ValueKind::MaybeFrozen, hir::ValueReason::HookReturn},
      CreateFrom{place(1), place(2)},
      ImmutableCapture{place(1), place(2)},
      Apply{place(0), place(1), true, {place(2), hir::SpreadPlace{place(3)}, hir::Hole{}}, place(0)},
      Apply{place(0), place(1), false, {}, place(0)},
      CreateFunction{{place(1), place(2)}, place(3)},
      MutateFrozen{place(0), diagnostic("can't \"mutate\"")},
      MutateGlobal{place(1), diagnostic("global\tx")},
      Impure{place(2), diagnostic("Date.now")},
      Render{place(3)},
  };
}

// A raw string, so a backslash followed by n stands for those two characters as the printer writes
// them, not for a line break. Spaces count. The text starts right after the parenthesis and ends
// without a newline, since the printer puts line breaks between lines only.
const char* const EXPECTED = R"TXT(LoadLocal {
  place: Place {
    identifier:
      Identifier {
        id: 0
        declarationId: 0
        name: { kind: "named", value: "x" }
        mutableRange: [1:5]
        scope: Scope {
          id: 0
          range: [1:9]
          dependencies:
            [0] { identifier: 1, reactive: true, path: ".a?.b" }
            [1] { identifier: 2, reactive: false, path: "" }
          declarations:
            1: { identifier: 1, scope: 0 }
            0: { identifier: 0, scope: 0 }
          reassignments:
            2
          earlyReturnValue:
            value: 2
            loc: generated
            label: bb3
          merged: [4, 5]
          loc: 2:0-9:1
        }
        type: Function { shapeId: "BuiltInArray", return: Object { shapeId: null }, isConstructor: true }
        loc: 1:2-1:3
      }
    effect: freeze
    reactive: true
    loc: 1:2-1:3
  }
  loc: generated
}
LoadContext {
  place: Place {
    identifier:
      Identifier {
        id: 1
        declarationId: 1
        name: { kind: "promoted", value: "t1" }
        mutableRange: [0:0]
        scope: Scope(0)
        type: Phi { operands: [Primitive, Poly, ObjectMethod, Property { objectType: Object { shapeId: "S" }, objectName: "o", propertyName: "p" }, Property { objectType: Type(3), objectName: "o", propertyName: computed(Primitive) }, Property { objectType: Poly, objectName: "n", propertyName: "1.5" }] }
        loc: generated
      }
    effect: capture
    reactive: false
    loc: generated
  }
  loc: generated
}
DeclareLocal {
  lvalue:
    kind: Let
    place: Place {
      identifier:
        Identifier {
          id: 2
          declarationId: 2
          name: null
          mutableRange: [0:0]
          scope: Scope(7)
          type: Type(50)
          loc: generated
        }
      effect: <unknown>
      reactive: false
      loc: generated
    }
  type: TSStringKeyword
  loc: generated
}
DeclareContext {
  lvalue:
    kind: HoistedLet
    place: Place {
      identifier:
        Identifier {
          id: 3
          declarationId: 3
          name: { kind: "named", value: "y" }
          mutableRange: [0:0]
          scope: Scope {
            id: 1
            range: [3:4]
            dependencies:
            declarations:
            reassignments:
            earlyReturnValue: null
            merged: []
            loc: generated
          }
          type: Type(3)
          loc: generated
        }
      effect: read
      reactive: false
      loc: generated
    }
  loc: generated
}
StoreLocal {
  lvalue:
    kind: Const
    place: @P
  value: @P
  type: null
  loc: generated
}
StoreContext {
  lvalue:
    kind: Reassign
    place: @P
  value: @P
  loc: generated
}
Destructure {
  lvalue:
    kind: Catch
    pattern: ArrayPattern {
      items:
        [0]: @P
        [1] Spread:
          place: @P
        [2] Hole
      loc: generated
    }
  value: @P
  loc: generated
}
Destructure {
  lvalue:
    kind: HoistedConst
    pattern: ObjectPattern {
      properties:
        [0] ObjectProperty {
          key: String("k")
          type: "property"
          place: @P
        }
        [1] ObjectProperty {
          key: Identifier("m")
          type: "method"
          place: @P
        }
        [2] Spread:
          place: @P
      loc: generated
    }
  value: @P
  loc: generated
}
Primitive { value: null, loc: generated }
Primitive { value: undefined, loc: generated }
Primitive { value: true, loc: generated }
Primitive { value: 1e+21, loc: generated }
Primitive { value: "q\"\n", loc: 4:0-4:5 }
JSXText { value: "a\tb\u000bé\\\b\f\r\u0001", loc: generated }
BinaryExpression {
  operator: ">>>"
  left: @P
  right: @P
  loc: generated
}
NewExpression {
  callee: @P
  args:
    [0]: @P
    [1] Spread:
      place: @P
  loc: generated
}
CallExpression {
  callee: @P
  args:
  loc: generated
}
MethodCall {
  receiver: @P
  property: @P
  args:
    [0]: @P
  loc: generated
}
UnaryExpression {
  operator: "typeof"
  value: @P
  loc: generated
}
TypeCastExpression {
  value: @P
  type: Primitive
  typeAnnotation: TSNumberKeyword
  typeAnnotationKind: "as"
  loc: generated
}
JsxExpression {
  tag: @P
  props:
    [0] JsxAttribute {
      name: "a"
      place: @P
    }
    [1] JsxSpreadAttribute:
      argument: @P
  children:
    [0]: @P
  openingLoc: 5:0-5:4
  closingLoc: generated
  loc: generated
}
JsxExpression {
  tag: BuiltinTag("div")
  props:
  children: null
  openingLoc: generated
  closingLoc: generated
  loc: generated
}
ObjectExpression {
  properties:
    [0] ObjectProperty {
      key: Computed(0)
      type: "property"
      place: @P
    }
    [1] ObjectProperty {
      key: Number(2)
      type: "property"
      place: @P
    }
    [2] Spread:
      place: @P
  loc: generated
}
ObjectMethod {
  loweredFunc:
  function inner {
    Debugger { loc: generated }
    LoadGlobal {
      binding: ImportDefault { name: "d", module: "m" }
      loc: generated
    }
  }
  loc: generated
}
ObjectMethod {
  loweredFunc:
    <function 0>
  loc: generated
}
ArrayExpression {
  elements:
    [0]: @P
    [1] Spread:
      place: @P
    [2] Hole
  loc: generated
}
JsxFragment {
  children:
    [0]: @P
  loc: generated
}
RegExpLiteral { pattern: "a+\d", flags: "gi", loc: generated }
MetaProperty { meta: "import", property: "meta", loc: generated }
PropertyStore {
  object: @P
  property: "x"
  value: @P
  loc: generated
}
PropertyLoad {
  object: @P
  property: "0"
  loc: generated
}
PropertyDelete {
  object: @P
  property: "1.5"
  loc: generated
}
ComputedStore {
  object: @P
  property: @P
  value: @P
  loc: generated
}
ComputedLoad {
  object: @P
  property: @P
  loc: generated
}
ComputedDelete {
  object: @P
  property: @P
  loc: generated
}
LoadGlobal {
  binding: ImportSpecifier { name: "s", module: "m", imported: "t" }
  loc: generated
}
LoadGlobal {
  binding: ImportNamespace { name: "ns", module: "m" }
  loc: generated
}
LoadGlobal {
  binding: ModuleLocal { name: "local" }
  loc: generated
}
LoadGlobal {
  binding: Global { name: "window" }
  loc: generated
}
StoreGlobal {
  name: "g"
  value: @P
  loc: generated
}
FunctionExpression {
  name: "f"
  nameHint: null
  type: "FunctionExpression"
  loweredFunc:
  function inner {
    Debugger { loc: generated }
    LoadGlobal {
      binding: ImportDefault { name: "d", module: "m" }
      loc: generated
    }
  }
  loc: generated
}
TaggedTemplateExpression {
  tag: @P
  raw: "a\\n"
  cooked: undefined
  loc: generated
}
TemplateLiteral {
  subexprs:
    [0]: @P
  quasis:
    [0] { raw: "x", cooked: "x" }
    [1] { raw: "\\u", cooked: undefined }
  loc: generated
}
Await {
  value: @P
  loc: generated
}
GetIterator {
  collection: @P
  loc: generated
}
IteratorNext {
  iterator: @P
  collection: @P
  loc: generated
}
NextPropertyOf {
  value: @P
  loc: generated
}
PrefixUpdate {
  lvalue: @P
  operation: "++"
  value: @P
  loc: generated
}
PostfixUpdate {
  lvalue: @P
  operation: "--"
  value: @P
  loc: generated
}
StartMemoize {
  manualMemoId: 1
  deps:
    [0] NamedLocal(0, constant=true).a
    [1] Global("g")?.b.0
  loc: generated
}
StartMemoize {
  manualMemoId: 2
  deps: null
  loc: generated
}
FinishMemoize {
  manualMemoId: 1
  decl: @P
  pruned: true
  loc: generated
}
UnsupportedNode { loc: generated }
UnsupportedNode { type: "TS\"Enum\"", loc: generated }
Freeze { value: 0, reason: jsx-captured }
Mutate { value: 1 }
Mutate { value: 1, reason: AssignCurrentProperty }
MutateConditionally { value: 2 }
MutateTransitive { value: 3 }
MutateTransitiveConditionally { value: 0 }
Capture { into: 2, from: 1 }
Alias { into: 2, from: 1 }
MaybeAlias { into: 2, from: 1 }
Assign { into: 2, from: 1 }
Create { into: 3, value: maybe-frozen, reason: hook-return }
CreateFrom { into: 2, from: 1 }
ImmutableCapture { into: 2, from: 1 }
Apply { into: 0, receiver: 0, function: 1, mutatesFunction: true, args: [2, ...3, hole] }
Apply { into: 0, receiver: 0, function: 1, mutatesFunction: false, args: [] }
CreateFunction { into: 3, captures: [1, 2] }
MutateFrozen { place: 0, reason: "can't \"mutate\"" }
MutateGlobal { place: 1, reason: "global\tx" }
Impure { place: 2, reason: "Date.now" }
Render { place: 3 }
Errors:
  [0] {
    severity: Hint
    reason: "say \"hi\"\n\t\0 it's \u{1} é\u{7f}"
    description: "d\\"
    category: Todo
    loc: 6:1-6:2
  }
  [1] {
    severity: Warning
    reason: "r"
    description: null
    category: PreserveManualMemo
    loc: 7:0-7:3
  }
  [2] {
    severity: Error
    reason: "\r"
    description: null
    category: Invariant
    loc: null
  }
Errors: [])TXT";

TEST(Printer, GoldenFunction) {
  Environment env = make_environment();
  // One formatter serves the whole test because it remembers which identifiers and scopes it has
  // shown. A second one would print identifier 0 in full again where "@P" is expected.
  print::PrintFormatter formatter(env);
  // The formatter calls this back for a function held by a value and passes itself in, so the body
  // lands in the same text at the current depth. That is why "function inner {" lines up with
  // "loweredFunc:".
  print::NestedPrinter nested = [&](print::PrintFormatter& f, const hir::HirFunction& fn) {
    f.line("function " + fn.id.value_or("<anonymous>") + " {");
    f.deeper();
    // No nested printer is handed on, so a function inside this one would print as a placeholder;
    // neither of its two instructions holds one.
    for (const auto& instruction : fn.instructions) f.format_instruction_value(instruction.value, nullptr);
    // Has to undo the deeper call before the closing brace is written, or the brace and all later
    // lines would be indented too far.
    f.shallower();
    f.line("}");
  };
  bool first_method = true;
  for (const auto& value : values_to_print()) {
    // The second ObjectMethod is printed without a nested printer.
    bool is_method = std::holds_alternative<ObjectMethod>(value);
    // The null pointer goes only to an ObjectMethod after the first: the first prints the body,
    // the second "<function 0>". The function expression later in the list is no ObjectMethod, so
    // it gets the callback and prints the body again.
    formatter.format_instruction_value(value, is_method && !first_method ? nullptr : &nested);
    // Cleared after the call, since the line above must still see true for the first method.
    if (is_method) first_method = false;
  }
  // format_effect returns its text and adds nothing to the output, so it is passed to line; the
  // value and error calls write for themselves.
  for (const auto& effect : effects_to_print()) formatter.line(formatter.format_effect(effect));
  formatter.format_errors(env.errors);
  // An error list with nothing in it prints on one line as "Errors: []", the last line of the
  // expected text.
  formatter.format_errors(diag::CompilerError{});
  // Done before comparing, so a mismatch is reported with the full place text rather than "@P".
  std::string expected =
      replace_all(EXPECTED, "@P", "Place { identifier: Identifier(0), effect: read, reactive: false, loc: generated }");
  EXPECT_EQ(formatter.text(), expected);
}

TEST(Printer, SmallTexts) {
  EXPECT_EQ(print::format_js_string("\t\x0b\xc3\xa9"), "\"\\t\\u000b\xc3\xa9\"");
  EXPECT_EQ(print::format_loc(std::nullopt), "generated");
  EXPECT_EQ(print::format_loc(loc(3, 4, 3, 17)), "3:4-3:17");
  // Double quotes and backslashes are escaped, the apostrophe is not.
  EXPECT_EQ(print::format_debug_string("it's \"q\"\\"), "\"it's \\\"q\\\"\\\\\"");
  // Bytes that are not UTF-8, a lone surrogate and a C1 control are escaped by code point.
  EXPECT_EQ(print::format_debug_string("\xff\xed\xa0\x80\xc2\x85\xc3\xa9"), "\"\\u{fffd}\\u{d800}\\u{85}\xc3\xa9\"");
  // The exact value is 1152921504606846976. The text has the shortest digits that read back as the
  // same double, filled up with zeros, as JavaScript prints numbers; it stays clear of an
  // exponent, unlike 1e21 above.
  EXPECT_EQ(print::format_primitive(hir::PrimitiveValue{std::ldexp(1.0, 60)}), "1152921504606847000");
  EXPECT_EQ(print::format_object_property_key(hir::ObjectPropertyKeyNumber{1.5}), "Number(1.5)");
}

// A fresh identifier's place printed twice: in full the first time, on one line after; a scope
// id no scope carries prints short even the first time.
TEST(Printer, FirstAppearanceInFull) {
  Environment env = Environment::with_config(EnvironmentConfig{});
  // Nothing is set on the identifier, so the expected text shows a new one's defaults: no name,
  // range [0:0], no scope, and a type that prints as its own id.
  hir::IdentifierId id = env.next_identifier_id();
  print::PrintFormatter formatter(env);
  formatter.format_place_field("a", place(id.value));
  formatter.format_place_field("b", place(id.value));
  // No scope was pushed into this environment, so id 9 cannot be looked up.
  formatter.format_scope_field("s", hir::ScopeId(9));
  EXPECT_EQ(formatter.text(),
            "a: Place {\n"
            "  identifier:\n"
            "    Identifier {\n"
            "      id: 0\n"
            "      declarationId: 0\n"
            "      name: null\n"
            "      mutableRange: [0:0]\n"
            "      scope: null\n"
            "      type: Type(0)\n"
            "      loc: generated\n"
            "    }\n"
            "  effect: read\n"
            "  reactive: false\n"
            "  loc: generated\n"
            "}\n"
            "b: Place { identifier: Identifier(0), effect: read, reactive: false, loc: generated }\n"
            "s: Scope(9)");
}

}  // namespace

}  // namespace print_test_file
