#include "zoruz_compiler/hir/loc.h"

#include <algorithm>
#include <cstring>

#include "support/stack.h"

namespace zoruz_compiler_hir {

namespace location_detail {

constinit thread_local LocationTable* current_table = nullptr;

LocationTable& thread_table() {
  thread_local LocationTable table;
  return table;
}

}  // namespace location_detail

namespace {
// A walk moved to a fresh stack goes on making and reading the handles of the table it used (the
// thread it left waits meanwhile, so the table is never used by two threads at once).
[[maybe_unused]] const bool location_table_carried = support::carry_to_fresh_stacks(
    {[]() -> void* { return &current_location_table(); },
     [](void* table) { location_detail::current_table = static_cast<LocationTable*>(table); }});
}  // namespace

std::uint64_t LocationTable::hash_of(const SourceLocation& loc) {
  // An absent index reads as its marker value, so it hashes like any other.
  std::uint64_t hash = 0;
  for (const std::uint32_t part :
       {loc.start.line, loc.start.column, *loc.start.index, loc.end.line, loc.end.column, *loc.end.index})
    hash = (hash ^ part) * 0x100000001B3ull;
  return hash;
}

std::uint32_t LocationTable::add(const SourceLocation& loc) {
  static_assert(std::has_single_bit(last_entries_searched));
  const std::uint32_t size = this->size();
  const std::uint64_t hash = hash_of(loc);
  const auto short_hash = static_cast<std::uint32_t>(hash);
  // Most locations are new and agree with none of the last hashes: all of them are compared at
  // once (two vector compares), and the entries are searched only when one agrees.
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  static_assert(last_entries_searched == 8);
  Lanes low, high;
  std::memcpy(&low, last_hashes_.data(), sizeof low);
  std::memcpy(&high, last_hashes_.data() + 4, sizeof high);
  const Lanes wanted{short_hash, short_hash, short_hash, short_hash};
  const auto agree = (low == wanted) | (high == wanted);
  std::uint64_t halves[2];
  std::memcpy(halves, &agree, sizeof halves);
  if ((halves[0] | halves[1]) != 0) {
    for (std::uint32_t back = 1; back <= std::min(size, last_entries_searched); ++back) {
      const std::uint32_t index = size - back;
      if (last_hashes_[index & (last_entries_searched - 1)] == short_hash && at(index) == loc) return index;
    }
  }
  // A slot never written holds 0, which names a real entry once the table has one.
  std::uint32_t& recent = recent_[static_cast<std::size_t>(hash >> 32) & (recent_slots - 1)];
  if (recent < size && at(recent) == loc) return recent;
  recent = size;
  last_hashes_[size & (last_entries_searched - 1)] = short_hash;
  // Index 0xFFFFFFFF stands for "absent"; a table that large would take 96 GB, far past what a
  // compilation can reach.
  entries_.push_back(loc);
  return size;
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
