#pragma once
// Test helpers: snippet tables kept as text files and the Node.js oracles (TypeScript's parser,
// the npm flow-parser) run over a batch of inputs in one process.
#include <optional>
#include <string>
#include <vector>

namespace ecma_test {

struct Snippet {
  std::string kind;  // "ts", "tsx", "dts" for TypeScript tables; empty for Flow
  std::string name;
  std::string text;
};

// Reads a table: "### KIND NAME" (TypeScript) or "### NAME" (Flow) starts a snippet whose text
// runs to the next "###" line; lines before the first one are a header and ignored.
std::vector<Snippet> read_snippets(const std::string& path, bool with_kind);

struct OracleItem {
  std::string id;
  std::string kind;                    // TypeScript: script kind
  std::optional<std::string> text;     // inline source, or
  std::optional<std::string> file;     // a file the oracle reads itself
  std::optional<std::string> printed;  // Flow: our printed output, compared tree to tree
  bool shape = false;                  // TypeScript: ask for the tree's kind outline
};

struct OracleReply {
  std::string id;
  bool accepted = false;
  std::vector<std::string> messages;
  std::optional<std::string> shape;
  std::optional<bool> printed_accepted;
  std::optional<bool> same_tree;
  std::string difference;
};

// Runs tests/ecma/oracle/{ts,flow}_oracle.js over the items; replies come in item order.
// A failure to run Node or to read its reply is a fatal test failure (returns empty).
std::vector<OracleReply> run_ts_oracle(const std::vector<OracleItem>& items);
std::vector<OracleReply> run_flow_oracle(const std::vector<OracleItem>& items);

// Every regular file below `dir` whose name ends with one of `suffixes`, sorted.
std::vector<std::string> list_files(const std::string& dir, const std::vector<std::string>& suffixes);

}  // namespace ecma_test
