// Runs sources before and after the worklet transform and compares what they log, given as a
// JSON file of [{ name, module, original, transformed }]. Both get `log` and
// `runWorklet(fn, ...args)`: for the original, runWorklet calls the function itself; for the
// transformed one it does what the UI runtime does: it rebuilds the worklet from its code text in
// a fresh node:vm context, its closure read from `__closure` (worklets in it rebuilt the same
// way), and calls it with `this` = { __closure }. A module runs as an ES module file. With
// `typescript`, both texts run as typescript.transpileModule emits them.
// Prints one line per difference; exits non-zero when there is any.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');
const { pathToFileURL } = require('url');

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'worklet-run-'));

function onUI(fn, context, built) {
  if (typeof fn !== 'function' || !('__workletHash' in fn)) return fn;
  if (built.has(fn)) return built.get(fn);
  const code = vm.runInContext('(' + fn.__initData.code + ')', context);
  const closure = {};
  const rebuilt = (...args) => code.apply({ __closure: closure }, args);
  built.set(fn, rebuilt);
  for (const [key, value] of Object.entries(fn.__closure)) closure[key] = onUI(value, context, built);
  return rebuilt;
}

const transpile = (text) => require('typescript').transpileModule(text, { compilerOptions: {
  target: 'ES2022', module: 'ESNext', useDefineForClassFields: true, isolatedModules: true } }).outputText;

async function run(name, text, module, ui) {
  const lines = [];
  const log = (...values) => lines.push(values.map((v) => JSON.stringify(v)).join(' '));
  const runWorklet = ui
    ? (fn, ...args) => onUI(fn, vm.createContext({}), new Map())(...args)
    : (fn, ...args) => fn(...args);
  try {
    if (module) {
      globalThis.log = log;
      globalThis.runWorklet = runWorklet;
      const file = path.join(dir, `${name}.${ui ? 'ui' : 'js'}.mjs`);
      fs.writeFileSync(file, text);
      await import(pathToFileURL(file).href);
    } else {
      new Function('log', 'runWorklet', text)(log, runWorklet);
    }
  } catch (e) {
    lines.push(`threw ${e && e.name}: ${e && e.message}`);
  }
  return lines.join('\n');
}

(async () => {
  const problems = [];
  for (const c of input) {
    const js = (text) => (c.typescript ? transpile(text) : text);
    const expected = await run(c.name, js(c.original), c.module, false);
    const got = await run(c.name, js(c.transformed), c.module, true);
    if (got !== expected) problems.push(`${c.name}: logged\n${got}\nnot\n${expected}`);
  }
  fs.rmSync(dir, { recursive: true, force: true });
  for (const p of problems) console.log(p);
  console.log(`ran ${input.length}`);
  process.exit(problems.length ? 1 : 0);
})();
