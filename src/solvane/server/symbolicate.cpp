// POST /symbolicate: stack frames mapped back to their sources through the bundle's index map.
// A frame whose file is a bundle URL is mapped against the map of that URL's own query.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "solvane/server/handlers.h"
#include "solvane/server/state.h"
#include "support/fd.h"
#include "support/json.h"

namespace solvane_server::handlers {

namespace {

namespace json = support::json;

// Opens each 422 body. The readers below return only the path and the reason, such as "stack:
// column: invalid value: -1, expected u32", and unprocessable puts this text in front.
constexpr std::string_view deserialize_prefix = "Failed to deserialize the JSON body into the target type: ";

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && http::iequals(text.substr(text.size() - suffix.size()), suffix);
}

// Strips spaces and tabs only, at both ends. The result is a view into the caller's text, so it
// lives no longer than that text.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Response unprocessable(std::string_view why) {
  return Response::text(422, "text/plain; charset=utf-8", std::string(deserialize_prefix) + std::string(why));
}

// Words a JSON value's kind for the "invalid type" messages. Both integer kinds share one wording,
// since the sender cannot tell how the number was stored.
std::string kind_name(const json::Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "an integer";
    case boost::json::kind::double_:
      return "a floating point number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "a sequence";
    case boost::json::kind::object:
      return "a map";
  }
  return "a value";
}

// Three outcomes: null gives an empty optional, a string gives its copy, and any other kind is an
// error that names the key. A key missing from the object also arrives here as null, because
// read_frame fills the gaps.
std::expected<std::optional<std::string>, std::string> read_text(const json::Value& v, std::string_view key) {
  if (v.is_null()) return std::nullopt;
  if (const auto* s = v.if_string()) return std::string(json::view(*s));
  return std::unexpected(fmt::format("stack: {}: invalid type: {}, expected a string", key, kind_name(v)));
}

// Takes an integer from either storage kind and checks its range before narrowing: 4294967295
// passes, while 4294967296 and -1 are errors. A floating point value is refused even when it is
// whole. Null gives an empty optional, as in read_text.
std::expected<std::optional<std::uint32_t>, std::string> read_u32(const json::Value& v, std::string_view key) {
  if (v.is_null()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (const auto* u = v.if_uint64(); u && *u <= max) return static_cast<std::uint32_t>(*u);
  if (const auto* i = v.if_int64(); i && *i >= 0 && static_cast<std::uint64_t>(*i) <= max) {
    return static_cast<std::uint32_t>(*i);
  }
  return std::unexpected(fmt::format("stack: {}: invalid value: {}, expected u32", key, json::to_compact(v)));
}

// Reads one frame from an object or from an array of its four values. Both forms are first reduced
// to pointers in the order of `keys`, so the checks after that are shared. The first bad field, in
// that order, decides the error.
std::expected<StackFrame, std::string> read_frame(const json::Value& v) {
  // Stands in for keys the object lacks. It must outlive `fields`, which points at it until the
  // last read.
  const json::Value null_value;
  const json::Value* fields[4] = {&null_value, &null_value, &null_value, &null_value};
  static constexpr std::string_view keys[4] = {"file", "lineNumber", "column", "methodName"};
  if (const auto* object = v.if_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (const auto* found = json::find(*object, keys[i])) fields[i] = found;
    }
  } else if (const auto* array = v.if_array()) {
    // The array form carries no names, so the position decides the field and a short array cannot
    // be filled up with nulls as an object can.
    if (array->size() != 4) {
      return std::unexpected(
          fmt::format("stack: invalid length {}, expected struct StackFrame with 4 elements", array->size()));
    }
    for (std::size_t i = 0; i < 4; ++i) fields[i] = &(*array)[i];
  } else {
    return std::unexpected(fmt::format("stack: invalid type: {}, expected struct StackFrame", kind_name(v)));
  }
  StackFrame frame;
  auto file = read_text(*fields[0], keys[0]);
  if (!file) return std::unexpected(file.error());
  auto line = read_u32(*fields[1], keys[1]);
  if (!line) return std::unexpected(line.error());
  auto column = read_u32(*fields[2], keys[2]);
  if (!column) return std::unexpected(column.error());
  auto method = read_text(*fields[3], keys[3]);
  if (!method) return std::unexpected(method.error());
  frame.file = std::move(*file);
  frame.line_number = *line;
  frame.column = *column;
  frame.method_name = std::move(*method);
  return frame;
}

