// Method calls whose property load sits inside a memo block that ends before the call.

// The spread of a copy of a let that a closure reads: the copy's block starts with the let and
// ends just before `Math.max(...)`, after `Math.max` has been read.
export function SpreadOfCaptured({ b }) {
    let v = [2, b].filter((x) => x > 1);
    const size = () => v.length;
    if (b > 4) v = [b];
    return <div onClick={size}>{Math.max(...[...v])}</div>;
}
