// @babel/core transformSync on the given files with no plugins (the jsx and typescript parser
// plugins only, no source maps), single-threaded: one JSON line with the bytes and the median
// seconds of the runs. Time is the process's CPU time (run it with V8's background tasks off, so
// that it is this thread's). A first pass warms the JIT up and is not counted.
'use strict';
const fs = require('fs');
const path = require('path');

const [corpus, runsText, ...files] = process.argv.slice(2);
const babel = require(path.join(corpus, 'node_modules/@babel/core'));
const runs = Number(runsText || 5);
const texts = files.map((f) => fs.readFileSync(f, 'utf8'));
const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t), 0);
const options = {
  babelrc: false, configFile: false, plugins: [], parserOpts: { plugins: ['jsx', 'typescript'] },
  sourceMaps: false, code: true, ast: false,
};

let sink = 0;
const once = () => {
  let seconds = 0;
  for (let i = 0; i < files.length; i++) {
    const start = process.cpuUsage();
    const out = babel.transformSync(texts[i], options);
    const d = process.cpuUsage(start);
    seconds += (d.user + d.system) / 1e6;
    sink += out.code.length;
  }
  return seconds;
};
once();
const times = [];
for (let r = 0; r < runs; r++) times.push(once());
times.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ tool: 'babel', files: files.length, bytes, seconds: times[Math.floor(times.length / 2)], sink }) + '\n');
