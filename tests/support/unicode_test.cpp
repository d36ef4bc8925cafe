#include "support/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace u = support::unicode;

TEST(Unicode, Validation) {
  struct Case {
    std::string_view text;
    bool utf8;
    bool wtf8;
    std::optional<std::size_t> first_bad;
  };
  const Case cases[] = {
      {"", true, true, std::nullopt},
      {"plain ascii text longer than eight", true, true, std::nullopt},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, true, std::nullopt},
      {"ab\xff", false, false, 2},
      {"\xc0\x80", false, false, 0},          // overlong
      {"\xe0\x80\x80", false, false, 0},      // overlong
      {"\xed\xa0\x80", false, true, 0},       // surrogate
      {"\xf4\x90\x80\x80", false, false, 0},  // above U+10FFFF
      {"abcdefgh\xe2\x82", false, false, 8},  // cut short
      {"\x80", false, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::is_valid_utf8(c.text), c.utf8);
    EXPECT_EQ(u::is_valid_wtf8(c.text), c.wtf8);
    EXPECT_EQ(u::first_invalid_utf8(c.text), c.first_bad);
  }
  // A bad byte or a good multi-byte character at every offset of a long ASCII run, across the
  // blocks the ASCII fast path reads at once.
  for (std::size_t k = 0; k < 160; ++k) {
    const std::string run(k, 'a');
    EXPECT_EQ(u::first_invalid_utf8(run + "\xff" + std::string(40, 'b')), k) << k;
    EXPECT_EQ(u::first_invalid_utf8(run + "\xe2\x82\xac" + std::string(40, 'b')), std::nullopt) << k;
    EXPECT_EQ(u::first_invalid_utf8(run + "\xe2\x82"), k) << k;
  }
}

// Checked a word at a time, so a byte of 0x80 or more must be found in the words and in the
// tail alike, at every length around a word.
TEST(Unicode, AsciiAtEveryPosition) {
  for (std::size_t length = 0; length <= 19; ++length) {
    std::string text(length, 'a');
    EXPECT_TRUE(support::unicode::is_ascii(text)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string high = text;
      high[at] = static_cast<char>(0x80);
      EXPECT_FALSE(support::unicode::is_ascii(high)) << length << " " << at;
      high[at] = '\x7f';
      EXPECT_TRUE(support::unicode::is_ascii(high)) << length << " " << at;
    }
  }
}

TEST(Unicode, DecodeAppendAndUtf16Length) {
  std::string s;
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', char32_t{0xD800}}) u::append_utf8(s, c);
  EXPECT_EQ(s, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80");
  auto d = u::decode(s, 6);
  EXPECT_EQ(d.code_point, U'\U0001F600');
  EXPECT_EQ(d.length, 4);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(u::decode(s, 10).code_point, char32_t{0xD800});
  auto bad = u::decode("\xff", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.length, 1);
  EXPECT_EQ(u::utf16_length(s), 1u + 1 + 1 + 2 + 1);
  EXPECT_EQ(u::utf16_length("\xff\xfe"), 2u);
}

TEST(Unicode, WhiteSpaceTrim) {
  EXPECT_EQ(u::trim(" \t\n\v\f\r\xc2\x85\xc2\xa0x y\xe2\x80\x80\xe2\x80\xa8\xe3\x80\x80"), "x y");
  EXPECT_EQ(u::trim("\xef\xbb\xbfx"), "\xef\xbb\xbfx");  // U+FEFF is not white space
  EXPECT_EQ(u::trim_start("  a  "), "a  ");
  EXPECT_EQ(u::trim_end("  a  "), "  a");
  EXPECT_EQ(u::trim("\xe2\x80\x8b"), "\xe2\x80\x8b");  // U+200B is not White_Space
  EXPECT_EQ(u::trim("  "), "");
  EXPECT_EQ(u::trim("a\xff "), "a\xff");
}

TEST(Unicode, CharacterBoundaries) {
  std::string s = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a é 😀 z
  EXPECT_EQ(u::floor_char_boundary(s, 2), 1u);
  EXPECT_EQ(u::ceil_char_boundary(s, 2), 3u);
  EXPECT_EQ(u::floor_char_boundary(s, 5), 3u);
  EXPECT_EQ(u::ceil_char_boundary(s, 5), 7u);
  EXPECT_EQ(u::floor_char_boundary(s, 100), s.size());
  EXPECT_EQ(u::truncate_at_boundary(s, 6), "a\xc3\xa9");
  EXPECT_EQ(u::truncate_at_boundary(s, 100), s);
  EXPECT_EQ(u::to_utf8_lossy("a\xff"
                             "b"),
            "a\xef\xbf\xbd"
            "b");
}

// Line breaks counted over long texts (passed over many bytes at a time) against a byte-by-byte
// walk with line_break_length: each break, and near-misses of the separators, at every place of
// a plain run, and texts past the counters' flush of 255 blocks.
TEST(Unicode, CountLineBreaks) {
  auto walk = [](std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t length = u::line_break_length(text, i);
      count += length != 0;
      if (length != 0) i += length - 1;
    }
    return count;
  };
  std::vector<std::string> texts = {"",
                                    "\n",
                                    "a\nb\n",
                                    std::string(5000, '\n'),
                                    std::string(70000, '\n') + "x",
                                    "\xE2\x80\xA8\xE2\x80\xA9",
                                    "\xE2\x80\xA7",
                                    "\xE2\x80",
                                    "\xE2\x80\xA8\n\xE2"};
  for (std::string_view special : {"\n", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2", "\r"}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string run(40, 'x');
      run.insert(at, special);
      texts.push_back(run);
      texts.push_back(std::string(4096, 'y') + run + std::string(at, '\n'));
    }
  }
  for (const std::string& text : texts) EXPECT_EQ(u::count_line_breaks(text), walk(text)) << text.substr(0, 60);
}

}  // namespace
