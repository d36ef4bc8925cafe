'use strict';
// TypeScript's own parser as a test oracle.
// usage: node ts_oracle.js <corpus-dir> < request.json
// request: [{id, kind: "ts"|"tsx"|"mts"|"cts"|"dts", text?|file?, shape?: bool}]
// reply (stdout): [{id, accepted, diagnostics: [text], shape?}] (shape: see outline below)
// accepted means ts.createSourceFile reported no parseDiagnostics.
const fs = require('fs');
const path = require('path');
const ts = require(path.resolve(process.argv[2], 'node_modules', 'typescript'));
const request = JSON.parse(fs.readFileSync(0, 'utf8'));

function scriptKind(kind) {
  return kind === 'tsx' ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
}
function fileName(kind) {
  return { ts: 'x.ts', tsx: 'x.tsx', mts: 'x.mts', cts: 'x.cts', dts: 'x.d.ts' }[kind] || 'x.ts';
}

// Kind names without the First*/Last* aliases (FirstStatement is VariableStatement).
const KIND = {};
for (const [name, value] of Object.entries(ts.SyntaxKind)) {
  if (typeof value === 'number' && !/^(First|Last)/.test(name) && !(value in KIND)) KIND[value] = name;
}

// The tree's outline over the node kinds both trees must agree on (OUTLINE); other nodes are
// transparent, and children are sorted, so field order differences between the two ASTs do
// not count: "(CallExpression TypeReference)" for `a<b>(c)`.
const OUTLINE = new Set([
  'CallExpression', 'NewExpression', 'TaggedTemplateExpression', 'ArrowFunction', 'TypeParameter',
  'TypeReference', 'ExpressionWithTypeArguments', 'TypeAssertionExpression', 'AsExpression',
  'SatisfiesExpression', 'NonNullExpression', 'BinaryExpression', 'ConditionalExpression',
  'JsxElement', 'JsxSelfClosingElement', 'UnionType', 'IntersectionType', 'ArrayType', 'TupleType',
  'NamedTupleMember', 'OptionalType', 'RestType', 'FunctionType', 'ConstructorType', 'TypeLiteral',
  'MappedType', 'ConditionalType', 'InferType', 'TypeOperator', 'IndexedAccessType', 'LiteralType',
  'TemplateLiteralType', 'TypeQuery', 'ImportType', 'TypePredicate', 'ThisType', 'ParenthesizedType',
  'EnumDeclaration', 'EnumMember', 'ModuleDeclaration', 'InterfaceDeclaration', 'TypeAliasDeclaration',
  'ImportEqualsDeclaration', 'ExportAssignment', 'NamespaceExportDeclaration', 'ExternalModuleReference',
  'PropertyDeclaration', 'MethodDeclaration', 'Constructor', 'IndexSignature', 'GetAccessor',
  'SetAccessor', 'PropertySignature', 'MethodSignature', 'CallSignature', 'ConstructSignature',
  'FunctionDeclaration', 'ClassDeclaration', 'AnyKeyword', 'UnknownKeyword', 'NumberKeyword',
  'ObjectKeyword', 'BooleanKeyword', 'BigIntKeyword', 'StringKeyword', 'SymbolKeyword', 'VoidKeyword',
  'UndefinedKeyword', 'NeverKeyword', 'IntrinsicKeyword',
]);
function outline(node) {
  const kids = [];
  ts.forEachChild(node, (c) => { kids.push(...outline(c)); });
  const name = KIND[node.kind];
  if (!OUTLINE.has(name)) return kids;
  kids.sort();
  return [kids.length ? `(${name} ${kids.join(' ')})` : name];
}

const out = [];
for (const item of request) {
  const text = item.text !== undefined ? item.text : fs.readFileSync(item.file, 'utf8');
  const sf = ts.createSourceFile(fileName(item.kind), text, ts.ScriptTarget.Latest, true, scriptKind(item.kind));
  const diags = sf.parseDiagnostics || [];
  const reply = {
    id: item.id,
    accepted: diags.length === 0,
    diagnostics: diags.slice(0, 3).map((d) => `${d.start}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`),
  };
  if (item.shape) reply.shape = sf.statements.flatMap(outline).join(' ');
  out.push(reply);
}
process.stdout.write(JSON.stringify(out));
