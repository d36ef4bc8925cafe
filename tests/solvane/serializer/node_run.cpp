/*
 * Runs the test setup's Node executable with the given arguments, in `cwd` unless that is empty,
 * and returns its status and both output streams.
 */
#include "node_run.h"

#include "testlib/testlib.h"

namespace serializer_test {

NodeResult run_node(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {testlib::node_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  testlib::RunOptions options;
  if (!cwd.empty()) options.cwd = cwd;
  auto result = testlib::run(argv, options);
  // Death by a signal is reported as shells do, as 128 plus the signal number: signal 9 gives 137.
  return {result.signal ? 128 + result.signal : result.exit_code, std::move(result.out), std::move(result.err)};
}

}  // namespace serializer_test
