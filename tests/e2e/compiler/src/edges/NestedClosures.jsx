// Closures nested in each other: each level captures from a different level around it, and the
// innermost is called or rendered through the ones around it.
export function NestedClosures({ a, o }) {
    const x = a + 1;
    const make = () => {
        const y = o.v * 2;
        return () => {
            const z = () => x + y + o.w;
            return z() + o.v;
        };
    };
    const f = make();
    return <div title={String(x)}>{f()}</div>;
}

export function DeepArrows({ a, o }) {
    const f = () => () => () => () => <span title={o.t}>{a}</span>;
    const g = () => () => (n) => n + o.t.length;
    return <div>{f()()()()}|{g()()(a)}</div>;
}
