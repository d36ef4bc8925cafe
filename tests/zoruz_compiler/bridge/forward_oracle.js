// Compares the bridge's converted File (its JSON form) with @babel/parser's tree of the same
// source. Reads a JSON array of {name, code, dialect: "ts" | "flow", ours} on stdin and prints,
// per entry, the list of differences (at most 20), each "path: what".
//
// Both trees go through one normalisation first; every rule below is a stated difference of the
// converted tree, nothing else is forgiven:
//  - extra, range, comments and Babel-only bookkeeping (filename, identifierName, sourceType,
//    interpreter, phase) are dropped; offsets are compared through loc (line, column and the
//    UTF-16 index; Babel's start/end become the loc indexes, our _nodeId must equal our start);
//  - a key missing on one side is fine when the other side holds null, false or [];
//    records that our JSON writes without "type" (plain fields such as a function's body) are
//    compared without it;
//  - types are reduced to three forms (TSNumberKeyword, TSTypeReference of a plain name without
//    arguments, TSAnyKeyword) inside a TSTypeAnnotation, Flow's the same way; type parameters
//    become null, type arguments of calls go away; class bodies are emptied and span the class;
//    TypeScript declarations keep only their outline (interface body null, extends [], enum
//    members [], module id and body null); Flow's TypeAlias and InterfaceDeclaration compare as
//    their TypeScript outlines;
//  - Babel makes no directives in nested plain blocks: their leading string statements become
//    directives as ours;
//  - listed cases (see the test for the reasons): a spread attribute starts at its "...";
//    meta-property parts and a private name's id share their parent's position; element-level
//    selfClosing is ours only; "await using" compares as "using"; an unset import or export kind
//    is "value"; a default export carries no exportKind; an
//    identifier ends at its name (with its "?"), not at its annotation; non-decimal bigints
//    compare by value; import-equals, export-assignment, namespace-export and default-exported
//    interfaces are empty statements at their span; default-exported overload signatures too;
//    a pattern ends before its annotation and an identifier at its name (without "?"); a
//    declaration starts after its "declare"; `export * as ns` starts at ns; Babel's parser
//    leaves an arrow's `expression` out; a target in parentheses or under a type wrapper is the
//    target itself (the compiler AST's patterns have no parentheses); an exported declaration has
//    exportKind "value"; Flow: a type cast `(x: T)` is a type assertion without parentheses, a
//    return type `T %checks` is one type, `declare function` compares by name and position, `declare class` as a
//    declared class outline (its first extends as the super class), `declare interface` as a
//    declared interface.
"use strict";
const parser = require("@babel/parser");

const IGNORED = new Set([
  "extra", "range", "comments", "leadingComments", "trailingComments", "innerComments", "filename",
  "identifierName", "sourceType", "interpreter", "phase", "tokens", "errors",
]);

function lineTable(code) {
  const starts = [0];
  for (let i = 0; i < code.length; i++) if (code.charCodeAt(i) === 10) starts.push(i + 1);
  return starts;
}
function posAt(starts, index) {
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= index) lo = mid; else hi = mid - 1;
  }
  return { line: lo + 1, column: index - starts[lo], index };
}
function setSpan(node, starts, s, e) {
  node.start = s;
  node.end = e;
  node.loc = { start: posAt(starts, s), end: posAt(starts, e) };
}
// Byte offset (0-based) → UTF-16 index.
function utf16Table(code) {
  const buf = Buffer.from(code, "utf8");
  const map = new Uint32Array(buf.length + 1);
  let u = 0;
  for (let b = 0; b < buf.length;) {
    const c = buf[b];
    const n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    for (let k = 0; k < n && b + k < buf.length; k++) map[b + k] = u;
    u += n === 4 ? 2 : 1;
    b += n;
  }
  map[buf.length] = u;
  return map;
}

