#pragma once
// A map from 32-bit ids to values that copies in constant time: a 16-way radix trie whose nodes
// and values are shared between copies and copied only on the first write through a shared path.
// The abstract states of the aliasing inference are copied once per block and successor; with
// shared structure a copy costs nothing and a join only visits the parts where two states differ,
// so a long chain of blocks stays linear.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace zoruz_compiler_inference::aliasing {

inline std::uint32_t id_key(std::uint32_t key) { return key; }
template <class Id>
  requires requires(Id id) { id.value; }
std::uint32_t id_key(Id id) {
  return id.value;
}

template <class Key, class V>
class PersistentIdMap {
  static constexpr unsigned bits = 4;
  static constexpr unsigned width = 1u << bits;
  static constexpr std::uint32_t mask = width - 1;

  // A node's slots hold its children above the last level and the values at the last level,
  // typed by the level (one array rather than two keeps a node at 256 bytes).
  struct Node {
    std::array<std::shared_ptr<void>, width> slots{};
    std::shared_ptr<Node> child(unsigned i) const { return std::static_pointer_cast<Node>(slots[i]); }
    std::shared_ptr<V> value(unsigned i) const { return std::static_pointer_cast<V>(slots[i]); }
  };

 public:
  const V* find(Key id) const {
    const std::uint32_t key = id_key(id);
    if (!root_ || !fits(key, depth_)) return nullptr;
    const Node* node = root_.get();
    for (unsigned level = depth_; level > 1; --level) {
      node = static_cast<const Node*>(node->slots[(key >> (bits * (level - 1))) & mask].get());
      if (node == nullptr) return nullptr;
    }
    return static_cast<const V*>(node->slots[key & mask].get());
  }
  bool contains(Key key) const { return find(key) != nullptr; }
  const V& at(Key key) const { return *find(key); }

  // The value for writing, made first when absent; its path and the value itself are unshared.
  V& operator[](Key key) {
    std::shared_ptr<void>& slot = slot_for(id_key(key));
    if (!slot) {
      slot = std::make_shared<V>();
    } else if (slot.use_count() > 1) {
      slot = std::make_shared<V>(*static_cast<const V*>(slot.get()));
    }
    return *static_cast<V*>(slot.get());
  }
  // Writing a value equal to the present one changes nothing, so that the copies stay shared and
  // a later join skips them.
  void set(Key key, V value) {
    if (const V* present = find(key); present != nullptr && *present == value) return;
    slot_for(id_key(key)) = std::make_shared<V>(std::move(value));
  }
  // Sets the value only when the key has none.
  void try_emplace(Key key, V value) {
    if (!contains(key)) set(key, std::move(value));
  }

  // What a merge stores for one key: `value` (null keeps this map's own) and whether the entry's
  // content changed. A value equal to `other`'s should be given as `other`'s own pointer.
  struct Merged {
    std::shared_ptr<V> value;
    bool changed = false;
  };

  // Calls `f(key, mine, theirs)` (mine null when absent here) for every entry of `other` that this
  // map does not share, and stores what it returns.
  // Subtrees shared by both maps are skipped; a subtree whose merged entries all end up shared with
  // `other` becomes `other`'s subtree, so that later joins with `other`'s descendants skip it too.
  // Returns whether anything was stored.
  template <class F>
  bool merge_from(const PersistentIdMap& other, F&& f) {
    if (!other.root_) return false;
    while (depth_ < other.depth_) grow();
    std::shared_ptr<Node> theirs = other.root_;
    for (unsigned d = other.depth_; d < depth_; ++d) {
      auto wrapper = std::make_shared<Node>();
      wrapper->slots[0] = std::move(theirs);
      theirs = std::move(wrapper);
    }
    bool changed = false;
    merge_node(root_, theirs, depth_, 0, f, changed);
    return changed;
  }

 private:
  static bool fits(std::uint32_t key, unsigned depth) {
    return depth * bits >= 32 || (key >> (depth * bits)) == 0;
  }
  void grow() {
    auto node = std::make_shared<Node>();
    if (root_) node->slots[0] = std::move(root_);
    root_ = std::move(node);
    ++depth_;
  }
  static Node* unique(std::shared_ptr<Node>& node) {
    if (!node) {
      node = std::make_shared<Node>();
    } else if (node.use_count() > 1) {
      node = std::make_shared<Node>(*node);
    }
    return node.get();
  }
  static Node* unique(std::shared_ptr<void>& slot) {
    if (!slot) {
      slot = std::make_shared<Node>();
    } else if (slot.use_count() > 1) {
      slot = std::make_shared<Node>(*static_cast<const Node*>(slot.get()));
    }
    return static_cast<Node*>(slot.get());
  }
  std::shared_ptr<void>& slot_for(std::uint32_t key) {
    if (!root_) {
      root_ = std::make_shared<Node>();
      depth_ = 1;
    }
    while (!fits(key, depth_)) grow();
    Node* node = unique(root_);
    for (unsigned level = depth_; level > 1; --level) node = unique(node->slots[(key >> (bits * (level - 1))) & mask]);
    return node->slots[key & mask];
  }

  // Merges `theirs` into `mine` at `level` (1 is the last); true when the result is `theirs`.
  template <class F>
  static bool merge_node(std::shared_ptr<Node>& mine, const std::shared_ptr<Node>& theirs, unsigned level,
                         std::uint32_t prefix, F& f, bool& changed) {
    if (!theirs || mine == theirs) return mine == theirs;
    if (!mine) {  // nothing here: every entry of theirs is new
      mine = theirs;
      changed = true;
      return true;
    }
    bool all_theirs = true;
    Node* node = nullptr;  // made unique on the first write
    if (level > 1) {
      for (unsigned i = 0; i < width; ++i) {
        if (mine->slots[i] == theirs->slots[i]) continue;
        if (!theirs->slots[i]) {
          all_theirs = false;
          continue;
        }
        std::shared_ptr<Node> merged = mine->child(i);
        bool sub_changed = false;
        const bool same = merge_node(merged, theirs->child(i), level - 1, (prefix << bits) | i, f, sub_changed);
        if (!same) all_theirs = false;
        if (merged != mine->slots[i]) {
          if (node == nullptr) node = unique(mine);
          node->slots[i] = std::move(merged);
        }
        changed = changed || sub_changed;
      }
    } else {
      for (unsigned i = 0; i < width; ++i) {
        if (mine->slots[i] == theirs->slots[i]) continue;
        if (!theirs->slots[i]) {
          all_theirs = false;
          continue;
        }
        const std::shared_ptr<V> value = theirs->value(i);
        Merged merged = f((prefix << bits) | i, static_cast<const V*>(mine->slots[i].get()), value);
        changed = changed || merged.changed;
        if (!merged.value) {
          all_theirs = false;
          continue;
        }
        if (node == nullptr) node = unique(mine);
        if (merged.value != value) all_theirs = false;
        node->slots[i] = std::move(merged.value);
      }
    }
    if (all_theirs) mine = theirs;
    return all_theirs;
  }

  std::shared_ptr<Node> root_;
  unsigned depth_ = 0;
};

}  // namespace zoruz_compiler_inference::aliasing
