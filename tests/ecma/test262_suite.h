#pragma once
// Runs the npm test262-parser-tests suite: pass/ files parse, each pass/ file and its
// pass-explicit/ twin give equal trees (spans, parens and raw texts ignored, equivalent key
// spellings alike), fail/ and early/ files are rejected. `stride` picks every n-th file; a
// `sample` above 0 takes the corpus sweeps' deterministic sample instead (testlib::sample_files).

#include <cstddef>
#include <string>
#include <vector>

namespace ecma_test {

struct SuiteResult {
  std::size_t files = 0;
  std::vector<std::string> problems;  // "dir/file: what went wrong"
  std::vector<std::string> accepted;  // fail/ or early/ files that parsed
};

// corpus: the tests/corpus directory (SOLVANE_CORPUS_DIR).
SuiteResult run_pass(const std::string& corpus, std::size_t stride, std::size_t sample = 0);
SuiteResult run_rejects(const std::string& corpus, const std::string& dir, std::size_t stride, std::size_t sample = 0);

// Files whose explicit twin differs in content (renamed variables, changed numbers): the
// suite's generator got them wrong, so their trees cannot be equal.
bool twin_differs_in_content(const std::string& file);
// fail/ and early/ files that the newest ECMAScript accepts (\8 and \9 in sloppy strings,
// U+2028 in strings, class fields, Annex B for-in initializers and duplicate block functions,
// a for-of `var` redeclaring a simple catch parameter).
bool known_accepted(const std::string& dir, const std::string& file);

}  // namespace ecma_test
