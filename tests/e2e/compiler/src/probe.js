// Counts how often the fixtures compute each value: `probe(name, value)` counts and returns value.
export const counts = {};

export function probe(name, value) {
    counts[name] = (counts[name] || 0) + 1;
    return value;
}

export function resetCounts() {
    for (const name of Object.keys(counts)) delete counts[name];
}
