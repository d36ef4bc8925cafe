#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "solvane/cli/cli.h"
#include "support/fd.h"
#include "support/process.h"

namespace {

// glibc's allocator backs its heaps with transparent huge pages when this tunable asks for it.
// Faulting in fresh memory one 4 KiB page at a time is a large share of a build's time on some
// virtual machines, and the allocator reads tunables only when the process starts. A larger
// per-thread cache of freed chunks spares the compiler about a tenth of its instructions (it
// allocates and frees many small nodes); the bundle's peak memory stays the same.
constexpr char allocator_tunables[] =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432:glibc.malloc.tcache_count=256";

// `bundle` and `serve` start themselves once more with the tunable set, unless the environment
// carries allocator tunables of its own. In the restarted process the variable is removed again,
// so that the programs it runs (node, hermesc) see the environment as it was given.
void use_allocator_tunables([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator reads no tunables
  if (const char* set = std::getenv("GLIBC_TUNABLES")) {
    if (std::strcmp(set, allocator_tunables) == 0) ::unsetenv("GLIBC_TUNABLES");
    return;
  }
  if (argc < 2 || (std::string_view(argv[1]) != "bundle" && std::string_view(argv[1]) != "serve")) return;
  if (::setenv("GLIBC_TUNABLES", allocator_tunables, 0) != 0) return;
  ::execv("/proc/self/exe", argv);
  ::unsetenv("GLIBC_TUNABLES");  // no restart: go on as started
#endif
}

}  // namespace

int main(int argc, char** argv) {
  use_allocator_tunables(argc, argv);
  // A write to a closed pipe fails with an I/O error in the writer instead of ending the process.
  support::process::ignore_sigpipe();
  std::vector<std::string_view> args(argv, argv + argc);
  auto result = solvane_cli::main(args);
  if (result) return 0;
  // Nothing is left to report a failed write of the report to.
  (void)support::write_all(2, "Error: " + support::format_error_report(result.error()) + "\n");
  return 1;
}
