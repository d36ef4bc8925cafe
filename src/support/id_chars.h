#pragma once
// The characters of JavaScript identifiers: ID_Start and ID_Continue of Unicode 17.0, with `$`
// and `_` starting and U+200C, U+200D continuing one, as ECMAScript reads them; and the names
// built from them.
#include <string_view>

namespace support::unicode {

bool is_id_start(char32_t c);
bool is_id_continue(char32_t c);

// Whether UTF-8 `text` is an IdentifierName: an identifier start, then identifier parts. A
// reserved word is one too (it may name a property).
bool is_identifier_name(std::string_view text);
// Whether `text` is an IdentifierName that may name a binding anywhere: none of the words that
// strict module code reserves (`await`, `yield`, `let`, `static`, `implements`, … and the literals).
bool is_binding_identifier(std::string_view text);

}  // namespace support::unicode
