// Reads a composed bundle map and prints, for every mapping that @jridgewell/trace-mapping
// finds in it, what trace-mapping and source-map answer for that generated position, plus the
// answers for the positions given on the command line (JSON list of [line, column], 0-based).
// Usage: node map_oracle.mjs <corpus node_modules> <map file> [queries file]
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

const [nodeModules, mapFile, queriesFile] = process.argv.slice(2);
const require = createRequire(path.join(nodeModules, 'noop.js'));
const {FlattenMap, eachMapping, originalPositionFor} = require('@jridgewell/trace-mapping');
const {SourceMapConsumer} = require('source-map');

const raw = JSON.parse(fs.readFileSync(mapFile, 'utf8'));
const traced = new FlattenMap(raw);
const consumer = await new SourceMapConsumer(raw);

const answer = (line, column) => {
  const tm = originalPositionFor(traced, {line: line + 1, column});
  const sm = consumer.originalPositionFor({line: line + 1, column});
  const norm = (p) => (p.source == null ? null : {source: p.source, line: p.line - 1, column: p.column, name: p.name ?? null});
  return {line, column, tm: norm(tm), sm: norm(sm)};
};

const mappings = [];
eachMapping(traced, (m) => {
  mappings.push(answer(m.generatedLine - 1, m.generatedColumn));
});
const queries = queriesFile ? JSON.parse(fs.readFileSync(queriesFile, 'utf8')).map(([l, c]) => answer(l, c)) : [];
consumer.destroy?.();
process.stdout.write(JSON.stringify({mappings, queries}));
