/*
 * Turns paths from the page into real locations and compares them with a list of granted roots
 * that is guarded by a mutex. Paths the user picks and project folders go through real_location
 * before they are stored, and each later check resolves its path in the same way, so both sides
 * are compared with links already followed. check answers the real location, locate adds the root
 * that holds it, and open_checked opens the file from that root. The helpers for shell operation
 * names and for URLs are plain text tests that use none of this state.
 */
#include "acl.hpp"

#include "quarn_common/fs.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

namespace quarn::host {
namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// Compares whole components, not characters: "/a/bc" is not under "/a/b", while "/a/b" is under
// itself. Both paths should already be real locations, since "." and ".." are compared here as
// ordinary names.
bool under(const std::filesystem::path& p, const std::filesystem::path& root) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator of the root
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

}  // namespace

bool is_shell_operation(std::string_view name) { return name.starts_with("plugin:"); }

std::string acl_refusal(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

bool url_allowed(std::string_view url) {
    // Blanks and control characters refuse the address wherever they stand, before the scheme is
    // looked at.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
        }))
        return false;
    auto lower = [](std::string_view s) {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme) return true;
    }
    for (std::string_view scheme : {"mailto:", "tel:"}) {
        if (url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme) return true;
    }
    return false;
}

std::optional<std::filesystem::path> normal_absolute(std::string_view text) {
    // A NUL would end the path early in the C calls that get it later, so the path tested and the
    // path used would differ.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::filesystem::path p(text);
    if (!p.is_absolute()) return std::nullopt;
    p = p.lexically_normal();
    // "/a/b/" and "/a/b" are the same place.
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// Works through a queue of components and builds the answer in `out`, which holds no unresolved
// link at any step. A link puts the parts of its target at the front of the queue. For "/a/l/x"
// with l naming "../b", `out` is "/a" and the queue becomes "..", "b", "x", which gives "/b/x".
std::expected<std::filesystem::path, int> real_location(const std::filesystem::path& absolute, LastLink last) {
    if (!absolute.is_absolute()) return std::unexpected(EINVAL);
    std::deque<std::string> todo;
    for (const auto& part : absolute.relative_path()) todo.push_back(part.native());
    std::filesystem::path out = "/";
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            out = out.parent_path();  // the parent of "/" is "/"
            continue;
        }
        std::filesystem::path next = out / name;
        // Only the final name is kept unresolved; links in the folders before it are still
        // followed.
        if (todo.empty() && last == LastLink::Keep) {
            out = std::move(next);
            break;
        }
        struct ::stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // Nothing there (yet): the name stays as written.
            if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(errno);
            // Later components are still walked, so a file about to be created in a new folder
            // gets a location too.
            out = std::move(next);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = std::move(next);
            continue;
        }
        // Ends a chain of links that names itself: the 41st link answers ELOOP.
        if (++links > kMaxLinks) return std::unexpected(ELOOP);
        // Some file systems, such as proc, report a size of 0 for a link, so 256 bytes are added
        // to whatever lstat said.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(errno);
        // readlink cuts a long target without telling, so a completely filled buffer cannot be
        // taken as whole.
        if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);  // changed meanwhile
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path t(target);
        // A relative target starts from the folder holding the link, which `out` still is, because
        // `next` was not stored.
        if (t.is_absolute()) out = "/";
        std::vector<std::string> parts;
        for (const auto& part : t.relative_path()) parts.push_back(part.native());
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return out;
}

// A relative or unresolvable home leaves home_ empty, and allow_project then skips its comparison
// with the home folder.
FsScope::FsScope(std::filesystem::path home) {
    if (home.is_absolute()) {
        if (auto real = real_location(home)) home_ = std::move(*real);
    }
}

void FsScope::add(std::filesystem::path real) {
    std::lock_guard lock(mutex_);
    if (std::find(roots_.begin(), roots_.end(), real) == roots_.end()) roots_.push_back(std::move(real));
}

void FsScope::allow(const std::filesystem::path& path) {
    // The normal form serves only as a test here. The path is resolved as written, because
    // removing ".." from the text first could name another place when the component before it is a
    // link.
    if (!normal_absolute(path.native())) return;
    if (auto real = real_location(path)) add(std::move(*real));
}

bool FsScope::allow_project(const std::filesystem::path& path) {
    if (!normal_absolute(path.native())) return false;
    auto real = real_location(path);
    if (!real || real->relative_path().empty()) return false;
    // A project in HOME is fine; HOME itself, or a folder holding it, would
    // hand the page everything the user has.
    if (home_ && under(*home_, *real)) return false;
    add(std::move(*real));
    return true;
}

bool FsScope::contains(const std::filesystem::path& real) const {
    // Compares as it stands and resolves nothing, so callers pass a result of real_location.
    std::lock_guard lock(mutex_);
    return std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) { return under(real, r); });
}

std::vector<std::filesystem::path> FsScope::roots() const {
    std::lock_guard lock(mutex_);
    return roots_;
}

std::expected<std::filesystem::path, std::string> FsScope::check(std::string_view text, LastLink last) const {
    // The two refusals differ only in their reason; an empty text counts as not absolute.
    if (!normal_absolute(text)) {
        if (text.find('\0') != std::string_view::npos)
            return std::unexpected(fmt::format("forbidden path: {} (a path cannot hold a NUL byte)", text));
        return std::unexpected(fmt::format("forbidden path: {} (an absolute path is required)", text));
    }
    auto real = real_location(std::filesystem::path(text), last);
    if (!real)
        return std::unexpected(fmt::format("forbidden path: {} cannot be resolved: {}", text, std::strerror(real.error())));
    if (!contains(*real))
        return std::unexpected(fmt::format(
            "forbidden path: {} is outside the open project and the files chosen or dropped by the user", text));
    return *real;
}

std::expected<FsScope::Located, std::string> FsScope::locate(std::string_view text, LastLink last) const {
    auto real = check(text, last);
    if (!real) return std::unexpected(real.error());
    // The deepest granted folder that holds it: everything below it is the
    // page's, so only that part needs to be walked without links.
    std::filesystem::path root;
    {
        std::lock_guard lock(mutex_);
        // Depth is the number of components: with "/p" and "/p/sub" granted, "/p/sub/f" gets the
        // root "/p/sub" and the rest "f".
        for (const auto& r : roots_)
            if (under(*real, r) && std::distance(r.begin(), r.end()) > std::distance(root.begin(), root.end())) root = r;
    }
    if (root.empty()) return std::unexpected("forbidden path: " + std::string(text));
    std::filesystem::path rel = real->lexically_relative(root);
    // The location is the granted path itself, which lexically_relative writes as ".".
    if (rel == ".") rel.clear();
    return Located{std::move(*real), std::move(root), std::move(rel)};
}

std::expected<int, FsScope::Refused> FsScope::open_checked(std::string_view text, int flags) const {
    auto at = locate(text);
    if (!at) return std::unexpected(Refused{at.error(), 0});
    auto fd = quarn::open_beneath(at->root, at->rel, flags);
    // An empty text with a number means the scope agreed and the open failed; the refusal above
    // has a text and 0.
    if (!fd) return std::unexpected(Refused{{}, fd.error()});
    return *fd;
}

}  // namespace quarn::host
