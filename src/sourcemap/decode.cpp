/*
 * Turns source map JSON into in-memory maps and answers position queries on them. Parsed text goes
 * through decode_value, which picks the index, regular or x_zoruz_sources form by the keys
 * present; an index decodes each section's map by calling back into decode_value. The first
 * problem ends the decode and is passed up as a SourceMapError, so a caller gets a whole map or an
 * error. The lookup functions use a binary search and so rely on the sorting done at the end of
 * decode_regular and decode_index.
 */
#include <fmt/format.h>
#include <algorithm>

#include "sourcemap/sourcemap.h"
#include "support/json.h"

namespace sourcemap {
namespace {

namespace json = support::json;

std::unexpected<SourceMapError> bad(std::string message) {
  return std::unexpected(SourceMapError{ErrorKind::bad_value, std::move(message)});
}

// Accepts a number in whichever form the JSON parser stored it, as long as it is a whole number
// from 0 to UINT32_MAX. So 3 and 3.0 both give 3, while -1, 3.5 and 4294967296 give none.
std::optional<std::uint32_t> as_u32(const json::Value& value) {
  if (value.is_int64()) {
    auto v = value.get_int64();
    if (v >= 0 && v <= std::int64_t{UINT32_MAX}) return static_cast<std::uint32_t>(v);
  } else if (value.is_uint64()) {
    auto v = value.get_uint64();
    if (v <= UINT32_MAX) return static_cast<std::uint32_t>(v);
  } else if (value.is_double()) {
    double v = value.get_double();
    // The range test has to come first, because converting an out-of-range double to an integer is
    // undefined behaviour. NaN fails the comparisons too. Casting there and back then rejects
    // fractions: 3.5 becomes 3, which differs from 3.5.
    if (v >= 0 && v <= double{UINT32_MAX} && static_cast<double>(static_cast<std::uint32_t>(v)) == v)
      return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

// An optional text key: absent or null gives none; another type is an error.
std::expected<std::optional<std::string>, SourceMapError> optional_string(const json::Object& object,
                                                                          std::string_view key) {
  const json::Value* value = json::find(object, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return bad(fmt::format("`{}` is not a string", key));
  return std::optional<std::string>{std::string(json::view(value->get_string()))};
}

// Reads an array whose entries are strings or null. A null entry is kept as an empty optional so
// that later entries keep their index. An absent or null key gives an empty list, and any other
// type, of the value or of an entry, is an error.
std::expected<std::vector<std::optional<std::string>>, SourceMapError> string_list(const json::Object& object,
                                                                                   std::string_view key) {
  std::vector<std::optional<std::string>> items;
  const json::Value* value = json::find(object, key);
  if (!value || value->is_null()) return items;
  if (!value->is_array()) return bad(fmt::format("`{}` is not an array", key));
  const auto& array = value->get_array();
  items.reserve(array.size());
  for (const auto& item : array) {
    if (item.is_string())
      items.emplace_back(std::string(json::view(item.get_string())));
    else if (item.is_null())
      items.emplace_back();
    else
      return bad(fmt::format("an entry of `{}` is not a string", key));
  }
  return items;
}

// Fills a SourceMap key by key. Wrong types in `file`, `sourceRoot`, `sources`, `sourcesContent`,
// `scopes` and `mappings` are errors, while `names` and the ignore list are handled more loosely.
std::expected<SourceMap, SourceMapError> decode_regular(const json::Object& object) {
  SourceMap map;
  auto file = optional_string(object, "file");
  if (!file) return std::unexpected(file.error());
  map.file = std::move(*file);
  auto root = optional_string(object, "sourceRoot");
  if (!root) return std::unexpected(root.error());
  map.source_root = std::move(*root);
  auto sources = string_list(object, "sources");
  if (!sources) return std::unexpected(sources.error());
  map.sources.reserve(sources->size());
  // Tokens refer to sources by index, so a null source becomes an empty string instead of being
  // dropped.
  for (auto& source : *sources) map.sources.push_back(source ? std::move(*source) : std::string());
  auto contents = string_list(object, "sourcesContent");
  if (!contents) return std::unexpected(contents.error());
  map.sources_content = std::move(*contents);
  if (const auto* names = json::find_array(object, "names")) {
    map.names.reserve(names->size());
    // A name that is not a string also becomes an empty string, which keeps the indexes held by
    // tokens valid.
    for (const auto& name : *names)
      map.names.push_back(name.is_string() ? std::string(json::view(name.get_string())) : std::string());
  }
  const json::Value* ignore = json::find(object, "ignoreList");
  // The second key is tried only when `ignoreList` is absent. An `ignoreList` that is present but
  // null still blocks this fallback, and then the list stays empty.
  if (!ignore) ignore = json::find(object, "x_google_ignoreList");
  if (ignore && ignore->is_array()) {
    for (const auto& index : ignore->get_array()) {
      auto value = as_u32(index);
      if (!value) return bad("an entry of `ignoreList` is not an index");
      map.ignore_list.push_back(*value);
    }
  }
  auto scopes = optional_string(object, "scopes");
  if (!scopes) return std::unexpected(scopes.error());
  map.scopes = std::move(*scopes);
  // `debugId` takes precedence over `debug_id`. Once a text is found the choice is final: if it
  // does not parse, decoding fails and the other key is not tried.
  for (std::string_view key : {"debugId", "debug_id"}) {
    if (const auto* text = json::find_string(object, key)) {
      map.debug_id = DebugId::parse(json::view(*text));
      if (!map.debug_id) return bad(fmt::format("`{}` is not a debug identifier", key));
      break;
    }
  }
  // An absent `mappings` leaves the view empty, which decodes to no tokens. A null is not treated
  // as absent here and is an error.
  std::string_view mappings;
  if (const json::Value* value = json::find(object, "mappings")) {
    if (!value->is_string()) return bad("`mappings` is not a string");
    mappings = json::view(value->get_string());
  }
  auto tokens = decode_mappings(mappings);
  if (!tokens) return std::unexpected(SourceMapError{ErrorKind::mappings, tokens.error().display()});
  map.tokens = std::move(*tokens);
  // Range mappings name tokens by their index within a line as written, so they must be applied
  // before the sort below can change that order.
  if (const auto* ranges = json::find_string(object, "rangeMappings")) {
    auto applied = apply_range_mappings(map.tokens, json::view(*ranges));
    if (!applied) return std::unexpected(SourceMapError{ErrorKind::mappings, applied.error().display()});
  }
  // Column steps in the mappings may be negative, so tokens can arrive out of order. The check
  // spares sorted input the sort, and the stable sort keeps tokens at one position in written
  // order, which greatest_not_after depends on.
  if (!std::is_sorted(map.tokens.begin(), map.tokens.end(), generated_before))
    std::stable_sort(map.tokens.begin(), map.tokens.end(), generated_before);
  return map;
}

std::expected<DecodedMap, SourceMapError> decode_value(const json::Value& value);

// The caller must have made sure that `sections` exists, since the pointer found for it is used
// without a null check. decode_value does so before it calls this.
std::expected<IndexMap, SourceMapError> decode_index(const json::Object& object) {
  IndexMap index;
  auto file = optional_string(object, "file");
  if (!file) return std::unexpected(file.error());
  index.file = std::move(*file);
  const json::Value* sections = json::find(object, "sections");
  if (!sections->is_array()) return bad("`sections` is not an array");
  index.sections.reserve(sections->get_array().size());
  for (const auto& entry : sections->get_array()) {
    if (!entry.is_object()) return bad("a section is not an object");
    const auto& section = entry.get_object();
    const auto* offset = json::find_object(section, "offset");
    if (!offset) return bad("a section has no `offset`");
    const auto* line = json::find(*offset, "line");
    const auto* column = json::find(*offset, "column");
    // A missing key and an unusable number both end up as none, so one test covers both.
    auto line_value = line ? as_u32(*line) : std::nullopt;
    auto column_value = column ? as_u32(*column) : std::nullopt;
    if (!line_value || !column_value) return bad("a section offset is not a line and column");
    IndexSection decoded{*line_value, *column_value, nullptr};
    const json::Value* map = json::find(section, "map");
    // A section without a map is kept with a null pointer. It still covers its range of positions,
    // and lookup finds nothing there instead of falling back to the section before it.
    if (map && !map->is_null()) {
      auto nested = decode_value(*map);
      if (!nested) return std::unexpected(nested.error());
      decoded.map = std::make_shared<const DecodedMap>(std::move(*nested));
    }
    index.sections.push_back(std::move(decoded));
  }
  // Orders sections by line, then column, the same order that lookup compares by.
  auto earlier = [](const IndexSection& a, const IndexSection& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  };
  if (!std::is_sorted(index.sections.begin(), index.sections.end(), earlier))
    std::stable_sort(index.sections.begin(), index.sections.end(), earlier);
  return index;
}

// The mere presence of `sections` selects the index form, even when its value is null, which then
// fails in decode_index. Otherwise the object is decoded as a regular map and wrapped in a
// HermesMap if `x_zoruz_sources` has a non-null value.
std::expected<DecodedMap, SourceMapError> decode_value(const json::Value& value) {
  if (!value.is_object()) return bad("a source map is not a JSON object");
  const auto& object = value.get_object();
  if (json::find(object, "sections")) {
    auto index = decode_index(object);
    if (!index) return std::unexpected(index.error());
    return DecodedMap{std::move(*index)};
  }
  auto regular = decode_regular(object);
  if (!regular) return std::unexpected(regular.error());
  if (const json::Value* scopes = json::find(object, "x_zoruz_sources"); scopes && !scopes->is_null()) {
    if (!scopes->is_array()) return bad("`x_zoruz_sources` is not an array");
    HermesMap hermes{std::move(*regular), {}};
    for (const auto& entry : scopes->get_array()) {
      if (entry.is_null()) {
        // A null entry still takes its place, so the entries after it keep their positions.
        hermes.zoruz_sources.emplace_back();
        continue;
      }
      if (!entry.is_array()) return bad("an entry of `x_zoruz_sources` is not an array");
      // The reference points into the outer vector and would dangle if that vector grew. The inner
      // loop adds to `list` alone, so it stays valid until the next entry.
      auto& list = hermes.zoruz_sources.emplace_back(std::vector<ScopeMapping>{});
      for (const auto& scope : entry.get_array()) {
        if (!scope.is_object()) return bad("a scope mapping is not an object");
        ScopeMapping mapping;
        if (const auto* names = json::find_array(scope.get_object(), "names"))
          for (const auto& name : *names)
            mapping.names.push_back(name.is_string() ? std::string(json::view(name.get_string())) : std::string());
        if (const auto* text = json::find_string(scope.get_object(), "mappings"))
          mapping.mappings = std::string(json::view(*text));
        list->push_back(std::move(mapping));
      }
    }
    return DecodedMap{std::move(hermes)};
  }
  return DecodedMap{std::move(*regular)};
}

}  // namespace

std::string SourceMapError::display() const {
  // decode_index_map creates this kind with an empty message, so the text comes from here.
  if (kind == ErrorKind::incompatible_format) return "encountered incompatible sourcemap format";
  return message;
}

std::expected<DecodedMap, SourceMapError> decode(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(SourceMapError{ErrorKind::json, value.error().to_string()});
  return decode_value(*value);
}

// Decodes any form first, so a malformed map reports its own error, and a well-formed map that is
// not an index reports incompatible_format.
std::expected<IndexMap, SourceMapError> decode_index_map(std::string_view text) {
  auto decoded = decode(text);
  if (!decoded) return std::unexpected(decoded.error());
  if (auto* index = std::get_if<IndexMap>(&decoded->value)) return std::move(*index);
  return std::unexpected(SourceMapError{ErrorKind::incompatible_format, {}});
}

namespace {

// The greatest element not after `position`: the first of several at the position itself, the
// last of several at one earlier position. `elements` is sorted by position (stably).
template <class T, class Position>
const T* greatest_not_after(const std::vector<T>& elements, std::uint32_t line, std::uint32_t column,
                            Position position) {
  // Finds the first element at or after the target. With elements at (0,0), (0,5), (0,5) and
  // (1,2), a target of (0,5) returns the first (0,5), while (0,9) stops at (1,2) and steps back to
  // the second (0,5). The result points into `elements` and lasts only as long as that vector is
  // unchanged.
  auto it = std::lower_bound(elements.begin(), elements.end(), std::pair{line, column},
                             [&](const T& element, const std::pair<std::uint32_t, std::uint32_t>& target) {
                               return position(element) < target;
                             });
  if (it != elements.end() && position(*it) == std::pair{line, column}) return &*it;
  if (it == elements.begin()) return nullptr;
  return &*(it - 1);
}

}  // namespace

// The token found may lie on an earlier line than the one asked for. None is returned only when
// the position comes before the first token or there are no tokens.
std::optional<OriginalPosition> lookup(const SourceMap& map, std::uint32_t line, std::uint32_t column) {
  const Token* token = greatest_not_after(map.tokens, line, column, [](const Token& t) {
    return std::pair{t.generated_line, t.generated_column};
  });
  if (!token) return std::nullopt;
  // A range mapping moves the original column along with the generated one; the difference
  // saturates at 0 for a position left of the mapping (one on a later line).
  std::int64_t offset = token->is_range ? std::max<std::int64_t>(0, std::int64_t{column} - token->generated_column) : 0;
  OriginalPosition result;
  // An index beyond the list leaves the source unset, and the line and column are still returned.
  if (token->has_source() && token->source < map.sources.size()) {
    const std::string& source = map.sources[token->source];
    if (map.source_root && !map.source_root->empty()) {
      std::string joined = *map.source_root;
      // Adds a slash only if neither side supplies one: "src" with "a.js" and "src" with "/a.js"
      // both give "src/a.js".
      if (joined.back() != '/' && !source.starts_with('/')) joined.push_back('/');
      joined += source;
      result.source = std::move(joined);
    } else {
      result.source = source;
    }
  }
  result.line = token->original_line;
  // The sum is done in 64 bits because it can pass UINT32_MAX. For a range token at generated
  // column 4 and original column 10, a query at column 9 has offset 5 and gives 15.
  result.column = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(std::int64_t{token->original_column} + offset, 0, std::int64_t{UINT32_MAX}));
  if (token->has_name() && token->name < map.names.size()) result.name = map.names[token->name];
  return result;
}

// Goes down through nested index maps in a loop, making the position relative to the chosen
// section at each level, until it reaches a map with tokens.
std::optional<OriginalPosition> lookup(const IndexMap& index, std::uint32_t line, std::uint32_t column) {
  const IndexMap* current = &index;
  while (true) {
    const IndexSection* section = greatest_not_after(current->sections, line, column, [](const IndexSection& s) {
      return std::pair{s.line, s.column};
    });
    if (!section || !section->map) return std::nullopt;
    // The column is shifted only on the section's first line. For a section at (10,4), a query at
    // (10,9) becomes (0,5) and (12,9) becomes (2,9). This must run before `line` changes, and
    // neither subtraction can wrap because the section is not after the position.
    if (line == section->line) column -= section->column;
    line -= section->line;
    const auto& nested = section->map->value;
    if (const auto* inner = std::get_if<IndexMap>(&nested)) {
      current = inner;
      continue;
    }
    if (const auto* regular = std::get_if<SourceMap>(&nested)) return lookup(*regular, line, column);
    return lookup(std::get<HermesMap>(nested).map, line, column);
  }
}

std::optional<OriginalPosition> lookup(const DecodedMap& map, std::uint32_t line, std::uint32_t column) {
  if (const auto* index = std::get_if<IndexMap>(&map.value)) return lookup(*index, line, column);
  if (const auto* regular = std::get_if<SourceMap>(&map.value)) return lookup(*regular, line, column);
  // std::get throws if the variant holds another type, so a new kind of map needs its own branch
  // here and in the index lookup.
  return lookup(std::get<HermesMap>(map.value).map, line, column);
}

}  // namespace sourcemap
