// The krova config probe: runs the embedded probe script under node, reads its report strictly,
// caches the report text, and turns the report into the refusal message and the resolver
// overlay.

#include "solvane/expo/config_cache.h"
#include "solvane/expo/internal.h"
#include "solvane/expo/tool.h"
#include "support/digest.h"
#include "support/env.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

namespace solvane_expo {

namespace json = support::json;
using krova_config::ProbeReport;
using krova_config::ResolverData;
using krova_config::UnsupportedSeams;

namespace {

// Reading fails on a wrong type; a missing (or, where allowed, null) value keeps the default.
struct Reader {
  bool ok = true;

  // Texts that only explain (a failure's reason): any other value is passed over.
  void note(const json::Object& object, std::string_view key, std::string& out) {
    const json::Value* value = json::find(object, key);
    if (value != nullptr && value->is_string()) out = json::view(value->get_string());
  }

  void boolean(const json::Object& object, std::string_view key, bool& out) {
    const json::Value* value = json::find(object, key);
    if (value == nullptr) return;
    if (!value->is_bool()) {
      ok = false;
      return;
    }
    out = value->get_bool();
  }

  const json::Object* record(const json::Object& object, std::string_view key) {
    const json::Value* value = json::find(object, key);
    if (value == nullptr) return nullptr;
    if (!value->is_object()) ok = false;
    return value->if_object();
  }

  void texts(const json::Object& object, std::string_view key, std::optional<std::vector<std::string>>& out) {
    const json::Value* value = json::find(object, key);
    if (value == nullptr || value->is_null()) return;
    const json::Array* items = value->if_array();
    if (items == nullptr) {
      ok = false;
      return;
    }
    std::vector<std::string> list;
    list.reserve(items->size());
    for (const json::Value& item : *items) {
      if (!item.is_string()) {
        ok = false;
        return;
      }
      list.emplace_back(json::view(item.get_string()));
    }
    out = std::move(list);
  }

  void text_map(const json::Object& object, std::string_view key,
                std::optional<std::map<std::string, std::string>>& out) {
    const json::Value* value = json::find(object, key);
    if (value == nullptr || value->is_null()) return;
    const json::Object* entries = value->if_object();
    if (entries == nullptr) {
      ok = false;
      return;
    }
    std::map<std::string, std::string> map;
    for (const auto& entry : *entries) {
      if (!entry.value().is_string()) {
        ok = false;
        return;
      }
      map.insert_or_assign(std::string(entry.key()), std::string(json::view(entry.value().get_string())));
    }
    out = std::move(map);
  }
};

std::string_view probe_digest_line() {
  static const std::string line = "probe-script:" + support::Sha256::hex(krova_config::probe_script);
  return line;
}

// The probe script in a private directory of its own, removed when the value goes.
struct ScriptFile {
  support::files::TempDir dir;
  std::string path;
};

std::optional<ScriptFile> write_probe_script() {
  auto dir = support::files::TempDir::create("solvane-krova-config-probe");
  if (!dir) return std::nullopt;
  std::string path = dir->file("probe.js");
  auto fd = support::files::create_exclusive(path);
  if (!fd || !support::write_all(fd->get(), krova_config::probe_script)) return std::nullopt;
  return ScriptFile{std::move(*dir), std::move(path)};
}

}  // namespace

namespace detail {

std::optional<ProbeReport> parse_probe_report(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Object& top = value->get_object();
  Reader read;
  ProbeReport report;
  read.boolean(top, "ok", report.ok);
  read.boolean(top, "hasConfig", report.has_config);
  read.note(top, "reason", report.reason);
  read.note(top, "error", report.error);
  if (const json::Object* seams = read.record(top, "unsupported")) {
    UnsupportedSeams& s = report.unsupported;
    read.boolean(*seams, "resolveRequest", s.resolve_request);
    read.boolean(*seams, "customSerializer", s.custom_serializer);
    read.boolean(*seams, "createModuleIdFactory", s.create_module_id_factory);
    read.boolean(*seams, "getModulesRunBeforeMainModule", s.get_modules_run_before_main_module);
    read.boolean(*seams, "getPolyfills", s.get_polyfills);
    read.boolean(*seams, "enhanceMiddleware", s.enhance_middleware);
  }
  if (const json::Object* resolver = read.record(top, "resolver")) {
    ResolverData& r = report.resolver;
    read.texts(*resolver, "sourceExts", r.source_exts);
    read.texts(*resolver, "assetExts", r.asset_exts);
    read.texts(*resolver, "resolverMainFields", r.resolver_main_fields);
    read.texts(*resolver, "nodeModulesPaths", r.node_modules_paths);
    read.text_map(*resolver, "extraNodeModules", r.extra_node_modules);
    read.texts(*resolver, "blockList", r.block_list);
  }
  if (!read.ok) return std::nullopt;
  return report;
}

std::string probe_fingerprint(std::string_view project_root) {
  std::string out = fingerprint(project_root, probe_cache);
  out += '\n';
  out += probe_digest_line();
  return out;
}

std::string loaded_files_fingerprint(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& file : files) {
    out += "\nfile:";
    out += file;
    if (auto meta = support::paths::metadata(file)) {
      out += ':';
      out += std::to_string(meta->mtime_ns);
      out += ':';
      out += std::to_string(meta->size);
    } else {
      out += ":absent";
    }
  }
  return out;
}

std::string env_read_fingerprint(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    out += "\nenv:";
    out += name;
    if (const char* value = std::getenv(name.c_str())) {
      out += '=';
      json::write_json_string(out, value);
    } else {
      out += " unset";
    }
  }
  return out;
}

