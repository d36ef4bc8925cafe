// Shapes where memoisation meets reassignment and destructuring.
export * from "./LoopReassign";
export * from "./ReadAfterScope";
export * from "./RestDestructure";
export * from "./MethodCallScopes";
export * from "./NestedClosures";
