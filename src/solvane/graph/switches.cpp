/*
 * Answers yes-or-no questions about the process and about source text. Environment switches are
 * read lazily, each behind its own once flag, and keep their first value for the life of the
 * process. The source predicates are plain substring searches over fixed marker lists, without
 * parsing, so a marker inside a comment or a longer identifier counts too.
 */
#include "solvane/graph/switches.h"

#include <array>
#include <mutex>

#include "support/digest.h"
#include "support/env.h"

namespace solvane_graph {

namespace switches {

namespace {
std::once_flag native_rc_once;
bool native_rc_value = true;
std::once_flag worklet_rc_babel_once;
bool worklet_rc_babel_value = false;
}  // namespace

// `call_once` returns only after the value is written, also to threads that arrive during the
// first read, so `read_native_rc` can return the plain bool without a lock.
void init_native_rc() {
  std::call_once(native_rc_once, [] { native_rc_value = support::env::bool_env("SOLVANE_NATIVE_RC").value_or(true); });
}

bool read_native_rc() {
  init_native_rc();
  return native_rc_value;
}

bool read_worklet_rc_babel() {
  std::call_once(worklet_rc_babel_once,
                 [] { worklet_rc_babel_value = support::env::bool_env("SOLVANE_WORKLET_RC_BABEL").value_or(false); });
  return worklet_rc_babel_value;
}

}  // namespace switches

namespace predicates {

namespace {

constexpr std::array<std::string_view, 28> workletize_markers = {
    "'worklet'",
    "\"worklet\"",
    "createAnimatedPropAdapter",
    "executeOnUIRuntimeSync",
    "runOnRuntime",
    "runOnUI",
    "scheduleOnRuntime",
    "scheduleOnUI",
    "useAnimatedProps",
    "useAnimatedReaction",
    "useAnimatedScrollHandler",
    "useAnimatedStyle",
    "useDerivedValue",
    "useFlingGesture",
    "useFrameCallback",
    "useHoverGesture",
    "useLongPressGesture",
    "useManualGesture",
    "useNativeGesture",
    "usePanGesture",
    "usePinchGesture",
    "useRotationGesture",
    "useTapGesture",
    "withDecay",
    "withRepeat",
    "withSpring",
    "withTiming",
    "Gesture.",
};

// `useAnimated` and `Gesture` are shorter than their counterparts in the list above and match
// more, such as `GestureDetector`. The directive strings are absent, so a source with only
// `'worklet'` does not match here.
constexpr std::array<std::string_view, 14> auto_worklet_markers = {
    "useAnimated",
    "useDerivedValue",
    "useFrameCallback",
    "createAnimatedPropAdapter",
    "withTiming",
    "withSpring",
    "withDecay",
    "withRepeat",
    "runOnUI",
    "runOnRuntime",
    "executeOnUIRuntimeSync",
    "scheduleOnUI",
    "scheduleOnRuntime",
    "Gesture",
};

template <std::size_t N>
bool contains_any(std::string_view source, const std::array<std::string_view, N>& markers) {
  for (std::string_view marker : markers) {
    if (source.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_app_code(std::string_view path, std::string_view project_root) {
  if (path.find("/node_modules/") != std::string_view::npos) return false;
  while (!project_root.empty() && project_root.back() == '/') project_root.remove_suffix(1);
  // The size test comes first so that the index is in range. The slash test keeps root `/app` from
  // taking in `/app2/x.js`; a root of `/` has been trimmed to nothing and accepts any absolute
  // path that gets this far.
  return path.size() > project_root.size() && path.starts_with(project_root) && path[project_root.size()] == '/';
}

bool module_workletizes(std::string_view source) { return contains_any(source, workletize_markers); }

bool has_auto_worklet_api(std::string_view source) { return contains_any(source, auto_worklet_markers); }

}  // namespace predicates

std::string encode_hex(std::span<const std::uint8_t> bytes) { return support::encode_hex(bytes); }

}  // namespace solvane_graph
