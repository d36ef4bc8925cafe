#pragma once
// An HIR instruction computes one value and writes it to its `lvalue` place. Its value is one of
// 43 kinds; values refer to identifiers only through places and to nested functions by id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/chunked_vector.h"
#include "support/json.h"
#include "zoruz_compiler/hir/aliasing_effect.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir {

enum class BinaryOperator : std::uint8_t {
  LooseEqual,
  LooseNotEqual,
  StrictEqual,
  StrictNotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  ShiftLeft,
  ShiftRight,
  UnsignedShiftRight,
  Add,
  Subtract,
  Multiply,
  Divide,
  Remainder,
  Exponent,
  BitwiseOr,
  BitwiseXor,
  BitwiseAnd,
  In,
  InstanceOf,
};
enum class UnaryOperator : std::uint8_t { Minus, Plus, Not, BitwiseNot, TypeOf, Void };
enum class UpdateOperator : std::uint8_t { Increment, Decrement };

// The operators' source texts: "===", "instanceof", "typeof", "++", ...
std::string_view display(BinaryOperator op);
std::string_view display(UnaryOperator op);
std::string_view display(UpdateOperator op);

// The target of a declaration or store.
struct LValue {
  Place place{};
  InstructionKind kind = InstructionKind::Const;
  friend bool operator==(const LValue&, const LValue&) = default;
};

enum class ObjectPropertyType : std::uint8_t { Property, Method };
// "property" or "method".
std::string_view display(ObjectPropertyType type);

struct ObjectPropertyKeyString {
  std::string name{};
  friend bool operator==(const ObjectPropertyKeyString&, const ObjectPropertyKeyString&) = default;
};
struct ObjectPropertyKeyIdentifier {
  std::string name{};
  friend bool operator==(const ObjectPropertyKeyIdentifier&, const ObjectPropertyKeyIdentifier&) = default;
};
struct ObjectPropertyKeyComputed {
  Place place{};
  friend bool operator==(const ObjectPropertyKeyComputed&, const ObjectPropertyKeyComputed&) = default;
};
struct ObjectPropertyKeyNumber {
  double value = 0;
  friend bool operator==(const ObjectPropertyKeyNumber&, const ObjectPropertyKeyNumber&) = default;
};
using ObjectPropertyKey = std::variant<ObjectPropertyKeyString, ObjectPropertyKeyIdentifier, ObjectPropertyKeyComputed,
                                       ObjectPropertyKeyNumber>;

struct ObjectProperty {
  ObjectPropertyKey key{};
  ObjectPropertyType type = ObjectPropertyType::Property;
  Place place{};
  friend bool operator==(const ObjectProperty&, const ObjectProperty&) = default;
};

using ObjectPropertyOrSpread = std::variant<ObjectProperty, SpreadPlace>;

struct ArrayPattern {
  std::vector<ArrayElement> items{};
  Loc loc{};
  friend bool operator==(const ArrayPattern&, const ArrayPattern&) = default;
};
struct ObjectPattern {
  std::vector<ObjectPropertyOrSpread> properties{};
  Loc loc{};
  friend bool operator==(const ObjectPattern&, const ObjectPattern&) = default;
};
using Pattern = std::variant<ArrayPattern, ObjectPattern>;

struct LValuePattern {
  Pattern pattern{};
  InstructionKind kind = InstructionKind::Const;
  friend bool operator==(const LValuePattern&, const LValuePattern&) = default;
};

// An argument of a call, or a parameter of a function: a place or a spread (rest) of one.
using CallArgument = std::variant<Place, SpreadPlace>;

// The tag's name sits in a cell of its own so the tag stays as small as a place.
struct JsxBuiltinTag {
  ValueBox<std::string> name{};
  friend bool operator==(const JsxBuiltinTag&, const JsxBuiltinTag&) = default;
};
using JsxTag = std::variant<Place, JsxBuiltinTag>;

struct JsxNamedAttribute {
  std::string name{};
  Place place{};
  friend bool operator==(const JsxNamedAttribute&, const JsxNamedAttribute&) = default;
};
struct JsxSpreadAttribute {
  Place argument{};
  friend bool operator==(const JsxSpreadAttribute&, const JsxSpreadAttribute&) = default;
};
using JsxAttribute = std::variant<JsxNamedAttribute, JsxSpreadAttribute>;

struct TemplateQuasi {
  std::string raw{};
  std::optional<std::string> cooked{};
  friend bool operator==(const TemplateQuasi&, const TemplateQuasi&) = default;
};

