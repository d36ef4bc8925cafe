// Live reload in a real browser: Debian's chromium, headless through npm playwright-core (which
// downloads no browser of its own), loads a page from a loopback origin that includes the web
// bundle of `solvane serve` and a small /hot client. An edit of the module the page shows reaches
// the page through /hot without a reload.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { App, Server, corpus } from "./harness.mjs";

const require = createRequire(path.join(corpus, "noop.js"));
const { chromium } = require("playwright-core");

const chromiumPath = "/usr/bin/chromium";

const entry = `import { label } from "./src/label";
document.getElementById("out").textContent = label;
if (module.hot) module.hot.accept();
`;

// The hot client: added texts first, then modified ones; a reload order reloads the page.
const hotClient = (port) => `
const socket = new WebSocket("ws://127.0.0.1:${port}/hot");
socket.onopen = () => { window.hotOpen = true; };
socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === "reload") { location.reload(); return; }
    if (message.type !== "update") return;
    for (const m of message.body.added) (0, eval)(m.module[1]);
    for (const m of message.body.modified) (0, eval)(m.module[1]);
    window.updates = (window.updates || 0) + 1;
};
`;

// A page that asks for every kind of answer: the bundle, its map, an asset and /hot.
const probe = (port) => `<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head>
<body><div id="out"></div>
<img src="http://127.0.0.1:${port}/assets/assets/logo.png" onload="window.imageDone = 1" onerror="window.imageDone = 1">
<script src="http://127.0.0.1:${port}/index.bundle?platform=web&dev=true&hot=true"></script>
<script>
fetch("http://127.0.0.1:${port}/index.map?platform=web&dev=true&hot=true", { mode: "no-cors" })
    .then(() => { window.mapDone = 1; }, () => { window.mapDone = 1; });
const socket = new WebSocket("ws://127.0.0.1:${port}/hot");
socket.onopen = () => { window.hotState = "open"; };
socket.onclose = () => { window.hotState = "closed"; };
</script>
</body></html>
`;

const page = (port) => `<!doctype html>
<html><head><meta charset="utf-8"><title>hot</title></head>
<body><div id="out"></div>
<script src="http://127.0.0.1:${port}/index.bundle?platform=web&dev=true&hot=true"></script>
<script>${hotClient(port)}</script>
</body></html>
`;

