// Shared pieces of the server suites: a temporary copy of the fixture app with a stub Expo tool,
// a `solvane serve` child on a free port, and curl / raw-socket requests against it.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const exe = process.env.SOLVANE_EXE;
export const sourceDir = process.env.SOLVANE_SOURCE_DIR;
export const corpus = path.join(sourceDir, "tests/corpus/node_modules");
export const fixtures = path.join(sourceDir, "tests/e2e/fixtures");

// The config the stub Expo tool prints (one JSON line) unless a test writes another.
export const expoConfig = { name: "e2e", slug: "e2e-app", sdkVersion: "50.0.0", icon: "./assets/logo.png" };

// A small entry that needs no npm package: two app modules and a platform file.
// `smallExplode` throws from another module, for symbolication.
export const smallEntry = `import { area, Shape } from "./src/geometry";
import { platformName } from "./src/platform";
import { explode } from "./src/boom";
console.log("small: " + platformName() + " " + area({ kind: Shape.Square, size: 3 }));
globalThis.smallExplode = () => explode(1);
`;
const boomModule = `export function explode(depth: number): never {
    const message = "boom " + depth;
    throw new Error(message);
}
`;

const stubExpo = `#!/bin/sh
here="$(cd "$(dirname "$0")/../.." && pwd)"
echo "$*" >> "$here/expo-runs.log"
if [ -f "$here/expo-mode" ]; then mode="$(cat "$here/expo-mode")"; else mode=ok; fi
case "$mode" in
  notice) echo "Some notice"; cat "$here/expo-config.json" ;;
  fail) cat "$here/expo-config.json"; exit 1 ;;
  *) cat "$here/expo-config.json"; echo ;;
esac
`;

export class App {
    // `sub`: the project's directory below the temporary root (a workspace package).
    constructor({ sub = "", full = false } = {}) {
        this.top = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "solvane-serve-")));
        this.root = sub ? path.join(this.top, sub) : this.top;
        fs.cpSync(path.join(fixtures, "app"), this.root, { recursive: true });
        const modules = path.join(this.root, "node_modules");
        fs.mkdirSync(path.join(modules, "@zoruz-native"), { recursive: true });
        fs.mkdirSync(path.join(modules, ".bin"), { recursive: true });
        const links = {
            zoruz: path.join(fixtures, "packages/zoruz"),
            "zoruz-native": path.join(fixtures, "packages/zoruz-native"),
            "zoruz-native-web": path.join(fixtures, "packages/zoruz-native-web"),
            "@zoruz-native/assets-registry": path.join(fixtures, "packages/assets-registry"),
        };
        if (full) for (const name of ["lodash-es", "date-fns", "rxjs", "three", "zod", "d3"]) links[name] = path.join(corpus, name);
        for (const [name, target] of Object.entries(links)) fs.symlinkSync(target, path.join(modules, name));
        fs.writeFileSync(path.join(modules, ".bin/expo"), stubExpo, { mode: 0o755 });
        this.write("expo-config.json", JSON.stringify(expoConfig));
        this.write("small.ts", smallEntry);
        this.write("src/boom.ts", boomModule);
    }
    file(rel) { return path.join(this.root, rel); }
    write(rel, text) {
        fs.mkdirSync(path.dirname(this.file(rel)), { recursive: true });
        fs.writeFileSync(this.file(rel), text);
    }
    expoRuns() {
        const log = this.file("expo-runs.log");
        return fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
    }
    // The real hermesc behind a wrapper that logs its arguments to hermesc.log.
    installHermesc() {
        const real = path.join(corpus, "hermes-compiler/hermesc/linux64-bin/hermesc");
        const dir = this.file("node_modules/hermes-compiler/hermesc/linux64-bin");
        fs.mkdirSync(dir, { recursive: true });
        fs.writeFileSync(path.join(dir, "hermesc"),
            `#!/bin/sh\necho "$*" >> "${this.file("hermesc.log")}"\nexec "${real}" "$@"\n`, { mode: 0o755 });
    }
    hermescRuns() {
        const log = this.file("hermesc.log");
        return fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
    }
    remove() { fs.rmSync(this.top, { recursive: true, force: true }); }
}

// A port free on both loopback addresses right now.
export async function freePort() {
    for (;;) {
        const port = await new Promise((resolve, reject) => {
            const server = net.createServer();
            server.once("error", reject);
            server.listen(0, "127.0.0.1", () => {
                const { port } = server.address();
                server.close(() => resolve(port));
            });
        });
        const v6free = await new Promise((resolve) => {
            const server = net.createServer();
            server.once("error", () => resolve(false));
            server.listen(port, "::1", () => server.close(() => resolve(true)));
        });
        if (v6free) return port;
    }
}

