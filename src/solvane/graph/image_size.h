#pragma once
// Pixel sizes read from image headers: PNG, JPEG, GIF, WebP, BMP, PSD and SVG.
#include <cstdint>
#include <optional>
#include <string_view>

namespace solvane_graph::image_size {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// The size of the image file at `path`, or none when it cannot be read or its format is not
// known. Reads through an 8 KiB buffer and only as far as the header needs.
std::optional<Size> read_image_size(std::string_view path);

}  // namespace solvane_graph::image_size
