// Collects (importing file, specifier) pairs from the JavaScript files of the corpus packages and
// keeps those Node's require.resolve accepts, so that both sides resolve the same successful set.
// Usage: node specifiers.js <corpus dir> <out.tsv>
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const corpus = path.resolve(process.argv[2]);
const out = process.argv[3];
const nodeModules = path.join(corpus, 'node_modules');
const pattern = /(?:\brequire\s*\(\s*|\bimport\s*\(\s*|\bfrom\s+|\bimport\s+)(['"])([^'"\n\\$`]+)\1/g;

const files = [];
const stack = [nodeModules];
while (stack.length) {
  const dir = stack.pop();
  let entries;
  try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch { continue; }
  entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) stack.push(p);
    else if (/\.(c|m)?js$/.test(e.name)) files.push(p);
  }
}

const lines = [];
let seen = 0;
for (const file of files) {
  let text;
  try {
    if (fs.statSync(file).size > 4 << 20) continue;
    text = fs.readFileSync(file, 'utf8');
  } catch { continue; }
  const req = createRequire(file);
  const specs = new Set();
  for (const m of text.matchAll(pattern)) specs.add(m[2]);
  for (const spec of specs) {
    seen++;
    try { req.resolve(spec); } catch { continue; }
    if (spec.startsWith('node:') || require('module').isBuiltin(spec)) continue;
    lines.push(`${file}\t${spec}`);
  }
}
fs.writeFileSync(out, lines.join('\n') + '\n');
console.error(`${files.length} files, ${seen} specifiers, ${lines.length} resolved by Node`);
