// Generated programs (generated/generate.mjs), each a component with a custom hook and a child
// component, bundled with the compiler on and off in the development, production and minified
// builds, and rendered over 20-odd steps (props changed one at a time, equal props, clicks, then
// unmount) in each. After every step the host tree, the handler's result, the effect log and the
// programs' own log must be the same in both builds (-0 and 0 are taken as equal: the change test
// is `!==`). Many programs share one bundle. A deterministic sample runs by default;
// SOLVANE_FULL_SWEEP=1 runs seeds 1 to 20,000 (GENERATED_SEEDS=FROM-TO picks others,
// GENERATED_JOBS how many batches run at once, GENERATED_FAULTS=DIR keeps each failing program).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { generate } from "./generated/generate.mjs";
import { bundle, compilerReport, difference, load, makeProject, plain, printTally, tallyReport, variants } from "./differential.mjs";

const full = process.env.SOLVANE_FULL_SWEEP === "1";
const [from, to] = (process.env.GENERATED_SEEDS || (full ? "1-20000" : "1-24")).split("-").map(Number);
const batchSize = Number(process.env.GENERATED_BATCH || (full ? 100 : 24));
const jobs = Number(process.env.GENERATED_JOBS || 1);
const faultsDir = process.env.GENERATED_FAULTS;

// Seeds whose mismatch is a fault known and being mended elsewhere: the mismatch is printed and
// not failed. Each row says which fault it is.
const knownFaults = new Map([
]);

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

const totals = { programs: 0, runs: 0, compiled: new Map(), faults: [], known: [] };
const tally = { compiled: 0, failures: new Map() };

function fault(seed, variant, what) {
    const entry = { seed, variant, what };
    if (knownFaults.has(seed)) {
        totals.known.push({ ...entry, reason: knownFaults.get(seed) });
        return;
    }
    totals.faults.push(entry);
    if (faultsDir) {
        fs.mkdirSync(faultsDir, { recursive: true });
        const program = generate(seed);
        fs.writeFileSync(path.join(faultsDir, `p${seed}.jsx`),
                         `${program.source}\n// ${variant}: ${what}\n// props ${JSON.stringify(program.props)}\n// steps ${JSON.stringify(program.steps)}\n`);
    }
}

async function runBatch(seeds) {
    const programs = seeds.map(generate);
    const dir = makeProject("solvane-generated-");
    try {
        writeProject(dir, programs);
        const codes = [];
        try {
            for (const variant of variants)
                codes.push([variant, await bundle(dir, true, variant), await bundle(dir, false, variant)]);
        } catch (error) {
            if (seeds.length > 1) {
                for (const seed of seeds) await runBatch([seed]);
                return;
            }
            fault(seeds[0], "bundle", String(error.stderr || error.message).slice(0, 2000));
            return;
        }
        for (const [variant, on, off] of codes) {
            let compiled, uncompiled;
            try {
                compiled = load(on);
                uncompiled = load(off);
            } catch (error) {
                if (seeds.length > 1) {
                    for (const seed of seeds) await runBatch([seed]);
                    return;
                }
                fault(seeds[0], variant.name, `the bundle does not load: ${error.message}`);
                continue;
            }
            for (const program of programs) {
                const a = runProgram(compiled, program, variant.named);
                const b = runProgram(uncompiled, program, variant.named);
                totals.runs++;
                const found = firstDifference(a.seen, b.seen);
                if (found) fault(program.seed, variant.name, found);
                if (variant === variants[0])
                    for (const name of a.compiled) totals.compiled.set(name, (totals.compiled.get(name) || 0) + 1);
            }
        }
        totals.programs += programs.length;
        tallyReport(compilerReport(programs.map((p) => path.join(dir, `p${p.seed}.jsx`))), tally);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

test("generated programs render alike compiled and uncompiled", async () => {
    const seeds = [];
    for (let seed = from; seed <= to; seed++) seeds.push(seed);
    const batches = [];
    for (let i = 0; i < seeds.length; i += batchSize) batches.push(seeds.slice(i, i + batchSize));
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
    assert.deepEqual(totals.faults.map((f) => `seed ${f.seed} (${f.variant}): ${f.what}`), []);
    assert.equal(totals.programs, seeds.length, "some programs did not run");
});