namespace {

// The texts of a report's list `key` ("loadedFiles", "envRead"), taken in its order; texts that
// a fingerprint line cannot hold are left out.
std::vector<std::string> report_list(std::string_view report_text, std::string_view key) {
  std::vector<std::string> items;
  auto value = json::parse(report_text);
  if (!value || !value->is_object()) return items;
  const json::Value* list = json::find(value->get_object(), key);
  if (list == nullptr || !list->is_array()) return items;
  for (const json::Value& item : list->get_array()) {
    if (!item.is_string()) continue;
    std::string_view name = json::view(item.get_string());
    if (name.empty() || name.find('\n') != std::string_view::npos || name.find('=') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
      continue;
    items.emplace_back(name);
  }
  return items;
}

// A stored fingerprint is current when it is the watched files' fingerprint followed by the
// lines of the files that run loaded, each with the status it has now.
bool fingerprint_current(std::string_view stored, std::string_view base) {
  if (!stored.starts_with(base)) return false;
  std::string_view rest = stored.substr(base.size());
  std::vector<std::string> files;
  std::vector<std::string> names;
  while (!rest.empty()) {
    if (rest.starts_with("\nenv:")) {
      // "{name}={json text}" or "{name} unset"; a name holds neither "=" nor a line feed.
      rest.remove_prefix(5);
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      std::size_t cut = line.find('=');
      if (cut == std::string_view::npos) {
        if (!line.ends_with(" unset")) return false;
        cut = line.size() - 6;
      }
      names.emplace_back(line.substr(0, cut));
      continue;
    }
    if (!names.empty() || !rest.starts_with("\nfile:")) return false;
    rest.remove_prefix(6);
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // "{path}:{mtime}:{size}" or "{path}:absent"; the path may hold colons itself.
    std::size_t cut = line.rfind(':');
    if (cut == std::string_view::npos) return false;
    if (line.substr(cut + 1) != "absent") {
      cut = line.rfind(':', cut - 1);
      if (cut == std::string_view::npos) return false;
    }
    files.emplace_back(line.substr(0, cut));
  }
  return stored.substr(base.size()) == loaded_files_fingerprint(files) + env_read_fingerprint(names);
}

// Projects (by root and fingerprint) whose probe ran into the time limit in this process: the
// probe is not waited for a second time until a watched file changes.
struct TimedOut {
  std::mutex lock;
  std::set<std::string> keys;
};

TimedOut& timed_out() {
  static TimedOut* const memo = new TimedOut();
  return *memo;
}

// Whether a probe fingerprint says that none of the four config files exists: the probe then
// prints `{"ok":true,"hasConfig":false}` and nothing else, so its report is known without
// starting node (the costliest part of a cold build's start) or touching the cache.
bool without_config_file(std::string_view print) {
  static const std::string absent = [] {
    std::string lines;  // the watched files but the last, package.json
    for (std::size_t i = 0; i + 1 < probe_cache.watched.size(); ++i) {
      lines += probe_cache.watched[i];
      lines += ":absent\n";
    }
    return lines;
  }();
  return print.starts_with(absent);
}

}  // namespace

std::optional<ProbeReport> run_probe(std::string_view project_root, std::chrono::milliseconds time_limit) {
  const bool cache = config_cache_enabled();
  const std::string print = probe_fingerprint(project_root);
  if (without_config_file(print)) {
    ProbeReport report;
    report.ok = true;
    return report;
  }
  std::optional<std::string> text;
  if (cache) {
    if (auto entry = cache_read(project_root, probe_cache); entry && fingerprint_current(entry->fingerprint, print))
      text = std::move(entry->output);
  }
  if (!text) {
    const std::string memo = memo_key(project_root) + "\n" + print;
    {
      TimedOut& memo_set = timed_out();
      std::lock_guard guard(memo_set.lock);
      if (memo_set.keys.contains(memo)) return std::nullopt;
    }
    auto script = write_probe_script();
    if (!script) return std::nullopt;
    ToolRun ran = run_tool("node", {absolute_path(script->path), absolute_path(project_root)}, project_root, time_limit,
                           true, "the krova config probe (krova.config.js)");
    if (ran.timed_out) {
      {
        TimedOut& memo_set = timed_out();
        std::lock_guard guard(memo_set.lock);
        memo_set.keys.insert(memo);
      }
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
      (void)support::write_all(
          2, fmt::format("solvane: the krova.config probe did not finish within {} s and was ended; going on "
                         "as if the project had no krova config (no refusal check, default resolver "
                         "settings)\n",
                         seconds));
      // Remembered under the same fingerprint, so that later runs do not wait again until a
      // watched file changes.
      if (cache) {
        std::string failed = "{\"ok\":false,\"reason\":";
        json::write_json_string(failed,
                                fmt::format("the krova.config probe did not finish within {} s on an earlier run; "
                                            "it runs again once the config changes",
                                            seconds));
        failed += '}';
        cache_store(project_root, probe_cache, print, failed);
      }
      return std::nullopt;
    }
    if (!ran.output) return std::nullopt;
    text = std::move(ran.output);
    // Only a readable report is kept: an unreadable one would be served until a watched
    // file changed.
    auto report = parse_probe_report(*text);
    if (!report) return std::nullopt;
    if (cache)
      cache_store(project_root, probe_cache,
                  print + loaded_files_fingerprint(report_list(*text, "loadedFiles")) +
                      env_read_fingerprint(report_list(*text, "envRead")),
                  *text);
    return report;
  }
  return parse_probe_report(*text);
}

}  // namespace detail

