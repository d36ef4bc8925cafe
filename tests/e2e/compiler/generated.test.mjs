// Generated programs (generated/generate.mjs), each a component with a custom hook and a child
// component, bundled with the compiler on and off in the development, production and minified
// builds, and rendered over 20-odd steps (props changed one at a time, equal props, clicks, then
// unmount) in each. After every step the host tree, the handler's result, the effect log and the
// programs' own log must be the same in both builds (-0 and 0 are taken as equal: the change test
// is `!==`). Many programs share one bundle. A deterministic sample runs by default;
// SOLVANE_FULL_SWEEP=1 runs seeds 1 to 20,000 (GENERATED_SEEDS=FROM-TO picks others,
// GENERATED_JOBS how many batches run at once, 4 in the full sweep; GENERATED_FAULTS=DIR keeps
// each failing program).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { generate } from "./generated/generate.mjs";
import { bundle, compilerReport, difference, load, makeProject, plain, printTally, tallyReport, variants } from "./differential.mjs";

const full = process.env.SOLVANE_FULL_SWEEP === "1";
const [from, to] = (process.env.GENERATED_SEEDS || (full ? "1-20000" : "1-24")).split("-").map(Number);
const batchSize = Number(process.env.GENERATED_BATCH || (full ? 100 : 24));
const jobs = Number(process.env.GENERATED_JOBS || (full ? 4 : 1));
const faultsDir = process.env.GENERATED_FAULTS;

// Seeds whose mismatch is a fault known and being mended elsewhere: the mismatch is printed and
// not failed. Each row says which fault it is.
const knownFaults = new Map([
]);

