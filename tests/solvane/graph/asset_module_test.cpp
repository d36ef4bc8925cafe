/*
 * Builds tiny image files byte by byte, checks the width and height read from them, then compares
 * the JavaScript module text generated for an asset with the exact expected string. The PNG
 * builder serves both halves: the sizes it encodes come back from the reader, and in the generated
 * text they appear divided by an asset scale. Files live in a temporary directory that also acts
 * as the project root, so the expected locations are paths relative to it.
 */
#include "solvane/graph/asset_module.h"

#include <gtest/gtest.h>

#include "solvane/graph/image_size.h"
#include "support/digest.h"
#include "testlib/testlib.h"

namespace solvane_graph::asset_module {
namespace {

// Big-endian, as PNG stores its lengths and sizes; the casts keep the low eight bits of each shift
// and avoid a narrowing error in the braces.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

// Just the signature and the start of the IHDR chunk, 29 bytes with no checksum or pixel data.
// Width sits at offset 16 and height at 20.
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string(5, '\0');
}

TEST(ImageSize, Formats) {
  testlib::TempDir dir;
  using image_size::read_image_size;
  using image_size::Size;
  EXPECT_EQ(read_image_size(dir.write("a.png", png(48, 30))), (Size{48, 30}));
  EXPECT_EQ(read_image_size(dir.write("a.gif", "GIF89a" + le16(7) + le16(9) + std::string(20, '\0'))), (Size{7, 9}));
  // A negative BMP height marks rows stored top-down, so -6 must be read as 6.
  EXPECT_EQ(read_image_size(dir.write("a.bmp", "BM" + std::string(16, '\0') + le32(5) +
                                                   le32(static_cast<std::uint32_t>(-6)) + std::string(8, '\0'))),
            (Size{5, 6}));
  // JPEG: an APP0 segment, then SOF0 with height 20, width 10.
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string("\x00\x10", 2) + std::string(14, 'j') +
                     std::string("\xFF\xC0\x00\x11\x08\x00\x14\x00\x0A", 9) + std::string(20, '\0');
  // The APP0 length 0x0010 counts its own two bytes, hence 14 bytes of filler; a reader that skips
  // 16 more would miss the SOF0 marker.
  EXPECT_EQ(read_image_size(dir.write("a.jpg", jpeg)), (Size{10, 20}));
  std::string vp8x =
      "RIFF" + le32(30) + "WEBPVP8X" + le32(10) + std::string(4, '\0') + std::string("\x63\x00\x00\xC7\x00\x00", 6);
  // VP8X stores each dimension minus one in 24 little-endian bits: 0x63 is 99, giving 100, and
  // 0xC7 is 199, giving 200.
  EXPECT_EQ(read_image_size(dir.write("a.webp", vp8x)), (Size{100, 200}));
  EXPECT_EQ(
      read_image_size(dir.write("a.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"x\" width=\"24px\" height='12'>")),
      (Size{24, 12}));
  EXPECT_EQ(read_image_size(dir.write("b.svg", "<svg viewBox=\"0 0 30 15\"></svg>")), (Size{30, 15}));
  // Percentages give no pixel size, and with no viewBox to fall back on the result is empty.
  EXPECT_EQ(read_image_size(dir.write("c.svg", "<svg width=\"100%\" height=\"100%\"></svg>")), std::nullopt);
  EXPECT_EQ(read_image_size(dir.write("d.png", "\x89PNG")), std::nullopt);
  EXPECT_EQ(read_image_size(dir / "missing.png"), std::nullopt);
}

solvane_resolver::AssetResolution asset(std::vector<std::string> files, std::vector<double> scales, std::string path,
                                        std::string name, std::string type) {
  return {std::move(path), std::move(files), std::move(scales), std::move(name), std::move(type)};
}

TEST(AssetModule, Texts) {
  testlib::TempDir dir;
  const std::string p = dir.path();
  const std::string x2 = dir.write("img/logo@2x.png", png(48, 48));
  const std::string x3 = dir.write("img/logo@3x.png", png(100, 100));
  const std::string reg = "@zoruz-native/assets-registry/registry";

  auto two = asset({x2, x3}, {2, 3}, p + "/img/logo.png", "logo", "png");
  EXPECT_EQ(
      generate(two, 0, p, "/assets", reg),
      "module.exports = { uri: \"/assets/img/logo.png\", width: 24, height: 24, toString() { return this.uri } };");
  // The hash is the MD5 of all variants' bytes joined in the order of the file list.
  const std::string hash = support::Md5::hex(testlib::read_file(x2) + testlib::read_file(x3));
  EXPECT_EQ(generate(two, 1, p, "/assets/", reg),
            "module.exports = require(\"@zoruz-native/assets-registry/registry\").registerAsset("
            "{\"__packager_asset\":true,\"httpServerLocation\":\"/assets/img\",\"width\":24,\"height\":24,"
            "\"scales\":[2,3],\"hash\":\"" +
                hash + "\",\"name\":\"logo\",\"type\":\"png\"});");

  // With only the @3x file, the 100 pixel width is divided by 3 and printed with enough digits to
  // round-trip.
  auto three = asset({x3}, {3}, p + "/img/logo.png", "logo", "png");
  EXPECT_NE(generate(three, 2, p, "/assets", reg).find("\"width\":33.333333333333336"), std::string::npos);

  // In the server root: the prefix exactly as configured; outside it: ".." segments.
  const std::string top = dir.write("top.ttf", "font");
  // One file with three scales: the scales are printed as given, and a font yields no width or
  // height.
  auto font = asset({top}, {1, 1.5, 2}, p + "/top.ttf", "top", "ttf");
  std::string font_text = generate(font, 1, p, "/assets/", reg);
  EXPECT_NE(font_text.find("\"httpServerLocation\":\"/assets/\",\"scales\":[1,1.5,2]"), std::string::npos) << font_text;
  EXPECT_EQ(font_text.find("width"), std::string::npos);
  EXPECT_EQ(generate(font, 0, p + "/sub", "/assets", reg), "module.exports = \"/assets/../top.ttf\";");

  const std::string odd = dir.write("q\"\\/x.svg", "not an image");
  auto svg = asset({odd}, {1}, odd, "x", "svg");
  // Without a readable size the export is a plain string, in which the quote and backslash of the
  // directory name must be escaped.
  EXPECT_EQ(generate(svg, 0, p, "/assets", reg), "module.exports = \"/assets/q\\\"\\\\/x.svg\";");

  // Equal bytes, equal hash; any change of a variant changes it.
  const std::string a = dir.write("a/i.png", png(1, 1));
  const std::string b = dir.write("b/i.png", png(1, 1));
  auto hash_of = [&](const std::string& f) {
    std::string t = generate(asset({f}, {1}, f, "i", "png"), 1, p, "/assets", reg);
    // 42 characters cover the key and colon (7), the quoted 32-digit hash (34) and the comma after
    // it, so the differing locations of the two files stay out of the comparison.
    return t.substr(t.find("\"hash\":"), 42);
  };
  EXPECT_EQ(hash_of(a), hash_of(b));
  testlib::write_file(b, png(1, 2));
  EXPECT_NE(hash_of(a), hash_of(b));
}

TEST(AssetModule, NumberText) {
  EXPECT_EQ(number_text(2.0), "2");
  EXPECT_EQ(number_text(-3.0), "-3");
  EXPECT_EQ(number_text(1.5), "1.5");
  EXPECT_EQ(number_text(0.5), "0.5");
  // JavaScript itself would print 1e-7 here; this function writes plain decimals without an
  // exponent, at the large end too.
  EXPECT_EQ(number_text(1e-7), "0.0000001");
  EXPECT_EQ(number_text(1.5e21), "1500000000000000000000");
}

}  // namespace
}  // namespace solvane_graph::asset_module
