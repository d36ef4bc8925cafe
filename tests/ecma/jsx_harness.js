// Runs JSX / refresh fixtures and records what they do: every call of the JSX runtime (jsxDEV,
// createElement, and the classic pragmas) and of the refresh globals. Reads from stdin a JSON
// list of {name, filename, source, ours, refresh, keys}; transforms each source with
// oxc-transform as the oracle, runs both texts the same way (vm.compileFunction, one process)
// and prints a JSON list of {name, ours, oxc} records.
'use strict';
const vm = require('vm');
const { transformSync } = require('oxc-transform');

function describeType(t, elements) {
  if (typeof t === 'string') return t;
  if (typeof t === 'symbol') return String(t.description);
  if (typeof t === 'function') return 'fn:' + anon(t.name);
  if (t && typeof t === 'object') {
    if (t.$wrapper) return t.$wrapper + '(' + describeType(t.type, elements) + ')';
    return 'object';
  }
  return String(t);
}
// Generated handle names (`_c2 = () => ...` names the function) differ between transforms.
function anon(name) { return /^_c\d*$/.test(name) ? '' : name; }

function describe(v, seen) {
  if (v === undefined) return '<undefined>';
  if (v === null || typeof v === 'number' || typeof v === 'boolean') return v;
  if (typeof v === 'string') return v;
  if (typeof v === 'function') return 'fn:' + anon(v.name);
  if (typeof v === 'symbol') return 'sym:' + v.description;
  if (Array.isArray(v)) return v.map(x => describe(x, seen));
  if (v.$element !== undefined) return { element: v.$element };
  if (v.$wrapper) return describeType(v);
  if (v.$self) return '<self>';
  const out = {};
  for (const k of Object.keys(v)) out[k] = describe(v[k], seen);
  return out;
}

const sideEffectImport = /^import\s*("[^"]*"|'[^']*');?$/;
const importLine = /^import\s+(?:(\w+)\s*,?\s*)?(?:\*\s+as\s+(\w+)\s*)?(?:\{([^}]*)\})?\s*from\s*("[^"]*"|'[^']*');?$/;
// ES module syntax of the printed texts to CommonJS: imports become requires, exports plain
// declarations.
function toScript(code) {
  return code.split('\n').map(line => {
    const text = line.trim().replace(/^(\/\*.*?\*\/\s*)+/, '');
    const se = sideEffectImport.exec(text);
    if (se) return `require(${se[1]});`;
    const m = importLine.exec(text);
    if (m) {
      const src = m[4];
      const parts = [];
      if (m[1]) parts.push(`const ${m[1]} = __default(require(${src}));`);
      if (m[2]) parts.push(`const ${m[2]} = require(${src});`);
      if (m[3] && m[3].trim()) {
        const names = m[3].split(',').map(s => s.trim()).filter(Boolean).map(s => {
          const [imp, local] = s.split(/\s+as\s+/);
          return `${imp}: ${local || imp}`;
        });
        parts.push(`const { ${names.join(', ')} } = require(${src});`);
      }
      return parts.join(' ');
    }
    return line.replace(/^export default (function|class)(?=\s+[A-Za-z_$])/, '$1')
      .replace(/^export default /, 'module.exports.default = ')
      .replace(/^export (const|let|var|function|class)\b/, '$1');
  }).join('\n');
}

