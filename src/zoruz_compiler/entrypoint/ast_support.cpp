/*
 * Helper readings over compiler AST and JSON values: location conversion, character classes and
 * lower-casing, a walk over JSON objects, and the root of a JSX tag name. The character functions
 * answer ASCII with plain arithmetic and consult one shared locale object beyond that, so they
 * still give an answer when the locale could not be opened. The JSON walk keeps its own stack and
 * lets the visitor's return value steer it.
 */
#include "zoruz_compiler/entrypoint/ast_support.h"

#include <locale.h>
#include <cwctype>

#include <utility>
#include <vector>

#include "support/unicode.h"

namespace zoruz_compiler::entrypoint {

namespace {

// Opened once and kept; the process's own locale is never changed.
locale_t utf8_locale() {
  // Initialised on the first call only. newlocale yields null when the locale is unavailable, so
  // callers test the result before using it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Setting bit 0x20 folds capitals onto small letters: 'A' 0x41 becomes 0x61. The neighbours stay
// out, as '[' 0x5B becomes 0x7B, just past 'z'.
bool ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

zoruz_compiler_diagnostics::SourceLocation to_diagnostic_location(const zoruz_compiler_ast::SourceLocation& loc) {
  return {{loc.start.line, loc.start.column, loc.start.index}, {loc.end.line, loc.end.column, loc.end.index}};
}

std::optional<zoruz_compiler_diagnostics::SourceLocation> to_diagnostic_location(
    const std::optional<zoruz_compiler_ast::SourceLocation>& loc) {
  if (!loc) return std::nullopt;
  return to_diagnostic_location(*loc);
}

bool is_unicode_alphabetic(char32_t c) {
  if (c < 0x80) return ascii_letter(c);
  locale_t locale = utf8_locale();
  return locale != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(c), locale) != 0;
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return ascii_letter(c) || (c >= '0' && c <= '9');
  locale_t locale = utf8_locale();
  return locale != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8_locale();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = support::unicode::decode(text, pos);
    if (!decoded.valid) {
      out.append(text.substr(pos, decoded.length));
    } else if (decoded.code_point < 0x80) {
      char c = static_cast<char>(decoded.code_point);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
    } else {
      char32_t lower = decoded.code_point;
      // Without a locale the character is written back unchanged, so only ASCII is lower-cased.
      if (locale != static_cast<locale_t>(nullptr))
        lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(decoded.code_point), locale));
      support::unicode::append_utf8(out, lower);
    }
    // The step is the length read from the input, since the lower-cased form may take a different
    // number of bytes.
    pos += decoded.length;
  }
  return out;
}

bool walk_json_objects(const boost::json::value& root,
                       const std::function<JsonStep(const boost::json::object&)>& visit) {
  std::vector<const boost::json::value*> stack{&root};
  while (!stack.empty()) {
    const auto* value = stack.back();
    stack.pop_back();
    if (const auto* array = value->if_array()) {
      // Pushed last to first, so that the stack hands the elements back in array order.
      for (auto it = array->rbegin(); it != array->rend(); ++it) stack.push_back(&*it);
      continue;
    }
    const auto* object = value->if_object();
    if (!object) continue;
    const auto step = visit(*object);
    if (step == JsonStep::Stop) return true;
    if (step == JsonStep::Skip) continue;
    for (auto it = object->end(); it != object->begin();) stack.push_back(&(--it)->value());
  }
  return false;
}

const zoruz_compiler_ast::JSXIdentifier* jsx_root_identifier(const zoruz_compiler_ast::JSXElementName& name) {
  if (const auto* id = std::get_if<zoruz_compiler_ast::JSXIdentifier>(&name)) return id;
  const auto* member = std::get_if<zoruz_compiler_ast::JSXMemberExpression>(&name);
  if (!member) return nullptr;
  // Follows the boxed objects inwards: for a.b.c the outer member's object is a.b, whose object is
  // the identifier a.
  while (const auto* deeper =
             std::get_if<zoruz_compiler_ast::NodeBox<zoruz_compiler_ast::JSXMemberExpression>>(&member->object))
    member = deeper->get();
  return &std::get<zoruz_compiler_ast::JSXIdentifier>(member->object);
}

zoruz_compiler_ast::JSXIdentifier* jsx_root_identifier(zoruz_compiler_ast::JSXElementName& name) {
  // Dropping const is sound here because the argument came in as non-const.
  return const_cast<zoruz_compiler_ast::JSXIdentifier*>(jsx_root_identifier(std::as_const(name)));
}

}  // namespace zoruz_compiler::entrypoint
