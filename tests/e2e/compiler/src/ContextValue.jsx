import { createContext, useContext } from "zoruz";
import { probe } from "./probe";

const Theme = createContext({ color: "none" });

function Swatch({ size }) {
    const theme = useContext(Theme);
    const style = probe("style", { color: theme.color, size });
    return <span style={style}>{theme.color}</span>;
}

export function ContextValue({ color, size }) {
    const value = probe("value", { color });
    return (
        <Theme.Provider value={value}>
            <Swatch size={size} />
        </Theme.Provider>
    );
}
