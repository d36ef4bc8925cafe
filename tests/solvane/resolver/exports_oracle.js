// Lists every `exports` subpath of the packages in a node_modules directory (pattern subpaths
// enumerated from the files each package has) with the targets resolve.exports gives for them,
// and, for packages whose maps use neither "node" nor "require"/"import", Node's own resolution.
// Run as: node --conditions=browser exports_oracle.js <corpus dir>. Prints one JSON line each.
'use strict';
const fs = require('fs');
const path = require('path');

const corpus = path.resolve(process.argv[2]);
const nodeModules = path.join(corpus, 'node_modules');
const { exports: resolveExports } = require(path.join(nodeModules, 'resolve.exports'));
const WEB = ['browser', 'import', 'default'];
const WEB_CJS = ['browser', 'default'];

function packageDirs() {
  const out = [];
  for (const name of fs.readdirSync(nodeModules).sort()) {
    if (name.startsWith('.')) continue;
    if (name.startsWith('@')) {
      for (const inner of fs.readdirSync(path.join(nodeModules, name)).sort()) out.push(`${name}/${inner}`);
    } else {
      out.push(name);
    }
  }
  return out;
}

function filesOf(dir) {
  const out = [];
  const stack = [''];
  while (stack.length) {
    const rel = stack.pop();
    let entries;
    try { entries = fs.readdirSync(path.join(dir, rel), { withFileTypes: true }); } catch { continue; }
    for (const e of entries) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) { if (e.name !== 'node_modules') stack.push(r); }
      else out.push(`./${r}`);
    }
  }
  return out.sort();
}

function stringTargets(value, out) {
  if (typeof value === 'string') out.push(value);
  else if (Array.isArray(value)) value.forEach((v) => stringTargets(v, out));
  else if (value && typeof value === 'object') Object.values(value).forEach((v) => stringTargets(v, out));
  return out;
}

function escape(s) { return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }

function subpathsOf(exportsValue, dir) {
  let map = exportsValue;
  if (typeof map === 'string' || Array.isArray(map) || (map && typeof map === 'object' &&
      !Object.keys(map).some((k) => k.startsWith('.')))) map = { '.': map };
  if (!map || typeof map !== 'object') return [];
  const keys = Object.keys(map);
  const out = new Set();
  let files = null;
  for (const key of keys) {
    if (key.endsWith('/')) continue;  // folder mappings are not part of the format we follow
    const star = key.indexOf('*');
    if (star < 0) { out.add(key); continue; }
    files = files || filesOf(dir);
    const kp = key.slice(0, star), ks = key.slice(star + 1);
    for (const target of stringTargets(map[key], [])) {
      if (!target.includes('*')) continue;
      const parts = target.split('*');
      const re = new RegExp('^' + parts.map(escape).join('(.+?)') + '$');
      for (const f of files) {
        const m = re.exec(f);
        if (!m) continue;
        const matched = m[1];
        if (m.slice(1).some((x) => x !== matched)) continue;
        out.add(kp + matched + ks);
      }
    }
  }
  return [...out].sort();
}

function first(pkg, subpath, conditions) {
  try {
    const r = resolveExports(pkg, subpath, { unsafe: true, conditions });
    return r && r.length ? r[0] : null;
  } catch {
    return null;
  }
}

for (const name of packageDirs()) {
  const dir = path.join(nodeModules, name);
  let pkg;
  try { pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')); } catch { continue; }
  if (pkg.exports === undefined || pkg.exports === null || typeof pkg.name !== 'string') continue;
  const text = JSON.stringify(pkg.exports);
  const nodeComparable = !/"(node|require|import|module-sync)"\s*:/.test(text);
  for (const subpath of subpathsOf(pkg.exports, dir)) {
    const specifier = subpath === '.' ? name : name + subpath.slice(1);
    const line = { name, dir, subpath, specifier, web: first(pkg, subpath, WEB), web_cjs: first(pkg, subpath, WEB_CJS) };
    if (nodeComparable) {
      try { line.node = require.resolve(specifier, { paths: [corpus] }); } catch (e) { line.node_error = e.code || 'error'; }
    }
    process.stdout.write(JSON.stringify(line) + '\n');
  }
}
