import { useState } from "zoruz";
import { probe } from "./probe";

export function Nested({ prefix, values }) {
    const [suffix] = useState("!");
    const local = values.length;
    const format = (value) => {
        const wrap = (inner) => `${prefix}${inner}${suffix}/${local}`;
        return wrap(value);
    };
    const texts = probe("texts", values.map(format));
    return <p>{texts.join(" ")}</p>;
}
