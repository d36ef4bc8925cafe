// Real hook libraries from npm (tests/corpus: @uidotdev/usehooks and @mantine/hooks), copied with
// their UI-library imports rewritten to `zoruz`, driven by libraries/harness.js over mount, equal
// props, changed props, calls of the setters and handlers they return, timers and unmount, in a
// small deterministic browser (libraries/environment.mjs). Bundled with the compiler on and off in
// the development, production and minified builds; every step must show the same in both, but
// for the rows of `intended` below, each a consequence of memoisation with its reason. Prints the
// functions compiled and the bail-outs by reason.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bundle, compilerReport, load, makeProject, printTally, tallyReport, variants } from "./differential.mjs";
import { makeEnvironment } from "./libraries/environment.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const corpus = path.join(process.env.SOLVANE_SOURCE_DIR || path.join(here, "..", "..", ".."), "tests", "corpus", "node_modules");

// Rows whose difference is what memoisation means, not a fault: row name -> reason.
const intended = new Map([
    // `const render = {}` is its token for "this render": the effect skips the callback when it
    // sees the token it stored last. Compiled, an object literal that depends on nothing is made
    // once and kept, so every render shows the same token and the update callback never runs.
    ["M.useDidUpdate", "relies on a new object identity at every render"],
]);

// Hooks the libraries call beyond the fixture renderer's, built on its internals (appended to
// the stub's index.js in the temporary project).
const extraHooks = `
let nextId = 0;
function useId() {
    const ref = useRef(null);
    if (ref.current === null) ref.current = ":r" + nextId++ + ":";
    return ref.current;
}
function useEffectEvent(fn) {
    const ref = useRef(fn);
    ref.current = fn;
    return useCallback((...args) => ref.current(...args), []);
}
function useSyncExternalStore(subscribe, getSnapshot) {
    const [, force] = useReducer((n) => n + 1, 0);
    useEffect(() => subscribe(() => force()), [subscribe]);
    return getSnapshot();
}
Object.assign(module.exports, {
    useId, useEffectEvent, useSyncExternalStore, useInsertionEffect: useLayoutEffect,
    useDebugValue() {}, useTransition: () => [false, (fn) => fn()], useDeferredValue: (value) => value,
    startTransition: (fn) => fn(), flushSync: (fn) => fn(),
});
`;

// The names a package imports the UI library by: its peer dependencies, as its manifest lists them.
const peersOf = (dir) => Object.keys(JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8")).peerDependencies ?? {});
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The libraries' sources in lib/, importing `zoruz` where they imported the UI library.
function copyLibraries(dir) {
    const files = [];
    const put = (to, text) => {
        fs.mkdirSync(path.dirname(to), { recursive: true });
        fs.writeFileSync(to, text);
        files.push(to);
    };
    const usehooksDir = path.join(corpus, "@uidotdev", "usehooks");
    const [uiLibrary] = peersOf(usehooksDir);
    assert.ok(uiLibrary, "usehooks names its UI library as a peer");
    const usehooks = fs.readFileSync(path.join(usehooksDir, "index.js"), "utf8");
    // One namespace import of the UI library, whose members are used through its local name.
    const namespace = new RegExp(`^import \\* as (\\w+) from "${escaped(uiLibrary)}";`, "m");
    const [statement, local] = usehooks.match(namespace) ?? [];
    assert.ok(statement, "usehooks imports its UI library as a namespace");
    put(path.join(dir, "lib", "usehooks", "index.js"),
        usehooks.replace(statement, 'import * as Zoruz from "zoruz";').replace(new RegExp(`\\b${local}\\.`, "g"), "Zoruz."));
    const mantineDir = path.join(corpus, "@mantine", "hooks");
    const peers = peersOf(mantineDir);
    assert.ok(peers.length, "mantine names its UI libraries as peers");
    const imports = new RegExp(`from\\s*(["'])(?:${peers.map(escaped).join("|")})\\1`, "g");
    const mantine = path.join(mantineDir, "esm");
    for (const entry of fs.readdirSync(mantine, { recursive: true })) {
        if (!entry.endsWith(".mjs")) continue;
        const text = fs.readFileSync(path.join(mantine, entry), "utf8");
        put(path.join(dir, "lib", "mantine", entry), text.replace(imports, 'from "zoruz"'));
    }
    fs.copyFileSync(path.join(here, "libraries", "harness.js"), path.join(dir, "harness.js"));
    fs.writeFileSync(path.join(dir, "index.js"), 'import { names, runRow } from "./harness";\nglobalThis.libraryHarness = { names, runRow };\n');
    return files;
}

test("real hook libraries behave alike compiled and uncompiled", async (t) => {
    const dir = makeProject("solvane-libraries-", extraHooks);
    try {
        const files = copyLibraries(dir);
        // Only what the harness imports is bundled; the report covers the modules of the hooks it calls.
        const used = files.filter((f) => f.endsWith("index.js") || fs.readFileSync(path.join(dir, "harness.js"), "utf8").includes(
            path.relative(dir, f).replace(/\\/g, "/")));
        const report = compilerReport(used);
        const tally = tallyReport(report);
        printTally("libraries", tally);
        // Most of the hooks keep the rules; a drop here means the compiler stopped taking them.
        if (report) assert.ok(tally.compiled >= 45, `only ${tally.compiled} of the libraries' functions were compiled`);
        const prelude = "Date.now = () => testEnvironment.now();";
        let compared = 0;
        const seen = new Map();
        for (const variant of variants) {
            const on = await bundle(dir, true, variant);
            const off = await bundle(dir, false, variant);
            const compiled = load(on, makeEnvironment(), prelude);
            const uncompiled = load(off, makeEnvironment(), prelude);
            // The compiled bundle asks for memo caches: the compiler really ran.
            assert.match(on, /compiler-runtime/);
            await t.test(variant.name, () => {
                const differences = [];
                for (const name of compiled.libraryHarness.names) {
                    const a = compiled.libraryHarness.runRow(name, variant.named);
                    const b = uncompiled.libraryHarness.runRow(name, variant.named);
                    compared++;
                    const i = a.findIndex((shot, k) => shot !== b[k]);
                    const differs = i >= 0 || a.length !== b.length;
                    if (!differs) continue;
                    const k = i >= 0 ? i : Math.min(a.length, b.length);
                    const what = `${name}: ${a[k] ?? "(ended)"}\n  against ${b[k] ?? "(ended)"}`;
                    if (intended.has(name)) seen.set(name, what);
                    else differences.push(what);
                }
                assert.deepEqual(differences, []);
            });
        }
        for (const [name, what] of seen) console.log(`intended difference, ${name} (${intended.get(name)}): ${what}`);
        console.log(`libraries: ${compared} hook runs compared`);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
