#pragma once
// The project's one insertion-ordered hash map: iteration follows insertion order, so it is the
// map to use wherever order can reach output, a cache entry or a diagnostic.
// Erase with `erase` (keeps order, linear) unless order truly does not matter.
#include <functional>
#include <tsl/ordered_map.h>

namespace support {

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using OrderedMap = tsl::ordered_map<Key, Value, Hash, Equal>;

}  // namespace support
