// The whole fixture app served for each platform and run under Node, its source map decoded,
// and the server under load.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { App, Server, corpus, curl, fixtures, runBundle } from "./harness.mjs";

const require = createRequire(path.join(corpus, "noop.js"));
const { SourceMapConsumer } = require("source-map");
const { AnyMap, TraceMap, eachMapping, originalPositionFor } = require("@jridgewell/trace-mapping");
const run = promisify(execFile);

describe("fixture app", () => {
    let app, server;
    before(async () => {
        app = new App({ full: true });
        server = await Server.start(app, { entry: "index.tsx" });
    });
    after(async () => {
        await server.stop();
        app.remove();
    });

    it("serves bundles that print each platform's expected output", async () => {
        for (const platform of ["web", "ios", "android"]) {
            const r = await curl(`${server.base}/index.bundle?platform=${platform}&dev=true`);
            assert.equal(r.status, 200, platform);
            assert.equal(r.header("content-type"), "application/javascript; charset=utf-8");
            const expected = fs.readFileSync(path.join(fixtures, `expected-${platform}.txt`), "utf8");
            assert.equal((await runBundle(r.body)).stdout, expected, platform);
        }
    });

    it("serves an ios map whose positions lead back to their modules' sources", async () => {
        const query = "platform=ios&dev=true";
        const bundle = (await curl(`${server.base}/index.bundle?${query}`)).body.toString();
        const map = JSON.parse((await curl(`${server.base}/index.map?${query}`)).body);
        assert.ok(map.sections.length > 1000, `${map.sections.length} sections`);
        const whole = new AnyMap(map);
        const consumer = await new SourceMapConsumer(map);
        const lines = bundle.split("\n");
        let checked = 0;
        try {
            for (let i = 0; i < map.sections.length; i += 25) {
                const { offset, map: own } = map.sections[i];
                let first;
                eachMapping(new TraceMap(own), (m) => { if (!first && m.source !== null) first = m; });
                if (!first) continue;
                const line = offset.line + first.generatedLine;  // 1-based
                const column = first.generatedColumn + (first.generatedLine === 1 ? offset.column : 0);
                for (const pos of [originalPositionFor(whole, { line, column }), consumer.originalPositionFor({ line, column })]) {
                    assert.equal(pos.source, first.source, `section ${i}`);
                    assert.equal(pos.line, first.originalLine, `section ${i}`);
                    assert.equal(pos.column, first.originalColumn, `section ${i}`);
                }
                // The bundle holds code there, and the source file the map names exists.
                assert.ok(lines[line - 1].length >= column, `section ${i}`);
                const file = path.isAbsolute(first.source) ? first.source : path.join(app.root, first.source);
                assert.ok(fs.existsSync(file), file);
                ++checked;
            }
        } finally {
            consumer.destroy();
        }
        assert.ok(checked > 40, `${checked} sections checked`);
    });
});

function wrkCounts(output) {
    const requests = Number(/(\d+) requests in/.exec(output)?.[1] ?? 0);
    const socketErrors = /Socket errors: (.*)/.exec(output)?.[1] ?? null;
    const non2xx = Number(/Non-2xx or 3xx responses: (\d+)/.exec(output)?.[1] ?? 0);
    return { requests, socketErrors, non2xx };
}

const openFds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

describe("load", () => {
    let app, server;
    before(async () => {
        app = new App();
        server = await Server.start(app);
    });
    after(async () => {
        await server.stop();
        app.remove();
    });

    it("answers wrk on the bundle route and /status without errors and keeps no descriptor", async (t) => {
        const bundleUrl = `${server.base}/index.bundle?platform=ios&dev=true`;
        assert.equal((await curl(bundleUrl)).status, 200);
        assert.equal((await curl(`${server.base}/status`)).status, 200);
        const fdsBefore = openFds(server.proc.pid);
        for (const url of [bundleUrl, `${server.base}/status`]) {
            // wrk counts a request unanswered after 2 s as a timeout; the sanitizer build beside the
            // other sweeps on a busy machine has answered one that late. An unanswered connection is
            // still caught: wrk checks every 2 s, and one stuck from the first half trips 5 s.
            const wrk = run("wrk", ["-t2", "-c100", "-d10s", "--timeout", "5s", url], { maxBuffer: 1 << 24 });
            let manifest;
            if (url === bundleUrl) {
                await new Promise((r) => setTimeout(r, 3000));
                manifest = await curl(server.base + "/", { headers: ["expo-platform: ios"] });
            }
            const { stdout } = await wrk;
            const counts = wrkCounts(stdout);
            t.diagnostic(`${url}: ${counts.requests} requests in 10 s`);
            // Not a speed check (the tests run in the sanitizer build): the load must be real.
            assert.ok(counts.requests >= 1000, stdout);
            assert.equal(counts.socketErrors, null, stdout);
            assert.equal(counts.non2xx, 0, stdout);
            if (manifest) assert.equal(manifest.status, 200, "a manifest during the bundle load");
        }
        let fdsAfter = openFds(server.proc.pid);
        for (let i = 0; i < 100 && fdsAfter > fdsBefore; ++i) {
            await new Promise((r) => setTimeout(r, 50));
            fdsAfter = openFds(server.proc.pid);
        }
        assert.ok(fdsAfter <= fdsBefore, `${fdsAfter} descriptors open after the load, ${fdsBefore} before`);
    });
});
