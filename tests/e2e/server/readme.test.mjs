// The README's "Use" section, run as a new user runs it: every command of the section, word for
// word, on a copy of examples/app (only the ports change, to free ones). The bundles run under
// Node, the maps decode, the page of examples/web loads in chromium and shows an edit without a
// reload. A command that the section gains or changes is run here too, so the two cannot drift.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";

import { corpus, exe, freePort, runBundle, sourceDir } from "./harness.mjs";

const run = promisify(execFile);
const require = createRequire(path.join(corpus, "noop.js"));
const { chromium } = require("playwright-core");
const { SourceMapConsumer } = require("source-map");

// The section's commands: the indented lines between "## Use" and the next section.
function useCommands() {
    const readme = fs.readFileSync(path.join(sourceDir, "README.md"), "utf8");
    const start = readme.indexOf("\n## Use\n");
    assert.notEqual(start, -1, "README has a Use section");
    const end = readme.indexOf("\n## ", start + 1);
    const lines = readme.slice(start, end === -1 ? undefined : end).split("\n")
        .filter((line) => /^ {4,}\S/.test(line) && !/^ {4,}- /.test(line))
        .map((line) => line.trim());
    // A line ending in a backslash goes on in the next one, as in a shell.
    const commands = [];
    for (let i = 0; i < lines.length; ++i) {
        let command = lines[i];
        while (command.endsWith("\\") && i + 1 < lines.length) command = command.slice(0, -1) + lines[++i];
        commands.push(command.replace(/ +/g, " "));
    }
    return commands;
}

// A copy of examples/app beside a copy of examples/web, laid out as in the checkout: its
// node_modules holds links to the app's installed packages, and tests/corpus links to the corpus.
function copyExamples() {
    const top = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "solvane-readme-")));
    const from = path.join(sourceDir, "examples");
    const app = path.join(top, "examples/app");
    fs.cpSync(path.join(from, "app"), app, { recursive: true, filter: (src) => path.basename(src) !== "node_modules" });
    fs.cpSync(path.join(from, "web"), path.join(top, "examples/web"), { recursive: true });
    const modules = path.join(app, "node_modules");
    fs.mkdirSync(modules);
    const installed = path.join(from, "app/node_modules");
    for (const name of fs.readdirSync(installed)) fs.symlinkSync(path.join(installed, name), path.join(modules, name));
    fs.mkdirSync(path.join(top, "tests/corpus"), { recursive: true });
    fs.symlinkSync(corpus, path.join(top, "tests/corpus/node_modules"));
    return { top, app };
}

async function waitForPort(port, proc) {
    for (let i = 0; i < 600; ++i) {
        const open = await new Promise((resolve) => {
            const socket = net.connect(port, "127.0.0.1", () => { socket.destroy(); resolve(true); });
            socket.on("error", () => resolve(false));
        });
        if (open) return;
        assert.equal(proc.exitCode, null, "the process is still running");
        await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`nothing listens on ${port}`);
}

function option(words, name) {
    const i = words.indexOf(name);
    return i === -1 ? undefined : words[i + 1];
}