struct NullValue {
  friend bool operator==(const NullValue&, const NullValue&) = default;
};
struct UndefinedValue {
  friend bool operator==(const UndefinedValue&, const UndefinedValue&) = default;
};
// Null, undefined, a boolean, a number or a string.
using PrimitiveValue = std::variant<NullValue, UndefinedValue, bool, double, std::string>;

enum class FunctionExpressionType : std::uint8_t { ArrowFunctionExpression, FunctionExpression, FunctionDeclaration };
std::string_view display(FunctionExpressionType type);

namespace binding {
struct ImportDefault {
  std::string name{};
  std::string module{};
  friend bool operator==(const ImportDefault&, const ImportDefault&) = default;
};
struct ImportSpecifier {
  std::string name{};
  std::string module{};
  std::string imported{};
  friend bool operator==(const ImportSpecifier&, const ImportSpecifier&) = default;
};
struct ImportNamespace {
  std::string name{};
  std::string module{};
  friend bool operator==(const ImportNamespace&, const ImportNamespace&) = default;
};
struct ModuleLocal {
  std::string name{};
  friend bool operator==(const ModuleLocal&, const ModuleLocal&) = default;
};
struct Global {
  std::string name{};
  friend bool operator==(const Global&, const Global&) = default;
};
}  // namespace binding

// What a `LoadGlobal` reads.
using NonLocalBinding = std::variant<binding::ImportDefault, binding::ImportSpecifier, binding::ImportNamespace,
                                     binding::ModuleLocal, binding::Global>;
// The binding's local name.
const std::string& binding_name(const NonLocalBinding& binding);
inline const std::string& binding_name(const ValueBox<NonLocalBinding>& binding) { return binding_name(*binding); }

struct ManualMemoNamedLocal {
  Place value{};
  bool constant = false;
  friend bool operator==(const ManualMemoNamedLocal&, const ManualMemoNamedLocal&) = default;
};
struct ManualMemoGlobal {
  std::string identifier_name{};
  friend bool operator==(const ManualMemoGlobal&, const ManualMemoGlobal&) = default;
};
using ManualMemoDependencyRoot = std::variant<ManualMemoNamedLocal, ManualMemoGlobal>;

struct ManualMemoDependency {
  ManualMemoDependencyRoot root{};
  std::vector<DependencyPathEntry> path{};
  Loc loc{};
  friend bool operator==(const ManualMemoDependency&, const ManualMemoDependency&) = default;
};

