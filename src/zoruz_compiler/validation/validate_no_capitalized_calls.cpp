// ValidateNoCapitalizedCalls: a function whose name begins with a capital letter is taken to be a
// component, which is rendered with JSX, not called. Direct calls of capitalised globals that are
// neither known globals nor allowed by the configuration, and method calls of capitalised
// properties, are recorded as CapitalizedCalls errors. Nested functions are not entered.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <locale.h>
#include <wctype.h>

#include "support/unicode.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace capitalized_calls {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;

bool is_capitalized(std::string_view name) { return !name.empty() && name.front() >= 'A' && name.front() <= 'Z'; }

// Whether upper-casing the name would change it: some character has an upper-case form of its
// own (Unicode simple case mapping, plus the sharp s and the ligatures that upper-case to two
// letters).
bool changes_when_upper_cased(std::string_view name) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  for (std::size_t pos = 0; pos < name.size();) {
    const auto decoded = support::unicode::decode(name, pos);
    pos += decoded.length == 0 ? 1 : decoded.length;
    const char32_t c = decoded.code_point;
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') return true;
      continue;
    }
    if (c == 0xDF || (c >= 0xFB00 && c <= 0xFB06) || (c >= 0xFB13 && c <= 0xFB17)) return true;
    if (utf8 != static_cast<locale_t>(0) && static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8)) != c)
      return true;
  }
  return false;
}

diag::CompilerErrorDetail capitalized_call(const std::string& name, const std::optional<hir::SourceLocation>& loc) {
  diag::CompilerErrorDetail detail;
  detail.category = diag::ErrorCategory::CapitalizedCalls;
  detail.reason =
      "Capitalized functions are reserved for components, which must be invoked with JSX. If this is a component, "
      "render it with JSX. Otherwise, ensure that it has no hook calls and rename it to begin with a lowercase "
      "letter. Alternatively, if you know for a fact that this function is not a component, you can allowlist it "
      "via the compiler config";
  detail.description = name + " may be a component";
  detail.loc = loc;
  return detail;
}

}  // namespace capitalized_calls

CompilerResult<void> validate_no_capitalized_calls(const HirFunction& fn, Environment& env) {
  namespace c = capitalized_calls;
  namespace v = zoruz_compiler_hir::values;
  // The globals the registry knows (both layers) and the configured names may be called.
  const auto& configured = env.config.validate_no_capitalized_calls;
  auto allowed = [&](const std::string& name) {
    if (env.globals.contains_key(name)) return true;
    return configured && std::find(configured->begin(), configured->end(), name) != configured->end();
  };
  std::unordered_map<zoruz_compiler_hir::IdentifierId, std::string> capitalized_globals;
  std::unordered_map<zoruz_compiler_hir::IdentifierId, std::string> capitalized_properties;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      auto looked_up = zoruz_compiler_hir::get_instruction(fn, index);
      if (!looked_up) return std::unexpected(std::move(looked_up.error()));
      const auto& instruction = **looked_up;
      const auto& value = instruction.value;
      if (const auto* global = std::get_if<v::LoadGlobal>(&value)) {
        const std::string& name = zoruz_compiler_hir::binding_name(global->binding);
        if (c::is_capitalized(name) && c::changes_when_upper_cased(name) && !allowed(name))
          capitalized_globals.insert_or_assign(instruction.lvalue.identifier, name);
      } else if (const auto* load = std::get_if<v::PropertyLoad>(&value)) {
        const auto* property = std::get_if<std::string>(&load->property.value);
        if (property != nullptr && c::is_capitalized(*property))
          capitalized_properties.insert_or_assign(instruction.lvalue.identifier, *property);
      } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
        if (auto it = capitalized_globals.find(call->callee.identifier); it != capitalized_globals.end())
          if (auto r = env.record_error(c::capitalized_call(it->second, call->loc)); !r) return r;
      } else if (const auto* method = std::get_if<v::MethodCall>(&value)) {
        if (auto it = capitalized_properties.find(method->property.identifier); it != capitalized_properties.end())
          if (auto r = env.record_error(c::capitalized_call(it->second, method->loc)); !r) return r;
      }
    }
  }
  return {};
}

}  // namespace zoruz_compiler_validation
