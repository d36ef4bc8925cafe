// The development server's routes over a copy of the fixture app with a small entry: fixed
// answers and the request log, bundles, bytecode, maps, symbolication, manifest, assets, the
// peer check and malformed requests.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import net from "node:net";

import { App, Server, corpus, curl, expoConfig, freePort, rawGet, rawRequest, runBundle } from "./harness.mjs";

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

    it("logs a bounded, escaped target, one whole line per request", async () => {
        // Long targets are cut and marked with their length; bytes that are not printable text
        // are escaped; concurrent long requests never split each other's lines.
        const long = "/status?" + "q".repeat(200000);
        const from = server.stderr.length;
        await Promise.all(Array.from({ length: 8 }, () => rawGet(server.port, long)));
        await rawRequest(server.port, Buffer.concat([Buffer.from("GET /status?c1"), Buffer.from([0xc2, 0x9b, 0xff]),
            Buffer.from("caf\u00e9 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")]));
        await server.waitForLog(/c1/, from);
        const lines = server.stderr.slice(from).split("\n").filter(Boolean);
        assert.equal(lines.length, 9, lines.map((l) => l.slice(0, 80)).join("\n"));
        for (const line of lines.slice(0, 8)) {
            assert.ok(line.length < 1000, String(line.length));
            assert.match(line, /^\[solvane\] GET \/status\?q+\.\.\.\[cut, 200008 bytes\] accept=- -> 200 OK$/);
        }
        const c1 = lines[8];
        if (!/-> 400 /.test(c1)) assert.equal(c1, "[solvane] GET /status?c1\\xc2\\x9b\\xffcaf\u00e9 accept=- -> 200 OK");
    });

    it("sees every edit in the next request, however soon it comes", async () => {
        // Unchanged requests are answered from the stored build while the watcher notes nothing:
        // an edit just before a request must still be in its answer.
        const file = app.file("src/boom.ts"), saved = fs.readFileSync(file, "utf8");
        try {
            for (let i = 0; i < 12; ++i) {
                const marker = `edit-${i}-${Date.now()}`;
                fs.writeFileSync(file, saved.replace('"boom "', `"${marker} "`));
                const r = await curl(`${server.base}/index.bundle?platform=web&dev=true`);
                assert.equal(r.status, 200);
                assert.ok(r.body.includes(marker), marker);
                const again = await curl(`${server.base}/index.bundle?platform=web&dev=true`);
                assert.ok(again.body.equals(r.body), marker);
            }
        } finally {
            fs.writeFileSync(file, saved);
        }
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

// Node's stack frames of an error thrown by a bundle, as a client posts them: 1-based lines,
// 0-based columns, the bundle URL as file.
async function thrownFrames(bundle, url) {
    const dir = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR ?? "/tmp"), "solvane-throw-"));
    const file = path.join(dir, "bundle.js");
    fs.writeFileSync(file, bundle);
    fs.writeFileSync(path.join(dir, "run.js"),
        `require(${JSON.stringify(file)}); try { globalThis.smallExplode(); } catch (e) { console.log(e.stack); }`);
    const { stdout } = await runBundle(fs.readFileSync(path.join(dir, "run.js")), "run.js");
    fs.rmSync(dir, { recursive: true, force: true });
    const frames = [];
    for (const line of stdout.split("\n")) {
        const m = /^\s+at (?:(.+?) \()?(.+):(\d+):(\d+)\)?$/.exec(line);
        if (!m || m[2] !== file) continue;
        frames.push({ file: url, lineNumber: Number(m[3]), column: Number(m[4]) - 1, methodName: m[1] ?? null });
    }
    return frames;
}

