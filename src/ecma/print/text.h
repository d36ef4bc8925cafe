#pragma once
// Literal texts of the code generator: string quoting, raw-text fix-ups, template re-encoding
// and number text.

#include <string>
#include <string_view>

namespace ecma::print_detail {

// Appends a string literal for `value` (WTF-8: lone surrogates are three-byte sequences) with
// the quote that needs fewer escapes; lone surrogates, U+2028 and U+2029 become `\u` escapes.
void append_quoted(std::string& out, std::string_view value);

// Appends a string literal's or untagged template chunk's raw text with U+2028 and U+2029
// written as escapes (a backslash-escaped one, a line continuation, is dropped with its backslash).
void append_raw_escaping_separators(std::string& out, std::string_view raw);

// Appends a template chunk re-encoded from its cooked value (WTF-8): backquote, backslash and
// `${` escaped, line feeds written as real line feeds, CR, lone surrogates, U+2028/U+2029 and
// other control characters as escapes.
void append_template_cooked(std::string& out, std::string_view cooked);

// True when `raw` ends a number that a following `.` would continue (decimal digits only).
bool number_needs_space_before_dot(std::string_view text);

}  // namespace ecma::print_detail
