/*
 * Answers lexical questions about path text and wraps the POSIX calls that query the file system.
 * The lexical half works on views into the caller's text, so what it returns lives only as long as
 * that text. Components walks a path forwards and equal() compares two such walks, while
 * split_last() works from the end and backs parent() and file_name() whenever their quick scans do
 * not apply. The system half copies each path it is given into a terminated string and reports
 * failure as an errno-based Error or as plain false.
 */
#include "support/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/unicode.h"

namespace support::paths {

// Root and leading "." are tested only on the first call; later calls resume at pos_. "/a//./b/"
// gives "/", "a", "b", then none.
std::optional<Component> Components::next() {
  if (!started_) {
    started_ = true;
    if (!path_.empty() && path_[0] == '/') {
      pos_ = 1;
      return Component{ComponentKind::root, path_.substr(0, 1)};
    }
    // A leading "." is kept (only as the first component).
    if (path_ == "." || path_.starts_with("./")) {
      pos_ = 1;
      return Component{ComponentKind::cur_dir, path_.substr(0, 1)};
    }
  }
  while (pos_ < path_.size()) {
    while (pos_ < path_.size() && path_[pos_] == '/') ++pos_;
    // Only separators were left, so a trailing "/" yields no empty component.
    if (pos_ >= path_.size()) break;
    std::size_t end = path_.find('/', pos_);
    if (end == std::string_view::npos) end = path_.size();
    std::string_view part = path_.substr(pos_, end - pos_);
    pos_ = end;
    // A "." past the start is dropped, which makes "a/./b" equal to "a/b", while "./a" still
    // differs from "a".
    if (part == ".") continue;
    if (part == "..") return Component{ComponentKind::parent_dir, part};
    return Component{ComponentKind::normal, part};
  }
  return std::nullopt;
}

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  Components it(path);
  while (auto c = it.next()) out.push_back(*c);
  return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

// Purely textual: ".." is compared as a component and not resolved, so "a/../b" differs from "b".
bool equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Components x(a), y(b);
  while (true) {
    auto cx = x.next();
    auto cy = y.next();
    // When either walk ends, the paths are equal only if both ended together; a mere prefix is not
    // equal.
    if (!cx || !cy) return !cx && !cy;
    if (cx->kind != cy->kind || cx->text != cy->text) return false;
  }
}

namespace {

// The last component and where it starts, with the text before it trimmed of separators.
struct LastSplit {
  Component last;
  std::string_view rest;
};

// Removes trailing separators and trailing "." components; a lone "/" stays.
std::string_view trim_trailing(std::string_view p) {
  while (true) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.size() >= 2 && p.ends_with("/.")) {
      // Drops just the dot and leaves the slash to the next pass, so "a/." becomes "a" but "/."
      // becomes "/" and not empty.
      p.remove_suffix(1);
      continue;
    }
    break;
  }
  return p;
}

std::optional<LastSplit> split_last(std::string_view path) {
  // Trailing separators and trailing "." components (not a leading one) are ignored.
  std::string_view p = trim_trailing(path);
  // Trimming keeps at least one character of a non-empty path, so this is only the empty path.
  if (p.empty()) return std::nullopt;
  if (p == "/") return LastSplit{{ComponentKind::root, p}, {}};
  std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The slash stays in the text to be trimmed, so that "/a" leaves "/" rather than an empty view.
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1);
  // The text before the last component, trimmed the same way; a root stays "/".
  rest = trim_trailing(rest);
  ComponentKind kind = ComponentKind::normal;
  if (name == "..") {
    kind = ComponentKind::parent_dir;
  } else if (name == ".") {
    // Only possible as the whole path (a leading ".").
    kind = ComponentKind::cur_dir;
  }
  return LastSplit{{kind, name}, rest};
}

}  // namespace

std::optional<std::string_view> parent(std::string_view path) {
  // The common case: a path ending in a name that is not "." or "..", after a single separator
  // that follows a name which is not either.
  const std::size_t n = path.size();
  if (n > 1 && path[n - 1] != '/' && path[n - 1] != '.') {
    if (const void* at = ::memrchr(path.data(), '/', n)) {
      const std::size_t slash = static_cast<std::size_t>(static_cast<const char*>(at) - path.data());
      if (slash == 0) return path.substr(0, 1);
      // A "/" or "." before the slash may need trimming, as in "a//b" or "a/./b", so those go to
      // split_last(). "a./b" goes there too and still gives "a.".
      if (path[slash - 1] != '/' && path[slash - 1] != '.') return path.substr(0, slash);
    }
  }
  auto split = split_last(path);
  if (!split || split->last.kind == ComponentKind::root) return std::nullopt;
  return split->rest;
}

