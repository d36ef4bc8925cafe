// Does a minified benchmark output still work? three.module.js: loaded beside the original
// three.core.js, it must build a scene and compute what the original computes; typescript.js:
// transpileModule must give the original's output. Prints "yes" or "no: reason".
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { execFileSync } = require('child_process');

const [original, minified] = process.argv.slice(2);
const name = path.basename(original);

function threeProbe(file) {
  const script = `import * as T from ${JSON.stringify(pathToFileURL(file).href)};
const v = new T.Vector3(1, 2, 3).applyMatrix4(new T.Matrix4().makeRotationY(0.5));
const s = new T.Scene(); s.add(new T.Mesh(new T.BoxGeometry(1, 2, 3), new T.MeshStandardMaterial()));
const l = new T.WebGLCubeRenderTarget(16);
console.log(JSON.stringify([v.toArray(), Object.keys(s.toJSON()), typeof T.WebGLRenderer, l.width, Object.keys(T).length]));`;
  return execFileSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' });
}

function tsProbe(file) {
  const script = `const ts = require(${JSON.stringify(file)});
console.log(ts.transpileModule('enum E { A } export class C<T> { constructor(private x: T) {} m = async () => this.x ?? 1; }',
  { compilerOptions: { target: ts.ScriptTarget.ES2015, module: ts.ModuleKind.CommonJS } }).outputText);`;
  return execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' });
}

try {
  let expected, actual;
  if (name === 'three.module.js') {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'minify-works-'));
    fs.copyFileSync(path.join(path.dirname(original), 'three.core.js'), path.join(dir, 'three.core.js'));
    fs.copyFileSync(minified, path.join(dir, 'three.module.js'));
    expected = threeProbe(original);
    actual = threeProbe(path.join(dir, 'three.module.js'));
    fs.rmSync(dir, { recursive: true, force: true });
  } else {
    expected = tsProbe(original);
    actual = tsProbe(path.resolve(minified));
  }
  console.log(expected === actual ? 'yes' : 'no: output differs');
} catch (e) {
  console.log('no: ' + String(e.message).split('\n')[0]);
}