const TYPE_WRAPPERS = new Set(["TSTypeAnnotation", "TypeAnnotation"]);
function isType(t) {
  if (typeof t !== "string") return false;
  if (t === "TSTypeAnnotation" || t === "TypeAnnotation") return true;
  if (/^TS/.test(t) && /(Keyword|Type|TypeReference|TypeLiteral|TypeOperator|TypeQuery|TypePredicate|TupleMember)$/.test(t)) return true;
  return /TypeAnnotation$/.test(t) || t === "IndexedAccessType" || t === "OptionalIndexedAccessType";
}
// A reduced type as {type, [typeName], s, e} with UTF-16 offsets; `toIndex` maps the side's
// numbers to UTF-16 offsets.
function reduceType(t, toIndex) {
  if (TYPE_WRAPPERS.has(t.type)) {
    return { type: "TSTypeAnnotation", typeAnnotation: reduceType(t.typeAnnotation, toIndex), s: toIndex(t.start), e: toIndex(t.end) };
  }
  const out = { type: "TSAnyKeyword" };
  if (t.type === "TSNumberKeyword" || t.type === "NumberTypeAnnotation") out.type = "TSNumberKeyword";
  const name = t.type === "TSTypeReference" ? t.typeName : t.type === "GenericTypeAnnotation" ? t.id : null;
  if (name && name.type === "Identifier" && !t.typeParameters) {
    out.type = "TSTypeReference";
    out.typeName = { type: "Identifier", name: name.name };
  }
  if (name && name.name === "const" && t.start === undefined) return out;
  if (out.typeName && out.typeName.name === "const") return out;
  out.s = toIndex(t.start);
  out.e = toIndex(t.end);
  return out;
}

const NULL_TYPE_PARAMS = new Set([
  "FunctionDeclaration", "FunctionExpression", "ArrowFunctionExpression", "ObjectMethod", "ClassDeclaration",
  "ClassExpression", "JSXOpeningElement", "TSInstantiationExpression", "TSTypeAliasDeclaration",
  "TSInterfaceDeclaration", "TSDeclareFunction", "OpaqueType", "DeclareOpaqueType", "TypeAlias", "InterfaceDeclaration",
]);
const FUNCTIONS = new Set(["FunctionDeclaration", "FunctionExpression", "ArrowFunctionExpression", "ObjectMethod", "ClassMethod", "ClassPrivateMethod"]);

// A target written in parentheses or under a type wrapper is the target itself here.
const TARGET_WRAPPERS = new Set(["ParenthesizedExpression", "TSAsExpression", "TSSatisfiesExpression", "TSNonNullExpression", "TSTypeAssertion", "TSInstantiationExpression"]);
function unwrapTarget(n) {
  while (n && TARGET_WRAPPERS.has(n.type)) n = n.expression;
  return n;
}

function liftBlockDirectives(block, starts) {
  const directives = [];
  while (block.body.length) {
    const s = block.body[0];
    if (s.type !== "ExpressionStatement" || s.expression.type !== "StringLiteral") break;
    directives.push({ type: "Directive", start: s.start, end: s.end, loc: s.loc,
      value: { type: "DirectiveLiteral", value: s.expression.value, start: s.expression.start, end: s.expression.end, loc: s.expression.loc } });
    block.body.shift();
  }
  block.directives = (block.directives || []).concat(directives);
}