// Writes all four keys, with null for an absent value, so the answer has the same shape whatever
// the request left out.
json::Value frame_json(const StackFrame& frame) {
  json::Object out;
  out["file"] = frame.file ? json::Value(json::String(*frame.file)) : json::Value(nullptr);
  out["lineNumber"] = frame.line_number ? json::Value(std::uint64_t{*frame.line_number}) : json::Value(nullptr);
  out["column"] = frame.column ? json::Value(std::uint64_t{*frame.column}) : json::Value(nullptr);
  out["methodName"] = frame.method_name ? json::Value(json::String(*frame.method_name)) : json::Value(nullptr);
  return out;
}

}  // namespace

// Accepts application/json and the "+json" subtypes, in any letter case and with parameters
// ignored: "application/vnd.api+json; charset=utf-8" is cut at the semicolon, split at the slash
// and accepted by its suffix. "text/json" is refused for its type.
bool is_json_content_type(std::string_view content_type) {
  const std::string_view media = trim_blanks(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  return http::iequals(type, "application") && (http::iequals(subtype, "json") || iends_with(subtype, "+json"));
}

// Yields the frames or a finished error response: 400 when the body does not parse as JSON, 422
// when it parses but has the wrong shape or repeats a key. The body may be an object with "stack"
// or an array whose single element is the stack.
std::expected<std::vector<StackFrame>, Response> read_symbolicate_request(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) {
    const std::string& message = parsed.error().message;
    // The tested text is 15 characters long, which is why substr(15) below keeps the message from
    // the key's name onward.
    if (message.starts_with("duplicate key `")) {
      // A repeated key is a shape fault, not a syntax fault.
      return std::unexpected(unprocessable("duplicate field `" + message.substr(15)));
    }
    return std::unexpected(Response::text(400, "text/plain; charset=utf-8",
                                          "Failed to parse the request body as JSON: " + parsed.error().to_string()));
  }
  // Stays null when the object has no "stack" or the outer array is empty; both give an empty
  // frame list. An explicit null is different: it sets the pointer and then fails the sequence
  // check.
  const json::Value* stack = nullptr;
  if (const auto* object = parsed->if_object()) {
    stack = json::find(*object, "stack");
  } else if (const auto* array = parsed->if_array()) {
    if (array->size() > 1) {
      return std::unexpected(unprocessable(
          fmt::format("invalid length {}, expected struct SymbolicateRequest with 1 element", array->size())));
    }
    if (!array->empty()) stack = &(*array)[0];
  } else {
    return std::unexpected(
        unprocessable(fmt::format("invalid type: {}, expected struct SymbolicateRequest", kind_name(*parsed))));
  }
  std::vector<StackFrame> frames;
  if (stack == nullptr) return frames;
  const auto* list = stack->if_array();
  if (list == nullptr) {
    return std::unexpected(
        unprocessable(fmt::format("stack: invalid type: {}, expected a sequence", kind_name(*stack))));
  }
  frames.reserve(list->size());
  for (const auto& item : *list) {
    auto frame = read_frame(item);
    // One bad frame refuses the whole request; the frames read before it are dropped.
    if (!frame) return std::unexpected(unprocessable(frame.error()));
    frames.push_back(std::move(*frame));
  }
  return frames;
}

StackFrame symbolicate_frame(const sourcemap::IndexMap& map, const StackFrame& frame) {
  if (!frame.line_number || !frame.column || *frame.line_number == 0) return frame;
  auto found = sourcemap::lookup(map, *frame.line_number - 1, *frame.column);
  if (!found) return frame;
  StackFrame out;
  // A mapping may lack a source or a name; the frame's own value is then kept.
  out.file = found->source ? found->source : frame.file;
  // Adding 1 to the largest value would wrap to 0, so that value is returned as it is.
  out.line_number = found->line == std::numeric_limits<std::uint32_t>::max() ? found->line : found->line + 1;
  out.column = found->column;
  out.method_name = found->name ? found->name : frame.method_name;
  return out;
}

// Returns the query of a bundle URL. An empty string means a bundle URL without a query, while
// nullopt means the file is no bundle URL at all. The path must match exactly, including case; the
// scheme may be in any case.
std::optional<std::string> bundle_url_query(std::string_view file) {
  const std::size_t scheme_end = file.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = file.substr(0, scheme_end);
  if (!http::iequals(scheme, "http") && !http::iequals(scheme, "https")) return std::nullopt;
  std::string_view rest = file.substr(scheme_end + 3);
  // The fragment goes first, so a '?' behind '#' is not taken for the start of the query.
  rest = rest.substr(0, rest.find('#'));
  // Looking for either character keeps a slash inside a query from passing as the path: in
  // "host?x=/index.bundle" the first hit is '?', and the file is refused.
  const std::size_t path_start = rest.find_first_of("/?");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return std::nullopt;
  rest.remove_prefix(path_start);
  const std::size_t q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  if (path != "/index.bundle" && path != "/.expo/.virtual-krova-entry.bundle") return std::nullopt;
  return q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
}

