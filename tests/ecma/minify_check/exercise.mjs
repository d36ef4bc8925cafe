// Exercises the packages installed in node_modules beside this file and prints what they
// compute, one line per check; run once over the originals and once over minified copies.
const load = (name) => import(name);
const out = [];
const show = (label, v) => out.push(label + ' ' + JSON.stringify(v));

async function lodash() {
  const _ = await load('lodash-es');
  show('chunk', _.chunk([1, 2, 3, 4, 5], 2));
  show('groupBy', _.groupBy(['one', 'two', 'three'], 'length'));
  show('merge', _.merge({ a: [{ b: 2 }] }, { a: [{ c: 3 }] }));
  show('debounce', typeof _.debounce(() => 0, 10));
  show('template', _.template('hello <%= user %>!')({ user: 'fred' }));
  show('sortBy', _.sortBy([{ n: 'b', a: 2 }, { n: 'a', a: 1 }], ['a']));
  show('camelCase', [_.camelCase('Foo Bar'), _.kebabCase('fooBar'), _.startCase('--foo-bar--')]);
  show('cloneDeep', _.cloneDeep({ d: new Date(0), r: /x/g, m: new Map([[1, 2]]) }).m.get(1));
  show('isEqual', _.isEqual({ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }));
  show('range', _.range(0, 20, 5));
}

async function dateFns() {
  const d = await load('date-fns');
  const base = new Date(Date.UTC(2024, 1, 29, 12, 30));
  show('format', d.formatISO(d.addDays(base, 1), { representation: 'date' }));
  show('diff', d.differenceInCalendarDays(d.addMonths(base, 13), base));
  show('parse', d.isValid(d.parse('2020-02-30', 'yyyy-MM-dd', new Date())));
  show('interval', d.eachDayOfInterval({ start: base, end: d.addDays(base, 3) }).length);
  show('duration', d.formatDuration({ years: 2, days: 3 }));
  show('distance', d.formatDistanceStrict(base, d.addHours(base, 50)));
  show('week', [d.getISOWeek(base), d.startOfWeek(base).getDay(), d.isLeapYear(base)]);
}

async function three() {
  const T = await load('three');
  const v = new T.Vector3(1, 2, 3).applyMatrix4(new T.Matrix4().makeRotationY(Math.PI / 2));
  show('vector', v.toArray().map((x) => Math.round(x * 1e6) / 1e6));
  const q = new T.Quaternion().setFromEuler(new T.Euler(0.1, 0.2, 0.3));
  show('quat', q.toArray().map((x) => x.toFixed(6)));
  const g = new T.BoxGeometry(1, 2, 3, 2, 2, 2);
  g.computeBoundingSphere();
  show('box', [g.attributes.position.count, g.boundingSphere.radius.toFixed(6), g.index.count]);
  const c = new T.Color('#ff8800').offsetHSL(0.1, 0, 0);
  show('color', c.getHexString());
  const curve = new T.CatmullRomCurve3([new T.Vector3(0, 0, 0), new T.Vector3(1, 1, 0), new T.Vector3(2, 0, 1)]);
  show('curve', curve.getLength().toFixed(6));
  const s = new T.Scene();
  s.add(new T.Mesh(g, new T.MeshBasicMaterial()));
  show('json', Object.keys(s.toJSON()).sort());
}

async function rxjs() {
  const rx = await load('rxjs');
  const values = [];
  rx.range(1, 10)
    .pipe(rx.filter((x) => x % 2 === 1), rx.map((x) => x * x), rx.scan((a, b) => a + b, 0))
    .subscribe((v) => values.push(v));
  show('pipe', values);
  const merged = [];
  rx.merge(rx.of(1, 2), rx.from([3, 4]).pipe(rx.take(1))).subscribe((v) => merged.push(v));
  show('merge', merged);
  show('last', await rx.lastValueFrom(rx.of(1, 2, 3).pipe(rx.reduce((a, b) => a * b + 1, 1))));
  const subj = new rx.BehaviorSubject(1);
  const seen = [];
  subj.pipe(rx.distinctUntilChanged(), rx.pairwise()).subscribe((p) => seen.push(p));
  [1, 2, 2, 3].forEach((x) => subj.next(x));
  show('subject', seen);
}

async function zod() {
  const { z } = await load('zod');
  const User = z.object({ name: z.string().min(2), age: z.number().int().positive().optional(), tags: z.array(z.enum(['a', 'b'])) });
  show('ok', User.safeParse({ name: 'Al', tags: ['a'] }).success);
  const bad = User.safeParse({ name: 'A', age: -1, tags: ['c'] });
  show('issues', bad.success ? [] : bad.error.issues.map((i) => [i.path.join('.'), i.code]));
  show('transform', z.string().transform((s) => s.length).parse('hello'));
  show('union', z.union([z.number(), z.string().email()]).safeParse('x@y.z').success);
  show('default', z.object({ n: z.number().default(3) }).parse({}));
}

async function d3() {
  const d = await load('d3');
  show('extent', d.extent([3, 1, 4, 1, 5]));
  show('scale', d.scaleLinear().domain([0, 10]).range([0, 100]).nice()(2.5));
  show('format', [d.format('.2f')(Math.PI), d.format(',')(1234567)]);
  show('bin', d.bin().thresholds(3)([1, 2, 2, 3, 5, 8]).map((b) => b.length));
  show('color', d.interpolateRgb('red', 'blue')(0.5));
  show('line', d.line()([[0, 0], [1, 1], [2, 0]]));
  show('hierarchy', d.hierarchy({ c: [{ c: [{}, {}] }, {}] }, (x) => x.c).count().value);
  show('time', d.timeFormat('%Y-%m-%d')(new Date(2020, 0, 15)));
  show('delaunay', Array.from(d.Delaunay.from([[0, 0], [1, 0], [0, 1], [1, 1]]).triangles).length);
}

for (const [name, f] of [['lodash-es', lodash], ['date-fns', dateFns], ['three', three], ['rxjs', rxjs], ['zod', zod], ['d3', d3]]) {
  try {
    await f();
  } catch (e) {
    show(name + ' threw', String(e && e.stack ? e.stack.split('\n')[0] : e));
  }
}
process.stdout.write(out.join('\n') + '\n');
