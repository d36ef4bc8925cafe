// A variable made in a memoised block and read after it only by a read whose result is unused (a
// captured variable's, or an optional chain's): the read must still see the variable.
export function UnusedRead({ b }) {
    let v = 1;
    const f = () => v;
    const items = [f()];
    v = b;
    const unused = v;
    return <div>{items}</div>;
}

export function BareRead({ b }) {
    let v = 1;
    const f = () => v;
    const items = [f()];
    v = b;
    v;
    return <div>{items}</div>;
}

export function UnusedSum({ b }) {
    let v = 1;
    const f = () => v;
    const items = [f()];
    v = b;
    const unused = v + 1;
    return <div>{items}</div>;
}

export function OptionalRead({ b }) {
    const o = { v: b };
    const items = [o];
    o.w = 1;
    o?.v;
    return <div>{items.length}|{b}</div>;
}