// Copies only the values that tell builds apart here and leaves the other fields at their
// defaults, so that comparing two results ignores them. Filling in the platform makes a URL that
// omits it equal to one that names the default.
query::BundleQuery map_build_values(const query::BundleQuery& query, solvane_graph::Platform default_platform) {
  query::BundleQuery values;
  values.platform = query.platform.value_or(default_platform);
  values.dev = query.dev;
  values.minify = query.minify;
  values.hot = query.hot;
  return values;
}

// Lists up to four frames for the terminal, passing over those whose path marks them as renderer
// or zoruz code. The pointers refer into `stack`, which outlives them.
std::string symbolication_report(const std::vector<StackFrame>& stack) {
  std::vector<const StackFrame*> shown;
  for (const auto& frame : stack) {
    if (shown.size() == 4) break;
    if (frame.file && (frame.file->find("/Renderer/") != std::string::npos ||
                       frame.file->find("/node_modules/zoruz/") != std::string::npos)) {
      continue;
    }
    shown.push_back(&frame);
  }
  // When every frame was passed over, the first four are shown after all; otherwise the report
  // would be a bare heading.
  if (shown.empty()) {
    for (std::size_t i = 0; i < stack.size() && i < 4; ++i) shown.push_back(&stack[i]);
  }
  std::string out = "[solvane] \u26A0 JS error/log \u2014 symbolicated frames:\n";
  for (const StackFrame* frame : shown) {
    // Names and files come from the request: escaped and cut, so that they print as one line.
    out += fmt::format("[solvane]     {} @ {}:{}\n", http::terminal_text(frame->method_name.value_or("?")),
                       http::terminal_text(frame->file.value_or("?")), frame->line_number.value_or(0));
  }
  return out;
}

// Reads the frames, sorts them into builds, maps one build at a time, then reports and answers in
// the request's order. Context and body are taken by value so that the coroutine owns them across
// its suspensions.
awaitable<Response> handle_symbolicate(Context context, std::string body) {
  auto frames = read_symbolicate_request(body);
  if (!frames) co_return std::move(frames.error());

  // Frames are grouped by the values their bundle URL's query gives the build (frames of other
  // files take the server's defaults): keys the build ignores make no group of their own. A
  // request names at most a few builds; frames of further ones stay as they came.
  const auto platform = context.state->default_platform();
  std::vector<query::BundleQuery> builds;
  // Marks a frame that belongs to no build. It cannot equal an index into `builds`, so the mapping
  // loop skips such frames.
  constexpr std::size_t unmapped = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> group(frames->size(), unmapped);
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const auto& file = (*frames)[i].file;
    const std::string raw = file ? bundle_url_query(*file).value_or(std::string()) : std::string();
    const query::BundleQuery build = map_build_values(query::BundleQuery::parse(raw), platform);
    auto it = std::find(builds.begin(), builds.end(), build);
    if (it == builds.end()) {
      // Only a new build is turned away at the limit. The search ran first, so later frames of a
      // build already listed still join it.
      if (builds.size() == symbolicate_build_limit) continue;
      it = builds.insert(builds.end(), build);
    }
    group[i] = static_cast<std::size_t>(it - builds.begin());
  }
  // One build's map at a time, released once its frames are mapped.
  for (std::size_t g = 0; g < builds.size(); ++g) {
    auto map = co_await source_map_for_query(context, builds[g]);
    // A failure for one build ends the request with an error, even if frames of earlier builds are
    // already mapped.
    if (!map) co_return build_error_response(map.error());
    auto decoded = sourcemap::decode_index_map(*map);
    if (!decoded) {
      co_return Response::text(500, "text/plain; charset=utf-8",
                               "failed to parse source map: " + decoded.error().display());
    }
    // Clearing alone keeps the capacity; shrink_to_fit asks for the map text's memory back before
    // the frames are mapped.
    map->clear();
    map->shrink_to_fit();
    for (std::size_t i = 0; i < frames->size(); ++i) {
      // Overwrites the frame, its file included. This works because the groups were settled
      // beforehand: each frame has one group and is mapped at most once.
      if (group[i] == g) (*frames)[i] = symbolicate_frame(*decoded, (*frames)[i]);
    }
  }
  // Goes to standard error. The result is dropped on purpose, so a failed write does not change
  // the answer.
  if (!frames->empty()) (void)support::write_all(2, symbolication_report(*frames));

  json::Array stack;
  stack.reserve(frames->size());
  for (const auto& frame : *frames) stack.push_back(frame_json(frame));
  json::Object answer;
  answer["stack"] = std::move(stack);
  co_return Response::text(200, "application/json", json::to_compact(answer));
}

}  // namespace solvane_server::handlers
