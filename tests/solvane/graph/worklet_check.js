// Checks the code strings of generated worklets, given as a JSON file of
// { globals: [names], worklets: [{ name, code, closure: [names] }] }:
//  - statically: parsed with acorn, every free name of the function is a closure key or a
//    worklet global;
//  - dynamically: evaluated in a fresh node:vm context that holds stubs of the worklet globals,
//    and called with `this` = { __closure } (stub values): it runs without throwing; a worklet
//    with `run: { closure, args, expect }` is called with those closure values and arguments
//    instead, and must return the value whose JSON text is `expect`.
// Prints one line per problem; exits non-zero when there is any.
'use strict';
const fs = require('fs');
const vm = require('vm');
const acorn = require('acorn');

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const problems = [];

// ---- free names of a function expression, by a small scope analysis over the ESTree
function freeNames(root) {
  const refs = [];
  const newScope = (parent, isFunction) => ({ names: new Set(), parent, isFunction });
  const functionScope = (s) => { while (!s.isFunction) s = s.parent; return s; };
  function declare(p, scope) {
    if (!p) return;
    switch (p.type) {
      case 'Identifier': scope.names.add(p.name); break;
      case 'ObjectPattern':
        for (const prop of p.properties) declare(prop.type === 'RestElement' ? prop.argument : prop.value, scope);
        break;
      case 'ArrayPattern': for (const e of p.elements) declare(e, scope); break;
      case 'RestElement': declare(p.argument, scope); break;
      case 'AssignmentPattern': declare(p.left, scope); break;
    }
  }
  // A pattern's defaults and computed keys are expressions; its names are references only when
  // it is an assignment target (a binding pattern declares them instead).
  function walkPattern(p, scope, isTarget) {
    if (!p) return;
    switch (p.type) {
      case 'Identifier': if (isTarget) refs.push([p.name, scope]); break;
      case 'ObjectPattern':
        for (const prop of p.properties) {
          if (prop.type === 'RestElement') { walkPattern(prop.argument, scope, isTarget); continue; }
          if (prop.computed) walk(prop.key, scope);
          walkPattern(prop.value, scope, isTarget);
        }
        break;
      case 'ArrayPattern': for (const e of p.elements) walkPattern(e, scope, isTarget); break;
      case 'RestElement': walkPattern(p.argument, scope, isTarget); break;
      case 'AssignmentPattern': walkPattern(p.left, scope, isTarget); walk(p.right, scope); break;
      default: if (isTarget) walk(p, scope);
    }
  }
  const walkBinding = (p, scope) => walkPattern(p, scope, false);
  const walkTarget = (p, scope) => walkPattern(p, scope, true);
  function walkFunction(n, scope) {
    if (n.type === 'FunctionDeclaration' && n.id) scope.names.add(n.id.name);
    const fs_ = newScope(scope, true);
    if (n.type === 'FunctionExpression' && n.id) fs_.names.add(n.id.name);
    for (const p of n.params) { declare(p, fs_); walkBinding(p, fs_); }
    if (n.body.type === 'BlockStatement') for (const s of n.body.body) walk(s, fs_);
    else walk(n.body, fs_);
  }
  function walkClass(n, scope) {
    if (n.type === 'ClassDeclaration' && n.id) scope.names.add(n.id.name);
    const cs = newScope(scope, false);
    if (n.type === 'ClassExpression' && n.id) cs.names.add(n.id.name);
    walk(n.superClass, cs);
    for (const m of n.body.body) {
      if (m.computed) walk(m.key, cs);
      if (m.type === 'StaticBlock') { const bs = newScope(cs, true); for (const s of m.body) walk(s, bs); }
      else walk(m.value, cs);
    }
  }
  function walk(n, scope) {
    if (!n || typeof n.type !== 'string') return;
    switch (n.type) {
      case 'Identifier': refs.push([n.name, scope]); return;
      case 'FunctionDeclaration': case 'FunctionExpression': case 'ArrowFunctionExpression':
        walkFunction(n, scope); return;
      case 'ClassDeclaration': case 'ClassExpression': walkClass(n, scope); return;
      case 'VariableDeclaration': {
        const target = n.kind === 'var' ? functionScope(scope) : scope;
        for (const d of n.declarations) { declare(d.id, target); walkBinding(d.id, scope); walk(d.init, scope); }
        return;
      }
      case 'BlockStatement': { const bs = newScope(scope, false); for (const s of n.body) walk(s, bs); return; }
      case 'ForStatement': case 'ForInStatement': case 'ForOfStatement': {
        const hs = newScope(scope, false);
        for (const k of ['init', 'left', 'test', 'update', 'right']) {
          const c = n[k];
          if (!c) continue;
          if (k === 'left' && c.type !== 'VariableDeclaration') walkTarget(c, hs); else walk(c, hs);
        }
        walk(n.body, hs);
        return;
      }
      case 'CatchClause': { const cs = newScope(scope, false); declare(n.param, cs); walkBinding(n.param, cs); walk(n.body, cs); return; }
      case 'SwitchStatement': {
        walk(n.discriminant, scope);
        const ss = newScope(scope, false);
        for (const c of n.cases) { walk(c.test, ss); for (const s of c.consequent) walk(s, ss); }
        return;
      }
      case 'MemberExpression': walk(n.object, scope); if (n.computed) walk(n.property, scope); return;
      case 'Property': if (n.computed) walk(n.key, scope); walk(n.value, scope); return;
      case 'AssignmentExpression': walkTarget(n.left, scope); walk(n.right, scope); return;
      case 'LabeledStatement': walk(n.body, scope); return;
      case 'BreakStatement': case 'ContinueStatement': case 'MetaProperty': case 'ThisExpression': case 'Super':
        return;
    }
    for (const k of Object.keys(n)) {
      const v = n[k];
      if (Array.isArray(v)) { for (const c of v) if (c && typeof c.type === 'string') walk(c, scope); }
      else if (v && typeof v.type === 'string') walk(v, scope);
    }
  }
  const global = newScope(null, true);
  walk(root, global);
  const free = new Set();
  for (const [name, scope] of refs) {
    let s = scope;
    while (s && !s.names.has(name)) s = s.parent;
    if (!s) free.add(name);
  }
  return [...free];
}