// Babel's side. Iterative over an explicit stack: corpus files nest deeply.
function normaliseBabel(root, code) {
  const starts = lineTable(code);
  const stack = [[root, null, null]];
  while (stack.length) {
    const [node, parent, key] = stack.pop();
    if (Array.isArray(node)) {
      for (const e of node) if (e && typeof e === "object") stack.push([e, parent, key]);
      continue;
    }
    if (!node || typeof node !== "object") continue;
    const t = node.type;
    if (t === "TSImportEqualsDeclaration" || t === "TSExportAssignment" || t === "TSNamespaceExportDeclaration" ||
        (t === "ExportDefaultDeclaration" && (node.declaration.type === "TSInterfaceDeclaration" || node.declaration.type === "TSDeclareFunction"))) {
      for (const k of Object.keys(node)) if (!["start", "end", "loc"].includes(k)) delete node[k];
      node.type = "EmptyStatement";
    }
    if (t === "ExportNamedDeclaration" && node.declaration) node.exportKind = "value";
    // Flow's type cast is a type assertion here, without its parentheses.
    if (t === "ParenthesizedExpression" && node.expression.type === "TypeCastExpression") {
      const cast = node.expression;
      node.type = "TSTypeAssertion";
      node.typeAnnotation = cast.typeAnnotation.typeAnnotation;
      node.expression = cast.expression;
    }
    // `T %checks`: one type here, the return type and a predicate in Babel.
    if (node.predicate && node.returnType) {
      const inner = node.returnType.typeAnnotation;
      inner.start = node.returnType.start;
      inner.end = node.predicate.end;
      node.returnType.end = node.predicate.end;
      delete node.predicate;
    }
    if (t === "DeclareFunction") {
      setSpan(node, starts, code.indexOf("function", node.start), node.end);
      for (const k of Object.keys(node)) if (!["start", "end", "loc", "id", "type"].includes(k)) delete node[k];
      node.type = "TSDeclareFunction";
      setSpan(node.id, starts, node.id.start, node.id.start + node.id.name.length);
      delete node.id.typeAnnotation;
    }
    if (t === "DeclareClass") {
      node.type = "ClassDeclaration";
      node.declare = true;
      node.superClass = node.extends && node.extends.length ? node.extends[0].id : null;
      node.body = { type: "ClassBody", body: [] };
      delete node.extends;
    }
    if (t === "DeclareInterface") { node.type = "TSInterfaceDeclaration"; node.declare = true; }
    if (t === "TypeAlias") { node.type = "TSTypeAliasDeclaration"; node.typeAnnotation = node.right; delete node.right; }
    if (t === "InterfaceDeclaration") { node.type = "TSInterfaceDeclaration"; }
    if (node.type === "TSInterfaceDeclaration") { node.body = null; if (node.extends && node.extends.length) node.extends = []; delete node.mixins; delete node.implements; }
    if (t === "TSEnumDeclaration") { node.members = []; delete node.body; }
    if (t === "TSModuleDeclaration") { node.id = null; node.body = null; delete node.kind; }
    if (node.declare === true && t !== "TSModuleDeclaration" && code.startsWith("declare", node.start)) {
      let start = node.start + 7;
      while (/\s/.test(code[start])) start++;
      setSpan(node, starts, start, node.end);
    }
    if (t === "ClassBody") node.body = [];
    if (t === "ArrayPattern") node.elements = node.elements.map(unwrapTarget);
    if (t === "AssignmentExpression" || t === "AssignmentPattern") node.left = unwrapTarget(node.left);
    if (t === "RestElement") node.argument = unwrapTarget(node.argument);
    if (t === "ObjectPattern") for (const p of node.properties) if (p.type === "ObjectProperty") p.value = unwrapTarget(p.value);
    if ((node.type === "ClassDeclaration" || node.type === "ClassExpression") && node.body) {
      node.body.start = node.start; node.body.end = node.end; node.body.loc = node.loc;
      delete node.decorators; delete node.implements; delete node.superTypeParameters; delete node.mixins; delete node.superTypeArguments;
    }
    if (t === "BlockStatement" && !(parent && FUNCTIONS.has(parent.type) && key === "body")) liftBlockDirectives(node, starts);
    if (t === "JSXSpreadAttribute") setSpan(node, starts, code.indexOf("...", node.start), node.argument.end);
    if (t === "MetaProperty") for (const k of ["meta", "property"]) { node[k].start = node.start; node[k].end = node.end; node[k].loc = node.loc; }
    if (t === "PrivateName") { node.id.start = node.start; node.id.end = node.end; node.id.loc = node.loc; }
    if (t === "VariableDeclaration" && node.kind === "await using") node.kind = "using";
    if ((t === "ImportDeclaration" || t === "ImportSpecifier") && node.importKind == null) node.importKind = "value";
    if ((t === "ExportNamedDeclaration" || t === "ExportSpecifier" || t === "ExportAllDeclaration") && node.exportKind == null) node.exportKind = "value";
    if (t === "ExportDefaultDeclaration") delete node.exportKind;
    if (t === "BigIntLiteral") node.value = BigInt(node.value.replace(/_/g, "")).toString();
    if (t === "Identifier" && (node.typeAnnotation || node.optional)) {
      setSpan(node, starts, node.start, node.start + node.name.length);
    } else if ((t === "ObjectPattern" || t === "ArrayPattern") && node.typeAnnotation) {
      let end = node.typeAnnotation.start;
      while (end > node.start && /\s/.test(code[end - 1])) end--;
      setSpan(node, starts, node.start, end);
    }
    if (t === "ArrowFunctionExpression") node.expression = node.body.type !== "BlockStatement";
    if (t === "ExportNamespaceSpecifier") setSpan(node, starts, code.indexOf("as", node.start), node.end);
    if ("typeParameters" in node && node.typeParameters) {
      if (NULL_TYPE_PARAMS.has(t)) node.typeParameters = null; else delete node.typeParameters;
    }
    delete node.typeArguments;
    if (t === "File" || t === "Program") { delete node.start; delete node.end; delete node.loc; }
    for (const k of Object.keys(node)) {
      const v = node[k];
      if (IGNORED.has(k)) { delete node[k]; continue; }
      if (v && typeof v === "object" && !Array.isArray(v) && isType(v.type)) { node[k] = reduceType(v, (i) => i); continue; }
      if (Array.isArray(v) && k === "params" && t === "TSDeclareFunction") { stack.push([v, node, k]); continue; }
      if (k !== "loc" && v && typeof v === "object") stack.push([v, node, k]);
    }
    if (node.loc && typeof node.start === "number") {
      node.loc = { start: { line: node.loc.start.line, column: node.loc.start.column, index: node.start },
        end: { line: node.loc.end.line, column: node.loc.end.column, index: node.end } };
      delete node.start; delete node.end;
    }
  }
  return root;
}

