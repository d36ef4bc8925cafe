#pragma once
// Per-walk name interning for the resolver and the renamer: each identifier's name is hashed
// once and turned into a dense number, so that everything after the walk compares numbers and
// indexes flat arrays instead of hashing strings again.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/bytes.h"

namespace ecma::hygiene {

inline std::uint64_t hash_name(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t a, b;
  if (n >= 8) {
    a = support::load_u64(p);
    b = support::load_u64(p + n - 8);
    for (std::size_t i = 8; i + 8 < n; i += 8) a = (a ^ support::load_u64(p + i)) * 0x9E3779B97F4A7C15ull + (a >> 29);
  } else if (n >= 4) {
    a = support::load_u32(p);
    b = support::load_u32(p + n - 4);
  } else if (n > 0) {
    a = (std::uint64_t(std::uint8_t(p[0])) << 16) | (std::uint64_t(std::uint8_t(p[n / 2])) << 8) |
        std::uint8_t(p[n - 1]);
    b = 0;
  } else {
    a = b = 0;
  }
  const unsigned __int128 m = static_cast<unsigned __int128>(a ^ 0xA0761D6478BD642Full) *
                              (b ^ 0xE7037ED1A0B428DBull ^ (std::uint64_t(n) << 56));
  return std::uint64_t(m) ^ std::uint64_t(m >> 64);
}

class AtomTable {
 public:
  static constexpr std::uint32_t none = 0xFFFFFFFFu;

  AtomTable() {
    slots_.assign(256, Slot{});
    mask_ = slots_.size() - 1;
  }

  // Forgets every name, keeping the memory for the next walk.
  void clear() {
    for (std::uint32_t s : slot_of_) slots_[s] = Slot{};
    names_.clear();
    slot_of_.clear();
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }
  std::string_view name(std::uint32_t atom) const { return names_[atom]; }

  // The name's number, made when the name is new. The text must outlive the table's use.
  std::uint32_t intern(std::string_view s) {
    if ((names_.size() + 1) * 2 > mask_ + 1) grow();
    const auto len = static_cast<std::uint32_t>(s.size());
    Slot* slots = slots_.data();
    for (std::size_t i = hash_name(s) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots[i];
      if (slot.atom == none) return add(slot, i, s);
      if (slot.len == len && (slot.ptr == s.data() || support::same_text(slot.ptr, s.data(), len))) return slot.atom;
    }
  }

  std::uint32_t find(std::string_view s) const {
    const auto len = static_cast<std::uint32_t>(s.size());
    for (std::size_t i = hash_name(s) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.atom == none) return none;
      if (slot.len == len && (slot.ptr == s.data() || support::same_text(slot.ptr, s.data(), len))) return slot.atom;
    }
  }

 private:
  struct Slot {
    const char* ptr = nullptr;
    std::uint32_t len = 0;
    std::uint32_t atom = none;
  };
  [[gnu::noinline]] std::uint32_t add(Slot& slot, std::size_t i, std::string_view s) {
    slot = Slot{s.data(), static_cast<std::uint32_t>(s.size()), size()};
    names_.push_back(s);
    slot_of_.push_back(static_cast<std::uint32_t>(i));
    return slot.atom;
  }
  [[gnu::noinline]] void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (std::uint32_t a = 0; a < names_.size(); ++a) {
      std::size_t i = hash_name(names_[a]) & mask_;
      while (slots_[i].atom != none) i = (i + 1) & mask_;
      slots_[i] = Slot{names_[a].data(), static_cast<std::uint32_t>(names_[a].size()), a};
      slot_of_[a] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> names_;
  std::vector<std::uint32_t> slot_of_;  // where each atom sits, so that clear touches only those
};

}  // namespace ecma::hygiene
