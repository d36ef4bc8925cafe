// Slices of UTF-8 source by UTF-16 offsets, and the identifier-character test for names read
// back from them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zoruz_compiler/validation/source_text.h"

namespace source_text_test_file {

// Checks slicing by UTF-16 offsets against UTF-8 text, and the character test for names. In the
// sample text "é" is unit 0, the emoji units 1 and 2, "a" unit 3 and "b" unit 4, so 5 is the
// largest valid end. An offset between units 1 and 2 would split the pair and gives no slice,
// whereas equal offsets give an empty one.
TEST(SourceText, Utf16Slice) {
  // "é" is one unit in two bytes, "😀" two units in four bytes.
  const std::string text = "é😀ab";
  struct Row {
    const char* name;
    std::uint32_t start, end;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"after a two-byte character", 3, 5, "ab"},        {"an astral character whole", 1, 3, "😀"},
      {"up to the end of the text", 4, 5, "b"},          {"an empty slice", 3, 3, ""},
      {"the start inside the pair", 2, 4, std::nullopt}, {"the end inside the pair", 0, 2, std::nullopt},
      {"the end past the text", 4, 6, std::nullopt},     {"the start past the end", 4, 3, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto slice = zoruz_compiler_validation::utf16_slice(text, row.start, row.end);
    EXPECT_EQ(slice ? std::optional<std::string>(*slice) : std::nullopt, row.expected);
  }
  // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
  EXPECT_EQ(zoruz_compiler_validation::utf16_slice("a\xFF"
                                                   "b",
                                                   0, 3),
            std::nullopt)
      << "bytes that are not UTF-8";
}

// True means that some character cannot belong to an identifier; "$", "_", digits and non-ASCII
// letters may.
TEST(SourceText, IdentifierCharacters) {
  EXPECT_FALSE(zoruz_compiler_validation::has_non_identifier_char("set$State_2"));
  EXPECT_FALSE(zoruz_compiler_validation::has_non_identifier_char("café"));
  EXPECT_TRUE(zoruz_compiler_validation::has_non_identifier_char("setS("));
  EXPECT_TRUE(zoruz_compiler_validation::has_non_identifier_char("a.b"));
}

}  // namespace source_text_test_file
