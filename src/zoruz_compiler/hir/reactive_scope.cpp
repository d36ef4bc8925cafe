// Dependency identity: one source variable and one property path, whatever the SSA version,
// reactive flag or locations of the reads.
#include "zoruz_compiler/hir/reactive_scope.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zoruz_compiler_hir {

namespace {

// Folds one word into a running hash (the 64-bit golden-ratio mix).
std::size_t dependency_hash_mix(std::size_t seed, std::uint64_t value) {
  return seed ^ (static_cast<std::size_t>(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The variable a dependency's root stands for: its DeclarationId, or, for an id the arena lacks,
// the id itself, kept apart from every declaration by `known`.
struct DependencyRootKey {
  bool known = false;
  std::uint32_t value = 0;
  friend bool operator==(const DependencyRootKey&, const DependencyRootKey&) = default;
};

DependencyRootKey dependency_root_key(const Arena<Identifier, IdentifierId>& identifiers, IdentifierId id) {
  auto identifier = identifiers.get(id);
  if (!identifier) return {false, id.value};
  return {true, (*identifier)->declaration_id.value};
}

}  // namespace

bool same_property(const PropertyLiteral& a, const PropertyLiteral& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* text = std::get_if<std::string>(&a.value)) return *text == std::get<std::string>(b.value);
  return std::bit_cast<std::uint64_t>(std::get<double>(a.value)) ==
         std::bit_cast<std::uint64_t>(std::get<double>(b.value));
}

std::size_t property_hash(const PropertyLiteral& property) {
  if (const auto* text = std::get_if<std::string>(&property.value)) {
    return dependency_hash_mix(1, std::hash<std::string_view>{}(*text));
  }
  return dependency_hash_mix(2, std::bit_cast<std::uint64_t>(std::get<double>(property.value)));
}

bool same_dependency(const Arena<Identifier, IdentifierId>& identifiers, const ReactiveScopeDependency& a,
                     const ReactiveScopeDependency& b) {
  if (a.path.size() != b.path.size()) return false;
  for (std::size_t i = 0; i < a.path.size(); ++i) {
    if (a.path[i].optional != b.path[i].optional) return false;
    if (!same_property(a.path[i].property, b.path[i].property)) return false;
  }
  return dependency_root_key(identifiers, a.identifier) == dependency_root_key(identifiers, b.identifier);
}

std::size_t DependencyHash::operator()(const ReactiveScopeDependency& dependency) const {
  DependencyRootKey root = dependency_root_key(*identifiers, dependency.identifier);
  std::size_t seed = dependency_hash_mix(root.known ? 3 : 4, root.value);
  for (const DependencyPathEntry& entry : dependency.path) {
    seed = dependency_hash_mix(seed, property_hash(entry.property));
    seed = dependency_hash_mix(seed, entry.optional ? 1 : 0);
  }
  return seed;
}

}  // namespace zoruz_compiler_hir
