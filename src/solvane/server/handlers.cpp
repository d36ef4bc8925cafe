// Bundle and source-map routes, the build request of a query, and the fixed answers.
#include "solvane/server/handlers.h"

#include <algorithm>

#include <boost/beast/http/status.hpp>

#include "solvane/expo/expo.h"
#include "solvane/serializer/serializer.h"
#include "solvane/server/blocking.h"
#include "solvane/server/state.h"

namespace solvane_server {

namespace http {

Response Response::text(unsigned status, std::string_view content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(content_type));
  response.body = std::make_shared<const std::string>(std::move(body));
  return response;
}

Response Response::empty(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

// A missing header and one with a byte other than tab or 0x20 to 0x7e both give none, so callers
// cannot tell the two apart. The view points into `fields` and must not outlive it.
std::optional<std::string_view> visible_header(const Fields& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  std::string_view value = it->value();
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return value;
}

std::string status_text(unsigned status) {
  std::string_view reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::to_string(status) + " " + std::string(reason);
}

// `limit` counts bytes read, not written: an escape turns one byte into four characters, and a
// sequence that starts before the limit is kept whole, up to three bytes past it. Newlines and
// tabs are escaped too, so the result stays on one line.
std::string terminal_text(std::string_view text, std::size_t limit) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), limit) + 16);
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  };
  std::size_t i = 0;
  while (i < text.size() && i < limit) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f)
        escape(c);
      else
        out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence of a code point that is not a C1 control is kept.
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    // Continuation bytes and the leads 0xc0 and 0xc1 got length 0 above. The size test must pass
    // before the loop below reads `text[i + k]` up to the last byte of the sequence.
    bool valid = length != 0 && c < 0xf5 && i + length <= text.size();
    std::uint32_t code = 0;
    if (valid) {
      // The shift drops the length bits of the lead: 0xc3 0xa9 has length 2, so 0xc3 & 0x1f is 3,
      // and (3 << 6) | 0x29 is 0xe9.
      code = c & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) {
          valid = false;
          break;
        }
        code = (code << 6) | (next & 0x3f);
      }
    }
    if (valid) {
      // A longer form than needed falls below `least`: 0xe0 0x80 0x80 decodes to 0, under 0x800.
      // Surrogates are refused too, and so is 0xc2 0x9b, which decodes to the control 0x9b.
      const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      valid = code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) && (code < 0x80 || code > 0x9f);
    }
    // Just the lead byte is escaped here; the bytes after it are judged afresh, so 0xc2 0x9b comes
    // out as two escapes, and a good character after a broken lead survives.
    if (!valid) {
      escape(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  if (i < text.size()) out += "...[cut, " + std::to_string(text.size()) + " bytes]";
  return out;
}

}  // namespace http

solvane_graph::BuildError build_task_failed(std::string_view why) {
  return solvane_graph::BuildError{std::make_error_code(std::errc::io_error), "build task failed: " + std::string(why)};
}

// Tries the stored build, then waits for the gate and builds on the blocking pool. The result's
// graph can be null, which `handle_bundle` takes as unchanged since `known_revision`. `context` is
// a reference, so the caller must keep it alive until the coroutine ends.
boost::asio::awaitable<std::expected<state::VersionedGraph, solvane_graph::BuildError>> run_versioned_build(
    const Context& context, solvane_graph::BuildOptions options, std::optional<std::uint64_t> known_revision,
    bool hot_load) {
  auto state = context.state;
  // The stored build answers without a hop to the blocking pool when nothing changed.
  if (auto current = state->try_current(options, known_revision, hot_load)) co_return std::move(*current);
  // The hot-update loop takes the same gate, so its computation and these builds run one at a
  // time. Waiting here suspends the coroutine and holds no pool thread.
  co_await state->build_gate().async_acquire(boost::asio::use_awaitable);
  // Declared only after the gate is held, and kept in the coroutine frame across the wait for the
  // job, so each way out, an exception included, releases it once.
  struct Release {
    AsyncGate& gate;
    ~Release() { gate.release(); }
  } release{state->build_gate()};
  // Jobs are named records, not lambdas: g++ 12 mis-copies init-captures made inside a coroutine.
  struct Job {
    std::shared_ptr<state::AppState> state;
    solvane_graph::BuildOptions options;
    std::optional<std::uint64_t> known_revision;
    bool hot_load;
    auto operator()() const { return state->build_graph_versioned(options, known_revision, hot_load); }
  };
  Job job{state, std::move(options), known_revision, hot_load};
  auto done = co_await run_blocking(context.blocking, std::move(job));
  // `done` holds an error when the job itself failed; a failed build arrives inside `*done` and is
  // returned as it is.
  if (!done) co_return std::unexpected(build_task_failed(done.error()));
  co_return std::move(*done);
}

