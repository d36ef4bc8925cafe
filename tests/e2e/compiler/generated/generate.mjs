// A seeded generator of components and custom hooks that keep the rules of hooks and render
// purely: each program is one module with a component, a custom hook and a child component, plus
// the steps to render it with (props changed one at a time, equal props, clicks). The same seed
// gives the same program. Values are small integers, strings, arrays of integers and objects
// { n, t }; hook dependencies are the exact variables the callback reads, and effect dependencies
// are primitives, state or hook results only, so that both builds run the same effects.
//
//   node generate.mjs SEED            prints the program of SEED
//   node generate.mjs --seeds DIR N   writes N programs of at most 4 KB as compiler fuzz seeds

import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";

// Mulberry32: small, fast and the same everywhere.
function rng(seed) {
    let a = seed >>> 0;
    const next = () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    return {
        int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
        chance: (p) => next() < p,
        pick: (list) => list[Math.floor(next() * list.length)],
    };
}

// The props every program takes, with their types; `o` may be null and `e` may be missing.
export const propTypes = { a: "num", b: "num", s: "str", xs: "arr", o: "objn", f: "bool", e: "numu" };

const strings = ["x", "yy", "z", "", "ab"];

function firstProps(r) {
    return {
        a: r.int(-2, 6),
        b: r.int(0, 9),
        s: r.pick(strings),
        xs: Array.from({ length: r.int(0, 4) }, () => r.int(-1, 7)),
        o: r.chance(0.3) ? null : { n: r.int(0, 5), t: r.pick(strings) },
        f: r.chance(0.5),
        e: r.chance(0.5) ? undefined : r.int(0, 4),
    };
}

function otherValue(r, name, current) {
    for (let tries = 0; tries < 8; tries++) {
        const next = firstProps(r)[name];
        if (JSON.stringify(next) !== JSON.stringify(current)) return next;
    }
    return name === "f" ? !current : current;
}

// The steps after the first render: a prop changed, equal props, a click on the n-th element
// with a handler (taken modulo their number), or the first props again.
function makeSteps(r, props, count) {
    const steps = [];
    let current = { ...props };
    const names = Object.keys(propTypes);
    for (let i = 0; i < count; i++) {
        const roll = r.int(0, 9);
        if (roll < 4) {
            const name = r.pick(names);
            current = { ...current, [name]: otherValue(r, name, current[name]) };
            steps.push({ props: current });
        } else if (roll < 6) {
            steps.push({ props: { ...current } });
        } else if (roll < 9) {
            steps.push({ click: r.int(0, 50) });
        } else {
            current = { ...props };
            steps.push({ props: current });
        }
    }
    return steps;
}

