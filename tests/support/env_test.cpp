/*
 * Sets environment variables and checks two ways of reading them: as a boolean, which is true,
 * false or no value, and as a flag, which counts as on by being present.
 */
#include "support/env.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace {

namespace env = support::env;

TEST(Env, BoolEnvValues) {
  struct Case {
    const char* value;
    // No value stands both for an unset variable and for text that is not accepted. Only the
    // letter case is forgiven: " 0" and "01" are not trimmed or read as numbers.
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"1", true},
      {"0", false},
      {"true", true},
      {"TRUE", true},
      {"True", true},
      {"tRuE", true},
      {"false", false},
      {"FALSE", false},
      {"False", false},
      {"", std::nullopt},
      {"yes", std::nullopt},
      {"no", std::nullopt},
      {" 0", std::nullopt},
      {"1 ", std::nullopt},
      {"2", std::nullopt},
      {"01", std::nullopt},
      {"truee", std::nullopt},
      {"on", std::nullopt},
      {"\xff", std::nullopt},  // not valid UTF-8
  };
  for (const auto& c : cases) {
    ::setenv("SOLVANE_TEST_BOOL", c.value, 1);
    EXPECT_EQ(env::bool_env("SOLVANE_TEST_BOOL"), c.expected) << "value '" << c.value << "'";
  }
  ::unsetenv("SOLVANE_TEST_BOOL");
  EXPECT_EQ(env::bool_env("SOLVANE_TEST_BOOL"), std::nullopt);
}

TEST(Env, FlagIsPresence) {
  ::unsetenv("SOLVANE_TEST_FLAG");
  EXPECT_FALSE(env::flag("SOLVANE_TEST_FLAG"));
  // The text plays no part for a flag, so even "0" and the empty string turn it on.
  for (const char* v : {"", "0", "false", "\xff"}) {
    ::setenv("SOLVANE_TEST_FLAG", v, 1);
    EXPECT_TRUE(env::flag("SOLVANE_TEST_FLAG")) << v;
  }
  ::unsetenv("SOLVANE_TEST_FLAG");
}

}  // namespace
