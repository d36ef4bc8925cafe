#pragma once
// Runs Node.js on files written by a test.
#include <string>
#include <vector>

namespace serializer_test {

struct NodeResult {
  int status = -1;  // exit code; -1 when Node could not be run
  std::string out;
  std::string err;
};

NodeResult run_node(const std::vector<std::string>& args, const std::string& cwd = {});
// Inline: the path macros are defined for test executables, not for their helper library.
#ifdef SOLVANE_SOURCE_DIR
inline std::string corpus_node_modules() { return std::string(SOLVANE_CORPUS_DIR) + "/node_modules"; }
inline std::string js_dir() { return std::string(SOLVANE_SOURCE_DIR) + "/tests/solvane/serializer/js"; }
#endif

}  // namespace serializer_test
