export function MutatesProps({ item }) {
    item.seen = (item.seen || 0) + 1;
    return <p>{item.seen}</p>;
}
