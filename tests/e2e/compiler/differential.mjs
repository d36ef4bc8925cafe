// What the differential suites share: a project directory with the zoruz stub, bundling it with
// the compiler on or off in the three builds, loading a bundle in a realm of its own, rendered
// trees as plain data, a comparison that takes -0 and 0 as equal, and the bridge's report.
import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
export const stub = path.join(here, "..", "fixtures", "packages", "zoruz");
const exe = process.env.SOLVANE_EXE;
const reporter = process.env.COMPILER_REPORT_EXE;
const run = promisify(execFile);

// The development bundle, and the production one plain and minified.
export const variants = [
    { name: "development", flags: [], named: true },
    { name: "production", flags: ["--dev", "false"], named: true },
    { name: "minified production", flags: ["--dev", "false", "--minify"], named: false },
];

// A temporary project whose node_modules holds a copy of the zoruz stub; `extra` is appended to
// the stub's index.js (it may use the renderer's internals: `current`, `slot`, `effectHook`).
export function makeProject(prefix, extra = "") {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const zoruz = path.join(dir, "node_modules", "zoruz");
    fs.cpSync(stub, zoruz, { recursive: true });
    if (extra) fs.appendFileSync(path.join(zoruz, "index.js"), `\n${extra}\n`);
    fs.writeFileSync(path.join(dir, "package.json"), '{ "name": "differential", "private": true, "main": "index.js" }\n');
    return dir;
}

// Bundles `entry` of `dir`; resolves to the bundle's text.
export async function bundle(dir, compiler, variant, entry = "index.js") {
    if (!exe) throw new Error("SOLVANE_EXE names the solvane program");
    const output = path.join(dir, `bundle-${compiler ? "on" : "off"}-${variant.name.replace(/ /g, "-")}.js`);
    await run(exe, ["bundle", "--entry", entry, "--platform", "web", ...variant.flags, "--output", output], {
        cwd: dir,
        env: { ...process.env, SOLVANE_ZORUZ_COMPILER: compiler ? "1" : "0" },
        maxBuffer: 64 << 20,
    });
    return fs.readFileSync(output, "utf8");
}

// Runs a bundle in a realm of its own, with `globals` added and `prelude` run first, and returns
// the realm.
export function load(code, globals = {}, prelude = "") {
    const sandbox = { console, setTimeout, clearTimeout, queueMicrotask, ...globals };
    vm.createContext(sandbox);
    if (prelude) new vm.Script(prelude).runInContext(sandbox);
    new vm.Script(code).runInContext(sandbox);
    return sandbox;
}

// A rendered tree or a value as plain data: functions become a marker, elements a record.
export function plain(node, seen = new Set()) {
    if (typeof node === "function") return "[function]";
    if (typeof node === "symbol") return String(node);
    if (node === null || typeof node !== "object") return node;
    if (seen.has(node)) return "[cycle]";
    seen.add(node);
    try {
        if (Array.isArray(node)) return node.map((item) => plain(item, seen));
        if (node.$$typeof === "zoruz.element") {
            const type = typeof node.type === "function" ? "<component>" : plain(node.type, seen);
            return { element: type, key: node.key, props: plain(node.props, seen) };
        }
        if (node instanceof Map || Object.prototype.toString.call(node) === "[object Map]")
            return { map: plain([...node.entries()], seen) };
        if (Object.prototype.toString.call(node) === "[object Set]") return { set: plain([...node.values()], seen) };
        return Object.fromEntries(Object.entries(node).map(([key, value]) => [key, plain(value, seen)]));
    } finally {
        seen.delete(node);
    }
}

// The first place where a and b differ (NaN equals NaN, -0 equals 0), or null.
export function difference(a, b, where = "") {
    if (a === b || (Number.isNaN(a) && Number.isNaN(b))) return null;
    if (a === null || b === null || typeof a !== "object" || typeof b !== "object")
        return `${where}: ${JSON.stringify(a)} against ${JSON.stringify(b)}`;
    if (Array.isArray(a) !== Array.isArray(b)) return `${where}: array against object`;
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const key of keys) {
        const found = difference(a[key], b[key], `${where}.${key}`);
        if (found) return found;
    }
    return null;
}

// What the bridge made of each module (see compiler_report.cpp): one record a module, or null
// when the report program is not named.
export function compilerReport(files) {
    if (!reporter || files.length === 0) return null;
    const out = execFileSync(reporter, files, { encoding: "utf8", maxBuffer: 256 << 20 });
    return out.trim().split("\n").map((line) => JSON.parse(line));
}

// Functions compiled and the failures by reason, over a report's records.
export function tallyReport(records, tally = { compiled: 0, failures: new Map() }) {
    for (const record of records || []) {
        for (const event of record.events) {
            if (event.kind === "CompileSuccess") tally.compiled++;
            if (event.kind === "CompileError" || event.kind === "CompileErrorInFunction" || event.kind === "PipelineError") {
                const reason = `${event.category ?? event.kind}: ${event.reason ?? event.data}`.replace(/\s+/g, " ").slice(0, 160);
                tally.failures.set(reason, (tally.failures.get(reason) || 0) + 1);
            }
        }
    }
    return tally;
}

export function printTally(name, tally) {
    console.log(`${name}: functions ${tally.compiled} compiled; bail-outs by reason:`);
    const rows = [...tally.failures].sort((x, y) => y[1] - x[1]);
    if (!rows.length) console.log("  (none)");
    for (const [reason, count] of rows) console.log(`  ${String(count).padStart(6)}  ${reason}`);
}