class Program {
    constructor(seed) {
        this.r = rng(seed * 2654435761 + 17);
        this.seed = seed;
        this.vars = [];
        this.counter = 0;
        this.lines = [];
        this.indent = 1;
    }
    fresh(prefix) {
        return `${prefix}${this.counter++}`;
    }
    emit(line) {
        this.lines.push("    ".repeat(this.indent) + line);
    }
    add(name, type, traits = {}) {
        const v = { name, type, ...traits };
        this.vars.push(v);
        return v;
    }
    ofType(type, filter = () => true) {
        return this.vars.filter((v) => v.type === type && !v.hidden && filter(v));
    }
    // An expression of `type` and the variables it reads.
    expr(type, depth = 0) {
        const uses = new Set();
        const code = this.exprInto(type, depth, uses);
        return { code, uses };
    }
    use(v, uses) {
        uses.add(v.name);
        return v.name;
    }
    variable(type, uses) {
        const found = this.ofType(type);
        return found.length ? this.use(this.r.pick(found), uses) : null;
    }
    exprInto(type, depth, uses) {
        const r = this.r;
        const deep = depth >= 2;
        const sub = (t) => this.exprInto(t, depth + 1, uses);
        if (type === "num") {
            const choice = deep ? r.int(0, 2) : r.int(0, 14);
            switch (choice) {
                case 0: return String(r.int(-3, 9));
                case 1: case 2: return this.variable("num", uses) ?? String(r.int(0, 5));
                case 3: return `(${sub("num")} + ${sub("num")})`;
                // `+ 0` turns -0 into 0: compiled, a -0 where 0 was is no change (`!==`), while
                // an effect's dependency test (Object.is) sees one.
                case 4: return `(${sub("num")} * ${r.int(-1, 3)} + 0)`;
                case 5: return `${sub("arr")}.length`;
                case 6: return `(${sub("bool")} ? ${sub("num")} : ${sub("num")})`;
                case 7: {
                    const o = this.variable("objn", uses);
                    return o ? `(${o}?.n ?? ${r.int(0, 3)})` : `${sub("obj")}.n`;
                }
                case 8: return `${sub("arr")}.reduce((acc, x) => acc + x, ${r.int(0, 2)})`;
                case 9: return `Math.max(${sub("num")}, ${r.chance(0.5) ? `...${sub("arr")}` : sub("num")})`;
                case 10: return `${sub("str")}.length`;
                case 11: return `(${sub("arr")}[${r.int(0, 2)}] ?? ${r.int(-1, 1)})`;
                case 12: return `(${sub("num")} % ${r.int(2, 4)} + 0)`;
                case 13: return `${sub("obj")}.n`;
                default: {
                    const u = this.variable("numu", uses);
                    return u ? `(${u} ?? ${r.int(0, 3)})` : String(r.int(0, 3));
                }
            }
        }
        if (type === "str") {
            const choice = deep ? r.int(0, 2) : r.int(0, 8);
            switch (choice) {
                case 0: return JSON.stringify(r.pick(strings));
                case 1: case 2: return this.variable("str", uses) ?? '"w"';
                case 3: return `\`\${${sub("num")}}-\${${sub("str")}}\``;
                case 4: return `(${sub("str")} + "!")`;
                case 5: return `${sub("arr")}.join(",")`;
                case 6: return `(${sub("bool")} ? ${sub("str")} : ${sub("str")})`;
                case 7: return `${sub("obj")}.t`;
                default: return `String(${sub("num")})`;
            }
        }
        if (type === "bool") {
            const choice = deep ? r.int(0, 1) : r.int(0, 7);
            switch (choice) {
                case 0: return this.variable("bool", uses) ?? "true";
                case 1: return `(${sub("num")} > ${sub("num")})`;
                case 2: return `(${sub("bool")} && ${sub("bool")})`;
                case 3: return `!${sub("bool")}`;
                case 4: return `(${sub("str")} === ${JSON.stringify(r.pick(strings))})`;
                case 5: return `${sub("arr")}.includes(${sub("num")})`;
                case 6: {
                    const o = this.variable("objn", uses);
                    return o ? `(${o} == null)` : `(${sub("num")} === ${sub("num")})`;
                }
                default: return `(${sub("bool")} || ${sub("bool")})`;
            }
        }
        if (type === "arr") {
            const choice = deep ? r.int(0, 1) : r.int(0, 6);
            switch (choice) {
                case 0: return this.variable("arr", uses) ?? `[${r.int(0, 3)}]`;
                case 1: return `[${sub("num")}, ${r.int(0, 4)}]`;
                case 2: return `${sub("arr")}.map((x) => x + ${sub("num")})`;
                case 3: return `${sub("arr")}.filter((x) => x > ${sub("num")})`;
                case 4: return `[...${sub("arr")}, ${sub("num")}]`;
                case 5: return `${sub("arr")}.slice(${r.int(0, 2)})`;
                default: return this.variable("arr", uses) ?? "[]";
            }
        }
        if (type === "obj") {
            const choice = deep ? 0 : r.int(0, 3);
            const existing = this.ofType("obj");
            if (choice === 0 && existing.length) return this.use(r.pick(existing), uses);
            if (choice === 1 && existing.length) return `({ ...${this.use(r.pick(existing), uses)}, n: ${sub("num")} })`;
            if (choice === 2) {
                const o = this.variable("objn", uses);
                if (o) return `({ n: 0, t: "", ...${o} })`;
            }
            return `({ n: ${sub("num")}, t: ${sub("str")} })`;
        }
        throw new Error(`no expression of type ${type}`);
    }
    primitiveType() {
        return this.r.pick(["num", "num", "str", "bool"]);
    }
    // Dependencies: every variable read (the generator reads nothing else that changes).
    deps(uses) {
        return `[${[...uses].join(", ")}]`;
    }
    // Whether every value read changes identity at the same renders in both builds: primitives,
    // props (each step passes new objects) and state. An object built during render is new at
    // every render uncompiled and kept compiled; one from useMemo or useCallback is kept compiled
    // for as long as what it reads is unchanged, which may be longer than its dependency list says
    // (`useMemo(() => ({ t: a > b ? s : s }), [a, b, s])` depends on `s` alone).
    agree(uses) {
        return [...uses].every((name) => {
            const v = this.vars.find((x) => x.name === name);
            return v && (v.stable || ["num", "str", "bool", "numu"].includes(v.type));
        });
    }
    // What an effect may depend on: the values that agree.
    effectDeps(uses) {
        return [...uses].filter((name) => this.agree([name]));
    }
}

