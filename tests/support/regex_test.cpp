/*
 * Checks that patterns written for JavaScript behave here as they do there, and how failures come
 * back. A pattern is compiled with its flags, which can fail, and the result is then searched with
 * test, is_match or find, where a search can fail too. The last test uses compiled patterns from
 * several threads at once.
 */
#include "support/regex.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

using support::Regex;

TEST(Regex, JavaScriptSemantics) {
  struct Case {
    const char* source;
    const char* flags;
    const char* subject;
    bool match;
  };
  // The row with flag y matches in the middle of its subject, so test does not tie a sticky
  // pattern to offset 0.
  const Case cases[] = {
      {"async\\s+function\\s*\\*|async\\s*\\*\\s*[A-Za-z_$\\[]", "", "x = async function* g() {}", true},
      {"async\\s+function\\s*\\*|async\\s*\\*\\s*[A-Za-z_$\\[]", "", "class A { async *[k]() {} }", true},
      {"async\\s+function\\s*\\*|async\\s*\\*\\s*[A-Za-z_$\\[]", "", "async\u2003function *g", true},  // Unicode \s
      {"async\\s+function\\s*\\*|async\\s*\\*\\s*[A-Za-z_$\\[]", "", "async function g() {}", false},
      {"\\.ts$", "", "a.ts\n", false},  // $ only at the very end
      {"\\.ts$", "m", "a.ts\nb", true},
      {"^b", "", "a\nb", false},
      {"^b", "m", "a\nb", true},
      {"a.b", "", "a\nb", false},
      {"a.b", "s", "a\nb", true},
      {"ABC", "i", "xabcx", true},
      {"(a)|\\1b", "", "b", true},  // an unset back-reference matches empty
      {"[^]", "", "\n", true},      // [^] is any character
      {"\\u0041", "", "A", true},
      {"\\u{1F600}", "u", "\xf0\x9f\x98\x80", true},
      {"(?<=foo)bar", "", "foobar", true},
      {"/node_modules/", "g", "/app/node_modules/x.js", true},
      {"\\.test\\.js$", "y", "/a/b.test.js", true},
      {"^.$", "", "\xc3\xa9", true},  // UTF mode: one character
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.source, c.flags);
    ASSERT_TRUE(re) << c.source << ": " << re.error().to_string();
    auto m = re->test(c.subject);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(*m, c.match) << "/" << c.source << "/" << c.flags << " on " << c.subject;
  }
}

TEST(Regex, ErrorsAndLimits) {
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("invalid regular expression /(unclosed/"), std::string::npos);
  EXPECT_FALSE(Regex::compile("a", "x"));

  auto re = Regex::compile("a");
  ASSERT_TRUE(re);
  // The "a" before the bad byte would match, yet test reports an error for the whole subject;
  // is_match has no error to give and answers false.
  auto not_utf8 = re->test("a\xff");
  EXPECT_FALSE(not_utf8);
  EXPECT_FALSE(re->is_match("a\xff"));

  // Catastrophic backtracking stops at the match limit instead of running for ages.
  auto slow = Regex::compile("(a+)+$", "", 10000);
  ASSERT_TRUE(slow);
  // The "!" rules out a match at $, so the nested quantifiers try the ways to split 40 letters, a
  // number that doubles with each letter.
  auto r = slow->test(std::string(40, 'a') + "!");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("match limit"), std::string::npos);
}

TEST(Regex, FindAndSharedAcrossThreads) {
  auto re = Regex::compile("b+");
  ASSERT_TRUE(re);
  auto m = re->find("aabbbcbb");
  ASSERT_TRUE(m && *m);
  // In "aabbbcbb" the first run of b covers offsets 2 to 4; end is one past it.
  EXPECT_EQ((*m)->begin, 2u);
  EXPECT_EQ((*m)->end, 5u);
  // Searching from 5 skips the c. Offsets still count from the start of the subject, not from the
  // search position.
  auto next = re->find("aabbbcbb", 5);
  EXPECT_EQ((*next)->begin, 6u);
  // A start equal to the length is allowed and gives no match, not an error.
  EXPECT_FALSE(re->find("aab", 3)->has_value());
  EXPECT_EQ(re->source(), "b+");

  Regex shared = *re;
  // This pattern has four groups and b+ has none, so every thread keeps switching between matches
  // of different size.
  auto big = Regex::compile("(x)(y)(z)(w)?");
  ASSERT_TRUE(big);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (shared.is_match("abbc") && big->is_match("xyz")) ++hits;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 2000 rounds; a single wrong answer in any thread lowers the sum.
  EXPECT_EQ(hits.load(), 16000);
}

}  // namespace
