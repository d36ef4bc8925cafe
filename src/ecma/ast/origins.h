#pragma once
// Synthesized positions that stand for a place in the source. A pass that builds nodes from a
// known source place but without source text of their own (a compiled function's nodes carry a
// line and column, no offsets) gives them such a position: no comment is filed at it, so the
// printer moves no comment onto those nodes, while the source map maps their tokens to the place.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "ecma/ast/base.h"

namespace ecma {

class PositionOrigins {
 public:
  // The synthesized position standing for the real position `origin`, the same one each time;
  // the dummy position when `origin` is not real or the reserved range is used up (no mapping
  // then, never a wrong one).
  BytePos stand_in(BytePos origin) {
    if (!is_real_pos(origin)) return dummy_pos;
    if (auto it = by_origin_.find(origin); it != by_origin_.end()) return it->second;
    if (origins_.size() >= capacity) return dummy_pos;
    const BytePos p = first_reserved_pos + static_cast<BytePos>(origins_.size());
    origins_.push_back(origin);
    by_origin_.emplace(origin, p);
    return p;
  }
  // The real position a synthesized one stands for; the dummy position for any other.
  BytePos origin_of(BytePos p) const {
    if (p < first_reserved_pos) return dummy_pos;
    const std::size_t i = p - first_reserved_pos;
    return i < origins_.size() ? origins_[i] : dummy_pos;
  }
  bool empty() const { return origins_.empty(); }

  // Every reserved position but the last: the printer's comment cursor uses UINT32_MAX as its
  // "nothing left" bound.
  static constexpr std::size_t capacity = std::size_t{0xFFFFFFFFu} - first_reserved_pos;

 private:
  std::vector<BytePos> origins_;  // by position less first_reserved_pos
  std::unordered_map<BytePos, BytePos> by_origin_;
};

}  // namespace ecma
