#pragma once
// The two-layer shape registry and the constructors through which every shape is made. An
// environment's registry is its own layer over the process-wide read-only built-in shapes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/object_shape.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir::object_shape {

// Hashes texts and views alike, so that a look-up by view allocates nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using ShapeMap = support::OrderedMap<std::string, ObjectShape, TextHash, std::equal_to<>>;
using PropertyList = std::vector<std::pair<std::string, Type>>;

// Numbers the anonymous shapes of the whole process: "<generated_{n}>".
extern std::atomic<std::uint32_t> GENERATED_SHAPE_ID_COUNTER;

// Takes the next counter value and formats its generated id.
std::string generate_shape_id();

struct ShapeRegistry {
  ShapeMap shapes;
  // A plain shape map that outlives the registry; its own base is never consulted.
  const ShapeMap* base = nullptr;

  explicit ShapeRegistry(const ShapeMap* base_map = nullptr) : base(base_map) {}

  // The own layer first, then the base.
  const ObjectShape* get(std::string_view id) const;
  // Stores into the own layer, replacing an own shape of the same id; the base never changes.
  void insert(std::string id, ObjectShape shape);
};

// The signature of a `Function` type's shape; null for other types, for a function type without
// shape id and for an id that no layer holds.
const FunctionSignature* function_signature_of(const ShapeRegistry& registry, const Type& type);
// A function type whose shape's signature has a hook kind.
bool is_hook_type(const ShapeRegistry& registry, const Type& type);

// Registers a shape under `id`; a property named twice keeps its later type.
void add_shape(ShapeRegistry& registry, std::string_view id, PropertyList properties,
               std::optional<FunctionSignature> signature);
// An object shape without signature; a generated id when none is given.
Type add_object(ShapeRegistry& registry, std::optional<std::string> id, PropertyList properties);
// A function shape; the stored signature never carries a hook kind.
Type add_function(ShapeRegistry& registry, PropertyList properties, FunctionSignature signature,
                  std::optional<std::string> id = std::nullopt, bool is_constructor = false);
// A hook shape without properties.
Type add_hook(ShapeRegistry& registry, HookSignature signature, std::optional<std::string> id = std::nullopt);
// The fall-back hook types: "DefaultMutatingHook" and "DefaultNonmutatingHook".
Type default_mutating_hook(ShapeRegistry& registry);
Type default_nonmutating_hook(ShapeRegistry& registry);

}  // namespace zoruz_compiler_hir::object_shape

namespace zoruz_compiler_hir::globals {

// An anonymous function shape with the default method signature: rest `Read`, result
// `Primitive` of kind `Primitive`.
Type add_default_method(object_shape::ShapeRegistry& registry);

}  // namespace zoruz_compiler_hir::globals
