// Exposes the fixture components, the renderer and the counters to the test that runs the bundle.
import { createElement, createRoot } from "zoruz";
import { stats } from "zoruz/compiler-runtime";
import * as fixtures from "./src";
import { counts, resetCounts } from "./src/probe";

globalThis.compilerFixtures = { fixtures, createElement, createRoot, stats, counts, resetCounts };
