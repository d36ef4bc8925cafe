import { Fragment } from "zoruz";
import { probe } from "./probe";

const UI = { Box: ({ children, tone }: { children?: unknown; tone: string }) => <div data-tone={tone}>{children}</div> };

function Leaf(props: { label: string; rest: Record<string, string> }) {
    return <b {...props.rest}>{props.label}</b>;
}

export function JsxForms({ label, rest, items }: { label: string; rest: Record<string, string>; items: string[] }) {
    const Tag = "Foo";
    const Div = "div";
    const rows = probe("rows", items.map((item) => <Fragment key={item}><dt>{item}</dt><dd>{item.length}</dd></Fragment>));
    return (
        <>
            <UI.Box tone="calm">
                <Leaf label={label} rest={rest} />
            </UI.Box>
            <svg>
                <use xlink:href="#icon" />
            </svg>
            <p title="&quot;quoted&quot; &amp; more">a &lt; b &amp;&amp; c &#123;x&#125; &copy;</p>
            <p title={'say "hi"'} data-path={"C:\\dir"} data-lines={"one\ntwo"} data-accent="é">{"a < b"}</p>
            <Tag kind="string tag" />
            <Div>plain</Div>
            <dl>{rows}</dl>
            <i />
            <i></i>
        </>
    );
}