namespace values {
using zoruz_compiler_hir::Loc;

struct LoadLocal {
  Place place{};
  Loc loc{};
  friend bool operator==(const LoadLocal&, const LoadLocal&) = default;
};
struct LoadContext {
  Place place{};
  Loc loc{};
  friend bool operator==(const LoadContext&, const LoadContext&) = default;
};
// Annotations are rare; held in a cell they keep the value small.
struct DeclareLocal {
  LValue lvalue{};
  OptionalBox<std::string> type_annotation{};
  Loc loc{};
  friend bool operator==(const DeclareLocal&, const DeclareLocal&) = default;
};
struct DeclareContext {
  LValue lvalue{};
  Loc loc{};
  friend bool operator==(const DeclareContext&, const DeclareContext&) = default;
};
struct StoreLocal {
  LValue lvalue{};
  Place value{};
  OptionalBox<std::string> type_annotation{};
  Loc loc{};
  friend bool operator==(const StoreLocal&, const StoreLocal&) = default;
};
struct StoreContext {
  LValue lvalue{};
  Place value{};
  Loc loc{};
  friend bool operator==(const StoreContext&, const StoreContext&) = default;
};
struct Destructure {
  LValuePattern lvalue{};
  Place value{};
  Loc loc{};
  friend bool operator==(const Destructure&, const Destructure&) = default;
};
struct Primitive {
  PrimitiveValue value{};
  Loc loc{};
  friend bool operator==(const Primitive&, const Primitive&) = default;
};
struct JSXText {
  std::string value{};
  Loc loc{};
  friend bool operator==(const JSXText&, const JSXText&) = default;
};
struct BinaryExpression {
  BinaryOperator op = BinaryOperator::Add;
  Place left{};
  Place right{};
  Loc loc{};
  friend bool operator==(const BinaryExpression&, const BinaryExpression&) = default;
};
struct NewExpression {
  Place callee{};
  std::vector<CallArgument> args{};
  Loc loc{};
  friend bool operator==(const NewExpression&, const NewExpression&) = default;
};
struct CallExpression {
  Place callee{};
  std::vector<CallArgument> args{};
  Loc loc{};
  friend bool operator==(const CallExpression&, const CallExpression&) = default;
};
struct MethodCall {
  Place receiver{};
  Place property{};
  std::vector<CallArgument> args{};
  Loc loc{};
  friend bool operator==(const MethodCall&, const MethodCall&) = default;
};
struct UnaryExpression {
  UnaryOperator op = UnaryOperator::Not;
  Place value{};
  Loc loc{};
  friend bool operator==(const UnaryExpression&, const UnaryExpression&) = default;
};
// The annotation's parts are held in cells of their own: casts are rare, and held in place they
// made every instruction value as large as a cast.
struct TypeCastExpression {
  Place value{};
  Type type{};
  OptionalBox<std::string> type_annotation_name{};
  OptionalBox<std::string> type_annotation_kind;  // "cast", "as" or "satisfies"
  OptionalBox<support::json::Value> type_annotation{};
  Loc loc{};
  friend bool operator==(const TypeCastExpression&, const TypeCastExpression&) = default;
};
struct JsxExpression {
  JsxTag tag{};
  std::vector<JsxAttribute> props{};
  OptionalBox<std::vector<Place>> children{};
  Loc opening_loc{};
  Loc closing_loc{};
  Loc loc{};
  friend bool operator==(const JsxExpression&, const JsxExpression&) = default;
};
struct ObjectExpression {
  std::vector<ObjectPropertyOrSpread> properties{};
  Loc loc{};
  friend bool operator==(const ObjectExpression&, const ObjectExpression&) = default;
};
struct ObjectMethod {
  FunctionId lowered_func{};
  Loc loc{};
  friend bool operator==(const ObjectMethod&, const ObjectMethod&) = default;
};
struct ArrayExpression {
  std::vector<ArrayElement> elements{};
  Loc loc{};
  friend bool operator==(const ArrayExpression&, const ArrayExpression&) = default;
};
struct JsxFragment {
  std::vector<Place> children{};
  Loc loc{};
  friend bool operator==(const JsxFragment&, const JsxFragment&) = default;
};
// The rare kinds with two strings hold the second in a cell of its own.
struct RegExpLiteral {
  std::string pattern{};
  ValueBox<std::string> flags{};
  Loc loc{};
  friend bool operator==(const RegExpLiteral&, const RegExpLiteral&) = default;
};
struct MetaProperty {
  std::string meta{};
  ValueBox<std::string> property{};
  Loc loc{};
  friend bool operator==(const MetaProperty&, const MetaProperty&) = default;
};
// Stores are rarer than loads: the literal (a string or a number, 40 bytes) sits in a cell.
struct PropertyStore {
  Place object{};
  ValueBox<PropertyLiteral> property{};
  Place value{};
  Loc loc{};
  friend bool operator==(const PropertyStore&, const PropertyStore&) = default;
};
struct PropertyLoad {
  Place object{};
  PropertyLiteral property{};
  Loc loc{};
  friend bool operator==(const PropertyLoad&, const PropertyLoad&) = default;
};
struct PropertyDelete {
  Place object{};
  PropertyLiteral property{};
  Loc loc{};
  friend bool operator==(const PropertyDelete&, const PropertyDelete&) = default;
};
struct ComputedStore {
  Place object{};
  Place property{};
  Place value{};
  Loc loc{};
  friend bool operator==(const ComputedStore&, const ComputedStore&) = default;
};
struct ComputedLoad {
  Place object{};
  Place property{};
  Loc loc{};
  friend bool operator==(const ComputedLoad&, const ComputedLoad&) = default;
};
struct ComputedDelete {
  Place object{};
  Place property{};
  Loc loc{};
  friend bool operator==(const ComputedDelete&, const ComputedDelete&) = default;
};
// The binding (up to three strings) sits in a cell: held in place it made every value as large.
struct LoadGlobal {
  ValueBox<NonLocalBinding> binding{};
  Loc loc{};
  friend bool operator==(const LoadGlobal&, const LoadGlobal&) = default;
};
struct StoreGlobal {
  std::string name{};
  Place value{};
  Loc loc{};
  friend bool operator==(const StoreGlobal&, const StoreGlobal&) = default;
};
struct FunctionExpression {
  OptionalBox<std::string> name{};
  OptionalBox<std::string> name_hint{};
  FunctionExpressionType expr_type = FunctionExpressionType::ArrowFunctionExpression;
  FunctionId lowered_func{};
  Loc loc{};
  friend bool operator==(const FunctionExpression&, const FunctionExpression&) = default;
};
struct TaggedTemplateExpression {
  Place tag{};
  ValueBox<TemplateQuasi> value{};
  Loc loc{};
  friend bool operator==(const TaggedTemplateExpression&, const TaggedTemplateExpression&) = default;
};
struct TemplateLiteral {
  std::vector<Place> subexprs{};
  std::vector<TemplateQuasi> quasis{};
  Loc loc{};
  friend bool operator==(const TemplateLiteral&, const TemplateLiteral&) = default;
};
struct Await {
  Place value{};
  Loc loc{};
  friend bool operator==(const Await&, const Await&) = default;
};
struct GetIterator {
  Place collection{};
  Loc loc{};
  friend bool operator==(const GetIterator&, const GetIterator&) = default;
};
struct IteratorNext {
  Place iterator{};
  Place collection{};
  Loc loc{};
  friend bool operator==(const IteratorNext&, const IteratorNext&) = default;
};
struct NextPropertyOf {
  Place value{};
  Loc loc{};
  friend bool operator==(const NextPropertyOf&, const NextPropertyOf&) = default;
};
struct PrefixUpdate {
  Place lvalue{};
  UpdateOperator operation = UpdateOperator::Increment;
  Place value{};
  Loc loc{};
  friend bool operator==(const PrefixUpdate&, const PrefixUpdate&) = default;
};
struct PostfixUpdate {
  Place lvalue{};
  UpdateOperator operation = UpdateOperator::Increment;
  Place value{};
  Loc loc{};
  friend bool operator==(const PostfixUpdate&, const PostfixUpdate&) = default;
};
struct Debugger {
  Loc loc{};
  friend bool operator==(const Debugger&, const Debugger&) = default;
};
// The start of a manual memoisation whose call the compiler removed. `validated_loc` and
// `has_invalid_deps` belong to the memoisation passes and are not printed.
struct StartMemoize {
  std::uint32_t manual_memo_id = 0;
  std::optional<std::vector<ManualMemoDependency>> deps{};
  Loc deps_loc{};
  bool has_invalid_deps = false;
  Loc loc{};
  friend bool operator==(const StartMemoize&, const StartMemoize&) = default;
};
struct FinishMemoize {
  std::uint32_t manual_memo_id = 0;
  Place decl{};
  bool pruned = false;
  Loc loc{};
  friend bool operator==(const FinishMemoize&, const FinishMemoize&) = default;
};
// Source that lowering does not model, kept as the AST node's JSON form.
struct UnsupportedNode {
  OptionalBox<std::string> node_type{};
  OptionalBox<support::json::Value> raw_node{};
  Loc loc{};
  friend bool operator==(const UnsupportedNode&, const UnsupportedNode&) = default;
};
}  // namespace values

