// The Expo manifest of GET "/": the app configuration from the project's Expo tool, with the
// launch URL, identifiers and time stamp of this server.
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "solvane/server/blocking.h"
#include "solvane/server/handlers.h"
#include "solvane/server/state.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/unicode.h"

namespace solvane_server::handlers {

namespace {

namespace json = support::json;

// Both counters start at 0 with the process and are atomic because manifests are built on the
// threads of the blocking pool, several at a time.
std::atomic<std::uint64_t> id_counter{0};
std::atomic<std::uint64_t> timestamp_counter{0};

// The same text must stand in the Content-Type header and in the body's delimiter lines, which add
// two more dashes in front of it. JSON escapes line breaks inside strings, so no value in the
// manifest can start a line that looks like a delimiter.
constexpr std::string_view boundary = "----solvane-manifest";

// Lays the numbers out as a version 4 UUID: the fixed 4 and 8 are its version and variant digits.
// The first four values are masked to their width, but `e` is only padded, so callers must pass at
// most 48 bits; both pass a 64-bit value shifted right by 24, which leaves 40.
std::string five_groups(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", a & 0xffffffffu, b & 0xffffu, c & 0xfffu, d & 0xfffu, e);
}

// The low 12 bits of `h`, the next 12 and the top 40 fill the last three groups, so every bit of
// it is used once. Multiplying by an odd constant maps different counters to different products,
// so two calls that read the same nanosecond still get different ids.
std::string manifest_id() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const std::uint64_t t = since.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<nanoseconds>(since).count());
  const std::uint64_t p = static_cast<std::uint64_t>(::getpid());
  const std::uint64_t n = id_counter.fetch_add(1);
  const std::uint64_t h = (n * 0x9E3779B97F4A7C15ull) ^ std::rotl(t, 17);
  return five_groups(t, (t >> 32) ^ p, h, h >> 12, h >> 24);
}

// The seconds come from the clock but the three digits after the point come from the counter: the
// first call ends in .000Z, the second in .001Z, and the 1001st in .000Z again. The fixed date
// stays only when the clock or its formatting fails. gmtime_r fills the caller's own buffer, which
// concurrent calls need.
std::string created_at() {
  const std::uint64_t m = timestamp_counter.fetch_add(1) % 1000;
  // The UTC wall clock from the C library: a process per manifest request capped the route at
  // a couple of hundred requests a second.
  std::string stamp = "2024-01-01T00:00:00";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32];
  if (now != static_cast<std::time_t>(-1) && ::gmtime_r(&now, &utc) != nullptr &&
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) != 0)
    stamp = text;
  return fmt::format("{}.{:03}Z", stamp, m);
}

// The project root relative to the server root, with a trailing "/"; empty when they are the
// same directory or the project is not below the server root.
std::string project_prefix(std::string_view project_root, std::string_view server_root) {
  auto project = support::paths::components(project_root);
  auto server = support::paths::components(server_root);
  // This also keeps the loop below from indexing past the end of `project`.
  if (server.size() >= project.size()) return {};
  for (std::size_t i = 0; i < server.size(); ++i) {
    // Whole components are compared, so /repo/app2 does not count as below /repo/app. With
    // /repo/apps/mobile and the server root /repo, the result is "apps/mobile/".
    if (!(server[i] == project[i])) return {};
  }
  std::string out;
  for (std::size_t i = server.size(); i < project.size(); ++i) {
    out.append(project[i].text);
    out += '/';
  }
  return out;
}

std::string string_or(const json::Value& config, std::string_view key, std::string_view fallback) {
  if (const auto* object = config.if_object()) {
    if (const auto* s = json::find_string(*object, key)) return std::string(json::view(*s));
  }
  return std::string(fallback);
}

}  // namespace

// No clock or counter goes in, unlike manifest_id, so the id follows from the path text alone. The
// second hash covers the same bytes plus two more, which gives the last three groups a value of
// their own.
std::string project_id(std::string_view project_root) {
  std::string bytes(project_root);
  bytes += '\xff';
  const std::uint64_t u = support::siphash13(bytes);
  bytes += "\xcd\xab";
  const std::uint64_t v = support::siphash13(bytes);
  return five_groups(u, u >> 32, v, v >> 12, v >> 24);
}

