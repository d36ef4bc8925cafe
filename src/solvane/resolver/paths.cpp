#include "solvane/resolver/paths.h"

#include <cstring>
#include <vector>

namespace solvane_resolver::paths {

namespace {

// An absolute path that is already normal: "/", or "/"-separated names, none empty, "." or "..".
bool is_normal_absolute(std::string_view dir) {
  if (dir.empty() || dir.front() != '/') return false;
  if (dir.size() == 1) return true;
  if (dir.back() == '/') return false;
  // One pass, each separator checking the name it closes: not empty, ".", or "..".
  const char* p = dir.data();
  const std::size_t n = dir.size();
  std::size_t start = 1;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i < n && p[i] != '/') continue;
    const std::size_t length = i - start;
    if (length == 0 || (p[start] == '.' && (length == 1 || (length == 2 && p[start + 1] == '.')))) return false;
    start = i + 1;
  }
  return true;
}

// `is_normal_absolute` of the last directory asked about on this thread: a module's relative
// specifiers come one after another, from one directory.
bool is_normal_absolute_memo(std::string_view dir) {
  static thread_local std::string last;
  static thread_local bool last_normal = false;
  if (dir.size() == last.size() && !dir.empty() && std::memcmp(dir.data(), last.data(), dir.size()) == 0)
    return last_normal;
  last.assign(dir);
  last_normal = is_normal_absolute(dir);
  return last_normal;
}

}  // namespace

std::string normalize_joined(std::string_view dir, std::string_view rel) {
  if (!rel.starts_with('/') && is_normal_absolute_memo(dir)) {
    // The directory is its own result: only the relative part is walked, on the text itself,
    // into a result sized for the longest outcome (every component kept, each with a separator).
    std::string out;
    out.resize_and_overwrite(dir.size() + rel.size() + 1, [&](char* text, std::size_t) {
      std::memcpy(text, dir.data(), dir.size());
      std::size_t size = dir.size();
      const char* at = rel.data();
      const char* const end = at + rel.size();
      for (;;) {
        const void* found = at == end ? nullptr : std::memchr(at, '/', static_cast<std::size_t>(end - at));
        const char* const stop = found ? static_cast<const char*>(found) : end;
        const std::size_t length = static_cast<std::size_t>(stop - at);
        if (length == 0 || (length == 1 && at[0] == '.')) {
        } else if (length == 2 && at[0] == '.' && at[1] == '.') {
          if (size > 1) {
            const std::size_t slash =
                static_cast<std::size_t>(static_cast<const char*>(::memrchr(text, '/', size)) - text);
            size = slash == 0 ? 1 : slash;
          }
        } else {
          if (size > 1) text[size++] = '/';
          std::memcpy(text + size, at, length);
          size += length;
        }
        if (stop == end) break;
        at = stop + 1;
      }
      return size;
    });
    return out;
  }
  // The components kept so far; the vector is reused, so that a join allocates only its result.
  static thread_local std::vector<std::string_view> kept;
  kept.clear();
  bool absolute = false;
  auto walk = [&](std::string_view text) {
    if (!text.empty() && text.front() == '/') {
      kept.clear();
      absolute = true;
    }
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t j = text.find('/', i);
      if (j == std::string_view::npos) j = text.size();
      std::string_view c = text.substr(i, j - i);
      if (c.empty() || c == ".") {
      } else if (c == "..") {
        if (!kept.empty()) kept.pop_back();
      } else {
        kept.push_back(c);
      }
      i = j + 1;
    }
  };
  walk(dir);
  walk(rel);
  std::string out;
  out.reserve(dir.size() + rel.size() + 1);
  if (absolute) out.push_back('/');
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out.push_back('/');
    out.append(kept[k]);
  }
  return out;
}

bool is_component_key(std::string_view path) {
  const std::size_t n = path.size();
  if (n > 1 && path[n - 1] == '/') return false;
  // One pass: no "//", no "/./" and no trailing "/.".
  const char* p = path.data();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (p[i] != '/') continue;
    if (p[i + 1] == '/') return false;
    if (p[i + 1] == '.' && (i + 2 == n || p[i + 2] == '/')) return false;
  }
  return true;
}

std::string component_key(std::string_view path) {
  if (is_component_key(path)) return std::string(path);
  std::string out;
  out.reserve(path.size());
  bool absolute = !path.empty() && path.front() == '/';
  if (absolute) out.push_back('/');
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    // A leading "." of a relative path is a component of its own; elsewhere it is dropped.
    bool keep = !c.empty() && (c != "." || (first && !absolute && i == 0));
    if (keep) {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(c);
    }
    first = false;
    i = j + 1;
  }
  return out;
}

std::optional<std::string> relative_to(std::string_view path, std::string_view dir) {
  std::string p = component_key(path);
  std::string d = component_key(dir);
  if (d.empty()) return p;
  if (!p.starts_with(d)) return std::nullopt;
  std::string_view rest = std::string_view(p).substr(d.size());
  if (!rest.empty()) {
    if (d.back() != '/') {
      if (rest.front() != '/') return std::nullopt;
      rest.remove_prefix(1);
    }
  }
  return std::string(rest);
}

}  // namespace solvane_resolver::paths