// Reduced programs of faults the generator found, rendered with each props object in turn (the
// child component `Item` is there for the programs that use it). A row with `open` names a fault
// not mended yet: its mismatch is printed, not failed, and once it matches the test says so.
const item = 'function Item({ value, onPick, label = "k" }) { return <li onClick={() => onPick(value)}>{label}{value}</li>; }';
const reducedRows = [
    {
        name: "a let read by a closure, reassigned later and read once, unused",
        source: `export function Generated({ b }) { let v = 1; const f = () => v; const items = [f()]; v = b; const unused = v; return <div>{items}</div>; }`,
        props: [{ b: 2 }, { b: 3 }],
    },
    {
        name: "a let assigned in a try that cannot throw and in its catch through ?:, unused after",
        source: `export function Generated({ a, b }) { let v = 0; try { v = a; } catch { v = a ? 1 : 2; } return <div>{b}</div>; }`,
        props: [{ a: 1, b: 2 }, { a: 1, b: 3 }],
    },
    {
        name: "the same through ??, with a statement after the try",
        source: `export function Generated({ a, b }) { let v = 0; try { v = a; } catch { v = a ?? 2; } const x = b + 1; return <div>{x}</div>; }`,
        props: [{ a: 1, b: 2 }, { a: 1, b: 3 }],
    },
    {
        name: "the same through ?. and through &&",
        source: `export function Generated({ a, b, o }) { let v = 0; let w = 0; try { v = a; } catch { v = o?.n; } try { w = b; } catch { w = a && b; } return <div>{b}</div>; }`,
        props: [{ a: 1, b: 2, o: { n: 1 } }, { a: 1, b: 3, o: null }],
    },
    {
        name: "a try nested in a try, each catch assigning through a value block",
        source: `export function Generated({ a, b }) { let v = 0; try { try { v = a; } catch { v = a ? 1 : 2; } } catch { v = b ?? 3; } return <div>{b}</div>; }`,
        props: [{ a: 1, b: 2 }, { a: 1, b: 3 }],
    },
    {
        name: "such a try in a loop body, with a count after it",
        source: `export function Generated({ b, xs }) { let n = 0; for (const x of xs) { let v = 0; try { v = x; } catch { v = x ? 1 : 2; } n += 1; } return <div>{b}{n}</div>; }`,
        props: [{ b: 1, xs: [1, 2] }, { b: 1, xs: [1, 2, 3] }, { b: 2, xs: [] }],
    },
    {
        name: "a ternary in the try block, the let read after the try",
        source: `export function Generated({ a, b }) { let v = 0; try { v = a ? b : 2; } catch { v = a ?? 3; } return <div>{b}{v}</div>; }`,
        props: [{ a: 1, b: 2 }, { a: 0, b: 3 }, { a: 0, b: 3 }],
    },
    {
        name: "an empty try block with a catch assigning through ?:",
        source: `export function Generated({ a, b }) { let v = 0; try { } catch { v = a ? 1 : 2; } return <div>{b}{v}</div>; }`,
        props: [{ a: 1, b: 2 }, { a: 1, b: 3 }],
    },
    {
        name: "two tries, the second's block only a literal, the let reassigned after and unused",
        source: `export function Generated({ a, b, e }) { let v = a; try { v = e; } catch { v = 0 * 0; } try { v = 3; } catch { v = 2 * 2 + 0; } v = v - v; return <div>{b}</div>; }`,
        props: [{ a: 1, b: 2, e: 0 }, { a: 1, b: 3, e: 1 }],
    },
    {
        name: "a let from a prop, reassigned under an if inside a memo block",
        source: `export function Generated({ a, s }) {
    let v = s;
    const o = { list: [] };
    if (o.list.includes(a)) {
        v = "ab";
    }
    const l = [...o.list];
    return <div title={l.join()}>{v}</div>;
}`,
        props: [{ a: 1, s: "x" }, { a: 1, s: "y" }],
    },
    {
        name: "a let reassigned on both branches of an if inside a memo block, then read",
        source: [
            item,
            "export function Generated({ a, b, s, xs, o, f }) {",
            "    let v1 = `${(o?.n ?? 3)}-${s}`;",
            "    block2: {",
            "    }",
            "    const fn3 = (q = 0) => q + ([...[b, 0], 9][2] ?? 0);",
            "    let v4 = fn3((-2 % 4 + 0));",
            "    if ((((b > v4) || f) && f)) {",
            "        v1 = (`${a}-${\"z\"}` + \"!\");",
            "    } else {",
            "        v1 = s;",
            "    }",
            "    outer8: for (const x of [v1.length, 1]) {",
            "        for (const y of [b, 1]) {",
            "        }",
            "    }",
            "    const list10 = [...xs];",
            "    list10.push(v4);",
            "    list10.sort((x, y) => x - y);",
            "    return <div className={[b, 4].map((x) => x + b).join(\",\")}><section title={v1}>{\"z\"}</section><section title={\"\"}><ul>{list10.map((item, index) => <Item key={`${item}-${index}`} value={item + (v4 * 2 + 0)} onPick={(value) => value} />)}</ul></section><span data-v={v4}>{((o?.n ?? 1) % 2 + 0)}</span>{[...[a, 3], a].includes((o?.n ?? 3)) && <b>{`${7}-${v1}`.length}</b>}</div>;",
            "}",
        ].join("\n"),
        props: [{ a: 2, b: 6, s: "x", xs: [], o: { n: 0, t: "z" }, f: true }, { a: 2, b: 6, s: "x", xs: [], o: { n: 0, t: "z" }, f: true }],
    },
    // Siblings of the two above: a let's value from before a memo block that reaches the block's
    // join unchanged is an input of the block; a join the block makes is none.
    {
        name: "a let from a prop, reassigned in one case of a switch inside a memo block",
        source: `export function Generated({ a, s }) {
    let v = s;
    const o = { list: [] };
    switch (o.list.length + a) {
        case 10:
            v = "ab";
            break;
        default:
    }
    o.list.push(a);
    return <div title={o.list.join()}>{v}</div>;
}`,
        props: [{ a: 1, s: "x" }, { a: 1, s: "y" }, { a: 10, s: "y" }, { a: 1, s: "z" }],
    },
    {
        name: "a let from a prop, reassigned under a nested if and under && inside a memo block",
        source: `export function Generated({ a, b, s }) {
    let v = s;
    let w = s;
    const o = { list: [] };
    if (a > 0) {
        if (o.list.includes(a)) v = "ab";
    }
    o.list.length === 0 && a === 5 && (w = "cd");
    o.list.push(a);
    return <div title={o.list.join()}>{v}{w}{b}</div>;
}`,
        props: [{ a: 1, b: 0, s: "x" }, { a: 1, b: 0, s: "y" }, { a: 5, b: 0, s: "y" }, { a: 5, b: 1, s: "z" }],
    },
    {
        name: "a let assigned on both arms of ?: and of a switch inside a memo block, its path read there",
        source: `export function Generated({ a, s, t }) {
    let v = s;
    const o = { list: [] };
    v = o.list.length === a ? s : t;
    let w = t;
    switch (a) {
        case 0:
            w = s;
            break;
        default:
            w = t + "!";
    }
    o.list.push(v.length, w.length);
    return <div title={o.list.join()}>{v}{w}</div>;
}`,
        props: [{ a: 0, s: "x", t: "yy" }, { a: 0, s: "x", t: "yy" }, { a: 1, s: "x", t: "yy" }, { a: 1, s: "x", t: "zzz" }],
    },
    {
        name: "a let's property path read in a memo block that reassigns the let in a branch",
        source: `export function Generated({ a, o }) {
    let v = o;
    const list = [];
    if (a > 2) v = { n: 9 };
    list.push(v.n);
    return <div title={list.join()}>{v.n}</div>;
}`,
        props: [{ a: 1, o: { n: 1 } }, { a: 1, o: { n: 2 } }, { a: 3, o: { n: 2 } }, { a: 1, o: { n: 4 } }],
    },
    {
        name: "the value of ?? joined just before the memo block of the element that reads it",
        source: `export function Generated({ a, b, s }) {
    let v = [a];
    if (s === "yy") v = [1];
    return <span data-v={b}>{v[0] ?? 0}</span>;
}`,
        props: [{ a: 1, b: 0, s: "" }, { a: 2, b: 0, s: "" }, { a: 2, b: 0, s: "yy" }, { a: 3, b: 0, s: "" }],
    },
    {
        name: "a let reassigned in two loops, each its own memo block, the second's input the first's join",
        source: `export function Generated({ a, n, xs }) {
    let v = n;
    outer: for (const x of [n, 4]) {
        for (const y of xs) {
            if (x === y) continue outer;
            if (x > y + 6) break outer;
            v += x * y;
        }
    }
    for (const x of [a, 3]) {
        v = v + x * 3;
    }
    return <span>{v}</span>;
}`,
        props: [{ a: 1, n: 1, xs: [] }, { a: 1, n: 2, xs: [] }, { a: 1, n: 2, xs: [1] }, { a: 1, n: 5, xs: [1] }],
    },
].map((row, i) => ({
    seed: `r${i}`,
    row,
    source: `import { useCallback, useEffect, useMemo, useRef, useState } from "zoruz";\nimport { log } from "./log";\n${row.source}\n`,
    props: row.props[0],
    steps: row.props.slice(1).map((props) => ({ props })),
}));

