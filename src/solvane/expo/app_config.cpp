// Picks the keys solvane reads out of the Expo app config text.
#include "solvane/expo/app_config.h"

#include "support/json.h"
#include "support/paths.h"

namespace solvane_expo::detail {

namespace json = support::json;

namespace {

// The config object: the `expo` member when the parsed value is an object that has one.
const json::Object* config_object(const json::Value& value) {
  const json::Value* config = &value;
  if (const auto* top = value.if_object()) {
    if (const auto* expo = top->if_contains("expo")) config = expo;
  }
  return config->if_object();
}

const json::Object* experiments(const json::Object* config) {
  if (config == nullptr) return nullptr;
  const auto* value = config->if_contains("experiments");
  return value != nullptr ? value->if_object() : nullptr;
}

}  // namespace

bool experiments_zoruz_compiler(std::string_view config_text) {
  const auto parsed = support::json::parse(config_text);
  if (!parsed) return false;
  const auto* exp = experiments(config_object(*parsed));
  if (exp == nullptr) return false;
  const auto* flag = exp->if_contains("zoruzCompiler");
  return flag != nullptr && flag->is_bool() && flag->get_bool();
}

std::string base_url(std::string_view config_text) {
  const auto parsed = support::json::parse(config_text);
  if (!parsed) return {};
  const auto* exp = experiments(config_object(*parsed));
  if (exp == nullptr) return {};
  const auto* url = exp->if_contains("baseUrl");
  if (url == nullptr || !url->is_string()) return {};
  std::string_view text = json::view(url->get_string());
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> router_plugin_root(std::string_view config_text, std::string_view project_root) {
  const auto parsed = support::json::parse(config_text);
  if (!parsed) return std::nullopt;
  const auto* config = config_object(*parsed);
  if (config == nullptr) return std::nullopt;
  const auto* plugins = config->if_contains("plugins");
  if (plugins == nullptr || !plugins->is_array()) return std::nullopt;
  for (const auto& entry : plugins->get_array()) {
    const auto* items = entry.if_array();
    if (items == nullptr || items->empty()) continue;
    const auto* name = items->front().if_string();
    if (name == nullptr || json::view(*name) != "expo-router") continue;
    // The first expo-router entry with options decides, usable or not.
    if (items->size() < 2) return std::nullopt;
    const auto* options = (*items)[1].if_object();
    if (options == nullptr) return std::nullopt;
    const auto* root = options->if_contains("root");
    if (root == nullptr || !root->is_string()) return std::nullopt;
    const std::string_view text = support::json::view(root->get_string());
    if (text.starts_with('/')) return std::string(text);
    // An empty root still gets the separator: the project root followed by "/".
    return support::paths::join(project_root, text);
  }
  return std::nullopt;
}

}  // namespace solvane_expo::detail
