#pragma once
// Readable reports of compiler errors: every item with its heading, reason and description, and
// for a located item an excerpt of the source with the located text underlined by carets.
// Plain text with line feeds; nothing here fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_diagnostics {

// "Found {n} error(s):" and a blank line, then one block per item, blocks separated by a blank
// line. The file line "{file}:{line}:{column}" precedes each frame when a file name is given.
std::string format_compiler_error(const CompilerError& error, std::string_view source,
                                  std::optional<std::string_view> filename = std::nullopt);

// Lines are counted from 1 and columns from 0, as a `SourceLocation` stores them: in UTF-16 code
// units, which are turned into byte offsets of their line first. A start column of 4294967295
// means no column is known. A range whose end precedes its start is shown at its start only.
//
// The frame of `code_frame_columns`, with a range of more than ten lines whose frame has 16 or
// more lines cut down to its first 7 and last 8 lines around a "…" line.
std::string print_code_frame(std::string_view source, std::uint32_t start_line, std::uint32_t start_column,
                             std::uint32_t end_line, std::uint32_t end_column, std::string_view message);
// The range's lines with two lines above and three below, the range's lines flagged with ">"
// and underlined with carets; the message follows the last caret line.
std::string code_frame_columns(std::string_view source, std::uint32_t start_line, std::uint32_t start_column,
                               std::uint32_t end_line, std::uint32_t end_column, std::string_view message);

}  // namespace zoruz_compiler_diagnostics
