// Compiles each original and its minified form (scripts with vm.Script, modules with
// vm.SourceTextModule; run with --experimental-vm-modules) and reports, as one JSON line, the
// files whose original compiles but whose minified form does not.
'use strict';
const fs = require('fs');
const vm = require('vm');

function compiles(code, isModule) {
  try {
    if (isModule) new vm.SourceTextModule(code);
    else new vm.Script(code);
    return null;
  } catch (e) {
    return String(e && e.message);
  }
}

const jobs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const failures = [];
let checked = 0;
for (const job of jobs) {
  const original = fs.readFileSync(job.original, 'utf8');
  if (compiles(original, job.module) !== null) continue;  // Node itself rejects it
  checked++;
  const err = compiles(fs.readFileSync(job.minified, 'utf8'), job.module);
  if (err !== null) failures.push(job.original + ': ' + err);
}
process.stdout.write(JSON.stringify({ checked, failures }) + '\n');
