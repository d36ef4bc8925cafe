#pragma once
// The characters of JavaScript identifiers: ID_Start and ID_Continue of Unicode 17.0, with `$`
// and `_` starting and U+200C, U+200D continuing one, as ECMAScript reads them.

namespace support::unicode {

bool is_id_start(char32_t c);
bool is_id_continue(char32_t c);

}  // namespace support::unicode
