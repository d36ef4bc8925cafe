import { useMemo } from "zoruz";

export function MissingMemoDependency({ a, b }) {
    const sum = useMemo(() => a + b, [a]);
    return <p>{sum}</p>;
}
