#pragma once
// Helpers for the minifier tests: run pairs of programs in Node.js (one process) and compare
// what they log.

#include <string>
#include <vector>

namespace minify_test {

struct RunPair {
  std::string name;
  std::string original;
  std::string minified;
};

// Runs each text as a script in a fresh context with `log(...)` collecting its arguments
// (JSON-like) and returns, per pair, an empty string when both logs (and thrown error names)
// agree, else a description of the difference.
std::vector<std::string> compare_runs(const std::vector<RunPair>& pairs);

}  // namespace minify_test
