#include <algorithm>
#include <boost/json.hpp>

#include "solvane/resolver/package.h"
#include "solvane/resolver/resolver.h"

namespace solvane_resolver::exports {
namespace {

std::string_view view(const boost::json::string& s) { return {s.data(), s.size()}; }

bool accepted(std::string_view key, const std::vector<std::string>& conditions) {
  return key == "default" || std::find(conditions.begin(), conditions.end(), key) != conditions.end();
}

}  // namespace

std::optional<std::string> resolve_target(const boost::json::value& value, const std::vector<std::string>& conditions) {
  if (value.is_string()) return std::string(view(value.get_string()));
  if (!value.is_array() && !value.is_object()) return std::nullopt;
  // Iterative walk: condition objects and arrays may nest as deep as the document does.
  struct Frame {
    const boost::json::value* v;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{&value}};
  // As in Node, an array element whose target leaves the package is passed over for the next
  // element; when no element gives a usable target, the last such one is the answer, which
  // the caller refuses. Outside arrays a target is the answer whatever it names.
  std::optional<std::string> passed_over;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const boost::json::value* child = nullptr;
    if (f.v->is_array()) {
      const auto& a = f.v->get_array();
      if (f.next < a.size()) child = &a[f.next++];
    } else {
      const auto& o = f.v->get_object();
      while (f.next < o.size()) {
        const auto& kv = *(o.begin() + f.next++);
        if (accepted(std::string_view(kv.key().data(), kv.key().size()), conditions)) {
          child = &kv.value();
          break;
        }
      }
    }
    if (!child) {
      stack.pop_back();
      continue;
    }
    if (child->is_array() || child->is_object()) {
      stack.push_back({child});
      continue;
    }
    if (!child->is_string()) continue;
    std::string target(view(child->get_string()));
    if (stays_inside_package(target)) return target;
    // Back to the innermost array that holds this target, which tries its next element.
    auto array = std::find_if(stack.rbegin(), stack.rend(), [](const Frame& fr) { return fr.v->is_array(); });
    if (array == stack.rend()) return target;
    stack.erase(array.base(), stack.end());
    passed_over = std::move(target);
  }
  return passed_over;
}

std::optional<Match> match_subpath(const boost::json::value& value, std::string_view subpath,
                                   const std::vector<std::string>& conditions) {
  if (value.is_string() || value.is_array()) {
    if (subpath != ".") return std::nullopt;
    if (auto t = resolve_target(value, conditions)) return Match{std::move(*t), std::nullopt};
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto& obj = value.get_object();
  if (subpath == ".") {
    bool sugar = std::none_of(obj.begin(), obj.end(), [](const auto& kv) { return kv.key().starts_with('.'); });
    if (sugar) {
      if (auto t = resolve_target(value, conditions)) return Match{std::move(*t), std::nullopt};
      return std::nullopt;
    }
  }
  if (auto it = obj.find(subpath); it != obj.end()) {
    if (auto t = resolve_target(it->value(), conditions)) return Match{std::move(*t), std::nullopt};
  }
  const boost::json::key_value_pair* best = nullptr;
  std::string_view best_matched;
  for (const auto& kv : obj) {
    std::string_view key(kv.key().data(), kv.key().size());
    auto star = key.find('*');
    if (star == std::string_view::npos) continue;
    std::string_view prefix = key.substr(0, star), suffix = key.substr(star + 1);
    if (subpath.size() < prefix.size() + suffix.size() || !subpath.starts_with(prefix) || !subpath.ends_with(suffix))
      continue;
    // A later key wins only when its prefix is longer than the whole current best key.
    if (best && prefix.size() <= best->key().size()) continue;
    best = &kv;
    best_matched = subpath.substr(prefix.size(), subpath.size() - prefix.size() - suffix.size());
  }
  if (!best) return std::nullopt;
  if (auto t = resolve_target(best->value(), conditions)) return Match{std::move(*t), std::string(best_matched)};
  return std::nullopt;
}

std::string substitute_pattern(std::string_view target, const std::optional<std::string>& matched) {
  if (!matched) return std::string(target);
  std::string out;
  out.reserve(target.size() + matched->size());
  for (char c : target) {
    if (c == '*')
      out.append(*matched);
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace solvane_resolver::exports
