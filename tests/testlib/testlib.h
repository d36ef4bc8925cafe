#pragma once
// Helpers for tests: a temporary directory, file helpers, running a command or a Node.js
// script. Failures that make a test meaningless are reported with ADD_FAILURE and give empty
// results, so a test keeps running to its own checks.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testlib {

// The checkout, tests/corpus (with its installed node_modules), and the node executable.
const std::string& source_dir();
const std::string& corpus_dir();
const std::string& node_exe();

// A private directory (mode 0700) removed with its contents when the value goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(std::string_view rel) const;
  // Writes a file below the directory (parents created) and returns its full path.
  std::string write(std::string_view rel, std::string_view content) const;
  std::string mkdir(std::string_view rel) const;

 private:
  std::string path_;
};

// Whole-file helpers; write_file creates missing parent directories.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);

struct CommandResult {
  int exit_code = -1;  // -1 when the command was killed by a signal or did not start
  int signal = 0;
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

struct RunOptions {
  std::string input;  // written to stdin, then closed
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to our environment
  double timeout_seconds = 300;
};

// Runs argv[0] (searched on PATH) with the other arguments, capturing stdout and stderr.
CommandResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs a Node.js script text (with extra arguments) and returns its stdout; a non-zero exit is
// a test failure (its stderr is shown). NODE_PATH points at the corpus node_modules so that
// require() finds the pinned packages.
std::string run_node(std::string_view script, const std::vector<std::string>& args = {},
                     const RunOptions& options = {});
CommandResult run_node_result(std::string_view script, const std::vector<std::string>& args = {},
                              const RunOptions& options = {});

// Corpus sweeps run on a deterministic sample: a file belongs to it when the FNV-1a hash of its
// path relative to the corpus root (tests/corpus, else the checkout), modulo `k`, is 0. With
// SOLVANE_FULL_SWEEP=1 in the environment (scripts/sweep-full) every file belongs to it.
struct Sample {
  std::vector<std::string> files;  // the files taken, in their given order
  std::size_t found = 0;           // the files given
  std::size_t k = 1;               // 1 for a whole sweep
  // A lower bound set for the whole corpus, for this sample: half the sample's share of it
  // (files differ in size), the bound itself for a whole sweep.
  std::size_t scaled(std::size_t whole) const;
};
bool full_sweep();
// The same lower bound for a sample taken with `k` whose size is not at hand: whole / k / 2.
std::size_t sample_bound(std::size_t whole, std::size_t k);
std::uint64_t sample_hash(std::string_view relative_path);
// Takes the sample and prints "<name> sample: X of Y files (1 in k)".
Sample sample_files(std::string_view name, std::vector<std::string> files, std::size_t k);
// For sweeps over other records than paths: whether the file at `path` (absolute, below the
// corpus or the checkout) belongs to the sample of 1 in `k`, and the line that says how much ran.
bool in_sample(std::string_view path, std::size_t k);
void print_sample(std::string_view name, std::size_t taken, std::size_t found, std::size_t k);

}  // namespace testlib
