import { useState } from "zoruz";

export function SetStateInRender({ n }) {
    const [value, setValue] = useState(0);
    setValue(n);
    return <p>{value}</p>;
}
