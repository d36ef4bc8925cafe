// The development server's routes over a copy of the fixture app with a small entry: fixed
// answers and the request log, bundles, bytecode, maps, symbolication, manifest, assets, the
// peer check and malformed requests.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { App, Server, corpus, curl, expoConfig, rawRequest, runBundle } from "./harness.mjs";

const require = createRequire(path.join(corpus, "noop.js"));
const { SourceMapConsumer } = require("source-map");
const { AnyMap, originalPositionFor } = require("@jridgewell/trace-mapping");

const headerNames = (response) => response.headers.map(([name]) => name);

describe("routes", () => {
    let app, server;
    before(async () => {
        app = new App();
        app.installHermesc();
        server = await Server.start(app);
    });
    after(async () => {
        await server.stop();
        app.remove();
    });

    it("answers /status and /_expo/loading with exactly their headers, ignoring any query", async () => {
        const cases = [
            ["/status", "text/plain; charset=utf-8", "packager-status:running"],
            ["/status?x=1", "text/plain; charset=utf-8", "packager-status:running"],
            ["/_expo/loading?x=1", "application/json; charset=utf-8", "{}"],
        ];
        for (const [route, type, body] of cases) {
            const r = await curl(server.base + route);
            assert.equal(r.status, 200, route);
            assert.deepEqual(r.headers, [["content-type", type], ["content-length", String(body.length)]], route);
            assert.equal(r.body.toString(), body);
        }
    });

    it("refuses unknown paths and wrong methods with empty bodies", async () => {
        const nope = await curl(server.base + "/nope");
        assert.equal(nope.status, 404);
        assert.equal(nope.body.length, 0);
        const get = await curl(server.base + "/symbolicate");
        assert.equal(get.status, 405);
        assert.equal(get.body.length, 0);
        const post = await curl(server.base + "/status", { method: "POST", data: "x" });
        assert.equal(post.status, 405);
    });

    it("logs every request with its Accept text and status", async () => {
        const rows = [
            [["Accept:"], "/status?none", "accept=- -> 200 OK"],
            [["Accept;"], "/status?empty", "accept= -> 200 OK"],
            [["Accept: text/html, */*;q=0.8"], "/status?plain", "accept=text/html, */*;q=0.8 -> 200 OK"],
            [[], "/nope", "accept=*/* -> 404 Not Found"],
            [[], "/symbolicate", "accept=*/* -> 405 Method Not Allowed"],
        ];
        for (const [headers, route, tail] of rows) {
            const from = server.stderr.length;
            await curl(server.base + route, { headers });
            assert.equal(await server.waitForLog(/GET/, from), `[solvane] GET ${route} ${tail}`);
        }
        const from = server.stderr.length;
        await rawRequest(server.port, Buffer.concat([
            Buffer.from("GET /status?e9 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: caf"), Buffer.from([0xe9]),
            Buffer.from("\r\nConnection: close\r\n\r\n")]));
        assert.equal(await server.waitForLog(/e9/, from), "[solvane] GET /status?e9 accept=- -> 200 OK");
    });

    it("serves bundles that run, identical on repeat and on the virtual entry path", async () => {
        const query = "platform=ios&dev=true";
        const first = await curl(`${server.base}/index.bundle?${query}`);
        assert.equal(first.status, 200);
        assert.deepEqual(headerNames(first), ["content-type", "content-length"]);
        assert.equal(first.header("content-type"), "application/javascript; charset=utf-8");
        assert.equal((await runBundle(first.body)).stdout, "small: ios file 9\n");
        const again = await curl(`${server.base}/index.bundle?${query}`);
        const virtual = await curl(`${server.base}/.expo/.virtual-krova-entry.bundle?${query}`);
        assert.ok(first.body.equals(again.body));
        assert.ok(first.body.equals(virtual.body));
        for (const [platform, expected] of [["web", "small: web file 9\n"], ["android", "small: android file 9\n"]]) {
            const r = await curl(`${server.base}/index.bundle?platform=${platform}`);
            assert.equal((await runBundle(r.body)).stdout, expected, platform);
        }
    });

    it("serves the new text after an edit", async () => {
        const url = `${server.base}/index.bundle?platform=web&dev=false`;
        assert.equal((await runBundle((await curl(url)).body)).stdout, "small: web file 9\n");
        app.write("src/platform.web.ts", 'export const platformName = (): string => "edited file";\n');
        try {
            assert.equal((await runBundle((await curl(url)).body)).stdout, "small: edited file 9\n");
        } finally {
            app.write("src/platform.web.ts", 'export const platformName = (): string => "web file";\n');
        }
        assert.equal((await runBundle((await curl(url)).body)).stdout, "small: web file 9\n");
    });

    it("compiles bytecode with hermesc, optimising only without dev, cached with one Content-Type", async () => {
        for (const dev of ["true", "false"]) {
            const url = `${server.base}/index.bundle?platform=ios&dev=${dev}&transform.bytecode=true`;
            const before = app.hermescRuns().length;
            const fresh = await curl(url);
            const cached = await curl(url);
            assert.equal(fresh.status, 200);
            assert.equal(fresh.body.readBigUInt64LE(0), 0x1f1903c103bc1fc6n, "Hermes bytecode magic");
            assert.ok(fresh.body.equals(cached.body));
            assert.equal(fresh.header("content-type"), "application/javascript");
            assert.equal(cached.header("content-type"), "application/javascript");
            const runs = app.hermescRuns().slice(before);
            assert.equal(runs.length, 1, "the repeat is answered from the cache");
            assert.equal(runs[0].split(" ").includes("-O"), dev === "false", runs[0]);
        }
    });

    it("serves source maps that lead back to the modules' sources", async () => {
        const bundle = (await curl(`${server.base}/index.bundle?platform=ios&dev=true`)).body.toString();
        const r = await curl(`${server.base}/index.map?platform=ios&dev=true`);
        assert.equal(r.status, 200);
        assert.equal(r.header("content-type"), "application/json; charset=utf-8");
        const map = JSON.parse(r.body);
        assert.equal(map.file, "index.bundle");
        const virtual = await curl(`${server.base}/.expo/.virtual-krova-entry.map?platform=ios&dev=true`);
        assert.ok(r.body.equals(virtual.body));
        const lines = bundle.split("\n");
        const traced = new AnyMap(map);
        const consumer = await new SourceMapConsumer(map);
        try {
            for (const [needle, source, text] of [
                ["Math.PI", "src/geometry.ts", "Math.PI"],
                ['"ios file"', "src/platform.ios.ts", '"ios file"'],
                ['"small: "', "small.ts", '"small: "'],
            ]) {
                const line = lines.findIndex((l) => l.includes(needle));
                assert.ok(line >= 0, needle);
                const column = lines[line].indexOf(needle);
                for (const pos of [consumer.originalPositionFor({ line: line + 1, column }),
                                   originalPositionFor(traced, { line: line + 1, column })]) {
                    assert.ok(pos.source.endsWith(source), `${needle}: ${pos.source}`);
                    const original = fs.readFileSync(app.file(source), "utf8").split("\n")[pos.line - 1];
                    assert.equal(original.slice(pos.column, pos.column + text.length), text, needle);
                }
            }
        } finally {
            consumer.destroy();
        }
    });
});
