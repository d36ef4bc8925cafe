#pragma once
// The built-in shapes and default globals every environment reads through, the two-layer global
// registry, type configurations and the Reanimated module type.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/shape_registry.h"
#include "zoruz_compiler/hir/type_config.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir::globals {

using GlobalMap = support::OrderedMap<std::string, Type, object_shape::TextHash, std::equal_to<>>;
using GlobalList = std::vector<std::pair<std::string, Type>>;

// Global name to type: an environment's own entries first, then the process-wide defaults.
struct GlobalRegistry {
  GlobalMap globals;
  const GlobalMap* base = nullptr;

  explicit GlobalRegistry(const GlobalMap* base_map = nullptr) : base(base_map) {}

  const Type* get(std::string_view name) const;
  bool contains_key(std::string_view name) const { return get(name) != nullptr; }
  // Into the own layer, replacing an own entry of the same name.
  void insert(std::string name, Type type) { globals.insert_or_assign(std::move(name), std::move(type)); }
};

// The 83 shapes of arrays, sets, maps, props, refs, state results and their setters, in a
// registry without base.
object_shape::ShapeRegistry build_builtin_shapes();

// The 64 default globals, registering the shapes they need in `shapes`.
GlobalRegistry build_default_globals(object_shape::ShapeRegistry& shapes);
// The 15 Zoruz hook globals, inserted into `globals` and returned in table order.
GlobalList build_default_hook_globals(object_shape::ShapeRegistry& shapes, GlobalMap& globals);
// The 25 typed globals ("Object", "Math", "Zoruz", ...), inserted into `globals` as each is made.
GlobalList build_default_object_globals(object_shape::ShapeRegistry& shapes, GlobalMap& globals,
                                        const GlobalList& hooks);

struct DefaultShapesAndGlobals {
  object_shape::ShapeMap shapes;
  GlobalMap globals;
};

// Builds a fresh pair: the built-in shapes with the default globals' shapes, and the globals.
DefaultShapesAndGlobals default_shapes_and_globals();

// The process-wide pair, built once on first use (concurrent first users wait) and read without
// locks afterwards.
class LazyDefaultShapesAndGlobals {
 public:
  const DefaultShapesAndGlobals& get() const;
};
extern const LazyDefaultShapesAndGlobals DEFAULT_SHAPES_AND_GLOBALS;

// Turns a configuration into a type, registering the shapes it needs in the registry's own
// layer. With an error list, properties whose name and type disagree on being a hook add a message.
Type install_type_config(object_shape::ShapeRegistry& shapes, const TypeConfig& config, std::string_view module_name,
                         std::vector<std::string>* errors);
std::pair<std::string, Type> check_module_property_hook_name(object_shape::ShapeRegistry& shapes,
                                                             std::string_view module_name,
                                                             std::vector<std::string>* errors,
                                                             std::string_view property_name, const TypeConfig& config);

// The object type of "zoruz-native-reanimated", its 15 shapes registered in `shapes`.
Type get_reanimated_module_type(object_shape::ShapeRegistry& shapes);

}  // namespace zoruz_compiler_hir::globals
