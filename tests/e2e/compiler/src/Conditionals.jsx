import { probe } from "./probe";

export function Conditionals({ mode, count, label, extra }) {
    let title;
    if (mode === "a") {
        title = probe("title", { text: `A ${label}` });
    } else {
        title = probe("title", { text: `B ${label}` });
    }
    const badge = count > 2 ? probe("badge", [count, "many"]) : probe("badge", [count, "few"]);
    const note = extra && probe("note", { extra });
    const fallback = probe("fallback", { value: extra ?? "none" });
    let kind;
    switch (mode) {
        case "a":
            kind = "first";
            break;
        case "b":
            kind = "second";
            break;
        default:
            kind = "other";
    }
    return (
        <div className={kind}>
            <h1>{title.text}</h1>
            <span>{badge.join(":")}</span>
            {note ? <em>{note.extra}</em> : null}
            <p>{fallback.value}</p>
        </div>
    );
}
