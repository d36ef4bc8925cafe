/*
 * Builds the default resolver settings for native and web targets and lays overrides on top of
 * them. Both factories start from common and then set what differs: source extensions, conditions,
 * aliases and the native preference. An overlay changes an already built config in place.
 */
#include "solvane/resolver/resolver.h"

namespace solvane_resolver {
namespace {

ResolverConfig common() {
  ResolverConfig c;
  c.main_fields = {"zoruz-native", "browser", "main"};
  c.asset_exts = {"bmp", "gif",  "jpg",  "jpeg", "png",  "psd", "svg",  "webp", "xml", "m4v",
                  "mov", "mp4",  "mpeg", "mpg",  "webm", "aac", "aiff", "caf",  "m4a", "mp3",
                  "wav", "html", "pdf",  "yaml", "yml",  "otf", "ttf",  "zip"};
  c.asset_scales = {1.0, 1.5, 2.0, 3.0, 4.0};
  c.asset_url_prefix = "/assets";
  c.server_externals = {"zoruz-dom/server", "debug"};
  c.singleton_packages = {"zoruz",
                          "zoruz-native",
                          "zoruz-native-safe-area-context",
                          "zoruz-native-screens",
                          "zoruz-native-gesture-handler",
                          "zoruz-native-reanimated",
                          "zoruz-native-worklets",
                          "@zoruz-native-masked-view/masked-view"};
  c.cjs_only_packages = {"@babel/runtime"};
  c.canonicalize_paths = true;
  c.server_build = false;
  return c;
}

}  // namespace

ResolverConfig ResolverConfig::expo_native() {
  ResolverConfig c = common();
  c.source_exts = {"ts", "tsx", "js", "jsx", "json"};
  // Exports matching only tests membership in this list, so the key order in a package's own
  // exports decides which condition wins, not the order here.
  c.conditions = {"zoruz-native", "import", "default"};
  c.prefer_native = true;
  return c;
}

ResolverConfig ResolverConfig::expo_web() {
  ResolverConfig c = common();
  c.source_exts = {"mjs", "ts", "tsx", "js", "jsx", "json", "wasm"};
  c.conditions = {"browser", "import", "default"};
  c.aliases = {{"zoruz-native", "zoruz-native-web"}};
  c.prefer_native = false;
  return c;
}

// The three optional lists replace the defaults whole, even when empty, so an overlay must repeat
// any default it wants to keep. The other lists are appended after existing entries, so applying
// one overlay twice duplicates them.
void ResolverConfig::apply_overlay(const ResolverOverlay& overlay) {
  if (overlay.source_exts) source_exts = *overlay.source_exts;
  if (overlay.asset_exts) asset_exts = *overlay.asset_exts;
  if (overlay.main_fields) main_fields = *overlay.main_fields;
  node_modules_paths.insert(node_modules_paths.end(), overlay.node_modules_paths.begin(),
                            overlay.node_modules_paths.end());
  extra_node_modules.insert(extra_node_modules.end(), overlay.extra_node_modules.begin(),
                            overlay.extra_node_modules.end());
  for (const auto& source : overlay.block_list) {
    // A source that does not compile adds no entry, and the remaining ones are still processed.
    if (auto p = BlockPattern::compile(source)) block_list.push_back(std::move(*p));
  }
}

}  // namespace solvane_resolver
