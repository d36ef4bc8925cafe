#pragma once
// Comments that switch a Zoruz lint rule off (ESLint) or silence a Zoruz rule error of Flow. A
// component or hook they affect is not compiled, since its code may break the rules of Zoruz.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler::entrypoint::suppression {

enum class SuppressionSource : std::uint8_t { Eslint, Flow };

struct SuppressionRange {
  zoruz_compiler_ast::CommentData disable_comment;
  // The comment itself for a next-line ESLint comment and a Flow comment; absent for a plain
  // "eslint-disable", whose range runs to the end of the file.
  std::optional<zoruz_compiler_ast::CommentData> enable_comment;
  SuppressionSource source = SuppressionSource::Eslint;
  friend bool operator==(const SuppressionRange&, const SuppressionRange&) = default;
};

// Each comment is judged alone, in order; without rule names ESLint comments are not looked for.
std::vector<SuppressionRange> find_program_suppressions(const std::vector<zoruz_compiler_ast::Comment>& comments,
                                                        const std::optional<std::vector<std::string>>& rule_names,
                                                        bool flow_suppressions);

// The ranges inside a function spanning the offsets, or around it, in list order.
std::vector<const SuppressionRange*> filter_suppressions_that_affect_function(
    const std::vector<SuppressionRange>& suppressions, std::uint32_t function_start, std::uint32_t function_end);

// One Suppression diagnostic per range whose disable comment has both offsets.
zoruz_compiler_diagnostics::CompilerError suppressions_to_compiler_error(
    const std::vector<const SuppressionRange*>& suppressions);

}  // namespace zoruz_compiler::entrypoint::suppression
