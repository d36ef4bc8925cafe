#pragma once
// The resolver's error value and its display texts.
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace solvane_resolver {
struct ResolveRequest;
}

namespace solvane_resolver::error {

struct ResolveError {
  // "unable to resolve `{specifier}` from `{origin}`: {reason}"
  struct Unresolved {
    std::string specifier;
    std::string origin;
    std::string reason;
    bool operator==(const Unresolved&) const = default;
  };
  // "invalid package.json at `{path}`: {reason}"
  struct InvalidPackageJson {
    std::string path;
    std::string reason;
    bool operator==(const InvalidPackageJson&) const = default;
  };
  // An operating-system error from reading a package.json, shown as its own text.
  struct Io {
    std::error_code code;
    std::string text;
    bool operator==(const Io&) const = default;
  };

  std::variant<Unresolved, InvalidPackageJson, Io> kind;

  std::string display() const;
  bool operator==(const ResolveError&) const = default;
};

// `Unresolved` for the request's specifier and origin with a fixed reason text.
ResolveError unresolved(const ResolveRequest& request, std::string_view reason);

}  // namespace solvane_resolver::error
