/*
 * Checks the orderings used for module names, specifiers, plain names and source locations by
 * sorting small lists with each one. Module names compare by their lower-cased form, while
 * specifiers keep upper and lower case apart. Locations compare by start and then by end, with the
 * later end first.
 */
#include "zoruz_compiler/diagnostics/ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zoruz_compiler_diagnostics {
namespace {

// The sort is stable, so items that the ordering treats as equal stay in input order; the list is
// taken by value, which leaves the caller's copy untouched.
template <class T, class Less>
std::vector<T> sorted(std::vector<T> items, Less less) {
  std::stable_sort(items.begin(), items.end(), less);
  return items;
}

TEST(Ordering, Modules) {
  using V = std::vector<std::string>;
  auto by_module = [](const std::string& a, const std::string& b) { return module_order_less(a, b); };
  EXPECT_EQ(sorted(V{"B", "a"}, by_module), (V{"a", "B"}));
  EXPECT_EQ(sorted(V{"zoruz/b", "Zoruz", "zoruz", "ab", "a"}, by_module), (V{"a", "ab", "Zoruz", "zoruz", "zoruz/b"}));
  // Case folding reaches beyond ASCII: both strings start with the same letter once lowered, so
  // the second letters decide and "a" goes before "x".
  EXPECT_EQ(sorted(V{"\xC3\x84x",
                     "\xC3\xA4"
                     "a"},
                   by_module),
            (V{"\xC3\xA4"
               "a",
               "\xC3\x84x"}));
  EXPECT_EQ(to_lower_case("\xC3\x84\xC4\xB0Z"), "\xC3\xA4i\xCC\x87z");
  EXPECT_EQ(sorted(V{"only"}, by_module), (V{"only"}));
}

TEST(Ordering, SpecifiersAndNames) {
  using V = std::vector<std::string>;
  auto by_specifier = [](const std::string& a, const std::string& b) { return specifier_order_less(a, b); };
  auto by_name = [](const std::string& a, const std::string& b) { return name_order_less(a, b); };
  // Upper case sorts before lower case here, so "B" precedes "a", the reverse of the module order.
  EXPECT_EQ(sorted(V{"a", "B", "ab", "\xC3\xA9"}, by_specifier), (V{"B", "a", "ab", "\xC3\xA9"}));
  EXPECT_EQ(sorted(V{"JSXText", "Identifier", "JSX"}, by_name), (V{"Identifier", "JSX", "JSXText"}));
}

TEST(Ordering, Locations) {
  auto loc = [](std::uint32_t sl, std::uint32_t sc, std::uint32_t el, std::uint32_t ec) {
    return SourceLocation{{sl, sc, std::nullopt}, {el, ec, std::nullopt}};
  };
  std::vector<SourceLocation> items{loc(1, 2, 1, 4), loc(1, 0, 1, 10), loc(1, 0, 5, 0), loc(0, 9, 0, 9),
                                    loc(1, 0, 1, 12)};
  // Among ranges starting at 1:0, the one ending at 5:0 comes first, then 1:12, then 1:10, so an
  // enclosing range precedes those it contains.
  EXPECT_EQ(sorted(items, location_order_less),
            (std::vector<SourceLocation>{loc(0, 9, 0, 9), loc(1, 0, 5, 0), loc(1, 0, 1, 12), loc(1, 0, 1, 10),
                                         loc(1, 2, 1, 4)}));
}

}  // namespace
}  // namespace zoruz_compiler_diagnostics
