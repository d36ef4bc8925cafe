// Test support for the compiler driver, run by Node with Babel 7 and esbuild.
//
//   node driver_tool.js parse SCHEMA_DUMP IN OUT
//     IN holds an array of source texts. OUT gets one JSON object per line: the whole file
//     projected onto the compiler AST's JSON form (every node's "_nodeId" is its start offset)
//     and the module's scope table as @babel/traverse sees it.
//   node driver_tool.js run IN OUT
//     IN holds an array of programs, each {"file": compiler AST File JSON} or {"source": text},
//     with "print": true when it is only to be printed.
//     Each is printed by @babel/generator, its JSX turned into createElement calls by esbuild,
//     run in this process as CommonJS (console.log captured), and OUT gets one line
//     {"code", "stdout", "stderr", "status"}.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const Module = require("module");
const util = require("util");

function scopeKind(scope) {
  switch (scope.block.type) {
    case "Program": return "Program";
    case "ClassDeclaration": case "ClassExpression": return "Class";
    case "SwitchStatement": return "Switch";
    case "CatchClause": return "Catch";
    case "ForStatement": case "ForInStatement": case "ForOfStatement": return "For";
    case "BlockStatement": case "StaticBlock": return "Block";
    default: return "Function";
  }
}

function setNodeIds(root) {
  const stack = [root];
  while (stack.length) {
    const n = stack.pop();
    if (Array.isArray(n)) { for (const item of n) stack.push(item); continue; }
    if (n === null || typeof n !== "object") continue;
    if (typeof n.type === "string" && typeof n.start === "number") n._nodeId = n.start;
    for (const key of Object.keys(n)) {
      if (key === "loc" || key === "extra" || key.endsWith("Comments") || key === "comments") continue;
      stack.push(n[key]);
    }
  }
}

function parse(schemaPath, inPath, outPath) {
  const parser = require("@babel/parser");
  const traverse = require("@babel/traverse").default;
  const { Projector, toText, loadSchema } = require("../ast/babel_projection.js");
  const projector = new Projector(loadSchema(schemaPath));
  const out = [];
  for (const source of JSON.parse(fs.readFileSync(inPath, "utf8"))) {
    try {
      const ast = parser.parse(source, { sourceType: "module", plugins: ["jsx", "typescript"] });
      setNodeIds(ast.program);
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
      traverse(ast, { enter(p) { addScope(p.scope); } });
      const seen = new Set();
      traverse(ast, {
        enter(p) {
          const scope = p.scope;
          if (seen.has(scope.uid)) return;
          seen.add(scope.uid);
          for (const [name, binding] of Object.entries(scope.bindings)) {
            const index = bindings.length;
            bindings.push({ scope: scopeIndex.get(scope.uid), name, kind: binding.kind, type: binding.path.type,
              start: binding.identifier.start });
            refs.push([binding.identifier.start, index]);
            for (const ref of binding.referencePaths) refs.push([ref.node.start, index]);
          }
        },
      });
      out.push(toText({ ok: true, file: projector.record(ast, "File"), scopes, bindings, refs }));
    } catch (e) {
      out.push(JSON.stringify({ ok: false, error: String(e && e.message) }));
    }
  }
  fs.writeFileSync(outPath, out.join("\n") + "\n");
}

function run(inPath, outPath) {
  const generate = require("@babel/generator").default;
  const esbuild = require("esbuild");
  const out = [];
  const programs = JSON.parse(fs.readFileSync(inPath, "utf8"));
  programs.forEach((program, i) => {
    let code = "";
    let stdout = "";
    try {
      code = program.file ? generate(program.file).code : program.source;
      if (program.print) {
        out.push(JSON.stringify({ code, stdout, stderr: "", status: 0 }));
        return;
      }
      const js = esbuild.transformSync(code, {
        loader: "tsx", format: "cjs", jsxFactory: "__zoruz.createElement", jsxFragment: "__zoruz.Fragment",
      }).code;
      const file = path.join(process.cwd(), `program${i}.cjs`);
      const req = Module.createRequire(file);
      const module = { exports: {} };
      const console = { log: (...items) => { stdout += util.format(...items) + "\n"; } };
      new Function("require", "module", "exports", "console", "__zoruz", js)(
        req, module, module.exports, console, req("zoruz"));
      out.push(JSON.stringify({ code, stdout, stderr: "", status: 0 }));
    } catch (e) {
      out.push(JSON.stringify({ code, stdout, stderr: String(e && e.stack), status: 1 }));
    }
  });
  fs.writeFileSync(outPath, out.join("\n") + "\n");
}

const [command, ...args] = process.argv.slice(2);
if (command === "parse") parse(...args);
else if (command === "run") run(...args);
else throw new Error(`unknown command ${command}`);