std::optional<std::string_view> file_name(std::string_view path) {
  // The common case: a path ending in a name that is not "." or "..".
  if (!path.empty() && path.back() != '/' && path.back() != '.') {
    const void* at = ::memrchr(path.data(), '/', path.size());
    return at ? path.substr(static_cast<std::size_t>(static_cast<const char*>(at) - path.data()) + 1) : path;
  }
  auto split = split_last(path);
  if (!split || split->last.kind != ComponentKind::normal) return std::nullopt;
  return split->last.text;
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // The last dot decides: "a.tar.gz" has the stem "a.tar" and the extension "gz". A dot at index 0
  // marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// `rel` must not view the buffer of `base`, because appending the separator can reallocate it. An
// empty `rel` still adds the separator: "a" becomes "a/".
void push(std::string& base, std::string_view rel) {
  if (is_absolute(rel)) {
    base.assign(rel);
    return;
  }
  if (!base.empty() && base.back() != '/') base.push_back('/');
  base.append(rel);
}

std::string join(std::string_view base, std::string_view rel) {
  std::string out;
  // An absolute `rel` replaces the base anyway, so the base is copied only when it will be kept.
  if (!is_absolute(rel)) {
    out.reserve(base.size() + 1 + rel.size());
    out.assign(base);
  }
  push(out, rel);
  return out;
}

// Returns the stored path and works out the following one in advance. "a/b" gives "a/b", "a", "",
// then none; "/a" gives "/a", "/", then none.
std::optional<std::string_view> Ancestors::next() {
  if (!next_) return std::nullopt;
  std::string_view current = *next_;
  auto p = parent(current);
  // parent() always returns a strictly shorter text; the check guards the termination anyway.
  next_ = (p && p->size() < current.size()) ? p : std::nullopt;
  return current;
}

std::expected<std::string, Error> canonicalize(std::string_view path) {
  std::string p(path);
  // With a null buffer realpath allocates the result, which must be released with free once
  // copied.
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return std::unexpected(Error::from_errno(errno));
  std::string out(real);
  std::free(real);
  if (!unicode::is_valid_utf8(out)) return std::unexpected(Error("path is not valid UTF-8"));
  return out;
}

std::string canonicalize_or_keep(std::string_view path) {
  auto c = canonicalize(path);
  return c ? std::move(*c) : std::string(path);
}

bool is_utf8(std::string_view path) { return unicode::is_valid_utf8(path); }

namespace {
// On failure metadata() reads the errno left by the stat call, so nothing that may change it
// belongs after that call.
bool stat_path(std::string_view path, struct stat& st, bool follow = true) {
  std::string p(path);
  return (follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) == 0;
}
}  // namespace

bool exists(std::string_view path) {
  struct stat st;
  // Links are followed, so a dangling link counts as absent, as does a path whose lookup fails for
  // any other reason.
  return stat_path(path, st);
}

bool is_dir(std::string_view path) {
  struct stat st;
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_file(std::string_view path) {
  struct stat st;
  return stat_path(path, st) && S_ISREG(st.st_mode);
}

std::expected<Metadata, Error> metadata(std::string_view path, bool follow) {
  struct stat st;
  if (!stat_path(path, st, follow)) return std::unexpected(Error::from_errno(errno));
  Metadata m;
  m.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    // Seconds times 10^9 can exceed 64 bits, so the sum is made in 128 bits and a result that does
    // not fit becomes 0. 2 s and 5 ns give 2000000005.
    unsigned __int128 ns =
        static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
    m.mtime_ns = ns > UINT64_MAX ? 0 : static_cast<std::uint64_t>(ns);
  }
  m.mode = st.st_mode;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_file = S_ISREG(st.st_mode);
  // Can be true only with `follow` false, since stat reports the link's target.
  m.is_symlink = S_ISLNK(st.st_mode);
  return m;
}

std::expected<std::string, Error> current_dir() {
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it is doubled and the call repeated; other errors
    // are final.
    if (errno != ERANGE) return std::unexpected(Error::from_errno(errno));
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::expected<std::string, Error> executable_path() {
  std::string buffer(PATH_MAX, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(Error::from_errno(errno));
    // readlink neither terminates the text nor reports truncation. A completely filled buffer may
    // hold a cut path, so only a shorter result is accepted.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::vector<std::string>, Error> list_dir(std::string_view path) {
  std::string p(path);
  DIR* d = ::opendir(p.c_str());
  if (d == nullptr) return std::unexpected(Error::from_errno(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on error; only errno tells them apart, so it must
  // start at 0.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may overwrite errno. Names read before an error are discarded.
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(Error::from_errno(err));
  return names;
}

}  // namespace support::paths
