// Template resolution: built-in texts, the repository folder, the embedded set
// extracted into the tool home, the user's template cache, a folder path.

#include "quarn_templates/embedded.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_common/text.hpp>
#include <quarn_env/paths.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quarn::templates {

namespace {

using Fail = std::unexpected<TemplateError>;

// Held for the whole of an extraction, so that two builds in one process never
// write the same folder at once.
std::mutex embedded_extract_lock;

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> repository_dir() {
    if (auto v = env_text("QUARN_REPO_TEMPLATES"); v && is_dir(*v)) return fs::path(*v);
    if (auto src = env_text("QUARN_DEV_SOURCE_DIR"); src && !src->empty()) {
        fs::path p = fs::path(*src) / "templates";
        if (is_dir(p)) return p;
    }
    return std::nullopt;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Writes the bytes to `tmp` (created or truncated, never through a link) and
// flushes them to disk.
std::expected<void, std::string> write_temp(const fs::path& tmp, std::string_view bytes) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return std::unexpected(errno_text(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace

const EmbeddedFile* find_embedded_file(EmbeddedSet set, std::string_view path) noexcept {
    auto it = std::lower_bound(set.begin(), set.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    if (it == set.end() || it->path != path) return nullptr;
    return &*it;
}

bool file_differs(const fs::path& path, std::string_view bytes) noexcept {
    try {
        // Never follows a link and never opens anything but a regular file, so
        // a pipe put in place of a template file cannot block the build.
        auto have = read_regular_file(path, bytes.size() + 1);
        return !have || *have != bytes;
    } catch (...) {
        return true;
    }
}

std::expected<fs::path, TemplateError> templates_cache_dir() {
    auto home = env::resolve_home_dir();
    if (!home) return Fail(TemplateError::io("cannot determine project dirs"));
    return *home / "templates";
}

std::expected<Template, TemplateError> find_repository_template(std::string_view name) {
    auto repo = repository_dir();
    if (!repo) return Fail(TemplateError::not_found("repository templates directory not found"));
    const fs::path candidate = *repo / fs::path(std::string(name));
    if (!is_dir(candidate))
        return Fail(TemplateError::not_found("no repository template '" + std::string(name) + "' in '" +
                                             path_text(*repo) + "'"));
    return load_template_dir(candidate);
}

std::expected<Template, TemplateError> extract_embedded_template(std::string_view name, EmbeddedSet set) {
    std::lock_guard lock(embedded_extract_lock);
    const std::string prefix = std::string(name) + "/";
    auto first = std::lower_bound(set.begin(), set.end(), std::string_view(prefix),
                                  [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    auto last = first;
    while (last != set.end() && last->path.starts_with(prefix)) ++last;
    if (!is_plain_name(name) || first == last)
        return Fail(TemplateError::not_found("no embedded template '" + std::string(name) + "'"));

    const fs::path cache = QUARN_TRY(templates_cache_dir());
    fs::path base = cache.parent_path();
    if (base.empty()) base = ".";
    const fs::path root = base / "embed-templates" / std::string(name);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return Fail(TemplateError::io(ec.message()));
    // Programs started together (builds of several decks) take turns: each
    // writes and reads the folder whole while the others wait.
    auto held = quarn::lock_beside(root, std::chrono::minutes(2));
    if (!held) return Fail(TemplateError::io(held.error()));

    const long pid = static_cast<long>(::getpid());
    unsigned long counter = 0;
    for (auto it = first; it != last; ++it) {
        std::string lookup(it->path);
        std::replace(lookup.begin(), lookup.end(), '\\', '/');
        const EmbeddedFile* file = find_embedded_file(set, lookup);
        const fs::path rel(std::string(it->path.substr(prefix.size())));
        if (!file || !stays_below(rel))
            return Fail(TemplateError::not_found("embedded asset vanished: " + std::string(it->path)));
        const fs::path dest = root / rel;
        if (!file_differs(dest, file->bytes)) continue;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return Fail(TemplateError::io(ec.message()));
        ++counter;
        fs::path tmp = dest;
        tmp.replace_extension("tmp.embedwrite." + std::to_string(pid) + "." + std::to_string(counter));
        if (auto w = write_temp(tmp, file->bytes); !w) {
            fs::remove(tmp, ec);
            return Fail(TemplateError::io(w.error()));
        }
        if (::rename(tmp.c_str(), dest.c_str()) != 0) {
            const int e = errno;
            fs::remove(tmp, ec);
            if (file_differs(dest, file->bytes)) return Fail(TemplateError::io(errno_text(e)));
        }
    }
    return load_template_manifest_dir(root, root / "template.toml");
}

std::expected<Template, TemplateError> extract_embedded_template(std::string_view name) {
    return extract_embedded_template(name, embedded_template_files());
}

std::expected<Template, TemplateError> resolve_template(std::string_view name, EmbeddedSet set) {
    if (auto t = find_builtin_template(name)) return t;
    // An empty name would designate the repository and cache folders
    // themselves, and the working folder as a path; a NUL byte would cut the
    // name short where the system reads it. Neither names a folder.
    const bool folder_name = !name.empty() && name.find('\0') == std::string_view::npos;
    if (folder_name) {
        if (auto t = find_repository_template(name)) return t;
    }
    // A template the program holds but could not write out or read back is
    // that failure, not a missing template.
    if (auto t = extract_embedded_template(name, set); t || t.error().kind == TemplateErrorKind::Io) return t;
    if (folder_name) {
        if (auto cache = templates_cache_dir()) {
            const fs::path candidate = *cache / fs::path(std::string(name));
            if (is_dir(candidate)) return load_template_dir(candidate);
        }
        const fs::path as_path{std::string(name)};
        if (is_dir(as_path)) return load_template_dir(as_path);
    }
    return Fail(TemplateError::not_found("template '" + std::string(name) +
                                         "' not found (not built-in, not in repo, not in cache, not a directory)"));
}

std::expected<Template, TemplateError> resolve_template(std::string_view name) {
    return resolve_template(name, embedded_template_files());
}

}  // namespace quarn::templates
