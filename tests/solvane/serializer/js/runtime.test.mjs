// The require runtime on its own, under Node: each test boots a fresh context with the prelude's
// globals and the runtime text, then defines modules by hand.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const runtimePath = process.env.SOLVANE_RUNTIME ??
  path.join(here, '../../../../src/solvane/serializer/runtime/require.js');
const runtime = fs.readFileSync(runtimePath, 'utf8');

function prelude(dev, prefix) {
  let text = `var __BUNDLE_START_TIME__=Date.now(),__DEV__=${dev},process=globalThis.process||{},__KROVA_GLOBAL_PREFIX__='${prefix}'`;
  if (dev) text += `,${prefix}__requireCycleIgnorePatterns=[/(^|\\/|\\\\)node_modules($|\\/|\\\\)/],${prefix}__unstable_forceFullRefreshPatterns=[]`;
  return text + ';';
}

function boot({dev = true, prefix = '', globals = {}} = {}) {
  const warnings = [];
  const errors = [];
  const context = vm.createContext({
    console: {warn: (...a) => warnings.push(a.join(' ')), error: (...a) => errors.push(a), log: console.log},
    setTimeout, clearTimeout, ...globals,
  });
  vm.runInContext(prelude(dev, prefix), context);
  vm.runInContext(runtime, context);
  const g = context;
  const define = (id, deps, name, factory) => g[prefix + '__d'](factory, id, deps, name);
  return {g, define, warnings, errors};
}

test('factories run once, on first require, in require order', () => {
  const {g, define} = boot();
  const log = [];
  define(0, [1, 2], 'entry.js', (global, require, d, a, module, exports, deps) => {
    log.push('entry');
    exports.sum = require(deps[1]).value + require(deps[0]).value;
  });
  define(1, [], 'one.js', (global, require, d, a, module) => { log.push('one'); module.exports = {value: 1}; });
  define(2, [1], 'two.js', (global, require, d, a, module, exports, deps) => {
    log.push('two'); require(deps[0]); exports.value = 2;
  });
  assert.deepEqual(log, []);
  assert.equal(g.__r(0).sum, 3);
  assert.deepEqual(log, ['entry', 'two', 'one']);
  g.__r(0); g.__r(1);
  assert.deepEqual(log, ['entry', 'two', 'one']);
});

test('the factory sees the global, the module object with its id, and the dependency map', () => {
  const {g, define} = boot({dev: false});
  let seen;
  define(7, [3, null], undefined, (global, require, d, a, module, exports, deps) => { seen = {global, module, exports, deps}; });
  g.__r(7);
  assert.equal(seen.global, vm.runInContext('globalThis', g));
  assert.equal(seen.module.id, 7);
  assert.equal(seen.module.exports, seen.exports);
  assert.deepEqual(seen.deps, [3, null]);
});

test('a second definition of an id is ignored', () => {
  const {g, define} = boot({dev: false});
  define(0, [], undefined, (gl, r, d, a, module) => { module.exports = 'first'; });
  define(0, [], undefined, (gl, r, d, a, module) => { module.exports = 'second'; });
  assert.equal(g.__r(0), 'first');
});

test('importDefault and importAll', () => {
  const {g, define} = boot();
  define(0, [], 'esm.js', (gl, r, d, a, module, exports) => {
    Object.defineProperty(exports, '__esModule', {value: true}); exports.default = 'dflt'; exports.named = 1;
  });
  define(1, [], 'cjs.js', (gl, r, d, a, module) => { module.exports = {named: 2}; });
  define(2, [], 'fn.js', (gl, r, d, a, module) => { module.exports = function f() {}; });
  const require = g.__r;
  assert.equal(require.importDefault(0), 'dflt');
  assert.deepEqual(require.importDefault(1), {named: 2});
  assert.equal(require.importAll(0), require(0));
  const all = require.importAll(1);
  assert.notEqual(all, require(1));
  assert.equal(all.named, 2);
  assert.equal(all.default, require(1));
  assert.equal(require.importAll(1), all, 'importAll keeps one namespace object per module');
  assert.equal(require.importAll(2).default, require(2));
  let fromFactory;
  define(3, [0, 1], 'user.js', (gl, r, importDefault, importAll, m, e, deps) => {
    fromFactory = [importDefault(deps[0]), importAll(deps[1]).named];
  });
  require(3);
  assert.deepEqual(fromFactory, ['dflt', 2]);
});

