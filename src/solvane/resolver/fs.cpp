#include "solvane/resolver/fs.h"

#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace solvane_resolver::fs {
namespace {

// stat() needs a NUL-terminated path; a small stack buffer avoids an allocation per probe.
template <class F>
bool with_c_path(std::string_view path, F&& f) {
    char buf[PATH_MAX];
    if (path.size() >= sizeof buf) return false;
    std::memcpy(buf, path.data(), path.size());
    buf[path.size()] = '\0';
    if (std::memchr(buf, '\0', path.size())) return false;  // an embedded NUL names no file
    return f(static_cast<const char*>(buf));
}

bool stat_mode(std::string_view path, mode_t& mode) {
    return with_c_path(path, [&](const char* p) {
        struct stat st;
        if (::stat(p, &st) != 0) return false;
        mode = st.st_mode;
        return true;
    });
}

}  // namespace

bool is_regular_file(std::string_view path) {
    mode_t m;
    return !path.empty() && stat_mode(path, m) && S_ISREG(m);
}

bool is_directory(std::string_view path) {
    mode_t m;
    return !path.empty() && stat_mode(path, m) && S_ISDIR(m);
}

}  // namespace solvane_resolver::fs
