/*
 * Turns the text after "?" into a BundleQuery and a platform into its name. The names are the very
 * words the parser accepts, so a platform written into a launch URL reads back as the same one.
 */
#include "solvane/server/query.h"

namespace solvane_server::query {

std::string_view platform_name(solvane_graph::Platform platform) {
  switch (platform) {
    case solvane_graph::Platform::Ios:
      return "ios";
    case solvane_graph::Platform::Android:
      return "android";
    case solvane_graph::Platform::Web:
      break;
  }
  return "web";
}

BundleQuery BundleQuery::parse(std::string_view raw) {
  BundleQuery query;
  auto on = [](std::string_view v) { return v == "1" || v == "true"; };
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    // `raw` moves on before the piece is looked at, so the `continue` for an empty piece, as in
    // "a=1&&b=2", cannot loop forever.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "dev") {
      // Only "0" and "false" turn dev off, so "dev=" leaves it on, while "minify=" is off.
      query.dev = !(value == "0" || value == "false");
    } else if (key == "minify") {
      query.minify = on(value);
    } else if (key == "hot") {
      query.hot = on(value);
    } else if (key == "transform.bytecode") {
      query.bytecode = on(value);
    } else if (key == "platform") {
      // An unknown name clears an earlier one: "platform=ios&platform=tv" ends with no platform.
      if (value == "web")
        query.platform = solvane_graph::Platform::Web;
      else if (value == "ios")
        query.platform = solvane_graph::Platform::Ios;
      else if (value == "android")
        query.platform = solvane_graph::Platform::Android;
      else
        query.platform.reset();
    }
  }
  return query;
}

}  // namespace solvane_server::query
