// Drives hooks of real libraries (copied into lib/ with their UI-library imports rewritten) as an
// application would: each row's hook is called by a host component with arguments made from the
// props, over the steps mount, equal props, changed props, calls of the setters and handlers it
// returns, timers run, and unmount. `runRow` returns what each step showed, as JSON text, for
// the builds to be compared. The host is not a component name the compiler picks up, so only the
// libraries' own functions are compiled.
import { createElement, createRoot } from "zoruz";
import * as U from "./lib/usehooks/index.js";
import { useCounter } from "./lib/mantine/use-counter/use-counter.mjs";
import { useToggle } from "./lib/mantine/use-toggle/use-toggle.mjs";
import { useDisclosure } from "./lib/mantine/use-disclosure/use-disclosure.mjs";
import { useListState } from "./lib/mantine/use-list-state/use-list-state.mjs";
import { useQueue } from "./lib/mantine/use-queue/use-queue.mjs";
import { useSet } from "./lib/mantine/use-set/use-set.mjs";
import { useMap } from "./lib/mantine/use-map/use-map.mjs";
import { usePrevious } from "./lib/mantine/use-previous/use-previous.mjs";
import { useDebouncedValue } from "./lib/mantine/use-debounced-value/use-debounced-value.mjs";
import { useDebouncedState } from "./lib/mantine/use-debounced-state/use-debounced-state.mjs";
import { useDebouncedCallback } from "./lib/mantine/use-debounced-callback/use-debounced-callback.mjs";
import { useUncontrolled } from "./lib/mantine/use-uncontrolled/use-uncontrolled.mjs";
import { useInputState } from "./lib/mantine/use-input-state/use-input-state.mjs";
import { useValidatedState } from "./lib/mantine/use-validated-state/use-validated-state.mjs";
import { usePagination } from "./lib/mantine/use-pagination/use-pagination.mjs";
import { useDidUpdate } from "./lib/mantine/use-did-update/use-did-update.mjs";
import { useForceUpdate } from "./lib/mantine/use-force-update/use-force-update.mjs";
import { useInterval } from "./lib/mantine/use-interval/use-interval.mjs";
import { useTimeout } from "./lib/mantine/use-timeout/use-timeout.mjs";
import { useDocumentTitle } from "./lib/mantine/use-document-title/use-document-title.mjs";
import { useLocalStorage } from "./lib/mantine/use-local-storage/use-local-storage.mjs";
import { useWindowEvent } from "./lib/mantine/use-window-event/use-window-event.mjs";
import { useMediaQuery } from "./lib/mantine/use-media-query/use-media-query.mjs";
import { useHover } from "./lib/mantine/use-hover/use-hover.mjs";
import { useClickOutside } from "./lib/mantine/use-click-outside/use-click-outside.mjs";
import { useMergedRef } from "./lib/mantine/use-merged-ref/use-merged-ref.mjs";
import { useStateHistory } from "./lib/mantine/use-state-history/use-state-history.mjs";
import { useThrottledValue } from "./lib/mantine/use-throttled-value/use-throttled-value.mjs";
import { useMounted } from "./lib/mantine/use-mounted/use-mounted.mjs";
import { useIsFirstRender } from "./lib/mantine/use-is-first-render/use-is-first-render.mjs";
import { useWindowScroll } from "./lib/mantine/use-window-scroll/use-window-scroll.mjs";
import { useViewportSize } from "./lib/mantine/use-viewport-size/use-viewport-size.mjs";
import { useSetState } from "./lib/mantine/use-set-state/use-set-state.mjs";
import { useShallowEffect } from "./lib/mantine/use-shallow-effect/use-shallow-effect.mjs";
import { useCountdown } from "./lib/mantine/use-countdown/use-countdown.mjs";
import { useNetwork } from "./lib/mantine/use-network/use-network.mjs";
import { useIdle } from "./lib/mantine/use-idle/use-idle.mjs";
import { useHash } from "./lib/mantine/use-hash/use-hash.mjs";
import { useThrottledState } from "./lib/mantine/use-throttled-state/use-throttled-state.mjs";
import { useThrottledCallback } from "./lib/mantine/use-throttled-callback/use-throttled-callback.mjs";
import { useSelection } from "./lib/mantine/use-selection/use-selection.mjs";
import { useColorScheme } from "./lib/mantine/use-color-scheme/use-color-scheme.mjs";

const env = () => globalThis.testEnvironment;
const log = (line) => env().log.push(line);
const effectOf = (name) => () => log(`effect ${name}`);

