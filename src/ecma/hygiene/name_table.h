#pragma once
// An open-addressing map from (scope, name) to a 32-bit value, for the resolver's and the
// renamer's per-scope declarations: flat arrays, no allocation per entry.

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
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.entry == absent) return absent;
      if (s.tag == tag && same(entries_[s.entry], scope, name)) return entries_[s.entry].value;
    }
  }

  // Room for `n` entries without growing.
  void reserve(std::size_t n) {
    entries_.reserve(n);
    std::size_t size = slots_.size();
    while (n * 4 > size * 3) size *= 2;
    if (size != slots_.size()) rehash(size);
  }

  // Inserts when absent; returns the stored value (the existing one when present).
  std::uint32_t insert(std::uint32_t scope, std::string_view name, std::uint32_t value) {
    if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
    std::uint64_t h = hash(scope, name);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.entry == absent) {
        s = Slot{tag, static_cast<std::uint32_t>(entries_.size())};
        entries_.push_back(Entry{h, name.data(), static_cast<std::uint32_t>(name.size()), scope, value});
        return value;
      }
      if (s.tag == tag && same(entries_[s.entry], scope, name)) return entries_[s.entry].value;
    }
  }

 private:
  // The probed array holds only a part of each hash and the entry's number, eight to a cache
  // line; the names sit beside, met only when the part matches.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = absent;
  };
  struct Entry {
    std::uint64_t hash;
    const char* ptr;
    std::uint32_t len;
    std::uint32_t scope;
    std::uint32_t value;
  };
  // A name met again as the same view (a binding's own text) is settled by its pointer; most
  // lookups come from other occurrences of the name and compare the text.
  static bool same(const Entry& e, std::uint32_t scope, std::string_view name) {
    return e.scope == scope && e.len == name.size() &&
           (e.ptr == name.data() || support::same_text(e.ptr, name.data(), e.len));
  }
  static std::uint64_t mix(std::uint64_t name_h, std::uint32_t scope) {
    std::uint64_t h = name_h ^ (std::uint64_t(scope) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }
  static std::uint64_t hash(std::uint32_t scope, std::string_view name) { return mix(name_hash(name), scope); }
  void grow() { rehash(slots_.size() * 2); }
  void rehash(std::size_t size) {
    slots_.assign(size, Slot{});
    std::size_t mask = slots_.size() - 1;
    for (std::uint32_t e = 0; e < entries_.size(); ++e) {
      std::uint64_t h = entries_[e].hash;
      std::size_t i = h & mask;
      while (slots_[i].entry != absent) i = (i + 1) & mask;
      slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), e};
    }
  }
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

}  // namespace ecma::hygiene
