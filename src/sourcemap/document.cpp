/*
 * Writes source maps back out as JSON and converts debug identifiers to and from text. to_document
 * turns a decoded SourceMap into a SourceMapDocument, whose optional fields stand for the keys to
 * write, and to_json passes that to write_document. All writers append to one shared string, so
 * the order of calls is the order of the output. Nested sections are written by recursion into the
 * same string.
 */
#include <algorithm>
#include <charconv>

#include "sourcemap/sourcemap.h"
#include "support/json_text.h"

namespace sourcemap {
namespace {

constexpr char lower_hex[] = "0123456789abcdef";
constexpr char upper_hex[] = "0123456789ABCDEF";

void put_u32(std::string& out, std::uint32_t value) {
  // A 32-bit value has at most 10 decimal digits, so the buffer suffices. to_chars adds no
  // terminator, which is why the end pointer is used.
  char buffer[12];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Writes pairs of one object: "," before every pair but the first.
class ObjectWriter {
 public:
  // Opens the object at once, so a nested writer must be constructed right after the key it
  // belongs to and ended before the outer writer takes another key.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Returns the output so that the value can be appended straight after the colon. The name is
  // copied without escaping, so it must need none.
  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
    return out_;
  }
  // There is no destructor to close the brace, so each writer needs exactly one call to this.
  void end() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

void put_string(std::string& out, std::string_view text) { support::json::write_json_string(out, text); }

void put_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text)
    put_string(out, *text);
  else
    out.append("null");
}

template <class T, class F>
void put_list(std::string& out, const std::vector<T>& items, F&& each) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    each(item);
  }
  out.push_back(']');
}

// The text is copied as it stands, so it must already be valid JSON. JsonText::string produces
// such text from a plain string.
void put_json(std::string& out, const JsonText& value) {
  if (value.text.empty())
    out.append("null");
  else
    out.append(value.text);
}

}  // namespace

// Kind 1 is written as 8 uppercase digits from the first four bytes, other kinds as 32 lowercase
// digits grouped 8-4-4-4-12. parse reads both forms back.
std::string DebugId::text() const {
  std::string out;
  if (kind == 1) {
    // Joins the bytes with the first one highest, so 12 34 AB CD prints as 1234ABCD.
    std::uint32_t head = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(upper_hex[(head >> shift) & 15]);
  } else {
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
      out.push_back(lower_hex[bytes[i] >> 4]);
      out.push_back(lower_hex[bytes[i] & 15]);
    }
  }
  // A zero appendix is left out, so text parsed with "-0" at its end is written without it. Others
  // are hex without leading zeros: 26 gives "-1a".
  if (appendix != 0) {
    out.push_back('-');
    char buffer[9];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, appendix, 16).ptr;
    out.append(buffer, end);
  }
  return out;
}

