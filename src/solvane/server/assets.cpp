/*
 * Answers asset requests from disk. handle_asset_request moves the work to the blocking pool,
 * where handle_asset resolves the root and the requested path to canonical form, decides whether
 * the file may be served, and only then reads it. The order matters: the access checks compare
 * path components and so need paths in which links and ".." are already resolved. A refused path
 * gives 403, and one that cannot be resolved or read gives 404.
 */
#include "solvane/server/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "solvane/server/blocking.h"
#include "solvane/server/state.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_server::assets {

namespace {

using support::paths::Component;

// The components of `path` after those of `dir`, or none when `path` is not inside `dir`.
std::optional<std::vector<Component>> below(std::string_view path, std::string_view dir) {
  auto p = support::paths::components(path);
  auto d = support::paths::components(dir);
  // Whole components are compared, so /srv/app2/a.png is not inside /srv/app although the text
  // begins the same. A path equal to dir gives an empty list, which still counts as inside.
  if (d.size() > p.size()) return std::nullopt;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (!(p[i] == d[i])) return std::nullopt;
  }
  p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(d.size()));
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_allowed_asset(std::string_view file, std::string_view root) {
  if (below(file, root)) return true;
  support::paths::Ancestors ancestors(root);
  // With the root /work/apps/mobile, a file in /work/node_modules is allowed, while
  // /work/apps/other.png is not.
  while (auto dir = ancestors.next()) {
    if (below(file, support::paths::join(*dir, "node_modules"))) return true;
  }
  return false;
}

bool is_hidden_below_root(std::string_view file, std::string_view root) {
  auto rest = below(file, root);
  // False here does not mean the file may be served; is_allowed_asset decides about files outside
  // the root.
  if (!rest) return false;
  for (const auto& component : *rest) {
    // The first matching component decides: node_modules/.pnpm/x.png is not hidden, but
    // .cache/node_modules/x.png is.
    if (component.text == "node_modules") return false;
    if (component.text.starts_with('.')) return true;
  }
  return false;
}

std::string_view content_type_for(std::string_view path) {
  auto extension = support::paths::extension(path);
  if (!extension || !support::unicode::is_valid_utf8(*extension)) return "application/octet-stream";
  std::string lower(*extension);
  // Only A to Z are changed, whatever the locale: "PNG" becomes "png", and bytes above 127 stay as
  // they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp4", "video/mp4"},
      {"json", "application/json"},
  }};
  for (const auto& [ext, type] : types) {
    if (lower == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end is refused, while in "a%41" the last
    // digit is at index 3 of 4 and passes.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hex_value(raw[i + 1]);
    const int lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The decoded byte is not read again, so "%2541"
    // becomes "%41" and not "A".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The check waits for the whole text because one character may span several escapes: "%C3%A9" is
  // valid, "%C3" alone is not.
  if (!support::unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

http::Response handle_asset(const state::AppState& state, std::string_view path) {
  auto root = support::paths::canonicalize(state.server_root());
  if (!root) return http::Response::empty(404);
  // A NUL cannot name a file; the operating system would cut the path short at it.
  if (path.find('\0') != std::string_view::npos) return http::Response::empty(404);
  if (!path.empty() && path.front() == '/') return http::Response::empty(403);
  // A path with ".." or a link is judged by where it leads, not by how it is spelled.
  auto candidate = support::paths::canonicalize(support::paths::join(*root, path));
  if (!candidate) return http::Response::empty(404);
  if (!is_allowed_asset(*candidate, *root)) return http::Response::empty(403);
  // Dot files and directories of the project (.env, .git, .expo) are not assets.
  if (is_hidden_below_root(*candidate, *root)) return http::Response::empty(403);
  // Regular files only: a FIFO or a device under the root is not an asset, and opening one
  // must not wait for a writer.
  auto bytes = support::files::read_regular_file(*candidate);
  if (!bytes) return http::Response::empty(404);
  // The type follows the resolved file's extension, not the name of a link that led to it.
  return http::Response::text(200, content_type_for(*candidate), std::move(*bytes));
}

boost::asio::awaitable<http::Response> handle_asset_request(Context context, std::string path) {
  // The job owns the path and a share of the state, so both stay alive while it waits for a pool
  // thread and runs there.
  struct Job {
    std::shared_ptr<state::AppState> state;
    std::string path;
    http::Response operator()() const { return handle_asset(*state, path); }
  };
  Job job{context.state, std::move(path)};
  auto served = co_await run_blocking(context.blocking, std::move(job));
  // run_blocking returns an exception thrown by the job as an error value, which becomes a 500
  // here.
  if (!served) co_return http::Response::empty(500);
  co_return std::move(*served);
}

}  // namespace solvane_server::assets
