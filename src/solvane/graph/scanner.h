#pragma once
// The dependency scanner: a single lexical pass over a module's text that rewrites its free
// `require("x")` and `require.context(...)` calls to dependency-map lookups (for text no printer
// of ours wrote: the Babel route's output, generated modules), the same rewrite done call by
// call as the printer prints them, and a second scan that lists the specifiers of the source's
// dynamic `import("x")` calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecma/print/printer.h"
#include "solvane/graph/model.h"

namespace solvane_graph::scanner {

// One replaced span of the scanned text (byte offsets into the input, not the output).
struct TextEdit {
  std::uint64_t start = 0;            // first byte of `require`
  std::uint64_t replaced_len = 0;     // from `require` through the call's `)`
  std::uint64_t replacement_len = 0;  // length of the text put in its place

  bool operator==(const TextEdit&) const = default;
};

// One dependency-map slot: the string literal's raw content for a plain require (escapes not
// decoded), or the virtual context module id for require.context.
struct ScannedDependency {
  std::string specifier;
  std::optional<ContextRequest> context;

  bool operator==(const ScannedDependency&) const = default;
};

struct RewriteOutput {
  std::string code;
  std::vector<ScannedDependency> dependencies;  // index = slot
  std::vector<TextEdit> edits;                  // ascending, non-overlapping
  std::vector<std::uint32_t> uses;              // per slot: the calls rewritten to it
};

// The slots of one module's dependency map, and the text of the lookups that replace its calls.
class SlotTable {
 public:
  // Appends the replacement of a call of `key` (`_$$_REQUIRE(_dependencyMap[slot], "key")`, or
  // for a dynamic import a promise of the namespace through the same slot) to `out`, giving the
  // key a slot if it has none.
  void emit(std::string& out, std::string key, std::optional<ContextRequest> context, bool dynamic);

  std::vector<ScannedDependency> dependencies;  // index = slot
  std::vector<std::uint32_t> uses;              // per slot: the calls rewritten to it

 private:
  std::unordered_map<std::string, std::size_t> slots_;
};

// The rewrite of rewrite_and_collect_with_origin (below), done by the printer as it prints the
// calls, on each call's own text: the same calls rewritten to the same text and slots.
class DependencyRewriter final : public ecma::CallRewriter {
 public:
  DependencyRewriter(std::optional<std::string_view> origin_dir, bool dynamic_imports)
      : origin_dir_(origin_dir), dynamic_imports_(dynamic_imports) {}
  bool accepts(std::string_view root) const override {
    return root == "require" || (dynamic_imports_ && root == "import");
  }
  bool rewrite(std::string_view text, std::size_t& keep, std::string& replacement) override;

  SlotTable slots;

 private:
  std::optional<std::string_view> origin_dir_;
  bool dynamic_imports_;
};

// Rewrites every free `require` call with one string-literal argument (and, with an origin
// directory, every `require.context` call with literal arguments) to
// `_$$_REQUIRE(_dependencyMap[slot], "key")`. With `dynamic_imports`, a free `import("x")` left
// in the code (a Babel configuration may keep them) becomes a promise of the module's namespace
// through the same slot. Never fails.
RewriteOutput rewrite_and_collect_with_origin(std::string_view code, std::optional<std::string_view> origin_dir,
                                              bool dynamic_imports = false);

// The distinct specifiers of the free `import("x")` calls of `source`, in order of first
// appearance.
std::vector<std::string> collect_async_specifiers(std::string_view source);

// The same specifiers, each with the number of `import("x")` calls that name it.
std::vector<std::pair<std::string, std::uint32_t>> count_async_specifiers(std::string_view source);

// Readers at a byte position: the value and the position just past it, or none. A string
// literal's value is its body as written (between the quotes, escapes and all).
std::optional<std::pair<std::string_view, std::size_t>> parse_string_literal(std::string_view text, std::size_t pos);
// What a string literal's body (as parse_string_literal gives it) stands for: its escapes
// decoded, to UTF-8 (an escaped lone surrogate as WTF-8). A malformed escape leaves the body as it is.
std::string decode_string_literal(std::string_view body);
std::optional<std::pair<bool, std::size_t>> parse_bool_literal(std::string_view text, std::size_t pos);
struct RegexLiteral {
  std::string_view body;
  std::string_view flags;
};
std::optional<std::pair<RegexLiteral, std::size_t>> parse_regex_literal(std::string_view text, std::size_t pos);

// Joins `path` to `base` (an absolute path replaces it) and normalises lexically: "." dropped,
// ".." removes the previous component (ignored at the start). No file-system access.
std::string join_normalized(std::string_view base, std::string_view path);

}  // namespace solvane_graph::scanner
