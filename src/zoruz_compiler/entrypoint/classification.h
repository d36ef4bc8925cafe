#pragma once
// The name, wrapper and parameter rules by which discovery tells components and hooks from
// other functions.
#include <optional>
#include <string_view>
#include <vector>

#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler::entrypoint::classification {

// The first character is an ASCII capital letter.
bool is_component_name(std::string_view name);
// A callee that is a hook: an identifier with a hook name, or a non-computed member whose
// property has a hook name and whose object is an identifier with a capitalised name.
bool is_hook_callee(const zoruz_compiler_ast::Expression& callee);

enum class Wrapper : std::uint8_t { Memo, ForwardRef };
// "memo" or "forwardRef", alone or as a member of `Zoruz`; none for any other callee.
std::optional<Wrapper> wrapper_of_callee(const zoruz_compiler_ast::Expression& callee);
std::string_view wrapper_name(Wrapper wrapper);

// A Flow or TypeScript annotation of a primitive, array, tuple, literal or function type, with
// which a first parameter cannot be a component's props.
bool is_disqualifying_annotation(const zoruz_compiler_ast::Json& annotation);

// The parameter rules of a component: at most two; a first one that is no rest element and
// carries no disqualifying annotation; a second one that is an identifier whose name holds
// "ref" or "Ref".
bool has_component_params(const std::vector<zoruz_compiler_ast::PatternLike>& params);

}  // namespace zoruz_compiler::entrypoint::classification
