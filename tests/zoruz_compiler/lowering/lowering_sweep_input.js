// Lowering inputs for whole files: for each file, the scope table and the projection of every
// function in it (declarations, expressions and arrows, at any depth), each to be lowered alone.
//
//   node lowering_sweep_input.js SCHEMA_DUMP FILES_JSON OUT
//
// FILES_JSON holds an array of paths; OUT gets one JSON object per file and line.
"use strict";
const fs = require("fs");
const parser = require("@babel/parser");
const traverse = require("@babel/traverse").default;
const { Projector, toText, loadSchema } = require("../ast/babel_projection.js");
const { setNodeIds, scopeTable } = require("./lowering_input.js");

function plugins(file) {
  if (file.endsWith(".tsx")) return ["jsx", "typescript"];
  if (file.endsWith(".ts")) return ["typescript"];
  return ["jsx"];
}

function main() {
  const [schemaPath, filesPath, outPath] = process.argv.slice(2);
  const projector = new Projector(loadSchema(schemaPath));
  const files = JSON.parse(fs.readFileSync(filesPath, "utf8"));
  const fd = fs.openSync(outPath, "w");
  for (const file of files) {
    let line;
    try {
      const source = fs.readFileSync(file, "utf8");
      let ast;
      try {
        ast = parser.parse(source, { sourceType: "module", plugins: plugins(file) });
      } catch (e) {
        // Flow-typed JavaScript.
        if (file.endsWith(".ts") || file.endsWith(".tsx")) throw e;
        ast = parser.parse(source, { sourceType: "module", plugins: ["jsx", "flow"] });
      }
      setNodeIds(ast.program);
      const { scopes, bindings, refs } = scopeTable(ast);
      const fns = [];
      let refused = 0;
      traverse(ast, {
        Function(path) {
          const node = path.node;
          const kind = node.type === "FunctionDeclaration" ? "KnownStatement"
            : node.type === "FunctionExpression" || node.type === "ArrowFunctionExpression" ? "Expression" : null;
          if (kind === null) return;
          try {
            fns.push({ kind, node: projector.union(node, kind) });
          } catch (e) {
            refused++;
          }
        },
      });
      line = toText({ ok: true, file, scopes, bindings, refs, fns, refused });
    } catch (e) {
      line = JSON.stringify({ ok: false, file, error: String(e && e.message) });
    }
    fs.writeSync(fd, line + "\n");
  }
  fs.closeSync(fd);
}

main();
