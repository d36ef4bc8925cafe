/*
 * Builds the JavaScript source that stands in for an asset when a module imports it. The asset's
 * place below the server root becomes a URL location, and for image types the pixel size is read
 * from the first file and scaled. Web then gets a plain URL or an object around it, while the
 * other platforms get a registry call that also carries the scales and a content hash. Strings and
 * numbers go through the two public text helpers, so the result is valid JavaScript.
 */
#include "solvane/graph/asset_module.h"

#include <cmath>
#include <optional>

#include "solvane/graph/context_walk.h"
#include "solvane/graph/image_size.h"
#include "solvane/graph/switches.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/json_text.h"

namespace solvane_graph::asset_module {
namespace {

// The comparison is exact, so "PNG" in capitals is not an image type here and gets no size.
bool is_image_type(std::string_view type) {
  static constexpr std::string_view types[] = {"png", "jpg", "jpeg", "bmp", "gif", "psd", "svg", "webp", "tiff", "ktx"};
  for (std::string_view t : types)
    if (t == type) return true;
  return false;
}

// Rewrites JavaScript's exponent form ("1.5e-7", "1e+21") in positional notation.
std::string positional(std::string text) {
  std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  // std::stoi accepts the sign in both "-7" and "+21".
  const int exponent = std::stoi(text.substr(e + 1));
  bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  std::size_t dot = mantissa.find('.');
  std::string digits = mantissa;
  int int_len = static_cast<int>(mantissa.size());
  if (dot != std::string::npos) {
    digits.erase(dot, 1);
    int_len = static_cast<int>(dot);
  }
  // The decimal point's place counted in digits from the left. "1.5e-7" has digits "15" and point
  // 1 - 7 = -6, which gives "0." then six zeros then "15". "1e+21" has point 22 and gets 21 zeros
  // appended. "1.234e+2" has point 3 and becomes "123.4".
  int point = int_len + exponent;
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string json_string(std::string_view text) { return support::json::to_json_string(text); }

std::string number_text(double value) {
  // The bound keeps the cast within the 64-bit range. Negative zero also takes this path and
  // prints as "0".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<std::int64_t>(value));
  std::string out;
  support::json::write_number(out, value);
  return positional(std::move(out));
}

std::string generate(const solvane_resolver::AssetResolution& asset, std::uint8_t platform,
                     std::string_view server_root, std::string_view url_prefix, std::string_view registry_specifier) {
  const std::string rel = context_walk::relative_path(server_root, asset.path);
  std::string dir;
  // "img/icons/a.png" gives "img/icons", and a file directly in the root gives ".".
  if (std::size_t slash = rel.rfind('/'); slash == std::string::npos)
    dir = ".";
  else if (slash == 0)
    dir = "/";
  else
    dir = rel.substr(0, slash);
  std::string location;
  if (!rel.starts_with("..") && dir == ".") {
    location = std::string(url_prefix);
  } else {
    std::string_view prefix = url_prefix;
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    // Trailing slashes are cut first so that the join has exactly one: "/assets/" and "img" give
    // "/assets/img". An asset outside the root keeps its ".." segments.
    location = std::string(prefix) + "/" + dir;
  }
  const std::string extension = asset.type.empty() ? std::string() : "." + asset.type;

  std::optional<image_size::Size> size;
  if (is_image_type(asset.type) && !asset.files.empty()) {
    if (auto pixels = image_size::read_image_size(asset.files.front())) {
      // Sizes are given in layout units: a 200x100 file whose scale is 2 is reported as 100x50.
      // This relies on files and scales being in the same order.
      const double scale = asset.scales.empty() ? 1.0 : asset.scales.front();
      size = image_size::Size{pixels->width / scale, pixels->height / scale};
    }
  }

  if (platform == 0) {
    const std::string uri = location + "/" + asset.name + extension;
    // The toString member lets the object still be used where a plain URL string is expected.
    if (size)
      return "module.exports = { uri: " + json_string(uri) + ", width: " + number_text(size->width) +
             ", height: " + number_text(size->height) + ", toString() { return this.uri } };";
    return "module.exports = " + json_string(uri) + ";";
  }

  // One hash covers the contents of the files in list order, so a change to one scale variant
  // changes the hash of the asset.
  support::Md5 md5;
  for (const std::string& file : asset.files)
    if (auto bytes = support::files::read_file(file)) md5.update(*bytes);
  const auto digest = md5.finish();

  std::string object = "{\"__packager_asset\":true,\"httpServerLocation\":" + json_string(location);
  if (size) object += ",\"width\":" + number_text(size->width) + ",\"height\":" + number_text(size->height);
  object += ",\"scales\":[";
  for (std::size_t i = 0; i < asset.scales.size(); ++i) {
    if (i > 0) object += ',';
    object += number_text(asset.scales[i]);
  }
  object += "],\"hash\":" + json_string(encode_hex(digest)) + ",\"name\":" + json_string(asset.name) +
            ",\"type\":" + json_string(asset.type) + "}";
  return "module.exports = require(" + json_string(registry_specifier) + ").registerAsset(" + object + ");";
}

}  // namespace solvane_graph::asset_module
