// A rest of the props destructured again: what comes out of it may be modified.
export function RestAgain(props) {
    const { a, ...rest } = props;
    const { b } = rest;
    b.x = 1;
    return <div>{a}|{b.x}|{b.y}</div>;
}

export function RestNestedPattern(props) {
    const { a, ...rest } = props;
    const {
        b: { items },
    } = rest;
    items.push(a);
    return <div>{a}|{items.length}</div>;
}
