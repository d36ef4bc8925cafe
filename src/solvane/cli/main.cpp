#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "solvane/cli/cli.h"
#include "support/fd.h"
#include "support/process.h"

namespace {

// Ends the process at once once the command is done: otherwise the pool's threads, the
// allocator's heaps and the libraries' tables are taken down one by one (milliseconds after a
// large build) for nothing that outlives the process. Output goes straight to descriptors; the
// C streams are flushed first. A build under the leak checker returns from main as usual, so
// that the checker runs.
int end_process(int status) {
#if !defined(__SANITIZE_ADDRESS__)
  std::fflush(nullptr);
  ::_exit(status);
#endif
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe fails with an I/O error in the writer instead of ending the process.
  support::process::ignore_sigpipe();
  std::vector<std::string_view> args(argv, argv + argc);
  auto result = solvane_cli::main(args);
  if (result) return end_process(0);
  // Nothing is left to report a failed write of the report to.
  (void)support::write_all(2, "Error: " + support::format_error_report(result.error()) + "\n");
  return end_process(1);
}