using InstructionValue =
    std::variant<values::LoadLocal, values::LoadContext, values::DeclareLocal, values::DeclareContext,
                 values::StoreLocal, values::StoreContext, values::Destructure, values::Primitive, values::JSXText,
                 values::BinaryExpression, values::NewExpression, values::CallExpression, values::MethodCall,
                 values::UnaryExpression, values::TypeCastExpression, values::JsxExpression, values::ObjectExpression,
                 values::ObjectMethod, values::ArrayExpression, values::JsxFragment, values::RegExpLiteral,
                 values::MetaProperty, values::PropertyStore, values::PropertyLoad, values::PropertyDelete,
                 values::ComputedStore, values::ComputedLoad, values::ComputedDelete, values::LoadGlobal,
                 values::StoreGlobal, values::FunctionExpression, values::TaggedTemplateExpression,
                 values::TemplateLiteral, values::Await, values::GetIterator, values::IteratorNext,
                 values::NextPropertyOf, values::PrefixUpdate, values::PostfixUpdate, values::Debugger,
                 values::StartMemoize, values::FinishMemoize, values::UnsupportedNode>;

static_assert(std::variant_size_v<InstructionValue> == 43);

// The kind's name ("LoadLocal", "JSXText", ...).
std::string_view kind_name(const InstructionValue& value);
// The value's own location.
const Loc& value_loc(const InstructionValue& value);

struct Instruction {
  EvaluationOrder id{};
  Place lvalue{};
  InstructionValue value{};
  std::optional<std::vector<AliasingEffect>> effects{};
  Loc loc{};
  friend bool operator==(const Instruction&, const Instruction&) = default;
};
// A large function holds hundreds of thousands; the largest value kind (a JSX element) sets the
// value's size.
static_assert(sizeof(InstructionValue) == 72 && sizeof(Instruction) == 128);

// A function's instructions, indexed by `InstructionId`: they never move once made, and the
// table keeps at most one chunk spare (about 2 MB at the largest). The first chunk holds four:
// most nested functions are a handful of instructions, and a component may hold thousands.
using InstructionTable = support::ChunkedVector<Instruction, 2, 14>;

}  // namespace zoruz_compiler_hir