// The props: read from `props`, or destructured with defaults and a rest.
function readProps(p, hook) {
    const r = p.r;
    const names = Object.keys(propTypes);
    if (!hook && r.chance(0.5)) {
        const parts = [];
        for (const name of names) {
            const type = propTypes[name];
            if (type === "objn" || !r.chance(0.3)) parts.push(name);
            else parts.push(`${name} = ${type === "num" || type === "numu" ? r.int(0, 3) : type === "str" ? '"d"' : type === "bool" ? "false" : "[]"}`);
            p.add(name, type === "numu" && parts.at(-1) !== name ? "num" : type, { stable: true });
        }
        return `{ ${parts.join(", ")} }`;
    }
    if (!hook) {
        const rest = r.chance(0.5);
        p.emit(rest ? "const { a, ...others } = props;" : "const a = props.a;");
        p.add("a", "num", { stable: true });
        for (const name of names.slice(1)) {
            const type = propTypes[name];
            if (rest) p.emit(`const ${name} = others.${name};`);
            else p.emit(`const ${name} = props.${name};`);
            p.add(name, type, { stable: true });
        }
        return "props";
    }
    return "";
}

function hooks(p, inHook) {
    const r = p.r;
    const count = r.int(1, inHook ? 3 : 5);
    for (let i = 0; i < count; i++) {
        const kind = r.int(0, 7);
        if (kind <= 1) {
            const name = p.fresh("s");
            const setter = `set${name.toUpperCase()}`;
            const type = r.pick(["num", "num", "arr", "str"]);
            const init = type === "num" ? String(r.int(0, 3)) : type === "arr" ? "[]" : '"i"';
            p.emit(`const [${name}, ${setter}] = useState(${r.chance(0.3) ? `() => ${init}` : init});`);
            p.add(name, type, { stable: true, state: true, setter });
        } else if (kind === 2) {
            const name = p.fresh("m");
            const type = r.pick(["num", "str", "arr", "obj"]);
            const { code, uses } = p.expr(type);
            p.emit(`const ${name} = useMemo(() => ${code}, ${p.deps(uses)});`);
            p.add(name, type, {});
        } else if (kind === 3) {
            const name = p.fresh("cb");
            const { code, uses } = p.expr("num");
            p.emit(`const ${name} = useCallback((k) => k + ${code}, ${p.deps(uses)});`);
            p.add(name, "fn", {});
        } else if (kind === 4) {
            const name = p.fresh("ref");
            p.emit(`const ${name} = useRef(${r.int(0, 2)});`);
            p.add(name, "ref", { hidden: true });
        } else if (kind === 5 && !inHook) {
            const name = p.fresh("h");
            const { code, uses } = p.expr("num");
            const arr = p.expr("arr");
            p.emit(`const ${name} = useThing(${code}, ${arr.code});`);
            void uses;
            p.add(`${name}.v`, "num", { stable: true });
            p.add(`${name}.list`, "arr", {});
            p.add(name, "thing", { stable: true, hidden: true });
        } else {
            effect(p);
        }
    }
}

