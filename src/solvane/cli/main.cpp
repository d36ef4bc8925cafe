#include <string_view>
#include <vector>

#include "solvane/cli/cli.h"
#include "support/fd.h"
#include "support/process.h"

int main(int argc, char** argv) {
  // A write to a closed pipe fails with an I/O error in the writer instead of ending the process.
  support::process::ignore_sigpipe();
  std::vector<std::string_view> args(argv, argv + argc);
  auto result = solvane_cli::main(args);
  if (result) return 0;
  // Nothing is left to report a failed write of the report to.
  (void)support::write_all(2, "Error: " + support::format_error_report(result.error()) + "\n");
  return 1;
}
