#pragma once
// The JSX and refresh passes as the module pipeline runs them (parse, resolve, pragmas,
// refresh, JSX, hygiene, parentheses, print), and the Node harness that runs fixtures next to
// oxc-transform's output for the same sources.
#include <string>
#include <string_view>
#include <vector>

namespace jsx_test {

struct Options {
  bool refresh = false;
  int extra_marks = 0;  // marks made first, to show the output does not depend on mark numbers
};

std::string transform(std::string_view filename, std::string_view source, const Options& options = {});

struct Fixture {
  std::string name;
  std::string source;
  std::string filename = "/app/src/Fixture.jsx";
  bool keys = true;  // compare refresh signature keys too
};

// Transforms every fixture, runs ours and the oracle's output in one Node process and checks
// that their recorded runtime calls are equal.
void expect_same_as_oracle(const std::vector<Fixture>& fixtures, bool refresh);

}  // namespace jsx_test