function effect(p) {
    const r = p.r;
    const { code, uses } = p.expr(p.primitiveType());
    const id = p.fresh("fx");
    const deps = p.effectDeps(uses);
    const body = [`log.push(\`${id} \${String(${code})}\`);`];
    const refs = p.vars.filter((v) => v.type === "ref");
    if (refs.length && r.chance(0.5)) {
        const ref = r.pick(refs).name;
        body.push(`${ref}.current = ${ref}.current + 1;`, `log.push(\`${id} ref \${${ref}.current}\`);`);
    }
    const states = p.vars.filter((v) => v.state && v.type === "num");
    if (states.length && r.chance(0.4)) {
        const s = r.pick(states);
        body.push(`if (${s.name} < 3) ${s.setter}(${s.name} + 1);`);
        if (!deps.includes(s.name)) deps.push(s.name);
    }
    const cleanup = r.chance(0.5) ? ` return () => log.push("${id} cleanup");` : "";
    const depList = r.chance(0.15) ? "" : `, [${deps.join(", ")}]`;
    p.emit(`useEffect(() => { ${body.join(" ")}${cleanup} }${depList});`);
}

// Statements of the render body, after the hooks.
function statements(p, budget) {
    const r = p.r;
    for (let i = 0; i < budget; i++) {
        const kind = r.int(0, 15);
        const lets = p.vars.filter((v) => v.isLet && !v.hidden);
        const target = () => r.pick(lets);
        if (kind <= 1 || !lets.length) {
            const name = p.fresh("v");
            const type = r.pick(["num", "num", "str", "arr"]);
            p.emit(`let ${name} = ${p.expr(type).code};`);
            p.add(name, type, { isLet: true, mutable: type === "arr" });
        } else if (kind === 2) {
            const t = target();
            p.emit(`if (${p.expr("bool").code}) {`);
            p.indent++;
            p.emit(`${t.name} = ${p.expr(t.type).code};`);
            p.indent--;
            if (r.chance(0.5)) {
                p.emit("} else {");
                p.indent++;
                p.emit(`${t.name} = ${p.expr(t.type).code};`);
                p.indent--;
            }
            p.emit("}");
        } else if (kind === 3) {
            const t = target();
            p.emit(`switch (${p.expr("num").code} % 3) {`);
            p.indent++;
            for (const label of ["case 0:", "case 1:", "default:"]) {
                p.emit(label);
                p.indent++;
                p.emit(`${t.name} = ${p.expr(t.type).code};`);
                if (r.chance(0.7) || label === "default:") p.emit("break;");
                p.indent--;
            }
            p.indent--;
            p.emit("}");
        } else if (kind === 4) {
            const t = p.vars.filter((v) => v.isLet && v.type === "num");
            if (!t.length) continue;
            const acc = r.pick(t).name;
            const arr = p.expr("arr").code;
            const form = r.int(0, 3);
            if (form === 0) p.emit(`for (const x of ${arr}) {`);
            else if (form === 1) p.emit(`for (let i = 0; i < Math.min(${arr}.length, 4); i++) {`);
            else if (form === 2) p.emit(`for (const [i, x] of ${arr}.entries()) {`);
            else p.emit(`for (const i in ${arr}) {`);
            p.indent++;
            const item = form === 0 || form === 2 ? "x" : form === 1 ? "i" : "Number(i)";
            if (r.chance(0.3)) p.emit(`if (${item} > ${r.int(2, 6)}) continue;`);
            p.emit(`${acc} = ${acc} + ${item} * ${r.int(1, 3)};`);
            if (r.chance(0.3)) p.emit(`if (${acc} > ${r.int(5, 30)}) break;`);
            p.indent--;
            p.emit("}");
        } else if (kind === 5) {
            const t = p.vars.filter((v) => v.isLet && v.type === "num");
            if (!t.length) continue;
            const acc = r.pick(t).name;
            const k = p.fresh("k");
            p.emit(`let ${k} = 0;`);
            p.emit(`while (${k} < ${r.int(1, 4)}) {`);
            p.indent++;
            p.emit(`${k}++;`);
            if (r.chance(0.3)) p.emit(`if (${k} === 2) continue;`);
            p.emit(`${acc} += ${p.expr("num", 1).code};`);
            p.indent--;
            p.emit("}");
        } else if (kind === 6) {
            const t = p.vars.filter((v) => v.isLet && v.type === "num");
            if (!t.length) continue;
            const acc = r.pick(t).name;
            const label = p.fresh("outer");
            p.emit(`${label}: for (const x of ${p.expr("arr").code}) {`);
            p.indent++;
            p.emit(`for (const y of ${p.expr("arr", 1).code}) {`);
            p.indent++;
            p.emit(`if (x === y) continue ${label};`);
            p.emit(`if (x > y + ${r.int(2, 6)}) break ${label};`);
            p.emit(`${acc} += x * y;`);
            p.indent--;
            p.emit("}");
            p.indent--;
            p.emit("}");
        } else if (kind === 7) {
            const t = target();
            const arr = p.expr("arr").code;
            p.emit("try {");
            p.indent++;
            p.emit(t.type === "str" ? `${t.name} = ${arr}[${r.int(0, 3)}].toFixed(1);`
                : `${t.name} = ${p.expr(t.type).code};`);
            p.indent--;
            if (r.chance(0.6)) {
                p.emit("} catch (error) {");
                p.indent++;
                p.emit(t.type === "str" ? `${t.name} = error.name;` : `${t.name} = ${p.expr(t.type).code};`);
                p.indent--;
                p.emit("} finally {");
                p.indent++;
                p.emit(`log.push("finally");`);
                p.indent--;
            } else {
                p.emit("} catch {");
                p.indent++;
                p.emit(`${t.name} = ${p.expr(t.type, 1).code};`);
                p.indent--;
            }
            p.emit("}");
        } else if (kind === 8) {
            const name = p.fresh("o");
            p.emit(`const ${name} = { n: ${p.expr("num").code}, t: ${p.expr("str").code}, list: [] };`);
            p.emit(`${name}.n = ${name}.n + ${p.expr("num", 1).code};`);
            p.emit(`${name}.list.push(${p.expr("num", 1).code});`);
            if (r.chance(0.5)) p.emit(`${name}.t += ${p.expr("str", 1).code};`);
            p.add(name, "obj", { mutable: true });
            p.add(`${name}.list`, "arr", {});
        } else if (kind === 9) {
            const name = p.fresh("list");
            p.emit(`const ${name} = [...${p.expr("arr").code}];`);
            p.emit(`${name}.push(${p.expr("num", 1).code});`);
            if (r.chance(0.5)) p.emit(`${name}.sort((x, y) => x - y);`);
            p.add(name, "arr", { mutable: true });
        } else if (kind === 10) {
            // A closure over the render's values, called during render.
            const name = p.fresh("fn");
            const { code } = p.expr("num");
            p.emit(`const ${name} = (q = ${p.r.int(0, 3)}) => q + ${code};`);
            const res = p.fresh("v");
            p.emit(`let ${res} = ${name}(${r.chance(0.5) ? p.expr("num", 1).code : ""});`);
            p.add(res, "num", { isLet: true });
        } else if (kind === 11) {
            const o = p.fresh("d");
            const src = p.expr("obj").code;
            p.emit(`const { n: ${o}n = ${r.int(0, 3)}, t: ${o}t, ...${o}rest } = ${src};`);
            p.add(`${o}n`, "num", {});
            p.add(`${o}t`, "str", {});
            const arr = p.fresh("e");
            p.emit(`const [${arr}first = ${r.int(0, 3)}, ...${arr}others] = ${p.expr("arr").code};`);
            p.add(`${arr}first`, "num", {});
            p.add(`${arr}others`, "arr", {});
        } else if (kind === 12) {
            // A value read once and left unused.
            const t = lets.length ? target() : null;
            if (t) p.emit(r.chance(0.5) ? `const unused${p.counter++} = ${t.name};` : `${t.name};`);
        } else if (kind === 13) {
            // A let captured by a closure, then reassigned.
            const t = p.vars.filter((v) => v.isLet && v.type === "num");
            if (!t.length) continue;
            const captured = r.pick(t).name;
            const name = p.fresh("get");
            p.emit(`const ${name} = () => ${captured};`);
            const items = p.fresh("items");
            p.emit(`const ${items} = [${name}()];`);
            p.emit(`${captured} = ${p.expr("num", 1).code};`);
            p.add(items, "arr", { mutable: true });
        } else if (kind === 14) {
            const t = target();
            const name = p.fresh("block");
            p.emit(`${name}: {`);
            p.indent++;
            p.emit(`if (${p.expr("bool").code}) break ${name};`);
            p.emit(`${t.name} = ${p.expr(t.type).code};`);
            p.indent--;
            p.emit("}");
        } else {
            const t = p.vars.filter((v) => v.isLet && v.type === "num");
            if (!t.length) continue;
            const x = r.pick(t).name;
            p.emit(`${x} = ${x} ${r.pick(["+=", "-=", "*="]).slice(0, 1)} ${p.expr("num", 1).code};`);
        }
    }
}

