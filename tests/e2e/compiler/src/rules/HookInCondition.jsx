import { useState } from "zoruz";

export function HookInCondition({ on }) {
    let label = "off";
    if (on) {
        const [value] = useState("on");
        label = value;
    }
    return <p>{label}</p>;
}
