#include "zoruz_compiler/hir/loc.h"

namespace zoruz_compiler_hir {

namespace location_detail {

constinit thread_local LocationTable* current_table = nullptr;

LocationTable& thread_table() {
  thread_local LocationTable table;
  return table;
}

}  // namespace location_detail

std::uint32_t LocationTable::add(const SourceLocation& loc) {
  if (size_ != 0 && at(size_ - 1) == loc) return size_ - 1;
  // Index 0xFFFFFFFF stands for "absent"; a table that large would take 96 GB, far past what a
  // compilation can reach.
  const auto [chunk, offset] = position(size_);
  if (offset == 0) {
    const int bits = chunk < growing_chunks ? first_bits + static_cast<int>(chunk) : largest_bits;
    chunks_.push_back(std::make_unique_for_overwrite<SourceLocation[]>(std::size_t{1} << bits));
  }
  chunks_[chunk][offset] = loc;
  return size_++;
}

LocationScope::LocationScope() {
  if (location_detail::current_table != nullptr) return;
  owned_ = std::make_unique<LocationTable>();
  location_detail::current_table = owned_.get();
}

LocationScope::~LocationScope() {
  if (owned_) location_detail::current_table = nullptr;
}

}  // namespace zoruz_compiler_hir
