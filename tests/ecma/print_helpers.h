#pragma once
// Round-trip checks for the code generator: print(parse(x)) parses to an equal tree (spans,
// Paren nodes and raw texts ignored) and printing that again gives the same text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"

namespace print_test {

struct RoundTrip {
  std::string error;    // empty when the round trip holds
  std::string printed;  // the first printed text
};

// Parses `source` with `options`, prints it (`minify`, with comments when `comments`) and checks
// the round trip. A source that does not parse is reported as an error too.
RoundTrip round_trip(std::string_view source, const ecma::ParseOptions& options, bool minify, bool comments);

// The goal a test262-parser-tests file name gives.
ecma::Goal goal_for(std::string_view file_name);

std::optional<std::string> read_file(const std::string& path);

// test262-parser-tests `pass/` files, and the JavaScript files of the corpus packages, sorted.
std::vector<std::string> test262_pass_files();
std::vector<std::string> corpus_files();

struct Sweep {
  std::size_t files = 0;
  std::size_t unparsable = 0;         // sources the parser rejects (not a printer fault)
  std::vector<std::string> failures;  // one line each, with the file name
};

// Round trips every `stride`-th file, plain with comments and minified without.
Sweep sweep_round_trip(const std::vector<std::string>& files, std::size_t stride, bool test262,
                       std::size_t max_bytes = SIZE_MAX);

// Prints every `stride`-th file with a source map and checks the identifier mappings with the
// npm `source-map` package in one Node process; returns its JSON summary line (empty on failure).
std::string check_maps(const std::vector<std::string>& files, std::size_t stride, std::size_t max_bytes = SIZE_MAX);

}  // namespace print_test
