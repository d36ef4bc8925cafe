#pragma once
// Lowering every function of whole files alone: the Babel 7 projection of each function, the
// module's scope table, one fresh environment per function. Counts the reasons functions end with.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace lowering_test {

struct SweepReport {
  std::size_t files = 0;
  std::size_t functions = 0;
  std::size_t clean = 0;     // lowered with nothing recorded and the check passing
  std::size_t refused = 0;   // functions the projection or the AST readers refused
  std::vector<std::string> file_errors;
  std::map<std::string, std::size_t> reasons;  // "Category: reason" of every returned or recorded error
  std::vector<std::string> unlisted;           // reasons that are none of lowering's texts, with the file
  std::vector<std::string> problems;           // check failures of lowered functions, with the file
  std::string summary() const;
};

// Whether the reason is one of lowering's own texts (a templated one matched by its pattern).
bool is_lowering_reason(const std::string& reason);

// `schema` is the AST generator's schema JSON.
void sweep_files(const std::string& schema, const std::vector<std::string>& files, SweepReport& report);

}  // namespace lowering_test
