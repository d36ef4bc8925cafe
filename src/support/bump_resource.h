#pragma once
// A memory resource that hands out blocks from chunks it takes from the heap, each twice the size
// of the one before up to a largest size, and gives every chunk back at once when released (at
// the latest when it is destroyed): for work whose allocations all end together, such as one
// function's compilation. Allocating is a pointer bump; a freed block of a small size class goes
// on that class's list and serves the next allocation of the class, so short-lived temporaries
// (a visitor's list of places, a rehashed table's old buckets) do not pile up until the release.
// Blocks larger than the largest class come from the heap one by one and go back when freed.
//
// Not thread-safe: one resource serves one thread's work. Under AddressSanitizer, memory not
// handed out (the rest of a chunk, a freed block, every chunk once released) is poisoned, so a
// read of it is reported as a use after free.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory_resource>

#if defined(__SANITIZE_ADDRESS__)
#define SUPPORT_BUMP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUPPORT_BUMP_ASAN 1
#endif
#endif
#ifdef SUPPORT_BUMP_ASAN
#include <sanitizer/asan_interface.h>
#define SUPPORT_BUMP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define SUPPORT_BUMP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define SUPPORT_BUMP_POISON(address, size) static_cast<void>(0)
#define SUPPORT_BUMP_UNPOISON(address, size) static_cast<void>(0)
#endif

namespace support {

class BumpResource final : public std::pmr::memory_resource {
 public:
  // The first chunk's size in bytes; later chunks double up to `largest_chunk`.
  static constexpr std::size_t first_chunk = 8 * 1024;
  static constexpr std::size_t largest_chunk = 1024 * 1024;
  // Blocks up to this size are carved from chunks; larger ones come from the heap.
  static constexpr std::size_t largest_class = 4 * 1024;

  BumpResource() = default;
  BumpResource(const BumpResource&) = delete;
  BumpResource& operator=(const BumpResource&) = delete;
  ~BumpResource() override { release(); }

  // Gives every chunk and large block back to the heap; the resource can be used again after.
  void release() noexcept;

  // Bytes taken from the heap and held now: chunks and large blocks.
  std::size_t bytes_held() const noexcept { return bytes_held_; }

  // `allocate` and `deallocate` without the virtual call, for allocators that know the resource.
  void* allocate_block(std::size_t bytes, std::size_t align) {
    if (bytes > largest_class || align > alignment) [[unlikely]]
      return allocate_large(bytes, align);
    const std::size_t index = class_of(bytes);
    if (FreeBlock* block = free_[index]) {
      SUPPORT_BUMP_UNPOISON(block, class_size(index));
      free_[index] = block->next;
      return block;
    }
    const std::size_t size = class_size(index);
    if (size > static_cast<std::size_t>(end_ - next_)) [[unlikely]]
      return carve(size);
    void* block = next_;
    next_ += size;
    SUPPORT_BUMP_UNPOISON(block, size);
    return block;
  }
  void deallocate_block(void* block, std::size_t bytes, std::size_t align) noexcept {
    if (bytes > largest_class || align > alignment) [[unlikely]]
      return deallocate_large(block, bytes, align);
    const std::size_t index = class_of(bytes);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = free_[index];
    free_[index] = freed;
    SUPPORT_BUMP_POISON(block, class_size(index));
  }

 private:
  struct Chunk;
  struct Large;
  struct FreeBlock {
    FreeBlock* next;
  };
  // Classes of 16-byte steps up to 256 bytes, then powers of two up to `largest_class`.
  static constexpr std::size_t class_count = 16 + 4;
  static constexpr std::size_t alignment = 16;
  static std::size_t class_of(std::size_t bytes) {
    if (bytes <= 256) return (std::max<std::size_t>(bytes, 1) + 15) / 16 - 1;
    // 257..512 is class 16, then one class per power of two.
    return 16 + (static_cast<std::size_t>(std::bit_width(bytes - 1)) - 9);
  }
  static std::size_t class_size(std::size_t index) {
    return index < 16 ? (index + 1) * 16 : std::size_t{512} << (index - 16);
  }

  void* do_allocate(std::size_t bytes, std::size_t align) override { return allocate_block(bytes, align); }
  void do_deallocate(void* block, std::size_t bytes, std::size_t align) override {
    deallocate_block(block, bytes, align);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  void* carve(std::size_t size);
  void* allocate_large(std::size_t bytes, std::size_t align);
  void deallocate_large(void* block, std::size_t bytes, std::size_t align) noexcept;
  // Starts a new chunk and carves the block from it.

  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  std::size_t next_chunk_ = first_chunk;
  std::size_t bytes_held_ = 0;
  FreeBlock* free_[class_count] = {};
};

}  // namespace support
