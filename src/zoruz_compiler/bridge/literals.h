#pragma once
// Raw texts the way back gives string literals and JSX attribute strings.
#include <optional>
#include <string>
#include <string_view>

namespace zoruz_compiler_bridge::convert_ast_reverse {

// None for a value the printer may quote itself (no quote, backslash, tab or non-ASCII
// character); otherwise the value double-quoted, with every character above U+007F escaped per
// UTF-16 code unit ("\uXXXX", lone surrogates included).
std::optional<std::string> string_literal_raw(std::string_view value);

// JSX attribute strings have no escapes: the value itself between double quotes, or between
// single quotes when it holds a double quote. None when it holds both: such a value can only be
// written as a string in an expression container.
std::optional<std::string> jsx_attribute_raw(std::string_view value);

// The bundler holds JSX text and attribute strings as written, character references and all:
// the written form of a decoded value. Text writes `&`, `<`, `>`, `{` and `}` as references;
// an attribute string writes `&` as one.
std::string jsx_text_source(std::string_view value);
std::string jsx_attribute_source(std::string_view value);

}  // namespace zoruz_compiler_bridge::convert_ast_reverse
