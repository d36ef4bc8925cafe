#pragma once
// A map from 32-bit ids to values that copies in constant time: a 16-way radix trie whose nodes
// are shared between copies and copied only on the first write through a shared path.
// The abstract states of the aliasing inference are copied once per block and successor; with
// shared structure a copy costs nothing and a join only visits the parts where two states differ,
// so a long chain of blocks stays linear. The last level holds its 16 values inline, so that an
// entry costs its value and a share of one node rather than a cell of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zoruz_compiler_inference::aliasing {

inline std::uint32_t id_key(std::uint32_t key) { return key; }
template <class Id>
requires requires(Id id) { id.value; }
std::uint32_t id_key(Id id) { return id.value; }

// A node of a map's trie, counted by the references that hold it. The pass runs on one thread,
// so the count is a plain one: a node is copied, shared and released at every write through a
// shared path and every merge, where an atomic count with its own block cost more than the node.
class TrieNode {
 public:
  TrieNode() = default;
  // A copy is a new node: held once, whatever held the original.
  TrieNode(const TrieNode&) {}
  TrieNode& operator=(const TrieNode&) = delete;
  virtual ~TrieNode() = default;

 private:
  friend class NodeRef;
  std::uint32_t refs_ = 1;
};

// A counted reference to a trie node (null or one holder's share of it).
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(std::nullptr_t) {}
  // Takes the first count of a node just made.
  explicit NodeRef(TrieNode* made) : node_(made) {}
  NodeRef(const NodeRef& other) : node_(other.node_) {
    if (node_ != nullptr) ++node_->refs_;
  }
  NodeRef(NodeRef&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  NodeRef& operator=(const NodeRef& other) {
    // Counted before the release, and read before it: `other` may lie in the node released.
    TrieNode* held = other.node_;
    if (held != nullptr) ++held->refs_;
    release();
    node_ = held;
    return *this;
  }
  NodeRef& operator=(NodeRef&& other) noexcept {
    // Taken before the release: `other` may lie in the node released.
    TrieNode* taken = std::exchange(other.node_, nullptr);
    release();
    node_ = taken;
    return *this;
  }
  ~NodeRef() { release(); }

  TrieNode* get() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  std::uint32_t use_count() const { return node_ != nullptr ? node_->refs_ : 0; }
  friend bool operator==(const NodeRef& a, const NodeRef& b) { return a.node_ == b.node_; }
  friend bool operator==(const NodeRef& a, std::nullptr_t) { return a.node_ == nullptr; }
  void reset() {
    release();
    node_ = nullptr;
  }

 private:
  void release() {
    if (node_ != nullptr && --node_->refs_ == 0) delete node_;
  }
  TrieNode* node_ = nullptr;
};

template <class Node, class... Args>
NodeRef make_node(Args&&... args) {
  return NodeRef(new Node(std::forward<Args>(args)...));
}

// Pairs of trie nodes that merges found equal in content. States that grew apart from two equal
// copies (a block's state from one round of a fixpoint and from the next) hold the same two
// nodes wherever neither was written since; a merge that meets such a pair again takes the other
// side without comparing what lies below. Each node is held while known, so its address is not
// reused, and a held node is shared, so no write changes it in place. A round's states meet the
// last round's, so pairs are kept for two rounds (`next_round`) and memory stays bounded.
class EqualNodes {
 public:
  bool contains(const void* a, const void* b) const {
    const Pair pair = key(a, b);
    return rounds_[0].known.contains(pair) || rounds_[1].known.contains(pair);
  }
  void add(const NodeRef& a, const NodeRef& b) {
    Round& round = rounds_[0];
    if (!round.known.insert(key(a.get(), b.get())).second) return;
    round.held.push_back(a);
    round.held.push_back(b);
  }
  // Forgets the pairs found before the last round.
  void next_round() {
    rounds_[1] = std::move(rounds_[0]);
    rounds_[0] = Round{};
  }
  std::size_t size() const { return rounds_[0].known.size() + rounds_[1].known.size(); }

 private:
  using Pair = std::pair<const void*, const void*>;
  static Pair key(const void* a, const void* b) { return std::less<>{}(a, b) ? Pair{a, b} : Pair{b, a}; }
  struct Hash {
    std::size_t operator()(const Pair& p) const {
      return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
    }
  };
  struct Round {
    std::unordered_set<Pair, Hash> known;
    std::vector<NodeRef> held;
  };
  std::array<Round, 2> rounds_;  // this round's, the last one's
};

template <class Key, class V>
class PersistentIdMap {
  static constexpr unsigned bits = 4;
  static constexpr unsigned width = 1u << bits;
  static constexpr std::uint32_t mask = width - 1;

