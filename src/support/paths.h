#pragma once
// Paths as UTF-8 (or raw byte) text with "/" separators. The lexical functions follow one fixed
// model of a path's components: repeated separators collapse, a trailing separator is ignored,
// "." is kept only as the first component, a leading "/" is the root component.
//   parent("/") and parent("") are none; parent("a") is ""; parent("/a") is "/"; parent("a/b/")
//   is "a". join(base, rel) gives rel when rel is absolute, else base + "/" + rel (no "/" added
//   when base is empty or already ends with one); nothing is normalised.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support::paths {

enum class ComponentKind : std::uint8_t { root, cur_dir, parent_dir, normal };

struct Component {
  ComponentKind kind;
  std::string_view text;  // "/" for the root, "." / ".." / the name otherwise
  bool operator==(const Component&) const = default;
};

// Forward iteration over the components of a path (no allocation).
class Components {
 public:
  explicit Components(std::string_view path) : path_(path) {}
  std::optional<Component> next();

 private:
  std::string_view path_;
  std::size_t pos_ = 0;
  bool started_ = false;
};
std::vector<Component> components(std::string_view path);

bool is_absolute(std::string_view path);
// Equal as paths: byte-equal, or the same components.
bool equal(std::string_view a, std::string_view b);

// The path without its last component (trailing separators removed); none for "", "/" and a
// path that is only a root. The last component may be a name, "." or "..".
std::optional<std::string_view> parent(std::string_view path);
// The last component when it is a name (none for "..", "/", "").
std::optional<std::string_view> file_name(std::string_view path);
// The file name without its last extension (".bashrc" is all stem).
std::optional<std::string_view> file_stem(std::string_view path);
// The text after the file name's last "." (none without a dot or for ".bashrc"; "" for "a.").
std::optional<std::string_view> extension(std::string_view path);

std::string join(std::string_view base, std::string_view rel);
void push(std::string& base, std::string_view rel);  // join in place

// The path itself, then each parent in turn until there is none. Always terminates: every step
// strictly shortens the text.
class Ancestors {
 public:
  explicit Ancestors(std::string_view path) : next_(path) {}
  std::optional<std::string_view> next();

 private:
  std::optional<std::string_view> next_;
};

// The real absolute path (symbolic links and "." / ".." resolved), which must exist and be
// valid UTF-8.
std::expected<std::string, Error> canonicalize(std::string_view path);
// canonicalize, or `path` unchanged on any failure.
std::string canonicalize_or_keep(std::string_view path);

bool is_utf8(std::string_view path);

// File-system queries, following symbolic links unless `follow` is false.
bool exists(std::string_view path);
bool is_dir(std::string_view path);
bool is_file(std::string_view path);

struct Metadata {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // nanoseconds since the epoch from st_mtim; 0 before the epoch
  std::uint32_t mode = 0;      // st_mode
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
};
std::expected<Metadata, Error> metadata(std::string_view path, bool follow = true);

std::expected<std::string, Error> current_dir();
// The path of the running executable (/proc/self/exe).
std::expected<std::string, Error> executable_path();

// Names in a directory (without "." and ".."), in the order the file system gives them; callers
// that expose the order sort it.
std::expected<std::vector<std::string>, Error> list_dir(std::string_view path);

}  // namespace support::paths
