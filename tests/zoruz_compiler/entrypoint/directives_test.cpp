/*
 * Tests how directive strings at the top of a function or module switch compilation on, off, or on
 * behind a gate. Each test turns plain strings into directives with make, passes them to one of
 * the find functions and compares the result. A successful lookup yields a pointer into the vector
 * that was passed in, so the tests compare addresses and keep that vector alive. A gating
 * directive that is malformed or repeated yields an error instead, whose text and location are
 * checked.
 */
#include "zoruz_compiler/entrypoint/directives.h"

#include <gtest/gtest.h>

namespace zoruz_compiler::entrypoint::directives {
namespace {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

// Puts directive i on line i + 1, columns 2 to 20, so a location in an error tells which directive
// it came from. line_loc builds the matching expected value.
std::vector<ast::Directive> make(std::vector<std::string> values) {
  std::vector<ast::Directive> out;
  std::uint32_t line = 1;
  for (auto& value : values) {
    ast::Directive directive;
    directive.value.value = std::move(value);
    directive.base.loc = ast::SourceLocation{{line, 2, std::nullopt}, {line, 20, std::nullopt}, {}};
    ++line;
    out.push_back(std::move(directive));
  }
  return out;
}

diag::SourceLocation line_loc(std::uint32_t line) { return {{line, 2, std::nullopt}, {line, 20, std::nullopt}}; }

TEST(Directives, DynamicGating) {
  struct Case {
    std::string value;
    std::optional<std::string> name;  // the gating name; absent: ignored
    bool invalid;
  };
  // The rows fall into three groups: a usable name, an error, and silently ignored. Spaces inside
  // the parentheses are not trimmed and make the name invalid. The last four rows lack the exact
  // form of "use memo if(", a part without a closing parenthesis, and a final ")", so they count
  // as no gating directive at all.
  const Case cases[] = {
      {"use memo if(isEnabled)", "isEnabled", false},
      {"use memo if(await)", "await", false},
      {"use memo if($flag)", "$flag", false},
      {"use memo if(_x1)", "_x1", false},
      {"use memo if(\xC3\xA9t\xC3\xA9)", "\xC3\xA9t\xC3\xA9", false},
      {"use memo if( isEnabled )", std::nullopt, true},
      {"use memo if(123)", std::nullopt, true},
      {"use memo if()", std::nullopt, true},
      {"use memo if(class)", std::nullopt, true},
      {"use memo if(a-b)", std::nullopt, true},
      {"use memo if (x)", std::nullopt, false},
      {"use memo if(a)b)", std::nullopt, false},
      {"use memo if(x", std::nullopt, false},
      {"use memo", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto directives = make({c.value});
    auto found = find_dynamic_gating_directive(directives, "gates");
    if (c.invalid) {
      ASSERT_FALSE(found) << c.value;
      ASSERT_EQ(found.error().details.size(), 1u);
      EXPECT_EQ(std::get<diag::CompilerErrorDetail>(found.error().details[0]),
                (diag::CompilerErrorDetail{diag::ErrorCategory::Gating,
                                           "Dynamic gating directive is not a valid JavaScript identifier",
                                           "Found '" + c.value + "'", line_loc(1), std::nullopt}));
      continue;
    }
    ASSERT_TRUE(found) << c.value;
    // Success has two forms: a found directive, or an empty optional when nothing matched.
    ASSERT_EQ(found->has_value(), c.name.has_value()) << c.value;
    if (c.name) {
      EXPECT_EQ((*found)->import_specifier_name, *c.name);
      EXPECT_EQ((*found)->source, "gates");
      EXPECT_EQ((*found)->directive, &directives[0]);
    }
    // Without a gating module nothing is read.
    auto off = find_dynamic_gating_directive(directives, std::nullopt);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());
  }
}

TEST(Directives, SeveralGatingDirectives) {
  auto two = make({"use strict", "use memo if(a)", "use memo if(b)"});
  auto found = find_dynamic_gating_directive(two, "gates");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().details,
            (std::vector<diag::CompilerErrorItem>{diag::CompilerErrorDetail{
                diag::ErrorCategory::Gating, "Multiple dynamic gating directives found",
                "Expected a single directive but found [use memo if(a), use memo if(b)]", line_loc(2), std::nullopt}}));
  // A valid directive next to an invalid one reports just the invalid one, not that there are
  // several.
  auto mixed = make({"use memo if(a)", "use memo if(1)"});
  auto only_invalid = find_dynamic_gating_directive(mixed, "gates");
  ASSERT_FALSE(only_invalid);
  ASSERT_EQ(only_invalid.error().details.size(), 1u);
  EXPECT_EQ(diag::item_reason(only_invalid.error().details[0]),
            "Dynamic gating directive is not a valid JavaScript identifier");
}

TEST(Directives, OptInAndOptOut) {
  auto plain = make({"use strict", "use rizize", "use memo"});
  // The first match in source order wins, so "use rizize" is returned although "use memo" follows.
  EXPECT_EQ(find_opt_in_directive(plain, std::nullopt).value(), &plain[1]);
  auto gated = make({"use memo if(isEnabled)"});
  EXPECT_EQ(find_opt_in_directive(gated, "gates").value(), &gated[0]);
  // Without a gating module the conditional form does not opt in, and that is a success holding a
  // null pointer, not an error.
  EXPECT_EQ(find_opt_in_directive(gated, std::nullopt).value(), nullptr);
  auto bad = make({"use memo if(1)"});
  EXPECT_FALSE(find_opt_in_directive(bad, "gates"));

  auto out = make({"use strict", "use no memo", "skip"});
  EXPECT_EQ(find_opt_out_directive(out, std::nullopt), &out[1]);
  // A custom list replaces the built-in names: "use no memo" comes earlier but is passed over. An
  // empty list therefore matches nothing, whereas an absent one keeps the built-in names.
  EXPECT_EQ(find_opt_out_directive(out, std::vector<std::string>{"skip"}), &out[2]);
  EXPECT_EQ(find_opt_out_directive(out, std::vector<std::string>{}), nullptr);
  auto rizize = make({"use no rizize"});
  EXPECT_EQ(find_opt_out_directive(rizize, std::nullopt), &rizize[0]);
  // The comparison is exact, so a trailing space is enough to prevent a match.
  EXPECT_EQ(find_opt_out_directive(make({"use no memo "}), std::nullopt), nullptr);
}

}  // namespace
}  // namespace zoruz_compiler::entrypoint::directives
