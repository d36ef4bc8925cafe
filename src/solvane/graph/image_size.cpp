/*
 * Tells an image's format from its leading bytes, not from its file name, and takes the pixel size
 * from the header. read_image_size reads the first 32 bytes and tests them against one signature
 * after another; the binary formats other than JPEG are answered from those bytes alone. JPEG goes
 * on in the same open file, seeking from marker to marker, and whatever matches no signature is
 * collected as text and searched for an SVG root.
 */
#include "solvane/graph/image_size.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace solvane_graph::image_size {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes are widened to 32 bits before they are shifted, so a high byte cannot run into a sign bit.
// The bytes 01 02 give 258 here and 513 in le16.
std::uint32_t be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le24(const unsigned char* p) { return le16(p) | (std::uint32_t{p[2]} << 16); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

std::optional<Size> make(std::uint64_t w, std::uint64_t h) {
  return Size{static_cast<double>(w), static_cast<double>(h)};
}

// JPEG: walk the marker segments to the first start-of-frame.
std::optional<Size> read_jpeg(std::FILE* f) {
  // Goes back to just after the two-byte start marker, since the caller has already read 32 bytes.
  if (std::fseek(f, 2, SEEK_SET) != 0) return std::nullopt;
  unsigned char head[4];
  for (;;) {
    int c = std::fgetc(f);
    if (c == EOF) return std::nullopt;
    if (c != 0xFF) continue;
    int marker;
    // A marker may be preceded by extra 0xFF fill bytes; the byte that ends the run is the marker.
    do marker = std::fgetc(f);
    while (marker == 0xFF);
    if (marker == EOF) return std::nullopt;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (std::fread(head, 1, 2, f) != 2) return std::nullopt;
    std::uint32_t length = be16(head);
    // The length counts its own two bytes; a smaller value would make the skip below go backwards.
    if (length < 2) return std::nullopt;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      unsigned char frame[5];
      if (length < 7 || std::fread(frame, 1, 5, f) != 5) return std::nullopt;
      // After the precision byte comes the height, then the width: 08 01 E0 02 80 is 640 wide and
      // 480 high.
      return make(be16(frame + 3), be16(frame + 1));
    }
    if (std::fseek(f, static_cast<long>(length) - 2, SEEK_CUR) != 0) return std::nullopt;
  }
}

// A length such as "24", "24px" or "24.5"; units other than px (or percentages) are unknown.
std::optional<double> svg_length(std::string_view value) {
  std::string text(value);
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(number > 0)) return std::nullopt;
  std::string_view unit(end);
  if (!unit.empty() && unit != "px") return std::nullopt;
  return number;
}

// A match counts when white space precedes the name and = follows it, so the width in stroke-width
// is passed over. The result is a view into `tag`.
std::optional<std::string_view> svg_attribute(std::string_view tag, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = tag.find(name, pos)) != std::string_view::npos) {
    const bool starts =
        pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\t' || tag[pos - 1] == '\n' || tag[pos - 1] == '\r');
    std::size_t p = pos + name.size();
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
    if (starts && p < tag.size() && tag[p] == '=') {
      ++p;
      while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r')) ++p;
      if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
        std::size_t close = tag.find(tag[p], p + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(p + 1, close - p - 1);
      }
    }
    pos += name.size();
  }
  return std::nullopt;
}

// SVG: the root element's width and height, else its viewBox.
std::optional<Size> read_svg(std::string_view text) {
  std::size_t start = text.find("<svg");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = text.find('>', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view tag = text.substr(start, end - start);
  auto width = svg_attribute(tag, "width");
  auto height = svg_attribute(tag, "height");
  // With both attributes present the viewBox is not consulted: width="100%" beside height="20"
  // gives none.
  if (width && height) {
    auto w = svg_length(*width);
    auto h = svg_length(*height);
    if (w && h) return Size{*w, *h};
    return std::nullopt;
  }
  auto view_box = svg_attribute(tag, "viewBox");
  if (!view_box) return std::nullopt;
  std::string box(*view_box);
  for (char& c : box)
    if (c == ',') c = ' ';
  double v[4];
  const char* p = box.c_str();
  for (double& value : v) {
    char* next = nullptr;
    value = std::strtod(p, &next);
    if (next == p) return std::nullopt;
    p = next;
  }
  if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  double w = v[2], h = v[3];
  // One usable attribute scales the other by the viewBox ratio: width 48 with viewBox 0 0 24 12
  // gives 48 by 24. One in other units falls through to the viewBox's own size.
  if (width) {
    if (auto given = svg_length(*width)) return Size{*given, *given * h / w};
  } else if (height) {
    if (auto given = svg_length(*height)) return Size{*given * w / h, *given};
  }
  return Size{w, h};
}

}  // namespace

std::optional<Size> read_image_size(std::string_view path) {
  File file(std::fopen(std::string(path).c_str(), "rb"));
  if (!file) return std::nullopt;
  std::FILE* f = file.get();
  // setvbuf has to come before the first read of the stream.
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  unsigned char h[32] = {};
  const std::size_t n = std::fread(h, 1, sizeof h, f);
  const std::string_view head(reinterpret_cast<const char*>(h), n);

  if (n >= 24 && head.starts_with("\x89PNG\r\n\x1a\n") && head.substr(12, 4) == "IHDR")
    return make(be32(h + 16), be32(h + 20));
  if (n >= 10 && (head.starts_with("GIF87a") || head.starts_with("GIF89a"))) return make(le16(h + 6), le16(h + 8));
  if (n >= 26 && head.starts_with("BM")) {
    // A negative height marks rows stored top-down. Widening before the negation keeps the lowest
    // 32-bit value from overflowing.
    const auto height = static_cast<std::int32_t>(le32(h + 22));
    return make(le32(h + 18), height < 0 ? -static_cast<std::int64_t>(height) : height);
  }
  if (n >= 26 && head.starts_with("8BPS")) return make(be32(h + 18), be32(h + 14));
  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return read_jpeg(f);
  if (n >= 30 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
    std::string_view chunk = head.substr(12, 4);
    // The low 14 bits hold the size; the two above them are a scaling hint.
    if (chunk == "VP8 " && h[23] == 0x9d && h[24] == 0x01 && h[25] == 0x2a)
      return make(le16(h + 26) & 0x3fff, le16(h + 28) & 0x3fff);
    if (chunk == "VP8L" && h[20] == 0x2f) {
      // Both sizes are stored less one in 14 bits each, so 640 is held as 639.
      const std::uint32_t bits = le32(h + 21);
      return make((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (chunk == "VP8X") return make(le24(h + 24) + 1, le24(h + 27) + 1);
    return std::nullopt;
  }
  // SVG is text: look for the root element within the first 64 KiB.
  std::string text(head);
  char buffer[8192];
  // The stream stands just past the bytes already in `text`, so reads append without a rewind. The
  // size is tested before a read, so full reads end at 32 + 8 * 8192 = 65568 bytes.
  while (text.size() < 65536) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    if (got == 0) break;
    text.append(buffer, got);
  }
  if (text.find("<svg") == std::string::npos) return std::nullopt;
  return read_svg(text);
}

}  // namespace solvane_graph::image_size
