// A small, deterministic browser for the library hooks: window and document with event
// listeners, storage, media queries, observers, timers that run only when flushed, and a clock
// that only the timers move. Everything the hooks ask of it is logged, and each step of the
// harness takes the log.
export function makeEnvironment() {
    const log = [];
    const listeners = new Map();
    const timers = [];
    let nextTimer = 1;
    let time = 1000;
    const listen = (owner) => ({
        addEventListener(type, fn) {
            log.push(`${owner}.add ${type}`);
            const key = `${owner}:${type}`;
            if (!listeners.has(key)) listeners.set(key, []);
            listeners.get(key).push(fn);
        },
        removeEventListener(type, fn) {
            log.push(`${owner}.remove ${type}`);
            const list = listeners.get(`${owner}:${type}`) || [];
            const i = list.indexOf(fn);
            if (i >= 0) list.splice(i, 1);
        },
        dispatchEvent(event) {
            log.push(`${owner}.dispatch ${event.type}`);
            for (const fn of [...(listeners.get(`${owner}:${event.type}`) || [])]) fn(event);
            return true;
        },
    });
    const element = (name) => ({
        isFakeElement: true,
        name,
        style: {},
        ...listen(`element ${name}`),
        contains: (other) => other && other.name === name,
        getBoundingClientRect: () => ({ width: 10, height: 20, top: 0, left: 0, right: 10, bottom: 20, x: 0, y: 0 }),
        setAttribute: (key, value) => log.push(`element ${name} ${key}=${value}`),
        getAttribute: () => null,
        appendChild: (child) => log.push(`append ${child.name}`),
        querySelector: () => null,
        querySelectorAll: () => [],
        focus: () => log.push(`focus ${name}`),
    });
    const storage = (owner) => {
        const data = new Map();
        return {
            getItem: (key) => (data.has(key) ? data.get(key) : null),
            setItem: (key, value) => {
                log.push(`${owner}.set ${key}=${value}`);
                data.set(key, String(value));
            },
            removeItem: (key) => {
                log.push(`${owner}.remove ${key}`);
                data.delete(key);
            },
            clear: () => data.clear(),
            key: (i) => [...data.keys()][i] ?? null,
            get length() {
                return data.size;
            },
        };
    };
    const addTimer = (fn, delay, repeat) => {
        const id = nextTimer++;
        timers.push({ id, fn, delay: Number(delay) || 0, repeat });
        return id;
    };
    const clearTimer = (id) => {
        const i = timers.findIndex((t) => t.id === id);
        if (i >= 0) timers.splice(i, 1);
    };
    class Observer {
        constructor(callback) {
            this.callback = callback;
        }
        observe(target) {
            log.push(`observe ${target && target.name}`);
        }
        unobserve() {}
        disconnect() {
            log.push("disconnect");
        }
        takeRecords() {
            return [];
        }
    }
    const documentElement = element("html");
    const body = element("body");
    let title = "";
    const documentObject = {
        ...listen("document"),
        documentElement,
        body,
        head: element("head"),
        visibilityState: "visible",
        hidden: false,
        activeElement: null,
        get title() {
            return title;
        },
        set title(value) {
            log.push(`title ${value}`);
            title = value;
        },
        createElement: (tag) => element(tag),
        querySelector: () => null,
        querySelectorAll: () => [],
        getElementById: () => null,
    };
    const location = { hash: "", href: "http://localhost/", pathname: "/", search: "" };
    const history = { replaceState: (_s, _t, url) => log.push(`replaceState ${url}`), pushState: (_s, _t, url) => log.push(`pushState ${url}`) };
    const navigator = {
        language: "en-GB",
        languages: ["en-GB"],
        onLine: true,
        userAgent: "differential",
        clipboard: { writeText: (text) => (log.push(`clipboard ${text}`), Promise.resolve()) },
    };
    const windowObject = {
        ...listen("window"),
        innerWidth: 800,
        innerHeight: 600,
        scrollX: 0,
        scrollY: 0,
        pageXOffset: 0,
        pageYOffset: 0,
        devicePixelRatio: 1,
        scrollTo: (options) => log.push(`scrollTo ${JSON.stringify(options)}`),
        matchMedia: (query) => ({
            matches: query.includes("min-width"),
            media: query,
            addEventListener: (type) => log.push(`media.add ${query} ${type}`),
            removeEventListener: (type) => log.push(`media.remove ${query} ${type}`),
            addListener: () => log.push(`media.addListener ${query}`),
            removeListener: () => log.push(`media.removeListener ${query}`),
        }),
        getComputedStyle: () => ({ getPropertyValue: () => "", overflow: "visible" }),
        localStorage: storage("localStorage"),
        sessionStorage: storage("sessionStorage"),
        requestAnimationFrame: (fn) => addTimer(() => fn(time), 16, false),
        cancelAnimationFrame: clearTimer,
        setTimeout: (fn, delay, ...args) => addTimer(() => fn(...args), delay, false),
        clearTimeout: clearTimer,
        setInterval: (fn, delay, ...args) => addTimer(() => fn(...args), delay, true),
        clearInterval: clearTimer,
        document: documentObject,
        location,
        history,
        navigator,
        screen: { orientation: { angle: 0, type: "landscape-primary", addEventListener() {}, removeEventListener() {} } },
        ResizeObserver: Observer,
        IntersectionObserver: Observer,
        MutationObserver: Observer,
        Event: class { constructor(type, init = {}) { this.type = type; Object.assign(this, init); } },
        StorageEvent: class { constructor(type, init = {}) { this.type = type; Object.assign(this, init); } },
        CustomEvent: class { constructor(type, init = {}) { this.type = type; this.detail = init.detail; } },
        performance: { now: () => time },
        testEnvironment: {
            log,
            element,
            now: () => time,
            // The log since the last take.
            take: () => log.splice(0),
            // Dispatches an event of `type` to the window's and the document's listeners.
            fire(type) {
                log.push(`fire ${type}`);
                const event = { type, target: element("outside"), key: "a", preventDefault() {}, stopPropagation() {} };
                for (const owner of ["window", "document"])
                    for (const fn of [...(listeners.get(`${owner}:${type}`) || [])]) fn(event);
            },
            // Runs the timers due within the next second, in order of when they are due; an
            // interval runs at most a few times.
            flush() {
                let runs = 0;
                const start = time;
                while (timers.length && runs < 20) {
                    timers.sort((x, y) => x.delay - y.delay || x.id - y.id);
                    const timer = timers.shift();
                    time = Math.max(time, start + timer.delay);
                    if (time - start > 1000) break;
                    runs++;
                    if (timer.repeat) timers.push({ ...timer, delay: timer.delay + (time - start) + 1 });
                    timer.fn();
                }
                log.push(`flushed ${runs}`);
            },
        },
    };
    return windowObject;
}
