// Times Node's require.resolve over the pairs of specifiers.js in a fresh process: a cold pass
// (empty resolution caches), then a warm pass. Prints "cold_ns warm_ns count".
'use strict';
const fs = require('fs');
const { createRequire } = require('module');

const pairs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));
const requires = new Map();
for (const [origin] of pairs) if (!requires.has(origin)) requires.set(origin, createRequire(origin));
const jobs = pairs.map(([origin, spec]) => [requires.get(origin), spec]);

function pass() {
  let sink = 0;
  const t0 = process.hrtime.bigint();
  for (const [req, spec] of jobs) {
    try { sink += req.resolve(spec).length; } catch { sink -= 1; }
  }
  return [Number(process.hrtime.bigint() - t0), sink];
}
const [cold] = pass();
const [warm] = pass();
console.log(`${cold} ${warm} ${jobs.length}`);
