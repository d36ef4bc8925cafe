/*
 * Fills and queries a module's scope table. Adding a scope or binding appends a record whose id is
 * its index, then updates the side tables keyed by parent, name or source offset. Name lookups
 * climb the parent links, searches below a scope follow the child lists, and range queries use the
 * tables ordered by offset. Since bindings are filed under a scope's names only if that scope
 * exists, scopes must be added before their bindings. Ids found in the tables are checked against
 * the vectors at most lookups, so a malformed table tends to yield no result.
 */
#include "zoruz_compiler/ast/scope.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace zoruz_compiler_ast::scope {
namespace {

// The process's one copy of a declaration type name: the names the bridge gives are found in
// the table below; any other (a table filled from elsewhere) is kept once, for good.
std::string_view held_declaration_type(std::string_view type) {
  static constexpr std::array<std::string_view, 12> known = {
      "VariableDeclarator", "FormalParameter",          "FunctionDeclaration", "ImportSpecifier",
      "FunctionExpression", "ImportDefaultSpecifier",   "CatchClause",         "ClassDeclaration",
      "ClassExpression",    "ImportNamespaceSpecifier", "TSEnumDeclaration",   "TSTypeAliasDeclaration"};
  // Returns the table's own literal, not `type`, whose characters belong to the caller and may not
  // last.
  for (std::string_view name : known)
    if (name == type) return name;
  static std::mutex lock;
  static std::unordered_set<std::string> others;
  const std::lock_guard guard(lock);
  // The set is node-based, so a held string stays put when the set rehashes and views handed out
  // earlier remain valid. For a repeated name, `emplace` returns the string already there.
  return *others.emplace(type).first;
}

}  // namespace

bool OffsetSet::insert(std::uint32_t offset) {
  // This offset doubles as the mark of a free slot and cannot be stored in the array, so a flag
  // records it. The exchange yields the old flag: the first insert returns true, later ones false.
  if (offset == empty_slot) return !std::exchange(holds_empty_slot_, true);
  // Growing before the probe keeps at least half the slots free, which is what ends the probe
  // loops here and in `contains`. With 16 slots, a call made when 8 offsets are held sees 18 > 16
  // and doubles to 32.
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<std::uint32_t> old =
        std::exchange(slots_, std::vector<std::uint32_t>(std::max<std::size_t>(16, slots_.size() * 2), empty_slot));
    // Works as a modulo only because the length is a power of two: it starts at 16 and doubles.
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t held : old) {
      if (held == empty_slot) continue;
      // The mask has changed, so each held offset needs a new slot. They are already distinct, so
      // no equality test is needed.
      std::size_t i = slot_of(held, mask);
      while (slots_[i] != empty_slot) i = (i + 1) & mask;
      slots_[i] = held;
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(offset, mask);
  for (; slots_[i] != empty_slot; i = (i + 1) & mask)
    if (slots_[i] == offset) return false;
  slots_[i] = offset;
  ++size_;
  return true;
}

// Does no bounds check: the id must come from the attached table, and `info` must be set.
const BindingData& ScopeBindingList::data(BindingId id) const { return info->bindings[id.value]; }

std::optional<BindingId> ScopeInfo::get_binding(AstScopeId scope, std::string_view name) const {
  // The parent chain is bounded by the number of scopes, so a malformed table cannot loop.
  const std::size_t hash = NameHash{}(name);
  std::optional<AstScopeId> current = scope;
  for (std::size_t steps = 0; current && current->value < scopes.size() && steps < scopes.size(); ++steps) {
    const ScopeData& data = scopes[current->value];
    if (auto it = data.bindings.find(name, hash); it != data.bindings.end()) return it->second;
    current = data.parent;
  }
  return std::nullopt;
}

std::optional<AstScopeId> ScopeInfo::resolve_scope_for_node(std::optional<std::uint32_t> node_id) const {
  if (!node_id) return std::nullopt;
  auto it = node_to_scope.find(*node_id);
  if (it == node_to_scope.end()) return std::nullopt;
  return it->second;
}

// A binding id beyond the table is treated like an unresolved reference. The pointer refers into
// `bindings`, so a later `add_binding` can invalidate it.
const BindingData* ScopeInfo::resolve_reference_for_node(std::optional<std::uint32_t> node_id) const {
  if (!node_id) return nullptr;
  auto it = reference_to_binding.find(*node_id);
  if (it == reference_to_binding.end() || it->second.value >= bindings.size()) return nullptr;
  return &bindings[it->second.value];
}

std::vector<AstScopeId> ScopeInfo::descendants_of(AstScopeId scope) const {
  std::vector<AstScopeId> found;
  if (scope.value >= scopes.size()) return found;
  // Each scope has one parent, so the walk down the child lists meets every scope at most once;
  // the marks keep a malformed table (a cycle of parents) from looping.
  std::vector<bool> seen(scopes.size(), false);
  seen[scope.value] = true;
  found.push_back(scope);
  // `found` is both the result and the queue of a breadth-first walk. It grows inside the loop,
  // hence the index and the copied parent id instead of iterators or references.
  for (std::size_t next = 0; next < found.size(); ++next) {
    const std::uint32_t parent = found[next].value;
    // The child lists reach only to the highest parent id named, so a childless scope may lie past
    // their end.
    if (parent >= children.size()) continue;
    for (AstScopeId child : children[parent]) {
      if (child.value >= scopes.size() || seen[child.value]) continue;
      seen[child.value] = true;
      found.push_back(child);
    }
  }
  // The walk goes level by level, which need not be id order: if 0 has children 1 and 3, and 1 has
  // child 2, it finds 0, 1, 3, 2.
  std::sort(found.begin(), found.end(), [](AstScopeId a, AstScopeId b) { return a.value < b.value; });
  return found;
}

