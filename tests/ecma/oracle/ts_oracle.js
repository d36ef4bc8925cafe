'use strict';
// TypeScript's own parser as a test oracle.
// usage: node ts_oracle.js <corpus-dir> <request.json>
// request: [{id, kind: "ts"|"tsx"|"mts"|"cts"|"dts", text?|file?, shape?: bool}]
// reply (stdout): [{id, accepted, diagnostics: [text], shape?}]
// accepted means ts.createSourceFile reported no parseDiagnostics.
const fs = require('fs');
const path = require('path');
const ts = require(path.resolve(process.argv[2], 'node_modules', 'typescript'));
const request = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));

function scriptKind(kind) {
  return kind === 'tsx' ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
}
function fileName(kind) {
  return { ts: 'x.ts', tsx: 'x.tsx', mts: 'x.mts', cts: 'x.cts', dts: 'x.d.ts' }[kind] || 'x.ts';
}

// Kind names without the First*/Last* aliases (FirstStatement is VariableStatement).
const KIND = {};
for (const [name, value] of Object.entries(ts.SyntaxKind)) {
  if (typeof value === 'number' && !/^(First|Last)/.test(name) && !(value in KIND)) KIND[value] = name;
}

// The tree as nested SyntaxKind names: "(Kind child child)"; leaves are bare names.
// Tokens that carry no structure of their own (punctuation, modifiers) are left out.
function shape(node) {
  const kids = [];
  ts.forEachChild(node, (c) => {
    if (c.kind >= ts.SyntaxKind.FirstPunctuation && c.kind <= ts.SyntaxKind.LastPunctuation) return;
    if (ts.isModifier(c)) return;
    kids.push(shape(c));
  });
  const name = KIND[node.kind];
  return kids.length ? `(${name} ${kids.join(' ')})` : name;
}

const out = [];
for (const item of request) {
  const text = item.text !== undefined ? item.text : fs.readFileSync(item.file, 'utf8');
  const sf = ts.createSourceFile(fileName(item.kind), text, ts.ScriptTarget.Latest, true, scriptKind(item.kind));
  const diags = sf.parseDiagnostics || [];
  const reply = {
    id: item.id,
    accepted: diags.length === 0,
    diagnostics: diags.slice(0, 3).map((d) => `${d.start}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`),
  };
  if (item.shape) reply.shape = sf.statements.map(shape).join(' ');
  out.push(reply);
}
process.stdout.write(JSON.stringify(out));