describe("browser", () => {
    let app, server, site, other, browser;
    before(async () => {
        app = new App();
        app.write("hot.ts", entry);
        app.write("src/label.ts", `export const label = "first text";\n`);
        server = await Server.start(app, { entry: "hot.ts" });
        const pages = (req, res) => {
            res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
            res.end(req.url === "/probe" ? probe(server.port) : page(server.port));
        };
        site = http.createServer(pages);
        await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
        other = http.createServer(pages);
        await new Promise((resolve) => other.listen(0, "127.0.0.2", resolve));
        browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
    });
    after(async () => {
        if (browser) await browser.close();
        if (site) await new Promise((resolve) => site.close(resolve));
        if (other) await new Promise((resolve) => other.close(resolve));
        if (server) await server.stop();
        try {
            fs.rmSync(app.top, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        } catch {}
    });

    it("applies an edit of the shown module without reloading the page", async () => {
        const tab = await browser.newPage();
        const errors = [];
        tab.on("pageerror", (error) => errors.push(String(error)));
        let navigations = 0;
        tab.on("framenavigated", (frame) => { if (frame === tab.mainFrame()) ++navigations; });
        await tab.goto(`http://127.0.0.1:${site.address().port}/`);
        await tab.waitForFunction(() => document.getElementById("out").textContent === "first text" && window.hotOpen);
        assert.equal(navigations, 1);
        await tab.evaluate(() => { window.kept = 42; });

        app.write("src/label.ts", `export const label = "second text";\n`);
        await tab.waitForFunction(() => document.getElementById("out").textContent === "second text", null, { timeout: 20000 });
        assert.equal(await tab.evaluate(() => window.kept), 42);
        assert.equal(await tab.evaluate(() => window.updates), 1);
        assert.equal(navigations, 1);
        assert.deepEqual(errors, []);
        await tab.close();
    });

    it("keeps the page through import changes: new files, a new package, a dropped import, a broken dependency", async () => {
        const tab = await browser.newPage();
        const errors = [];
        tab.on("pageerror", (error) => errors.push(String(error)));
        let navigations = 0;
        tab.on("framenavigated", (frame) => { if (frame === tab.mainFrame()) ++navigations; });
        await tab.goto(`http://127.0.0.1:${site.address().port}/`);
        await tab.waitForFunction(() => document.getElementById("out").textContent !== "" && window.hotOpen);
        await tab.evaluate(() => { window.kept = 7; });
        const label = (imports, value) => `${imports}export const label = ${value};\n`;
        // Each step: the edit, the text the page shows after it, and the error it raises.
        const steps = [
            ["an import of a new file", () => {
                app.write("src/extra.ts", `export const extra = "extra";\n`);
                app.write("src/label.ts", label(`import { extra } from "./extra";\n`, `"with " + extra`));
            }, "with extra"],
            ["an import of a new package's file", () => {
                app.write("node_modules/tiny-pkg/package.json", JSON.stringify({ name: "tiny-pkg", main: "main.js" }));
                app.write("node_modules/tiny-pkg/main.js", `exports.tiny = "tiny";\n`);
                app.write("src/label.ts", label(`import { extra } from "./extra";\nimport { tiny } from "tiny-pkg";\n`, `extra + " " + tiny`));
            }, "extra tiny"],
            ["the last import of a module dropped", () => {
                app.write("src/label.ts", label(`import { tiny } from "tiny-pkg";\n`, `"only " + tiny`));
            }, "only tiny"],
            ["a dependency that stops resolving", () => {
                app.write("src/label.ts", label(`import { tiny } from "tiny-pkg";\nimport { gone } from "./gone";\n`, `tiny + " " + gone`));
            }, "only tiny", /unresolved dependency `\.\/gone`/],
            ["the dependency mended", () => {
                app.write("src/gone.ts", `export const gone = "back";\n`);
            }, "tiny back"],
        ];
        for (const [name, edit, text, error] of steps) {
            const before = errors.length;
            edit();
            if (error) {
                for (let i = 0; i < 400 && errors.length === before; ++i) await new Promise((r) => setTimeout(r, 50));
                assert.equal(errors.length, before + 1, `${name}: ${errors.join("\n")}`);
                assert.match(errors.at(-1), error, name);
            }
            await tab.waitForFunction((want) => document.getElementById("out").textContent === want, text, { timeout: 20000 });
            assert.equal(await tab.evaluate(() => window.kept), 7, name);
            assert.equal(navigations, 1, name);
            if (!error) assert.equal(errors.length, before, `${name}: ${errors.join("\n")}`);
        }
        await tab.close();
        app.write("src/label.ts", `export const label = "first text";\n`);
    });

    it("serves bundle, map, asset and /hot to pages of the host it was reached at, and only those", async () => {
        // 127.0.0.2 and localhost are other sites than 127.0.0.1 to the browser; another port of
        // 127.0.0.1 is the same site. Every route gets the same answer.
        const rows = [
            [`http://127.0.0.2:${other.address().port}/probe`, 403],
            [`http://localhost:${site.address().port}/probe`, 403],
            [`http://127.0.0.1:${site.address().port}/probe`, 200],
        ];
        for (const [url, status] of rows) {
            const tab = await browser.newPage();
            const from = server.stderr.length;
            await tab.goto(url);
            await tab.waitForFunction(() => window.hotState && window.mapDone && window.imageDone);
            await server.waitForLog(/ GET \/hot /, from);
            const routes = { bundle: /GET \/index\.bundle/, map: /GET \/index\.map/, asset: /GET \/assets\//, hot: /GET \/hot/ };
            for (const [name, pattern] of Object.entries(routes)) {
                const lines = server.logLines(from).filter((l) => pattern.test(l));
                assert.ok(lines.length > 0, `${url} ${name}`);
                const want = name === "hot" && status === 200 ? 101 : status;
                for (const line of lines) assert.match(line, new RegExp(`-> ${want} `), `${url} ${name}`);
            }
            const hotState = await tab.evaluate(() => window.hotState);
            assert.equal(hotState, status === 200 ? "open" : "closed", url);
            assert.equal(await tab.evaluate(() => typeof globalThis.__r), status === 200 ? "function" : "undefined", url);
            await tab.close();
        }
    });

    it("shows the fixed text after a syntax error and its fix, with the syntax error the only error", async () => {
        const tab = await browser.newPage();
        const errors = [];
        tab.on("pageerror", (error) => errors.push(String(error)));
        await tab.goto(`http://127.0.0.1:${site.address().port}/`);
        await tab.waitForFunction(() => document.getElementById("out").textContent !== "" && window.hotOpen);
        const labelText = (word) => `import { a } from "./parts/a";\nimport { b } from "./parts/b";\nexport const label = "${word} " + a + b;\n`;
        app.write("src/parts/a.ts", `import { c } from "./c";\nexport const a = "a" + c;\n`);
        app.write("src/parts/b.ts", `import { c } from "./c";\nexport const b = "b" + c;\n`);
        app.write("src/parts/c.ts", `export const c = "c";\n`);
        app.write("src/label.ts", labelText("parts"));
        await tab.waitForFunction(() => document.getElementById("out").textContent === "parts acbc", null, { timeout: 20000 });

        // The error drops the label's imports from the graph; the fix adds them back.
        app.write("src/label.ts", labelText("broken") + "export const = ;\n");
        for (let i = 0; i < 400 && errors.length === 0; ++i) await new Promise((r) => setTimeout(r, 50));
        assert.equal(errors.length, 1, errors.join("\n"));
        assert.equal(await tab.evaluate(() => document.getElementById("out").textContent), "parts acbc");
        app.write("src/label.ts", labelText("fixed"));
        await tab.waitForFunction(() => document.getElementById("out").textContent === "fixed acbc", null, { timeout: 20000 });
        await new Promise((r) => setTimeout(r, 300));
        assert.equal(errors.length, 1, errors.join("\n"));
        await tab.close();
    });
});
