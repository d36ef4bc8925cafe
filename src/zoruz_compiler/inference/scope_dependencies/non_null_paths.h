#pragma once
// Which property paths are known to be non-null on entry to each block, so that the scope
// dependency pass can hoist a read of a.b.c to the start of a scope only where reading it cannot
// throw; and which nested function expressions are assumed to be called, since only their loads
// count as evidence. Paths are interned in a table, so a path is a small integer and a block's
// set is a bitset of them.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/reactive_scope.h"

namespace zoruz_compiler_inference {

using zoruz_compiler_diagnostics::CompilerResult;

// An index into `PathTable::nodes`; a higher id was created later.
using PathNodeId = std::size_t;

struct PropertyKeyHash {
  std::size_t operator()(const zoruz_compiler_hir::PropertyLiteral& property) const {
    return zoruz_compiler_hir::property_hash(property);
  }
};
// Strings by their text, numbers by their bit pattern: 0 and -0 are different keys.
struct PropertyKeyEqual {
  bool operator()(const zoruz_compiler_hir::PropertyLiteral& a, const zoruz_compiler_hir::PropertyLiteral& b) const {
    return zoruz_compiler_hir::same_property(a, b);
  }
};
using PathChildren =
    std::unordered_map<zoruz_compiler_hir::PropertyLiteral, PathNodeId, PropertyKeyHash, PropertyKeyEqual>;

// One interned path. A child's `path` is its parent's plus one entry; every node carries its
// root's identifier, reactive flag and location.
struct PathNode {
  std::optional<PathNodeId> parent{};
  zoruz_compiler_hir::ReactiveScopeDependency path{};
  // Present exactly for root nodes.
  std::optional<zoruz_compiler_hir::IdentifierId> root{};
  // The "." steps and the "?." steps from this node.
  PathChildren children{};
  PathChildren optional_children{};
  // Some step of the path is optional.
  bool crosses_optional = false;
};

// A set of path ids, iterated in ascending order. Held as a bitset: in a long function a block's
// set holds most of the paths proven before it, and a bit an id keeps the sets of all blocks
// small where a tree node an id took about 40 bytes. The words are kept without trailing zero
// words, so equal sets have equal words. The first words are held in the set itself: most
// functions intern fewer than a hundred paths, and a heap block for every block's set (and for
// every copy the propagation makes) cost more than the bits.
class PathNodeSet {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PathNodeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const PathNodeId*;
    using reference = PathNodeId;