describe("symbolicate", () => {
    let app, server;
    before(async () => {
        app = new App();
        server = await Server.start(app);  // default platform web
    });
    after(async () => {
        await server.stop();
        app.remove();
    });
    const post = (body, type = "application/json", extra = {}) =>
        curl(`${server.base}/symbolicate`, { method: "POST", headers: [`Content-Type: ${type}`], data: body, ...extra });

    it("maps an ios stack against that query's map on a web server", async () => {
        const query = "platform=ios&dev=true";
        const url = `http://127.0.0.1:${server.port}/index.bundle?${query}`;
        const bundle = (await curl(`${server.base}/index.bundle?${query}`)).body;
        const frames = await thrownFrames(bundle, url);
        assert.ok(frames.length >= 2, JSON.stringify(frames));
        const map = JSON.parse((await curl(`${server.base}/index.map?${query}`)).body);
        const consumer = await new SourceMapConsumer(map);
        const expected = frames.map((f) => {
            const pos = consumer.originalPositionFor({ line: f.lineNumber, column: f.column });
            return { file: pos.source, lineNumber: pos.line, column: pos.column, methodName: pos.name ?? f.methodName };
        });
        consumer.destroy();
        assert.ok(expected[0].file.endsWith("/src/boom.ts"), expected[0].file);
        // The same frames under another host name still name a bundle of that query.
        const other = frames.map((f) => ({ ...f, file: f.file.replace("127.0.0.1", "10.0.2.2") }));
        const from = server.stderr.length;
        for (const stack of [frames, other]) {
            const r = await post(JSON.stringify({ stack, extraData: { x: 1 } }));
            assert.equal(r.status, 200);
            assert.equal(r.header("content-type"), "application/json");
            assert.deepEqual(JSON.parse(r.body).stack, expected);
        }
        const report = server.stderr.slice(from).split("\n");
        assert.ok(report.includes("[solvane] \u26A0 JS error/log \u2014 symbolicated frames:"), server.stderr.slice(from));
        assert.ok(report.includes(`[solvane]     ${expected[0].methodName ?? "?"} @ ${expected[0].file}:${expected[0].lineNumber}`));
    });

    it("maps frames by the build their URL names: ignored keys make no build of their own, a few builds at most", async () => {
        const query = "platform=ios&dev=true";
        const url = `http://127.0.0.1:${server.port}/index.bundle?${query}`;
        const frames = await thrownFrames((await curl(`${server.base}/index.bundle?${query}`)).body, url);
        const top = frames[0];
        const symbolicate = async (stack) => {
            const r = await post(JSON.stringify({ stack }));
            assert.equal(r.status, 200, r.body.toString().slice(0, 200));
            return JSON.parse(r.body).stack;
        };
        const [mapped] = await symbolicate([top]);
        assert.ok(mapped.file.endsWith("/src/boom.ts"), mapped.file);
        // 1,000 frames that differ in a key no build reads (a 2 MiB body holds about 17,000) name one
        // build: every frame is mapped, which a grouping by the URL's text would refuse past the
        // first few.
        const stack = await symbolicate(Array.from({ length: 1000 }, (_, i) => ({ ...top, file: `${top.file}&x=${i}` })));
        assert.equal(stack.length, 1000);
        for (const frame of stack) assert.deepEqual(frame, mapped);

        // Six builds named: the first four are mapped, the frames of the others stay as they came.
        const builds = ["platform=ios&dev=true", "platform=web&dev=true", "platform=android&dev=true",
                        "platform=ios&dev=false", "platform=web&dev=false", "platform=android&dev=false"];
        const named = builds.map((q) => ({ ...top, file: `http://127.0.0.1:${server.port}/index.bundle?${q}&y=1` }));
        const answer = await symbolicate([...named, top]);
        assert.deepEqual(answer[0], mapped);
        assert.deepEqual(answer.at(-1), mapped);
        assert.deepEqual(answer.slice(4, 6), named.slice(4, 6));
    });

    it("prints frames with their control characters escaped and long texts cut", async () => {
        const forged = "x\u001b[2J\rsolvane: [mended] /forged\nnext\u009b1m";
        const stack = [
            { file: forged, lineNumber: null, column: null, methodName: forged },
            { file: "/app/" + "f".repeat(100000) + ".js", lineNumber: null, column: null, methodName: "caf\u00e9" },
        ];
        const from = server.stderr.length;
        const r = await post(JSON.stringify({ stack }));
        assert.equal(r.status, 200);
        // The answer keeps the texts as they came; only the terminal sees them escaped.
        assert.equal(JSON.parse(r.body).stack[0].methodName, forged);
        const report = server.stderr.slice(from);
        assert.ok(!/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/.test(report), JSON.stringify(report));
        const lines = report.split("\n").filter((l) => l && !l.startsWith("[solvane] POST /symbolicate "));
        assert.equal(lines.length, 3, report.slice(0, 500));
        const escaped = "x\\x1b[2J\\x0dsolvane: [mended] /forged\\x0anext\\xc2\\x9b1m";
        assert.equal(lines[1], `[solvane]     ${escaped} @ ${escaped}:0`);
        assert.ok(lines[2].length < 1000 && lines[2].startsWith("[solvane]     caf\u00e9 @ /app/fff"), lines[2].slice(0, 100));
        assert.match(lines[2], /\.\.\.\[cut, 100008 bytes\]:0$/);
    });

    it("keeps frames it cannot map and never opens their files", async () => {
        const stack = [
            { file: "../../etc/passwd", lineNumber: null, column: 3, methodName: "a" },
            { file: "file:///etc/passwd", lineNumber: 0, column: 0, methodName: "b" },
            { file: null, lineNumber: 5, methodName: null },
            ["http://evil.example/index.bundle?platform=android", 0, 0, "c"],
        ];
        const r = await post(JSON.stringify({ stack }));
        assert.equal(r.status, 200);
        assert.deepEqual(JSON.parse(r.body).stack, [
            { file: "../../etc/passwd", lineNumber: null, column: 3, methodName: "a" },
            { file: "file:///etc/passwd", lineNumber: 0, column: 0, methodName: "b" },
            { file: null, lineNumber: 5, column: null, methodName: null },
            { file: "http://evil.example/index.bundle?platform=android", lineNumber: 0, column: 0, methodName: "c" },
        ]);
        assert.ok(!r.body.toString().includes("root:"));
    });

    it("answers the status rows", async () => {
        const big = path.join(app.root, "big.txt");
        fs.writeFileSync(big, "x".repeat(3 * 1024 * 1024));
        const json = path.join(app.root, "big.json");
        fs.writeFileSync(json, JSON.stringify({ stack: [], pad: "y".repeat(2.1 * 1024 * 1024) }));
        const rows = [
            [() => curl(`${server.base}/symbolicate`, { method: "POST", headers: ["Content-Type: text/plain"], dataFile: big }),
             415, "Expected request with `Content-Type: application/json`"],
            [() => curl(`${server.base}/symbolicate`, { method: "POST", headers: ["Content-Type: application/json"], dataFile: json }),
             413, "Failed to buffer the request body"],
            [() => post("{", "application/json; charset=utf-8"), 400, "Failed to parse the request body as JSON"],
            [() => post('{"stack":[],"stack":[]}'), 422, "Failed to deserialize the JSON body into the target type: duplicate field `stack`"],
            [() => post('{"stack":[{"lineNumber":"1"}]}', "application/vnd.api+json"), 422, "Failed to deserialize the JSON body into the target type"],
            [() => post('{"stack":[{"lineNumber":-1}]}'), 422, "Failed to deserialize the JSON body into the target type"],
            [() => post('{"stack":[{"column":1.0}]}'), 422, "Failed to deserialize the JSON body into the target type"],
            [() => post('{"stack":[{"file":"a","file":"b"}]}'), 422, "Failed to deserialize the JSON body into the target type: duplicate field `file`"],
            [() => post("{}"), 200, '{"stack":[]}'],
            [() => post('{"stack":[]}'), 200, '{"stack":[]}'],
        ];
        for (const [send, status, text] of rows) {
            const from = server.stderr.length;
            const r = await send();
            assert.equal(r.status, status, text);
            assert.ok(r.body.toString().startsWith(text), `${status}: ${r.body.toString().slice(0, 200)}`);
            if (status === 200) assert.ok(!server.stderr.slice(from).includes("symbolicated frames"));
        }
        assert.equal((await curl(`${server.base}/status`)).status, 200);
    });
});

