// Checks printed code against its source map: every identifier token of the generated code has
// a mapping at its exact position, and that mapping leads to the same identifier text in the
// source. Reads a list of jobs (one JSON object per line: {source, generated, map}) and prints
// one JSON summary line.
'use strict';
const fs = require('fs');
const path = require('path');

const [corpus, jobsFile] = process.argv.slice(2);
const acorn = require(path.join(corpus, 'node_modules', 'acorn'));
const { SourceMapConsumer } = require(path.join(corpus, 'node_modules', 'source-map'));

// Words that are identifiers to the tokenizer but keywords or parts of other tokens to a
// printer (`async`, `get`, `of`, `new.target` ...): checked only where a mapping starts there.
const CONTEXTUAL = new Set([
  'async', 'await', 'yield', 'let', 'static', 'get', 'set', 'of', 'as', 'from', 'target', 'meta',
  'accessor', 'using', 'source', 'defer',
]);

function tokens(code) {
  for (const sourceType of ['module', 'script']) {
    const out = [];
    try {
      acorn.parse(code, {
        ecmaVersion: 'latest', sourceType, locations: true, allowHashBang: true,
        allowReturnOutsideFunction: true, onToken: out,
      });
      return out;
    } catch (e) { /* try the other goal */ }
  }
  return null;
}

async function main() {
  const jobs = fs.readFileSync(jobsFile, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  let checked = 0, unmapped = 0, mismatched = 0, skipped = 0;
  const faults = [];
  for (const job of jobs) {
    const code = fs.readFileSync(job.generated, 'utf8');
    const source = fs.readFileSync(job.source, 'utf8');
    const lines = source.split('\n');
    const toks = tokens(code);
    if (!toks) { skipped++; continue; }
    const raw = JSON.parse(fs.readFileSync(job.map, 'utf8'));
    const exact = new Map();
    await SourceMapConsumer.with(raw, null, (c) => {
      c.eachMapping((m) => {
        const key = m.generatedLine * 4294967296 + m.generatedColumn;
        if (!exact.has(key)) exact.set(key, m);
      });
    });
    for (const t of toks) {
      const label = t.type.label;
      if (label !== 'name' && label !== 'privateId') continue;
      const name = label === 'privateId' ? '#' + t.value : t.value;
      const m = exact.get(t.loc.start.line * 4294967296 + t.loc.start.column);
      if (!m) {
        if (CONTEXTUAL.has(name)) continue;
        unmapped++;
        if (faults.length < 20) faults.push(`${job.source}: no mapping for ${name} at ${t.loc.start.line}:${t.loc.start.column}`);
        continue;
      }
      checked++;
      const line = lines[m.originalLine - 1] || '';
      const at = line.slice(m.originalColumn, m.originalColumn + name.length);
      if (at !== name && !line.slice(m.originalColumn).startsWith('\\')) {
        mismatched++;
        if (faults.length < 20)
          faults.push(`${job.source}: ${name} at ${t.loc.start.line}:${t.loc.start.column} maps to ${m.originalLine}:${m.originalColumn} '${line.slice(m.originalColumn, m.originalColumn + 30)}'`);
      }
    }
  }
  console.log(JSON.stringify({ files: jobs.length, checked, unmapped, mismatched, skipped, faults }));
}

main().catch((e) => { console.error(e); process.exit(1); });