describe("README use section", () => {
    const commands = useCommands();
    let dirs, cwd, browser;
    const children = [];
    before(() => {
        dirs = copyExamples();
        cwd = path.join(dirs.top, "examples");
    });
    after(async () => {
        if (browser) await browser.close();
        for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
        fs.rmSync(dirs.top, { recursive: true, force: true });
    });

    it("covers each platform, a map, minify, split, Hermes, serve and the page", () => {
        const bundles = commands.filter((c) => c.startsWith("solvane bundle "));
        for (const platform of ["web", "ios", "android"]) {
            assert.ok(bundles.some((c) => c.includes(`--platform ${platform} `)), platform);
        }
        for (const flag of ["--source-map", "--minify", "--split", "--hermes"]) {
            assert.ok(bundles.some((c) => c.split(" ").includes(flag)), flag);
        }
        assert.equal(commands.filter((c) => c.startsWith("solvane serve ")).length, 1);
        assert.equal(commands.filter((c) => c.startsWith("python3 -m http.server ")).length, 1);
    });

    it("runs every command of the section", async () => {
        let serve;
        for (const command of commands) {
            const words = command.split(/ +/);
            if (words[0] === "mkdir") {
                await run(words[0], words.slice(1), { cwd });
            } else if (words[0] === "cd") {
                cwd = path.resolve(cwd, "..", words[1]);
                assert.ok(fs.existsSync(cwd), command);
            } else if (command.startsWith("solvane bundle ")) {
                await checkBundle(words);
            } else if (command.startsWith("solvane serve ")) {
                serve = await startServe(words);
            } else if (command.startsWith("python3 -m http.server ")) {
                assert.ok(serve, "the page is served after the server starts");
                await checkPage(words, serve);
            } else {
                assert.fail(`a command this suite does not know how to run: ${command}`);
            }
        }
    });

    const sizes = new Map();
    const command = (words) => words.join(" ");
    async function checkBundle(words) {
        const { stderr } = await run(exe, words.slice(1), { cwd, maxBuffer: 1 << 26 });
        const output = option(words, "--output");
        const platform = option(words, "--platform");
        if (words.includes("--split")) {
            const main = fs.readFileSync(path.join(cwd, option(words, "--output-dir"), "main.js"), "utf8");
            assert.match((await runBundle(main, "main.js")).stdout, /Release checklist/);
            return;
        }
        const bytes = fs.readFileSync(path.join(cwd, output));
        if (words.includes("--hermes")) {
            assert.equal(bytes.readBigUInt64LE(0), 0x1f1903c103bc1fc6n, "Hermes bytecode magic");
            return;
        }
        const code = bytes.toString("utf8");
        if (platform === "web") {
            const ran = await runBundle(code);
            assert.ok(!ran.failed, ran.stderr);
            assert.match(ran.stdout, /<h1>Release checklist<\/h1>/);
        } else {
            assert.match(code, /__r\(/, `${platform} bundle has its run statement`);
        }
        sizes.set(command(words), code.length);
        if (words.includes("--minify")) {
            const plain = Math.min(...[...sizes].filter(([c]) => !c.includes("--minify")).map(([, n]) => n));
            assert.ok(code.length < plain * 0.8, `minified: ${code.length} against ${plain}`);
        }
        if (words.includes("--source-map")) {
            assert.ok(code.trimEnd().endsWith(`//# sourceMappingURL=${path.basename(output)}.map`));
            const map = JSON.parse(fs.readFileSync(path.join(cwd, output + ".map"), "utf8"));
            await SourceMapConsumer.with(map, null, (consumer) => {
                assert.ok(consumer.sources.some((s) => s.endsWith("src/App.tsx")), "App.tsx is a source");
            });
        }
        assert.doesNotMatch(stderr, /Error/);
    }

    async function startServe(words) {
        const port = await freePort();
        words[words.indexOf("--port") + 1] = String(port);
        const proc = spawn(exe, words.slice(1), { cwd, stdio: ["ignore", "ignore", "pipe"] });
        children.push(proc);
        let stderr = "";
        proc.stderr.on("data", (chunk) => { stderr += chunk; });
        await waitForPort(port, proc);
        const status = await fetch(`http://127.0.0.1:${port}/status`);
        assert.equal(await status.text(), "packager-status:running");
        assert.doesNotMatch(stderr, /does not resolve|No such file/, stderr);
        return { port, log: () => stderr };
    }

    async function checkPage(words, serve) {
        // The page names the server's default port; the copy names the one this run uses.
        const web = path.resolve(cwd, option(words, "--directory"));
        const page = path.join(web, "index.html");
        fs.writeFileSync(page, fs.readFileSync(page, "utf8").replaceAll("127.0.0.1:8081", `127.0.0.1:${serve.port}`));
        const port = await freePort();
        words[3] = String(port);
        const proc = spawn(words[0], words.slice(1), { cwd, stdio: "ignore" });
        children.push(proc);
        await waitForPort(port, proc);

        browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
        const tab = await browser.newPage();
        const errors = [];
        tab.on("pageerror", (error) => errors.push(String(error)));
        let navigations = 0;
        tab.on("framenavigated", (frame) => { if (frame === tab.mainFrame()) ++navigations; });
        await tab.goto(`http://127.0.0.1:${port}/`);
        const heading = () => document.querySelector("#root h1")?.textContent;
        await tab.waitForFunction(heading, null, { timeout: 60000 });
        assert.equal(await tab.evaluate(heading), "Release checklist");
        // The logo comes from the server, as the bundle names it.
        const logo = () => { const img = document.querySelector("#root img"); return img && img.complete && img.naturalWidth > 0 && img.src; };
        await tab.waitForFunction(logo, null, { timeout: 20000 });
        assert.match(await tab.evaluate(logo), new RegExp(`^http://127\\.0\\.0\\.1:${serve.port}/assets/`));
        // The edit waits for the page's /hot socket (the request log shows its upgrade).
        for (let i = 0; !/GET \/hot /.test(serve.log()); ++i) {
            assert.ok(i < 400, "the page connects to /hot");
            await new Promise((r) => setTimeout(r, 25));
        }

        const appFile = path.join(cwd, "src/App.tsx");
        fs.writeFileSync(appFile, fs.readFileSync(appFile, "utf8").replace("<h1>{title}</h1>", "<h1>{title}, edited</h1>"));
        await tab.waitForFunction(() => document.querySelector("#root h1")?.textContent === "Release checklist, edited",
            null, { timeout: 30000 });
        assert.equal(navigations, 1, "no reload");
        assert.deepEqual(errors, []);
    }
});
