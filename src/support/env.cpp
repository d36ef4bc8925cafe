/*
 * Looks variables up with getenv and reduces them to presence or to a three-way answer. An empty
 * variable therefore counts as present for `flag` but as unset for `bool_env`.
 */
#include "support/env.h"

#include <cstdlib>
#include <string_view>

#include "support/unicode.h"

namespace support::env {

namespace {

// Folds only `value`, so `lower_word` must already be in lower case. "TRUE" matches "true", while
// " true" fails on its length.
bool equals_ascii_caseless(std::string_view value, std::string_view lower_word) {
  if (value.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

}  // namespace

bool flag(const char* name) { return std::getenv(name) != nullptr; }

std::optional<bool> bool_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!support::unicode::is_valid_utf8(value)) return std::nullopt;
  if (value == "1" || equals_ascii_caseless(value, "true")) return true;
  if (value == "0" || equals_ascii_caseless(value, "false")) return false;
  return std::nullopt;
}

}  // namespace support::env
