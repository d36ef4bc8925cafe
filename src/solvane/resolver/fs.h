#pragma once
// The probes of the resolver. Resolution is dominated by them, so they avoid an allocation per
// call and remember the last path they examined on the calling thread: one resolution asks
// about the same candidate several times (is it a directory, a file, a symbolic link). The
// memory is cleared at the start of every resolution, so that changes made between two
// resolutions are seen. Every error counts as "no such file".
#include <cstddef>
#include <memory>
#include <string_view>

namespace solvane_resolver::fs {

bool is_regular_file(std::string_view path);  // follows symbolic links
bool is_directory(std::string_view path);     // follows symbolic links
// The path is a symbolic link itself, or cannot be examined.
bool is_symlink_or_missing(std::string_view path);
// Whether the listing of `path`'s directory, when one was already read (none is read here),
// says that `path` does not exist. A directory that is missing or not one answers no.
bool known_missing(std::string_view path);
// Forgets the calling thread's last examined path.
void forget();

// Directory listings, each read once (names with their file types) and kept for the owner's
// lifetime: probing many candidate names in one directory then costs one listing instead of a
// stat per name. A name missing from a listing does not exist; a link, an entry of unknown
// type, and every name of a directory that cannot be listed faithfully (unreadable, not
// searchable, or case-insensitive) are still examined one by one. A directory is listed at the
// second name asked about in it: the first is examined and its answer kept the same way.
// Safe for concurrent use.
class Listings {
 public:
  Listings();
  ~Listings();
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;

  struct Table;
  Table& table() const { return *table_; }

 private:
  std::unique_ptr<Table> table_;
};

// Directories opened once each (as paths, links followed) and kept open for the owner's
// lifetime, so that the files in them are opened and examined by name: a path walk of one
// component instead of the whole path. At most `kept` are kept, and no more than an eighth of the
// process's descriptors; a directory past them, or one that cannot be opened, has none, and its
// files are reached by their whole paths. Safe for concurrent use.
class Directories {
 public:
  static constexpr std::size_t kept = 128;

  Directories();
  ~Directories();
  Directories(const Directories&) = delete;
  Directories& operator=(const Directories&) = delete;

  // The descriptor of the absolute directory `dir`, or -1.
  int handle(std::string_view dir) const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// While alive, the probes of the calling thread answer from `listings` (nested uses stack).
class UseListings {
 public:
  explicit UseListings(Listings* listings);
  ~UseListings();
  UseListings(const UseListings&) = delete;
  UseListings& operator=(const UseListings&) = delete;

 private:
  Listings* previous_;
};

}  // namespace solvane_resolver::fs
