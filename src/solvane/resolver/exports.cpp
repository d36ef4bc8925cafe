#include <algorithm>
#include <boost/json.hpp>

#include "solvane/resolver/package.h"
#include "solvane/resolver/resolver.h"
#include "support/json.h"
#include "support/json_scan.h"

namespace solvane_resolver {
namespace exports {
namespace {

std::string_view view(const boost::json::string& s) { return {s.data(), s.size()}; }

bool accepted(std::string_view key, const std::vector<std::string>& conditions) {
  return key == "default" || std::find(conditions.begin(), conditions.end(), key) != conditions.end();
}

// `resolve_target` as a view into the value.
std::optional<std::string_view> target_of(const boost::json::value& value, const std::vector<std::string>& conditions) {
  if (value.is_string()) return view(value.get_string());
  if (!value.is_array() && !value.is_object()) return std::nullopt;
  // Iterative walk: condition objects and arrays may nest as deep as the document does.
  struct Frame {
    const boost::json::value* v;
    std::size_t next = 0;
  };
  static thread_local std::vector<Frame> stack;
  stack.clear();
  stack.push_back({&value});
  // As in Node, an array element whose target leaves the package is passed over for the next
  // element; when no element gives a usable target, the last such one is the answer, which
  // the caller refuses. Outside arrays a target is the answer whatever it names.
  std::optional<std::string_view> passed_over;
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
    std::string_view target = view(child->get_string());
    if (stays_inside_package(target)) return target;
    // Back to the innermost array that holds this target, which tries its next element.
    auto array = std::find_if(stack.rbegin(), stack.rend(), [](const Frame& fr) { return fr.v->is_array(); });
    if (array == stack.rend()) return target;
    stack.erase(array.base(), stack.end());
    passed_over = target;
  }
  return passed_over;
}

}  // namespace

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// The end of the string literal opening at `at` in checked text.
std::size_t skip_string(std::string_view t, std::size_t at) {
  const char* const end = t.data() + t.size();
  for (std::size_t i = at + 1; i < t.size();) {
    i += support::json::plain_string_run(t.data() + i, end);
    if (i >= t.size()) break;
    if (t[i] == '"') return i + 1;
    i += t[i] == '\\' ? 2 : 1;  // an escape, or a byte of a longer character
  }
  return t.size();
}

// The end of the value beginning at `at` in checked text.
std::size_t skip_value(std::string_view t, std::size_t at) {
  if (at >= t.size()) return t.size();
  if (t[at] == '"') return skip_string(t, at);
  if (t[at] != '{' && t[at] != '[') {
    std::size_t i = at;
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_space(t[i])) ++i;
    return i;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      i = skip_string(t, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return t.size();
}

}  // namespace

Map::Map(std::string_view text) : text_(text) {
  std::size_t i = skip_space(text, 0);
  if (i < text.size() && (text[i] == '"' || text[i] == '[')) whole_ = true;
  if (i < text.size() && text[i] == '{') {
    object_ = true;
    whole_ = true;
    i = skip_space(text, i + 1);
    std::string decoded;
    while (i < text.size() && text[i] == '"') {
      // The key: straight from the text unless it holds escapes.
      const std::size_t key_end = skip_string(text, i);
      std::string_view key = text.substr(i + 1, key_end - i - 2);
      if (key.find('\\') != std::string_view::npos) {
        decoded.clear();
        support::json::read_string_literal(text, i, decoded);
        key = *decoded_keys_.emplace_back(std::make_unique<std::string>(decoded));
      }
      i = skip_space(text, key_end);
      if (i < text.size() && text[i] == ':') ++i;
      i = skip_space(text, i);
      const std::size_t value_end = skip_value(text, i);
      const std::string_view value = text.substr(i, value_end - i);
      auto [at, fresh] = exact_.try_emplace(key, static_cast<std::uint32_t>(members_.size()));
      if (fresh) {
        members_.push_back({key, value});
        if (key.starts_with('.')) whole_ = false;
        if (key.find('*') != std::string_view::npos) patterns_.push_back(at->second);
      } else {
        members_[at->second].value = value;
      }
      i = skip_space(text, value_end);
      if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
    }
  }
  slots_ = std::make_unique<Slot[]>(members_.size() + 1);
}

const boost::json::value& Map::value_of(std::size_t i) const {
  Slot& slot = slots_[i];
  std::call_once(slot.once, [&] {
    // The text was checked with the manifest; should it fail to read all the same, the value
    // stays null and matches nothing.
    if (auto parsed = support::json::parse(i < members_.size() ? members_[i].value : text_))
      slot.value = std::move(*parsed);
  });
  return slot.value;
}

std::optional<MatchView> Map::match(std::string_view subpath, const std::vector<std::string>& conditions) const {
  if (subpath == "." && whole_) {
    if (auto t = target_of(value_of(members_.size()), conditions)) return MatchView{*t, std::nullopt};
    return std::nullopt;
  }
  if (!object_) return std::nullopt;
  if (auto it = exact_.find(subpath); it != exact_.end()) {
    if (auto t = target_of(value_of(it->second), conditions)) return MatchView{*t, std::nullopt};
  }
  const Member* best = nullptr;
  std::uint32_t best_index = 0;
  std::size_t best_prefix = 0, best_suffix = 0;
  for (std::uint32_t index : patterns_) {
    const std::string_view key = members_[index].key;
    const std::size_t star = key.find('*');
    const std::string_view prefix = key.substr(0, star), suffix = key.substr(star + 1);
    if (subpath.size() < prefix.size() + suffix.size() || !subpath.starts_with(prefix) || !subpath.ends_with(suffix))
      continue;
    // A later key wins only when its prefix is longer than the whole current best key.
    if (best && prefix.size() <= best->key.size()) continue;
    best = &members_[index];
    best_index = index;
    best_prefix = prefix.size();
    best_suffix = suffix.size();
  }
  if (!best) return std::nullopt;
  if (auto t = target_of(value_of(best_index), conditions))
    return MatchView{*t, subpath.substr(best_prefix, subpath.size() - best_prefix - best_suffix)};
  return std::nullopt;
}

std::optional<std::string> resolve_target(const boost::json::value& value, const std::vector<std::string>& conditions) {
  if (auto t = target_of(value, conditions)) return std::string(*t);
  return std::nullopt;
}

std::optional<Match> match_subpath(const boost::json::value& value, std::string_view subpath,
                                   const std::vector<std::string>& conditions) {
  const std::string text = support::json::to_compact(value);
  const Map map(text);  // the match views into it
  auto m = map.match(subpath, conditions);
  if (!m) return std::nullopt;
  Match out{std::string(m->target), std::nullopt};
  if (m->matched) out.matched.emplace(*m->matched);
  return out;
}

std::string substitute_pattern(std::string_view target, std::optional<std::string_view> matched) {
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

}  // namespace exports

}  // namespace solvane_resolver