namespace handlers {

namespace {

constexpr std::string_view javascript_utf8 = "application/javascript; charset=utf-8";
constexpr std::string_view javascript = "application/javascript";

Response shared_answer(std::string_view content_type, std::shared_ptr<const std::string> body) {
  Response response;
  response.headers.emplace_back("Content-Type", std::string(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace

Response handle_status() { return Response::text(200, "text/plain; charset=utf-8", "packager-status:running"); }

Response handle_loading() { return Response::text(200, "application/json; charset=utf-8", "{}"); }

solvane_graph::BuildOptions build_request(const state::AppState& state, const query::BundleQuery& query,
                                          bool source_maps) {
  state.refresh_app_config();
  // Only these values of the query reach the options.
  query::BundleQuery values;
  values.dev = query.dev;
  values.minify = query.minify;
  values.hot = query.hot;
  // The default is filled in before the lookup, so a query without a platform and one that names
  // the default share the same kept options.
  values.platform = query.platform.value_or(state.default_platform());
  if (auto kept = state.kept_request_options(values, source_maps)) return std::move(*kept);
  // Read before any config file is: a change noted later moves the count.
  const state::AppState::RequestMarks marks = state.read_request_marks();
  solvane_graph::BuildOptions options;
  options.platform = *values.platform;
  options.build_env =
      solvane_expo::expo_build_env(state.project_root(), query::platform_name(options.platform), query.dev);
  options.project_root = state.project_root();
  options.server_root = state.server_root();
  options.entry = state.entry();
  options.cache_dir = state.cache_dir();
  // Both switches are read once and passed to the policy and to the options, so the two agree
  // within one request.
  const bool worklets = solvane_expo::worklets_enabled(state.project_root());
  const bool zoruz_compiler = solvane_expo::zoruz_compiler_enabled(state.project_root());
  options.resolver_overlay = solvane_expo::krova_config::resolver_overlay(state.project_root());
  options.policy = std::make_shared<const solvane_expo::policy::ExpoPolicy>(worklets, zoruz_compiler);
  options.worklets = worklets;
  options.zoruz_compiler = zoruz_compiler;
  options.dev = query.dev;
  options.source_map = source_maps;
  options.minify = query.minify;
  options.zoruz_refresh = query.hot;
  options.force_babel = false;
  options.server = false;
  state.keep_request_options(values, source_maps, marks, options);
  return options;
}

Response build_error_response(const solvane_graph::BuildError& error) {
  return Response::text(500, "text/plain; charset=utf-8", std::string(error.display()));
}

// Takes the bundle by value, so the caller's text stays whole for the fallback to JavaScript when
// this gives none.
std::optional<std::string> compile_bytecode_job(std::string project_root, std::string bundle, bool dev) {
  auto hermesc = solvane_serializer::hermes::find_hermesc(project_root);
  if (!hermesc) return std::nullopt;
  auto bytes = solvane_serializer::hermes::compile_to_hbc_bytes(*hermesc, bundle, !dev);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The cache key is the raw query text, so two spellings of one query have separate entries. Both
// parameters are taken by value, since they are used after the coroutine suspends.
awaitable<Response> handle_bundle(Context context, std::string raw_query) {
  const auto query = query::BundleQuery::parse(raw_query);
  context.state->note_bundle_request(query);
  auto options = build_request(*context.state, query, false);
  const auto cached = context.state->bundle_cache_get(raw_query);
  std::optional<std::uint64_t> known;
  if (cached) known = cached->revision;

  auto built = co_await run_versioned_build(context, std::move(options), known, query.hot);
  if (!built) co_return build_error_response(built.error());
  // A null graph may come only when a known revision was passed, which means `cached` is set here.
  if (!built->graph) {
    // Unchanged since the cached entry: answered with the type it was first answered with.
    co_return shared_answer(cached->content_type, cached->body);
  }

  solvane_serializer::SerializeOptions serialize;
  serialize.dev = query.dev;
  serialize.run_before_main = built->graph->run_before_main_ids();
  auto text = std::make_shared<const std::string>(solvane_serializer::serialize(*built->graph, serialize));

  if (query.bytecode) {
    struct Job {
      std::string root;
      std::shared_ptr<const std::string> text;
      bool dev;
      auto operator()() const { return compile_bytecode_job(root, *text, dev); }
    };
    Job job{context.state->project_root(), text, query.dev};
    auto bytes = co_await run_blocking(context.blocking, std::move(job));
    // Two levels: `bytes` says whether the job ran, `*bytes` whether it produced bytecode. When
    // either is missing, the JavaScript text below is the answer.
    if (bytes && *bytes) {
      auto body = std::make_shared<const std::string>(std::move(**bytes));
      context.state->bundle_cache_put(raw_query, {built->revision, body, javascript});
      co_return shared_answer(javascript, std::move(body));
    }
  }
  // After a failed bytecode attempt the JavaScript is stored under the bytecode query too, so
  // while the entry and its revision stand, the same request gets it again without another
  // compile.
  context.state->bundle_cache_put(raw_query, {built->revision, text, javascript_utf8});
  co_return shared_answer(javascript_utf8, std::move(text));
}

// Passing no known revision asks for the graph itself rather than an "unchanged" answer; the
// caller dereferences the pointer on that ground.
awaitable<std::expected<std::shared_ptr<const solvane_graph::Graph>, solvane_graph::BuildError>> load_source_map(
    const Context& context, solvane_graph::BuildOptions request) {
  auto built = co_await run_versioned_build(context, std::move(request), std::nullopt);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::move(built->graph);
}

// `raw_query` is a view read only once the awaitable is awaited, since an Asio coroutine starts
// suspended; its text must live until then.
awaitable<std::expected<std::string, solvane_graph::BuildError>> source_map_for_query(const Context& context,
                                                                                      std::string_view raw_query) {
  co_return co_await source_map_for_query(context, query::BundleQuery::parse(raw_query));
}

awaitable<std::expected<std::string, solvane_graph::BuildError>> source_map_for_query(const Context& context,
                                                                                      query::BundleQuery query) {
  auto graph = co_await load_source_map(context, build_request(*context.state, query, true));
  if (!graph) co_return std::unexpected(std::move(graph.error()));
  solvane_serializer::SerializeOptions serialize;
  serialize.dev = query.dev;
  co_return solvane_serializer::serialize_with_source_map(**graph, serialize, "index.bundle").map;
}

awaitable<Response> handle_source_map(Context context, std::string raw_query) {
  auto map = co_await source_map_for_query(context, raw_query);
  if (!map) co_return build_error_response(map.error());
  co_return Response::text(200, "application/json; charset=utf-8", std::move(*map));
}

}  // namespace handlers

}  // namespace solvane_server
