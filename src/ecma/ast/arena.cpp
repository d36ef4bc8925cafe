#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ecma/ast/base.h"

namespace ecma {

namespace {

// Released blocks are kept per thread for the next arena: a module's AST is built and dropped
// many times per thread, and fresh memory from the system costs a page fault per page. The
// pool keeps at most pool_limit bytes; the rest goes back to malloc.
constexpr std::size_t pool_limit = std::size_t(128) << 20;

struct BlockPool {
  struct Entry {
    void* mem;
    std::size_t size;
  };
  std::vector<Entry> blocks;
  std::size_t bytes = 0;
  ~BlockPool() {
    for (auto& e : blocks) std::free(e.mem);
  }
  // The smallest block of `want` bytes or more, else the largest of `min_size` or more: an arena
  // grown again as it grew before takes back the blocks of the sizes it had.
  void* take(std::size_t min_size, std::size_t want, std::size_t& got) {
    std::size_t best = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::size_t size = blocks[i].size;
      if (size < min_size) continue;
      if (best == blocks.size()) {
        best = i;
        continue;
      }
      const std::size_t had = blocks[best].size;
      if (size >= want ? had < want || size < had : had < want && size > had) best = i;
    }
    if (best == blocks.size()) return nullptr;
    Entry e = blocks[best];
    blocks[best] = blocks.back();
    blocks.pop_back();
    bytes -= e.size;
    got = e.size;
    return e.mem;
  }
  bool give(void* mem, std::size_t size) {
    if (bytes + size > pool_limit) return false;
    blocks.push_back({mem, size});
    bytes += size;
    return true;
  }
};

thread_local BlockPool pool;

}  // namespace

void* Arena::allocate_slow(std::size_t size, std::size_t align) {
  std::size_t need = size + align + sizeof(Block);
  std::size_t want = std::max<std::size_t>(need, reserved_ < (1u << 16) ? (1u << 16) : reserved_);
  want = std::min<std::size_t>(want, std::max<std::size_t>(need, std::size_t(16) << 20));
  std::size_t got = 0;
  void* raw = pool.take(need, want, got);
  if (raw) {
    want = got;
  } else {
    raw = std::malloc(want);
    if (!raw) throw std::bad_alloc();
  }
  Block* b = static_cast<Block*>(raw);
  b->prev = head_;
  b->size = want;
  head_ = b;
  reserved_ += want;
  cur_ = reinterpret_cast<char*>(b + 1);
  end_ = reinterpret_cast<char*>(raw) + want;
  std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t(align) - 1);
  cur_ = reinterpret_cast<char*>(p + size);
  return reinterpret_cast<void*>(p);
}

void Arena::release() {
  while (head_) {
    Block* prev = head_->prev;
    if (!pool.give(head_, head_->size)) std::free(head_);
    head_ = prev;
  }
  cur_ = end_ = nullptr;
  reserved_ = 0;
}

void Arena::free_pooled_blocks() {
  for (auto& e : pool.blocks) std::free(e.mem);
  pool.blocks.clear();
  pool.bytes = 0;
}

void Arena::free_blocks() {
  while (head_) {
    Block* prev = head_->prev;
    std::free(head_);
    head_ = prev;
  }
  cur_ = end_ = nullptr;
  reserved_ = 0;
}

}  // namespace ecma
