import { useCallback, useState } from "zoruz";
import { probe } from "./probe";

export function Callbacks({ step, label }) {
    const [count, setCount] = useState(0);
    const increment = useCallback(() => setCount((c) => c + step), [step]);
    const describe = () => probe("describe", `${label}: ${count}`);
    const items = probe("items", [label, count]);
    return (
        <div>
            <button onClick={increment}>{items.join(" ")}</button>
            <button onClick={() => setCount(0)}>reset</button>
            <output onClick={describe}>{count}</output>
        </div>
    );
}
