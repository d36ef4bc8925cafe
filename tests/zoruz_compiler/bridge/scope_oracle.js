// Reads a JSON array of module sources on stdin and prints, per source, every identifier that
// @babel/traverse resolves: [identifier start, declaring identifier start, binding kind]. A
// source is a string (JSX) or {code, flow} (Flow, or TypeScript, with JSX). Type-level names are
// left out: bindings Babel files as "unknown" (type aliases, interfaces, enums, namespaces,
// declared names) and references written inside a type.
const parser = require("@babel/parser");
const traverse = require("@babel/traverse").default;

const sources = JSON.parse(require("fs").readFileSync(0, "utf8"));
const TYPE_CONTEXT = /^(TS(?!(As|Satisfies|NonNull|Instantiation)Expression$|TypeAssertion$|EnumDeclaration$|ModuleDeclaration$|ModuleBlock$|EnumMember$|ExportAssignment$|ImportEqualsDeclaration$|ExternalModuleReference$|ParameterProperty$|DeclareFunction$).*|.*TypeAnnotation|TypeAlias|OpaqueType|InterfaceDeclaration|Declare.*|TypeParameter.*|ObjectType.*|InterfaceExtends|ClassImplements|QualifiedTypeIdentifier|TypeofTypeAnnotation)$/;
const inType = (path) => !!path.findParent((p) => TYPE_CONTEXT.test(p.node.type));
const out = sources.map((source) => {
  const code = typeof source === "string" ? source : source.code;
  const plugins = typeof source === "string" ? ["jsx"]
    : source.flow ? [["flow", { all: true }], "jsx"] : ["jsx", "typescript", "explicitResourceManagement"];
  const ast = parser.parse(code, { sourceType: "module", plugins });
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
        if (binding.kind === "unknown" || inType(binding.path)) continue;
        add(binding.identifier, binding);
        for (const ref of binding.referencePaths) if (!inType(ref)) add(ref.node, binding);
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