  // Above the last level: the children, typed by the level (an Inner or, one level up from the
  // values, a Leaf).
  struct Inner : TrieNode {
    std::array<NodeRef, width> slots{};
  };
  // The last level: the values whose bit is set in `present`.
  struct Leaf : TrieNode {
    std::array<V, width> values{};
    std::uint16_t present = 0;
    bool has(unsigned i) const { return (present >> i) & 1u; }
  };

 public:
  const V* find(Key id) const {
    const std::uint32_t key = id_key(id);
    if (!root_ || key > max_key_) return nullptr;
    const TrieNode* node = root_.get();
    for (unsigned level = depth_; level > 1; --level) {
      node = static_cast<const Inner*>(node)->slots[(key >> (bits * (level - 1))) & mask].get();
      if (node == nullptr) return nullptr;
    }
    const Leaf* leaf = static_cast<const Leaf*>(node);
    return leaf->has(key & mask) ? &leaf->values[key & mask] : nullptr;
  }
  bool contains(Key key) const { return find(key) != nullptr; }
  // The root node, null when empty: while it is held elsewhere no write changes it in place, so
  // the same root means the same entries.
  const NodeRef& version() const { return root_; }
  const V& at(Key key) const { return *find(key); }

  // The value for writing, made first when absent; its path is unshared.
  V& operator[](Key key) {
    const std::uint32_t k = id_key(key);
    Leaf* leaf = leaf_for(k);
    const unsigned i = k & mask;
    if (!leaf->has(i)) {
      leaf->values[i] = V{};
      leaf->present |= static_cast<std::uint16_t>(1u << i);
    }
    return leaf->values[i];
  }
  // Writing a value equal to the present one changes nothing, so that the copies stay shared and
  // a later join skips them.
  void set(Key key, V value) {
    const std::uint32_t k = id_key(key);
    const unsigned i = k & mask;
    const auto bit = static_cast<std::uint16_t>(1u << i);
    if (!root_ || k > max_key_) {  // absent: the path is made
      Leaf* leaf = leaf_for(k);
      leaf->values[i] = std::move(value);
      leaf->present |= bit;
      return;
    }
    // One walk. The part of the path this map holds alone is written in place (nothing else sees
    // the write); where the path is shared, the value below is looked at first, so that an equal
    // one leaves it shared, and the rest of the path is copied; where the path ends, it is made.
    NodeRef* slot = &root_;
    unsigned level = depth_;
    while (*slot && slot->use_count() == 1) {
      if (level == 1) {
        Leaf* leaf = static_cast<Leaf*>(slot->get());
        if (leaf->has(i) && leaf->values[i] == value) return;
        leaf->values[i] = std::move(value);
        leaf->present |= bit;
        return;
      }
      slot = &static_cast<Inner*>(slot->get())->slots[(k >> (bits * (level - 1))) & mask];
      --level;
    }
    if (*slot) {
      const TrieNode* node = slot->get();
      for (unsigned below = level; below > 1 && node != nullptr; --below)
        node = static_cast<const Inner*>(node)->slots[(k >> (bits * (below - 1))) & mask].get();
      if (node != nullptr) {
        const Leaf* leaf = static_cast<const Leaf*>(node);
        if (leaf->has(i) && leaf->values[i] == value) return;
      }
    }
    TrieNode* node = unique_at(*slot, level);
    for (; level > 1; --level)
      node = unique_at(static_cast<Inner*>(node)->slots[(k >> (bits * (level - 1))) & mask], level - 1);
    Leaf* leaf = static_cast<Leaf*>(node);
    leaf->values[i] = std::move(value);
    leaf->present |= bit;
  }
  // Sets the value only when the key has none.
  void try_emplace(Key key, V value) {
    if (!contains(key)) set(key, std::move(value));
  }

  // What a merge stores for one key: `value` (none keeps this map's own) and whether the entry's
  // content changed.
  struct Merged {
    std::optional<V> value;
    bool changed = false;
  };

  // Calls `f(key, mine, theirs)` (mine null when absent here) for every entry of `other` that
  // differs from this map's, and stores what it returns.
  // Subtrees shared by both maps are skipped; a subtree whose merged entries all end up equal to
  // `other`'s becomes `other`'s subtree, so that later joins with `other`'s descendants skip it too.
  // Returns whether anything was stored. With `equal`, pairs of nodes found equal are remembered
  // there and skipped when met again.
  template <class F>
  bool merge_from(const PersistentIdMap& other, F&& f, EqualNodes* equal = nullptr) {
    if (!other.root_) return false;
    if (!root_) {  // nothing here: every entry of `other` is new
      root_ = other.root_;
      set_depth(other.depth_);
      return true;
    }
    while (depth_ < other.depth_) grow();
    NodeRef theirs = other.root_;
    for (unsigned d = other.depth_; d < depth_; ++d) {
      NodeRef wrapper = make_node<Inner>();
      static_cast<Inner*>(wrapper.get())->slots[0] = std::move(theirs);
      theirs = std::move(wrapper);
    }
    bool changed = false;
    Merge<F> merge{f, equal};
    merge.node(root_, theirs, depth_, 0, changed);
    return changed;
  }

