#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#if defined(SOLVANE_MIMALLOC_OPTIONS)
#include <sys/mman.h>

#include <cstdint>

#include <mimalloc.h>
#endif

#include "solvane/cli/cli.h"
#include "support/fd.h"
#include "support/process.h"

namespace {

#if defined(SOLVANE_MIMALLOC_OPTIONS)
// The bundle command's heap grows in large (2 MiB) pages: a build touches tens of megabytes of
// fresh memory, and a fault per 4 KiB page cost a fifth of a warm build. The allocator takes its
// later regions so; the region it reserved before main (32 MiB, aligned to its size, in
// mimalloc 2) is advised here, a hint that changes nothing but the page size. The server keeps
// small pages, whose memory goes back to the system once freed.
void use_large_pages() {
  mi_option_enable(mi_option_large_os_pages);
  constexpr std::uintptr_t region = std::uintptr_t(32) << 20;
  void* probe = mi_malloc(16);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(probe) & ~(region - 1);
  mi_free(probe);
  (void)::madvise(reinterpret_cast<void*>(start), region, MADV_HUGEPAGE);
}
#endif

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
#if defined(SOLVANE_MIMALLOC_OPTIONS)
  // The command is the first argument that is no option (the options before it take no value).
  auto command = std::find_if(args.begin() + (args.empty() ? 0 : 1), args.end(),
                              [](std::string_view arg) { return !arg.starts_with('-'); });
  if (command != args.end() && *command == "bundle") use_large_pages();
#endif
  auto result = solvane_cli::main(args);
  if (result) return end_process(0);
  // Nothing is left to report a failed write of the report to.
  (void)support::write_all(2, "Error: " + support::format_error_report(result.error()) + "\n");
  return end_process(1);
}
