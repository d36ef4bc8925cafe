import { useState } from "zoruz";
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
    // An assignment read as a value, to a variable read nowhere else.
    let walked = 0, done;
    while (!(done = walked >= items.length)) walked++;
    total += walked;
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

function settle(request, value) {
    return `${request}:${value}`;
}

// Both branches of an `if` return, each with a value computed in it and a promise's callback:
// the scope that starts in the first branch and ends in the second holds the whole `if`.
export function useSettled(request, source, primary) {
    const [tries] = useState(1);
    if (primary) {
        const found = source.first(request);
        if (found) {
            return found.then((value) => settle(request, value));
        }
        return settle(request, found);
    } else {
        const found = source.second(request, tries);
        if (found) {
            return found.then((value) => settle(request, value));
        }
        return settle(request, found);
    }
}

export function Settled({ request, primary, ready }) {
    const source = {
        first: (r) => (ready ? { then: (f) => f(`first ${r}`) } : null),
        second: (r, n) => (ready ? { then: (f) => f(`second ${r} ${n}`) } : null),
    };
    const settled = useSettled(request, source, primary);
    const heading = probe("heading", <h2>{request}</h2>);
    return (
        <div>
            {heading}
            <span>{settled}</span>
        </div>
    );
}