// Our side: positions checked and dropped, reduced types mapped to UTF-16 offsets.
function normaliseOurs(root, code, problems, flow) {
  const map = utf16Table(code);
  const toIndex = (p) => (typeof p === "number" ? map[Math.min(Math.max(p - 1, 0), map.length - 1)] : p);
  const stack = [[root, "$"]];
  while (stack.length) {
    const [node, path] = stack.pop();
    if (Array.isArray(node)) {
      node.forEach((e, i) => { if (e && typeof e === "object") stack.push([e, path + "[" + i + "]"]); });
      continue;
    }
    if (!node || typeof node !== "object") continue;
    if (node.type === "JSXElement") delete node.selfClosing;
    // A Flow declared function compares by its name (Babel keeps its type on the name).
    if (flow && node.type === "TSDeclareFunction" && node.declare)
      for (const k of Object.keys(node)) if (!["start", "end", "loc", "id", "type", "_nodeId"].includes(k)) delete node[k];
    if ("_nodeId" in node && node._nodeId !== node.start) problems.push(path + ": _nodeId " + node._nodeId + " is not start " + node.start);
    for (const k of Object.keys(node)) {
      const v = node[k];
      if (IGNORED.has(k)) { delete node[k]; continue; }
      if (v && typeof v === "object" && !Array.isArray(v) && isType(v.type)) { node[k] = reduceType(v, toIndex); continue; }
      if (k !== "loc" && v && typeof v === "object") stack.push([v, path + "." + k]);
    }
    delete node._nodeId; delete node.start; delete node.end;
  }
  if (root.program) { delete root.program.loc; root.program.type = "Program"; }
  delete root.loc;
  return root;
}

const empty = (v) => v === null || v === undefined || v === false || (Array.isArray(v) && v.length === 0);

function compare(ours, babel, path, out) {
  const stack = [[ours, babel, path]];
  while (stack.length && out.length < 20) {
    const [a, b, p] = stack.pop();
    if (Array.isArray(a) || Array.isArray(b)) {
      if (!Array.isArray(a) || !Array.isArray(b)) { out.push(p + ": " + JSON.stringify(a) + " vs " + JSON.stringify(b)); continue; }
      if (a.length !== b.length) { out.push(p + ": length " + a.length + " vs " + b.length); continue; }
      for (let i = a.length - 1; i >= 0; i--) stack.push([a[i], b[i], p + "[" + i + "]"]);
      continue;
    }
    if (a && b && typeof a === "object" && typeof b === "object") {
      const where = p + (a.type ? "<" + a.type + ">" : b.type ? "<" + b.type + ">" : "");
      const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
      if (!("type" in a)) keys.delete("type");
      for (const k of [...keys].reverse()) {
        if (!(k in a) || a[k] === undefined) { if (!empty(b[k])) out.push(where + "." + k + ": missing, Babel " + JSON.stringify(b[k]).slice(0, 200)); continue; }
        if (!(k in b) || b[k] === undefined) { if (!empty(a[k])) out.push(where + "." + k + ": ours only " + JSON.stringify(a[k]).slice(0, 200)); continue; }
        stack.push([a[k], b[k], where + "." + k]);
      }
      continue;
    }
    if (!(a === b || (typeof a === "number" && typeof b === "number" && Object.is(a, b)) ||
          (Number.isNaN(a) && Number.isNaN(b)))) out.push(p + ": " + JSON.stringify(a) + " vs " + JSON.stringify(b));
  }
}

const PLUGINS = {
  ts: ["jsx", "typescript", "explicitResourceManagement", "decorators-legacy"],
  flow: [["flow", { all: true }], "jsx", "explicitResourceManagement"],
};

const input = JSON.parse(require("fs").readFileSync(0, "utf8"));
const results = input.map(({ name, code, dialect, ours }) => {
  const problems = [];
  let babel;
  try {
    babel = parser.parse(code, { sourceType: "module", createParenthesizedExpressions: true, plugins: PLUGINS[dialect], errorRecovery: false });
  } catch (e) {
    return { name, problems: ["Babel does not parse: " + e.message] };
  }
  const a = normaliseOurs(ours, code, problems, dialect === "flow");
  const b = normaliseBabel(babel, code);
  compare(a, b, "File", problems);
  return { name, problems };
});
process.stdout.write(JSON.stringify(results));