    const_iterator() = default;
    PathNodeId operator*() const { return at_; }
    const_iterator& operator++() {
      at_ = set_->next_from(at_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    friend class PathNodeSet;
    const_iterator(const PathNodeSet* set, PathNodeId at) : set_(set), at_(at) {}
    const PathNodeSet* set_ = nullptr;
    PathNodeId at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = PathNodeId;

  PathNodeSet() = default;
  PathNodeSet(std::initializer_list<PathNodeId> ids) { insert(ids.begin(), ids.end()); }
  template <typename It>
  PathNodeSet(It first, It last) {
    insert(first, last);
  }
  PathNodeSet(const PathNodeSet& other) { assign(other); }
  PathNodeSet(PathNodeSet&& other) noexcept { take(other); }
  PathNodeSet& operator=(const PathNodeSet& other) {
    if (this != &other) assign(other);
    return *this;
  }
  PathNodeSet& operator=(PathNodeSet&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~PathNodeSet() { release(); }

  // Whether the id was not in the set before.
  bool insert(PathNodeId id) {
    const std::size_t word = id / bits;
    if (word >= size_) extend(word + 1);
    const std::uint64_t bit = std::uint64_t{1} << (id % bits);
    std::uint64_t& slot = words()[word];
    const bool added = (slot & bit) == 0;
    slot |= bit;
    return added;
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // Adds every id of `other`; true when some id was new.
  bool insert_all(const PathNodeSet& other) {
    if (other.size_ > size_) extend(other.size_);
    std::uint64_t* mine = words();
    const std::uint64_t* theirs = other.words();
    std::uint64_t added = 0;
    for (std::size_t i = 0; i < other.size_; ++i) {
      added |= theirs[i] & ~mine[i];
      mine[i] |= theirs[i];
    }
    return added != 0;
  }
  // Keeps only the ids that are also in `other`.
  void intersect(const PathNodeSet& other) {
    if (size_ > other.size_) size_ = other.size_;
    std::uint64_t* mine = words();
    const std::uint64_t* theirs = other.words();
    for (std::size_t i = 0; i < size_; ++i) mine[i] &= theirs[i];
    trim();
  }
  // Whether some id is in both sets.
  bool intersects(const PathNodeSet& other) const {
    const std::size_t common = std::min(size_, other.size_);
    const std::uint64_t* mine = words();
    const std::uint64_t* theirs = other.words();
    for (std::size_t i = 0; i < common; ++i)
      if ((mine[i] & theirs[i]) != 0) return true;
    return false;
  }
  // The number of ids removed (0 or 1).
  std::size_t erase(PathNodeId id) {
    if (!contains(id)) return 0;
    words()[id / bits] &= ~(std::uint64_t{1} << (id % bits));
    trim();
    return 1;
  }
  bool contains(PathNodeId id) const {
    const std::size_t word = id / bits;
    return word < size_ && ((words()[word] >> (id % bits)) & 1) != 0;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const {
    std::size_t out = 0;
    const std::uint64_t* mine = words();
    for (std::size_t i = 0; i < size_; ++i) out += static_cast<std::size_t>(std::popcount(mine[i]));
    return out;
  }
  const_iterator begin() const { return {this, next_from(0)}; }
  const_iterator end() const { return {this, std::size_t{size_} * bits}; }

  friend bool operator==(const PathNodeSet& a, const PathNodeSet& b) {
    return a.size_ == b.size_ && std::equal(a.words(), a.words() + a.size_, b.words());
  }

 private:
  static constexpr std::size_t bits = 64;
  static constexpr std::uint32_t inline_words = 2;

  bool on_heap() const { return capacity_ > inline_words; }
  std::uint64_t* words() { return on_heap() ? heap_ : inline_; }
  const std::uint64_t* words() const { return on_heap() ? heap_ : inline_; }

  // Grows the set to `count` words, the new ones zero. In the set's own words by whole-array
  // steps, which compile to a few moves where a count-sized fill or copy was a library call.
  void extend(std::size_t count) {
    if (count <= inline_words && !on_heap()) {
      for (std::uint32_t i = 0; i < inline_words; ++i)
        if (i >= size_) inline_[i] = 0;
      size_ = static_cast<std::uint32_t>(count);
      return;
    }
    if (count > capacity_) {
      const std::size_t capacity = std::max<std::size_t>(count, std::size_t{capacity_} * 2);
      auto* grown = new std::uint64_t[capacity];
      std::copy(words(), words() + size_, grown);
      release();
      heap_ = grown;
      capacity_ = static_cast<std::uint32_t>(capacity);
    }
    std::fill(words() + size_, words() + count, std::uint64_t{0});
    size_ = static_cast<std::uint32_t>(count);
  }
  void assign(const PathNodeSet& other) {
    if (!other.on_heap() && !on_heap()) {
      for (std::uint32_t i = 0; i < inline_words; ++i) inline_[i] = other.inline_[i];
      size_ = other.size_;
      return;
    }
    if (other.size_ > capacity_) {
      release();
      heap_ = new std::uint64_t[other.size_];
      capacity_ = other.size_;
    }
    std::copy(other.words(), other.words() + other.size_, words());
    size_ = other.size_;
  }
  // Takes `other`'s words, leaving it empty; this set holds no heap block.
  void take(PathNodeSet& other) noexcept {
    if (other.on_heap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      other.capacity_ = inline_words;
    } else {
      for (std::uint32_t i = 0; i < inline_words; ++i) inline_[i] = other.inline_[i];
    }
    size_ = other.size_;
    other.size_ = 0;
  }
  void release() noexcept {
    if (on_heap()) delete[] heap_;
    capacity_ = inline_words;
  }

  // The first id at or after `from` in the set, or the end position.
  PathNodeId next_from(PathNodeId from) const {
    std::size_t word = from / bits;
    if (word >= size_) return std::size_t{size_} * bits;
    const std::uint64_t* mine = words();
    std::uint64_t rest = mine[word] & (~std::uint64_t{0} << (from % bits));
    while (rest == 0) {
      if (++word == size_) return std::size_t{size_} * bits;
      rest = mine[word];
    }
    return word * bits + static_cast<std::size_t>(std::countr_zero(rest));
  }
  void trim() {
    const std::uint64_t* mine = words();
    while (size_ > 0 && mine[size_ - 1] == 0) --size_;
  }

  union {
    std::uint64_t inline_[inline_words] = {};
    std::uint64_t* heap_;
  };
  // Words in use, and words held (in the set itself while at most `inline_words`).
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = inline_words;
};

// Interned paths of one pass run; nested analyses share it and it only grows. `crossing_optional`
// holds the ids of the paths with a "?." step, so a set's such paths are found word by word
// rather than by visiting every member.
struct PathTable {
  std::vector<PathNode> nodes{};
  std::unordered_map<zoruz_compiler_hir::IdentifierId, PathNodeId> roots{};
  PathNodeSet crossing_optional{};
};

// The paths known non-null on entry to each block.
using BlockNonNullSets = std::unordered_map<zoruz_compiler_hir::BlockId, PathNodeSet>;
// The same by position: the function's blocks in order, then (after propagation) any predecessor
// outside them in id order.
using BlockSetList = std::vector<PathNodeSet>;

// The path each temporary holds (the pass's load temporaries).
using TemporaryPaths =
    std::unordered_map<zoruz_compiler_hir::IdentifierId, zoruz_compiler_hir::ReactiveScopeDependency>;
// Per block, a path whose object is non-null throughout the block (from optional chains).
using BlockObjectPaths = std::unordered_map<zoruz_compiler_hir::BlockId, zoruz_compiler_hir::ReactiveScopeDependency>;
using IdentifierIdSet = std::unordered_set<zoruz_compiler_hir::IdentifierId>;
using FunctionIdSet = std::unordered_set<zoruz_compiler_hir::FunctionId>;
// The invoked functions of a search from an empty table, by function: kept for one pass, so that
// the collection's searches of nested functions do not search their nested functions again.
using InvokedFunctionsCache = std::unordered_map<const zoruz_compiler_hir::HirFunction*, FunctionIdSet>;

// The inputs of one collection. The referenced tables must outlive the call.
struct NonNullContext {
  const TemporaryPaths& temporaries;
  // Parameters of a component or hook that are not spreads; empty for nested analyses.
  const IdentifierIdSet& immutable_params;
  const BlockObjectPaths& optional_objects;
  const FunctionIdSet& invoked_functions;
  // Absent at the top level; for a nested function, its captured context identifiers that are
  // immutable at the function expression.
  std::optional<IdentifierIdSet> captured_immutables{};
  // Shared by the searches of invoked functions of one pass; none searches afresh each time.
  InvokedFunctionsCache* invoked_cache = nullptr;
};

// The root path of an identifier; the flag and location of an existing root are kept.
PathNodeId intern_root_path(PathTable& table, zoruz_compiler_hir::IdentifierId identifier, bool reactive,
                            zoruz_compiler_hir::Loc loc);
// The path one step below `parent`, which must be a node of `table`.
PathNodeId intern_child_path(PathTable& table, PathNodeId parent, const zoruz_compiler_hir::DependencyPathEntry& entry);
PathNodeId intern_dependency_path(PathTable& table, const zoruz_compiler_hir::ReactiveScopeDependency& dependency);

// Whether the identifier can no longer change at `at`. With a captured set, membership alone
// decides. An identifier id outside the arena is an internal error.
CompilerResult<bool> is_immutable_at(zoruz_compiler_hir::IdentifierId identifier,
                                     zoruz_compiler_hir::EvaluationOrder at,
                                     const zoruz_compiler_hir::environment::Environment& env,
                                     const IdentifierIdSet& immutable_params,
                                     const std::optional<IdentifierIdSet>& captured_immutables);

// The paths each block itself proves non-null (before propagation), invoked nested functions
// included. Ids outside their arenas and functions nested deeper than the nesting limit are
// internal errors.
CompilerResult<BlockNonNullSets> collect_block_non_null_paths(const zoruz_compiler_hir::HirFunction& fn,
                                                              const zoruz_compiler_hir::environment::Environment& env,
                                                              const NonNullContext& context, PathTable& table);

// The same, as a list by position.
CompilerResult<BlockSetList> collect_block_non_null_sets(const zoruz_compiler_hir::HirFunction& fn,
                                                         const zoruz_compiler_hir::environment::Environment& env,
                                                         const NonNullContext& context, PathTable& table);

// The sets after propagating forwards and backwards over the block graph until they settle, or
// after 100 rounds; propagated in place of the given ones.
BlockNonNullSets propagate_non_null_paths(const zoruz_compiler_hir::HirFunction& fn, BlockNonNullSets sets,
                                          PathTable& table);
// The same over a list by position, which holds a set per block of `fn` on the way in.
BlockSetList propagate_block_non_null_sets(const zoruz_compiler_hir::HirFunction& fn, BlockSetList sets,
                                           PathTable& table);
// The set of block `id` in a propagated list of `fn`; none for a block the list does not hold.
const PathNodeSet* find_block_set(const zoruz_compiler_hir::HirFunction& fn, const BlockSetList& sets,
                                  zoruz_compiler_hir::BlockId id);

// A function value held by an identifier, and the functions that its own body invokes.
struct FunctionTemporary {
  zoruz_compiler_hir::FunctionId function{};
  FunctionIdSet may_invoke{};
};
using FunctionTemporaries = std::unordered_map<zoruz_compiler_hir::IdentifierId, FunctionTemporary>;

// The function expressions of `fn` (and of its nested functions) assumed to be called: called
// directly, passed to a hook, given to JSX, returned, or invoked by such a function; a function
// made two or more levels inside `fn` is left out (only the set of the function it is made in
// is asked about it, and that set is found without this one). `temporaries`
// starts empty and is extended by the whole recursion. Ids outside their arenas and functions
// nested deeper than the nesting limit are internal errors. With a cache and an empty table, a
// function searched before gives its stored result, and the search stores its own result and
// those of the nested searches that read no entry of the functions around them (such a search
// finds what a search of that function from an empty table finds); the table is then left as it
// was when the result comes from the cache.
CompilerResult<FunctionIdSet> find_invoked_functions(const zoruz_compiler_hir::HirFunction& fn,
                                                     const zoruz_compiler_hir::environment::Environment& env,
                                                     FunctionTemporaries& temporaries,
                                                     InvokedFunctionsCache* cache = nullptr);

}  // namespace zoruz_compiler_inference
