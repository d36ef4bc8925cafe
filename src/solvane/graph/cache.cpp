#include "solvane/graph/cache.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"

namespace solvane_graph::cache {
namespace {

void feed_u64(support::Sha1& sha, std::string_view label, std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    feed_field(sha, label, std::string_view(bytes, 8));
}

void feed_bool(support::Sha1& sha, std::string_view label, bool value) {
    const char byte = value ? '\x01' : '\x00';
    feed_field(sha, label, std::string_view(&byte, 1));
}

// The project's Babel configuration: every babel.config.* and .babelrc* file of the project
// root (by name, with its content version) and the `babel` member of its package.json.
void feed_babel_config(support::Sha1& sha, std::string_view project_root) {
    std::vector<std::string> names;
    if (auto listing = support::paths::list_dir(project_root)) {
        for (std::string& name : *listing)
            if (name.starts_with("babel.config.") || name.starts_with(".babelrc")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    feed_u64(sha, "babel_config_count", names.size());
    for (const std::string& name : names) {
        feed_field(sha, "babel_config_file", name);
        auto bytes = support::files::read_file(support::paths::join(project_root, name));
        feed_u64(sha, "babel_config_version", bytes ? support::content_hash(*bytes) : 0);
        feed_bool(sha, "babel_config_read", bytes.has_value());
    }
    std::string package_babel;
    if (auto bytes = support::files::read_file(support::paths::join(project_root, "package.json"))) {
        if (auto value = support::json::parse(*bytes); value && value->is_object()) {
            if (const support::json::Value* babel = support::json::find(value->as_object(), "babel"))
                package_babel = support::json::to_compact(*babel);
        }
    }
    feed_field(sha, "babel_package_json", package_babel);
}

std::string encode_entry(const transform::TransformOutput& output) {
    // Room for the escapes too (line feeds and quotes are common in code), so the text is
    // not regrown while it is written.
    const std::size_t raw = output.code.size() + (output.map ? output.map->size() : 0);
    std::string out;
    out.reserve(raw + raw / 8 + 32);
    out += "{\"code\":";
    support::json::write_json_string(out, output.code);
    out += ",\"map\":";
    if (output.map)
        support::json::write_json_string(out, *output.map);
    else
        out += "null";
    out += '}';
    return out;
}

// The entry exactly as `encode_entry` writes it, decoded straight into the output's strings;
// none for any other layout, which the general reader then decides on.
std::optional<transform::TransformOutput> decode_own_entry(std::string_view text) {
    constexpr std::string_view code_key = "{\"code\":";
    constexpr std::string_view map_key = ",\"map\":";
    if (!text.starts_with(code_key)) return std::nullopt;
    transform::TransformOutput output;
    auto pos = support::json::read_string_literal(text, code_key.size(), output.code);
    if (!pos || text.substr(*pos, map_key.size()) != map_key) return std::nullopt;
    std::string_view rest = text.substr(*pos + map_key.size());
    if (rest == "null}") return output;
    output.map.emplace();
    const std::size_t map_at = *pos + map_key.size();
    auto end = support::json::read_string_literal(text, map_at, *output.map);
    if (!end || text.substr(*end) != "}") return std::nullopt;
    return output;
}

std::optional<transform::TransformOutput> decode_entry(std::string_view text) {
    if (auto own = decode_own_entry(text)) return own;
    auto value = support::json::parse_strict(text);
    if (!value || !value->is_object()) return std::nullopt;
    const support::json::Object& object = value->as_object();
    const support::json::String* code = support::json::find_string(object, "code");
    if (code == nullptr) return std::nullopt;
    transform::TransformOutput output{std::string(support::json::view(*code)), std::nullopt};
    if (const support::json::Value* map = support::json::find(object, "map")) {
        if (map->is_string())
            output.map = std::string(support::json::view(map->as_string()));
        else if (!map->is_null())
            return std::nullopt;
    }
    return output;
}

}  // namespace

std::string entry_path(std::string_view dir, std::string_view key) {
    std::string shard = support::paths::join(dir, key.substr(0, 2));
    return support::paths::join(shard, std::string(key) + ".json");
}

void feed_field(support::Sha1& sha, std::string_view label, std::string_view value) {
    sha.update(label);
    sha.update(":");
    char length[8];
    const std::uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) length[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    sha.update(length, 8);
    sha.update(":");
    sha.update(value);
    sha.update("\n");
}

const std::string& executable_identity() {
    static const std::string identity = [] {
        auto path = support::paths::executable_path();
        if (!path) return std::string("exe-unknown");
        auto meta = support::paths::metadata(*path, true);
        if (!meta) return std::string("exe-unknown");
        return std::to_string(meta->mtime_ns) + "-" + std::to_string(meta->size);
    }();
    return identity;
}

std::string TransformCache::cache_key(const transform::TransformInput& input) {
    support::Sha1 sha;
    feed_field(sha, "version", "v1");
    feed_field(sha, "solvane_version", "0.0.0");
    feed_field(sha, "build", executable_identity());
    feed_field(sha, "filename", input.filename);
    feed_field(sha, "source", input.source);
    feed_bool(sha, "jsx", input.jsx);
    feed_bool(sha, "typescript", input.typescript);
    feed_bool(sha, "flow", input.flow);
    feed_bool(sha, "worklet", input.worklet);
    feed_bool(sha, "source_map", input.source_map);
    feed_bool(sha, "minify", input.minify);
    feed_bool(sha, "zoruz_refresh", input.zoruz_refresh);
    feed_bool(sha, "zoruz_compiler", input.zoruz_compiler);
    feed_field(sha, "transformer", input.babel ? "babel" : "builtin");
    feed_field(sha, "project_root", input.project_root);
    feed_field(sha, "platform", input.platform);
    feed_u64(sha, "plugins_count", input.plugins.size());
    for (const std::string& plugin : input.plugins) feed_field(sha, "plugin", plugin);
    std::vector<std::pair<std::string_view, std::string_view>> env;
    if (input.env != nullptr) {
        env.reserve(input.env->size());
        for (const auto& [name, value] : *input.env) env.emplace_back(name, value);
    }
    std::sort(env.begin(), env.end());
    feed_u64(sha, "env_count", env.size());
    for (const auto& [name, value] : env) {
        feed_field(sha, "env_key", name);
        feed_field(sha, "env_val", value);
    }
    if (input.babel) feed_babel_config(sha, input.project_root);
    return sha.finish_hex();
}

namespace {

// The shard directory of a key, opened without following a symbolic link: a link planted in
// place of a shard of a shared cache must not redirect reads or writes.
support::UniqueFd open_shard(const std::string& shard) {
    int fd;
    do {
        fd = ::open(shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return support::UniqueFd(fd);
}

// The cache directories' descriptors, opened once per process and directory: a warm build then
// opens each entry with one call, "{shard}/{key}.json" beneath the directory with no link
// followed, instead of opening its shard first. A directory that was removed since (a server
// outliving a cleared cache) is opened again on the first miss that finds it gone.
class CacheDirs {
public:
    // A descriptor of the directory (owned here), or -1 when it cannot be opened now.
    int get(const std::string& dir, int stale = -1) {
        std::lock_guard guard(lock_);
        auto it = fds_.find(dir);
        if (it != fds_.end() && it->second.get() != stale) return it->second.get();
        int raw;
        do {
            raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (raw < 0 && errno == EINTR);
        if (raw < 0) return -1;
        if (it != fds_.end()) {
            retired_.push_back(std::move(it->second));  // another thread may still be using it
            it->second = support::UniqueFd(raw);
        } else {
            fds_.emplace(dir, support::UniqueFd(raw));
        }
        return raw;
    }

private:
    std::mutex lock_;
    std::map<std::string, support::UniqueFd> fds_;
    std::vector<support::UniqueFd> retired_;
};

CacheDirs& cache_dirs() {
    static CacheDirs* const dirs = new CacheDirs();
    return *dirs;
}

// Whether openat2 is there (kernels before 5.6 lack it, a seccomp filter may refuse it).
std::atomic<bool> have_openat2{true};

// Opens "{shard}/{key}.json" beneath the directory, following no link on the way (a planted shard
// link must not redirect reads). -1 with errno set on failure; ENOSYS when openat2 is missing.
int open_beneath(int dir, const std::string& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long raw;
    do {
        raw = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    } while (raw < 0 && errno == EINTR);
    return static_cast<int>(raw);
}

// The entry opened the way it was before openat2: the shard without following a link, then
// the file in it.
support::UniqueFd open_entry_in_shard(const std::string& dir, std::string_view key) {
    support::UniqueFd shard = open_shard(support::paths::join(dir, key.substr(0, 2)));
    if (!shard) return {};
    const std::string name = std::string(key) + ".json";
    int raw;
    do {
        raw = ::openat(shard.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    return support::UniqueFd(raw);
}

support::UniqueFd open_entry(const std::string& dir, std::string_view key) {
    if (!have_openat2.load(std::memory_order_relaxed)) return open_entry_in_shard(dir, key);
    std::string relative;
    relative.reserve(key.size() + 8);
    relative += key.substr(0, 2);
    relative += '/';
    relative += key;
    relative += ".json";
    int fd = cache_dirs().get(dir);
    if (fd < 0) return {};
    int raw = open_beneath(fd, relative);
    if (raw < 0 && (errno == ENOSYS || errno == EPERM)) {
        have_openat2.store(false, std::memory_order_relaxed);
        return open_entry_in_shard(dir, key);
    }
    if (raw < 0 && errno == ENOENT) {
        // A miss, or a directory that is gone: then the one at the path now is asked.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            fd = cache_dirs().get(dir, fd);
            if (fd >= 0) raw = open_beneath(fd, relative);
        }
    }
    return support::UniqueFd(raw);
}

// The whole entry, read into the thread's buffer: reads go on until one stops short of the room
// it was given, which for a regular file is its end. Entries are renamed into place whole, and
// a text cut short would not decode (a miss), so the entry's size is never asked for: a lookup
// is an open, one read and a close.
std::optional<std::string_view> read_entry(int fd) {
    thread_local std::string buffer;
    constexpr std::size_t first_room = 64 * 1024, kept_room = 1024 * 1024;
    if (buffer.size() > kept_room) std::string().swap(buffer);  // room grown for an outsized entry goes back
    if (buffer.empty()) buffer.resize(first_room);
    std::size_t size = 0;
    while (true) {
        if (size == buffer.size()) buffer.resize(buffer.size() * 2);
        const std::size_t room = buffer.size() - size;
        const ssize_t n = ::read(fd, buffer.data() + size, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        size += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room) return std::string_view(buffer.data(), size);
    }
}

}  // namespace

std::optional<transform::TransformOutput> TransformCache::get(std::string_view key) const {
    support::UniqueFd fd = open_entry(dir_, key);
    if (!fd) return std::nullopt;
    auto bytes = read_entry(fd.get());
    if (!bytes) return std::nullopt;
    return decode_entry(*bytes);
}

void TransformCache::put(std::string_view key, const transform::TransformOutput& output) const {
    const std::string shard_path = support::paths::join(dir_, key.substr(0, 2));
    const std::string bytes = encode_entry(output);
    const std::string name = std::string(key) + ".json";
    const std::string temp = "." + std::string(key) + "." + std::to_string(::getpid()) + "." +
                             std::to_string(support::files::next_temp_counter()) + ".tmp";
    // The shard directory is made only when it is missing, which spares a mkdir and a stat on
    // every later entry of the shard.
    support::UniqueFd shard = open_shard(shard_path);
    if (!shard && errno == ENOENT) {
        if (!support::files::create_dir_all(shard_path)) return;
        shard = open_shard(shard_path);
    }
    if (!shard) return;
    // A new file only (never a link or a file someone placed there).
    int raw;
    do {
        raw = ::openat(shard.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return;
    support::UniqueFd fd(raw);
    // Every failure from here on removes the temporary file (a full disk must not fill the
    // shard with them).
    if (!support::write_all(fd.get(), bytes) || ::close(fd.release()) != 0 ||
        ::renameat(shard.get(), temp.c_str(), shard.get(), name.c_str()) != 0) {
        fd.reset();
        ::unlinkat(shard.get(), temp.c_str(), 0);
    }
}

}  // namespace solvane_graph::cache
