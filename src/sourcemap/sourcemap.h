#pragma once
// Version-3 source maps: the mappings codec (mappings.h), built maps, the JSON document record
// with its writer, the decoder for regular, index and Hermes maps, and position lookup.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sourcemap/mappings.h"

namespace sourcemap {

// A debug identifier: 16 bytes, an appendix and a kind. Kind 1 shows only its first four bytes.
struct DebugId {
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t appendix = 0;
  std::uint8_t kind = 0;

  // Kind 1: the first four bytes as 8 upper-case hex digits; otherwise the 8-4-4-4-12
  // lower-case UUID form; then "-{appendix in lower-case hex}" when the appendix is not 0.
  std::string text() const;
  // Reads the forms `text` writes (a 32-digit UUID with or without hyphens, or 8 digits for
  // kind 1), with an optional "-{hex appendix}".
  static std::optional<DebugId> parse(std::string_view text);
  bool operator==(const DebugId&) const = default;
};

// A JSON value held as its compact text (for `file` and the entries of `names`, which may be any
// JSON value).
struct JsonText {
  std::string text;

  static JsonText string(std::string_view value);  // the value as a JSON string literal
  bool operator==(const JsonText&) const = default;
};

struct ScopeMapping {
  std::vector<std::string> names;
  std::string mappings;
  bool operator==(const ScopeMapping&) const = default;
};

struct SourceMapDocument;

// One entry of an index map's `sections`.
struct DocumentSection {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> url;
  std::unique_ptr<SourceMapDocument> map;  // null: written as null

  DocumentSection() = default;
  DocumentSection(const DocumentSection& other);
  DocumentSection& operator=(const DocumentSection& other);
  DocumentSection(DocumentSection&&) noexcept = default;
  DocumentSection& operator=(DocumentSection&&) noexcept = default;
  ~DocumentSection();
};

// The JSON form of a source map, one field per key in written order. Absent `version` and
// `sources` are written as null; other absent fields are left out.
struct SourceMapDocument {
  std::optional<std::uint32_t> version;
  std::optional<JsonText> file;
  std::optional<std::vector<std::optional<std::string>>> sources;
  std::optional<std::string> source_root;
  std::optional<std::vector<std::optional<std::string>>> sources_content;
  std::optional<std::vector<DocumentSection>> sections;
  std::optional<std::vector<JsonText>> names;
  std::optional<std::string> scopes;
  std::optional<std::string> range_mappings;
  std::optional<std::string> mappings;
  std::optional<std::vector<std::uint32_t>> ignore_list;
  std::optional<std::vector<std::optional<std::uint32_t>>> x_zoruz_offsets;
  std::optional<std::vector<std::string>> x_krova_module_paths;
  std::optional<std::vector<std::optional<std::vector<ScopeMapping>>>> x_zoruz_sources;
  std::optional<DebugId> debug_id;
  std::optional<DebugId> debug_id_camel;  // the `debugId` key
};

// Appends the document as compact JSON. Never fails.
void write_document(std::string& out, const SourceMapDocument& document);
std::string to_json(const SourceMapDocument& document);

// A finished (regular) source map; also what the decoder gives for a regular map.
struct SourceMap {
  std::optional<std::string> file;
  std::optional<std::string> source_root;
  std::vector<std::string> sources;                         // a null source reads as ""
  std::vector<std::optional<std::string>> sources_content;  // empty, or one entry per source
  std::vector<std::string> names;                           // names that are not strings read as ""
  std::vector<Token> tokens;                                // in generated order once decoded
  std::vector<std::uint32_t> ignore_list;
  std::optional<std::string> scopes;
  std::optional<DebugId> debug_id;
};

// The document of a built map: version 3, sources and names always, contents only when some
// source has one, mappings and range marks encoded, ignored indexes sorted.
SourceMapDocument to_document(const SourceMap& map);

// A Hermes map: a regular map plus the per-source scope mappings of `x_zoruz_sources`.
struct HermesMap {
  SourceMap map;
  std::vector<std::optional<std::vector<ScopeMapping>>> zoruz_sources;
};

struct DecodedMap;

struct IndexSection {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::shared_ptr<const DecodedMap> map;  // null when the section has no usable map
};

struct IndexMap {
  std::optional<std::string> file;
  std::vector<IndexSection> sections;  // in document order
};

struct DecodedMap {
  std::variant<SourceMap, IndexMap, HermesMap> value;
};

enum class ErrorKind : std::uint8_t {
  json,                 // the text is not one JSON value
  bad_value,            // a key holds a value of the wrong type
  mappings,             // the mappings (or range mappings) text is malformed
  incompatible_format,  // a regular map where an index map was required
};

struct SourceMapError {
  ErrorKind kind = ErrorKind::json;
  std::string message;

  std::string display() const;  // incompatible_format: "encountered incompatible sourcemap format"
};

// Decodes a map: an object with `sections` is an index map, one with `x_zoruz_sources` a Hermes
// map, anything else a regular map. A section's `url` is not fetched (no map for it).
std::expected<DecodedMap, SourceMapError> decode(std::string_view json_text);
// The same, but a map that is not an index map is the incompatible_format error.
std::expected<IndexMap, SourceMapError> decode_index_map(std::string_view json_text);

// Where a generated position came from.
struct OriginalPosition {
  std::optional<std::string> source;  // with the map's source root applied
  std::uint32_t line = 0;             // 0-based
  std::uint32_t column = 0;           // 0-based, with a range mapping's offset added
  std::optional<std::string> name;
};

// The mapping for a 0-based generated position: in an index map, the section with the greatest
// offset not after the position (the first of several at the position itself, the last of
// several at an earlier one), the position made relative to it (the column only on the
// section's first line), nested maps likewise; in a regular map the greatest mapping not after
// the position with the same tie rule, possibly on an earlier line. None when nothing applies.
std::optional<OriginalPosition> lookup(const DecodedMap& map, std::uint32_t line, std::uint32_t column);
std::optional<OriginalPosition> lookup(const IndexMap& map, std::uint32_t line, std::uint32_t column);
std::optional<OriginalPosition> lookup(const SourceMap& map, std::uint32_t line, std::uint32_t column);

}  // namespace sourcemap
