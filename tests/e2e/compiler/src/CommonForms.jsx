import { probe } from "./probe";

// A callback that captures nothing and gathers its arguments with a rest parameter: it is moved
// out of the component, and its rest parameter must keep a name there.
export function RestCallback({ first, second }) {
    const join = (...parts) => parts.join("-");
    const label = probe("label", join(first, second, "end"));
    return <p onClick={() => join(first)}>{label}</p>;
}

// Loop heads without a declaration: no init, an assignment as init, no test, and updates joined
// by a comma.
export function LoopHeads({ items, start }) {
    let i;
    let total = 0;
    for (i = start; i < items.length; i++) total += items[i];
    let n = 0;
    for (; n < items.length; n += 2) total += n;
    let steps = 0;
    for (;;) {
        steps++;
        if (steps > items.length) break;
    }
    let a, b;
    for (a = 0, b = items.length; a < b; a++) total += a * b;
    const pairs = [];
    for (let lo = 0, hi = items.length; lo < hi; lo++, hi--) pairs.push(`${lo}:${hi}`);
    const list = probe("list", items.map((item) => <li key={item}>{item}</li>));
    return (
        <section>
            <ul>{list}</ul>
            <p>{[total, i, n, steps, a, b].join(" ")}</p>
            <p>{pairs.join(" ")}</p>
        </section>
    );
}

// for...of and for...in that assign to variables declared before the loop, then read them after it.
export function LoopTargets({ items, table }) {
    let item = "none";
    const seen = [];
    for (item of items) seen.push(item);
    let key = "none";
    for (key in table) seen.push(`${key}=${table[key]}`);
    let x = 0, y = 0;
    for ([x, y] of items.map((v) => [v, v * 2])) seen.push(x + y);
    const holder = { last: "none" };
    for (holder.last of items) seen.push(-holder.last);
    const shown = probe("shown", seen.join(","));
    return <p data-last={`${item} ${key} ${x} ${y} ${holder.last}`}>{shown}</p>;
}
