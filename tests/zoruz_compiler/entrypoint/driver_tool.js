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

function parse(schemaPath, inPath, outPath) {
  const parser = require("@babel/parser");
  const { Projector, toText, loadSchema } = require("../ast/babel_projection.js");
  const { setNodeIds, scopeTable } = require("../lowering/lowering_input.js");
  const projector = new Projector(loadSchema(schemaPath));
  const out = [];
  for (const source of JSON.parse(fs.readFileSync(inPath, "utf8"))) {
    try {
      const ast = parser.parse(source, { sourceType: "module", plugins: ["jsx", "typescript"] });
      setNodeIds(ast.program);
      const { scopes, bindings, refs } = scopeTable(ast);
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
