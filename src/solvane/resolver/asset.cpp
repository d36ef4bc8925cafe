/*
 * Collects the files that hold one asset at different scales. The path is cut into directory, name
 * and type, the plain file is taken as scale 1, and each requested scale is probed beside it. The
 * result keeps files and scales as parallel lists in ascending scale order.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "solvane/resolver/fs.h"
#include "solvane/resolver/paths.h"
#include "solvane/resolver/resolver.h"
#include "support/paths.h"

namespace solvane_resolver::asset {
namespace {

// "name@{number}x": only the last "@" counts; the bytes before the final "x" must be digits or
// "." and read as a decimal number.
bool has_scale_suffix(std::string_view name) {
  auto at = name.rfind('@');
  if (at == std::string_view::npos || at + 1 >= name.size() || name.back() != 'x') return false;
  std::string_view num = name.substr(at + 1, name.size() - at - 2);
  if (num.empty()) return false;
  // Keeps out forms from_chars would accept, such as "inf" or "1e3"; the end-pointer test below
  // rejects "1.2.3".
  if (!std::all_of(num.begin(), num.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return false;
  double value;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  return ec == std::errc() && ptr == num.data() + num.size();
}

std::string scale_text(double scale) {
  // The bound keeps the cast within long long; 2.0 becomes "2", and 1.5 takes the other branch.
  if (std::isfinite(scale) && scale == std::trunc(scale) && std::fabs(scale) < 1e15)
    return fmt::format("{}", static_cast<long long>(scale));
  return fmt::format("{}", scale);
}

}  // namespace

std::optional<AssetResolution> resolve_asset(std::string_view path, const std::vector<double>& scales) {
  auto file = support::paths::file_name(path);
  if (!file) return std::nullopt;
  auto dot = file->rfind('.');
  // A leading dot alone, as in ".png", leaves no name.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view name = file->substr(0, dot), type = file->substr(dot + 1);
  if (has_scale_suffix(name)) return std::nullopt;
  auto dir = support::paths::parent(path);
  if (!dir) return std::nullopt;

  std::vector<std::pair<double, std::string>> found;
  std::string plain = support::paths::join(*dir, fmt::format("{}.{}", name, type));
  if (fs::is_regular_file(plain)) found.emplace_back(1.0, std::move(plain));
  for (double scale : scales) {
    std::string candidate = support::paths::join(*dir, fmt::format("{}@{}x.{}", name, scale_text(scale), type));
    if (!fs::is_regular_file(candidate)) continue;
    // The first file found for a scale wins, so the plain file beats "name@1x" and repeated scales
    // add nothing.
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == scale; })) continue;
    found.emplace_back(scale, std::move(candidate));
  }
  if (found.empty()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  AssetResolution out;
  out.path = std::string(path);
  for (auto& [scale, f] : found) {
    out.files.push_back(std::move(f));
    out.scales.push_back(scale);
  }
  out.name = std::string(name);
  out.type = std::string(type);
  return out;
}

}  // namespace solvane_resolver::asset