std::optional<BindingRef> ScopeInfo::find_binding_id_in_descendants(std::string_view name, AstScopeId scope) const {
  const std::size_t hash = NameHash{}(name);
  for (AstScopeId id : descendants_of(scope)) {
    auto it = scopes[id.value].bindings.find(name, hash);
    // A name whose binding id is out of range is passed over and the search goes on with the next
    // scope.
    if (it != scopes[id.value].bindings.end() && it->second.value < bindings.size())
      return BindingRef{it->second, &bindings[it->second.value]};
  }
  return std::nullopt;
}

const BindingData* ScopeInfo::find_binding_in_descendants(std::string_view name, AstScopeId scope) const {
  auto found = find_binding_id_in_descendants(name, scope);
  return found ? found->data : nullptr;
}

ScopeBindingList ScopeInfo::scope_bindings_with_children(AstScopeId scope) const {
  ScopeBindingList list{this, {}};
  if (scope.value >= scopes.size()) return list;
  for (const auto& [name, id] : scopes[scope.value].bindings) list.ids.push_back(id);
  if (scope.value >= children.size()) return list;
  for (AstScopeId child : children[scope.value]) {
    // Only direct children count; a block nested in one of these blocks is left out. A name
    // declared both in the scope and in a child block appears as two ids.
    if (child.value >= scopes.size() || scopes[child.value].kind != ScopeKind::Block) continue;
    for (const auto& [name, id] : scopes[child.value].bindings) list.ids.push_back(id);
  }
  return list;
}

std::optional<std::size_t> ScopeInfo::references_within(std::uint32_t start, std::uint32_t end) const {
  // Unequal sizes mean the sorted list misses references, so no count is given rather than a wrong
  // one.
  if (sorted_reference_keys.size() != reference_to_binding.size()) return std::nullopt;
  const auto first = std::lower_bound(sorted_reference_keys.begin(), sorted_reference_keys.end(), start);
  // Both ends are inclusive: with keys 5, 10 and 20, the range 5 to 10 gives 2. Searching from
  // `first` makes a reversed range count 0 rather than go negative.
  const auto last = std::upper_bound(first, sorted_reference_keys.end(), end);
  return static_cast<std::size_t>(last - first);
}

std::vector<AstScopeId> ScopeInfo::function_scopes_within(std::uint32_t start, std::uint32_t end) const {
  std::vector<AstScopeId> found;
  for (auto it = scope_by_start.lower_bound(start); it != scope_by_start.end() && it->first <= end; ++it) {
    auto node_end = scope_end_by_start.find(it->first);
    // A scope without a recorded end cannot be shown to lie inside the range and is skipped, as is
    // one that starts inside but ends beyond it.
    if (node_end == scope_end_by_start.end() || node_end->second > end) continue;
    if (it->second.value < scopes.size() && scopes[it->second.value].kind == ScopeKind::Function)
      found.push_back(it->second);
  }
  return found;
}

AstScopeId ScopeInfo::add_scope(std::optional<AstScopeId> parent, ScopeKind kind, std::optional<std::uint32_t> node_id,
                                std::optional<std::uint32_t> node_end) {
  const AstScopeId id{static_cast<std::uint32_t>(scopes.size())};
  scopes.push_back(ScopeData{parent, {}, id, kind, node_id});
  if (parent) {
    // Widened before adding one, so the largest 32-bit id cannot wrap to zero.
    if (parent->value >= children.size()) children.resize(std::size_t{parent->value} + 1);
    children[parent->value].push_back(id);
  }
  if (node_id) {
    // Both maps hold one scope per start offset, so a later scope with the same start replaces the
    // earlier one there; `scopes` still holds both.
    node_to_scope.insert_or_assign(*node_id, id);
    scope_by_start.insert_or_assign(*node_id, id);
    if (node_end && *node_id < *node_end) scope_end_by_start.insert_or_assign(*node_id, *node_end);
  }
  return id;
}

BindingId ScopeInfo::add_binding(AstScopeId scope, std::string name, BindingKind kind,
                                 std::string_view declaration_type, std::optional<std::uint32_t> declaration_start,
                                 std::optional<ImportBindingData> import) {
  const BindingId id{static_cast<std::uint32_t>(bindings.size())};
  if (scope.value < scopes.size()) {
    NameTable& names = scopes[scope.value].bindings;
    // Room for a few names at once: a table grown from empty one name at a time reallocates
    // at each of the first sizes.
    if (names.empty()) names.reserve(4);
    // Must copy the name, since the record below moves from it. When a name is registered again,
    // the older binding loses its entry here but stays in `bindings`, so references to its id
    // still resolve.
    names.insert_or_assign(name, id);
  }
  if (declaration_start) declaration_starts.insert(*declaration_start);
  bindings.push_back(BindingData{std::move(name), held_declaration_type(declaration_type), std::move(import),
                                 declaration_start, id, scope, kind});
  return id;
}

// Leaves `sorted_reference_keys` alone: a new key makes the sizes differ and `references_within`
// stops answering, while remapping an existing key leaves the count valid.
void ScopeInfo::add_reference(std::uint32_t node_id, BindingId binding) {
  reference_to_binding.insert_or_assign(node_id, binding);
}

}  // namespace zoruz_compiler_ast::scope
