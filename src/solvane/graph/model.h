#pragma once
// The values a graph build takes and gives back: module keys, the module graph and its records,
// degraded-module reports, the result of processing one module, build options and the per-module
// policy interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "solvane/resolver/overlay.h"
#include "support/files.h"
#include "support/ordered_map.h"

namespace solvane_graph {

// A module's key: an absolute file path; a require.context module's directory + "?ctx=" + SHA-1
// of its parameters; or a virtual id, a NUL byte followed by "node:", "polyfill:", "empty:" or
// "unresolved:" and a name or specifier.
using ModuleId = std::string;

// Which file a module was read from: its device and inode when it was opened.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct GraphModule {
  std::string path{};                          // the module's id (same text as its key)
  std::string code{};                          // factory body after dependency rewriting
  std::vector<ModuleId> dependencies{};        // one id per dependency-map slot, in slot order
  std::vector<ModuleId> async_dependencies{};  // ids of dynamically imported dependencies
  std::optional<std::string> map{};            // version-3 source map JSON, adjusted for rewrites
  // Set where the map is made, and only when it passes support::json::is_canonical: the bundle
  // map then copies it without checking it again. False says nothing.
  bool map_canonical = false;
  // The file the module was last read from (a source or JSON file), for telling whether a path
  // names it without asking the file system again; none for a module that read no file. A
  // record an incremental build keeps on a watcher's word keeps it as it was.
  std::optional<FileIdentity> file{};

  // Equal records hold the same module, whichever inode its bytes were read from: `file` takes
  // no part.
  bool operator==(const GraphModule& other) const {
    return path == other.path && code == other.code && dependencies == other.dependencies &&
           async_dependencies == other.async_dependencies && map == other.map && map_canonical == other.map_canonical;
  }
};

// One degraded module. With a specifier it is an unresolved dependency, without one a transform
// failure (the command line labels them "unresolved dependency" and "parse error").
struct BuildIssue {
  std::string path;
  std::string message;
  std::optional<std::string> specifier;
  std::optional<std::string> frame;

  bool operator==(const BuildIssue&) const = default;
};

// An issue as the command line and the server print it: `{lead}[{reason}] {path}`, then each
// line of the message and of the code frame indented below it.
std::string format_issue(const BuildIssue& issue, std::string_view lead);

struct Graph {
  // Numeric module id = insertion index (unsigned 32-bit); re-inserting a key keeps its index.
  support::OrderedMap<ModuleId, GraphModule> modules;
  std::vector<BuildIssue> issues;
  std::optional<ModuleId> entry;

  // The insertion index of the module keyed by `id`, or none.
  std::optional<std::uint32_t> id_of(std::string_view id) const;
  // Runtime modules that must run before the main module (InitializeCore, the winter index,
  // the krova runtime), at most one per matcher, in matcher order.
  std::vector<std::uint32_t> run_before_main_ids() const;
};

// The parameters of one require.context call.
struct ContextParams {
  std::string mode = "sync";  // "sync", "eager", "lazy" or "lazy-once"
  std::string filter = ".*";  // source of the filter's regular expression
  std::string flags;          // flags of the filter's regular-expression literal
  bool recursive = true;

  bool operator==(const ContextParams&) const = default;
};

// The virtual module id of a require.context call: the directory (one trailing "/" removed),
// "?ctx=" and the SHA-1 of the parameter text ("sync recursive /.*/" for the defaults).
ModuleId virtual_context(std::string_view directory, const ContextParams& params);

struct ContextRequest {
  std::string directory;  // joined with the importer's directory and normalised
  ContextParams params;

  bool operator==(const ContextRequest&) const = default;
};

// What processing one work item yields before it is merged into the graph.
struct ProcessedModule {
  std::optional<std::uint64_t> version;            // content version; only for source modules read and processed
  std::optional<support::files::FileStamp> stamp;  // with a version, when the file had settled
  GraphModule module;
  std::vector<std::pair<ModuleId, ContextRequest>> context_modules;
  std::vector<BuildIssue> issues;
  bool reused = false;
};

// The error of a build that failed to finish: reading a file of the graph failed. Its display
// text is the I/O error's own text.
struct BuildError {
  std::error_code io;
  std::string text;  // the operating system's text for the failure

  const std::string& display() const { return text; }
};

namespace policy {

struct PolicyInput {
  std::string_view source;        // the module's source (valid UTF-8)
  std::string_view path;          // the module's id
  std::string_view project_root;  // BuildOptions::project_root
  bool jsx = false;               // the module's syntax allows JSX
  bool force_babel = false;       // BuildOptions::force_babel
};

struct PolicyDecision {
  bool babel = false;           // transform through the Babel worker route
  bool workletize = false;      // run the worklet transform
  bool zoruz_compiler = false;  // application code for the Razoz Edavadur

  bool operator==(const PolicyDecision&) const = default;
};

// Decides per module how it is transformed. Shared between threads; `decide` is called
// concurrently and must not need exclusive access.
class ModulePolicy {
 public:
  virtual ~ModulePolicy() = default;
  virtual std::string describe() const = 0;  // debug text
  virtual PolicyDecision decide(const PolicyInput& input) const = 0;
  // What `decide`'s answers follow from besides its input (the policy's settings, the process's
  // switches), or none when that cannot be told. A build remembers a file's transform key under
  // it, so two policies that could decide one input differently must not share a fingerprint.
  virtual std::optional<std::string> fingerprint() const { return std::nullopt; }
};

}  // namespace policy

enum class Platform : std::uint8_t { Web = 0, Ios = 1, Android = 2 };

// Everything one graph build takes; read-only during the build, shared by all worker threads.
struct BuildOptions {
  std::string project_root;
  std::string server_root;
  std::string entry;
  std::vector<std::string> plugins;
  solvane_resolver::ResolverOverlay resolver_overlay;
  std::optional<std::string> cache_dir;
  // Whether the build publishes the transform cache's new entries where it ends; a caller that
  // publishes them itself, beside writing its output, turns it off.
  bool publish_cache = true;
  // Whether the process ends right after this build: the builder's own records (the resolver
  // and its listings, the processing's slots) are then left to the end of the process instead
  // of being freed one allocation at a time. A build under the leak checker frees them as usual.
  bool process_ends_after = false;
  support::OrderedMap<std::string, std::string> build_env;
  std::shared_ptr<const policy::ModulePolicy> policy;
  bool dev = true;
  bool source_map = false;
  bool minify = false;
  bool zoruz_refresh = false;
  bool force_babel = false;
  bool worklets = false;
  bool zoruz_compiler = false;
  bool server = false;
  Platform platform = Platform::Web;
};

}  // namespace solvane_graph
