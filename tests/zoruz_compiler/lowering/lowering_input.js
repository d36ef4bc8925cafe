// Turns small sources into lowering inputs with Babel 7: for each source, the projection of its
// first function declaration onto the compiler AST's JSON form (every node's "_nodeId" is its
// start offset) and the module's scope table as @babel/traverse sees it.
//
//   node lowering_input.js SCHEMA_DUMP SOURCES_JSON OUT
//
// SOURCES_JSON holds an array of source texts; OUT gets one JSON object per line.
"use strict";
const fs = require("fs");
const parser = require("@babel/parser");
const traverse = require("@babel/traverse").default;
const { Projector, toText, loadSchema } = require("../ast/babel_projection.js");

// Babel also opens scopes for `while` and `do` loops and TypeScript module blocks; they hold no
// bindings and must not count as functions (a function-kind scope around a reference makes a
// written variable a context variable).
function scopeKind(scope) {
  const node = scope.block;
  switch (node.type) {
    case "Program": return "Program";
    case "ClassDeclaration": case "ClassExpression": return "Class";
    case "SwitchStatement": return "Switch";
    case "CatchClause": return "Catch";
    case "ForStatement": case "ForInStatement": case "ForOfStatement": return "For";
    case "FunctionDeclaration": case "FunctionExpression": case "ArrowFunctionExpression":
    case "ObjectMethod": case "ClassMethod": case "ClassPrivateMethod":
      return "Function";
    default: return "Block";
  }
}

function setNodeIds(node) {
  const stack = [node];
  while (stack.length) {
    const n = stack.pop();
    if (Array.isArray(n)) { for (const item of n) stack.push(item); continue; }
    if (n === null || typeof n !== "object") continue;
    if (typeof n.type === "string" && typeof n.start === "number") n._nodeId = n.start;
    for (const key of Object.keys(n)) {
      if (key === "loc" || key === "extra" || key.endsWith("Comments")) continue;
      stack.push(n[key]);
    }
  }
}

// The module's scope table as @babel/traverse sees it: scopes, bindings and the references
// (declaring identifiers, reads and writes) of each binding, keyed by node start.
function scopeTable(ast) {
  const scopes = [];
  const scopeIndex = new Map();
  const bindings = [];
  const refs = [];
  const addScope = (scope) => {
    if (scopeIndex.has(scope.uid)) return scopeIndex.get(scope.uid);
    const parent = scope.parent ? addScope(scope.parent) : null;
    const index = scopes.length;
    scopeIndex.set(scope.uid, index);
    scopes.push({ parent, kind: scopeKind(scope), start: scope.block.start, end: scope.block.end });
    return index;
  };
  traverse(ast, {
    enter(path) { addScope(path.scope); },
  });
  const seen = new Set();
  traverse(ast, {
    enter(path) {
      const scope = path.scope;
      if (seen.has(scope.uid)) return;
      seen.add(scope.uid);
      for (const [name, binding] of Object.entries(scope.bindings)) {
        const b = {
          scope: scopeIndex.get(scope.uid), name, kind: binding.kind, type: binding.path.type,
          start: binding.identifier.start,
        };
        if (binding.kind === "module") {
          const decl = binding.path.parent;
          b.source = decl.source.value;
          b.import = binding.path.type === "ImportDefaultSpecifier" ? "default"
            : binding.path.type === "ImportNamespaceSpecifier" ? "namespace" : "named";
          if (binding.path.node.imported) b.imported = binding.path.node.imported.name ?? binding.path.node.imported.value;
        }
        const index = bindings.length;
        bindings.push(b);
        refs.push([binding.identifier.start, index]);
        for (const ref of binding.referencePaths) refs.push([ref.node.start, index]);
        for (const violation of binding.constantViolations) {
          const ids = violation.getBindingIdentifiers();
          if (ids[name]) refs.push([ids[name].start, index]);
          if (violation.isUpdateExpression() && violation.node.argument.type === "Identifier")
            refs.push([violation.node.argument.start, index]);
        }
      }
    },
  });
  return { scopes, bindings, refs };
}

function main() {
  const [schemaPath, sourcesPath, outPath] = process.argv.slice(2);
  const projector = new Projector(loadSchema(schemaPath));
  const sources = JSON.parse(fs.readFileSync(sourcesPath, "utf8"));
  const out = [];
  for (const source of sources) {
    try {
      const ast = parser.parse(source, { sourceType: "module", errorRecovery: true, plugins: ["jsx", "typescript", "explicitResourceManagement"] });
      setNodeIds(ast.program);
      const { scopes, bindings, refs } = scopeTable(ast);
      const fn = ast.program.body.find((s) => s.type === "FunctionDeclaration");
      const projected = fn ? projector.union(fn, "KnownStatement") : null;
      out.push(toText({ ok: true, fn: projected, scopes, bindings, refs }));
    } catch (e) {
      out.push(JSON.stringify({ ok: false, error: String(e && e.message) }));
    }
  }
  fs.writeFileSync(outPath, out.join("\n") + "\n");
}

module.exports = { setNodeIds, scopeTable };

if (require.main === module) main();
