#include <algorithm>
#include <cstdlib>

#include "ecma/ast/base.h"

namespace ecma {

void* Arena::allocate_slow(std::size_t size, std::size_t align) {
  std::size_t want = std::max<std::size_t>(size + align + sizeof(Block), reserved_ < (1u << 16) ? (1u << 16) : reserved_);
  want = std::min<std::size_t>(want, std::max<std::size_t>(size + align + sizeof(Block), std::size_t(16) << 20));
  void* raw = std::malloc(want);
  if (!raw) throw std::bad_alloc();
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
    std::free(head_);
    head_ = prev;
  }
  cur_ = end_ = nullptr;
  reserved_ = 0;
}

}  // namespace ecma