// Handlers: set state, call the custom hook's setter, and return a value from the render.
function handler(p) {
    const r = p.r;
    const body = [];
    const states = p.vars.filter((v) => v.state);
    if (states.length) {
        const s = r.pick(states);
        if (s.type === "num") body.push(r.chance(0.5) ? `${s.setter}((old) => old + ${r.int(1, 2)});` : `${s.setter}(${p.expr("num", 1).code});`);
        else if (s.type === "arr") body.push(`${s.setter}((old) => [...old, ${p.expr("num", 1).code}]);`);
        else body.push(`${s.setter}(${p.expr("str", 1).code});`);
    }
    const things = p.vars.filter((v) => v.type === "thing");
    if (things.length && r.chance(0.5)) body.push(`${r.pick(things).name}.bump();`);
    const refs = p.vars.filter((v) => v.type === "ref");
    if (refs.length && r.chance(0.3)) body.push(`${r.pick(refs).name}.current += 1;`);
    const fns = p.vars.filter((v) => v.type === "fn");
    const value = fns.length && r.chance(0.4) ? `${r.pick(fns).name}(${r.int(0, 3)})` : p.expr(p.primitiveType(), 1).code;
    body.push(`return ${value};`);
    return `() => { ${body.join(" ")} }`;
}

function jsx(p, depth = 0) {
    const r = p.r;
    const parts = [];
    const n = r.int(1, depth ? 2 : 4);
    for (let i = 0; i < n; i++) {
        const kind = r.int(0, 6);
        if (kind === 0) parts.push(`{${p.expr("str").code}}`);
        else if (kind === 1) parts.push(`<button onClick={${handler(p)}}>{${p.expr("num").code}}</button>`);
        else if (kind === 2) {
            const states = p.vars.filter((v) => v.state && v.type === "num");
            const pick = states.length ? `(value) => ${r.pick(states).setter}(value)` : "(value) => value";
            parts.push(`<ul>{${p.expr("arr").code}.map((item, index) => <Item key={${r.chance(0.5) ? "index" : "`${item}-${index}`"}} value={item + ${p.expr("num", 1).code}} onPick={${pick}} />)}</ul>`);
        } else if (kind === 3) parts.push(`{${p.expr("bool").code} && <b>{${p.expr("num").code}}</b>}`);
        else if (kind === 4) parts.push(`{${p.expr("bool").code} ? <i>{${p.expr("str").code}}</i> : null}`);
        else if (kind === 5 && depth < 1) parts.push(`<section title={${p.expr("str").code}}>${jsx(p, depth + 1)}</section>`);
        else {
            const lets = p.vars.filter((v) => v.isLet && ["num", "str"].includes(v.type));
            parts.push(`<span data-v={${lets.length ? r.pick(lets).name : p.expr("num").code}}>{${p.expr("num").code}}</span>`);
        }
    }
    return parts.join("");
}

