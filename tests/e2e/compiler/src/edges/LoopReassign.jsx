// A `let` declared before a memoised block and reassigned inside it (in loops, branches or
// straight-line code): the block depends on the variable's value before the block ran.
export function Total({ items, start }) {
    let total = start;
    for (const item of items.filter(Boolean)) {
        total += item;
    }
    return <div>{total}</div>;
}

export function ForOfSum({ a, b }) {
    let x = b;
    for (const n of [a]) {
        x = x + n;
    }
    return <div>{x}</div>;
}

export function WhileSum({ a, b }) {
    let x = b;
    const seen = [];
    let i = 0;
    while (i < a) {
        x = x + i + 1;
        seen.push(i);
        i++;
    }
    return <div>{x}|{seen.length}</div>;
}

export function ForInSum({ table, b }) {
    let x = b;
    const keys = [];
    for (const key in table) {
        x = x + table[key];
        keys.push(key);
    }
    return <div>{x}|{keys.join()}</div>;
}

export function NestedLoops({ rows, b }) {
    let x = b;
    const cells = [];
    for (const row of rows) {
        for (const cell of row) {
            x += cell;
            cells.push(cell);
        }
    }
    return <div>{x}|{cells.length}</div>;
}

export function UpdateInLoop({ a, b }) {
    let x = b;
    const seen = [];
    for (const n of [a]) {
        x++;
        seen.push(n);
    }
    return <div>{x}|{seen.join()}</div>;
}

export function ReadInClosure({ a, b }) {
    let x = b;
    const reads = [];
    for (const n of [a]) {
        x = x + n;
        reads.push(() => x);
    }
    return <div>{reads.map((read) => read()).join()}|{x}</div>;
}

export function DestructureInLoop({ a, b }) {
    let x = b;
    let count = 0;
    for (const n of [a]) {
        [x, count] = [x + n, count + 1];
    }
    return <div>{x}|{count}</div>;
}

export function DoWhileSum({ a, b }) {
    let x = b;
    const seen = [];
    let i = 0;
    do {
        x = x + a;
        seen.push(i);
        i++;
    } while (i < 2);
    return <div>{x}|{seen.length}</div>;
}

export function ForCountedSum({ a, b }) {
    let x = b;
    const seen = [];
    for (let i = 0; i < a; i++) {
        x += i + 1;
        seen.push(i);
    }
    return <div>{x}|{seen.length}</div>;
}

export function LabelledLoops({ rows, b }) {
    let x = b;
    const seen = [];
    outer: for (const row of rows) {
        for (const cell of row) {
            if (cell < 0) continue outer;
            if (cell > 9) break outer;
            x += cell;
            seen.push(cell);
        }
    }
    return <div>{x}|{seen.length}</div>;
}

export function InSwitch({ a, b }) {
    let x = b;
    const seen = [];
    switch (a) {
        case 1:
            x = x + 10;
            seen.push(1);
            break;
        default:
            x = x - 1;
    }
    seen.push(x);
    return <div>{x}|{seen.join()}</div>;
}

export function InTry({ a, b }) {
    let x = b;
    const seen = [];
    try {
        for (const n of [a]) {
            x = x + n;
            seen.push(n);
        }
    } catch (error) {
        x = -1;
    }
    return <div>{x}|{seen.length}</div>;
}

export function WrittenByClosure({ a, b }) {
    let x = b;
    const seen = [];
    const add = (n) => {
        x = x + n;
    };
    for (const n of [a]) {
        add(n);
        seen.push(n);
    }
    return <div>{x}|{seen.length}</div>;
}

// The writing closure is made before the memoised block, or nested two deep inside it.
export function WrittenByEarlierClosure({ a, b }) {
    let x = b;
    const add = (n) => {
        x = x + n;
    };
    add(a);
    const seen = [x];
    for (const n of [a]) {
        const twice = () => () => add(n);
        twice()();
        seen.push(x);
    }
    return <div>{x}|{seen.join()}</div>;
}

// The dependency is a property path of the reassigned variable.
export function PathOfReassigned({ a, o }) {
    let p = o;
    const seen = [p.v];
    p = { v: p.v + a };
    seen.push(p.v);
    return <div>{seen.join()}|{p.v}</div>;
}

export function Straight({ b }) {
    let x = b;
    const values = [x];
    x = x * 2;
    values.push(x);
    return <div>{values.join()}|{x}</div>;
}

export function StraightUpdate({ b }) {
    let x = b;
    const values = [x];
    ++x;
    values.push(x);
    return <div>{values.join()}|{x}</div>;
}

export function InBranch({ a, b }) {
    let x = b;
    const values = [];
    if (a) {
        x = x + 1;
    }
    values.push(x);
    return <div>{values.join()}|{x}</div>;
}

// The reassignment inside a block nested in the memoised one: skipping the outer block skips it
// too, so the outer block restores the variable.
export function LoopInScope({ a, b }) {
    let x = b;
    const outer = [];
    for (const n of [a]) {
        const inner = [n];
        x = x + n;
        inner.push(x);
        outer.push(inner);
    }
    return <div>{outer.length}|{x}</div>;
}

export function BranchInScope({ a, b }) {
    let x = b;
    const outer = [];
    if (a) {
        const inner = [a];
        x = x + a;
        inner.push(x);
        outer.push(inner);
    }
    return <div>{outer.length}|{x}</div>;
}
