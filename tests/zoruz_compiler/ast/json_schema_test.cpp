// Every record and union member of the schema: a sample with every optional field and one with
// none, built from the schema dump in the writer's form, reads, copies equal and writes back
// identical (so keys come out in schema order); a union member reads as its own variant index.
#include <string>

#include <gtest/gtest.h>

#include "schema_samples.h"
#include "support/json.h"
#include "zoruz_compiler/ast/json.gen.h"

namespace {

namespace bj = boost::json;
using zoruz_compiler_ast::json_strictly_equal;
using zoruz_compiler_ast_test::Samples;

// Checks the JSON codecs against the schema dump. Samples turns the dump into input values, this
// helper runs one value through a codec, and the second test compares the tag tables and variant
// positions with the order of each union's alternatives. The round trip is asserted first because
// out and got mean nothing after a failed read. A failed assert returns from this helper only, so
// the calling loop goes on with its next sample.
void expect_round_trip(const zoruz_compiler_ast::json::detail::Codec& codec, const bj::value& sample, std::size_t index,
                       const std::string& what) {
  bj::value out;
  std::size_t got = 0;
  std::string error;
  ASSERT_TRUE(codec.round_trip(sample, out, got, error)) << what << ": " << error << "\n"
                                                         << support::json::to_compact(sample);
  EXPECT_TRUE(json_strictly_equal(out, sample))
      << what << "\n in: " << support::json::to_compact(sample) << "\nout: " << support::json::to_compact(out);
  EXPECT_EQ(got, index) << what;
}

TEST(JsonSchema, EveryRecordAndUnionMemberRoundTrips) {
  const Samples samples;
  // Counts the full and bare samples, not the fallbacks; the bound after the loop makes the test
  // fail if the codec list comes back empty or much shortened.
  std::size_t checked = 0;
  for (const auto& codec : zoruz_compiler_ast::json::detail::codecs()) {
    const std::string name(codec.name);
    if (!codec.is_union) {
      for (bool full : {true, false}) {
        // A record has no variant position, so its expected index is 0, and the empty tag keeps
        // object() from adding a "type" key.
        expect_round_trip(codec, samples.object(name, full, ""), 0, name + (full ? " (full)" : " (bare)"));
        ++checked;
      }
      continue;
    }
    const bj::value& u = *samples.union_(name);
    const auto& alts = u.at("alternatives").as_array();
    for (std::size_t i = 0; i < alts.size(); ++i) {
      const std::string tag(alts[i].at("tag").as_string());
      const std::string type(alts[i].at("type").as_string());
      for (bool full : {true, false}) {
        expect_round_trip(codec, samples.object(type, full, tag), i, name + "." + tag);
        ++checked;
      }
    }
    // The fallback's variant follows the tagged ones: with 3 alternatives at 0 to 2, it is
    // expected at index 3.
    if (u.at("fallback").is_string())
      expect_round_trip(codec, samples.of_type(std::string(u.at("fallback").as_string())), alts.size(),
                        name + " fallback");
  }
  EXPECT_GT(checked, 280u);
}

TEST(JsonSchema, TagTablesFollowTheSchemaOrder) {
  const Samples samples;
  using namespace zoruz_compiler_ast::json::detail;
  auto expect_tags = [&](const TagTable& table, const std::string& union_name) {
    const auto& alts = samples.union_(union_name)->at("alternatives").as_array();
    // Must stop before the loop, which indexes the table by the dump's length.
    ASSERT_EQ(table.tags.size(), alts.size()) << union_name;
    for (std::size_t i = 0; i < alts.size(); ++i) EXPECT_EQ(table.tags[i], alts[i].at("tag").as_string());
  };
  expect_tags(KnownStatement_tags, "KnownStatement");
  expect_tags(Expression_tags, "Expression");
  expect_tags(PatternLike_tags, "PatternLike");
  expect_tags(Declaration_tags, "Declaration");
  // Fixed counts catch a change that alters the dump and the table together, which the comparison
  // above would accept.
  EXPECT_EQ(KnownStatement_tags.tags.size(), 44u);
  EXPECT_EQ(Expression_tags.tags.size(), 44u);
  EXPECT_EQ(PatternLike_tags.tags.size(), 11u);
  EXPECT_EQ(Declaration_tags.tags.size(), 12u);
  // Variant positions are the tag positions.
  EXPECT_EQ(zoruz_compiler_ast::Expression(zoruz_compiler_ast::TypeCastExpression{}).index(), 43u);
  // With 44 tags the positions run from 0 to 43, so this is the last one.
  EXPECT_EQ(zoruz_compiler_ast::KnownStatement(zoruz_compiler_ast::EnumDeclaration{}).index(), 43u);
  EXPECT_EQ(zoruz_compiler_ast::PatternLike(zoruz_compiler_ast::RestElement{}).index(), 4u);
}

}  // namespace
