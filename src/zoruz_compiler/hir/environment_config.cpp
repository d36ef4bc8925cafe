/*
 * Gives the configuration text of an effect-dependency mode; a value outside the four enumerators
 * leaves the switch and yields "off", the same text as Off.
 */
#include "zoruz_compiler/hir/environment_config.h"

namespace zoruz_compiler_hir::environment {

std::string_view display(ExhaustiveEffectDependenciesMode mode) {
  switch (mode) {
    case ExhaustiveEffectDependenciesMode::Off:
      return "off";
    case ExhaustiveEffectDependenciesMode::All:
      return "all";
    case ExhaustiveEffectDependenciesMode::MissingOnly:
      return "missing-only";
    case ExhaustiveEffectDependenciesMode::ExtraOnly:
      return "extra-only";
  }
  return "off";
}

}  // namespace zoruz_compiler_hir::environment