// The host nodes with a click handler, depth first.
function clickable(tree) {
    const found = [];
    const walk = (node) => {
        if (Array.isArray(node)) return node.forEach(walk);
        if (!node || typeof node !== "object") return;
        if (typeof node.props?.onClick === "function") found.push(node);
        walk(node.children);
    };
    walk(tree);
    return found;
}

// One program in one build: what every step showed.
function runProgram(build, program, named) {
    const { createElement, createRoot, log, stats } = build.generated;
    const component = build.generated.programs[program.seed];
    log.length = 0;
    const root = createRoot();
    const seen = [];
    const snapshot = (label, extra = {}) =>
        seen.push({
            label,
            tree: plain(root.tree),
            log: [...log],
            effects: named ? [...root.log] : root.log.map((line) => line.replace(/ \S+#/, " #")),
            ...extra,
        });
    stats.callers.clear();
    try {
        root.render(createElement(component, structuredClone(program.props)));
        snapshot("mount");
        program.steps.forEach((step, i) => {
            if (step.props) {
                root.render(createElement(component, structuredClone(step.props)));
                snapshot(`step ${i}: props ${JSON.stringify(step.props)}`);
            } else {
                const targets = clickable(root.tree);
                if (!targets.length) return snapshot(`step ${i}: nothing to click`);
                const target = targets[step.click % targets.length];
                const result = root.act(() => target.props.onClick());
                snapshot(`step ${i}: click ${target.type}#${step.click % targets.length}`, { result: plain(result) });
            }
        });
        root.render(null);
        snapshot("unmount");
    } catch (error) {
        const name = error?.constructor?.name ?? typeof error;
        seen.push({ label: "throws", error: named ? `${name}: ${error?.message}` : name });
    }
    return { seen, compiled: [...stats.callers] };
}

function firstDifference(a, b) {
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
        if (!a[i] || !b[i]) return `step ${i}: ${JSON.stringify(a[i] ?? "(ended)")} against ${JSON.stringify(b[i] ?? "(ended)")}`;
        if (a[i].label !== b[i].label)
            return `${a[i].label} (${a[i].error ?? "compiled"}) against ${b[i].label} (${b[i].error ?? "uncompiled"})`;
        const found = difference(a[i], b[i], a[i].label);
        if (found) return found;
    }
    return null;
}

function writeProject(dir, programs) {
    fs.writeFileSync(path.join(dir, "log.js"), "export const log = [];\n");
    const lines = ['import { createElement, createRoot } from "zoruz";', 'import { stats } from "zoruz/compiler-runtime";',
                   'import { log } from "./log";'];
    for (const program of programs) {
        fs.writeFileSync(path.join(dir, `p${program.seed}.jsx`), program.source);
        lines.push(`import { Generated as P${program.seed} } from "./p${program.seed}";`);
    }
    lines.push(`globalThis.generated = { programs: { ${programs.map((p) => `${p.seed}: P${p.seed}`).join(", ")} }, ` +
               "createElement, createRoot, stats, log };", "");
    fs.writeFileSync(path.join(dir, "index.js"), lines.join("\n"));
}

const totals = { programs: 0, runs: 0, compiled: new Map(), faults: [], known: [], mended: new Set() };
const tally = { compiled: 0, failures: new Map() };

function fault(program, variant, what) {
    const seed = program.seed;
    const entry = { seed, variant, what };
    if (program.row?.open) {
        totals.known.push({ ...entry, reason: `${program.row.name}: ${program.row.open}` });
        return;
    }
    if (knownFaults.has(seed)) {
        totals.known.push({ ...entry, reason: knownFaults.get(seed) });
        return;
    }
    totals.faults.push(entry);
    if (faultsDir) {
        fs.mkdirSync(faultsDir, { recursive: true });
        fs.writeFileSync(path.join(faultsDir, `p${seed}.jsx`),
                         `${program.source}\n// ${variant}: ${what}\n// props ${JSON.stringify(program.props)}\n// steps ${JSON.stringify(program.steps)}\n`);
    }
}

async function runBatch(programs) {
    const dir = makeProject("solvane-generated-");
    try {
        writeProject(dir, programs);
        const codes = [];
        try {
            for (const variant of variants)
                codes.push([variant, await bundle(dir, true, variant), await bundle(dir, false, variant)]);
        } catch (error) {
            if (programs.length > 1) {
                for (const program of programs) await runBatch([program]);
                return;
            }
            fault(programs[0], "bundle", String(error.stderr || error.message).slice(0, 2000));
            totals.programs++;
            return;
        }
        for (const [variant, on, off] of codes) {
            let compiled, uncompiled;
            try {
                compiled = load(on);
                uncompiled = load(off);
            } catch (error) {
                if (programs.length > 1) {
                    for (const program of programs) await runBatch([program]);
                    return;
                }
                fault(programs[0], variant.name, `the bundle does not load: ${error.message}`);
                continue;
            }
            for (const program of programs) {
                const a = runProgram(compiled, program, variant.named);
                const b = runProgram(uncompiled, program, variant.named);
                totals.runs++;
                const found = firstDifference(a.seen, b.seen);
                if (found) fault(program, variant.name, found);
                else if (program.row?.open) totals.mended.add(program.row.name);
                if (variant === variants[0])
                    for (const name of a.compiled) totals.compiled.set(name, (totals.compiled.get(name) || 0) + 1);
            }
        }
        totals.programs += programs.length;
        if (full) console.log(`generated: ${programs[0].seed}-${programs.at(-1).seed} done, ${totals.faults.length} faults so far`);
        tallyReport(compilerReport(programs.map((p) => path.join(dir, `p${p.seed}.jsx`))), tally);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

test("generated programs render alike compiled and uncompiled", async () => {
    const seeds = [];
    for (let seed = from; seed <= to; seed++) seeds.push(seed);
    const batches = [];
    for (let i = 0; i < seeds.length; i += batchSize) batches.push(seeds.slice(i, i + batchSize).map(generate));
    // The reduced rows go with the first batch.
    if (batches.length) batches[0].push(...reducedRows);
    else batches.push([...reducedRows]);
    let next = 0;
    const worker = async () => {
        while (next < batches.length) await runBatch(batches[next++]);
    };
    await Promise.all(Array.from({ length: Math.max(1, jobs) }, worker));

    const whole = 20000;
    console.log(`generated sample: ${totals.programs} of ${Math.max(whole, totals.programs)} files (1 in ${Math.max(1, Math.round(whole / Math.max(1, totals.programs)))})`);
    console.log(`functions ${[...totals.compiled.values()].reduce((s, n) => s + n, 0)} compiled in the development build ` +
                `(${[...totals.compiled].map(([name, n]) => `${name} ${n}`).join(", ")}), ${totals.runs} runs compared`);
    printTally("generated programs", tally);
    for (const k of totals.known) console.log(`known fault, seed ${k.seed} (${k.reason}) in ${k.variant}: ${k.what}`);
    for (const f of totals.faults) console.log(`FAULT seed ${f.seed} in ${f.variant}: ${f.what}`);
    for (const name of totals.mended)
        if (!totals.known.some((k) => k.reason.startsWith(`${name}:`))) console.log(`mended: "${name}" matches now; its row can lose \`open\``);
    assert.deepEqual(totals.faults.map((f) => `seed ${f.seed} (${f.variant}): ${f.what}`), []);
    assert.equal(totals.programs, seeds.length + reducedRows.length, "some programs did not run");
    // The comparison means something only while most components are really compiled.
    assert.ok((totals.compiled.get("Generated") || 0) >= totals.programs / 2,
              `only ${totals.compiled.get("Generated") || 0} of ${totals.programs} components asked for a memo cache`);
});