namespace krova_config {

namespace {

// Says on standard error that the config could not be loaded, with the first lines of its
// error, once per process for each project and failure (a server asks for every build).
void say_config_not_loaded(std::string_view project_root, const ProbeReport& report) {
  static std::mutex lock;
  static std::set<std::string>* const said = new std::set<std::string>();
  {
    std::lock_guard guard(lock);
    if (!said->insert(detail::memo_key(project_root) + "\n" + report.reason + "\n" + report.error).second) return;
  }
  std::string message = fmt::format(
      "solvane: the project's krova config could not be loaded ({}); going on with the default resolver "
      "settings\n",
      report.reason.empty() ? "no reason given" : report.reason);
  std::string_view rest = report.error;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    message += "    ";
    message += rest.substr(0, end);
    message += '\n';
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  (void)support::write_all(2, message);
}

}  // namespace

std::optional<ProbeReport> run_probe(std::string_view project_root) {
  return detail::run_probe(project_root, detail::tool_time_limit);
}

std::optional<std::string> check_supported(std::string_view project_root) {
  if (support::env::bool_env("SOLVANE_IGNORE_KROVA_CONFIG") == std::optional(true)) {
    return std::nullopt;
  }
  const auto report = run_probe(project_root);
  if (!report || !report->ok || !report->has_config) return std::nullopt;
  const UnsupportedSeams& s = report->unsupported;
  const std::pair<bool, std::string_view> seams[] = {
      {s.resolve_request, "resolver.resolveRequest (custom module resolution)"},
      {s.custom_serializer, "serializer.customSerializer (custom bundle output)"},
      {s.create_module_id_factory, "serializer.createModuleIdFactory (custom module ids)"},
      {s.get_modules_run_before_main_module, "serializer.getModulesRunBeforeMainModule"},
      {s.get_polyfills, "serializer.getPolyfills (custom polyfills)"},
      {s.enhance_middleware, "server.enhanceMiddleware (custom dev-server middleware)"},
  };
  std::string lines;
  for (const auto& [set, label] : seams) {
    if (!set) continue;
    if (!lines.empty()) lines += '\n';
    lines += "  - ";
    lines += label;
  }
  if (lines.empty()) return std::nullopt;
  std::string message =
      "solvane cannot honor this project's krova.config.js \u2014 it brings its own module "
      "resolver and bundle serializer and does not run these JS hooks:\n";
  message += lines;
  message +=
      "\nThe bundle would be wrong. Use the real Krova (`expo start` / `expo export`) for this "
      "project, or set SOLVANE_IGNORE_KROVA_CONFIG=1 to bundle anyway (output may be "
      "incorrect).";
  return message;
}

solvane_resolver::ResolverOverlay resolver_overlay(std::string_view project_root) {
  solvane_resolver::ResolverOverlay overlay;
  auto report = run_probe(project_root);
  if (report && !report->ok) say_config_not_loaded(project_root, *report);
  if (!report || !report->ok || !report->has_config) return overlay;
  ResolverData& data = report->resolver;
  overlay.source_exts = std::move(data.source_exts);
  overlay.asset_exts = std::move(data.asset_exts);
  overlay.main_fields = std::move(data.resolver_main_fields);
  if (data.node_modules_paths) overlay.node_modules_paths = std::move(*data.node_modules_paths);
  if (data.extra_node_modules) {
    overlay.extra_node_modules.reserve(data.extra_node_modules->size());
    for (auto& [name, target] : *data.extra_node_modules) {
      overlay.extra_node_modules.emplace_back(name, std::move(target));
    }
  }
  if (data.block_list) overlay.block_list = std::move(*data.block_list);
  return overlay;
}

}  // namespace krova_config

}  // namespace solvane_expo
