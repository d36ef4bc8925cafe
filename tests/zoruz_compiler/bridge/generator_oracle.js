// Feeds the bridge's converted File (its JSON form) to @babel/generator and checks that the code
// it prints re-parses (@babel/parser) to the tree of the original source. Reads a JSON array of
// {name, code, dialect, ours} on stdin; prints per entry at most 10 differences.
//
// Our JSON writes "type" only where a field holds a union; plain fields get theirs here from
// the field they sit in. Compared without positions, comments, raw texts and parentheses; types,
// type parameters and arguments, decorators and class bodies aside (the converted tree holds
// them reduced or not at all), and items that are only types (declarations, overload
// signatures, import-equals and friends, which the converted tree holds as empty statements).
"use strict";
const parser = require("@babel/parser");
const generate = require("@babel/generator").default;

const BY_KEY = {
  program: "Program", block: "BlockStatement", finalizer: "BlockStatement", handler: "CatchClause",
  openingElement: "JSXOpeningElement", closingElement: "JSXClosingElement", openingFragment: "JSXOpeningFragment",
  closingFragment: "JSXClosingFragment", quasi: "TemplateLiteral", source: "StringLiteral", label: "Identifier",
  local: "Identifier", meta: "Identifier", property: "Identifier",
};
const BY_LIST = { declarations: "VariableDeclarator", cases: "SwitchCase", quasis: "TemplateElement", directives: "Directive", attributes: "ImportAttribute" };
const FUNCTIONS = /Function|Method/;

const OUTLINES = new Set(["TSInterfaceDeclaration", "TSModuleDeclaration", "TSEnumDeclaration", "TSTypeAliasDeclaration",
  "TSDeclareFunction", "OpaqueType", "DeclareModuleExports"]);

const TYPE_WRAPPERS = new Set(["TSAsExpression", "TSSatisfiesExpression", "TSNonNullExpression", "TSTypeAssertion", "TSInstantiationExpression", "TypeCastExpression"]);

