#pragma once
// An open-addressing map from (scope, name) to a 32-bit value, for the resolver's and the
// renamer's per-scope declarations: one flat array, no allocation per entry.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ecma/hygiene/atoms.h"
#include "support/bytes.h"

namespace ecma::hygiene {

class ScopedNameTable {
 public:
  static constexpr std::uint32_t absent = 0xFFFFFFFFu;

  ScopedNameTable() { slots_.resize(64); }

  // The name's part of the hash: a lookup up a chain of scopes computes it once.
  static std::uint64_t name_hash(std::string_view name) { return hash_name(name); }

  std::uint32_t find(std::uint32_t scope, std::string_view name) const { return find(scope, name, name_hash(name)); }

  std::uint32_t find(std::uint32_t scope, std::string_view name, std::uint64_t name_h) const {
    std::uint64_t h = mix(name_h, scope);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.value == absent) return absent;
      if (s.hash == h && s.scope == scope && same(s, name)) return s.value;
    }
  }

  // Inserts when absent; returns the stored value (the existing one when present).
  std::uint32_t insert(std::uint32_t scope, std::string_view name, std::uint32_t value) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    std::uint64_t h = hash(scope, name);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.value == absent) {
        s = Slot{h, name.data(), static_cast<std::uint32_t>(name.size()), scope, value};
        ++count_;
        return value;
      }
      if (s.hash == h && s.scope == scope && same(s, name)) return s.value;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* ptr = nullptr;
    std::uint32_t len = 0;
    std::uint32_t scope = 0;
    std::uint32_t value = absent;
  };
  // Names are mostly views of one identifier's text: equal pointers settle most lookups.
  static bool same(const Slot& s, std::string_view name) {
    return s.len == name.size() && (s.ptr == name.data() || support::same_text(s.ptr, name.data(), s.len));
  }
  static std::uint64_t mix(std::uint64_t name_h, std::uint32_t scope) {
    std::uint64_t h = name_h ^ (std::uint64_t(scope) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }
  static std::uint64_t hash(std::uint32_t scope, std::string_view name) { return mix(name_hash(name), scope); }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    count_ = 0;
    std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.value == absent) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].value != absent) i = (i + 1) & mask;
      slots_[i] = s;
      ++count_;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace ecma::hygiene
