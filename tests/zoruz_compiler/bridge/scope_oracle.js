// Reads a JSON array of module sources on stdin and prints, per source, every identifier that
// @babel/traverse resolves: [identifier start, declaring identifier start, binding kind].
const parser = require("@babel/parser");
const traverse = require("@babel/traverse").default;

const sources = JSON.parse(require("fs").readFileSync(0, "utf8"));
const out = sources.map((code) => {
  const ast = parser.parse(code, { sourceType: "module", plugins: ["jsx"] });
  const seen = new Set();
  const rows = [];
  const add = (node, binding) => {
    // An exported declaration counts as a reference of its binding; only identifiers do here.
    if (node.type !== "Identifier" && node.type !== "JSXIdentifier") return;
    const key = node.start + ":" + binding.identifier.start;
    if (seen.has(key)) return;
    seen.add(key);
    rows.push([node.start, binding.identifier.start, binding.kind]);
  };
  traverse(ast, {
    Scope(path) {
      for (const binding of Object.values(path.scope.bindings)) {
        add(binding.identifier, binding);
        for (const ref of binding.referencePaths) add(ref.node, binding);
        for (const violation of binding.constantViolations) {
          const ids = violation.getBindingIdentifiers(true)[binding.identifier.name] || [];
          for (const id of [].concat(ids)) add(id, binding);
        }
      }
    },
  });
  return rows;
});
process.stdout.write(JSON.stringify(out));
