// Live reload against the real server: the /hot websocket with the npm `ws` client, updates
// evaluated after the bundle in one Node.js vm context, and the bundle served after each edit
// compared byte for byte with a fresh `solvane bundle` of the same tree.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import vm from "node:vm";
import { after, before, describe, it } from "node:test";

import { App, Server, corpus, curl, exe, expoConfig, rawRequest } from "./harness.mjs";

const require = createRequire(path.join(corpus, "noop.js"));
const WebSocket = require("ws");
const run = promisify(execFile);

const hotQuery = "platform=web&dev=true&hot=true";

// The server's children (the config probe, Babel workers) may still write for a moment after it
// is killed.
// A suite whose tests were all skipped kills its server during start-up work; what is left then
// is left to the system's temporary-file cleaning.
const removeApp = (app) => {
    try {
        fs.rmSync(app.top, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {}
};

// A /hot client that collects its text frames.
class Client {
    static open(server, headers = {}) {
        return new Promise((resolve, reject) => {
            const client = new Client();
            client.messages = [];
            client.waiters = [];
            client.ws = new WebSocket(`ws://127.0.0.1:${server.port}/hot`, { headers });
            client.ws.on("message", (data, binary) => {
                if (binary) return;
                client.messages.push(data.toString());
                for (const w of client.waiters.splice(0)) w();
            });
            client.ws.once("open", () => resolve(client));
            client.ws.once("error", reject);
        });
    }
    // The next text frame not yet taken.
    async next(ms = 20000) {
        const deadline = Date.now() + ms;
        while (this.messages.length === 0) {
            if (Date.now() > deadline) throw new Error("no message");
            await new Promise((resolve) => { this.waiters.push(resolve); setTimeout(resolve, 100); });
        }
        return JSON.parse(this.messages.shift());
    }
    // Nothing arrives for `ms`.
    async quiet(ms = 600) {
        await new Promise((r) => setTimeout(r, ms));
        assert.deepEqual(this.messages, []);
    }
    close() { this.ws.close(); }
    // Closes and waits until the server has closed its side.
    closed() {
        return new Promise((resolve) => {
            if (this.ws.readyState === WebSocket.CLOSED) return resolve();
            this.ws.once("close", resolve);
            this.ws.close();
        });
    }
}

// A bundle and the updates after it, evaluated in one context; what it printed.
class Runtime {
    constructor(bundle) {
        this.lines = [];
        const log = (...args) => this.lines.push(args.join(" "));
        this.context = vm.createContext({ console: { log, warn: log, error: log }, setTimeout, clearTimeout });
        vm.runInContext(bundle, this.context);
    }
    apply(update) {
        for (const m of update.body.added) vm.runInContext(m.module[1], this.context);
        for (const m of update.body.modified) vm.runInContext(m.module[1], this.context);
    }
}

const entry = `import { value } from "./src/hotvalue";
import { leaf } from "./src/leaf";
console.log("value " + value + " " + leaf);
if (module.hot) module.hot.accept();
`;

function setUp(app) {
    app.write("hot.ts", entry);
    app.write("src/hotvalue.ts", `export const value = 1;\n`);
    app.write("src/leaf.ts", `export const leaf = "leaf";\n`);
}

async function bundle(server, query = hotQuery) {
    const r = await curl(`${server.base}/index.bundle?${query}`);
    assert.equal(r.status, 200, r.body.toString());
    return r.body.toString();
}

// A component the compiler memoises, edited while served: the update carries its compiled form.
const compiledEntry = `import { createElement, renderToString } from "zoruz";
import { Memoised } from "./src/Memoised";
console.log(renderToString(createElement(Memoised, { name: "Ada" })));
if (module.hot) module.hot.accept();
`;
const greeting = (word) => `export function Memoised({ name }) {
    const text = "${word} " + name;
    return <p title={text}>{text}</p>;
}
`;

describe("hot, with the compiler on", () => {
    let app, server;
    before(async () => {
        app = new App();
        app.write("compiled.jsx", compiledEntry);
        app.write("src/Memoised.jsx", greeting("Hello"));
        server = await Server.start(app, { entry: "compiled.jsx", env: { SOLVANE_ZORUZ_COMPILER: "1" } });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("updates a compiled component with its compiled form", async () => {
        const text = await bundle(server);
        assert.match(text, /"zoruz\/compiler-runtime"/);
        const runtime = new Runtime(text);
        assert.deepEqual(runtime.lines, ['<p title="Hello Ada">Hello Ada</p>']);
        const client = await Client.open(server);
        app.write("src/Memoised.jsx", greeting("Hi"));
        const update = await client.next();
        assert.equal(update.type, "update");
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [app.file("src/Memoised.jsx")]);
        assert.match(update.body.modified[0].module[1], /"zoruz\/compiler-runtime"/);
        runtime.apply(update);
        assert.equal(runtime.lines.at(-1), '<p title="Hi Ada">Hi Ada</p>');
        client.close();
    });
});

// The app config's compiler switch, turned while served: hot clients reload and later bundles
// follow it.
describe("hot after an app config change", () => {
    let app, server;
    const config = (on) => JSON.stringify({ ...expoConfig, experiments: { zoruzCompiler: on } });
    before(async () => {
        app = new App();
        app.write("compiled.jsx", compiledEntry);
        app.write("src/Memoised.jsx", greeting("Hello"));
        app.write("expo-config.json", config(false));
        app.write("app.json", JSON.stringify({ expo: { name: "e2e" } }));
        server = await Server.start(app, { entry: "compiled.jsx", env: { SOLVANE_ZORUZ_COMPILER: "" } });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("rebuilds with the new switch and reloads hot clients", async () => {
        assert.doesNotMatch(await bundle(server), /"zoruz\/compiler-runtime"/);
        for (const on of [true, false]) {
            const client = await Client.open(server);
            // The stub tool prints expo-config.json; app.json is what the server watches.
            app.write("expo-config.json", config(on));
            app.write("app.json", JSON.stringify({ expo: { name: "e2e", experiments: { zoruzCompiler: on } } }));
            let message = await client.next();
            while (message.type === "update" && message.body.added.length === 0 && message.body.modified.length === 0)
                message = await client.next();
            assert.deepEqual(message, { type: "reload" });
            const text = await bundle(server);
            if (on) assert.match(text, /"zoruz\/compiler-runtime"/);
            else assert.doesNotMatch(text, /"zoruz\/compiler-runtime"/);
            assert.deepEqual(new Runtime(text).lines, ['<p title="Hello Ada">Hello Ada</p>']);
            await client.closed();
        }
    });
});

// A refresh that keeps state, as Zoruz Refresh does: a refresh runtime in the bundle's context
// groups the versions of a component by registration id, and the zoruz stub's renderer renders an
// instance with the latest version of its component, keeping the instance's hook state and memo
// cache. Timers of the context run only when the test runs them.
class RefreshRuntime {
    constructor(bundle) {
        this.timers = [];
        this.refreshes = 0;
        const families = new Map(), familyOf = new Map();
        const refresh = {
            register: (type, id) => {
                if (typeof type !== "function") return;
                if (!families.has(id)) families.set(id, { current: type });
                families.get(id).current = type;
                familyOf.set(type, families.get(id));
            },
            getFamilyByType: (type) => familyOf.get(type),
            isLikelyComponentType: (type) => typeof type === "function" && /^[A-Z]/.test(type.name),
            createSignatureFunctionForTransform: () => (type) => type,
            performZoruzRefresh: () => { this.refreshes++; },
            performFullRefresh: (reason) => { throw new Error(`full reload: ${reason}`); },
        };
        this.latest = (type) => familyOf.get(type)?.current ?? type;
        this.context = vm.createContext({
            console,
            __ZoruzRefresh: refresh,
            setTimeout: (fn) => this.timers.push(fn),
            clearTimeout: () => {},
        });
        vm.runInContext(bundle, this.context);
    }
    apply(update) {
        for (const m of update.body.modified) vm.runInContext(m.module[1], this.context);
        for (const fn of this.timers.splice(0)) fn();
    }
}

// The text of a host tree, children in order.
const textOf = (node) => Array.isArray(node) ? node.map(textOf).join("")
    : node && typeof node === "object" ? textOf(node.children) : String(node);

const statefulEntry = `import { createElement, createRoot, setRefreshHandler } from "zoruz";
import { stats } from "zoruz/compiler-runtime";
import { counts } from "./src/stateprobe";
import { Welcome } from "./src/Welcome";
globalThis.hotApp = { createElement, createRoot, setRefreshHandler, stats, counts, Welcome };
if (module.hot) module.hot.accept();
`;
const probeModule = `export const counts = {};
export function probe(name, value) {
    counts[name] = (counts[name] || 0) + 1;
    return value;
}
`;
const badgeModule = `import { probe } from "./stateprobe";
export function Tally({ label }) {
    const text = probe("badge", "#" + label);
    return <b>{text}</b>;
}
`;
const greetingModule = (word) => `import { useState } from "zoruz";
import { probe } from "./stateprobe";
import { Tally } from "./Tally";
export function Welcome({ name }) {
    const [clicks, setClicks] = useState(0);
    // The edited word is inside the memoised value: its inputs stay the same.
    const greeting = probe("text", { word: "${word}", name });
    return <p onClick={() => setClicks(clicks + 1)}>{greeting.word} {greeting.name} {clicks} <Tally label={name} /></p>;
}
`;

describe("hot, with the compiler on, through a refresh that keeps state", () => {
    let app, server;
    before(async () => {
        app = new App();
        app.write("stateful.jsx", statefulEntry);
        app.write("src/stateprobe.js", probeModule);
        app.write("src/Tally.jsx", badgeModule);
        app.write("src/Welcome.jsx", greetingModule("Hello"));
        server = await Server.start(app, { entry: "stateful.jsx", env: { SOLVANE_ZORUZ_COMPILER: "1" } });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("shows an edit of a memoised component at once, and recomputes only the edited values, once", async () => {
        const text = await bundle(server);
        // Each compiled module resets its cache on a digest of its own text.
        const digest = (rel) => crypto.createHmac("sha256", fs.readFileSync(app.file(rel), "utf8")).update("").digest("hex");
        for (const rel of ["src/Welcome.jsx", "src/Tally.jsx"]) assert.ok(text.includes(`"${digest(rel)}"`), rel);
        const runtime = new RefreshRuntime(text);
        const { createElement, createRoot, setRefreshHandler, stats, counts, Welcome } = runtime.context.hotApp;
        setRefreshHandler(runtime.latest);
        const root = createRoot();
        root.render(createElement(Welcome, { name: "Ada" }));
        root.act(() => root.tree[0].props.onClick());
        assert.equal(textOf(root.tree), "Hello Ada 1 #Ada");
        assert.deepEqual({ ...counts }, { text: 1, badge: 1 });

        const client = await Client.open(server);
        app.write("src/Welcome.jsx", greetingModule("Hi"));
        const update = await client.next();
        assert.equal(update.type, "update");
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [app.file("src/Welcome.jsx")]);
        assert.ok(update.body.modified[0].module[1].includes(`"${digest("src/Welcome.jsx")}"`));
        runtime.apply(update);
        assert.equal(runtime.refreshes, 1);
        root.render(root.element);
        // The edit shows with the click count kept; the badge, whose module did not change, is not
        // computed again.
        assert.equal(textOf(root.tree), "Hi Ada 1 #Ada");
        assert.deepEqual({ ...counts }, { text: 2, badge: 1 });
        const writes = stats.writes;
        root.render(root.element);
        assert.equal(textOf(root.tree), "Hi Ada 1 #Ada");
        assert.deepEqual({ ...counts }, { text: 2, badge: 1 }, "an equal render after the edit computed again");
        assert.equal(stats.writes, writes, "an equal render after the edit wrote a cache slot");
        client.close();
    });
});

describe("hot", () => {
    let app, server;
    before(async () => {
        app = new App();
        setUp(app);
        server = await Server.start(app, { entry: "hot.ts" });
    });
    after(async () => {
        if (process.env.DUMP || server.proc.exitCode !== null || server.proc.signalCode !== null)
            console.log(`server ended (${server.proc.exitCode} ${server.proc.signalCode}):`, server.stderr.slice(-(process.env.DUMP ? 20000 : 2000)));
        await server.stop();
        removeApp(app);
    });

    it("orders a reload before any bundle and logs the upgrade once", async () => {
        const from = server.stderr.length;
        const client = await Client.open(server);
        const line = await server.waitForLog(/ \/hot /, from);
        assert.match(line, /^\[solvane\] GET \/hot accept=- -> 101 Switching Protocols$/);
        app.write("src/hotvalue.ts", `export const value = 0;\n`);
        assert.deepEqual(await client.next(), { type: "reload" });
        await new Promise((r) => setTimeout(r, 200));
        assert.equal(server.logLines(from).filter((l) => l.includes("/hot")).length, 1);
        client.close();
    });

    it("sends one update per edit to every client, which applies in the bundle's context", async () => {
        const text = await bundle(server);
        const runtime = new Runtime(text);
        assert.deepEqual(runtime.lines, ["value 0 leaf"]);
        const a = await Client.open(server), b = await Client.open(server);
        app.write("src/hotvalue.ts", `export const value = "two";\n`);
        const update = await a.next();
        assert.equal(update.type, "update");
        assert.deepEqual(update.body.added, []);
        assert.deepEqual(update.body.deleted, []);
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [app.file("src/hotvalue.ts")]);
        assert.equal(update.body.modified[0].sourceMappingURL, "");
        // Every client gets the same text.
        assert.deepEqual(await b.next(), update);
        runtime.apply(update);
        assert.deepEqual(runtime.lines, ["value 0 leaf", "value two leaf"]);

        // A new file imported last in wave order: added, and its importer modified.
        app.write("src/fresh.ts", `export const fresh = "fresh";\n`);
        app.write("src/leaf.ts", `import { fresh } from "./fresh";\nexport const leaf = "leaf+" + fresh;\n`);
        let next = await a.next();
        while (next.type === "update" && next.body.added.length === 0 && next.body.modified.length === 0) next = await a.next();
        assert.equal(next.type, "update");
        assert.deepEqual(next.body.added.map((m) => m.sourceURL), [app.file("src/fresh.ts")]);
        assert.deepEqual(next.body.modified.map((m) => m.sourceURL), [app.file("src/leaf.ts")]);
        runtime.apply(next);
        assert.equal(runtime.lines.at(-1), "value two leaf+fresh");
        await b.next();

        // Removing the last import of a file lists its old id as deleted.
        const freshId = next.body.added[0].module[0];
        app.write("src/leaf.ts", `export const leaf = "plain";\n`);
        next = await a.next();
        assert.equal(next.type, "update");
        assert.deepEqual(next.body.deleted, [freshId]);
        runtime.apply(next);
        assert.equal(runtime.lines.at(-1), "value two plain");
        await b.next();

        // An import added before others shifts their ids: the modules defined afresh under their
        // new ids, the entry re-run, and the context keeps everything else.
        app.write("src/early.ts", `export const early = 1;\nconsole.log("early");\n`);
        app.write("hot.ts", `import "./src/early";\n` + entry);
        next = await a.next();
        while (next.type === "update" && next.body.added.length === 0 && next.body.modified.length === 0) next = await a.next();
        assert.equal(next.type, "update");
        assert.ok(next.body.added.some((m) => m.sourceURL === app.file("src/early.ts")));
        assert.ok(next.body.modified.some((m) => m.sourceURL === app.file("hot.ts")));
        runtime.context.kept = 42;
        runtime.apply(next);
        assert.deepEqual(runtime.lines.slice(-2), ["early", "value two plain"]);
        assert.equal(runtime.context.kept, 42);
        await b.next();
        // Dropping it again shifts them back.
        app.write("hot.ts", entry);
        next = await a.next();
        assert.equal(next.type, "update");
        runtime.apply(next);
        assert.equal(runtime.lines.at(-1), "value two plain");
        a.close();
        b.close();
    });

    it("answers pings with their payload, ignores text frames and survives odd clients", async () => {
        const client = await Client.open(server);
        const pong = new Promise((resolve) => client.ws.once("pong", (data) => resolve(data.toString())));
        client.ws.ping("payload-7");
        assert.equal(await pong, "payload-7");
        client.ws.send("hello");
        client.ws.send(Buffer.alloc(16 * 1024 * 1024, 0x61).toString());
        await new Promise((r) => setTimeout(r, 300));
        client.close();
        // Upgrades that are not valid, and foreign origins, are refused.
        const key = "dGhlIHNhbXBsZSBub25jZQ==";
        const rows = [
            [`GET /hot HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n`, 400],
            [`GET /hot HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 12\r\nSec-WebSocket-Key: ${key}\r\n\r\n`, 400],
            [`POST /hot HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${key}\r\nContent-Length: 0\r\n\r\n`, 405],
            [`GET /hot HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${key}\r\n\r\n`, 403],
        ];
        // A page of another loopback address or host name is another site; the port is not.
        for (const [origin, status] of [["http://127.0.0.2:3000", 403], ["http://localhost:3000", 403],
                                        ["http://[::1]:3000", 403], ["http://127.0.0.1:3000", 101]]) {
            rows.push([`GET /hot HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nOrigin: ${origin}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${key}\r\n\r\n`, status]);
        }
        for (const [bytes, status] of rows) {
            const answer = await rawRequest(server.port, bytes, 1000);
            assert.equal(Number(answer.text.slice(9, 12)), status, bytes);
        }
        assert.equal((await curl(server.base + "/status")).status, 200);
    });

    it("gives 100 clients the same frame for each of ten edits", async () => {
        await bundle(server);
        const clients = await Promise.all(Array.from({ length: 100 }, () => Client.open(server)));
        for (let i = 0; i < 10; ++i) {
            app.write("src/hotvalue.ts", `export const value = "edit ${i}";\n`);
            const frames = await Promise.all(clients.map((c) => c.next()));
            const first = JSON.stringify(frames[0]);
            assert.ok(first.includes(`edit ${i}`), first.slice(0, 200));
            for (const f of frames) assert.equal(JSON.stringify(f), first);
        }
        for (const c of clients) c.close();
        // Connect-and-close cycles leave no descriptor behind.
        const fds = () => fs.readdirSync(`/proc/${server.proc.pid}/fd`).length;
        await new Promise((r) => setTimeout(r, 300));
        const before = fds();
        for (let i = 0; i < 1000; ++i) (await Client.open(server)).close();
        await new Promise((r) => setTimeout(r, 500));
        assert.ok(fds() <= before + 2, `${fds()} descriptors after, ${before} before`);
    });

    it("carries a change to an unwatched file made before the save that sends the update", async () => {
        // node_modules is not watched: its edit sends nothing, yet the next update must hold it.
        const client = await Client.open(server);
        app.write("node_modules/nm-probe/index.js", `module.exports = "nm 1";\n`);
        app.write("hot.ts", `import nm from "nm-probe";\nconsole.log(nm);\n` + entry);
        // The message for the new import; the client below starts from a fresh bundle.
        await client.next();
        const runtime = new Runtime(await bundle(server));
        assert.deepEqual(runtime.lines, ["nm 1", "value edit 9 plain"]);
        for (const round of [2, 3]) {
            app.write("node_modules/nm-probe/index.js", `module.exports = "nm ${round}";\n`);
            await client.quiet(400);
            app.write("src/hotvalue.ts", `export const value = ${round};\n`);
            const update = await client.next();
            assert.equal(update.type, "update");
            assert.deepEqual(update.body.modified.map((m) => m.sourceURL).sort(),
                             [app.file("node_modules/nm-probe/index.js"), app.file("src/hotvalue.ts")]);
            runtime.apply(update);
            assert.deepEqual(runtime.lines.slice(-2), [`nm ${round}`, `value ${round} plain`]);
        }
        client.close();
    });
});

// The id a bundle gives the module of `file`.
function idIn(bundle, file) {
    const at = bundle.indexOf(JSON.stringify(file) + ");");
    assert.ok(at > 0, file);
    const head = bundle.slice(0, at).match(/\},(\d+),\[[^\]]*\],$/);
    return Number(head[1]);
}

// Plain loads (a bundle, a map) before the first hot load: the first edits are updates.
describe("hot after plain loads", () => {
    let app, server;
    before(async () => {
        app = new App();
        setUp(app);
        server = await Server.start(app, { entry: "hot.ts" });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("sends an update for each edit after a plain bundle and map came first", async () => {
        await bundle(server, "platform=web&dev=true");
        assert.equal((await curl(`${server.base}/index.map?platform=web&dev=true`)).status, 200);
        const runtime = new Runtime(await bundle(server));
        const client = await Client.open(server);
        for (const value of [7, 8]) {
            app.write("src/hotvalue.ts", `export const value = ${value};\n`);
            const update = await client.next();
            assert.equal(update.type, "update", JSON.stringify(update));
            assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [app.file("src/hotvalue.ts")]);
            runtime.apply(update);
            assert.equal(runtime.lines.at(-1), `value ${value} leaf`);
        }
        await client.closed();
    });
});

// Updates follow the last bundle request's platform and flags, on a server started for web.
describe("hot per request", () => {
    let app, server;
    before(async () => {
        app = new App();
        server = await Server.start(app);
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("builds updates for the bundle's platform, reloads for two, degrades and heals", async () => {
        const ios = await bundle(server, "platform=ios&dev=true&hot=true");
        let client = await Client.open(server);
        const file = app.file("src/platform.ios.ts");
        app.write("src/platform.ios.ts", fs.readFileSync(file, "utf8").replace("ios file", "iOS edited"));
        let update = await client.next();
        assert.equal(update.type, "update");
        assert.deepEqual(update.body.modified.map((m) => [m.sourceURL, m.module[0]]), [[file, idIn(ios, file)]]);
        assert.ok(update.body.modified[0].module[1].includes("iOS edited"));

        // Loads that are not for hot use (a curl of another bundle, a map) leave updates alone.
        await bundle(server, "platform=web&dev=true");
        await bundle(server, "platform=android&dev=true&hot=false");
        assert.equal((await curl(`${server.base}/index.map?platform=web&dev=true&hot=true`)).status, 200);
        app.write("src/platform.ios.ts", fs.readFileSync(file, "utf8").replace("iOS edited", "iOS edited twice"));
        update = await client.next();
        assert.equal(update.type, "update");
        assert.ok(update.body.modified[0].module[1].includes("iOS edited twice"));

        await bundle(server, "platform=android&dev=true&hot=true");
        const android = await Client.open(server);
        app.write("src/platform.ios.ts", fs.readFileSync(file, "utf8") + "\n");
        assert.deepEqual(await client.next(), { type: "reload" });
        assert.deepEqual(await android.next(), { type: "reload" });

        // One set again once both have reloaded: a deleted import degrades its importer, the
        // file's return heals it.
        await client.closed();
        await android.closed();
        await bundle(server, "platform=ios&dev=true&hot=true");
        client = await Client.open(server);
        const boom = app.file("src/boom.ts"), saved = fs.readFileSync(boom, "utf8");
        fs.rmSync(boom);
        update = await client.next();
        assert.equal(update.type, "update");
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [app.file("small.ts")]);
        assert.deepEqual(update.body.deleted.length, 1);
        fs.writeFileSync(boom, saved);
        update = await client.next();
        assert.equal(update.type, "update");
        assert.deepEqual(update.body.added.map((m) => m.sourceURL), [boom]);

        // A syntax error sends the degraded module; the fix sends it again.
        const geometry = app.file("src/geometry.ts"), good = fs.readFileSync(geometry, "utf8");
        fs.writeFileSync(geometry, good + "\nexport const = ;\n");
        update = await client.next();
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [geometry]);
        fs.writeFileSync(geometry, good);
        update = await client.next();
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [geometry]);
        client.close();
    });

    it("never sends a client code of another platform or mode than it loaded", async () => {
        const web = app.file("src/platform.web.ts"), webText = fs.readFileSync(web, "utf8");
        let round = 0;
        const edit = () => fs.writeFileSync(web, webText.replace("web file", `web file ${++round}`));
        const webQuery = "platform=web&dev=true&hot=true", iosQuery = "platform=ios&dev=true&hot=true";
        // A web page that reloads as told: its socket closes, it loads its bundle and connects.
        const reloadPage = async (page, query = webQuery) => {
            await page.closed();
            await bundle(server, query);
            return Client.open(server);
        };
        const isUpdateOf = (update, file) => update.type === "update" && update.body.modified.some((m) => m.sourceURL === file);

        // An ios client that loaded once and stays idle, and a web page: every edit reloads, also
        // after the page has reloaded and loaded web code alone.
        await bundle(server, iosQuery);
        const ios = await Client.open(server);
        await bundle(server, webQuery);
        let page = await Client.open(server);
        for (let i = 0; i < 2; ++i) {
            edit();
            assert.deepEqual(await ios.next(), { type: "reload" }, `edit ${round}`);
            assert.deepEqual(await page.next(), { type: "reload" }, `edit ${round}`);
            page = await reloadPage(page);
        }
        // Once the ios client is gone, the web page gets updates again.
        await ios.closed();
        edit();
        let update = await page.next();
        assert.ok(isUpdateOf(update, web), JSON.stringify(update).slice(0, 300));

        // Two web pages of the same build share every update.
        await bundle(server, webQuery);
        const second = await Client.open(server);
        edit();
        update = await page.next();
        assert.ok(isUpdateOf(update, web));
        assert.deepEqual(await second.next(), update);
        await second.closed();

        // A connected ios client that loads its bundle again, after the web page: reload.
        const phone = await Client.open(server);
        await bundle(server, iosQuery);
        edit();
        assert.deepEqual(await page.next(), { type: "reload" });
        assert.deepEqual(await phone.next(), { type: "reload" });
        await phone.closed();
        await page.closed();
    });
});

// A syntax error in a module that imports others, then its fix: the error's update drops the
// imports from the graph, the fix's adds them back beside the mended module. A client that
// defines the added texts before the modified ones ends on the fixed text, with no error but the
// syntax error's own.
// The lines the server wrote to standard error since `from`, once `ready` holds for them.
async function stderrLines(server, from, ready) {
    for (let i = 0; i < 200; ++i) {
        const lines = server.stderr.slice(from).split("\n");
        if (ready(lines)) return lines;
        await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error(`not on standard error: ${server.stderr.slice(from)}`);
}

const labelText = (word) => `import { a } from "./parts/a";\nimport { b } from "./parts/b";\nexport const label = "${word} " + a + " " + b;\n`;

describe("hot after a syntax error", () => {
    let app, server;
    before(async () => {
        app = new App();
        app.write("hot.ts", `import { label } from "./src/label";\nconsole.log("label " + label);\nif (module.hot) module.hot.accept();\n`);
        app.write("src/label.ts", labelText("first"));
        app.write("src/parts/a.ts", `import { c } from "./c";\nexport const a = "a" + c;\n`);
        app.write("src/parts/b.ts", `import { c } from "./c";\nexport const b = "b" + c;\n`);
        app.write("src/parts/c.ts", `export const c = "c";\n`);
        server = await Server.start(app, { entry: "hot.ts" });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("applies the fix once in a client that defines added texts first", async () => {
        const runtime = new Runtime(await bundle(server));
        assert.deepEqual(runtime.lines, ["label first ac bc"]);
        const client = await Client.open(server);
        const label = app.file("src/label.ts");
        const parts = ["a", "b", "c"].map((n) => app.file(`src/parts/${n}.ts`));
        const degraded = `solvane: [parse error] ${label}`, mended = `solvane: [mended] ${label}`;
        for (const round of [1, 2]) {
            let from = server.stderr.length;
            app.write("src/label.ts", labelText("broken") + "export const = ;\n");
            let update = await client.next();
            assert.equal(update.type, "update");
            assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [label]);
            assert.equal(update.body.deleted.length, 3);
            // The degraded module throws its syntax error where it runs; the page keeps its text.
            assert.throws(() => runtime.apply(update));
            assert.equal(runtime.lines.at(-1), round === 1 ? "label first ac bc" : "label fixed 1 ac bc");
            // The terminal names the module once, with the reason and the failing line below it;
            // a bundle request of the same tree says nothing more.
            await bundle(server);
            const told = await stderrLines(server, from, (lines) => lines.includes(degraded));
            assert.equal(told.filter((l) => l === degraded).length, 1, told.join("\n"));
            const at = told.indexOf(degraded);
            assert.ok(told.slice(at + 1).some((l) => l.startsWith("      ") && l.includes("export const = ;")), told.join("\n"));
            assert.ok(!told.includes(mended));

            from = server.stderr.length;
            app.write("src/label.ts", labelText(`fixed ${round}`));
            update = await client.next();
            assert.equal(update.type, "update");
            assert.deepEqual(update.body.added.map((m) => m.sourceURL).sort(), parts);
            assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [label]);
            const before = runtime.lines.length;
            runtime.apply(update);
            assert.deepEqual(runtime.lines.slice(before), [`label fixed ${round} ac bc`]);
            const healed = await stderrLines(server, from, (lines) => lines.includes(mended));
            assert.equal(healed.filter((l) => l === mended).length, 1, healed.join("\n"));
            assert.ok(!healed.includes(degraded));
        }
        client.close();
    });
});

// A directory that changes the build environment and no source: the served bundle and hot
// clients follow it.
describe("hot after an option-only change", () => {
    let app, server;
    before(async () => {
        app = new App();
        app.write("root.ts", `console.log("root " + process.env.EXPO_ROUTER_APP_ROOT);\nif (module.hot) module.hot.accept();\n`);
        server = await Server.start(app, { entry: "root.ts" });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("serves the new environment and reloads hot clients when src/app appears and goes", async () => {
        assert.deepEqual(new Runtime(await bundle(server)).lines, [`root ${app.file("app")}`]);
        const client = await Client.open(server);
        for (const [change, root] of [[() => fs.mkdirSync(app.file("src/app")), "src/app"],
                                      [() => fs.rmdirSync(app.file("src/app")), "app"]]) {
            change();
            assert.deepEqual(await client.next(), { type: "reload" });
            assert.deepEqual(new Runtime(await bundle(server)).lines, [`root ${app.file(root)}`]);
        }
        client.close();
    });
});

// A transform cache inside the project: the entries the server writes signal nothing.
describe("hot with a cache inside the project", () => {
    let app, server;
    before(async () => {
        app = new App();
        setUp(app);
        server = await Server.start(app, { entry: "hot.ts", args: ["--cache-dir", "tcache"] });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    it("sends nothing for cache writes and one update for an edit", async () => {
        const client = await Client.open(server);
        await bundle(server);
        assert.ok(fs.readdirSync(app.file("tcache")).length > 0);
        await client.quiet(800);
        app.write("src/leaf.ts", `export const leaf = "cached";\n`);
        const update = await client.next();
        assert.deepEqual(update.body.modified.map((m) => m.sourceURL), [app.file("src/leaf.ts")]);
        await client.quiet(800);
        client.close();
    });
});

// After each edit the served bundle equals a fresh `solvane bundle` of the same tree.
describe("edit sequence", () => {
    let app, server;
    before(async () => {
        app = new App();
        setUp(app);
        app.write("src/Button.tsx", `export const Button = "button";\n`);
        app.write("src/lib/package.json", JSON.stringify({ name: "lib", main: "a.ts" }));
        app.write("src/lib/a.ts", `export const lib = "a";\n`);
        app.write("src/lib/b.ts", `export const lib = "b";\n`);
        app.write("src/dir/inner.ts", `export const inner = "inner";\n`);
        server = await Server.start(app, { entry: "hot.ts" });
    });
    after(async () => {
        await server.stop();
        removeApp(app);
    });

    const steps = [
        ["edit a module", (a) => a.write("src/hotvalue.ts", `export const value = 2;\n`)],
        ["add an import at the end", (a) => a.write("hot.ts", entry + `import { Button } from "./src/Button";\nconsole.log(Button);\n`)],
        ["add an import in the middle", (a) => a.write("hot.ts", `import { value } from "./src/hotvalue";\nimport { lib } from "./src/lib";\nimport { leaf } from "./src/leaf";\nimport { Button } from "./src/Button";\nimport { inner } from "./src/dir/inner";\nconsole.log(value, lib, leaf, Button, inner);\n`)],
        ["remove the last import of a file", (a) => a.write("src/leaf.ts", `export const leaf = 3;\n`)],
        ["create a file and import it", (a) => { a.write("src/made.ts", `export const made = 1;\n`); a.write("src/leaf.ts", `import { made } from "./made";\nexport const leaf = made;\n`); }],
        ["delete an imported file", (a) => fs.rmSync(a.file("src/made.ts"))],
        ["restore it", (a) => a.write("src/made.ts", `export const made = 4;\n`)],
        ["add a variant beside a module", (a) => a.write("src/Button.web.tsx", `export const Button = "web button";\n`)],
        ["edit a package.json main", (a) => a.write("src/lib/package.json", JSON.stringify({ name: "lib", main: "b.ts" }))],
        ["rename a directory", (a) => fs.renameSync(a.file("src/dir"), a.file("src/moved"))],
        ["bring it back", (a) => fs.renameSync(a.file("src/moved"), a.file("src/dir"))],
    ];

    it("serves what a fresh bundle command builds", async () => {
        await bundle(server);
        for (const [name, step] of steps) {
            step(app);
            const { stdout } = await run(exe, ["bundle", "--project-root", app.root, "--entry", "hot.ts", "--platform", "web",
                "--dev", "true", "--zoruz-refresh"], { cwd: app.root, maxBuffer: 1 << 26 });
            // The server rebuilds once the watcher's quiet period is over: until then it may still
            // serve the bundle of the tree before the step.
            let served = await bundle(server);
            for (let i = 0; i < 200 && served !== stdout; ++i) {
                await new Promise((r) => setTimeout(r, 50));
                served = await bundle(server);
            }
            assert.equal(served, stdout, name);
        }
    });
});
