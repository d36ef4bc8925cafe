/*
 * Keeps the regex type private to this source file; a source the engine rejects gives nullopt, and
 * a pattern without compiled state matches nothing.
 */
#include "solvane/resolver/resolver.h"
#include "support/regex.h"

namespace solvane_resolver {

struct BlockPattern::Compiled {
  support::Regex regex;
};

std::optional<BlockPattern> BlockPattern::compile(std::string_view source) {
  auto regex = support::Regex::compile(source);
  if (!regex) return std::nullopt;
  return BlockPattern{std::string(source), std::make_shared<const Compiled>(Compiled{std::move(*regex)})};
}

bool BlockPattern::search(std::string_view text) const { return compiled && compiled->regex.is_match(text); }

}  // namespace solvane_resolver
