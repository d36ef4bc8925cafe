'use strict';
// The npm flow-parser as a test oracle.
// usage: node flow_oracle.js <corpus-dir> < request.json
// request: [{id, text?|file?, printed?}]
// reply (stdout): [{id, accepted, errors: [text], printed_accepted?, same_tree?, difference?}]
// accepted means an empty `errors` list. When `printed` is given it is parsed too, and
// same_tree tells whether both trees are equal once locations, ranges and comments are dropped.
const fs = require('fs');
const path = require('path');
const flow = require(path.resolve(process.argv[2], 'node_modules', 'flow-parser'));
const request = JSON.parse(fs.readFileSync(0, 'utf8'));

// Options: types on, every current syntax (components, hooks, `as` casts, match) on;
// Flow enums are accepted by this parser but are fatal for us (an intended difference).
const OPTIONS = {
  types: true,
  enums: true,
  components: true,
  esproposal_decorators: false,
  all_comments: false,
  tokens: false,
};

// Locations and layout (a trailing comma) are not structure.
const DROP = new Set(['loc', 'range', 'comments', 'start', 'end', 'trailingComma']);
// First difference between two trees as a path, or null.
function diff(a, b, where) {
  if (a === b) return null;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') {
    return `${where}: ${JSON.stringify(a)} vs ${JSON.stringify(b)}`;
  }
  if (Array.isArray(a) !== Array.isArray(b)) return `${where}: array vs object`;
  if (Array.isArray(a)) {
    if (a.length !== b.length) return `${where}: length ${a.length} vs ${b.length}`;
    for (let i = 0; i < a.length; i++) {
      const d = diff(a[i], b[i], `${where}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  const keys = new Set([...Object.keys(a), ...Object.keys(b)].filter((k) => !DROP.has(k)));
  for (const k of keys) {
    const d = diff(a[k], b[k], `${where}.${k}${k === 'type' ? '' : a.type ? '<' + a.type + '>' : ''}`);
    if (d) return d;
  }
  return null;
}

// The parser throws on some errors instead of listing them: that counts as rejection too.
function parse(text) {
  try {
    return flow.parse(text, OPTIONS);
  } catch (e) {
    return { body: null, errors: [{ loc: e.loc || { start: { line: 0, column: 0 } }, message: String(e.message) }] };
  }
}

const out = [];
for (const item of request) {
  const text = item.text !== undefined ? item.text : fs.readFileSync(item.file, 'utf8');
  const ast = parse(text);
  const reply = { id: item.id, accepted: ast.errors.length === 0, errors: ast.errors.slice(0, 3).map((e) => `${(e.loc.start||{}).line}:${(e.loc.start||{}).column}: ${e.message}`) };
  if (item.printed !== undefined) {
    const again = parse(item.printed);
    reply.printed_accepted = again.errors.length === 0;
    if (!reply.printed_accepted) reply.printed_errors = again.errors.slice(0, 3).map((e) => `${(e.loc.start||{}).line}:${(e.loc.start||{}).column}: ${e.message}`);
    const d = diff(ast.body, again.body, 'body');
    reply.same_tree = d === null;
    if (d) reply.difference = d;
  }
  out.push(reply);
}
process.stdout.write(JSON.stringify(out));
