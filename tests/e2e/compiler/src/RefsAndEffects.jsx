import { useEffect, useLayoutEffect, useRef, useState } from "zoruz";
import { probe } from "./probe";

export const effectLog = [];

export function RefsAndEffects({ id, step }) {
    const renders = useRef(0);
    const [seen, setSeen] = useState(0);
    useLayoutEffect(() => {
        renders.current = renders.current + 1;
    });
    useEffect(() => {
        effectLog.push(`subscribe ${id}`);
        return () => effectLog.push(`unsubscribe ${id}`);
    }, [id]);
    useEffect(() => {
        if (step > seen) setSeen(step);
    }, [step, seen]);
    const onReport = () => `renders ${renders.current} seen ${seen}`;
    const box = probe("box", { id, seen });
    return (
        <button onClick={onReport} data-id={box.id}>
            {box.seen}
        </button>
    );
}