// ---- a stub that stands for any value: every property, call and construction gives itself
function makeStub() {
  const handler = {
    get(_, p) {
      if (p === 'then') return undefined;  // not a thenable: awaiting it settles
      if (p === Symbol.toPrimitive) return () => 1;
      if (p === Symbol.iterator) return function* () {};
      if (p === Symbol.asyncIterator) return async function* () {};
      return stub;
    },
    set() { return true; },
    apply() { return stub; },
    construct() { return stub; },
  };
  const stub = new Proxy(function () {}, handler);
  return stub;
}
const stub = makeStub();

async function main() {
  for (const w of input.worklets) {
    const text = '(' + w.code + ')';
    let ast;
    try {
      ast = acorn.parse(text, { ecmaVersion: 'latest', sourceType: 'script' });
    } catch (e) {
      problems.push(`${w.name}: acorn cannot parse the code: ${e.message}`);
      continue;
    }
    const allowed = new Set([...w.closure, ...input.globals]);
    for (const name of freeNames(ast)) if (!allowed.has(name)) problems.push(`${w.name}: free name ${name} is not captured`);

    const context = vm.createContext({});
    for (const g of input.globals) {
      if (!/^[A-Za-z_$][\w$]*$/.test(g)) continue;
      if (vm.runInContext(`typeof ${g}`, context) === 'undefined' && g !== 'undefined') context[g] = stub;
    }
    const closure = {};
    for (const k of w.closure) closure[k] = w.run && k in w.run.closure ? w.run.closure[k] : stub;
    try {
      const fn = vm.runInContext(text, context);
      if (typeof fn !== 'function') throw new Error('the code is not a function');
      if (w.run) {
        const got = JSON.stringify(fn.call({ __closure: closure }, ...w.run.args));
        if (got !== w.run.expect) problems.push(`${w.name}: returned ${got}, not ${w.run.expect}`);
        continue;
      }
      let result = fn.call({ __closure: closure }, stub, stub, stub);
      if (result && typeof result.next === 'function' && typeof result[Symbol.iterator] === 'function')
        for (let i = 0; i < 100 && !result.next().done; ++i);
      if (result && typeof result.next === 'function' && typeof result[Symbol.asyncIterator] === 'function')
        for (let i = 0; i < 100 && !(await result.next()).done; ++i);
      if (result && result.constructor && result.constructor.name === 'Promise') await result;
    } catch (e) {
      problems.push(`${w.name}: running it threw ${e && e.name}: ${e && e.message}`);
    }
  }
  for (const p of problems) console.log(p);
  console.log(`checked ${input.worklets.length}`);
  process.exit(problems.length ? 1 : 0);
}
main();
