#pragma once
// GET /assets/{*path}: files under the server root, or under a node_modules directory of the
// root or one of its ancestors.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "solvane/server/http.h"

namespace solvane_server::assets {

// Whether the canonical file lies inside the canonical root, or inside the node_modules of the
// root or of an ancestor; compared component by component.
bool is_allowed_asset(std::string_view file, std::string_view root);
// Whether a component of the file's path below the root, before any node_modules component,
// begins with "." (".env", ".git/config").
bool is_hidden_below_root(std::string_view file, std::string_view root);
// The static Content-Type of a file by its extension (ASCII case ignored).
std::string_view content_type_for(std::string_view path);
// The path parameter percent-decoded; none when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view raw);

// `path` is the decoded text after "/assets/".
http::Response handle_asset(const state::AppState& state, std::string_view path);
// handle_asset on the blocking pool: a slow disk holds a pool thread, never one of the threads
// that serve every connection.
boost::asio::awaitable<http::Response> handle_asset_request(Context context, std::string path);

}  // namespace solvane_server::assets
