// The readers' outcomes on hand-made values: a node that writes back as expected, or the exact
// message.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "support/json.h"
#include "zoruz_compiler/ast/json.gen.h"
#include "zoruz_compiler/ast/json.h"

namespace {

namespace bj = boost::json;
namespace za = zoruz_compiler_ast;
namespace zj = zoruz_compiler_ast::json;

// Text that does not parse records a failure and gives a null value, so the caller still has
// something to read and the rows after it still run.
bj::value parse(std::string_view text) {
  auto v = support::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : bj::value();
}

// Selects the reader that outcome() calls. The plain and the value entries differ in the tags they
// take: {"type":0,"name":"a"} reads as an Identifier through Expr, while ExprValue refuses it with
// "invalid type: integer `0`, expected variant identifier". Pattern and PatternValue differ in the
// same way. Known goes straight to the statement kinds with a shape of their own, and
// PatternTagValue reads a bare tag and no node.
enum class Entry { Statement, Known, ExprValue, Expr, Pattern, PatternValue, PatternTagValue };

// The message of a failed read, or the compact JSON the node writes back to.
std::string outcome(Entry entry, const bj::value& v) {
  // Turns the result of any of the writers into text. The parameter is generic because it has to
  // take whatever result type each writer returns. The prefix on a failed write keeps it apart
  // from a reader's message, so a row that expects a reader's message cannot be met by a writer
  // that failed with the same words.
  auto text = [](auto&& written) {
    return written ? support::json::to_compact(*written) : "write error: " + written.error().message;
  };
  switch (entry) {
    case Entry::Statement: {
      auto r = zj::read_statement(v);
      return r ? text(zj::write_statement(*r)) : r.error().message;
    }
    case Entry::Known: {
      auto r = zj::read_known_statement_from_value(v);
      // The known reader gives the inner union, while the writer takes a whole Statement, so the
      // node is wrapped first. It is moved out of r, which must not be used for its node after
      // this.
      return r ? text(zj::write_statement(za::Statement::from_known(std::move(*r)))) : r.error().message;
    }
    case Entry::ExprValue:
    case Entry::Expr: {
      // Both readers give the same result type, so one writing path serves both entries and any
      // difference in a row's outcome comes from the reading alone.
      auto r = entry == Entry::Expr ? zj::read_expression(v) : zj::read_expression_from_value(v);
      return r ? text(zj::write_expression(*r)) : r.error().message;
    }
    case Entry::Pattern:
    case Entry::PatternValue: {
      auto r = entry == Entry::Pattern ? zj::read_pattern_like(v) : zj::read_pattern_like_from_value(v);
      return r ? text(zj::write_pattern_like(*r)) : r.error().message;
    }
    case Entry::PatternTagValue: {
      auto r = zj::read_pattern_like_tag_from_value(v);
      // There is no node to write back here, so the index of the tag stands as the outcome, in
      // decimal. "RestElement" gives "4", its place counted from zero after Identifier,
      // ObjectPattern, ArrayPattern and AssignmentPattern.
      return r ? std::to_string(*r) : r.error().message;
    }
  }
  // Every enumerator returns inside the switch, so this is reached only by a value outside the
  // enum. A new entry needs its own case above, or its rows would all come out as empty text.
  return {};
}

// One row of the table: the reader to call, the text to read and what must come of it. The views
// do not own their text, so both must point at string literals. A message joined at run time, such
// as one that ends in all_expressions, would be a temporary and leave the view dangling, so those
// messages are compared in a test of their own.
struct Case {
  Entry entry;
  std::string_view input;
  // An empty view is the third form: the read must fail, but the message is not compared.
  std::string_view expected;  // a message, or the written JSON; "=" means the input itself
};

// The tail of the message for an expression tag that matches nothing. The order is part of the
// contract as well as the names: a tag given as a number is an index into this same order, from 0
// for Identifier to 43 for TypeCastExpression. A kind added in the middle shifts every index after
// it, and this text, the row for index 44 and the check of index 43 have to follow.
const std::string all_expressions =
    "one of `Identifier`, `StringLiteral`, `NumericLiteral`, `BooleanLiteral`, `NullLiteral`, `BigIntLiteral`, "
    "`RegExpLiteral`, `CallExpression`, `MemberExpression`, `OptionalCallExpression`, `OptionalMemberExpression`, "
    "`BinaryExpression`, `LogicalExpression`, `UnaryExpression`, `UpdateExpression`, `ConditionalExpression`, "
    "`AssignmentExpression`, `SequenceExpression`, `ArrowFunctionExpression`, `FunctionExpression`, "
    "`ObjectExpression`, `ArrayExpression`, `NewExpression`, `TemplateLiteral`, `TaggedTemplateExpression`, "
    "`AwaitExpression`, `YieldExpression`, `SpreadElement`, `MetaProperty`, `ClassExpression`, `PrivateName`, "
    "`Super`, `Import`, `ThisExpression`, `ParenthesizedExpression`, `JSXElement`, `JSXFragment`, "
    "`AssignmentPattern`, `TSAsExpression`, `TSSatisfiesExpression`, `TSNonNullExpression`, `TSTypeAssertion`, "
    "`TSInstantiationExpression`, `TypeCastExpression`";

// A macro and not a constant, because only literals join with the literals beside them, and the
// rows build their input that way. It is the least that reads as an expression, as a pattern and
// as the left side of a loop: without `name` the read fails with "missing field `name`".
#define ID R"({"type":"Identifier","name":"a"})"
// An expression that is not a pattern, which the ObjectPattern row relies on for its refusal. The
// value is written back as 1, without the fraction, so the rows that read it spell out the written
// form in full.
#define NUM R"({"type":"NumericLiteral","value":1.0})"

const Case cases[] = {
    // statements that are not objects with a string "type"
    {Entry::Statement, "null", "statement is missing a string `type` field"},
    {Entry::Statement, "[]", "statement is missing a string `type` field"},
    {Entry::Statement, R"({"start":1})", "statement is missing a string `type` field"},
    {Entry::Statement, R"({"type":5})", "statement is missing a string `type` field"},
    // kinds outside the 44 are kept whole, key order included
    {Entry::Statement, R"({"type":"Foo","z":1,"start":5,"a":[1,{"b":null}]})", "="},
    {Entry::Statement, R"({"type":"Foo","start":-1})",
     "failed to read unknown statement base: invalid value: integer `-1`, expected u32"},
    {Entry::Statement, R"({"type":"BlockStatement","body":[null]})", "statement is missing a string `type` field"},
    {Entry::Statement, R"({"type":"BlockStatement","body":[{"type":"Foo","q":1}]})",
     R"({"type":"BlockStatement","body":[{"type":"Foo","q":1}],"directives":[]})"},
    // the tag may stand anywhere; foreign keys are dropped
    {Entry::Statement, R"({"start":1,"type":"EmptyStatement","end":2,"foo":3})",
     R"({"type":"EmptyStatement","start":1,"end":2})"},
    {Entry::Known, R"({"type":"ReturnStatement","argument":null})", R"({"type":"ReturnStatement","argument":null})"},
    {Entry::Known, R"({"type":"ReturnStatement"})", R"({"type":"ReturnStatement","argument":null})"},
    {Entry::Known, R"({"type":"IfStatement"})", "missing field `test`"},
    // error order: document order for own values, then missing keys, then base fields
    {Entry::Known, R"({"type":"IfStatement","consequent":null,"test":null})",
     "statement is missing a string `type` field"},
    {Entry::Known, R"({"type":"IfStatement","test":null,"consequent":null})",
     "invalid type: null, expected internally tagged enum Expression"},
    {Entry::Known, R"({"type":"IfStatement","start":-1,"test":)" ID "}", "missing field `consequent`"},
    {Entry::Known, R"({"type":"ForOfStatement","left":)" ID R"(,"right":)" ID R"(,"body":{"type":"EmptyStatement"}})",
     R"({"type":"ForOfStatement","left":{"type":"Identifier","name":"a"},"right":{"type":"Identifier","name":"a"},"body":{"type":"EmptyStatement"},"await":false})"},
    {Entry::Known, R"({"type":"ForOfStatement","await":null})", "invalid type: null, expected a boolean"},
    {Entry::Known, R"({"type":"BlockStatement","body":[],"directives":null})",
     "invalid type: null, expected a sequence"},
    {Entry::Known, R"({"type":"BlockStatement","body":null})", "invalid type: null, expected a sequence"},
    {Entry::Known, R"({"type":"LabeledStatement","label":null,"body":{"type":"EmptyStatement"}})",
     "invalid type: null, expected struct Identifier"},
    {Entry::Known, R"({"type":"BreakStatement","label":null})", R"({"type":"BreakStatement","label":null})"},
    {Entry::Known, R"({"type":"TryStatement","block":{"body":[]},"finalizer":[]})",
     "invalid type: sequence, expected struct BlockStatement"},
    {Entry::Known, R"({"type":"TryStatement","block":{"body":[]},"handler":{}})", "missing field `body`"},
    {Entry::Known, R"({"type":"TryStatement","block":{"type":"ExpressionStatement","body":[]}})",
     R"({"type":"TryStatement","block":{"type":"ExpressionStatement","body":[],"directives":[]},"handler":null,"finalizer":null})"},
    {Entry::Known, R"({"type":"SwitchStatement","discriminant":)" ID R"(,"cases":[{}]})", "missing field `consequent`"},
    // kind enums: a text or a one-key object
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":{"let":null}})",
     R"({"type":"VariableDeclaration","declarations":[],"kind":"let"})"},
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":{"let":{}}})",
     R"({"type":"VariableDeclaration","declarations":[],"kind":"let"})"},
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":{"let":1}})",
     "invalid type: integer `1`, expected unit"},
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":{}})",
     "invalid value: map, expected map with a single key"},
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":2})",
     "invalid type: integer `2`, expected string or map"},
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":"Let"})",
     "unknown variant `Let`, expected one of `var`, `let`, `const`, `using`"},
    // messages are UTF-8: each byte of a lone surrogate of the input shows as U+FFFD
    {Entry::Known, R"({"type":"VariableDeclaration","declarations":[],"kind":"\ud800x"})",
     "unknown variant `\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx`, expected one of `var`, `let`, `const`, `using`"},
    {Entry::Known, R"({"type":"BlockStatement","body":"a\udc00"})",
     "invalid type: string \"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\", expected a sequence"},
    {Entry::Known,
     R"({"type":"ExpressionStatement","expression":{"type":"UpdateExpression","operator":"+-","argument":)" ID
     R"(,"prefix":true}})",
     "unknown variant `+-`, expected `++` or `--`"},
    {Entry::Known,
     R"({"type":"ExpressionStatement","expression":{"type":"UnaryExpression","operator":{"typeof":true}}})",
     "invalid type: boolean `true`, expected unit"},
    // base fields
    {Entry::Known, R"({"type":"EmptyStatement","start":0,"end":5,"leadingComments":null})",
     R"({"type":"EmptyStatement","start":0,"end":5})"},
    {Entry::Known, R"({"type":"EmptyStatement","start":4294967296})",
     "invalid value: integer `4294967296`, expected u32"},
    // The largest u32 stands for "absent" in memory (offsets are four bytes): the one below it is
    // the largest that reads.
    {Entry::Known, R"({"type":"EmptyStatement","start":4294967294})", "="},
    {Entry::Known, R"({"type":"EmptyStatement","start":4294967295})",
     "invalid value: integer `4294967295`, expected u32 below it"},
    {Entry::Known, R"({"type":"EmptyStatement","end":3.0})", "invalid type: floating point `3.0`, expected u32"},
    {Entry::Known, R"({"type":"EmptyStatement","loc":{"start":{"line":1,"column":0},"end":{"line":1}}})",
     "missing field `column`"},
    {Entry::Known, R"({"type":"EmptyStatement","loc":{"start":{},"end":{"line":1}}})", "missing field `line`"},
    {Entry::Known, R"({"type":"EmptyStatement","loc":[[1,2],[3,4]]})",
     R"({"type":"EmptyStatement","loc":{"start":{"line":1,"column":2},"end":{"line":3,"column":4}}})"},
    {Entry::Known, R"({"type":"EmptyStatement","loc":{"start":[1],"end":[1,2]}})",
     "invalid length 1, expected struct Position with 3 elements"},
    {Entry::Known, R"({"type":"EmptyStatement","loc":{"start":[1,2,3,4],"end":[1,2]}})",
     "invalid length 4, expected 3 elements in sequence"},
    {Entry::Known, R"({"type":"EmptyStatement","loc":"x"})",
     R"(invalid type: string "x", expected struct SourceLocation)"},
    {Entry::Known, R"({"type":"EmptyStatement","range":[1]})", "invalid length 1, expected a tuple of size 2"},
    {Entry::Known, R"({"type":"EmptyStatement","range":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
    {Entry::Known, R"({"type":"EmptyStatement","range":[7,12],"extra":null})",
     R"({"type":"EmptyStatement","range":[7,12]})"},
    {Entry::Known, R"({"type":"EmptyStatement","extra":{"b":1,"a":[null]}})", "="},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[{"value":"x","type":"CommentLine"}]})",
     R"({"type":"EmptyStatement","leadingComments":[{"type":"CommentLine","value":"x"}]})"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[{"type":1,"value":"x"}]})",
     R"({"type":"EmptyStatement","leadingComments":[{"type":"CommentLine","value":"x"}]})"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[["CommentBlock","x",1]]})",
     R"({"type":"EmptyStatement","leadingComments":[{"type":"CommentBlock","value":"x","start":1}]})"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[{"type":2,"value":"x"}]})",
     "invalid value: integer `2`, expected variant index 0 <= i < 2"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[{"type":"Line","value":"x"}]})",
     "unknown variant `Line`, expected `CommentBlock` or `CommentLine`"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[{"value":"x"}]})", "missing field `type`"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[{"type":null}]})",
     "invalid type: null, expected variant identifier"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":{}})", "invalid type: map, expected a sequence"},
    {Entry::Known, R"({"type":"EmptyStatement","leadingComments":[7]})",
     "invalid type: integer `7`, expected internally tagged enum Comment"},
    // declarations and the declaration union
    {Entry::Known, R"({"type":"ExportNamedDeclaration","declaration":{"type":"Foo"},"specifiers":[]})",
     "unknown variant `Foo`, expected one of `FunctionDeclaration`, `ClassDeclaration`, `VariableDeclaration`, "
     "`TSTypeAliasDeclaration`, `TSInterfaceDeclaration`, `TSEnumDeclaration`, `TSModuleDeclaration`, "
     "`TSDeclareFunction`, `TypeAlias`, `OpaqueType`, `InterfaceDeclaration`, `EnumDeclaration`"},
    {Entry::Known, R"({"type":"ExportNamedDeclaration","declaration":{"type":12},"specifiers":[]})",
     "invalid value: integer `12`, expected variant index 0 <= i < 12"},
    {Entry::Known,
     R"({"type":"ExportNamedDeclaration","declaration":{"type":0,"params":[],"body":{"body":[]}},"specifiers":[]})",
     R"({"type":"ExportNamedDeclaration","declaration":{"type":"FunctionDeclaration","id":null,"params":[],"body":{"body":[],"directives":[]},"generator":false,"async":false},"specifiers":[],"source":null,"exportKind":null})"},
    {Entry::Known, R"({"type":"ExportNamedDeclaration","declaration":["FunctionDeclaration"],"specifiers":[]})",
     "invalid type: sequence, expected struct FunctionDeclaration"},
    {Entry::Known, R"({"type":"FunctionDeclaration"})", "missing field `params`"},
    {Entry::Known, R"({"type":"FunctionDeclaration","params":[]})", "missing field `body`"},
    {Entry::Known, R"({"type":"FunctionDeclaration","params":[],"body":null})",
     "invalid type: null, expected struct BlockStatement"},
    {Entry::Known, R"({"type":"FunctionDeclaration","generator":null})", "invalid type: null, expected a boolean"},
    {Entry::Known,
     R"({"type":"FunctionDeclaration","params":[],"body":{"body":[]},"predicate":null,"returnType":null,"__componentDeclaration":true})",
     R"({"type":"FunctionDeclaration","id":null,"params":[],"body":{"body":[],"directives":[]},"generator":false,"async":false,"predicate":null,"__componentDeclaration":true})"},
    {Entry::Known, R"({"type":"ClassDeclaration","body":[]})", "invalid type: sequence, expected struct ClassBody"},
    {Entry::Known, R"({"type":"ClassDeclaration","superClass":null,"body":{"type":"ClassBody","body":[{"k":1}]}})",
     R"({"type":"ClassDeclaration","id":null,"superClass":null,"body":{"type":"ClassBody","body":[{"k":1}]}})"},
    {Entry::Known, R"({"type":"ClassDeclaration","superClass":5,"body":{"body":[]}})",
     "invalid type: integer `5`, expected internally tagged enum Expression"},
    {Entry::Known, R"({"type":"ClassDeclaration","body":{}})", "missing field `body`"},
    {Entry::Known, R"({"type":"DeclareFunction","id":{"name":"f"},"predicate":null})",
     R"({"type":"DeclareFunction","id":{"name":"f"},"predicate":null})"},
    {Entry::Known, R"({"type":"DeclareOpaqueType","id":{"name":"T"}})", "="},
    {Entry::Known, R"({"type":"OpaqueType","id":{"name":"T"}})", "missing field `impltype`"},
    {Entry::Known, R"({"type":"TypeAlias","id":{"name":"T"},"right":{"x":1}})",
     R"({"type":"TypeAlias","id":{"name":"T"},"right":{"x":1},"typeParameters":null})"},
    {Entry::Known, R"({"type":"TSEnumDeclaration","members":[]})", "missing field `id`"},
    {Entry::Known, R"({"type":"DeclareExportDeclaration"})", "="},
    // module items
    {Entry::Known, R"({"type":"ImportDeclaration","specifiers":[{"type":"X"}],"source":{"value":"m"}})",
     "unknown variant `X`, expected one of `ImportSpecifier`, `ImportDefaultSpecifier`, `ImportNamespaceSpecifier`"},
    {Entry::Known, R"({"type":"ImportDeclaration","specifiers":[{"type":3}],"source":{"value":"m"}})",
     "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {Entry::Known, R"({"type":"ImportDeclaration","specifiers":[],"source":{"value":"m"},"importKind":"types"})",
     "unknown variant `types`, expected one of `value`, `type`, `typeof`"},
    {Entry::Known,
     R"({"type":"ImportDeclaration","specifiers":[{"type":"ImportSpecifier","local":{"name":"a"},"imported":{"type":"Foo"}}],"source":{"value":"m"}})",
     "unknown variant `Foo`, expected `Identifier` or `StringLiteral`"},
    {Entry::Known,
     R"({"type":"ImportDeclaration","specifiers":[{"type":"ImportSpecifier","local":{"name":"a"},"imported":{"type":"StringLiteral","value":"b"}}],"source":{"type":"StringLiteral","value":"m"}})",
     R"({"type":"ImportDeclaration","specifiers":[{"type":"ImportSpecifier","local":{"name":"a"},"imported":{"type":"StringLiteral","value":"b"},"importKind":null}],"source":{"type":"StringLiteral","value":"m"}})"},
    {Entry::Known, R"({"type":"ImportDeclaration","specifiers":[],"source":{"value":"m"},"attributes":[1]})",
     "invalid type: integer `1`, expected struct ImportAttribute"},
    {Entry::Known, R"({"type":"ExportAllDeclaration","source":{"value":"m"},"exportKind":{"type":null}})",
     R"({"type":"ExportAllDeclaration","source":{"value":"m"},"exportKind":"type"})"},
    {Entry::Known, R"({"type":"ExportDefaultDeclaration","declaration":null})",
     "data did not match any variant of untagged enum ExportDefaultDecl"},
    {Entry::Known, R"({"type":"ExportDefaultDeclaration","declaration":{"type":"FunctionDeclaration","params":[]}})",
     "data did not match any variant of untagged enum ExportDefaultDecl"},
    {Entry::Known, R"({"type":"ExportDefaultDeclaration","declaration":)" NUM "}",
     R"({"type":"ExportDefaultDeclaration","declaration":{"type":"NumericLiteral","value":1}})"},
    // untagged unions
    {Entry::Known,
     R"({"type":"ForStatement","init":{"type":"VariableDeclaration","declarations":[{}],"kind":"let"},"body":{"type":"EmptyStatement"}})",
     "data did not match any variant of untagged enum ForInit"},
    {Entry::Known,
     R"({"type":"ForStatement","init":{"type":0,"declarations":[],"kind":"let"},"body":{"type":"EmptyStatement"}})",
     R"({"type":"ForStatement","init":{"type":"VariableDeclaration","declarations":[],"kind":"let"},"test":null,"update":null,"body":{"type":"EmptyStatement"}})"},
    {Entry::Known, R"({"type":"ForInStatement","left":"x","right":)" ID R"(,"body":{"type":"EmptyStatement"}})",
     "data did not match any variant of untagged enum ForInOfLeft"},
    {Entry::Known,
     R"({"type":"ForInStatement","left":{"type":"MemberExpression","object":)" ID R"(,"property":)" ID
     R"(,"computed":false},"right":)" ID R"(,"body":{"type":"EmptyStatement"}})",
     "="},
    {Entry::Expr, R"({"type":"ArrowFunctionExpression","params":[],"body":null})",
     "data did not match any variant of untagged enum ArrowFunctionBody"},
    {Entry::Expr, R"({"type":"ArrowFunctionExpression","params":[],"body":{"type":"BlockStatement"}})",
     "data did not match any variant of untagged enum ArrowFunctionBody"},
    {Entry::Expr, R"({"type":"JSXExpressionContainer"})", std::string_view()},
    // expressions: tags from a value and from nested content
    {Entry::ExprValue, R"({"name":"a","type":"Identifier"})", R"({"type":"Identifier","name":"a"})"},
    {Entry::ExprValue, R"({"type":"Identifier"})", "missing field `name`"},
    {Entry::ExprValue, R"({"type":0,"name":"a"})", "invalid type: integer `0`, expected variant identifier"},
    {Entry::Expr, R"({"type":0,"name":"a"})", R"({"type":"Identifier","name":"a"})"},
    {Entry::Expr, R"({"type":44})", "invalid value: integer `44`, expected variant index 0 <= i < 44"},
    {Entry::Expr, R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
    {Entry::Expr, R"({"type":2.0})", "invalid type: floating point `2.0`, expected variant identifier"},
    {Entry::ExprValue, R"({"type":"Foo","start":"x"})", std::string_view()},
    {Entry::ExprValue, "null", "invalid type: null, expected internally tagged enum Expression"},
    {Entry::ExprValue, R"("a\"b\\c\n")",
     R"(invalid type: string "a\"b\\c\n", expected internally tagged enum Expression)"},
    {Entry::ExprValue, "true", "invalid type: boolean `true`, expected internally tagged enum Expression"},
    {Entry::ExprValue, "[]", "missing field `type`"},
    {Entry::ExprValue, R"(["Identifier",1])", "invalid type: sequence, expected struct Identifier"},
    {Entry::ExprValue, R"(["MemberExpression"])", "invalid type: sequence, expected struct MemberExpression"},
    {Entry::ExprValue, R"({"type":"NumericLiteral","value":null})", "invalid type: null, expected f64"},
    {Entry::ExprValue, R"({"type":"NumericLiteral","value":5,"extra":{"rawValue":5}})", "missing field `raw`"},
    {Entry::ExprValue, R"({"type":"NumericLiteral","value":5,"extra":{"raw":"5","rawValue":5}})",
     R"({"type":"NumericLiteral","value":5,"extra":{"raw":"5","rawValue":5}})"},
    {Entry::ExprValue, R"({"type":"NumericLiteral","value":5,"extra":["5"]})",
     R"({"type":"NumericLiteral","value":5,"extra":{"raw":"5","rawValue":null}})"},
    {Entry::ExprValue, R"({"type":"NumericLiteral","value":5,"extra":["5",1,2]})",
     "invalid length 3, expected 2 elements in sequence"},
    {Entry::ExprValue, R"({"type":"TemplateLiteral","quasis":[{"value":["a"],"tail":true}],"expressions":[]})",
     R"({"type":"TemplateLiteral","quasis":[{"value":{"raw":"a"},"tail":true}],"expressions":[]})"},
    {Entry::ExprValue, R"({"type":"TemplateLiteral","quasis":[{"value":[],"tail":true}],"expressions":[]})",
     "invalid length 0, expected struct TemplateElementValue with 2 elements"},
    {Entry::ExprValue, R"({"type":"UnaryExpression","operator":"-","argument":)" ID "}", "missing field `prefix`"},
    {Entry::ExprValue, R"({"type":"UpdateExpression","operator":"++"})", "missing field `argument`"},
    {Entry::ExprValue, R"({"type":"CallExpression","callee":)" ID R"(,"arguments":[null]})",
     "invalid type: null, expected internally tagged enum Expression"},
    {Entry::ExprValue, R"({"type":"CallExpression","callee":)" ID R"(,"arguments":[],"typeArguments":null})",
     R"({"type":"CallExpression","callee":{"type":"Identifier","name":"a"},"arguments":[]})"},
    {Entry::ExprValue,
     R"({"type":"NewExpression","callee":)" ID R"(,"arguments":[],"typeArguments":null,"optional":true})",
     R"({"type":"NewExpression","callee":{"type":"Identifier","name":"a"},"arguments":[],"typeArguments":null})"},
    {Entry::ExprValue, R"({"type":"ArrayExpression","elements":[)" ID R"(,null,)" ID R"(]})", "="},
    {Entry::ExprValue,
     R"({"type":"ObjectExpression","properties":[{"type":"ObjectProperty","key":)" ID R"(,"value":)" ID R"(}]})",
     "missing field `computed`"},
    {Entry::ExprValue,
     R"({"type":"ObjectExpression","properties":[{"type":"ObjectMethod","method":true,"kind":"get","key":)" ID
     R"(,"params":[],"body":{"body":[]},"computed":false}]})",
     R"({"type":"ObjectExpression","properties":[{"type":"ObjectMethod","method":true,"kind":"get","key":{"type":"Identifier","name":"a"},"params":[],"body":{"body":[],"directives":[]},"computed":false,"id":null,"generator":false,"async":false}]})"},
    {Entry::ExprValue, R"({"type":"YieldExpression","delegate":false})", "="},
    {Entry::ExprValue,
     R"({"type":"JSXElement","openingElement":{"name":{"type":"JSXMemberExpression","object":{"type":"JSXMemberExpression","object":{"type":"JSXIdentifier","name":"a"},"property":{"name":"b"}},"property":{"name":"c"}},"attributes":[{"type":"JSXAttribute","name":{"type":"JSXNamespacedName","namespace":{"name":"x"},"name":{"name":"y"}},"value":null},{"type":"JSXSpreadAttribute","argument":)" ID
     R"(}],"selfClosing":true},"closingElement":null,"children":[{"type":"JSXExpressionContainer","expression":{"type":"JSXEmptyExpression"}},{"type":"JSXText","value":"t"},{"type":"JSXFragment","openingFragment":{},"closingFragment":{},"children":[]}]})",
     "="},
    {Entry::ExprValue,
     R"({"type":"JSXElement","openingElement":{"name":{"type":"JSXIdentifier","name":"a"},"attributes":[],"selfClosing":true},"children":[{"type":5}]})",
     "invalid value: integer `5`, expected variant index 0 <= i < 5"},
    {Entry::ExprValue,
     R"({"type":"JSXElement","openingElement":{"name":{"type":"JSXIdentifier","name":"a"},"attributes":[],"selfClosing":true},"children":[{"type":"JSXExpressionContainer","expression":7}]})",
     "data did not match any variant of untagged enum JSXExpressionContainerExpr"},
    // patterns
    {Entry::Pattern, R"({"type":3,"left":)" ID R"(,"right":)" NUM "}",
     R"({"type":"AssignmentPattern","left":{"type":"Identifier","name":"a"},"right":{"type":"NumericLiteral","value":1}})"},
    {Entry::Pattern, R"({"type":11})", "invalid value: integer `11`, expected variant index 0 <= i < 11"},
    {Entry::Pattern, R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
    {Entry::PatternValue, R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
    {Entry::PatternTagValue, "3", "invalid type: integer `3`, expected variant identifier"},
    {Entry::PatternTagValue, R"("RestElement")", "4"},
    {Entry::Pattern, R"(["Identifier"])", "invalid type: sequence, expected struct Identifier"},
    {Entry::Pattern, "[]", "missing field `type`"},
    {Entry::Pattern, R"("p")", R"(invalid type: string "p", expected internally tagged enum PatternLike)"},
    {Entry::Pattern, R"({"type":"Pattern"})",
     "unknown variant `Pattern`, expected one of `Identifier`, `ObjectPattern`, `ArrayPattern`, `AssignmentPattern`, "
     "`RestElement`, `MemberExpression`, `TSAsExpression`, `TSSatisfiesExpression`, `TSNonNullExpression`, "
     "`TSTypeAssertion`, `TypeCastExpression`"},
    {Entry::Pattern, R"({"type":"ArrayPattern","elements":[null,)" ID R"(,null],"foo":1})",
     R"({"type":"ArrayPattern","elements":[null,{"type":"Identifier","name":"a"},null]})"},
    {Entry::Pattern, R"({"type":"ArrayPattern"})", "missing field `elements`"},
    {Entry::Pattern, R"({"type":"ArrayPattern","elements":null})", "invalid type: null, expected a sequence"},
    {Entry::Pattern, R"({"type":"ArrayPattern","elements":[1]})",
     "invalid type: integer `1`, expected internally tagged enum PatternLike"},
    {Entry::Pattern, R"({"type":"ArrayPattern","elements":[],"typeAnnotation":null,"decorators":null})",
     R"({"type":"ArrayPattern","elements":[]})"},
    {Entry::Pattern,
     R"({"type":"ObjectPattern","properties":[{"type":"ObjectProperty","key":)" ID R"(,"value":)" NUM
     R"(,"computed":false,"shorthand":false}]})",
     "unknown variant `NumericLiteral`, expected one of `Identifier`, `ObjectPattern`, `ArrayPattern`, "
     "`AssignmentPattern`, `RestElement`, `MemberExpression`, `TSAsExpression`, `TSSatisfiesExpression`, "
     "`TSNonNullExpression`, `TSTypeAssertion`, `TypeCastExpression`"},
    {Entry::Pattern, R"({"type":"ObjectPattern","properties":[["ObjectProperty"]]})",
     "invalid type: sequence, expected struct ObjectPatternProp"},
    // Offsets up to 4294967294 and the rarely set base fields (held apart from the node) round trip;
    // a location's index reads as offsets do; a read type string is interned as NUL-terminated
    // text, so one holding a NUL does not read.
    {Entry::ExprValue,
     R"({"type":"Identifier","start":4294967294,"end":0,"loc":{"start":{"line":1,"column":0,"index":4294967294},"end":{"line":1,"column":1}},"range":[1,2],"extra":{"k":1},"leadingComments":[],"trailingComments":[{"type":"CommentLine","value":"c","start":7}],"_nodeId":0,"name":"a"})",
     "="},
    // The rarely set fields of other records (held in a cell of their own) round trip, a kept null too.
    {Entry::ExprValue,
     R"({"type":"CallExpression","loc":{"start":{"line":1,"column":0},"end":{"line":1,"column":3},"filename":"a.js","identifierName":"f"},"callee":{"type":"Identifier","name":"f","typeAnnotation":{"k":1},"optional":true,"decorators":[]},"arguments":[],"typeArguments":{"x":1},"optional":false})",
     "="},
    {Entry::ExprValue, R"({"type":"NewExpression","callee":)" ID R"(,"arguments":[],"typeArguments":null})", "="},
    {Entry::ExprValue,
     R"({"type":"Identifier","name":"a","loc":{"start":{"line":1,"column":0,"index":4294967295},"end":{"line":1,"column":1}}})",
     "invalid value: integer `4294967295`, expected u32 below it"},
    {Entry::Statement,
     R"({"type":"TryStatement","block":{"type":"Block\u0000","body":[]},"handler":null,"finalizer":null})",
     "invalid value: a type string with a NUL character"},
};

// Each row is parsed, run through outcome() and compared as text, so a single string carries both
// the success and the failure of a read. The checks do not stop the loop: a broken reader shows
// all the rows it affects in one run, each with its input.
TEST(JsonRead, MessagesAndRoundTrips) {
  for (const Case& c : cases) {
    const bj::value input = parse(c.input);
    const std::string got = outcome(c.entry, input);
    // A node is written as an object and so begins with a brace, while the readers' messages begin
    // with a word. That is enough to tell a failed read from a successful one.
    if (c.expected.empty()) {
      // Only that it fails: the message names the first fault met.
      EXPECT_FALSE(got.starts_with("{")) << c.input << " -> " << got;
    } else if (c.expected == "=") {
      // The input is printed by the same function as the output, so spacing in the row plays no
      // part, while a lost key, an added default or a changed key order still shows.
      EXPECT_EQ(got, support::json::to_compact(input)) << c.input;
    } else {
      // Compared to the last character, so backquotes, the order of the listed variants and the
      // order of the written keys all count. A reworded message or a new field that is written by
      // default needs its rows changed too.
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
}

// The kinds nearly every tree is made of stay small: a union is as large as its largest inline
// kind, so the large rare kinds are boxed and rarely set fields kept in a cell.
TEST(AstLayout, FrequentKindsStaySmall) {
  // These are upper bounds, so a layout that comes out smaller still passes. The base is held
  // inside the nodes themselves, so a field added to it also pushes against the limits of the
  // unions below. A field that is rarely set belongs in the cell that `rare` holds, where it costs
  // the common nodes nothing.
  EXPECT_LE(sizeof(za::BaseNode), 72u);
  EXPECT_LE(sizeof(za::Expression), 120u);
  EXPECT_LE(sizeof(za::Statement), 144u);
  EXPECT_LE(sizeof(za::PatternLike), 120u);
  EXPECT_LE(sizeof(za::ObjectExpressionProperty), 120u);
  // A boxed kind is made and read as an inline one is.
  const za::Expression arrow = za::ArrowFunctionExpression{};
  // An inline kind, set beside the boxed arrow above. Both are given to the union as plain nodes,
  // with no box named here, so moving a kind into or out of a box does not change the code that
  // makes it.
  const za::Expression name = za::Identifier{za::BaseNode::typed("Identifier"), "a", {}};
  // One generic call takes every kind of node, which a visitor over the whole union needs. The
  // decay removes the const reference, as the comparisons below are with bare node types. If the
  // visitor were handed the box instead of the node in it, N would be the box type and the answer
  // would be "other".
  const auto kind = [](const auto& node) -> std::string_view {
    using N = std::decay_t<decltype(node)>;
    // The branches are chosen at compile time for each node type, and all of them return the same
    // view type, as the lambda declares, so the visit has a single result type.
    if constexpr (std::is_same_v<N, za::ArrowFunctionExpression>)
      return "arrow";
    else if constexpr (std::is_same_v<N, za::Identifier>)
      return "identifier";
    else
      return "other";
  };
  // The visit has to open the box before it calls the lambda. The next line makes the same call on
  // an inline kind, so the two storage forms are held to the same behaviour.
  EXPECT_EQ(za::visit_node(kind, arrow), "arrow");
  EXPECT_EQ(za::visit_node(kind, name), "identifier");
  // The pointer form of access must find the boxed node too. It is asked for by the node's own
  // type, not by the type of its box.
  EXPECT_NE(za::node_if<za::ArrowFunctionExpression>(&arrow), nullptr);
}

// Checks the tag matchers apart from the nodes they lead to: the whole list of names in a message,
// and the numbers that the tags stand for.
TEST(JsonRead, UnmatchedExpressionTagNamesEveryKind) {
  // Tags match by exact case, so `identifier` is as unknown as a made-up name, and the message
  // repeats it as it was given.
  EXPECT_EQ(outcome(Entry::ExprValue, parse(R"({"type":"identifier"})")),
            "unknown variant `identifier`, expected " + all_expressions);
  // This value has two faults, a tag that matches nothing and a `start` that is not a number. The
  // message is about the tag, so the tag has to be settled before the base fields are read.
  EXPECT_EQ(outcome(Entry::ExprValue, parse(R"({"type":"Foo","start":"x"})")),
            "unknown variant `Foo`, expected " + all_expressions);
  // The one-tag list form, which only the tagged halves of untagged unions have (their
  // failures are replaced by the union's own message).
  EXPECT_EQ(zj::detail::expected_list(zj::detail::ForInit_tags.tags), "`VariableDeclaration`");
  // The last index of each list, counted from zero: 43 for the 44 expressions and, on the next
  // line, 11 for the 12 declarations. An added or removed kind moves these numbers and also the
  // meaning of numeric tags in values, so a change here is a change to what the readers accept.
  EXPECT_EQ(zj::match_expression_tag("TypeCastExpression").value(), 43u);
  EXPECT_EQ(zj::match_declaration_tag("EnumDeclaration").value(), 11u);
  // The matcher called alone gives the same wording that the pattern reader reports in the table,
  // with no text added on the way.
  EXPECT_EQ(zj::match_pattern_like_tag("Foo").error().message,
            "unknown variant `Foo`, expected one of `Identifier`, `ObjectPattern`, `ArrayPattern`, "
            "`AssignmentPattern`, `RestElement`, `MemberExpression`, `TSAsExpression`, `TSSatisfiesExpression`, "
            "`TSNonNullExpression`, `TSTypeAssertion`, `TypeCastExpression`");
}

// from_raw is a second way into an unknown statement, beside the statement reader. Its error is
// the text itself and not an object with a message. A value without a string `type` gets wording
// that starts with "unknown statement", and a fault in a base field is reported with a prefix that
// says the base was being read.
TEST(JsonRead, UnknownStatementFromRaw) {
  struct Row {
    std::string_view input;
    std::string_view error;  // empty: it reads
  };
  // The accepted rows show what is let through: a key that no base field claims, such as
  // `anything`, is no fault, and a null `loc` or `extra` counts as absent. The refused numbers lie
  // on both sides of the range: -1 is below zero and 4294967296 is one more than 32 bits can hold.
  const Row rows[] = {
      {R"({"type":"WeirdStatement","start":5,"anything":[1]})", ""},
      {R"({"type":"X","loc":null,"extra":null})", ""},
      {R"({"type":5})", "unknown statement is missing a string `type` field"},
      {R"({"start":1})", "unknown statement is missing a string `type` field"},
      {"[]", "unknown statement is missing a string `type` field"},
      {R"("s")", "unknown statement is missing a string `type` field"},
      {R"({"type":"X","start":-1})",
       "failed to read unknown statement base: invalid value: integer `-1`, expected u32"},
      {R"({"type":"X","start":4294967296})",
       "failed to read unknown statement base: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"X","loc":"here"})",
       R"(failed to read unknown statement base: invalid type: string "here", expected struct SourceLocation)"},
  };
  // The readers' nesting limit holds here too: 10,000 nested containers read, one more does not.
  for (const std::uint32_t levels : {za::max_nesting_depth, za::max_nesting_depth + 1}) {
    // The first array is one level and the object made below is another, so the loop starts at 2
    // to add what remains. For 10,000 levels it wraps 9,998 times: 1 + 9,998 + 1 is 10,000.
    bj::value inner = bj::array();
    for (std::uint32_t i = 2; i < levels; ++i) {
      bj::array wrap;
      // Moved in here and moved back out on the next line, so a wrap costs the same at any depth.
      // Copying would walk the whole nest again for each level.
      wrap.push_back(std::move(inner));
      inner = std::move(wrap);
    }
    bj::value deep = bj::object{{"type", "X"}};
    // `body` is not one of the base fields, so the depth has to be measured over the whole raw
    // value and not just over the parts that from_raw interprets.
    deep.as_object()["body"] = std::move(inner);
    // The value is given away here, so nothing after this line may look at `deep`.
    auto r = za::UnknownStatement::from_raw(std::move(deep));
    if (levels <= za::max_nesting_depth) {
      EXPECT_TRUE(r.has_value()) << levels;
    } else {
      ASSERT_FALSE(r.has_value()) << levels;
      // The message stands alone, without the prefix about the base, unlike a fault in a base
      // field.
      EXPECT_EQ(r.error(), "recursion limit exceeded");
    }
  }
  for (const Row& row : rows) {
    const bj::value input = parse(row.input);
    // Passed without a move, because the input is needed again below to compare with what the
    // statement kept.
    auto r = za::UnknownStatement::from_raw(input);
    if (row.error.empty()) {
      ASSERT_TRUE(r.has_value()) << row.input << ": " << r.error();
      // The raw value must be kept whole, with the keys that the base does not know. It is what an
      // unknown statement is written back from, so a key lost here would be lost from the output.
      EXPECT_TRUE(za::json_strictly_equal(r->raw.get(), input));
      // The type is held twice, in the base and in the raw value, and the two must agree.
      EXPECT_EQ(r->base.node_type, std::string(input.at("type").as_string()));
      // The accepted rows either have no `start` or have 5 in it. A new accepted row with another
      // offset needs this expectation widened.
      EXPECT_EQ(r->base.start, input.as_object().contains("start") ? std::optional<std::uint32_t>(5) : std::nullopt);
      // For the row with a null `loc` this shows that null reads as no location, and for the other
      // that a missing key does too.
      EXPECT_FALSE(r->base.loc.has_value());
      // The rarely set fields are read through the arrow with no check first. Neither accepted row
      // gives such a field a value, so the access has to work and show the field as empty when
      // nothing is held.
      EXPECT_FALSE(r->base.rare->extra.has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << row.input;
      EXPECT_EQ(r.error(), row.error);
    }
  }
}

TEST(JsonRead, KnownStatementTypesAndBaseTyped) {
  // The 44 statement types with a shape of their own. The statement reader keeps any other type as
  // raw JSON, so a name that dropped out of the lookup would not make reading fail: the statement
  // would come back as an unknown one, with its body unread.
  const std::string_view known[] = {"BlockStatement",
                                    "ReturnStatement",
                                    "IfStatement",
                                    "ForStatement",
                                    "WhileStatement",
                                    "DoWhileStatement",
                                    "ForInStatement",
                                    "ForOfStatement",
                                    "SwitchStatement",
                                    "ThrowStatement",
                                    "TryStatement",
                                    "BreakStatement",
                                    "ContinueStatement",
                                    "LabeledStatement",
                                    "ExpressionStatement",
                                    "EmptyStatement",
                                    "DebuggerStatement",
                                    "WithStatement",
                                    "VariableDeclaration",
                                    "FunctionDeclaration",
                                    "ClassDeclaration",
                                    "ImportDeclaration",
                                    "ExportNamedDeclaration",
                                    "ExportDefaultDeclaration",
                                    "ExportAllDeclaration",
                                    "TSTypeAliasDeclaration",
                                    "TSInterfaceDeclaration",
                                    "TSEnumDeclaration",
                                    "TSModuleDeclaration",
                                    "TSDeclareFunction",
                                    "TypeAlias",
                                    "OpaqueType",
                                    "InterfaceDeclaration",
                                    "DeclareVariable",
                                    "DeclareFunction",
                                    "DeclareClass",
                                    "DeclareModule",
                                    "DeclareModuleExports",
                                    "DeclareExportDeclaration",
                                    "DeclareExportAllDeclaration",
                                    "DeclareInterface",
                                    "DeclareTypeAlias",
                                    "DeclareOpaqueType",
                                    "EnumDeclaration"};
  for (std::string_view k : known) EXPECT_TRUE(za::is_known_statement_type(k)) << k;
  // Near misses. The match is exact, so a change of case or a trailing space makes a name unknown.
  // The longer names are refused too, although they look like node types, so a statement with one
  // of them is kept raw.
  for (std::string_view k : {"", "blockStatement", "BLOCKSTATEMENT", "BlockStatement ", "ClassMethod", "Program",
                             "StaticBlock", "TSExportAssignment"})
    EXPECT_FALSE(za::is_known_statement_type(k)) << k;

  // typed() sets the type and nothing else: the result must equal an empty base in which that one
  // field was filled in by hand.
  const za::BaseNode base = za::BaseNode::typed("Identifier");
  EXPECT_EQ(base.node_type, "Identifier");
  za::BaseNode expected;
  expected.node_type = "Identifier";
  EXPECT_EQ(base, expected);
  EXPECT_EQ(za::BaseNode{}, za::BaseNode{});
  // A cell of rarely set fields that holds none equals no cell.
  za::BaseNode celled;
  // The call to edit() alone makes the cell, with no field set. Equality must therefore look at
  // what the cell holds and not at whether there is one, or a node that was merely opened for
  // editing would differ from its twin.
  celled.rare.edit();
  EXPECT_EQ(celled, za::BaseNode{});
  // The opposite case: once a field is set, the difference must show. If equality passed over the
  // cell, a node that lost its `range` on a round trip would still compare equal to the one it was
  // written from.
  celled.rare.edit().range = za::Range{1, 2};
  EXPECT_NE(celled, za::BaseNode{});
  // Read type strings are interned: one text, however often it is read.
  EXPECT_EQ((*za::TypeName::copy("JSXText")).data(), (*za::TypeName::copy(std::string("JSXText"))).data());

  // A type read from text of passing life is a copy: it outlives that text, through copies and
  // moves, and equals the same type made from a literal.
  za::TypeName read;
  {
    // The inner block ends the life of this string, so `read` is examined only after its source is
    // gone.
    std::string text = "JSXIdentifier";
    read = za::TypeName::copy(text);
    // The new text has 13 characters, as many as the old, so it goes into the same buffer. A type
    // that had merely kept a view of that buffer would now show the overwritten text.
    text.assign("overwritten!!");
  }
  za::TypeName copied = read;
  // Moving from `copied` must not disturb `read`, which shares its text, and must leave `copied`
  // without a value, as checked below. A plain std::optional would still report a value after such
  // a move.
  za::TypeName moved = std::move(copied);
  EXPECT_EQ(*read, "JSXIdentifier");
  // One side was copied from a string that is gone and the other made from a literal, so equality
  // must go by the text and not depend on where it is stored.
  EXPECT_EQ(moved, za::TypeName("JSXIdentifier"));
  // One character short of the full name. A comparison that stopped at the end of the shorter text
  // would call the two equal.
  EXPECT_NE(moved, za::TypeName("JSXIdentifie"));
  EXPECT_FALSE(copied.has_value());
  moved.reset();
  // After a reset the type compares equal to nullopt directly, as an optional would, and on the
  // next line one built from nullopt equals a default one.
  EXPECT_EQ(moved, std::nullopt);
  EXPECT_EQ(za::TypeName(std::nullopt), za::TypeName{});
  EXPECT_NE(za::TypeName(""), za::TypeName{});
}

// precise_value() has two sources, the stored number and the literal's source text when there is
// one. Each row gives both and the number that must come out.
TEST(JsonRead, PreciseValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    // The stored number, and the expected result in the rows that have no source text.
    double value;
    // The literal as it was spelled in the source. Without it the node gets no `extra` at all,
    // which is a different state from an `extra` with empty text.
    std::optional<std::string> raw;
    double expected;
  };
  // The spellings cover prefixes, separators and suffixes: 0xff is 255, 0b101 is 4 + 1 = 5, 0o11
  // is 8 + 1 = 9, and 1_000 is 1000. A leading zero means octal only if the digits allow it, so
  // 010 is 8 while 08 is decimal 8. The last row sets the sources against each other: the number
  // is 2, the text says Infinity, and the text wins.
  const Row rows[] = {
      {255, "0xff", 255},   {1000, "1e3", 1000},  {1000, "1_000", 1000},
      {8, "010", 8},        {8, "08", 8},         {0.5, ".5", 0.5},
      {1, "1.", 1},         {0.1, "0.1", 0.1},    {inf, std::nullopt, inf},
      {inf, "1e999", inf},  {3, std::nullopt, 3}, {7, "7n", 7},
      {5, "0b101", 5},      {9, "0o11", 9},       {0.30000000000000004, "0.30000000000000004", 0.30000000000000004},
      {2, "Infinity", inf},
  };
  for (const Row& row : rows) {
    za::NumericLiteral n;
    n.value = row.value;
    // Only the text is given. The second member, the raw value, stays empty, so the result cannot
    // have come from there.
    if (row.raw) n.extra = za::NumericLiteralExtra{*row.raw, std::nullopt};
    // An exact comparison, with no tolerance: 0.30000000000000004 must not come out as 0.3.
    // Infinity equals itself and so can stand in a row, but a NaN could not.
    EXPECT_EQ(n.precise_value(), row.expected) << row.raw.value_or("(no raw)");
  }
}

// Non-finite numbers stay floats in the values, through write and read and write again.
TEST(JsonRead, NonFiniteNumbersSurvive) {
  za::NumericLiteral lit;
  lit.value = std::numeric_limits<double>::infinity();
  // 1e999 is beyond the range of a double, so a literal spelled that way has infinity as its
  // value. It is set in both places that hold a number, since each is written and read on its own.
  lit.extra = za::NumericLiteralExtra{"1e999", std::numeric_limits<double>::infinity()};
  za::ExpressionStatement stmt;
  // A statement holds its expression in a box, so the literal is first made into the union and
  // then boxed.
  stmt.expression = za::NodeBox<za::Expression>(za::Expression(lit));
  const za::Statement s = za::Statement::from_known(za::KnownStatement(stmt));
  auto w1 = zj::write_statement(s);
  ASSERT_TRUE(w1.has_value());
  // A reference into w1, so w1 has to stay alive and unchanged while `e` is in use.
  const auto& e = w1->at("expression");
  // Asserted rather than expected, because get_double() on a value of another kind is undefined.
  // The test must stop here if the number was written as something else.
  ASSERT_TRUE(e.at("value").is_double());
  EXPECT_TRUE(std::isinf(e.at("value").get_double()));
  EXPECT_TRUE(std::isinf(e.at("extra").at("rawValue").get_double()));
  // JSON text has no infinity, so the printed form shows null. Only the in-memory value carries
  // the number: were this text parsed and read again, the read would fail, since a null `value` is
  // refused with "invalid type: null, expected f64".
  EXPECT_EQ(support::json::to_compact(e),
            R"({"type":"NumericLiteral","value":null,"extra":{"raw":"1e999","rawValue":null}})");
  // Reads the value itself and not its printed text, which is what lets the infinity come through.
  auto r = zj::read_statement(*w1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, s);
  auto w2 = zj::write_statement(*r);
  ASSERT_TRUE(w2.has_value());
  // The nodes were equal, and the values must be too, with the numbers still held as floats and
  // not turned to null by the second writing.
  EXPECT_TRUE(za::json_strictly_equal(*w1, *w2));

  // A class member kept raw keeps its float too.
  boost::json::value member =
      boost::json::object{{"type", "ClassProperty"}, {"value", -std::numeric_limits<double>::infinity()}};
  za::ClassDeclaration cls;
  // The outer `body` is the class body record and the inner one its list of members. Members are
  // kept as raw JSON and not read into nodes, so whatever value is put in should come out as it
  // was.
  cls.body.body.emplace_back(member);
  auto w3 = zj::write_statement(za::Statement::from_known(za::KnownStatement(cls)));
  ASSERT_TRUE(w3.has_value());
  auto r3 = zj::read_statement(*w3);
  ASSERT_TRUE(r3.has_value()) << r3.error().message;
  // Two choices are undone in turn, the known statement within the statement and the class within
  // the known kinds, and the star opens the box around the class. std::get throws if either holds
  // something else. The result refers into r3 and is valid only as long as that is.
  const auto& back = *std::get<za::NodeBox<za::ClassDeclaration>>(std::get<za::KnownStatement>(*r3));
  // The kind is checked before the number, as a member that had passed through text would hold
  // null here. The sign is checked with it on the next line: negative infinity must not come back
  // as positive.
  EXPECT_TRUE(back.body.body[0].get().at("value").is_double());
  EXPECT_EQ(back.body.body[0].get().at("value").get_double(), -std::numeric_limits<double>::infinity());
}

}  // namespace
