#pragma once
// The project's one insertion-ordered hash map: iteration follows insertion order, so it is the
// map to use wherever order can reach output, a cache entry or a diagnostic.
// Erase with `erase` (keeps order, linear) unless order truly does not matter.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

namespace support {

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using OrderedMap = tsl::ordered_map<Key, Value, Hash, Equal>;

// The same, held in a vector: for the many maps and sets that have a few entries or none, where
// the default deque allocates its map and a chunk (over 500 bytes) even when empty, and whose move
// is not noexcept.
template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using SmallOrderedMap = tsl::ordered_map<Key, Value, Hash, Equal, std::allocator<std::pair<Key, Value>>,
                                         std::vector<std::pair<Key, Value>>>;
template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using SmallOrderedSet = tsl::ordered_set<Key, Hash, Equal, std::allocator<Key>, std::vector<Key>>;

}  // namespace support
