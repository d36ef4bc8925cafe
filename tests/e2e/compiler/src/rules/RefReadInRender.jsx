import { useRef } from "zoruz";

export function RefReadInRender({ n }) {
    const ref = useRef(n);
    return <p>{ref.current}</p>;
}
