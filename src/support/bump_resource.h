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
#include <cstddef>
#include <cstdint>
#include <memory_resource>

namespace support {

class BumpResource final : public std::pmr::memory_resource {
 public:
  // The first chunk's size in bytes; later chunks double up to `largest_chunk`.
  static constexpr std::size_t first_chunk = 8 * 1024;
  static constexpr std::size_t largest_chunk = 1024 * 1024;
  // Blocks up to this size are carved from chunks; larger ones come from the heap.
  static constexpr std::size_t largest_class = 32 * 1024;

  BumpResource() = default;
  BumpResource(const BumpResource&) = delete;
  BumpResource& operator=(const BumpResource&) = delete;
  ~BumpResource() override { release(); }

  // Gives every chunk and large block back to the heap; the resource can be used again after.
  void release() noexcept;

  // Bytes taken from the heap and held now: chunks and large blocks.
  std::size_t bytes_held() const noexcept { return bytes_held_; }

 private:
  struct Chunk;
  struct Large;
  struct FreeBlock {
    FreeBlock* next;
  };
  // Classes of 16-byte steps up to 256 bytes, then powers of two up to `largest_class`.
  static constexpr std::size_t step_classes = 16;
  static constexpr std::size_t class_count = step_classes + 7;
  static constexpr std::size_t alignment = 16;

  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  void* carve(std::size_t size);
  void* allocate_large(std::size_t bytes, std::size_t align);
  void deallocate_large(void* block, std::size_t bytes, std::size_t align) noexcept;

  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  std::size_t next_chunk_ = first_chunk;
  std::size_t bytes_held_ = 0;
  FreeBlock* free_[class_count] = {};
};

}  // namespace support
