#pragma once

// What the page may reach besides the application's commands: the refusal of
// shell operations outside their table, the file-system scope and the
// opener's URL scope.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::host {

// Shell operations are named "plugin:<module>|<operation>".
bool is_shell_operation(std::string_view name);

// The answer to a shell operation the page may not call (one that is not in
// the table of shell operations, DesktopShell::shell_operations):
// "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view name);

// mailto:, tel:, http:// and https:// addresses only, without control characters.
bool url_allowed(std::string_view url);

// How the last component of a path is taken when it is a link.
enum class LastLink {
    Follow,  // the operation acts on what the link names (read, write, list, stat)
    Keep,    // the operation acts on the link itself (remove, rename)
};

// Where an absolute path really leads: every link followed, component by
// component as the system does (the last one too unless `last` says Keep),
// "." and ".." taken after links are followed. Components that do not exist
// are kept as written. The error is the system's errno.
std::expected<std::filesystem::path, int> real_location(const std::filesystem::path& absolute,
                                                        LastLink last = LastLink::Follow);

// The folders and files the page may touch through the fs operations: the
// projects it opened, what the user picked in a dialog or dropped on the
// window. A granted folder covers everything below it. Grants and checks
// compare real locations, so a link never leads out of a granted folder and
// a spelling full of links and ".." never widens one.
class FsScope {
public:
    // `home` is the user's home folder, which no project grant may cover.
    explicit FsScope(std::filesystem::path home = {});

    // What the user picked or dropped: granted where it really is.
    void allow(const std::filesystem::path& path);
    // A project folder the page opened: granted where it really is, unless
    // that is the root folder, the home folder or a folder above it. Answers
    // whether it was granted.
    bool allow_project(const std::filesystem::path& path);

    // The real location of `path` when the scope holds it; otherwise the
    // refusal text. The operation then works on that location.
    std::expected<std::filesystem::path, std::string> check(std::string_view path,
                                                            LastLink last = LastLink::Follow) const;
    // The checked location as the granted folder that holds it (the deepest
    // one) and the part below it: operations act from a descriptor of that
    // folder (quarn::entry_beneath, quarn::open_beneath), never through a
    // link below it.
    struct Located {
        std::filesystem::path real;  // what check() answers
        std::filesystem::path root;
        std::filesystem::path rel;  // empty: the granted path itself
    };
    std::expected<Located, std::string> locate(std::string_view path, LastLink last = LastLink::Follow) const;
    // The check and the open as one: the file is opened from the granted
    // folder that holds its real location, never through a link, so a link
    // swapped in after the check cannot lead outside. `flags` are open(2)'s.
    // The descriptor is the caller's; the error is the refusal text, or the
    // errno with the path when the open failed.
    struct Refused {
        std::string text;  // a refusal of the scope: the whole message
        int error = 0;     // or the system's error of the open
    };
    std::expected<int, Refused> open_checked(std::string_view path, int flags) const;
    bool contains(const std::filesystem::path& real) const;
    std::vector<std::filesystem::path> roots() const;

private:
    void add(std::filesystem::path real);

    std::optional<std::filesystem::path> home_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> roots_;
};

// The lexically normal absolute form, or nothing for a relative or empty path
// or one with a NUL byte.
std::optional<std::filesystem::path> normal_absolute(std::string_view path);

}  // namespace quarn::host
