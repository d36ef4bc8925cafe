// Writes a generated app: `count` TS/TSX modules in a binary tree of imports below index.tsx,
// some of them using corpus packages (lodash-es, date-fns, zod), plus a stub `zoruz` runtime.
// Usage: node generate.js <dir> <count> <corpus node_modules>
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, countText, corpus] = process.argv.slice(2);
const count = Number(countText);
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(path.join(dir, 'src'), { recursive: true });
fs.mkdirSync(path.join(dir, 'node_modules/zoruz'), { recursive: true });
for (const pkg of ['lodash-es', 'date-fns', 'zod']) {
  fs.symlinkSync(path.join(corpus, pkg), path.join(dir, 'node_modules', pkg), 'dir');
}
fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'bench-app', private: true }));
const zoruz = path.join(dir, 'node_modules/zoruz');
fs.writeFileSync(path.join(zoruz, 'package.json'), JSON.stringify({ name: 'zoruz', version: '0.0.0', main: 'index.js' }));
fs.writeFileSync(path.join(zoruz, 'index.js'), `'use strict';
const Fragment = Symbol.for('zoruz.fragment');
function render(node) {
  if (node == null || typeof node === 'boolean') return '';
  if (Array.isArray(node)) return node.map(render).join('');
  if (typeof node !== 'object') return String(node);
  if (node.type === Fragment) return render(node.props.children);
  if (typeof node.type === 'function') return render(node.type(node.props));
  return '<' + node.type + '>' + render(node.props.children) + '</' + node.type + '>';
}
module.exports = { Fragment, render };
`);
const element = `function jsx(type, props, key) { return { type, props, key }; }`;
fs.writeFileSync(path.join(zoruz, 'jsx-runtime.js'), `${element}\nmodule.exports = { Fragment: require('./index').Fragment, jsx, jsxs: jsx };\n`);
fs.writeFileSync(path.join(zoruz, 'jsx-dev-runtime.js'), `${element}\nmodule.exports = { Fragment: require('./index').Fragment, jsxDEV: jsx };\n`);

const uses = [
  ["import { chunk, sum } from 'lodash-es';", 'sum(chunk([n, n + 1, n + 2], 2).map((c) => c.length))'],
  ["import { format } from 'date-fns';", "format(new Date(Date.UTC(2026, 0, 1 + (n % 28), 12)), 'd').length"],
  ["import { z } from 'zod';", 'z.number().int().parse(n) % 7'],
];
for (let i = 0; i < count; i++) {
  const kids = [2 * i + 1, 2 * i + 2].filter((k) => k < count);
  const use = i % 10 === 0 ? uses[(i / 10) % uses.length] : null;
  const lines = [];
  for (const k of kids) lines.push(`import { Part${k}, weight${k} } from './part${k}';`);
  if (use) lines.push(use[0]);
  lines.push(
    '',
    `export interface Props${i} { depth: number; label?: string }`,
    `type Pair = readonly [number, number];`,
    '',
    `export function weight${i}(n: number): number {`,
    `  const pair: Pair = [n * ${i % 13}, n + ${i % 7}];`,
    `  let total = pair[0] + pair[1]${use ? ` + (${use[1]})` : ''};`,
    ...kids.map((k) => `  total += weight${k}(n + 1) % 1000;`),
    '  return total % 100000;',
    '}',
    '',
    `export function Part${i}({ depth, label = 'p${i}' }: Props${i}) {`,
    `  const items: string[] = [label, String(depth)];`,
    '  return (',
    `    <section data-id="${i}">`,
    '      {items.join(":")}',
    ...kids.map((k) => `      {depth < 6 ? <Part${k} depth={depth + 1} /> : null}`),
    '    </section>',
    '  );',
    '}',
    '',
  );
  fs.writeFileSync(path.join(dir, 'src', `part${i}.tsx`), lines.join('\n'));
}
fs.writeFileSync(path.join(dir, 'index.tsx'), `import { render } from 'zoruz';
import { Part0, weight0 } from './src/part0';
const html: string = render(<Part0 depth={0} />);
console.log(html.length, weight0(1));
`);
