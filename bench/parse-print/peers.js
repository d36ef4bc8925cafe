// Parse+print throughput of the peer tools on the benchmark files, single-threaded, printed as
// one JSON line per (tool, file, maps) with the median time of the runs. With PARSE_PRINT_LANG=ts
// the files are TypeScript: the transforming peers strip the types; oxc-minify, with compression
// and mangling off, prints them back as we do.
'use strict';
const fs = require('fs');
const path = require('path');

const corpus = process.argv[2];
const runs = Number(process.argv[3] || 5);
const files = process.argv.slice(4);
const req = (name) => require(path.join(corpus, 'node_modules', name));

const esbuild = req('esbuild');
const swc = req('@swc/core');
const oxc = req('oxc-transform');
const oxcMinify = req('oxc-minify');

const ts = process.env.PARSE_PRINT_LANG === 'ts';
const tools = {
  esbuild: (file, code, maps) =>
    esbuild.transformSync(code, { loader: ts ? 'ts' : 'js', sourcemap: maps, sourcefile: file }),
  swc: (file, code, maps) =>
    swc.transformSync(code, {
      filename: file,
      sourceMaps: maps,
      isModule: 'unknown',
      minify: false,
      jsc: { parser: ts ? { syntax: 'typescript' } : { syntax: 'ecmascript' }, target: 'esnext', minify: undefined },
    }),
  oxc: (file, code, maps) =>
    oxc.transformSync(file, code, { sourcemap: maps, lang: ts ? (file.endsWith('.d.ts') ? 'dts' : 'ts') : 'js' }),
  // oxc's own parser and code generator with nothing in between (it prints types back too): the
  // closest peer of parse+print.
  'oxc-minify': (file, code, maps) =>
    oxcMinify.minifySync(file, code, {
      compress: false,
      mangle: false,
      codegen: { removeWhitespace: false },
      sourcemap: maps,
    }),
};

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// PARSE_PRINT_TOOLS (comma-separated names) keeps only those tools.
const only = process.env.PARSE_PRINT_TOOLS ? new Set(process.env.PARSE_PRINT_TOOLS.split(',')) : null;
for (const [name, run] of Object.entries(tools)) {
  if (only && !only.has(name)) continue;
  for (const file of files) {
    const code = fs.readFileSync(file, 'utf8');
    const bytes = Buffer.byteLength(code);
    for (const maps of [false, true]) {
      run(file, code, maps);  // warm-up
      const times = [];
      for (let i = 0; i < runs; i++) {
        const t0 = process.hrtime.bigint();
        const out = run(file, code, maps);
        const t1 = process.hrtime.bigint();
        if (!out || typeof out.code !== 'string' || out.code.length === 0) throw new Error(`${name}: no output for ${file}`);
        if (out.errors && out.errors.length) throw new Error(`${name}: ${file}: ${JSON.stringify(out.errors[0])}`);
        times.push(Number(t1 - t0) / 1e9);
      }
      console.log(JSON.stringify({ tool: name, file, maps, bytes, seconds: median(times) }));
    }
  }
}
