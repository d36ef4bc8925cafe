import { useEffect } from "zoruz";

export function ReassignsAfterRender({ n }) {
    let count = n;
    useEffect(() => {
        count = count + 1;
    });
    return <p>{count}</p>;
}
