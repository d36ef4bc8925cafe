// The printed form of compiled code. A component whose memo scope has thousands of dependencies
// is bundled with the compiler on and off (development, production, minified) and must load and
// render alike in Node, in Debian's chromium (headless, through npm playwright-core) and, parsed,
// in Hermes; an equal re-render writes no cache slot. Compiled expressions print with only the
// parentheses their meaning needs, and give what their source gives in Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const exe = process.env.SOLVANE_EXE;
const reporter = process.env.COMPILER_REPORT_EXE;
const sourceDir = process.env.SOLVANE_SOURCE_DIR || path.join(here, "..", "..", "..");
const corpus = path.join(sourceDir, "tests/corpus/node_modules");
const stubs = path.join(here, "..", "fixtures", "packages");
const hermesc = path.join(corpus, "hermes-compiler/hermesc/linux64-bin/hermesc");
const chromiumPath = "/usr/bin/chromium";

// `<div>` with `width` children `<b>{n + i}</b>`: the div's scope depends on every child.
const wide = (name, width) => {
    const children = Array.from({ length: width }, (_, i) => `<b>{n + ${i}}</b>`).join("");
    return `export function ${name}({ n }) {\n    return <div>${children}</div>;\n}\n`;
};
// Two wide scopes in one block: each has its own change flag.
const twoWide = (name, width) => {
    const list = (from) => Array.from({ length: width }, (_, i) => `<b>{n + ${from + i}}</b>`).join(", ");
    return `export function ${name}({ n }) {\n    const first = [${list(0)}];\n    const second = [${list(width)}];\n` +
        `    return <div>{first}{second}</div>;\n}\n`;
};
const components = { Wide2000: wide("Wide2000", 2000), Wide5000: wide("Wide5000", 5000), TwoWide300: twoWide("TwoWide300", 300) };

function project() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-printed-"));
    fs.mkdirSync(path.join(dir, "node_modules"));
    fs.symlinkSync(path.join(stubs, "zoruz"), path.join(dir, "node_modules", "zoruz"));
    fs.writeFileSync(path.join(dir, "package.json"), '{ "name": "printed", "version": "1.0.0", "private": true }\n');
    for (const [name, text] of Object.entries(components)) fs.writeFileSync(path.join(dir, `${name}.jsx`), text);
    fs.writeFileSync(path.join(dir, "index.js"), [
        'import { createElement, createRoot } from "zoruz";',
        'import { stats } from "zoruz/compiler-runtime";',
        ...Object.keys(components).map((name) => `import { ${name} } from "./${name}";`),
        `globalThis.printedFixtures = { components: { ${Object.keys(components).join(", ")} }, createElement, createRoot, stats };`,
        "",
    ].join("\n"));
    return dir;
}

function bundle(dir, compiler, flags) {
    const output = path.join(dir, `bundle-${compiler ? "on" : "off"}.js`);
    execFileSync(exe, ["bundle", "--entry", "index.js", "--platform", "web", ...flags, "--output", output], {
        cwd: dir,
        env: { ...process.env, SOLVANE_ZORUZ_COMPILER: compiler ? "1" : "0" },
        stdio: ["ignore", "pipe", "pipe"],
    });
    return fs.readFileSync(output, "utf8");
}

// Renders each wide component with n = 1, again with an equal n, then with n = 2; what each
// render showed, and the cache writes of the equal one. Runs in Node and, as text, in the page.
function renderAll(fixtures) {
    const { components, createElement, createRoot, stats } = fixtures;
    const out = {};
    for (const name of Object.keys(components)) {
        const root = createRoot();
        const shown = [];
        root.render(createElement(components[name], { n: 1 }));
        shown.push(JSON.stringify(root.tree));
        const writes = stats.writes;
        root.render(createElement(components[name], { n: 1 }));
        shown.push(JSON.stringify(root.tree));
        const equalWrites = stats.writes - writes;
        root.render(createElement(components[name], { n: 2 }));
        shown.push(JSON.stringify(root.tree));
        out[name] = { shown, equalWrites, compiled: stats.callers.has(name) };
    }
    return out;
}

