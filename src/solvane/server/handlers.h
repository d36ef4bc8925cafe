#pragma once
// The route handlers: bundle, source map, symbolication, Expo manifest and the fixed answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "solvane/graph/model.h"
#include "solvane/server/http.h"
#include "solvane/server/query.h"
#include "sourcemap/sourcemap.h"

namespace solvane_server::handlers {

using boost::asio::awaitable;
using http::Response;

Response handle_status();
Response handle_loading();

// The options of one build for the query: platform (else the state's default), flags, the
// project configuration's environment, switches, overlay and policy.
solvane_graph::BuildOptions build_request(const state::AppState& state, const query::BundleQuery& query,
                                          bool source_maps);

// 500 "text/plain; charset=utf-8" with the error's display text.
Response build_error_response(const solvane_graph::BuildError& error);

awaitable<Response> handle_bundle(Context context, std::string raw_query);
// The bytecode of the bundle text, or none when no compiler is found or it fails.
std::optional<std::string> compile_bytecode_job(std::string project_root, std::string bundle, bool dev);

awaitable<Response> handle_source_map(Context context, std::string raw_query);
// The index map of the query's build (source maps on, the query's dev flag), as JSON text.
awaitable<std::expected<std::string, solvane_graph::BuildError>> source_map_for_query(const Context& context,
                                                                                      std::string_view raw_query);
awaitable<std::expected<std::string, solvane_graph::BuildError>> source_map_for_query(const Context& context,
                                                                                      query::BundleQuery query);
// The versioned build of `request` on the blocking pool, with no known revision.
awaitable<std::expected<std::shared_ptr<const solvane_graph::Graph>, solvane_graph::BuildError>> load_source_map(
    const Context& context, solvane_graph::BuildOptions request);

struct StackFrame {
  std::optional<std::string> file;
  std::optional<std::uint32_t> line_number;
  std::optional<std::uint32_t> column;
  std::optional<std::string> method_name;

  bool operator==(const StackFrame&) const = default;
};

// The frame mapped through the index map; unchanged when it cannot be mapped.
StackFrame symbolicate_frame(const sourcemap::IndexMap& map, const StackFrame& frame);

// The frames of a request body, or the 400 / 422 answer for a body that is not one.
std::expected<std::vector<StackFrame>, Response> read_symbolicate_request(std::string_view body);
// Whether a Content-Type names JSON (application/json or application/*+json).
bool is_json_content_type(std::string_view content_type);
// For a frame whose file is a URL of a bundle path: the raw query of that URL.
std::optional<std::string> bundle_url_query(std::string_view file);
// The values of a bundle query that a source map's build reads (platform resolved to the
// default when absent, dev, minify, hot); others (bytecode) are left at their defaults.
query::BundleQuery map_build_values(const query::BundleQuery& query, solvane_graph::Platform default_platform);
// The most distinct builds one symbolication request maps against.
inline constexpr std::size_t symbolicate_build_limit = 4;
// The terminal report of a mapped stack (the head line and up to four frames).
std::string symbolication_report(const std::vector<StackFrame>& stack);

awaitable<Response> handle_symbolicate(Context context, std::string body);

// The manifest JSON, or none when the Expo tool fails or prints something else than JSON.
std::optional<std::string> build_manifest_json(const std::string& project_root, const std::string& server_root,
                                               const std::string& platform, const std::string& host);
// The project id of a project root (two SipHash-1-3 values as a five-group text).
std::string project_id(std::string_view project_root);
awaitable<Response> handle_manifest(Context context, http::Fields headers);

}  // namespace solvane_server::handlers
