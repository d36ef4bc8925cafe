import { probe } from "./probe";

export function EarlyReturn({ user, fallback }) {
    const parts = [];
    if (!user) {
        return <p>{probe("fallback", fallback)}</p>;
    }
    parts.push(probe("name", user.name));
    if (user.hidden) {
        return <p hidden>{parts.join("")}</p>;
    }
    parts.push(user.age);
    return <p>{parts.join(" / ")}</p>;
}
