import { probe } from "./probe";

export function Loops({ items, limit, table }) {
    const evens = [];
    for (let i = 0; i < items.length; i++) {
        if (items[i] % 2 === 0) evens.push(items[i]);
    }
    const doubled = [];
    for (const item of items) doubled.push(item * 2);
    const keys = [];
    for (const key in table) keys.push(`${key}=${table[key]}`);
    const taken = [];
    let n = 0;
    while (true) {
        n++;
        if (n > limit) break;
        if (n % 3 === 0) continue;
        taken.push(n);
    }
    const list = probe("list", items.filter((item) => item > 1).map((item) => <li key={item}>{item}</li>));
    return (
        <section>
            <ul>{list}</ul>
            <p>{evens.join(",")}</p>
            <p>{doubled.join(",")}</p>
            <p>{keys.join("&")}</p>
            <p>{taken.join(" ")}</p>
        </section>
    );
}