test('a failing factory is rethrown on every later require', () => {
  const {g, define} = boot();
  let runs = 0;
  const failure = new Error('boom');
  define(0, [], 'bad.js', () => { runs++; throw failure; });
  for (let i = 0; i < 3; i++) assert.throws(() => g.__r(0), (e) => e === failure);
  assert.equal(runs, 1);
});

test('unknown and null ids', () => {
  for (const dev of [true, false]) {
    const {g} = boot({dev});
    assert.throws(() => g.__r(42), (e) => e.message.startsWith('Requiring unknown module "42".'));
    assert.throws(() => g.__r(null), (e) => e.message === 'Cannot find module');
    assert.throws(() => g.__r(null, 'left-pad'),
      (e) => e.message === (dev ? "Cannot find module 'left-pad'" : 'Cannot find module'));
  }
});

test('ErrorUtils guards the outermost require only', () => {
  const {g, define} = boot();
  const reported = [];
  g.ErrorUtils.setGlobalHandler((error, fatal) => reported.push([error.message, fatal]));
  let caughtInside;
  define(0, [1], 'outer.js', (gl, require, d, a, m, e, deps) => {
    try { require(deps[0]); } catch (error) { caughtInside = error.message; throw error; }
  });
  define(1, [], 'inner.js', () => { throw new Error('inner failed'); });
  assert.equal(g.__r(0), undefined);
  assert.equal(caughtInside, 'inner failed');
  assert.deepEqual(reported, [['inner failed', true]]);
  assert.equal(g.__r.unguarded.length >= 1, true);
  assert.throws(() => g.__r.unguarded(1), /inner failed/);
});

test('ErrorUtils starts with RN$handleException only when the switch is exactly true', () => {
  const handle = () => {};
  assert.equal(boot({globals: {RN$useAlwaysAvailableJSErrorHandling: true, RN$handleException: handle}}).g.ErrorUtils.getGlobalHandler(), handle);
  const other = boot({globals: {RN$useAlwaysAvailableJSErrorHandling: 1, RN$handleException: handle}}).g.ErrorUtils;
  assert.notEqual(other.getGlobalHandler(), handle);
  assert.throws(() => other.reportFatalError(new Error('x')), /x/);
  assert.equal(other.applyWithGuard(() => 5, null, []), 5);
  assert.equal(other.inGuard(), false);
});

test('require cycles warn in development unless a module matches an ignore pattern', () => {
  const cycle = (names, options) => {
    const env = boot(options);
    env.define(0, [1], names[0], (gl, require, d, a, m, e, deps) => { require(deps[0]); });
    env.define(1, [0], names[1], (gl, require, d, a, m, e, deps) => { require(deps[0]); });
    env.g.__r(0);
    return env;
  };
  const plain = cycle(['/app/a.js', '/app/b.js']);
  assert.equal(plain.warnings.length, 1);
  assert.ok(plain.warnings[0].startsWith('Require cycle: /app/a.js -> /app/b.js -> /app/a.js'), plain.warnings[0]);
  assert.equal(cycle(['/app/a.js', '/app/node_modules/x/b.js']).warnings.length, 0);
  assert.equal(cycle(['C:\\app\\node_modules\\x\\a.js', '/app/b.js']).warnings.length, 0);
  const custom = cycle(['/app/a.js', '/app/b.js'], {prefix: 'p_'});
  assert.equal(custom.warnings.length, 1);
  const env = boot();
  env.g.__requireCycleIgnorePatterns = 'not an array';
  env.define(0, [1], '/x/node_modules/a.js', (gl, require, d, a, m, e, deps) => { require(deps[0]); });
  env.define(1, [0], '/x/node_modules/b.js', (gl, require, d, a, m, e, deps) => { require(deps[0]); });
  env.g.__r(0);
  assert.equal(env.warnings.length, 1);
  assert.equal(cycle(['/app/a.js', '/app/b.js'], {dev: false}).warnings.length, 0);
});