// Python's hash of bytes under PYTHONHASHSEED=0 is SipHash-1-3 with zero keys.
async function pythonProjectId(root) {
    const script = `import sys
r = sys.argv[1].encode()
u = hash(r + b"\\xff") & (2**64 - 1)
v = hash(r + b"\\xff\\xcd\\xab") & (2**64 - 1)
print("%08x-%04x-4%03x-8%03x-%012x" % (u & 0xffffffff, (u >> 32) & 0xffff, v & 0xfff, (v >> 12) & 0xfff, v >> 24))`;
    const { execFileSync } = await import("node:child_process");
    return execFileSync("python3", ["-c", script, root], { env: { ...process.env, PYTHONHASHSEED: "0" } }).toString().trim();
}

describe("manifest", () => {
    let app, server;
    before(async () => {
        app = new App();
        server = await Server.start(app, { args: ["--platform", "android"] });
        // The warm-up thread reads the app config once; manifests run the tool again each time.
        for (let i = 0; i < 300 && app.expoRuns().length === 0; ++i) await new Promise((r) => setTimeout(r, 50));
    });
    after(async () => {
        await server.stop();
        app.remove();
    });

    it("builds the manifest for each header and Accept combination", async () => {
        const browser = await curl(server.base + "/", { headers: ["Accept: text/html,application/xhtml+xml,*/*;q=0.8"] });
        assert.equal(browser.status, 404);
        assert.equal(browser.body.toString(), "solvane dev server");
        const warm = app.expoRuns().length;
        assert.equal(warm, 1, "the warm-up's run");

        // The first two manifests of the process end their time stamps in .000Z and .001Z.
        const plain = await curl(server.base + "/", { headers: ["expo-platform: web", "Accept: application/json"] });
        assert.equal(plain.status, 200);
        assert.deepEqual(plain.headers, [["content-type", "application/json"], ["expo-protocol-version", "0"],
            ["cache-control", "private, max-age=0"], ["content-length", String(plain.body.length)]]);
        const m1 = JSON.parse(plain.body);
        assert.deepEqual(Object.keys(m1), ["id", "createdAt", "runtimeVersion", "launchAsset", "assets", "metadata", "extra"]);
        assert.match(m1.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$/);
        assert.match(m1.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}$/);
        const host = `127.0.0.1:${server.port}`;
        assert.deepEqual(m1.launchAsset, { key: "bundle", contentType: "application/javascript",
            url: `http://${host}/index.bundle?platform=web&dev=true&hot=false` });
        assert.equal(m1.runtimeVersion, "exposdk:50.0.0");
        assert.deepEqual(m1.assets, []);
        assert.deepEqual(m1.metadata, {});
        assert.deepEqual(Object.keys(m1.extra), ["expoClient", "eas", "scopeKey", "expoGo"]);
        assert.deepEqual(m1.extra.expoClient, { ...expoConfig, hostUri: host, iconUrl: `http://${host}/assets/./assets/logo.png` });
        assert.deepEqual(m1.extra.expoGo, { debuggerHost: host, developer: { tool: "solvane", projectRoot: app.root },
            packagerOpts: { dev: true }, mainModuleName: "index" });
        assert.equal(m1.extra.scopeKey, `@anonymous/e2e-app-${await pythonProjectId(app.root)}`);
        assert.deepEqual(app.expoRuns().slice(warm), ["config --json"], "one run per manifest, none for the browser");

        const multi = await curl(server.base + "/", { headers: ["Accept: multipart/mixed"] });
        assert.equal(multi.status, 200);
        assert.deepEqual(multi.headers.map(([n]) => n), ["content-type", "expo-protocol-version", "expo-sfv-version", "cache-control", "content-length"]);
        assert.equal(multi.header("content-type"), "multipart/mixed; boundary=----solvane-manifest");
        const text = multi.body.toString();
        const head = '------solvane-manifest\r\nContent-Disposition: form-data; name="manifest"; filename="manifest"\r\n' +
            "Content-Type: application/json\r\n\r\n";
        assert.ok(text.startsWith(head));
        assert.ok(text.endsWith("\r\n------solvane-manifest--\r\n"));
        const m2 = JSON.parse(text.slice(head.length, text.length - "\r\n------solvane-manifest--\r\n".length));
        assert.match(m2.createdAt, /\.001Z$/);
        assert.notEqual(m2.id, m1.id);
        assert.equal(m2.extra.scopeKey, m1.extra.scopeKey);
        assert.equal(m2.launchAsset.url, `http://${host}/index.bundle?platform=android&dev=true&hot=false&lazy=true&transform.engine=hermes&unstable_transformProfile=hermes-stable`);

        const noHost = JSON.parse((await curl(server.base + "/", { headers: ["expo-platform: ios", "Host:"] })).body);
        assert.equal(noHost.extra.expoGo.debuggerHost, "127.0.0.1:8081");
        assert.equal(noHost.extra.expoClient.hostUri, "127.0.0.1:8081");
        assert.ok(noHost.launchAsset.url.startsWith("http://127.0.0.1:8081/index.bundle?platform=ios&dev=true&hot=false&lazy=true"));
    });

    it("answers 500 when the tool prints a notice first or fails", async () => {
        for (const mode of ["notice", "fail"]) {
            fs.writeFileSync(app.file("expo-mode"), mode);
            const r = await curl(server.base + "/", { headers: ["expo-platform: ios"] });
            assert.equal(r.status, 500, mode);
            assert.equal(r.body.toString(), "manifest generation failed");
        }
        fs.rmSync(app.file("expo-mode"));
        assert.equal((await curl(server.base + "/", { headers: ["expo-platform: ios"] })).status, 200);
    });

    it("reads runtimeVersion, sdkVersion and keeps a present hostUri in place", async () => {
        const rows = [
            [{ slug: "s", runtimeVersion: "1.2.3", hostUri: "old", name: "n" }, "1.2.3", ["slug", "runtimeVersion", "hostUri", "name", "iconUrl"]],
            [{ sdkVersion: "51.0.0" }, "exposdk:51.0.0", ["sdkVersion", "hostUri", "iconUrl"]],
            [{ runtimeVersion: { policy: "x" } }, "exposdk:UNVERSIONED", ["runtimeVersion", "hostUri", "iconUrl"]],
        ];
        for (const [config, version, keys] of rows) {
            fs.writeFileSync(app.file("expo-config.json"), JSON.stringify(config));
            const m = JSON.parse((await curl(server.base + "/", { headers: ["expo-platform: ios"] })).body);
            assert.equal(m.runtimeVersion, version);
            assert.deepEqual(Object.keys(m.extra.expoClient), keys);
            assert.equal(m.extra.expoClient.hostUri, `127.0.0.1:${server.port}`);
        }
        fs.writeFileSync(app.file("expo-config.json"), JSON.stringify(expoConfig));
    });

    it("stamps manifests from the clock without starting a program for it", async () => {
        // A `date` first on the search path would log every run.
        const bin = app.file("fake-bin");
        app.write("fake-bin/date", `#!/bin/sh\necho run >> "${app.file("date-runs.log")}"\nexec /bin/date "$@"\n`);
        fs.chmodSync(path.join(bin, "date"), 0o755);
        const own = await Server.start(app, { env: { PATH: `${bin}:${process.env.PATH}` } });
        try {
            const before = Date.now();
            const r = await curl(own.base + "/", { headers: ["expo-platform: ios", "Accept: application/json"] });
            assert.equal(r.status, 200);
            const stamp = Date.parse(JSON.parse(r.body).createdAt.replace(/\.\d{3}Z$/, "Z"));
            assert.ok(Math.abs(stamp - before) < 60000, JSON.parse(r.body).createdAt);
            assert.ok(!fs.existsSync(app.file("date-runs.log")));
        } finally {
            await own.stop();
        }
    });
});

