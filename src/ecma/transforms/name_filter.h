#pragma once
// A filter on a set of names (by length and end letters), tested before hashing a name: most
// identifiers a pass meets are none of the few names it looks for.
#include <bitset>
#include <cstddef>
#include <string_view>

namespace ecma::transforms {

class NameFilter {
 public:
  void add(std::string_view name) { bits_.set(bit(name)); }
  // False only when `name` was never added.
  bool may_contain(std::string_view name) const { return bits_.test(bit(name)); }

 private:
  static std::size_t bit(std::string_view name) {
    if (name.empty()) return 0;
    return (name.size() * 61 + static_cast<unsigned char>(name.front()) * 7 + static_cast<unsigned char>(name.back())) &
           255;
  }
  std::bitset<256> bits_;
};

}  // namespace ecma::transforms