function addTypes(root) {
  const stack = [[root, null, null]];
  while (stack.length) {
    const [node, parent, key] = stack.pop();
    if (!node || typeof node !== "object") continue;
    if (Array.isArray(node)) {
      for (const e of node) if (e && typeof e === "object" && !e.type && BY_LIST[key]) e.type = BY_LIST[key];
      for (const e of node) stack.push([e, parent, key]);
      continue;
    }
    if (!node.type && parent) {
      if (BY_KEY[key] && !(key === "property" && parent.type !== "MetaProperty") && !(key === "source" && parent.type === undefined)) node.type = BY_KEY[key];
      else if (key === "body" && FUNCTIONS.test(parent.type)) node.type = "BlockStatement";
      else if (key === "body" && /^Class/.test(parent.type)) node.type = "ClassBody";
      else if (key === "body" && parent.type === "CatchClause") node.type = "BlockStatement";
      else if ((key === "id" || key === "key") && "name" in node) node.type = "Identifier";
      else if (key === "value" && parent.type === "Directive") node.type = "DirectiveLiteral";
      else if (key === "value" && parent.type === "ImportAttribute") node.type = "StringLiteral";
      else if (key === "key" && parent.type === "ImportAttribute") node.type = "Identifier";
    }
    // JSX text and attribute strings hold their decoded value only: the generator gets them
    // written back with character references, as the bridge's way back writes them.
    if (node.type === "JSXText") node.extra = { raw: node.value.replace(/[&<>{}]/g, (c) => `&#${c.charCodeAt(0)};`), rawValue: node.value };
    if (node.type === "JSXAttribute" && node.value && node.value.type === "StringLiteral")
      node.value.extra = { raw: `"${node.value.value.replace(/[&"]/g, (c) => `&#${c.charCodeAt(0)};`)}"`, rawValue: node.value.value };
    if (node.type === "JSXMemberExpression" && !node.property.type) node.property.type = "JSXIdentifier";
    if (node.type === "JSXNamespacedName") { node.namespace.type = "JSXIdentifier"; node.name.type = "JSXIdentifier"; }
    // Outlines of type-only items (null bodies) cannot print: they are set aside anyway.
    if (OUTLINES.has(node.type) || (node.type === "ExportNamedDeclaration" && node.declaration && OUTLINES.has(node.declaration.type))) {
      for (const k of Object.keys(node)) if (k !== "loc") delete node[k];
      node.type = "EmptyStatement";
      continue;
    }
    // Types are set aside: the generator gets none, so its code parses in either dialect.
    for (const k of ["typeAnnotation", "returnType", "typeParameters", "predicate"]) if (!/^TS/.test(node.type)) delete node[k];
    for (const k of Object.keys(node)) {
      if (Array.isArray(node[k])) node[k] = node[k].map((e) => { while (e && TYPE_WRAPPERS.has(e.type)) e = e.expression; return e; });
      else while (node[k] && TYPE_WRAPPERS.has(node[k].type)) node[k] = node[k].expression;
      if (k !== "loc" && node[k] && typeof node[k] === "object") stack.push([node[k], node, k]);
    }
  }
  return root;
}

const IGNORED = new Set(["start", "end", "loc", "range", "extra", "comments", "leadingComments", "trailingComments",
  "innerComments", "tokens", "errors", "typeAnnotation", "returnType", "typeParameters", "typeArguments", "predicate",
  "decorators", "superTypeParameters", "implements", "declare", "definite", "importKind", "exportKind", "phase", "optional"]);
const TYPE_ONLY = /^(TS(?!(As|Satisfies|NonNull|Instantiation)Expression$|TypeAssertion$|EnumDeclaration$|ModuleDeclaration$).*|Declare.*|TypeAlias|OpaqueType|InterfaceDeclaration|EmptyStatement)$/;
const WRAPPERS = new Set(["TSAsExpression", "TSSatisfiesExpression", "TSNonNullExpression", "TSTypeAssertion", "TSInstantiationExpression", "TypeCastExpression", "ParenthesizedExpression"]);
const typeOnly = (s) => s && (TYPE_ONLY.test(s.type) || s.type === "TSEnumDeclaration" || s.type === "TSModuleDeclaration" ||
  (s.type === "ExportNamedDeclaration" && s.declaration && typeOnly(s.declaration)) ||
  (s.type === "ExportDefaultDeclaration" && s.declaration && TYPE_ONLY.test(s.declaration.type)));

function normalise(root) {
  const stack = [root];
  while (stack.length) {
    const node = stack.pop();
    if (!node || typeof node !== "object") continue;
    if (Array.isArray(node)) {
      for (let i = node.length - 1; i >= 0; i--) if (node[i] && typeOnly(node[i])) node.splice(i, 1);
      for (let i = 0; i < node.length; i++) {
        while (node[i] && WRAPPERS.has(node[i].type)) node[i] = node[i].expression;
        stack.push(node[i]);
      }
      continue;
    }
    if (node.type === "ClassBody") node.body = [];
    if (node.type === "ArrowFunctionExpression") delete node.expression;
    if (node.type === "BigIntLiteral") node.value = BigInt(node.value.replace(/_/g, "")).toString();
    if (node.type === "VariableDeclaration" && node.kind === "await using") node.kind = "using";
    for (const k of Object.keys(node)) {
      if (IGNORED.has(k)) { delete node[k]; continue; }
      while (node[k] && WRAPPERS.has(node[k].type)) node[k] = node[k].expression;
      if (node[k] && typeof node[k] === "object") stack.push(node[k]);
    }
  }
  return root;
}

function plugins(dialect) {
  return dialect === "flow" ? [["flow", { all: true }], "jsx", "explicitResourceManagement"]
    : ["jsx", "typescript", "explicitResourceManagement", "decorators-legacy"];
}

function diff(a, b, out) {
  const stack = [[a, b, "$"]];
  while (stack.length && out.length < 10) {
    const [x, y, p] = stack.pop();
    if (x && y && typeof x === "object" && typeof y === "object") {
      if (Array.isArray(x) && x.length !== y.length) { out.push(p + ": length " + x.length + " vs " + y.length); continue; }
      const where = p + (x.type ? "<" + x.type + ">" : "");
      for (const k of new Set([...Object.keys(x), ...Object.keys(y)])) stack.push([x[k], y[k], where + "." + k]);
      continue;
    }
    if (x !== y && !(x == null && y == null) && !(x === false && y == null) && !(x == null && y === false))
      out.push(p + ": " + JSON.stringify(x) + " vs " + JSON.stringify(y));
  }
}

const input = JSON.parse(require("fs").readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(input.map(({ name, code, dialect, ours }) => {
  const problems = [];
  let printed;
  try { printed = generate(addTypes(ours).program ? addTypes(ours) : ours).code; } catch (e) { return { name, problems: ["@babel/generator fails: " + e.message] }; }
  let a, b;
  const opts = { sourceType: "module", plugins: plugins(dialect), errorRecovery: true };
  try { a = normalise(parser.parse(printed, opts)); } catch (e) { return { name, problems: ["generated code does not parse: " + e.message] }; }
  b = normalise(parser.parse(code, opts));
  diff(a.program, b.program, problems);
  return { name, problems };
})));
