// Minifies the benchmark files with terser (compress + mangle, defaults), esbuild
// (`minify: true`) and @swc/core's minifySync, single-threaded (the caller sets GOMAXPROCS=1
// and RAYON_NUM_THREADS=1); one JSON line per (tool, file) with the median time of the runs.
// Each output is written to OUT_DIR/<tool>.<file name>.
'use strict';
const fs = require('fs');
const path = require('path');

const [corpus, runsText, outDir, ...files] = process.argv.slice(2);
const runs = Number(runsText || 3);
const req = (name) => require(path.join(corpus, 'node_modules', name));
const terser = req('terser');
const esbuild = req('esbuild');
const swc = req('@swc/core');

const isModule = (code) => /^\s*(import|export)\b/m.test(code);
const tools = {
  terser: async (code) => (await terser.minify(code, { compress: true, mangle: true, module: isModule(code) })).code,
  esbuild: async (code) => esbuild.transformSync(code, { minify: true, loader: 'js' }).code,
  swc: async (code) => swc.minifySync(code, { compress: true, mangle: true, module: isModule(code) }).code,
};

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  for (const [name, run] of Object.entries(tools)) {
    for (const file of files) {
      const code = fs.readFileSync(file, 'utf8');
      let out = await run(code);  // warm-up
      const times = [];
      for (let i = 0; i < runs; i++) {
        const t0 = process.hrtime.bigint();
        out = await run(code);
        times.push(Number(process.hrtime.bigint() - t0) / 1e9);
      }
      const target = path.join(outDir, `${name}.${path.basename(file)}`);
      fs.writeFileSync(target, out);
      console.log(JSON.stringify({ tool: name, file, bytes: Buffer.byteLength(code), seconds: median(times), output: target }));
    }
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