test('segments define their modules on demand; ids pack the segment in the upper 16 bits', () => {
  const {g, define} = boot();
  const require = g.__r;
  const id = require.packModuleId({segmentId: 3, localId: 5});
  assert.equal(id, 3 * 65536 + 5);
  assert.deepEqual({...require.unpackModuleId(id)}, {segmentId: 3, localId: 5});
  const asked = [];
  g.__registerSegment(3, (moduleId) => {
    asked.push(moduleId);
    define(moduleId, [], 'seg.js', (gl, r, d, a, module) => { module.exports = 'from segment 3'; });
  }, [id]);
  g.__registerSegment(0, (moduleId) => {
    asked.push(moduleId);
    if (moduleId === 9) define(9, [], 'zero.js', (gl, r, d, a, module) => { module.exports = 'from segment 0'; });
  });
  assert.equal(require(id), 'from segment 3');
  assert.equal(require(9), 'from segment 0');
  assert.throws(() => require(10), /Requiring unknown module "10"/);
  assert.deepEqual(asked, [id, 9, 10]);
});

test('require carries its markers; context and resolveWeak throw', () => {
  const {g} = boot();
  assert.equal(g.__r[Symbol.for('expo.require')], true);
  assert.throws(() => g.__r.context('./x'));
  assert.throws(() => g.__r.resolveWeak('./x'));
  g.__c();
  assert.throws(() => g.__r(0), /unknown module/);
});

test('the runtime installs itself again only in development', () => {
  for (const dev of [true, false]) {
    const {g, define} = boot({dev});
    define(0, [], 'a.js', (gl, r, d, a, module) => { module.exports = 1; });
    vm.runInContext(runtime, g);
    const again = (() => { try { return g.__r(0); } catch { return 'gone'; } })();
    assert.equal(again, dev ? 'gone' : 1);
  }
});

test('$$require_external calls the host require when there is one', () => {
  const {g} = boot();
  assert.equal(g.$$require_external('fs'), null);
  const hosted = boot({globals: {require: (name) => 'host:' + name}});
  assert.equal(hosted.g.$$require_external('fs'), 'host:fs');
});

function fakeRefresh() {
  return {
    registered: new Map(), refreshes: 0, full: [],
    register(type, id) { if (typeof type === 'function') this.registered.set(type, id); },
    createSignatureFunctionForTransform() { return (t) => t; },
    isLikelyComponentType(v) { return typeof v === 'function' && /^[A-Z]/.test(v.name); },
    getFamilyByType(type) { return this.registered.get(type); },
    performZoruzRefresh() { this.refreshes++; },
    performFullRefresh(reason) { this.full.push(reason); },
  };
}

const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('hot update: accept and dispose callbacks, dependents re-run up to the accepting module', async () => {
  const Refresh = fakeRefresh();
  const {g, define} = boot({globals: {__ZoruzRefresh: Refresh}});
  const log = [];
  define(0, [1], 'app.js', (gl, require, d, a, module, exports, deps) => {
    log.push('app ran, leaf=' + require(deps[0]).value);
    module.hot.accept(() => log.push('app accepted'));
    module.hot.dispose(() => log.push('app disposed'));
  });
  define(1, [], 'leaf.js', (gl, r, d, a, module, exports) => { exports.value = 1; });
  g.__r(0);
  const inverse = {1: [0], 0: []};
  g.__d((gl, r, d, a, module, exports) => { exports.value = 2; log.push('leaf v2 ran'); }, 1, [], 'leaf.js', inverse);
  assert.deepEqual(log, ['app ran, leaf=1', 'leaf v2 ran', 'app disposed', 'app ran, leaf=2', 'app accepted']);
  assert.equal(Refresh.refreshes, 0);
  await later(60);
  assert.equal(Refresh.refreshes, 1, 'one refresh is scheduled 30 ms later');
  assert.deepEqual(Refresh.full, []);
});

