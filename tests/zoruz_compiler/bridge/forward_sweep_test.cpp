#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forward_oracle_helper.h"
#include "testlib/testlib.h"

namespace {

// The real npm sources the forward conversion is held against, and the app fixture.
std::vector<bridge_test::OracleSource> sweep_sources() {
    const std::string modules = testlib::corpus_dir() + "/node_modules/";
    std::vector<bridge_test::OracleSource> out;
    auto add = [&](std::vector<bridge_test::OracleSource> more) {
        for (auto& s : more) out.push_back(std::move(s));
    };
    add(bridge_test::corpus_sources(modules + "@kobalte/core/dist", ".jsx", false));
    add(bridge_test::corpus_sources(modules + "@solidjs/router/dist", ".jsx", false));
    add(bridge_test::corpus_sources(modules + "graphql", ".js.flow", true));
    add(bridge_test::corpus_sources(modules + "immutable", ".js.flow", true));
    const std::string app = testlib::source_dir() + "/tests/e2e/fixtures/app/src";
    for (const char* suffix : {".tsx", ".ts", ".jsx"}) add(bridge_test::corpus_sources(app, suffix, false));
    return out;
}

TEST(ForwardConversionSweep, MatchesBabelOnTheCorpus) {
    const auto sources = sweep_sources();
    ASSERT_GT(sources.size(), 250u);
    std::size_t failed = 0;
    for (const auto& result : bridge_test::compare_with_babel(sources)) {
        if (result.problems.empty()) continue;
        std::string shown;
        for (const auto& p : result.problems) shown += "\n  " + p;
        ADD_FAILURE() << result.name << ":" << shown;
        if (++failed >= 30) break;
    }
}

}  // namespace

namespace {

TEST(RoundTripSweep, TheCorpusComesBackAsItWas) {
    std::size_t failed = 0;
    for (const auto& result : bridge_test::compare_round_trip(sweep_sources())) {
        if (result.problems.empty()) continue;
        std::string shown;
        for (const auto& p : result.problems) shown += "\n  " + p;
        ADD_FAILURE() << result.name << ":" << shown;
        if (++failed >= 30) break;
    }
}

}  // namespace

namespace {

TEST(GeneratorSweep, BabelGeneratorPrintsTheSamePrograms) {
    std::size_t failed = 0;
    for (const auto& result : bridge_test::compare_through_generator(sweep_sources())) {
        if (result.problems.empty()) continue;
        std::string shown;
        for (const auto& p : result.problems) shown += "\n  " + p;
        ADD_FAILURE() << result.name << ":" << shown;
        if (++failed >= 30) break;
    }
}

}  // namespace
