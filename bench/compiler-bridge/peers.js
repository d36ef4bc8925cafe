// @babel/parser's parse plus a @babel/traverse scope crawl of the same files, single-threaded:
// one JSON line with the bytes and the median seconds of the runs.
'use strict';
const fs = require('fs');
const path = require('path');

const corpus = process.argv[2];
const runs = Number(process.argv[3] || 5);
const files = process.argv.slice(4);
const req = (name) => require(path.join(corpus, 'node_modules', name));
const parser = req('@babel/parser');
const traverse = req('@babel/traverse').default;

const texts = files.map((f) => fs.readFileSync(f, 'utf8'));
const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t), 0);
const plugins = (file) =>
  file.endsWith('.flow') ? [['flow', { all: true }], 'jsx'] : ['jsx', 'typescript', 'explicitResourceManagement'];

function once() {
  const start = process.hrtime.bigint();
  let sink = 0;
  for (let i = 0; i < files.length; i++) {
    const ast = parser.parse(texts[i], { sourceType: 'module', plugins: plugins(files[i]) });
    traverse.cache.clear();
    // The program scope's crawl walks the whole file and builds every scope below it.
    traverse(ast, { Program(p) { sink += Object.keys(p.scope.bindings).length; p.stop(); } });
  }
  return [Number(process.hrtime.bigint() - start) / 1e9, sink];
}

const times = [];
let sink = 0;
for (let r = 0; r < runs; r++) {
  const [t, s] = once();
  times.push(t);
  sink += s;
}
times.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ tool: 'babel', bytes, total: times[Math.floor(times.length / 2)], sink }) + '\n');
