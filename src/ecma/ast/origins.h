#pragma once
// Synthesized positions that stand for a place in the source. A pass that builds nodes from a
// known source place but without source text of their own (a compiled function's nodes carry a
// line and column, no offsets) gives them such a position: no comment is filed at it, so the
// printer moves no comment onto those nodes, while the source map maps their tokens to the place.

#include <bit>
#include <cstddef>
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
    // At most half the slots are taken, so a probe always ends at an empty one.
    if (origins_.size() >= half_) [[unlikely]]
      grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(origin);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.origin == origin) return slot.pos;
      if (slot.origin != dummy_pos) continue;
      if (origins_.size() >= capacity) return dummy_pos;
      slot = Slot{origin, first_reserved_pos + static_cast<BytePos>(origins_.size())};
      origins_.push_back(origin);
      return slot.pos;
    }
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
  // An open-addressed slot; an empty one holds the dummy position, which is never an origin.
  struct Slot {
    BytePos origin = dummy_pos;
    BytePos pos = dummy_pos;
  };

  std::size_t slot_of(BytePos origin) const { return (origin * 0x9E3779B1u) >> shift_; }

  // Doubles the slots (the first time: makes them) and files every origin again.
  void grow() {
    const std::size_t size = slots_.empty() ? std::size_t{128} : slots_.size() * 2;
    slots_.assign(size, Slot{});
    half_ = size / 2;
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(size));
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < origins_.size(); ++k) {
      std::size_t i = slot_of(origins_[k]);
      while (slots_[i].origin != dummy_pos) i = (i + 1) & mask;
      slots_[i] = Slot{origins_[k], first_reserved_pos + static_cast<BytePos>(k)};
    }
  }

  std::vector<BytePos> origins_;  // by position less first_reserved_pos
  std::vector<Slot> slots_;       // by origin, a power of two of them
  std::size_t half_ = 0;          // half the slots: the origins they hold before they grow
  unsigned shift_ = 32;
};

}  // namespace ecma