// Each row: a name, the hook, its arguments from the props, the props of the first render and of
// the change, and the calls to make on what it returned (each a function of the result).
const rows = [
    // @uidotdev/usehooks
    { name: "U.useCounter", hook: U.useCounter, args: (p) => [p.n, { min: 0, max: 10 }], first: { n: 2 }, changed: { n: 3 },
      calls: [(r) => r[1].increment(), (r) => r[1].decrement(), (r) => r[1].set(9), (r) => r[1].set(20), (r) => r[1].reset()] },
    { name: "U.useDebounce", hook: U.useDebounce, args: (p) => [p.text, 100], first: { text: "a" }, changed: { text: "ab" }, calls: [] },
    { name: "U.useDefault", hook: U.useDefault, args: (p) => [p.value, "fallback"], first: { value: "x" }, changed: { value: null },
      calls: [(r) => r[1](null), (r) => r[1]("y")] },
    { name: "U.useDocumentTitle", hook: U.useDocumentTitle, args: (p) => [p.title], first: { title: "one" }, changed: { title: "two" }, calls: [] },
    { name: "U.useHistoryState", hook: U.useHistoryState, args: (p) => [{ count: p.n }], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r.set({ count: 5 }), (r) => r.set({ count: 6 }), (r) => r.undo(), (r) => r.redo(), (r) => r.undo(), (r) => r.clear()] },
    { name: "U.useIsFirstRender", hook: U.useIsFirstRender, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "U.useList", hook: U.useList, args: (p) => [p.list], first: { list: [1, 2] }, changed: { list: [3] },
      calls: [(r) => r[1].push(4), (r) => r[1].insertAt(0, 9), (r) => r[1].updateAt(1, 7), (r) => r[1].removeAt(0), (r) => r[1].clear(), (r) => r[1].set([5, 6])] },
    { name: "U.useMap", hook: U.useMap, args: (p) => [[["a", p.n]]], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r.set("b", 2), (r) => r.delete("a"), (r) => r.clear()] },
    { name: "U.useObjectState", hook: U.useObjectState, args: (p) => [{ a: p.n, b: "x" }], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1]({ b: "y" }), (r) => r[1]((s) => ({ a: s.a + 1 })), (r) => r[1]("ignored")] },
    { name: "U.usePrevious", hook: U.usePrevious, args: (p) => [p.n], first: { n: 1 }, changed: { n: 5 }, calls: [] },
    { name: "U.useQueue", hook: U.useQueue, args: (p) => [p.list], first: { list: [1] }, changed: { list: [2, 3] },
      calls: [(r) => r.add(7), (r) => r.add(8), (r) => r.remove(), (r) => r.clear()] },
    { name: "U.useRenderCount", hook: U.useRenderCount, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "U.useSet", hook: U.useSet, args: (p) => [p.list], first: { list: [1, 2] }, changed: { list: [3] },
      calls: [(r) => r.add(5), (r) => r.delete(1), (r) => r.clear()] },
    { name: "U.useThrottle", hook: U.useThrottle, args: (p) => [p.n, 200], first: { n: 1 }, changed: { n: 2 }, calls: [] },
    { name: "U.useToggle", hook: U.useToggle, args: (p) => [p.on], first: { on: false }, changed: { on: true },
      calls: [(r) => r[1](), (r) => r[1](true), (r) => r[1]("not a boolean"), (r) => r[1]()] },
    { name: "U.useLocalStorage", hook: U.useLocalStorage, args: (p) => [`key-${p.k}`, { v: 1 }], first: { k: "a" }, changed: { k: "b" },
      calls: [(r) => r[1]({ v: 2 }), (r) => r[1]((old) => ({ v: old.v + 1 })), (r) => r[1](null)] },
    { name: "U.useSessionStorage", hook: U.useSessionStorage, args: (p) => ["session", p.n], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1](5)] },
    { name: "U.useWindowSize", hook: U.useWindowSize, args: () => [], first: {}, changed: { x: 1 }, calls: [() => env().fire("resize")] },
    { name: "U.useMediaQuery", hook: U.useMediaQuery, args: (p) => [p.query], first: { query: "(min-width: 1px)" }, changed: { query: "print" }, calls: [] },
    { name: "U.useWindowScroll", hook: U.useWindowScroll, args: () => [], first: {}, changed: { x: 1 },
      calls: [() => env().fire("scroll"), (r) => r[1]({ top: 40, left: 0 })] },
    { name: "U.useNetworkState", hook: U.useNetworkState, args: () => [], first: {}, changed: { x: 1 }, calls: [() => env().fire("online")] },
    { name: "U.useVisibilityChange", hook: U.useVisibilityChange, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "U.useIdle", hook: U.useIdle, args: (p) => [p.ms], first: { ms: 50 }, changed: { ms: 80 }, calls: [() => env().fire("mousemove")] },
    { name: "U.useIsClient", hook: U.useIsClient, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "U.useHover", hook: U.useHover, args: () => [], first: {}, changed: { x: 1 }, calls: [(r) => r[0](env().element("hovered"))] },
    { name: "U.useClickAway", hook: U.useClickAway, args: (p) => [effectOf(`click away ${p.n}`)], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => { r.current = env().element("inside"); }, () => env().fire("mousedown")] },
    { name: "U.useLongPress", hook: U.useLongPress, args: (p) => [effectOf(`long ${p.n}`), { threshold: 100 }], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r.onMouseDown({ type: "mousedown", target: {} }), (r) => r.onMouseUp({ type: "mouseup" })] },
    { name: "U.useFavicon", hook: U.useFavicon, args: (p) => [p.url], first: { url: "/a.ico" }, changed: { url: "/b.ico" }, calls: [] },
    { name: "U.useLockBodyScroll", hook: U.useLockBodyScroll, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "U.useCopyToClipboard", hook: U.useCopyToClipboard, args: () => [], first: {}, changed: { x: 1 }, calls: [(r) => r[1]("text")] },
    // @mantine/hooks
    { name: "M.useCounter", hook: useCounter, args: (p) => [p.n, { min: 0, max: 5 }], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1].increment(), (r) => r[1].increment(), (r) => r[1].decrement(), (r) => r[1].set(9), (r) => r[1].reset()] },
    { name: "M.useToggle", hook: useToggle, args: (p) => [p.options], first: { options: ["a", "b", "c"] }, changed: { options: ["a", "b", "c"] },
      calls: [(r) => r[1](), (r) => r[1](), (r) => r[1]("a")] },
    { name: "M.useDisclosure", hook: useDisclosure, args: (p) => [p.open, { onOpen: effectOf("open"), onClose: effectOf("close") }],
      first: { open: false }, changed: { open: true }, calls: [(r) => r[1].open(), (r) => r[1].toggle(), (r) => r[1].close(), (r) => r[1].close()] },
    { name: "M.useListState", hook: useListState, args: (p) => [p.list], first: { list: [1, 2, 3] }, changed: { list: [4] },
      calls: [(r) => r[1].append(5), (r) => r[1].prepend(0), (r) => r[1].reorder({ from: 0, to: 2 }), (r) => r[1].remove(1),
              (r) => r[1].setItem(0, 8), (r) => r[1].filter((x) => x > 1), (r) => r[1].apply((x) => x * 2)] },
    { name: "M.useQueue", hook: useQueue, args: (p) => [{ initialValues: p.list, limit: 2 }], first: { list: [1, 2, 3] }, changed: { list: [4] },
      calls: [(r) => r.add(7, 8), (r) => r.update((q) => q.filter((x) => x !== 3)), (r) => r.cleanQueue()] },
    { name: "M.useSet", hook: useSet, args: (p) => [p.list], first: { list: [1, 2] }, changed: { list: [9] },
      calls: [(r) => r.add(3), (r) => r.delete(1), (r) => r.clear()] },
    { name: "M.useMap", hook: useMap, args: (p) => [[["a", p.n]]], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r.set("b", 3), (r) => r.delete("a"), (r) => r.clear()] },
    { name: "M.usePrevious", hook: usePrevious, args: (p) => [p.n], first: { n: 1 }, changed: { n: 7 }, calls: [] },
    { name: "M.useDebouncedValue", hook: useDebouncedValue, args: (p) => [p.text, 100], first: { text: "a" }, changed: { text: "b" },
      calls: [(r) => r[1].cancel?.()] },
    { name: "M.useDebouncedState", hook: useDebouncedState, args: (p) => [p.n, 100], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1](5), (r) => r[1](6)] },
    { name: "M.useDebouncedCallback", hook: useDebouncedCallback, args: (p) => [(v) => log(`debounced ${p.n} ${v}`), 100], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r("x"), (r) => r("y"), (r) => r.flush?.()] },
    { name: "M.useUncontrolled", hook: useUncontrolled, args: (p) => [{ value: p.value, defaultValue: "d", finalValue: "f", onChange: (v) => log(`changed ${v}`) }],
      first: { value: undefined }, changed: { value: "controlled" }, calls: [(r) => r[1]("typed")] },
    { name: "M.useInputState", hook: useInputState, args: (p) => [p.text], first: { text: "a" }, changed: { text: "b" },
      calls: [(r) => r[1]({ currentTarget: { type: "text", value: "typed" } }), (r) => r[1]("plain")] },
    { name: "M.useValidatedState", hook: useValidatedState, args: (p) => [p.text, (v) => v.length > p.min], first: { text: "abc", min: 2 }, changed: { text: "abc", min: 5 },
      calls: [(r) => r[1]("a"), (r) => r[1]("abcdef")] },
    { name: "M.usePagination", hook: usePagination, args: (p) => [{ total: p.total, siblings: 1, initialPage: 2, onChange: (v) => log(`page ${v}`) }],
      first: { total: 10 }, changed: { total: 20 }, calls: [(r) => r.next(), (r) => r.setPage(7), (r) => r.last(), (r) => r.previous(), (r) => r.first()] },
    { name: "M.useDidUpdate", hook: useDidUpdate, args: (p) => [() => log(`did update ${p.n}`), [p.n]], first: { n: 1 }, changed: { n: 2 }, calls: [] },
    { name: "M.useForceUpdate", hook: useForceUpdate, args: () => [], first: {}, changed: { x: 1 }, calls: [(r) => r()] },
    { name: "M.useInterval", hook: useInterval, args: (p) => [() => log(`tick ${p.n}`), 50], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r.start(), () => env().flush(), (r) => r.toggle(), (r) => r.stop()] },
    { name: "M.useTimeout", hook: useTimeout, args: (p) => [() => log(`timeout ${p.n}`), 50], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r.start(), () => env().flush(), (r) => r.start(), (r) => r.clear()] },
    { name: "M.useDocumentTitle", hook: useDocumentTitle, args: (p) => [p.title], first: { title: "one" }, changed: { title: "two" }, calls: [] },
    { name: "M.useLocalStorage", hook: useLocalStorage, args: (p) => [{ key: `m-${p.k}`, defaultValue: "light" }], first: { k: "a" }, changed: { k: "b" },
      calls: [(r) => r[1]("dark"), (r) => r[1]((v) => `${v}!`), (r) => r[2]()] },
    { name: "M.useWindowEvent", hook: useWindowEvent, args: (p) => ["keydown", () => log(`key ${p.n}`)], first: { n: 1 }, changed: { n: 2 },
      calls: [() => env().fire("keydown")] },
    { name: "M.useMediaQuery", hook: useMediaQuery, args: (p) => [p.query, false], first: { query: "(min-width: 1px)" }, changed: { query: "print" }, calls: [] },
    { name: "M.useHover", hook: useHover, args: () => [], first: {}, changed: { x: 1 }, calls: [(r) => r.ref(env().element("hovered"))] },
    { name: "M.useClickOutside", hook: useClickOutside, args: (p) => [() => log(`outside ${p.n}`)], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r(env().element("inside")), () => env().fire("mousedown")] },
    { name: "M.useMergedRef", hook: useMergedRef, args: (p) => [p.first ? { current: null } : null, (node) => log(`ref ${node && node.name}`)],
      first: { first: true }, changed: { first: false }, calls: [(r) => r(env().element("node"))] },
    { name: "M.useStateHistory", hook: useStateHistory, args: (p) => [p.n], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1].set(5), (r) => r[1].set(6), (r) => r[1].back(), (r) => r[1].forward(), (r) => r[1].reset()] },
    { name: "M.useThrottledValue", hook: useThrottledValue, args: (p) => [p.n, 100], first: { n: 1 }, changed: { n: 2 }, calls: [] },
    { name: "M.useMounted", hook: useMounted, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "M.useIsFirstRender", hook: useIsFirstRender, args: () => [], first: {}, changed: { x: 1 }, calls: [] },
    { name: "M.useWindowScroll", hook: useWindowScroll, args: () => [], first: {}, changed: { x: 1 },
      calls: [() => env().fire("scroll"), (r) => r[1]({ y: 30 })] },
    { name: "M.useViewportSize", hook: useViewportSize, args: () => [], first: {}, changed: { x: 1 }, calls: [() => env().fire("resize")] },
    { name: "M.useSetState", hook: useSetState, args: (p) => [{ a: p.n, b: "x" }], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1]({ b: "y" }), (r) => r[1]((s) => ({ a: s.a + 1 }))] },
    { name: "M.useShallowEffect", hook: useShallowEffect, args: (p) => [() => log(`shallow ${p.n}`), [{ n: p.n }]], first: { n: 1 }, changed: { n: 2 }, calls: [] },
    { name: "M.useCountdown", hook: useCountdown, args: (p) => [{ seconds: p.s, autoStart: false, onEnd: effectOf("end") }], first: { s: 2 }, changed: { s: 3 },
      calls: [(r) => r.start?.(), () => env().flush(), () => env().flush(), (r) => r.reset?.()] },
    { name: "M.useNetwork", hook: useNetwork, args: () => [], first: {}, changed: { x: 1 }, calls: [() => env().fire("offline")] },
    { name: "M.useIdle", hook: useIdle, args: (p) => [p.ms], first: { ms: 50 }, changed: { ms: 80 }, calls: [() => env().flush(), () => env().fire("keypress")] },
    { name: "M.useHash", hook: useHash, args: () => [], first: {}, changed: { x: 1 }, calls: [(r) => r[1]("section"), () => env().fire("hashchange")] },
    { name: "M.useThrottledState", hook: useThrottledState, args: (p) => [p.n, 100], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r[1](5), (r) => r[1](6), () => env().flush()] },
    { name: "M.useThrottledCallback", hook: useThrottledCallback, args: (p) => [(v) => log(`throttled ${p.n} ${v}`), 100], first: { n: 1 }, changed: { n: 2 },
      calls: [(r) => r("x"), (r) => r("y"), () => env().flush()] },
    { name: "M.useSelection", hook: useSelection, args: (p) => [{ data: p.data, defaultSelection: [p.data[0]] }], first: { data: [1, 2, 3] }, changed: { data: [3, 4] },
      calls: [(r) => r[1].select(2), (r) => r[1].toggle(1), (r) => r[1].setSelection([3]), (r) => r[1].resetSelection()] },
    { name: "M.useColorScheme", hook: useColorScheme, args: () => ["light"], first: {}, changed: { x: 1 }, calls: [] },
];