function run(code) {
  const calls = [];
  const element = (record) => { calls.push(record); return { $element: calls.length - 1 }; };
  const self = { $self: true };
  const arg = (a) => a === self ? '<self>' : describe(a);
  // The self argument: the fixture's `this`, another object (named by its class), or nothing.
  const selfOf = (a) => a === self ? '<self>' : a === undefined ? '<undefined>' : 'this:' + (a.constructor && a.constructor.name);
  const runtime = {
    Fragment: Symbol('Fragment'),
    jsxDEV(type, props, key, isStatic, source, selfArg) {
      return element({ fn: 'jsxDEV', argc: arguments.length, type: describeType(type), props: describe(props),
        key: arg(key), isStatic, source: describe(source), self: selfOf(selfArg) });
    },
  };
  const createElement = (fn) => function (type, props, ...children) {
    const p = props && typeof props === 'object' ? { ...props } : props;
    if (p && '__self' in p) p.__self = selfOf(p.__self);
    return element({ fn, type: describeType(type), props: describe(p), children: children.map(c => describe(c)) });
  };
  const wrap = (name) => (type) => ({ $wrapper: name, type });
  const zoruz = { createElement: createElement('createElement'), Fragment: Symbol('Zoruz.Fragment'),
    memo: wrap('memo'), forwardRef: wrap('forwardRef'), createContext: () => ({}),
    useState: (x) => [typeof x === 'function' ? x() : x, () => {}], useEffect() {}, useRef() { return {}; },
    useContext() {}, useReducer: (r, s) => [s, () => {}], useMemo: (f) => f(), useCallback: (f) => f };
  const modules = {
    'zoruz': zoruz, 'zoruz-dom': { createPortal: (x) => x },
    'zoruz/jsx-dev-runtime': runtime, 'preact/jsx-dev-runtime': { ...runtime, Fragment: Symbol('preact.Fragment') },
    'preact': { createElement: createElement('preact.createElement') },
  };
  const require = (m) => {
    if (m in modules) return modules[m];
    if (m.startsWith('./')) return { default: wrap('local' + m.slice(1)), useLocal() {}, useFoo() {} };
    throw new Error('unexpected require ' + m);
  };
  const regs = [];
  const sigs = [];
  const $RefreshReg$ = (type, id) => regs.push({ id, type: describeType(type) });
  const $RefreshSig$ = () => {
    const s = { calls: 0 };
    sigs.push(s);
    return function (type, key, forceReset, getCustomHooks) {
      if (typeof key === 'string') {
        (s.types = s.types || []).push({ type: describeType(type), key, forceReset: !!forceReset,
          hooks: typeof getCustomHooks === 'function' ? getCustomHooks().map(h => describeType(h)) : [] });
        return type;
      }
      s.calls++;
    };
  };
  const Zoruz = { createElement: createElement('Zoruz.createElement'), Fragment: Symbol('Zoruz.Fragment') };
  const h = createElement('h');
  const module = { exports: {} };
  const params = ['require', 'module', '__default', 'Zoruz', 'h', 'Frag', '$RefreshReg$', '$RefreshSig$', 'log'];
  const logs = [];
  const fn = vm.compileFunction(toScript(code), params, { filename: 'fixture.js' });
  fn.call(self, require, module, (m) => m.default, Zoruz, h, Symbol('Frag'), $RefreshReg$, $RefreshSig$,
    (...a) => logs.push(a.map(x => describe(x))));
  return { calls, regs, sigs: sigs.map(s => s.types || []).flat(), logs };
}

function safeRun(code) {
  try { return run(code); } catch (e) { return { error: String(e && e.stack || e) }; }
}

const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = input.map(f => {
  const jsx = { runtime: 'automatic', development: true, importSource: 'zoruz', pragma: 'Zoruz.createElement', pragmaFrag: 'Zoruz.Fragment' };
  if (f.refresh) jsx.refresh = {};
  const r = transformSync(f.filename, f.source, { jsx, sourceType: 'unambiguous' });
  const oracle = r.errors.some(e => e.severity === 'Error') ? { error: r.errors.map(e => e.message).join('; ') } : safeRun(r.code);
  const ours = safeRun(f.ours);
  if (!f.keys) for (const rec of [oracle, ours]) for (const s of rec.sigs || []) delete s.key;
  return { name: f.name, ours, oxc: oracle, ourCode: f.ours, oxcCode: r.code };
});
console.log(JSON.stringify(out));
