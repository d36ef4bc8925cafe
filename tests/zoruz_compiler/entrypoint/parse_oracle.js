// Whether @babel/parser accepts each printed module. Reads a JSON array of {name, code, flow} on
// stdin; prints an array of {name, error} with error "" when the module parses.
"use strict";
const parser = require("@babel/parser");

let input = "";
process.stdin.on("data", (chunk) => { input += chunk; });
process.stdin.on("end", () => {
  const out = JSON.parse(input).map(({ name, code, flow }) => {
    const plugins = flow ? ["jsx", "flow"] : ["jsx", "typescript"];
    try {
      parser.parse(code, { sourceType: "module", plugins, errorRecovery: false });
      return { name, error: "" };
    } catch (e) {
      return { name, error: String(e.message) };
    }
  });
  process.stdout.write(JSON.stringify(out));
});