// A value as plain data: functions become a marker, Maps and Sets their entries.
function plain(value, seen = new Set()) {
    if (typeof value === "function") return "[function]";
    if (typeof value === "symbol" || typeof value === "bigint") return String(value);
    if (value === undefined) return "[undefined]";
    if (value === null || typeof value !== "object") return value;
    if (seen.has(value)) return "[cycle]";
    seen.add(value);
    try {
        if (Array.isArray(value)) return value.map((item) => plain(item, seen));
        if (value instanceof Map) return { map: plain([...value.entries()], seen) };
        if (value instanceof Set) return { set: plain([...value.values()], seen) };
        if (value.isFakeElement) return `[element ${value.name}]`;
        return Object.fromEntries(Object.keys(value).map((key) => [key, plain(value[key], seen)]));
    } finally {
        seen.delete(value);
    }
}

let latest;

// Not a component name: the compiler leaves the host as written.
function host({ row, p }) {
    latest = row.hook(...row.args(p));
    return createElement("output", { value: latest });
}

export const names = rows.map((row) => row.name);

// Runs the row named `name`; `named` keeps instance names in the effect log (minified builds
// name the host apart).
export function runRow(name, named) {
    const row = rows.find((r) => r.name === name);
    const root = createRoot();
    const shots = [];
    const snap = (label) =>
        shots.push(JSON.stringify({
            label,
            tree: plain(root.tree),
            effects: named ? [...root.log] : root.log.map((line) => line.replace(/ \S+#/, " #")),
            environment: env().take(),
        }));
    const render = (p) => root.render(createElement(host, { row, p }));
    try {
        render({ ...row.first });
        snap("mount");
        render({ ...row.first });
        snap("equal props");
        render({ ...row.first, ...row.changed });
        snap("changed props");
        render({ ...row.first, ...row.changed });
        snap("equal again");
        row.calls.forEach((call, i) => {
            const result = root.act(() => call(latest));
            shots.push(JSON.stringify({ call: i, result: plain(result) }));
            snap(`call ${i}`);
        });
        root.act(() => env().flush());
        snap("timers");
        render({ ...row.first });
        snap("first props again");
        root.render(null);
        snap("unmount");
        root.act(() => env().flush());
        snap("timers after unmount");
    } catch (error) {
        shots.push(`throws ${error && error.name}: ${named ? error && error.message : ""}`);
    }
    return shots;
}
