#pragma once

// What the page may call besides the application's commands: the shell
// operations it uses, the file-system scope and the opener's URL scope.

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

// Whether the window "main" may call the operation. The test hooks
// ("plugin:test|...") are allowed only when the program runs with them.
bool operation_allowed(std::string_view name, bool test_hooks);

// "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view name);

// mailto:, tel:, http:// and https:// addresses only, without control characters.
bool url_allowed(std::string_view url);

// The folders and files the page may touch through the fs operations: the
// projects it opened, what the user picked in a dialog or dropped on the
// window. A granted folder covers everything below it.
class FsScope {
public:
    void allow(const std::filesystem::path& path);
    // The absolute, lexically normal form of `path` when the scope holds it;
    // otherwise the refusal text.
    std::expected<std::filesystem::path, std::string> check(std::string_view path) const;
    bool contains(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> roots() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> roots_;
};

// The lexically normal absolute form, or nothing for a relative or empty path.
std::optional<std::filesystem::path> normal_absolute(std::string_view path);

}  // namespace quarn::host