function runInNode(code) {
    const sandbox = { console, setTimeout, clearTimeout, queueMicrotask };
    vm.createContext(sandbox);
    new vm.Script(code).runInContext(sandbox);
    return renderAll(sandbox.printedFixtures);
}

const variants = [
    { name: "development", flags: [], named: true },
    { name: "production", flags: ["--dev", "false"], named: true },
    { name: "minified production", flags: ["--dev", "false", "--minify"], named: false },
];

test("a scope with thousands of dependencies loads and memoises in Node, chromium and Hermes", async (t) => {
    assert.ok(exe, "SOLVANE_EXE names the solvane program");
    const require = createRequire(path.join(corpus, "noop.js"));
    const { chromium } = require("playwright-core");
    const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
    const dir = project();
    try {
        for (const variant of variants) {
            await t.test(variant.name, async () => {
                const on = bundle(dir, true, variant.flags);
                const off = bundle(dir, false, variant.flags);
                assert.ok(on.includes("zoruz.memo_cache_sentinel") || variant.named === false, "the bundle is not compiled");
                if (variant.named) {
                    // The flags of the two scopes in one block have names of their own.
                    const two = on.slice(on.indexOf("function TwoWide300"));
                    assert.match(two, /let changed = [^;]*;[\s\S]*let changed1 = /);
                }
                // One pure-call annotation before each element call, as uncompiled (minified
                // output keeps no comments).
                const pure = (code) => (code.match(/\/\*#__PURE__\*\//g) || []).length;
                assert.equal(pure(on), pure(off), "compiled and uncompiled differ in pure-call annotations");
                assert.doesNotMatch(on, /__PURE__\*\/\s*\/\*#__PURE__/, "an annotation is written twice");
                const expected = runInNode(off);
                const results = { node: runInNode(on) };
                const page = await browser.newPage();
                try {
                    const errors = [];
                    page.on("pageerror", (error) => errors.push(String(error)));
                    await page.setContent("<!doctype html><html><body></body></html>");
                    await page.addScriptTag({ content: on });
                    assert.deepEqual(errors, [], "chromium did not run the bundle");
                    results.chromium = await page.evaluate(`(${renderAll.toString()})(globalThis.printedFixtures)`);
                } finally {
                    await page.close();
                }
                for (const [engine, got] of Object.entries(results)) {
                    for (const name of Object.keys(components)) {
                        const mine = got[name];
                        assert.deepEqual(mine.shown, expected[name].shown, `${engine}, ${name}: rendered apart from uncompiled`);
                        assert.equal(mine.equalWrites, 0, `${engine}, ${name}: an equal re-render wrote a cache slot`);
                        if (variant.named) assert.ok(mine.compiled, `${engine}, ${name} was not compiled`);
                    }
                }
                // Hermes bounds how deep one expression may nest (about a thousand operands); the parse is
                // what is checked, without the optimiser.
                const file = path.join(dir, "bundle-on.js");
                execFileSync(hermesc, ["-O0", "-emit-binary", "-out", path.join(dir, "bundle-on.hbc"), file],
                             { stdio: ["ignore", "pipe", "pipe"] });
            });
        }
    } finally {
        await browser.close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

// Expressions through the compiler: the printed form (`return …;` unless the row gives the
// line), and the results of the compiled function against the source's over many inputs.
const expressionRows = [
    { source: "a || b || c", printed: "a || b || c" },
    { source: "(a || b) || c", printed: "a || b || c" },
    { source: "a || (b || c)", printed: "a || (b || c)" },
    { source: "(a && b) || c", printed: "a && b || c" },
    { source: "a || (b && c)", printed: "a || b && c" },
    { source: "(a || b) && c", printed: "(a || b) && c" },
    { source: "a ?? (b || c)", printed: "a ?? (b || c)" },
    { source: "(a ?? b) || c", printed: "(a ?? b) || c" },
    { source: "(a - b) - c", printed: "a - b - c" },
    { source: "a - (b - c)", printed: "a - (b - c)" },
    { source: "(a + b) * c", printed: "(a + b) * c" },
    { source: "a + (b * c)", printed: "a + b * c" },
    { source: "a + b + (c + a)", printed: "a + b + (c + a)" },
    { source: "(a ** b) ** c", printed: "(a ** b) ** c" },
    { source: "a ** (b ** c)", printed: "a ** b ** c" },
    { source: "(-a) ** b", printed: "(-a) ** b" },
    { source: "-(a + b) * c", printed: "-(a + b) * c" },
    { source: "!(a && b)", printed: "!(a && b)" },
    { source: "typeof (a + b)", printed: "typeof (a + b)" },
    { source: "(a < b) === (b < c)", printed: "a < b === b < c" },
    { source: "a == (b == c)", printed: "a == (b == c)" },
    { source: "(a | b) & c", printed: "(a | b) & c" },
    { source: "(a + b).length", printed: "(a + b).length" },
    { source: "(a || b).length", printed: "(a || b).length" },
    { source: "(a ? b : c) ? a : b", printed: "(a ? b : c) ? a : b" },
    { source: "a ? b : (c ? a : b)", printed: "a ? b : c ? a : b" },
    { source: "(a || b) ? c : a", printed: "a || b ? c : a" },
    { body: "let x; const y = (x = a + b) * c; return [x, y];", printed: "const y = (x = a + b) * c;" },
    { body: "let x = a; x = b || c; return [x];", printed: "x = b || c;" },
];
const inputs = [[0, 1, 2], [1, 2, 3], [2, 3, 0], [null, 0, 5], ["x", "y", ""], [true, false, true],
                [undefined, 2, 3], [-1, 3, 2], [3, -2, 1]];

test("compiled expressions print with only the parentheses their meaning needs, and compute what their source does", async () => {
    assert.ok(reporter, "COMPILER_REPORT_EXE names the compiler_report program");
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-printed-expr-"));
    try {
        const source = expressionRows.map((row, i) =>
            `export function e${i}(a, b, c) { ${row.body ?? `return ${row.source};`} }\n`).join("");
        const file = path.join(dir, "expressions.jsx");
        fs.writeFileSync(file, source);
        const out = execFileSync(reporter, ["--mode", "all", file], { encoding: "utf8", maxBuffer: 64 << 20 });
        const [record] = out.trim().split("\n").map((line) => JSON.parse(line));
        assert.ok(record.changed, "the module was not compiled");
        // No statement starts with a parenthesis: cache writes and reads are plain assignments.
        assert.deepEqual(record.code.split("\n").filter((line) => /^\s*\(/.test(line)), []);
        expressionRows.forEach((row, i) => {
            const fn = new RegExp(`export function e${i}\\(a, b, c\\) \\{\\n([\\s\\S]*?)\\n\\}`).exec(record.code);
            assert.ok(fn, `e${i} is missing from the compiled module`);
            const expected = row.body ? row.printed : `return ${row.printed};`;
            assert.ok(fn[1].split("\n").some((line) => line.trim() === expected),
                      `${row.source ?? row.body}: printed\n${fn[1]}\nnot ${expected}`);
        });

        const context = vm.createContext({});
        const evaluate = async (code) => {
            const module = new vm.SourceTextModule(code, { context });
            await module.link(() => new vm.SyntheticModule(["c"], function () {
                this.setExport("c", (n) => new Array(n).fill(Symbol.for("zoruz.memo_cache_sentinel")));
            }, { context }));
            await module.evaluate();
            return module.namespace;
        };
        const compiled = await evaluate(record.code);
        const original = await evaluate(source);
        expressionRows.forEach((row, i) => {
            for (const args of inputs) {
                const run = (fn) => { try { return { value: fn(...args) }; } catch (error) { return { error: String(error) }; } };
                assert.deepStrictEqual(run(compiled[`e${i}`]), run(original[`e${i}`]),
                                       `${row.source ?? row.body} with ${JSON.stringify(args)}`);
            }
        });
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