 private:
  // The depth, and with it the largest key it holds (every look-up compares with it).
  void set_depth(unsigned depth) {
    depth_ = depth;
    max_key_ = depth * bits >= 32 ? ~std::uint32_t(0) : (std::uint32_t(1) << (depth * bits)) - 1;
  }
  void grow() {
    NodeRef node = make_node<Inner>();
    if (root_) static_cast<Inner*>(node.get())->slots[0] = std::move(root_);
    root_ = std::move(node);
    set_depth(depth_ + 1);
  }
  // The node in `slot`, made or copied first so that it is this map's alone.
  template <class Node>
  static Node* unique(NodeRef& slot) {
    if (!slot) {
      slot = make_node<Node>();
    } else if (slot.use_count() > 1) {
      slot = make_node<Node>(*static_cast<const Node*>(slot.get()));
    }
    return static_cast<Node*>(slot.get());
  }
  static TrieNode* unique_at(NodeRef& slot, unsigned level) {
    return level > 1 ? static_cast<TrieNode*>(unique<Inner>(slot)) : static_cast<TrieNode*>(unique<Leaf>(slot));
  }
  Leaf* leaf_for(std::uint32_t key) {
    if (!root_) set_depth(1);
    while (key > max_key_) grow();
    TrieNode* node = unique_at(root_, depth_);
    for (unsigned level = depth_; level > 1; --level)
      node = unique_at(static_cast<Inner*>(node)->slots[(key >> (bits * (level - 1))) & mask], level - 1);
    return static_cast<Leaf*>(node);
  }

  // One merge: the function that joins two values, where equal pairs are remembered, and how
  // many values it has joined so far (none below a node: the two nodes are equal).
  template <class F>
  struct Merge {
    F& f;
    EqualNodes* equal;
    std::size_t joined = 0;

    // Merges `theirs` into `mine` at `level` (1 is the last); true when the result is `theirs`.
    bool node(NodeRef& mine, const NodeRef& theirs, unsigned level, std::uint32_t prefix,
              bool& changed) {
      if (!theirs || mine == theirs) return mine == theirs;
      if (!mine) {  // nothing here: every entry of theirs is new
        mine = theirs;
        changed = true;
        ++joined;
        return true;
      }
      if (equal != nullptr && equal->contains(mine.get(), theirs.get())) {
        mine = theirs;
        return true;
      }
      // The node as it was, for remembering the pair (writes below copy it first when shared).
      NodeRef original = equal != nullptr ? mine : nullptr;
      const std::size_t joined_before = joined;
      bool all_theirs = true;
      if (level > 1) {
        const Inner* current = static_cast<const Inner*>(mine.get());
        const Inner* other = static_cast<const Inner*>(theirs.get());
        Inner* copy = nullptr;  // made unique on the first write
        for (unsigned i = 0; i < width; ++i) {
          if (current->slots[i] == other->slots[i]) continue;
          if (!other->slots[i]) {
            all_theirs = false;
            continue;
          }
          NodeRef merged = current->slots[i];
          bool sub_changed = false;
          const bool same = node(merged, other->slots[i], level - 1, (prefix << bits) | i, sub_changed);
          if (!same) all_theirs = false;
          if (merged != current->slots[i]) {
            if (copy == nullptr) current = copy = unique<Inner>(mine);
            copy->slots[i] = std::move(merged);
          }
          changed = changed || sub_changed;
        }
      } else {
        const Leaf* current = static_cast<const Leaf*>(mine.get());
        const Leaf* other = static_cast<const Leaf*>(theirs.get());
        if ((current->present & ~other->present) != 0) all_theirs = false;
        Leaf* copy = nullptr;  // made unique on the first write
        for (unsigned i = 0; i < width; ++i) {
          if (!other->has(i)) continue;
          const V* present = current->has(i) ? &current->values[i] : nullptr;
          if (present != nullptr && *present == other->values[i]) continue;
          ++joined;
          Merged merged = f((prefix << bits) | i, present, other->values[i]);
          changed = changed || merged.changed;
          if (!merged.value) {
            all_theirs = false;
            continue;
          }
          if (!(*merged.value == other->values[i])) all_theirs = false;
          if (copy == nullptr) current = copy = unique<Leaf>(mine);
          copy->values[i] = std::move(*merged.value);
          copy->present |= static_cast<std::uint16_t>(1u << i);
        }
      }
      if (all_theirs) {
        if (equal != nullptr && joined == joined_before) equal->add(original, theirs);
        mine = theirs;
      }
      return all_theirs;
    }
  };

  NodeRef root_;
  unsigned depth_ = 0;
  std::uint32_t max_key_ = 0;  // with no root: none is held
};

}  // namespace zoruz_compiler_inference::aliasing
