// Writes generated Zoruz components, TSX and JSX, into the given directory: hooks, props,
// lists with keys, fragments, spreads and conditional children.
const fs = require('fs');
const [dir, countText] = process.argv.slice(2);
const count = Number(countText);
for (let n = 0; n < count; n++) {
  for (const ts of [true, false]) {
    const t = (s) => (ts ? s : '');
    const text = `import { useState, useEffect, useMemo } from 'zoruz';
import { View, Text, Pressable } from 'zoruz-native';
${ts ? `type Item${n} = { id: string; label: string; done?: boolean };\ninterface Props${n} { title: string; items: Item${n}[]; onPick?: (id: string) => void }` : ''}

export function Row${n}({ item, onPick }${t(`: { item: Item${n}; onPick?: (id: string) => void }`)}) {
  const [pressed, setPressed] = useState${t('<boolean>')}(false);
  return (
    <Pressable onPress={() => { setPressed(!pressed); onPick?.(item.id); }} style={{ opacity: pressed ? 0.5 : 1 }}>
      <Text numberOfLines={1}>{item.label}{item.done ? ' (done)' : null}</Text>
    </Pressable>
  );
}

export default function List${n}({ title, items, onPick, ...rest }${t(`: Props${n} & Record<string, unknown>`)}) {
  const [filter, setFilter] = useState('');
  const visible = useMemo(() => items.filter((i) => i.label.includes(filter)), [items, filter]);
  useEffect(() => { if (visible.length === 0) setFilter(''); }, [visible.length]);
  return (
    <View {...rest}>
      <>
        <Text style={{ fontWeight: 'bold' }}>{title} ({visible.length})</Text>
        {visible.map((item) => <Row${n} key={item.id} item={item} onPick={onPick} />)}
      </>
    </View>
  );
}
`;
    fs.writeFileSync(`${dir}/List${n}.${ts ? 'tsx' : 'jsx'}`, text);
  }
}
