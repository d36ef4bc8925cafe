// Compares two printings of one module by @babel/parser's trees: `direct` (the parsed source
// printed as it is) and `back` (the same module through the compiler AST and back). Reads a JSON
// array of {name, direct, back, flow} on stdin; prints per entry at most 10 differences.
//
// Positions, parentheses, comments and raw texts are ignored. Stated differences of the way
// back: `satisfies`, angle-bracket assertions, instantiation expressions and Flow type casts
// lose their wrapper; declarations that are only types without a kept copy (overload
// signatures, `declare function`, Flow declarations) come back as nothing; empty statements are
// ignored on both sides.
"use strict";
const parser = require("@babel/parser");

const DROPPED_WRAPPERS = new Set(["TSSatisfiesExpression", "TSTypeAssertion", "TSInstantiationExpression", "TypeCastExpression"]);
const TYPE_ONLY = new Set(["TSDeclareFunction", "DeclareFunction", "DeclareVariable", "DeclareClass", "DeclareModule",
  "DeclareModuleExports", "DeclareExportDeclaration", "DeclareExportAllDeclaration", "DeclareInterface", "DeclareTypeAlias",
  "DeclareOpaqueType", "OpaqueType", "EmptyStatement"]);
// Type parameters, type arguments, return types (with Flow's predicates) and the annotations of destructuring patterns
// do not come back (types are stripped after the bridge); a target under a type wrapper comes
// back bare; big integers compare by value.
const TARGET_WRAPPERS = new Set(["TSAsExpression", "TSNonNullExpression"]);
const IGNORED = new Set(["typeParameters", "typeArguments", "returnType", "predicate", "start", "end", "loc", "range", "extra", "comments", "leadingComments", "trailingComments", "innerComments", "tokens", "errors"]);

function typeOnly(s) {
  if (!s || typeof s !== "object") return false;
  if (TYPE_ONLY.has(s.type)) return true;
  return s.type === "ExportNamedDeclaration" && s.declaration && TYPE_ONLY.has(s.declaration.type);
}

function normalise(root) {
  const stack = [root];
  while (stack.length) {
    const node = stack.pop();
    if (!node || typeof node !== "object") continue;
    if (Array.isArray(node)) {
      for (let i = node.length - 1; i >= 0; i--) {
        if (typeOnly(node[i]) && node[i].type !== undefined) node.splice(i, 1);
      }
      for (let i = 0; i < node.length; i++) {
        while (node[i] && typeof node[i] === "object" && DROPPED_WRAPPERS.has(node[i].type)) node[i] = node[i].expression;
        stack.push(node[i]);
      }
      continue;
    }
    if (node.type === "BigIntLiteral") node.value = BigInt(node.value.replace(/_/g, "")).toString();
    if (node.type === "ObjectPattern" || node.type === "ArrayPattern" || node.type === "RestElement") delete node.typeAnnotation;
    if (node.type === "ArrayPattern") node.elements = node.elements.map((e) => { while (e && TARGET_WRAPPERS.has(e.type)) e = e.expression; return e; });
    for (const k of Object.keys(node)) {
      if (IGNORED.has(k)) { delete node[k]; continue; }
      let v = node[k];
      while (v && typeof v === "object" && DROPPED_WRAPPERS.has(v.type)) v = v.expression;
      node[k] = v;
      if (v && typeof v === "object") stack.push(v);
    }
  }
  return root;
}

function parse(code, flow) {
  const plugins = flow ? [["flow", { all: true }], "jsx"] : ["jsx", "typescript", "explicitResourceManagement", "decorators-legacy"];
  // Recovering: a Flow `declare function` that a local export names comes back as nothing, and
  // Babel would reject the export of an undeclared name.
  return parser.parse(code, { sourceType: "module", plugins, errorRecovery: true });
}

function diff(a, b, out) {
  const stack = [[a, b, "$"]];
  while (stack.length && out.length < 10) {
    const [x, y, p] = stack.pop();
    if (x && y && typeof x === "object" && typeof y === "object") {
      if (Array.isArray(x) !== Array.isArray(y)) { out.push(p + ": kind"); continue; }
      if (Array.isArray(x) && x.length !== y.length) { out.push(p + ": length " + x.length + " vs " + y.length); continue; }
      const where = p + (x.type ? "<" + x.type + ">" : "");
      for (const k of new Set([...Object.keys(x), ...Object.keys(y)])) stack.push([x[k], y[k], where + "." + k]);
      continue;
    }
    if (x !== y && !(x == null && y == null)) out.push(p + ": " + JSON.stringify(x) + " vs " + JSON.stringify(y));
  }
}

const input = JSON.parse(require("fs").readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(input.map(({ name, direct, back, flow }) => {
  const problems = [];
  let a, b;
  const line = (code, e) => (e.loc ? " in: " + code.split("\n")[e.loc.line - 1] : "");
  try { a = normalise(parse(direct, flow)); } catch (e) { return { name, problems: ["direct print does not parse: " + e.message + line(direct, e)] }; }
  try { b = normalise(parse(back, flow)); } catch (e) { return { name, problems: ["printed way back does not parse: " + e.message + line(back, e)] }; }
  diff(a.program, b.program, problems);
  return { name, problems };
})));