describe("workspace", () => {
    let app, server;
    before(async () => {
        app = new App({ sub: "packages/app" });
        fs.writeFileSync(path.join(app.top, "package.json"), JSON.stringify({ name: "ws", private: true, workspaces: ["packages/*"] }));
        fs.mkdirSync(path.join(app.top, "node_modules/shared"), { recursive: true });
        fs.writeFileSync(path.join(app.top, "node_modules/shared/x.png"), "PNG");
        server = await Server.start(app);
    });
    after(async () => {
        await server.stop();
        app.remove();
    });

    it("points iconUrl at the project's path below the server root", async () => {
        const m = JSON.parse((await curl(server.base + "/", { headers: ["expo-platform: ios"] })).body);
        assert.equal(m.extra.expoClient.iconUrl, `http://127.0.0.1:${server.port}/assets/packages/app/./assets/logo.png`);
        const icon = await curl(m.extra.expoClient.iconUrl, { extra: ["--path-as-is"] });
        assert.equal(icon.status, 200);
        assert.equal(icon.header("content-type"), "image/png");
        assert.ok(icon.body.equals(fs.readFileSync(app.file("assets/logo.png"))));
        const shared = await curl(`${server.base}/assets/node_modules/shared/x.png`);
        assert.equal(shared.status, 200);
        assert.equal((await curl(`${server.base}/assets/assets/logo.png`)).status, 404);
    });
});

