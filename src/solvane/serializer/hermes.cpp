/*
 * Finds the host's hermesc in the npm install tree and runs it as a child process to turn bundle
 * text into Hermes bytecode. Both compile functions create a temporary directory, let run_hermesc
 * write the input and run the compiler there, then read the output back; one hands the bytes to
 * write_atomic, the other returns them. The TempDir object has to outlive both the run and the
 * read, since the input and output paths lie inside it. The one piece of state shared between
 * calls is an atomic counter used in output names.
 */
#include <unistd.h>

#include <atomic>

#include "solvane/serializer/serializer.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"

namespace solvane_serializer::hermes {
namespace {

namespace paths = support::paths;

// The directory of the npm package's build for this host; none where it ships no build.
constexpr std::optional<std::string_view> host_directory() {
#if defined(__APPLE__)
  return "osx-bin";
#elif defined(__linux__)
  return "linux64-bin";
#else
  return std::nullopt;
#endif
}

std::atomic<std::uint64_t> in_memory_counter{0};

// Writes the bundle to `input`, runs hermesc to write `output` (both inside a private
// directory), and removes the input whatever happened.
std::expected<void, support::Error> run_hermesc(std::string_view hermesc, std::string_view bundle,
                                                const std::string& input, const std::string& output, bool optimise) {
  {
    // The inner block ends the life of the file object before hermesc is started on the same path.
    auto file = support::files::create_exclusive(input);
    if (!file) return std::unexpected(std::move(file.error()).context("write temp " + input));
    auto written = support::write_all(file->get(), bundle);
    if (!written) {
      (void)support::files::remove_all(input);
      return std::unexpected(std::move(written.error()).context("write temp " + input));
    }
  }
  support::process::Command command;
  command.program = std::string(hermesc);
  command.args.push_back("-emit-binary");
  if (optimise) command.args.push_back("-O");
  command.args.push_back("-w");
  // The argument after -out is taken as the output path, so these two pushes must stay next to
  // each other.
  command.args.push_back("-out");
  command.args.push_back(output);
  command.args.push_back(input);
  // Whatever hermesc leaves running ends with it, and with us.
  command.own_process_group = true;
  command.end_with_parent = true;
  auto child = support::process::spawn(command);
  // A spawn error is moved into status here, so both failures can be read from status below. That
  // lets the input be removed once, before any of the checks can return.
  std::expected<support::process::ExitStatus, support::Error> status =
      child ? child->wait() : std::unexpected(std::move(child.error()));
  (void)support::files::remove_all(input);
  if (!child) return std::unexpected(std::move(status.error()).context("spawn hermesc at " + std::string(hermesc)));
  if (!status) return std::unexpected(std::move(status.error()).context("wait for hermesc"));
  if (!status->success()) {
    (void)support::files::remove_all(output);
    return std::unexpected(support::Error("hermesc failed with status " + status->to_string()));
  }
  return {};
}

}  // namespace

std::optional<std::string> find_hermesc(std::string_view start_directory) {
  constexpr auto host = host_directory();
  if (!host) return std::nullopt;
  const std::string tail = "hermes-compiler/hermesc/" + std::string(*host) + "/hermesc";
  paths::Ancestors ancestors(start_directory);
  // The nearest directory wins, and within one directory the plain install is tried before the
  // pnpm store.
  while (auto directory = ancestors.next()) {
    std::string node_modules = paths::join(*directory, "node_modules");
    std::string plain = paths::join(node_modules, tail);
    if (paths::is_file(plain)) return plain;
    std::string pnpm = paths::join(node_modules, ".pnpm");
    auto entries = paths::list_dir(pnpm);
    // A .pnpm directory that cannot be listed ends only this step; the search goes on with the
    // next ancestor.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!entry.starts_with("hermes-compiler@")) continue;
      std::string candidate = paths::join(paths::join(paths::join(pnpm, entry), "node_modules"), tail);
      if (paths::is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::expected<void, support::Error> compile_to_hbc(std::string_view hermesc, std::string_view bundle,
                                                   std::string_view output_path, bool optimise) {
  auto dir = support::files::TempDir::create("solvane-hbc");
  if (!dir) return std::unexpected(std::move(dir.error()).context("create temp directory"));
  // For "out/main.hbc" hermesc writes main.hbc in the temporary directory and reads
  // main.hbc.hermes-input.js beside it. The fallback name serves an output path that has no file
  // name.
  std::string name(paths::file_name(output_path).value_or("bundle.hbc"));
  std::string output = dir->file(name);
  auto ran = run_hermesc(hermesc, bundle, output + ".hermes-input.js", output, optimise);
  if (!ran) return ran;
  auto bytes = support::files::read_file(output);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("read hbc " + output));
  // Nothing touches output_path before this line, so a failed compile or read leaves whatever was
  // there as it was.
  auto written = support::files::write_atomic(output_path, *bytes);
  if (!written) return std::unexpected(std::move(written.error()).context("write " + std::string(output_path)));
  return {};
}

std::expected<std::string, support::Error> compile_to_hbc_bytes(std::string_view hermesc, std::string_view bundle,
                                                                bool optimise) {
  // Only distinct numbers are needed, not ordering with other memory, so relaxed is enough. In
  // process 4242 the first call names its output solvane-hbc-4242-0.hbc and the second
  // solvane-hbc-4242-1.hbc.
  const std::uint64_t n = in_memory_counter.fetch_add(1, std::memory_order_relaxed);
  auto dir = support::files::TempDir::create("solvane-hbc");
  if (!dir) return std::unexpected(std::move(dir.error()).context("create temp directory"));
  std::string output = dir->file("solvane-hbc-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".hbc");
  if (!paths::is_utf8(output)) return std::unexpected(support::Error("non-utf8 temp path: " + output));
  auto ran = run_hermesc(hermesc, bundle, output + ".hermes-input.js", output, optimise);
  if (!ran) return std::unexpected(std::move(ran.error()));
  auto bytes = support::files::read_file(output);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("read hbc " + output));
  return std::move(*bytes);
}

}  // namespace solvane_serializer::hermes
