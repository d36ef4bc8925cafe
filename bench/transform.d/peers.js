// The peers on the same files, single-threaded, source maps on: oxc-transform (TypeScript and
// JSX with the automatic development runtime and refresh; its output stays ES modules) and
// @swc/core transformSync (the same, plus CommonJS). One JSON line per tool and group, median of
// the runs, like the solvane driver. Time is the process's CPU time (run it with V8's background
// tasks off, so that it is this thread's), so that other load on the machine does not count.
// swc names its JSX transform options after the library it was written for.
const swcJsxKey = ['re', 'act'].join('');
const fs = require('fs');
const path = require('path');
const [corpus, runsText, ...files] = process.argv.slice(2);
const oxc = require(path.join(corpus, 'node_modules/oxc-transform'));
const swc = require(path.join(corpus, 'node_modules/@swc/core'));
const runs = Number(runsText);
const group = (f) => (f.endsWith('.tsx') ? 'tsx' : f.endsWith('.ts') ? 'ts' : 'jsx');
const inputs = files.map((f) => ({ file: f, text: fs.readFileSync(f, 'utf8'), group: group(f) }));
// Refresh registration only where there is JSX, as ours (a .ts module gets none).
const jsxOf = (i) => ({ runtime: 'automatic', development: true, importSource: 'zoruz', refresh: i.group !== 'ts' });
const tools = {
  oxc: (i) => oxc.transformSync(i.file, i.text, {
    sourcemap: true, lang: i.group === 'jsx' ? 'jsx' : i.group, jsx: jsxOf(i), typescript: {},
  }).code,
  swc: (i) => swc.transformSync(i.text, {
    filename: i.file, sourceMaps: true, swcrc: false, configFile: false,
    jsc: {
      parser: i.group === 'jsx' ? { syntax: 'ecmascript', jsx: true } : { syntax: 'typescript', tsx: i.group === 'tsx' },
      target: 'es2022',
      transform: { [swcJsxKey]: jsxOf(i) },
    },
    module: { type: 'commonjs' },
  }).code,
};
// TRANSFORM_TOOLS (comma-separated names) keeps only those tools.
const only = process.env.TRANSFORM_TOOLS ? new Set(process.env.TRANSFORM_TOOLS.split(',')) : null;
for (const [tool, run] of Object.entries(tools)) {
  if (only && !only.has(tool)) continue;
  const failed = new Set();
  for (const i of inputs) { try { run(i); } catch (e) { failed.add(i.file); } }
  if (failed.size) console.error(`${tool}: ${failed.size} files failed, left out`);
  const seconds = {};
  const bytes = {};
  for (let r = 0; r < runs; r++) {
    const total = {};
    for (const i of inputs) {
      if (failed.has(i.file)) continue;
      const t = process.cpuUsage();
      run(i);
      const d = process.cpuUsage(t);
      total[i.group] = (total[i.group] || 0) + (d.user + d.system) / 1e6;
      if (r === 0) bytes[i.group] = (bytes[i.group] || 0) + Buffer.byteLength(i.text);
    }
    for (const g of Object.keys(total)) (seconds[g] = seconds[g] || []).push(total[g]);
  }
  for (const g of Object.keys(seconds)) {
    const s = seconds[g].sort((a, b) => a - b);
    console.log(JSON.stringify({ tool, group: g, bytes: bytes[g], seconds: s[Math.floor(s.length / 2)] }));
  }
}