test('hot update: a Refresh boundary accepts; a module that has not run only gets the new factory', async () => {
  const Refresh = fakeRefresh();
  const {g, define} = boot({globals: {__ZoruzRefresh: Refresh}});
  define(0, [], 'Button.js', (gl, r, d, a, module) => { module.exports = {Button: function Button() { return 1; }}; });
  define(1, [], 'unused.js', (gl, r, d, a, module) => { module.exports = 'old'; });
  g.__r(0);
  g.__d((gl, r, d, a, module) => { module.exports = {Button: function Button() { return 2; }}; }, 0, [], 'Button.js', {0: []});
  g.__d((gl, r, d, a, module) => { module.exports = 'new'; }, 1, [], 'unused.js', {1: []});
  assert.equal(g.__r(0).Button(), 2);
  assert.equal(g.__r(1), 'new');
  await later(60);
  assert.equal(Refresh.refreshes, 1);
  assert.deepEqual(Refresh.full, []);
});

test('hot update falls back to a full reload', () => {
  // No accepting module up the chain.
  let env = boot({globals: {__ZoruzRefresh: fakeRefresh()}});
  env.define(0, [], 'util.js', (gl, r, d, a, module) => { module.exports = 1; });
  env.g.__r(0);
  env.g.__d((gl, r, d, a, module) => { module.exports = 2; }, 0, [], 'util.js', {0: []});
  assert.deepEqual(env.g.__ZoruzRefresh.full, ['No root boundary']);
  // A dependency cycle on the way up.
  env = boot({globals: {__ZoruzRefresh: fakeRefresh()}});
  env.define(0, [1], 'a.js', (gl, require, d, a, m, e, deps) => { require(deps[0]); });
  env.define(1, [0], 'b.js', (gl, require, d, a, m, e, deps) => { require(deps[0]); });
  env.g.__r(0);
  env.g.__d(() => {}, 1, [0], 'b.js', {0: [1], 1: [0]});
  assert.deepEqual(env.g.__ZoruzRefresh.full, ['Dependency cycle']);
  // A boundary that stops being one, with nobody above it.
  env = boot({globals: {__ZoruzRefresh: fakeRefresh()}});
  env.define(0, [], 'Screen.js', (gl, r, d, a, module) => { module.exports = {Screen: function Screen() {}}; });
  env.g.__r(0);
  env.g.__d((gl, r, d, a, module) => { module.exports = {value: 3}; }, 0, [], 'Screen.js', {0: []});
  assert.deepEqual(env.g.__ZoruzRefresh.full, ['No longer a boundary']);
  // window.location.reload wins when it exists.
  let reloaded = 0;
  env = boot({globals: {__ZoruzRefresh: fakeRefresh(), window: {location: {reload: () => reloaded++}}}});
  env.define(0, [], 'util.js', (gl, r, d, a, module) => { module.exports = 1; });
  env.g.__r(0);
  env.g.__d(() => {}, 0, [], 'util.js', {0: []});
  assert.equal(reloaded, 1);
  assert.deepEqual(env.g.__ZoruzRefresh.full, []);
});

test('Refresh registration wraps each factory and registers its exports', () => {
  const Refresh = fakeRefresh();
  const {g, define} = boot({globals: {__ZoruzRefresh: Refresh}});
  const outside = g.$RefreshReg$;
  let inside;
  function Card() {}
  define(4, [], 'Card.js', (gl, r, d, a, module) => { inside = gl.$RefreshReg$; gl.$RefreshReg$(Card, 'Card'); module.exports = {Card}; });
  g.__r(4);
  assert.notEqual(inside, outside);
  assert.equal(g.$RefreshReg$, outside);
  assert.equal(Refresh.registered.get(Card), '4 %exports% Card');
});

test('systrace events surround each factory in development', () => {
  const events = [];
  const {g, define} = boot({globals: {__SYSTRACE: {beginEvent: (n) => events.push('begin ' + n), endEvent: () => events.push('end')}}});
  define(0, [], 'traced.js', () => {});
  g.__r(0);
  assert.deepEqual(events, ['begin JS_require_traced.js', 'end']);
});