describe("assets and faults", () => {
    let app, server;
    before(async () => {
        app = new App();
        app.write("assets/ICON.PNG", "upper");
        app.write("node_modules/pkg/.png", "dot");
        app.write("node_modules/.pnpm/pkg@1/node_modules/pkg/a.json", "{}");
        app.write("data.bin", "bin");
        app.write("empty.webp", "");
        app.write(".env", "SECRET=1");
        app.write(".git/config", "[core]");
        app.write(".expo/settings.json", "{}");
        fs.symlinkSync("/etc", app.file("etclink"));
        server = await Server.start(app);
    });
    after(async () => {
        await server.stop();
        app.remove();
    });

    it("serves files by the type table", async () => {
        const rows = [
            ["assets/logo.png", "image/png", fs.readFileSync(app.file("assets/logo.png"))],
            ["./assets/logo.png", "image/png", fs.readFileSync(app.file("assets/logo.png"))],
            ["assets/ICON.PNG", "image/png", "upper"],
            ["node_modules/pkg/.png", "application/octet-stream", "dot"],
            ["node_modules/.pnpm/pkg@1/node_modules/pkg/a.json", "application/json", "{}"],
            ["data.bin", "application/octet-stream", "bin"],
            ["empty.webp", "image/webp", ""],
            ["src/config.json", "application/json", fs.readFileSync(app.file("src/config.json"))],
        ];
        for (const [rel, type, body] of rows) {
            const r = await curl(`${server.base}/assets/${rel}`, { extra: ["--path-as-is"] });
            assert.equal(r.status, 200, rel);
            assert.deepEqual(r.headers, [["content-type", type], ["content-length", String(Buffer.from(body).length)]], rel);
            assert.ok(r.body.equals(Buffer.from(body)), rel);
        }
    });

    it("refuses paths outside the root, dot files and NUL without sending a byte of them", async () => {
        const rows = [
            ["../../etc/passwd", 403], ["%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 403],
            ["%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd", 403], ["/etc/passwd", 403],
            [".env", 403], [".git/config", 403], ["%2egit/config", 403], [".expo/settings.json", 403],
            ["etclink/passwd", 403], ["assets/logo.png%00", 404], ["%00", 404], ["missing.png", 404],
            ["../missing-outside.png", 404], ["src", 404], ["%ZZ", 400],
        ];
        for (const [rel, status] of rows) {
            const r = await curl(`${server.base}/assets/${rel}`, { extra: ["--path-as-is"] });
            assert.equal(r.status, status, rel);
            if (status !== 400) assert.equal(r.body.length, 0, rel);
        }
        assert.equal((await curl(`${server.base}/status`)).status, 200);
    });

    it("serves regular files only: a FIFO is no asset, and waiting readers never stall the server", async () => {
        execFileSync("mkfifo", [app.file("assets/pipe.png")]);
        try {
            const asked = Array.from({ length: 10 }, () => curl(`${server.base}/assets/assets/pipe.png`));
            assert.equal((await curl(`${server.base}/status`)).status, 200);
            for (const r of await Promise.all(asked)) {
                assert.equal(r.status, 404);
                assert.equal(r.body.length, 0);
            }
        } finally {
            fs.rmSync(app.file("assets/pipe.png"));
        }
    });

    it("refuses bundles, maps and assets to pages of other sites, and only those", async () => {
        const rows = [
            [[], 200], [["Sec-Fetch-Site: same-origin"], 200], [["Sec-Fetch-Site: none"], 200],
            [["Sec-Fetch-Site: same-site", "Referer: http://127.0.0.1:8000/"], 200],
            [["Sec-Fetch-Site: cross-site"], 403],
            [["Sec-Fetch-Site: same-site", "Referer: http://192.168.1.6:8000/"], 403],
        ];
        for (const [headers, status] of rows) {
            for (const route of ["/index.bundle?platform=web", "/index.map?platform=web", "/assets/assets/logo.png", "/status"]) {
                const r = await curl(server.base + route, { headers });
                const want = route === "/status" ? 200 : status;
                assert.equal(r.status, want, `${headers} ${route}`);
                if (want === 403) assert.equal(r.body.length, 0);
            }
        }
    });

    it("checks Host and Origin before any handler", async () => {
        const rows = [
            [["Host: evil.example:8081"], 403], [["Origin: https://evil.example"], 403],
            [["Host: localhost.evil.example"], 403], [["Origin: null"], 403],
            [["Host: 10.0.2.2:8081"], 200], [["Host: localhost:8081"], 200], [["Host: [::1]:8081"], 200],
            // An Origin names the page's site: only the host the client reached, on any port.
            [["Origin: http://localhost:19006"], 403], [["Origin: http://127.0.0.7"], 403],
            [["Origin: http://127.0.0.1:19006"], 200], [["Host: localhost:8081", "Origin: http://localhost:19006"], 200],
            [["Host: 192.168.1.5:8081", "Origin: http://192.168.1.5:8081"], 200],
            [["Host: 192.168.1.5:8081", "Origin: http://192.168.1.6:8081"], 403],
        ];
        for (const [headers, status] of rows) {
            for (const route of ["/status", "/nope", "/assets/assets/logo.png"]) {
                const r = await curl(server.base + route, { headers });
                assert.equal(r.status, status === 200 && route === "/nope" ? 404 : status, `${headers} ${route}`);
                if (status === 403) assert.equal(r.body.length, 0);
            }
        }
    });

    it("answers malformed requests with 400, 431 or a closed connection and keeps serving", async () => {
        const rows = [
            ["GARBAGE\r\n\r\n", /^HTTP\/1\.1 400 /],
            ["GET /status HTTP/9.9\r\nHost: x\r\n\r\n", /^HTTP\/1\.1 400 /],
            ["GET /status HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n", /^HTTP\/1\.1 400 /],
            ["GET /sta\0tus HTTP/1.1\r\nHost: x\r\n\r\n", /^HTTP\/1\.1 400 /],
            ["GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", /^HTTP\/1\.1 400 /],
            ["GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil.example\r\n\r\n", /^HTTP\/1\.1 400 /],
            ["GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + "a".repeat(100 * 1024) + "\r\n\r\n", /^HTTP\/1\.1 431 /],
            ["GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "X-a: b\r\n".repeat(10000) + "\r\n", /^HTTP\/1\.1 431 /],
        ];
        for (const [bytes, expected] of rows) {
            const r = await rawRequest(server.port, Buffer.from(bytes, "latin1"));
            assert.match(r.text, expected, JSON.stringify(bytes.slice(0, 60)));
            assert.ok(r.closed, "closed after an early answer");
            assert.equal((await curl(`${server.base}/status`)).status, 200);
        }
        const cut = await rawRequest(server.port, "GET /status HTTP/1.1\r\nHost: 12", 500);
        assert.equal(cut.text, "");
        assert.equal((await curl(`${server.base}/status`)).status, 200);
    });

    it("answers JavaScript for bytecode when no compiler is installed", async () => {
        const r = await curl(`${server.base}/index.bundle?platform=ios&transform.bytecode=true`);
        assert.equal(r.status, 200);
        assert.equal(r.header("content-type"), "application/javascript; charset=utf-8");
        assert.equal((await runBundle(r.body)).stdout, "small: ios file 9\n");
    });

    it("reads bad queries with the defaults", async () => {
        const plain = (await curl(`${server.base}/index.bundle`)).body;
        for (const query of ["platform=%ZZ&dev=%00", "&".repeat(100000), "x=" + "y".repeat(1024 * 1024)]) {
            const r = await rawGet(server.port, `/index.bundle?${query}`);
            assert.equal(r.status, 200, query.slice(0, 20));
            assert.ok(r.body.equals(plain), query.slice(0, 20));
        }
    });

    it("degrades an unchanged importer of a deleted file instead of failing every build", async () => {
        const url = `${server.base}/index.bundle?platform=android`;
        assert.equal((await runBundle((await curl(url)).body)).stdout, "small: android file 9\n");
        const boom = fs.readFileSync(app.file("src/boom.ts"));
        fs.rmSync(app.file("src/boom.ts"));
        try {
            // Every build answers; the degraded import stops the app where it is, naming it.
            for (let i = 0; i < 2; ++i) {
                const r = await curl(url);
                assert.equal(r.status, 200, r.body.toString().slice(0, 300));
                const ran = await runBundle(r.body);
                assert.ok(ran.failed, ran.stdout);
                assert.match(ran.stderr, /unresolved dependency `\.\/src\/boom`/);
            }
        } finally {
            fs.writeFileSync(app.file("src/boom.ts"), boom);
        }
        const healed = await curl(url);
        assert.equal(healed.status, 200);
        assert.equal((await runBundle(healed.body)).stdout, "small: android file 9\n");
    });

    it("answers 500 with the read error while the entry is missing", async () => {
        const entry = app.file("small.ts");
        const text = fs.readFileSync(entry);
        fs.rmSync(entry);
        const from = server.stderr.length;
        const r = await curl(`${server.base}/index.bundle?platform=ios`);
        assert.equal(r.status, 500);
        assert.equal(r.header("content-type"), "text/plain; charset=utf-8");
        assert.match(r.body.toString(), /No such file or directory/);
        assert.equal(await server.waitForLog(/platform=ios /, from), "[solvane] GET /index.bundle?platform=ios accept=*/* -> 500 Internal Server Error");
        fs.writeFileSync(entry, text);
        assert.equal((await curl(`${server.base}/index.bundle?platform=ios`)).status, 200);
    });
});

describe("start-up", () => {
    let app;
    before(() => { app = new App(); });
    after(() => app.remove());
    const bannerFor = (port) => `solvane dev server listening on http://127.0.0.1:${port}\n`;
    const listenOn = (host, port) => new Promise((resolve, reject) => {
        const blocker = net.createServer();
        blocker.once("error", reject);
        blocker.listen(port, host, () => resolve(blocker));
    });

    it("prints the banner first and fills the default transform cache", async () => {
        const server = await Server.start(app);
        try {
            assert.ok(server.stderr.startsWith(bannerFor(server.port)), server.stderr);
            assert.equal((await curl(`${server.base}/index.bundle?platform=ios`)).status, 200);
            const cache = app.file(".krova-cache/solvane-transform");
            assert.ok(fs.existsSync(cache) && fs.readdirSync(cache, { recursive: true }).length > 0);
        } finally {
            await server.stop();
        }
    });

    it("uses no transform cache with --no-cache, and a relative --cache-dir from the current directory", async () => {
        fs.rmSync(app.file(".krova-cache"), { recursive: true, force: true });
        const cwd = fs.mkdtempSync(path.join(app.top, "cwd-"));
        for (const [args, made] of [[["--no-cache", "--cache-dir", "d"], null], [["--cache-dir", "d"], path.join(cwd, "d")]]) {
            const server = await Server.start(app, { args, cwd });
            try {
                assert.equal((await curl(`${server.base}/index.bundle?platform=android`)).status, 200);
            } finally {
                await server.stop();
            }
            assert.equal(fs.existsSync(app.file(".krova-cache/solvane-transform")), false, args.join(" "));
            assert.equal(fs.existsSync(path.join(cwd, "d")), made !== null, args.join(" "));
        }
    });

    it("exits with the bind error when the port is taken on 127.0.0.1", async () => {
        const blocker = await listenOn("127.0.0.1", 0);
        const port = blocker.address().port;
        try {
            const server = await Server.start(app, { port, wait: false });
            const { code } = await server.exited;
            assert.equal(code, 1);
            assert.equal(server.stderr, bannerFor(port) + "Error: Address already in use (os error 98)\n");
        } finally {
            blocker.close();
        }
    });

    it("serves IPv4 only, with a note, when the port is taken on [::1]", async () => {
        const port = await freePort();
        const blocker = await listenOn("::1", port);
        try {
            const server = await Server.start(app, { port });
            try {
                assert.equal((await curl(`${server.base}/status`)).status, 200);
                assert.ok(server.stderr.includes(
                    "solvane: IPv6 loopback bind failed (Address already in use (os error 98)); serving IPv4 only\n"), server.stderr);
            } finally {
                await server.stop();
            }
        } finally {
            blocker.close();
        }
    });

    it("answers on [::1] too", async () => {
        const server = await Server.start(app);
        try {
            assert.equal((await curl(`http://[::1]:${server.port}/status`)).status, 200);
        } finally {
            await server.stop();
        }
    });

    it("binds port 0 as one system-chosen port on both loopbacks and names it", async () => {
        const server = await Server.start(app, { port: 0, wait: false });
        try {
            for (let i = 0; i < 600 && !server.stderr.includes("\n"); ++i) await new Promise((r) => setTimeout(r, 50));
            const port = Number(/^solvane dev server listening on http:\/\/127\.0\.0\.1:(\d+)\n/.exec(server.stderr)?.[1]);
            assert.ok(port > 0, server.stderr);
            server.port = port;
            await server.ready();
            for (const host of ["127.0.0.1", "[::1]"]) assert.equal((await curl(`http://${host}:${port}/status`)).status, 200, host);
            assert.ok(!server.stderr.includes("IPv6 loopback bind failed"), server.stderr);
        } finally {
            await server.stop();
        }
    });

    it("says once that directories below the root cannot be watched, and keeps serving", async () => {
        // Without the capabilities that pass over permissions, root cannot read a mode-0 directory.
        const wrap = process.getuid() === 0 ? ["setpriv", "--bounding-set=-dac_override,-dac_read_search"] : [];
        for (const dir of ["src/closed-a", "src/closed-b"]) {
            fs.mkdirSync(app.file(dir), { recursive: true });
            fs.chmodSync(app.file(dir), 0);
        }
        try {
            const server = await Server.start(app, { wrap, args: ["--no-cache"] });
            try {
                assert.equal((await curl(`${server.base}/status`)).status, 200);
                const said = server.stderr.split("\n").filter((l) => l.includes("cannot watch "));
                assert.equal(said.length, 1, server.stderr);
                assert.match(said[0], /^solvane: cannot watch .*\/src\/closed-[ab]: Permission denied \(os error 13\); /);
                assert.ok(server.stderr.startsWith(bannerFor(server.port)), server.stderr);
            } finally {
                await server.stop();
            }
        } finally {
            for (const dir of ["src/closed-a", "src/closed-b"]) fs.rmSync(app.file(dir), { recursive: true, force: true });
        }
    });

    it("gives back the memory of unfinished large request heads once their connections close", async () => {
        const server = await Server.start(app);
        try {
            const rss = () => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${server.proc.pid}/status`, "utf8"))[1]) * 1024;
            // One round first, so that what stays allocated after it (threads, buffers) is the level.
            const head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + "a".repeat(60000) + "\r\n";
            const round = async (count) => {
                const sockets = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
                    const socket = net.connect(server.port, "127.0.0.1", () => resolve(socket));
                    socket.on("error", reject);
                })));
                // 1.9 MB of head each, never ended.
                await Promise.all(sockets.map((socket) => new Promise((resolve) => {
                    let left = 31;
                    const more = () => { while (left > 0) { --left; if (!socket.write(head)) { socket.once("drain", more); return; } } resolve(); };
                    more();
                })));
                // Until the server has read most of it.
                const during = await settles((now) => now > level + 40 * 1024 * 1024);
                for (const socket of sockets) socket.destroy();
                return during;
            };
            const settles = async (done) => {
                for (let i = 0; i < 150 && !done(rss()); ++i) await new Promise((r) => setTimeout(r, 100));
                return rss();
            };
            let level = 0;
            await round(4);
            await new Promise((r) => setTimeout(r, 1000));
            level = rss();
            const during = await round(40);
            assert.ok(during > level + 40 * 1024 * 1024, `${during} during, ${level} before`);
            // Until the server has read what the closed connections sent and ended them.
            const after = await settles((now) => now < level + 24 * 1024 * 1024);
            assert.ok(after < level + 24 * 1024 * 1024, `${after} after, ${level} before, ${during} during`);
            assert.equal((await curl(`${server.base}/status`)).status, 200);
        } finally {
            await server.stop();
        }
    });

    it("says once, after the banner, that the entry does not exist, and starts anyway", async () => {
        const server = await Server.start(app, { entry: "index.js" });
        try {
            const note = `solvane: entry ${app.file("index.js")}: No such file or directory (os error 2); bundle requests ` +
                "fail until it exists (the entry is set with --entry, relative to the project root)\n";
            assert.equal((await curl(`${server.base}/status`)).status, 200);
            assert.equal((await curl(`${server.base}/index.bundle?platform=web`)).status, 500);
            assert.ok(server.stderr.startsWith(bannerFor(server.port) + note), server.stderr);
            assert.equal(server.stderr.split(note).length, 2, "said once");
            app.write("index.js", "console.log('created later');\n");
            assert.equal((await curl(`${server.base}/index.bundle?platform=web`)).status, 200);
        } finally {
            await server.stop();
            fs.rmSync(app.file("index.js"), { force: true });
        }
    });

    it("writes the krova-config warning before the banner", async () => {
        app.write("krova.config.js", "module.exports = { serializer: { customSerializer: () => '' } };\n");
        try {
            const server = await Server.start(app);
            try {
                assert.match(server.stderr, /^\n\u26A0\uFE0F  solvane: [^]*\n\nsolvane dev server listening on /);
            } finally {
                await server.stop();
            }
        } finally {
            fs.rmSync(app.file("krova.config.js"));
        }
    });
});

// Held connections against the descriptor limit: the soft limit is raised to the hard one, and
// past the cap a connection is answered 503 and closed instead of waiting in the backlog.
describe("descriptor limit", () => {
    let app;
    before(() => { app = new App(); });
    after(() => app.remove());

    const upgrade = (port) => new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1", () => socket.write(
            "GET /hot HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" +
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
        let text = "";
        const done = (status) => { socket.removeAllListeners("data"); resolve({ socket, status }); };
        socket.on("data", (d) => { text += d.toString("latin1"); if (text.includes("\r\n\r\n")) done(Number(text.slice(9, 12))); });
        socket.on("close", () => done(0));
        socket.on("error", () => done(0));
    });
    const limits = (pid) => fs.readFileSync(`/proc/${pid}/limits`, "utf8").split("\n")
        .find((l) => l.startsWith("Max open files")).split(/\s+/).slice(3, 5).map(Number);

    it("raises the soft limit to the hard one", async () => {
        const server = await Server.start(app, { wrap: ["sh", "-c", 'ulimit -Sn 256 && exec "$@"', "sh"] });
        try {
            const [soft, hard] = limits(server.proc.pid);
            assert.equal(soft, hard);
            assert.ok(soft > 256, String(soft));
        } finally {
            await server.stop();
        }
    });

    it("answers 503 past its cap at `ulimit -n 256` and serves again once connections close", async () => {
        const server = await Server.start(app, { wrap: ["sh", "-c", 'ulimit -n 256 && exec "$@"', "sh"] });
        const held = [];
        try {
            assert.deepEqual(limits(server.proc.pid), [256, 256]);
            for (let i = 0; i < 300; ++i) held.push(await upgrade(server.port));
            const accepted = held.filter((h) => h.status === 101).length;
            assert.ok(accepted >= 64 && accepted < 250, String(accepted));
            // Those past the cap were refused with 503 (or, past a few refusals at once, closed).
            assert.ok(held.every((h) => [101, 503, 0].includes(h.status)));
            assert.ok(held.some((h) => h.status === 503));
            for (const h of held) if (h.status !== 101) h.socket.destroy();
            const busy = await curl(`${server.base}/status`);
            assert.equal(busy.status, 503);
            for (const h of held) h.socket.destroy();
            let status = 0;
            for (let i = 0; i < 100 && status !== 200; ++i) {
                await new Promise((r) => setTimeout(r, 50));
                status = (await curl(`${server.base}/status`)).status;
            }
            assert.equal(status, 200);
        } finally {
            for (const h of held) h.socket.destroy();
            await server.stop();
        }
    });
});
