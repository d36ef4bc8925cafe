#pragma once
// Lowering every function of whole files alone, one fresh environment per function: from the
// Babel 7 projection of each function and the module's scope table, or from the bridge. Counts the reasons functions
// end with.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace lowering_test {

struct SweepReport {
  std::size_t files = 0;
  std::size_t functions = 0;
  std::size_t clean = 0;    // lowered with nothing recorded and the check passing
  std::size_t refused = 0;  // functions the projection or the AST readers refused
  std::vector<std::string> file_errors;
  std::map<std::string, std::size_t> reasons;  // "Category: reason" of every returned or recorded error
  std::vector<std::string> unlisted;           // reasons that are none of lowering's texts, with the file
  std::vector<std::string> problems;           // check failures of lowered functions, with the file
  std::string summary() const;
};

// Prints the report's summary and expects what every sweep must show: each of `files` read, more
// than `min_functions` functions, and no unlisted reason or check problem.
void expect_clean(const SweepReport& report, std::size_t files, std::size_t min_functions);

// Whether the reason is one of lowering's own texts (a templated one matched by its pattern).
bool is_lowering_reason(const std::string& reason);

// Counts one lowered function of `file` into the report.
struct Lowered;
void count_lowered(const std::string& file, const Lowered& lowered, SweepReport& report);

// `schema` is the AST generator's schema JSON.
void sweep_files(const std::string& schema, const std::vector<std::string>& files, SweepReport& report);

// The same sweep with the bridge's own inputs: each file parsed by our parser, converted forward
// by the bridge, its scope table built by the bridge, and every function in it at any depth
// lowered alone.
void sweep_files_with_bridge(const std::vector<std::string>& files, SweepReport& report);

}  // namespace lowering_test
