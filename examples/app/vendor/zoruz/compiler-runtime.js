'use strict';
// The compiler's runtime: `c(size)` gives a compiled component its memo cache, `size` slots that
// start as the cache sentinel. This stand-in renders each tree once, so each render gets a fresh one.
const sentinel = Symbol.for('zoruz.memo_cache_sentinel');

function c(size) {
  return new Array(size).fill(sentinel);
}

module.exports = { c };
