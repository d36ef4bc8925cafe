#pragma once
// The pieces behind the public operations, with the time limit as a parameter so that tests
// can bound a hung tool by seconds rather than minutes.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/expo/expo.h"

namespace solvane_expo {

namespace krova_config {
// The embedded probe script.
extern const std::string_view probe_script;
}  // namespace krova_config

namespace detail {

// The strict reader of the probe's report text (one JSON object, white space around it only).
std::optional<krova_config::ProbeReport> parse_probe_report(std::string_view text);

// The fingerprint of the probe's cache: the watched files plus a line with the SHA-256 of the
// embedded script, so that reports of another probe script never count.
std::string probe_fingerprint(std::string_view project_root);

// The fingerprint lines of the local files a probe run loaded: "\nfile:{path}:{mtime}:{size}"
// (or ":absent") for each, appended to the watched files' fingerprint.
std::string loaded_files_fingerprint(const std::vector<std::string>& files);
// The fingerprint lines of the environment variables a probe run's config read, with the values
// they have now: "\nenv:{name}={value as a JSON string}" (or " unset"), after the file lines.
std::string env_read_fingerprint(const std::vector<std::string>& names);

std::optional<krova_config::ProbeReport> run_probe(std::string_view project_root, std::chrono::milliseconds time_limit);

std::optional<std::string> read_expo_config(std::string_view project_root, std::chrono::milliseconds time_limit);

// The memo's key: the root's path components, so that "/a//b/" and "/a/b" are one project.
std::string memo_key(std::string_view project_root);

}  // namespace detail

}  // namespace solvane_expo
