/*
 * Gives tests their fixed paths, temporary directories, child processes and corpus samples. Script
 * runs build on the rest: the text goes into a temporary directory, node is started on it through
 * run, and the captured result comes back by value. Trouble in the helpers is recorded as a test
 * failure and a plain value is returned, so callers need no error handling of their own. Sampling
 * depends only on a file's relative path and k, unless the environment asks for a full sweep.
 */
#include "testlib/testlib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/files.h"
#include "support/paths.h"
#include "support/process.h"

namespace testlib {

const std::string& source_dir() {
  static const std::string dir = TESTLIB_SOURCE_DIR;
  return dir;
}

const std::string& corpus_dir() {
  static const std::string dir = TESTLIB_CORPUS_DIR;
  return dir;
}

const std::string& node_exe() {
  // Looked up once, at the first call; a later change of PATH has no effect.
  static const std::string exe = [] {
    const char* path = std::getenv("PATH");
    if (auto found = support::process::find_on_path("node", path ? path : "")) return *found;
    return std::string("/usr/bin/node");
  }();
  return exe;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be created directly under the
  // root.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/solvane-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a modifiable buffer. On failure path_
  // stays empty, which tells the destructor that there is nothing to remove.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory under " << pattern;
    return;
  }
  path_ = std::move(pattern);
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)support::files::remove_all(path_);
}

std::string TempDir::operator/(std::string_view rel) const { return support::paths::join(path_, rel); }

std::string TempDir::write(std::string_view rel, std::string_view content) const {
  std::string full = *this / rel;
  write_file(full, content);
  return full;
}

std::string TempDir::mkdir(std::string_view rel) const {
  std::string full = *this / rel;
  if (auto r = support::files::create_dir_all(full); !r)
    ADD_FAILURE() << "mkdir " << full << ": " << r.error().to_string();
  return full;
}

std::string read_file(const std::string& path) {
  auto text = support::files::read_file(path);
  if (!text) {
    ADD_FAILURE() << "read " << path << ": " << text.error().to_string();
    return {};
  }
  return std::move(*text);
}

void write_file(const std::string& path, std::string_view content) {
  if (auto parent = support::paths::parent(path); parent && !parent->empty()) {
    if (auto r = support::files::create_dir_all(*parent); !r) {
      ADD_FAILURE() << "mkdir " << *parent << ": " << r.error().to_string();
      return;
    }
  }
  if (auto r = support::files::write_atomic(path, content); !r) {
    ADD_FAILURE() << "write " << path << ": " << r.error().to_string();
  }
}

CommandResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  CommandResult result;
  if (argv.empty()) {
    ADD_FAILURE() << "run: empty command";
    return result;
  }
  support::process::Command command;
  command.program = argv[0];
  command.args.assign(argv.begin() + 1, argv.end());
  command.cwd = options.cwd;
  for (const auto& [k, v] : options.env) command.env.emplace_back(k, v);
  command.stdin_mode = support::process::Stdio::piped;
  command.stdout_mode = support::process::Stdio::piped;
  command.stderr_mode = support::process::Stdio::piped;
  // Fractions of a second are kept to the millisecond: 0.5 becomes 500 ms.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long long>(options.timeout_seconds * 1000));
  auto output = support::process::run(command, options.input, deadline);
  // This covers a command that cannot start and one that runs into its deadline. exit_code keeps
  // its initial -1, so ok() is false, and err holds the reason.
  if (!output) {
    ADD_FAILURE() << "run " << argv[0] << ": " << output.error().to_string();
    result.err = output.error().to_string();
    return result;
  }
  // status.code holds the exit code or the signal number, depending on signaled. A child ended by
  // signal 9 gives exit_code -1 and signal 9.
  result.exit_code = output->status.signaled ? -1 : output->status.code;
  result.signal = output->status.signaled ? output->status.code : 0;
  result.out = std::move(output->stdout_text);
  result.err = std::move(output->stderr_text);
  return result;
}

CommandResult run_node_result(std::string_view script, const std::vector<std::string>& args,
                              const RunOptions& options) {
  // The directory must outlive the run, since node reads the script from it; it is removed on
  // return, after the output has been captured.
  TempDir dir;
  std::string file = dir.write("script.js", script);
  std::vector<std::string> argv{node_exe(), file};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions with_path = options;
  with_path.env.emplace_back("NODE_PATH", corpus_dir() + "/node_modules");
  return run(argv, with_path);
}

std::string run_node(std::string_view script, const std::vector<std::string>& args, const RunOptions& options) {
  CommandResult r = run_node_result(script, args, options);
  if (!r.ok()) {
    ADD_FAILURE() << "node exited with " << r.exit_code << " (signal " << r.signal << ")\n" << r.err;
  }
  return std::move(r.out);
}

bool full_sweep() {
  const char* v = std::getenv("SOLVANE_FULL_SWEEP");
  return v != nullptr && std::string_view(v) == "1";
}

std::uint64_t sample_hash(std::string_view relative_path) {
  std::uint64_t h = 14695981039346656037ull;
  // Bytes are taken as unsigned, so those from 0x80 up are not sign-extended and the hash is the
  // same on every platform. The product wraps modulo 2^64.
  for (unsigned char c : relative_path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::size_t Sample::scaled(std::size_t whole) const {
  // found is a divisor below, so an empty list has to leave here.
  if (k <= 1 || found == 0) return whole;
  // With 25 of 200 files taken, a bound of 1000 becomes 1000 * 25 / 200 / 2 = 62. Multiplying
  // first keeps the share from being rounded to 0.
  return whole * files.size() / found / 2;
}

std::size_t sample_bound(std::size_t whole, std::size_t k) {
  if (k <= 1 || full_sweep()) return whole;
  // For 1000 and k = 8 this is 125 / 2 = 62.
  return whole / k / 2;
}

bool in_sample(std::string_view path, std::size_t k) {
  if (k <= 1 || full_sweep()) return true;
  // The trailing slash keeps a sibling whose name merely begins the same from matching.
  const std::string corpus = corpus_dir() + "/";
  const std::string source = source_dir() + "/";
  // The corpus is tried first because it lies inside the checkout, whose prefix would match as
  // well and leave a longer path with another hash.
  if (path.starts_with(corpus))
    path.remove_prefix(corpus.size());
  else if (path.starts_with(source))
    path.remove_prefix(source.size());
  return sample_hash(path) % k == 0;
}

void print_sample(std::string_view name, std::size_t taken, std::size_t found, std::size_t k) {
  if (full_sweep()) k = 1;
  std::printf("%.*s sample: %zu of %zu files (1 in %zu)\n", static_cast<int>(name.size()), name.data(), taken, found,
              k < 1 ? std::size_t{1} : k);
  std::fflush(stdout);
}

Sample sample_files(std::string_view name, std::vector<std::string> files, std::size_t k) {
  Sample out;
  out.found = files.size();
  // A k of 0 would be a division by zero in the modulo, so it means a whole sweep, as 1 does.
  out.k = full_sweep() || k == 0 ? 1 : k;
  for (auto& f : files) {
    // The path is moved only after in_sample has read it, and the files taken keep their order.
    if (in_sample(f, out.k)) out.files.push_back(std::move(f));
  }
  print_sample(name, out.files.size(), out.found, out.k);
  return out;
}

}  // namespace testlib
