#pragma once
// Helpers for the Babel oracle tests: runs babel_projection.js over files, compares JSON values
// strictly (kinds and key order), and lists the corpus.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace ast_test {

// Equal kinds (an unsigned number is a uint64 or a non-negative int64; negative integers and
// floats are kinds of their own), equal values, objects with the same keys in the same order.
// On a difference, `where` gets its JSON path and both sides.
bool strict_equal(const boost::json::value& a, const boost::json::value& b, std::string* where = nullptr);

// Parses JSON text: floats correctly rounded and lone surrogate escapes kept as WTF-8 where our
// reader takes the text, else (1e999 as infinity, deep nesting) through Boost.
std::expected<boost::json::value, std::string> parse_json(std::string_view text);

std::string script_path(std::string_view name);  // a file of tests/zoruz_compiler/ast
// The schema dump the generator writes (SOLVANE_BUILD_DIR is defined for test executables).
#ifdef SOLVANE_BUILD_DIR
inline std::string schema_dump_path() {
  return std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json";
}
#endif

enum class ParseMode { Plain, Parenthesized };

struct OracleStatement {
  const std::string* file = nullptr;
  std::size_t index = 0;
  std::string_view babel;       // Babel's JSON of the statement
  std::string_view projection;  // its projection onto the AST's JSON form
};

struct OracleCallbacks {
  // Called once per file, with an empty error when Babel parsed it.
  std::function<void(const std::string& file, const std::string& error)> on_file;
  std::function<void(const OracleStatement&)> on_statement;
};

// Runs the projection script over `files`, in batches of bounded source size, streaming every
// statement to the callbacks. A script failure is a test failure.
void run_projection(const std::string& schema_dump, const std::vector<std::string>& files, ParseMode mode,
                    const OracleCallbacks& callbacks);

// The round trip of every program-body statement through read_statement and write_statement
// (and of every expression statement's expression through the expression entry points) against
// the projection, then write(read(w)) against w.
struct RoundTripReport {
  std::map<std::string, std::size_t> statements;   // by kind
  std::map<std::string, std::size_t> expressions;  // expression statements' expressions, by kind
  std::map<std::string, std::size_t> nodes;        // every object with a "type" in the projections
  std::map<std::string, std::size_t> refusals;     // by message
  std::vector<std::string> refusal_examples;       // every refusal, "file #index (kind): message"
  std::vector<std::string> mismatches;             // first few, with their JSON path
  std::size_t mismatch_count = 0;
  std::vector<std::string> file_errors;  // files Babel refused, and unreadable lines
  std::size_t files = 0;
  // Counts, refusals and mismatches as text.
  std::string summary() const;
};

void round_trip(const std::string& schema_dump, const std::vector<std::string>& files, ParseMode mode,
                RoundTripReport& report);

// Every regular file below `dir` whose name ends with one of `suffixes`, sorted.
std::vector<std::string> list_files(const std::string& dir, const std::vector<std::string>& suffixes);

}  // namespace ast_test
