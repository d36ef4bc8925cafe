/*
 * Gives the text of a hook kind as a view of a string literal, so the result stays valid for the
 * whole run.
 */
#include "zoruz_compiler/hir/object_shape.h"

namespace zoruz_compiler_hir::object_shape {

std::string_view display(HookKind kind) {
  switch (kind) {
    case HookKind::UseContext:
      return "useContext";
    case HookKind::UseState:
      return "useState";
    case HookKind::UseActionState:
      return "useActionState";
    case HookKind::UseReducer:
      return "useReducer";
    case HookKind::UseRef:
      return "useRef";
    case HookKind::UseEffect:
      return "useEffect";
    case HookKind::UseLayoutEffect:
      return "useLayoutEffect";
    case HookKind::UseInsertionEffect:
      return "useInsertionEffect";
    case HookKind::UseMemo:
      return "useMemo";
    case HookKind::UseCallback:
      return "useCallback";
    case HookKind::UseTransition:
      return "useTransition";
    case HookKind::UseImperativeHandle:
      return "useImperativeHandle";
    case HookKind::UseEffectEvent:
      return "useEffectEvent";
    case HookKind::UseOptimistic:
      return "useOptimistic";
    case HookKind::Custom:
      return "Custom";
  }
  // The switch has no default, so a compiler can warn when a kind is added without its text. Only
  // a value that names no enumerator gets here.
  return "Custom";
}

}  // namespace zoruz_compiler_hir::object_shape