// Blocks until the Expo tool has exited, so handle_manifest runs it on the blocking pool. The
// result is none when the tool cannot be run, exits with a failure or prints something that is not
// JSON.
std::optional<std::string> build_manifest_json(const std::string& project_root, const std::string& server_root,
                                               const std::string& platform, const std::string& host) {
  support::process::Command tool;
  tool.program = support::paths::join(project_root, "node_modules/.bin/expo");
  tool.args = {"config", "--json"};
  tool.cwd = project_root;
  // With no input to read, the tool cannot sit waiting for an answer from the terminal.
  tool.stdin_mode = support::process::Stdio::null;
  tool.stdout_mode = support::process::Stdio::piped;
  tool.stderr_mode = support::process::Stdio::piped;
  auto ran = support::process::run(tool);
  if (!ran || !ran->status.success()) return std::nullopt;
  auto parsed = json::parse(ran->stdout_text);
  if (!parsed) return std::nullopt;
  json::Value config = std::move(*parsed);

  // These are copies, taken while `config` is still whole; it is moved into the manifest further
  // down.
  const std::string slug = string_or(config, "slug", "app");
  const std::string icon = string_or(config, "icon", "./assets/icon.png");
  // With the project in apps/mobile and no icon configured, the icon's path becomes
  // /assets/apps/mobile/./assets/icon.png. A configuration that is not an object skips this step,
  // and the manifest is built from the fallbacks.
  if (auto* object = config.if_object()) {
    (*object)["hostUri"] = json::String(host);
    // /assets resolves against the server root: a project inside a workspace needs its own
    // path in front of the icon's.
    (*object)["iconUrl"] =
        json::String(fmt::format("http://{}/assets/{}{}", host, project_prefix(project_root, server_root), icon));
  }
  std::string runtime_version;
  // An sdkVersion of "51.0.0" without a runtimeVersion string gives "exposdk:51.0.0"; with neither
  // it is "exposdk:UNVERSIONED".
  if (const auto* object = config.if_object(); object && json::find_string(*object, "runtimeVersion")) {
    runtime_version = std::string(json::view(*json::find_string(*object, "runtimeVersion")));
  } else {
    runtime_version = "exposdk:" + string_or(config, "sdkVersion", "UNVERSIONED");
  }

  const std::string id = manifest_id();
  const std::string stamp = created_at();
  std::string url = fmt::format("http://{}/index.bundle?platform={}&dev=true&hot=false", host, platform);
  // BundleQuery::parse knows none of these three keys and passes over them.
  if (platform != "web") url += "&lazy=true&transform.engine=hermes&unstable_transformProfile=hermes-stable";

  json::Object launch;
  launch["key"] = "bundle";
  launch["contentType"] = "application/javascript";
  launch["url"] = json::String(url);
  json::Object developer;
  developer["tool"] = "solvane";
  developer["projectRoot"] = json::String(project_root);
  json::Object packager;
  packager["dev"] = true;
  json::Object expo_go;
  expo_go["debuggerHost"] = json::String(host);
  expo_go["developer"] = std::move(developer);
  expo_go["packagerOpts"] = std::move(packager);
  expo_go["mainModuleName"] = "index";
  json::Object extra;
  // `config` must not be read after this move.
  extra["expoClient"] = std::move(config);
  extra["eas"] = json::Object();
  extra["scopeKey"] = json::String(fmt::format("@anonymous/{}-{}", slug, project_id(project_root)));
  extra["expoGo"] = std::move(expo_go);
  json::Object manifest;
  manifest["id"] = json::String(id);
  manifest["createdAt"] = json::String(stamp);
  manifest["runtimeVersion"] = json::String(runtime_version);
  manifest["launchAsset"] = std::move(launch);
  manifest["assets"] = json::Array();
  manifest["metadata"] = json::Object();
  manifest["extra"] = std::move(extra);
  return json::to_compact(manifest);
}

// The headers are taken by value because the string views below point into them and the coroutine
// may outlive the caller's copy.
awaitable<Response> handle_manifest(Context context, http::Fields headers) {
  const auto accept = http::visible_header(headers, "accept");
  const bool multipart = accept && accept->find("multipart") != std::string_view::npos;
  // Presence alone counts here: a platform header with an unreadable value still gets a manifest,
  // for the default platform.
  const bool has_platform = headers.find("expo-platform") != headers.end();
  if (!has_platform && !multipart) co_return Response::text(404, "text/plain; charset=utf-8", "solvane dev server");

  std::string platform;
  if (auto value = http::visible_header(headers, "expo-platform")) {
    platform = std::string(*value);
  } else {
    platform = std::string(query::platform_name(context.state->default_platform()));
  }
  std::string host = std::string(http::visible_header(headers, "host").value_or("127.0.0.1:8081"));

  // The job owns its strings, since it runs on another thread.
  struct Job {
    std::string root, server_root, platform, host;
    auto operator()() const { return build_manifest_json(root, server_root, platform, host); }
  };
  Job job{context.state->project_root(), context.state->server_root(), std::move(platform), std::move(host)};
  auto built = co_await run_blocking(context.blocking, std::move(job));
  // The outer check covers run_blocking's own result, the inner one a build that returned none.
  if (!built || !*built) co_return Response::text(500, "text/plain; charset=utf-8", "manifest generation failed");

  Response response;
  if (multipart) {
    response.headers.emplace_back("Content-Type", fmt::format("multipart/mixed; boundary={}", boundary));
    response.headers.emplace_back("expo-protocol-version", "0");
    response.headers.emplace_back("expo-sfv-version", "0");
    response.body = std::make_shared<const std::string>(
        fmt::format("--{}\r\nContent-Disposition: form-data; name=\"manifest\"; filename=\"manifest\"\r\n"
                    "Content-Type: application/json\r\n\r\n{}\r\n--{}--\r\n",
                    boundary, **built, boundary));
  } else {
    response.headers.emplace_back("Content-Type", "application/json");
    response.headers.emplace_back("expo-protocol-version", "0");
    response.body = std::make_shared<const std::string>(std::move(**built));
  }
  response.headers.emplace_back("Cache-Control", "private, max-age=0");
  co_return response;
}

}  // namespace solvane_server::handlers
