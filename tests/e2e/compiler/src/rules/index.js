// Components that break a rule of hooks or of rendering: the compiler leaves each as written.
export { HookInCondition } from "./HookInCondition";
export { SetStateInRender } from "./SetStateInRender";
export { RefReadInRender } from "./RefReadInRender";
export { MutatesProps } from "./MutatesProps";
export { ReassignsAfterRender } from "./ReassignsAfterRender";
export { MissingMemoDependency } from "./MissingMemoDependency";
