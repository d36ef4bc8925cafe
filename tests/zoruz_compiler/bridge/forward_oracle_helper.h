#pragma once
// Runs the forward conversion on sources and compares each converted File with @babel/parser's
// tree of the same source (forward_oracle.js states the normalisation).
#include <string>
#include <vector>

namespace bridge_test {

struct OracleSource {
  std::string name;
  std::string code;
  bool flow = false;  // Flow with JSX; otherwise TypeScript with JSX
};

struct OracleResult {
  std::string name;
  std::vector<std::string> problems;
};

// One Node run for all sources. A source our parser rejects gives one problem.
std::vector<OracleResult> compare_with_babel(const std::vector<OracleSource>& sources);

// The converted File fed to @babel/generator prints code that re-parses to the source's tree
// (generator_oracle.js states what is set aside).
std::vector<OracleResult> compare_through_generator(const std::vector<OracleSource>& sources);

// Each source parsed, converted forward (keeping source nodes) and back, printed, and compared
// with the parsed source printed directly (roundtrip_oracle.js states what is ignored).
std::vector<OracleResult> compare_round_trip(const std::vector<OracleSource>& sources);

// Every file under `dir` (recursively) whose name ends with `suffix`, sorted by path.
std::vector<OracleSource> corpus_sources(const std::string& dir, const std::string& suffix, bool flow);

}  // namespace bridge_test
