#include "support/bump_resource.h"

#include <algorithm>
#include <bit>
#include <new>

namespace support {

struct BumpResource::Chunk {
  Chunk* next;
  std::size_t bytes;
};

struct BumpResource::Large {
  Large* prev;
  Large* next;
  std::size_t bytes;
  std::size_t align;
};

namespace {

constexpr std::size_t chunk_header = 16;

// A large block's header keeps the block after it at its alignment.
std::size_t large_header(std::size_t align) { return std::max<std::size_t>(align, 32); }
std::align_val_t large_alignment(std::size_t align) { return std::align_val_t(std::max<std::size_t>(align, 16)); }

}  // namespace

void* BumpResource::carve(std::size_t size) {
  // The rest of the current chunk stays unused: less than one block of the largest class.
  const std::size_t bytes = std::max(next_chunk_, size + chunk_header);
  next_chunk_ = std::min(next_chunk_ * 2, largest_chunk);
  auto* start = static_cast<std::byte*>(::operator new(bytes));
  chunks_ = new (start) Chunk{chunks_, bytes};
  bytes_held_ += bytes;
  next_ = start + chunk_header;
  end_ = start + bytes;
  SUPPORT_BUMP_POISON(next_, bytes - chunk_header);
  void* block = next_;
  next_ += size;
  SUPPORT_BUMP_UNPOISON(block, size);
  return block;
}

void* BumpResource::allocate_large(std::size_t bytes, std::size_t align) {
  const std::size_t header = large_header(align);
  const std::size_t total = header + bytes;
  auto* start = static_cast<std::byte*>(::operator new(total, large_alignment(align)));
  auto* large = new (start) Large{nullptr, large_, total, align};
  if (large_) large_->prev = large;
  large_ = large;
  bytes_held_ += total;
  return start + header;
}

void BumpResource::deallocate_large(void* block, std::size_t, std::size_t align) noexcept {
  auto* start = static_cast<std::byte*>(block) - large_header(align);
  auto* large = reinterpret_cast<Large*>(start);
  if (large->prev)
    large->prev->next = large->next;
  else
    large_ = large->next;
  if (large->next) large->next->prev = large->prev;
  bytes_held_ -= large->bytes;
  ::operator delete(start, large->bytes, large_alignment(align));
}

void BumpResource::release() noexcept {
  // A large block still held here belongs to a container never destroyed (its memory ends with
  // the resource's).
  while (large_) {
    Large* large = large_;
    large_ = large->next;
    ::operator delete(static_cast<void*>(large), large->bytes, large_alignment(large->align));
  }
  while (chunks_) {
    Chunk* chunk = chunks_;
    chunks_ = chunk->next;
    const std::size_t bytes = chunk->bytes;
    chunk->~Chunk();
    // Poisoned before it goes back, whatever the heap then does with it.
    SUPPORT_BUMP_POISON(chunk, bytes);
    ::operator delete(static_cast<void*>(chunk), bytes);
  }
  std::fill(std::begin(free_), std::end(free_), nullptr);
  next_ = end_ = nullptr;
  next_chunk_ = first_chunk;
  bytes_held_ = 0;
}

}  // namespace support
