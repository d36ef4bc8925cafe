// Checks the schema dump's field names against @babel/types 7: every own key of every node kind
// must be a field of the Babel type of that name (a union alternative written under a tag, such
// as ObjectPatternProp under "ObjectProperty", is checked as the tag's type). Prints one line
// per key that is not, "Kind.key", and "Kind (no Babel type)" for a kind Babel lacks.
//
//   node babel_fields.js SCHEMA_DUMP
"use strict";
const fs = require("fs");
const { NODE_FIELDS } = require("@babel/types");

const dump = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const tags = new Map();
for (const u of dump.unions)
  for (const a of u.alternatives) {
    if (!tags.has(a.type)) tags.set(a.type, new Set());
    tags.get(a.type).add(a.tag);
  }
const out = [];
for (const r of dump.records) {
  if (r.kind !== "node") continue;
  const names = tags.has(r.name) ? [...tags.get(r.name)] : [r.name];
  for (const name of names) {
    const fields = NODE_FIELDS[name];
    if (!fields) {
      out.push(`${name} (no Babel type)`);
      continue;
    }
    for (const f of r.fields) if (!Object.hasOwn(fields, f.key)) out.push(`${name}.${f.key}`);
  }
}
process.stdout.write([...new Set(out)].sort().join("\n") + "\n");