// Accepts digits of either case and requires the whole text to be used. For "1234abcd-2" it
// collects 8 digits, sets kind 1 and reads 2 as the appendix.
std::optional<DebugId> DebugId::parse(std::string_view text) {
  auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  DebugId id;
  std::string digits;
  std::size_t pos = 0;
  // The identifier part: 8 digits (kind 1), 32 digits, or 32 digits in 8-4-4-4-12 groups.
  const bool grouped = text.size() >= 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
  if (grouped) {
    for (std::size_t i = 0; i < 36; ++i)
      if (text[i] != '-') digits.push_back(text[i]);
    pos = 36;
  } else {
    while (pos < text.size() && hex_value(text[pos]) >= 0) digits.push_back(text[pos++]);
  }
  // A hyphen out of place in the grouped form leaves fewer than 32 digits and fails here. Both
  // allowed sizes are even, so the loop below can read digits in pairs.
  if (digits.size() != 32 && digits.size() != 8) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = hex_value(digits[i]), low = hex_value(digits[i + 1]);
    // The grouped branch copies characters unchecked, so letters that are not hex digits are
    // caught here.
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
  id.kind = digits.size() == 8 ? 1 : 0;
  if (pos < text.size()) {
    // The rest must be a hyphen and 1 to 8 digits, which is as much as 32 bits can hold.
    if (text[pos] != '-' || pos + 1 == text.size() || text.size() - pos - 1 > 8) return std::nullopt;
    std::uint32_t appendix = 0;
    auto [end, ec] = std::from_chars(text.data() + pos + 1, text.data() + text.size(), appendix, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    id.appendix = appendix;
  }
  return id;
}

JsonText JsonText::string(std::string_view value) { return JsonText{support::json::to_json_string(value)}; }

// Copies the nested document itself, so the two sections share nothing.
DocumentSection::DocumentSection(const DocumentSection& other)
    : line(other.line),
      column(other.column),
      url(other.url),
      map(other.map ? std::make_unique<SourceMapDocument>(*other.map) : nullptr) {}

DocumentSection& DocumentSection::operator=(const DocumentSection& other) {
  if (this != &other) {
    // The copy is finished before this object changes, so an exception while copying leaves it as
    // it was. The step after it needs the move assignment operator; without one it would call this
    // function again without end.
    DocumentSection copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Destroying the owned document needs its complete type, which is available here.
DocumentSection::~DocumentSection() = default;

// `version` and `sources` are written even when unset, as null, while other unset top-level keys
// are left out. The keys come out in the order of the statements below.
void write_document(std::string& out, const SourceMapDocument& doc) {
  ObjectWriter object(out);
  if (doc.version)
    put_u32(object.key("version"), *doc.version);
  else
    object.key("version").append("null");
  if (doc.file) put_json(object.key("file"), *doc.file);
  auto put_optional_strings = [&out](const std::vector<std::optional<std::string>>& items) {
    put_list(out, items, [&out](const std::optional<std::string>& item) { put_optional_string(out, item); });
  };
  if (doc.sources) {
    object.key("sources");
    put_optional_strings(*doc.sources);
  } else {
    object.key("sources").append("null");
  }
  if (doc.source_root) put_string(object.key("sourceRoot"), *doc.source_root);
  if (doc.sources_content) {
    object.key("sourcesContent");
    put_optional_strings(*doc.sources_content);
  }
  if (doc.sections) {
    object.key("sections");
    put_list(out, *doc.sections, [&out](const DocumentSection& section) {
      ObjectWriter s(out);
      ObjectWriter offset(s.key("offset"));
      put_u32(offset.key("line"), section.line);
      put_u32(offset.key("column"), section.column);
      offset.end();
      // Unlike the top-level optional keys, a section's `url` and `map` are written as null when
      // unset.
      put_optional_string(s.key("url"), section.url);
      if (section.map)
        write_document(s.key("map"), *section.map);
      else
        s.key("map").append("null");
      s.end();
    });
  }
  if (doc.names) {
    object.key("names");
    put_list(out, *doc.names, [&out](const JsonText& name) { put_json(out, name); });
  }
  if (doc.scopes) put_string(object.key("scopes"), *doc.scopes);
  if (doc.range_mappings) put_string(object.key("rangeMappings"), *doc.range_mappings);
  if (doc.mappings) put_string(object.key("mappings"), *doc.mappings);
  if (doc.ignore_list) {
    object.key("ignoreList");
    put_list(out, *doc.ignore_list, [&out](std::uint32_t index) { put_u32(out, index); });
  }
  if (doc.x_zoruz_offsets) {
    object.key("x_zoruz_offsets");
    put_list(out, *doc.x_zoruz_offsets, [&out](const std::optional<std::uint32_t>& offset) {
      if (offset)
        put_u32(out, *offset);
      else
        out.append("null");
    });
  }
  if (doc.x_krova_module_paths) {
    object.key("x_krova_module_paths");
    put_list(out, *doc.x_krova_module_paths, [&out](const std::string& path) { put_string(out, path); });
  }
  if (doc.x_zoruz_sources) {
    object.key("x_zoruz_sources");
    put_list(out, *doc.x_zoruz_sources, [&out](const std::optional<std::vector<ScopeMapping>>& entry) {
      if (!entry) {
        out.append("null");
        return;
      }
      put_list(out, *entry, [&out](const ScopeMapping& scope) {
        ObjectWriter s(out);
        s.key("names");
        put_list(out, scope.names, [&out](const std::string& name) { put_string(out, name); });
        put_string(s.key("mappings"), scope.mappings);
        s.end();
      });
    });
  }
  if (doc.debug_id) put_string(object.key("debug_id"), doc.debug_id->text());
  if (doc.debug_id_camel) put_string(object.key("debugId"), doc.debug_id_camel->text());
  object.end();
}

std::string to_json(const SourceMapDocument& document) {
  std::string out;
  write_document(out, document);
  return out;
}

// Builds the document from a decoded map. `sources`, `names` and `mappings` are set even when
// empty, and `sourcesContent`, `rangeMappings` and `ignoreList` only when there is something to
// say.
SourceMapDocument to_document(const SourceMap& map) {
  SourceMapDocument doc;
  doc.version = 3;
  if (map.file) doc.file = JsonText::string(*map.file);
  auto& sources = doc.sources.emplace();
  sources.reserve(map.sources.size());
  for (const auto& source : map.sources) sources.emplace_back(source);
  doc.source_root = map.source_root;
  const bool any_content = std::any_of(map.sources_content.begin(), map.sources_content.end(),
                                       [](const auto& content) { return content.has_value(); });
  if (any_content) {
    auto& contents = doc.sources_content.emplace();
    contents.reserve(map.sources.size());
    // Fits the contents to the number of sources: with three sources and one content, two nulls
    // follow, and surplus contents are dropped.
    for (std::size_t i = 0; i < map.sources.size(); ++i)
      contents.push_back(i < map.sources_content.size() ? map.sources_content[i] : std::nullopt);
  }
  auto& names = doc.names.emplace();
  names.reserve(map.names.size());
  for (const auto& name : map.names) names.push_back(JsonText::string(name));
  doc.scopes = map.scopes;
  // Both encoders get the same tokens and pass over the same duplicates, so the range indexes
  // agree with the written mappings.
  if (std::any_of(map.tokens.begin(), map.tokens.end(), [](const Token& t) { return t.is_range; }))
    doc.range_mappings = encode_range_mappings(map.tokens);
  doc.mappings = encode_mappings(map.tokens);
  if (!map.ignore_list.empty()) {
    auto ignored = map.ignore_list;
    // std::unique removes only neighbouring duplicates, so the sort must come first: 4, 1, 4
    // becomes 1, 4.
    std::sort(ignored.begin(), ignored.end());
    ignored.erase(std::unique(ignored.begin(), ignored.end()), ignored.end());
    doc.ignore_list = std::move(ignored);
  }
  doc.debug_id = map.debug_id;
  return doc;
}

}  // namespace sourcemap