export function generate(seed) {
    const p = new Program(seed);
    const r = p.r;
    const out = ['import { useCallback, useEffect, useMemo, useRef, useState } from "zoruz";', 'import { log } from "./log";', ""];

    // The child component: memoises from its props, reports a pick.
    out.push("function Item({ value, onPick, label = \"k\" }) {");
    out.push(`    const doubled = useMemo(() => value * ${r.int(1, 3)}, [value]);`);
    out.push("    return <li onClick={() => onPick(doubled)}>{label}{doubled}</li>;");
    out.push("}", "");

    // The custom hook: state, memo, an effect, an object back.
    p.lines = [];
    p.vars = [];
    p.add("x", "num", { stable: true });
    p.add("list", "arr", {});
    hooks(p, true);
    p.emit(`const [count, setCount] = useState(${r.int(0, 2)});`);
    p.add("count", "num", { stable: true, state: true, setter: "setCount" });
    const v = p.expr("num");
    const list = p.expr("arr");
    p.emit(`const v = useMemo(() => ${v.code}, ${p.deps(v.uses)});`);
    p.emit(`return { v, list: ${list.code}, bump: () => setCount((c) => c + 1) };`);
    out.push("function useThing(x, list) {", ...p.lines, "}", "");

    // The component.
    p.lines = [];
    p.vars = [];
    p.counter = 0;
    const header = readProps(p, false);
    const propLines = p.lines;
    p.lines = [];
    hooks(p, false);
    statements(p, r.int(2, 9));
    if (r.chance(0.4)) {
        p.emit(`if (${p.expr("bool").code}) {`);
        p.indent++;
        p.emit(r.chance(0.3) ? "return null;" : `return <p>{${p.expr("str").code}}</p>;`);
        p.indent--;
        p.emit("}");
        statements(p, r.int(0, 3));
    }
    p.emit(`return <div className={${p.expr("str").code}}>${jsx(p)}</div>;`);
    out.push(`export function Generated(${header}) {`, ...propLines, ...p.lines, "}", "");

    const props = firstProps(r);
    return { seed, source: out.join("\n"), props, steps: makeSteps(r, props, r.int(18, 24)) };
}

// Fuzz seeds: the first byte picks the compilation mode and the refresh switch (see fuzz/).
function writeSeeds(dir, count) {
    fs.mkdirSync(dir, { recursive: true });
    let written = 0;
    for (let seed = 1; written < count; seed++) {
        const text = Buffer.from(generate(seed).source.replace('import { log } from "./log";\n', "const log = [];\n"));
        const data = Buffer.concat([Buffer.from([seed % 4]), text]);
        if (data.length > 4096) continue;
        fs.writeFileSync(path.join(dir, crypto.createHash("sha1").update(data).digest("hex")), data);
        written++;
    }
    return written;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
    const [first, dir, count] = process.argv.slice(2);
    if (first === "--seeds") console.error(`${writeSeeds(dir, Number(count || 300))} seeds in ${dir}`);
    else {
        const program = generate(Number(first || 1));
        console.log(program.source);
        console.log(`// props ${JSON.stringify(program.props)}\n// steps ${JSON.stringify(program.steps)}`);
    }
}
