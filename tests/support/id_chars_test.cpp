// Identifier names against Node's reading of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/id_chars.h"
#include "support/unicode.h"
#include "testlib/testlib.h"

namespace id_chars_test_file {

// Builds the bytes of a single code point. append_utf8 adds to the end of its argument, so out
// starts empty; utf8(0xE9) gives the two bytes C3 A9.
std::string utf8(char32_t c) {
  std::string out;
  support::unicode::append_utf8(out, c);
  return out;
}

// Every code point alone and after an "a", against Node's regular expression for identifiers.
TEST(IdChars, IdentifierTestAgreesWithNodeForEveryCodePoint) {
  // Two digits per code point with no separator: the first for the character alone, the second for
  // it after an "a". The expression knows no reserved words, yet can be compared with the binding
  // check, since none of the reserved words is a single character or an "a" and one more.
  const char* script = R"JS(
const re = /^[$_\p{ID_Start}][$\u200C\u200D\p{ID_Continue}]*$/u;
const out = [];
for (let cp = 0; cp <= 0x10FFFF; cp++) {
  const s = String.fromCodePoint(cp);
  out.push(re.test(s) ? '1' : '0', re.test('a' + s) ? '1' : '0');
}
process.stdout.write(out.join(''));
)JS";
  const std::string node = testlib::run_node(script);
  // Fatal on purpose: the loop indexes node without a bounds check, up to 2 * 0x10FFFF + 1. The
  // expected length is 2,228,224.
  ASSERT_EQ(node.size(), 2u * 0x110000);
  int failures = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string alone = utf8(cp);
    const bool ours[2] = {support::unicode::is_binding_identifier(alone),
                          support::unicode::is_binding_identifier("a" + alone)};
    for (int k = 0; k < 2; ++k) {
      // The answer for cp and k sits at 2 * cp + k. For the digit U+0031 that is 98 ('0', no
      // identifier alone) and 99 ('1', fine after an "a"). The counter comes second in the
      // condition, so it rises on mismatches only, and just the first 20 are printed.
      if (ours[k] != (node[2 * cp + k] == '1') && ++failures <= 20) {
        ADD_FAILURE() << fmt::format("U+{:04X}{}: node {}, ours {}", static_cast<std::uint32_t>(cp),
                                     k ? " after a" : "", node[2 * cp + k], ours[k]);
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(IdChars, IdentifierTable) {
  const char* const RESERVED[] = {"await",    "break",   "case",       "catch",     "class",    "const",  "continue",
                                  "debugger", "default", "delete",     "do",        "else",     "enum",   "export",
                                  "extends",  "false",   "finally",    "for",       "function", "if",     "implements",
                                  "import",   "in",      "instanceof", "interface", "let",      "new",    "null",
                                  "package",  "private", "protected",  "public",    "return",   "static", "super",
                                  "switch",   "this",    "throw",      "true",      "try",      "typeof", "var",
                                  "void",     "while",   "with",       "yield"};
  // Guards the list itself: a lost comma would join two neighbouring literals into one word and
  // leave 45.
  EXPECT_EQ(std::size(RESERVED), 46u);
  for (const char* word : RESERVED) {
    EXPECT_FALSE(support::unicode::is_binding_identifier(word)) << word;
    std::string upper = word;
    // Relies on each word starting with an ASCII lower-case letter: 'c' (99) - 97 + 65 is 'C'.
    // Reserved words match by exact case and as whole words.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_TRUE(support::unicode::is_binding_identifier(upper)) << upper;
    EXPECT_TRUE(support::unicode::is_binding_identifier(std::string(word) + "_")) << word;
  }
  struct Case {
    std::string text;
    bool valid;
  };
  // U+200D may continue a name but not start one, and U+00B2 may do neither. The last two are
  // bytes that are not well-formed UTF-8: an encoded surrogate and a stray FF.
  const std::vector<Case> cases = {{"foo", true},
                                   {"$", true},
                                   {"_x1", true},
                                   {"caf" + utf8(0xE9), true},
                                   {"Class", true},
                                   {"x" + utf8(0x200D), true},
                                   {"", false},
                                   {"1a", false},
                                   {"a-b", false},
                                   {"a b", false},
                                   {"class", false},
                                   {"x" + utf8(0xB2), false},
                                   {utf8(0x200D) + "x", false},
                                   {"\xed\xa0\x80", false},
                                   {"a\xff", false}};
  for (const auto& c : cases) EXPECT_EQ(support::unicode::is_binding_identifier(c.text), c.valid) << c.text;
}

// A reserved word is still a name (of a property); the characters are those of a binding.
TEST(IdChars, ReservedWordsAreNamesButNotBindings) {
  // Both checks see the same text, so only its being reserved can explain the differing answers.
  for (const char* word : {"class", "await", "let", "true"}) {
    EXPECT_TRUE(support::unicode::is_identifier_name(word)) << word;
    EXPECT_FALSE(support::unicode::is_binding_identifier(word)) << word;
  }
  for (const char* text : {"", "1a", "a-b", "\xed\xa0\x80"})
    EXPECT_FALSE(support::unicode::is_identifier_name(text)) << text;
}

}  // namespace id_chars_test_file
