#pragma once
// Names for call sites read back from the module's source. Source locations count UTF-16 code
// units while the source is held as UTF-8, so a span is turned into bytes by walking the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_validation {

// The bytes of `text` (UTF-8) from UTF-16 offset `start` up to `end`. None when `start` is past
// `end` or the end of the text, when either offset falls between the two units of a character
// above U+FFFF, or when the text up to `end` is not valid UTF-8.
std::optional<std::string_view> utf16_slice(std::string_view text, std::uint32_t start, std::uint32_t end);

// True when some character is neither a Unicode letter or digit, nor "$", nor "_" (bytes that are
// not UTF-8 count as such a character).
bool has_non_identifier_char(std::string_view text);

// The identifier a span of the source holds: its text when the source is known and not empty,
// the span has both offsets with start < end, and the slice is made of identifier characters.
std::optional<std::string> name_from_source(std::optional<std::string_view> code,
                                            const std::optional<zoruz_compiler_diagnostics::SourceLocation>& loc);

}  // namespace zoruz_compiler_validation
