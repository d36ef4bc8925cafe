/*
 * Generates ES modules with very long expression and `else if` chains, records what Node prints
 * for them, then bundles the project once per variant and requires the same output from each
 * bundle. The sources are written once and shared, while each variant gets its own output
 * directory. Failed ASSERT checks end the whole run, so later variants are then skipped.
 */
#include "chains.h"

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace cli_test {

void check_long_chains(int terms, int arms, const std::vector<std::vector<std::string>>& variants) {
  // ES modules: every link names an imported binding, which the module transform rewrites
  // deep inside the chain.
  Project project;
  project.write("package.json", R"({"type": "module"})");
  project.write("values.js", "export const a = 1, b = 'xy', z = 0;\nexport const o = { end: 'end' };\no.b = o;\n");
  std::string plus = "import { a, b } from './values.js';\nexport default a";
  std::string either = "import { z } from './values.js';\nexport default z";
  std::string member = "import { o } from './values.js';\nexport default o";
  // The first operand is already in place, so the loop adds terms - 1 links. With terms = 4, plus
  // becomes a + 2 + b.length + a, which is 1 + 2 + 2 + 1 = 6.
  for (int i = 1; i < terms; ++i) {
    plus += i % 3 == 0 ? " + a" : i % 3 == 1 ? " + 2" : " + b.length";
    either += i % 3 == 0 ? " || z" : i % 3 == 1 ? " || ''" : " || null";
    member += ".b";
  }
  plus += ";\n";
  // Each earlier operand is falsy (0, '' or null), so evaluation has to pass through the full
  // chain to reach 'last'.
  either += " || 'last';\n";
  // Because o.b is o itself, any number of .b links still ends at the same object and its 'end'.
  member += ".end;\n";
  std::string arms_text = "import { z } from './values.js';\nexport default function (x) {\n";
  for (int i = 0; i < arms; ++i)
    arms_text += (i ? "  else if (x === z + " : "  if (x === z + ") + std::to_string(i) + ") return " +
                 std::to_string(i * 3) + ";\n";
  arms_text += "  else return -1;\n}\n";
  project.write("plus.js", plus);
  project.write("either.js", either);
  project.write("member.js", member);
  project.write("arms.js", arms_text);
  // Probes the first, middle and last arm and the final else: 20000 arms give 0, 30000, 59997 and
  // -1.
  const std::string probes = "arms(0), arms(" + std::to_string(arms / 2) + "), arms(" + std::to_string(arms - 1) +
                             "), arms(" + std::to_string(arms) + ")";
  const std::string entry = project.write("index.js",
                                          "import plus from './plus.js';\nimport either from './either.js';\n"
                                          "import member from './member.js';\nimport arms from './arms.js';\n"
                                          "console.log(plus, either, member, " +
                                              probes + ");\n");
  const std::string expected = node_with_deep_stack(entry, project.root());
  // Guards the reference output itself, so that an empty or broken Node run cannot become the
  // value the bundles are compared with.
  ASSERT_NE(expected.find(" last end 0 "), std::string::npos) << expected;
  for (const std::vector<std::string>& extra : variants) {
    SCOPED_TRACE(testing::PrintToString(extra));
    testlib::TempDir out;
    std::vector<std::string> args{"bundle",   "--project-root", project.root(), "--entry",
                                  "index.js", "--output",       out / "app.js"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = solvane(args, out.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("degraded"), std::string::npos) << run.err;
    EXPECT_EQ(node_with_deep_stack(out / "app.js", out.path()), expected);
    // Only the last argument is examined, so a variant must put --source-map at the end to have
    // its map checked.
    if (extra.empty() || extra.back() != "--source-map") continue;
    // Every module has mappings in the map.
    const std::string sources = testlib::run_node(R"(
const { SourceMapConsumer } = require('source-map');
const map = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const seen = new Set();
SourceMapConsumer.with(map, null, (c) => {
  c.eachMapping((m) => m.source && seen.add(m.source.split('/').pop()));
  process.stdout.write([...seen].sort().join(' '));
});
)",
                                                  {out / "app.js.map"});
    EXPECT_NE(sources.find("arms.js either.js index.js member.js plus.js values.js"), std::string::npos) << sources;
  }
}

}  // namespace cli_test
