// Small fixtures through the whole pipeline: every debug entry from
// lowering to the last reactive pass, in log order, then the generated module as our printer
// writes it, against one golden file per fixture under goldens/whole_sequence (rewritten with
// WRITE_GOLDEN=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "testlib/testlib.h"

namespace whole_sequence_golden_test_file {

namespace {

// "## <step>" and its entry for every debug entry in log order, then "## generated" and the
// printed module (or why there is none). A dump equal to the dump before it reads "(unchanged)",
// so the file shows what each step changed.
std::string whole_sequence(const std::string& source) {
  const auto compiled = compiler_test::compile(source);
  if (!compiled.parse_error.empty()) return "parse error: " + compiled.parse_error;
  std::string out;
  std::map<std::string, std::vector<std::string>> entries;
  std::map<std::string, std::size_t> seen;
  const std::string* last_dump = nullptr;
  for (const auto& step : compiled.steps()) {
    auto [found, fresh] = entries.try_emplace(step);
    if (fresh) found->second = compiled.dumps(step);
    const std::string& entry = found->second.at(seen[step]++);
    const bool dump = entry.find('\n') != std::string::npos;
    out += "## " + step + "\n" + (dump && last_dump != nullptr && *last_dump == entry ? "(unchanged)" : entry) + "\n";
    if (dump) last_dump = &entry;
  }
  out += "## generated\n";
  for (const auto& error : compiled.errors()) out += "error: " + error + "\n";
  return out + compiled.printed();
}

struct Fixture {
  const char* name;
  const char* source;
};

const Fixture kFixtures[] = {
    {"conditional_jsx",
     "function Badge(props) {\n"
     "  const label = props.count > 0 ? props.count : \"none\";\n"
     "  if (props.hidden) return null;\n"
     "  return <span className=\"badge\">{label}</span>;\n"
     "}\n"},
    {"loop_early_return",
     "function findIndex(items, target) {\n"
     "  for (let i = 0; i < items.length; i++) {\n"
     "    if (items[i] === target) return i;\n"
     "  }\n"
     "  return -1;\n"
     "}\n"},
    {"hook_memo_callback",
     "function useTotal(items, rate) {\n"
     "  const total = useMemo(() => items.reduce((sum, item) => sum + item.price, 0), [items]);\n"
     "  const withTax = useCallback(() => total * rate, [total, rate]);\n"
     "  return { total, withTax };\n"
     "}\n"},
    {"nested_function_mutation",
     "function List(props) {\n"
     "  const rows = [];\n"
     "  const add = (item) => {\n"
     "    rows.push(<li key={item.id}>{item.name}</li>);\n"
     "  };\n"
     "  props.items.forEach(add);\n"
     "  return <ul>{rows}</ul>;\n"
     "}\n"},
    {"destructured_props_switch",
     "function Status({ kind, text = \"\" }) {\n"
     "  let color;\n"
     "  switch (kind) {\n"
     "    case \"ok\":\n"
     "      color = \"green\";\n"
     "      break;\n"
     "    case \"warn\":\n"
     "      color = \"orange\";\n"
     "      break;\n"
     "    default:\n"
     "      color = \"red\";\n"
     "  }\n"
     "  return <p style={{ color }}>{text}</p>;\n"
     "}\n"},
};

}  // namespace

// Each fixture's sequence equals its golden, and a second compile gives the same text.
TEST(WholeSequenceGolden, FromLoweringToGeneratedCode) {
  const bool write = std::getenv("WRITE_GOLDEN") != nullptr;
  for (const auto& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    const std::string path =
        testlib::source_dir() + "/tests/zoruz_compiler/reactive_scopes/goldens/whole_sequence/" + fixture.name + ".txt";
    const std::string text = whole_sequence(fixture.source);
    if (write) testlib::write_file(path, text);
    EXPECT_EQ(text, testlib::read_file(path)) << fixture.source;
    EXPECT_EQ(whole_sequence(fixture.source), text) << "a second compile differs";
  }
}

}  // namespace whole_sequence_golden_test_file