export class Server {
    // `wrap`: a command and its arguments that run the server (e.g. with fewer privileges).
    static async start(app, { args = [], env = {}, entry = "small.ts", port, wait = true, cwd, wrap = [] } = {}) {
        const server = new Server();
        server.port = port ?? await freePort();
        server.stderr = "";
        const command = [...wrap, exe, "serve", "--project-root", app.root, "--entry", entry, "--port", String(server.port), ...args];
        server.proc = spawn(command[0], command.slice(1), {
            cwd: cwd ?? app.root,
            env: { ...process.env, ...env },
            stdio: ["ignore", "ignore", "pipe"],
        });
        server.proc.stderr.setEncoding("utf8");
        server.proc.stderr.on("data", (chunk) => { server.stderr += chunk; });
        server.exited = new Promise((resolve) => server.proc.on("exit", (code, signal) => resolve({ code, signal })));
        if (wait) await server.ready();
        return server;
    }
    get base() { return `http://127.0.0.1:${this.port}`; }
    async ready() {
        for (let i = 0; i < 600; ++i) {
            const ok = await new Promise((resolve) => {
                const socket = net.connect(this.port, "127.0.0.1", () => { socket.destroy(); resolve(true); });
                socket.on("error", () => resolve(false));
            });
            if (ok) return;
            if (this.proc.exitCode !== null) throw new Error(`server exited: ${this.stderr}`);
            await new Promise((r) => setTimeout(r, 100));
        }
        throw new Error("server did not start");
    }
    // Log lines written since `from` (an offset into stderr).
    logLines(from = 0) { return this.stderr.slice(from).split("\n").filter((l) => l.startsWith("[solvane] ")); }
    async waitForLog(pattern, from = 0) {
        for (let i = 0; i < 200; ++i) {
            const line = this.logLines(from).find((l) => pattern.test(l));
            if (line) return line;
            await new Promise((r) => setTimeout(r, 25));
        }
        throw new Error(`no log line like ${pattern} in ${this.stderr.slice(from)}`);
    }
    async stop() {
        if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill("SIGKILL");
        await this.exited;
    }
}

// One request through curl: status, headers in order (names lower-cased) and body bytes.
export async function curl(url, { method, headers = [], data, dataFile, extra = [] } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-curl-"));
    const head = path.join(dir, "head"), body = path.join(dir, "body");
    const args = ["-sS", "--http1.1", "-D", head, "-o", body, "-w", "%{http_code}"];
    if (method) args.push("-X", method);
    for (const h of headers) args.push("-H", h);
    if (data !== undefined) args.push("--data-binary", data);
    if (dataFile !== undefined) args.push("--data-binary", "@" + dataFile);
    args.push(...extra, url);
    try {
        const { stdout } = await run("curl", args, { maxBuffer: 1 << 26 });
        const lines = fs.readFileSync(head, "latin1").split("\r\n").filter(Boolean);
        const statusLine = lines.shift();
        return {
            status: Number(stdout),
            statusLine,
            headers: lines.map((l) => { const i = l.indexOf(":"); return [l.slice(0, i).toLowerCase(), l.slice(i + 1).trim()]; }),
            body: fs.readFileSync(body),
            header(name) { const h = this.headers.find(([n]) => n === name); return h ? h[1] : undefined; },
        };
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// Raw bytes to the port; everything the server sends back until it closes or `ms` pass.
export function rawRequest(port, bytes, ms = 3000) {
    return new Promise((resolve) => {
        const chunks = [];
        const socket = net.connect(port, "127.0.0.1", () => socket.write(bytes));
        const done = (closed) => { clearTimeout(timer); socket.destroy(); resolve({ text: Buffer.concat(chunks).toString("latin1"), closed }); };
        const timer = setTimeout(() => done(false), ms);
        socket.on("data", (d) => chunks.push(d));
        socket.on("end", () => done(true));
        socket.on("error", () => done(true));
    });
}

// A GET of a target too long for curl's argument list; status and body bytes.
export async function rawGet(port, target) {
    const chunks = [];
    await new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1", () =>
            socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`));
        socket.on("data", (d) => chunks.push(d));
        socket.on("close", resolve);
        socket.on("error", resolve);
    });
    const all = Buffer.concat(chunks);
    const split = all.indexOf("\r\n\r\n");
    return { status: Number(all.subarray(9, 12).toString()), body: all.subarray(split + 4) };
}

// Runs a bundle under Node and gives its stdout and stderr.
export async function runBundle(code, name = "bundle.js") {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-run-"));
    const file = path.join(dir, name);
    fs.writeFileSync(file, code);
    try {
        const { stdout, stderr } = await run(process.execPath, [file], { env: { ...process.env, NODE_ENV: "" } });
        return { stdout, stderr, file };
    } catch (e) {
        return { stdout: e.stdout, stderr: e.stderr, file, failed: true };
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}
