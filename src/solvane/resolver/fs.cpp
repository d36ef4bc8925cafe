#include "solvane/resolver/fs.h"

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace solvane_resolver::fs {
namespace {

struct Examined {
    std::string path;
    bool valid = false;
    bool exists = false;
    mode_t link_mode = 0;  // lstat
    mode_t mode = 0;       // stat (links followed); 0 when the target is missing
};

thread_local Examined last;

const Examined& examine(std::string_view path) {
    if (last.valid && last.path == path) return last;
    last.valid = false;
    last.exists = false;
    last.link_mode = last.mode = 0;
    char buf[PATH_MAX];
    // stat() needs a NUL-terminated path; an embedded NUL or an overlong path names no file.
    if (!path.empty() && path.size() < sizeof buf && !std::memchr(path.data(), '\0', path.size())) {
        std::memcpy(buf, path.data(), path.size());
        buf[path.size()] = '\0';
        struct stat st;
        if (::lstat(buf, &st) == 0) {
            last.exists = true;
            last.link_mode = st.st_mode;
            if (!S_ISLNK(st.st_mode))
                last.mode = st.st_mode;
            else if (::stat(buf, &st) == 0)
                last.mode = st.st_mode;
        }
    }
    last.path.assign(path);
    last.valid = true;
    return last;
}

}  // namespace

bool is_regular_file(std::string_view path) { return S_ISREG(examine(path).mode); }

bool is_directory(std::string_view path) { return S_ISDIR(examine(path).mode); }

bool is_symlink_or_missing(std::string_view path) {
    const Examined& e = examine(path);
    return !e.exists || S_ISLNK(e.link_mode);
}

void forget() { last.valid = false; }

}  // namespace solvane_resolver::fs
