import { probe } from "./probe";

export function Mutation({ names, flag }) {
    const list = [];
    for (const name of names) list.push(name.toUpperCase());
    const record = {};
    record.count = list.length;
    record.first = list[0];
    if (flag) record.flagged = true;
    const shown = probe("shown", { list, record });
    return (
        <ul data-count={shown.record.count} data-flag={String(!!shown.record.flagged)}>
            {shown.list.map((name) => (
                <li key={name}>{name}</li>
            ))}
        </ul>
    );
}
