import { probe } from "./probe";

function risky(value) {
    if (value < 0) throw new Error("negative");
    return value * 10;
}

export function Control({ value, numbers }) {
    let result;
    try {
        result = probe("risky", risky(value));
    } catch (error) {
        result = `caught ${error.message}`;
    }
    let label = "start";
    block: {
        if (value > 5) {
            label = "big";
            break block;
        }
        label = "small";
    }
    if (label === "big") label = label + "!";
    const specials = probe("specials", [numbers.zero, -0, NaN, Infinity, -Infinity, numbers.zero === 0]);
    return (
        <p data-result={String(result)} data-label={label}>
            {specials.map((n) => (Object.is(n, -0) ? "-0" : String(n))).join(" ")}
        </p>
    );
}
