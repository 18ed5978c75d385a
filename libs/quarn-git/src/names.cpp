/*
 * Checks and rewrites names as plain text, without opening a repository. Reference names go
 * through one list of rules, which yields the first one broken; branch names get two checks of
 * their own, then the full prefix, then the same rules. Splitting a path for a tree walk and
 * hiding the password in a URL stand apart from these and from each other.
 */
#include "quarn_git/names.hpp"

#include <fmt/format.h>

namespace quarn::git {

namespace {

// The empty test must stay first, because front() and back() are undefined on an empty view. The
// order also picks the message: "a b.." is refused for its space, not its dots.
std::optional<std::string> broken_rule(std::string_view name) {
    if (name.empty()) return "Reference name cannot be empty";
    if (name == "@") return "Reference name cannot be '@'";
    // As unsigned char, the bytes of non-ASCII UTF-8 text are above 0x7F; where char is signed
    // they would be negative and pass for control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "Reference name cannot contain control characters";
        switch (c) {
            case ' ': case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
                return fmt::format("Reference name cannot contain '{}'", static_cast<char>(c));
            default: break;
        }
    }
    if (name.find("..") != std::string_view::npos) return "Reference name cannot contain '..'";
    if (name.find("@{") != std::string_view::npos) return "Reference name cannot contain '@{'";
    if (name.front() == '/') return "Reference name cannot begin with a slash";
    if (name.back() == '/') return "Reference name cannot end with a slash";
    if (name.find("//") != std::string_view::npos) return "Reference name cannot contain repeated slashes";
    if (name.back() == '.') return "Reference name cannot end with '.'";
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view component = name.substr(start, end - start);
        if (component.starts_with('.')) return "Reference name components cannot begin with '.'";
        // Tested on each component, so "x.lock/y" is refused as well as "y/x.lock".
        if (component.ends_with(".lock")) return "Reference name cannot end with '.lock'";
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Error> reference_name_error(std::string_view name) {
    auto reason = broken_rule(name);
    if (!reason) return std::nullopt;
    return Error{std::move(*reason)};
}

// Empty parts and later "." parts are dropped: "a//./b/" gives "a", "b". A leading "/" or "." is
// kept as a component of its own, so "/a" gives "/", "a" and is not mistaken for "a".
std::vector<std::string> tree_path_components(std::string_view file) {
    std::vector<std::string> parts;
    if (file.starts_with('/')) parts.emplace_back("/");
    std::size_t pos = 0;
    while (pos <= file.size()) {
        std::size_t end = file.find('/', pos);
        if (end == std::string_view::npos) end = file.size();
        std::string_view part = file.substr(pos, end - pos);
        if (!part.empty() && (part != "." || parts.empty())) parts.emplace_back(part);
        pos = end + 1;
    }
    return parts;
}

// Replaces only the password: the authority "u:p@h" becomes "u:redacted@h". Text without a
// well-formed scheme, a user part or a non-empty password is returned unchanged.
std::string redact_url_password(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::string(url);
    for (std::size_t i = 0; i < scheme_end; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'));
        if (!ok) return std::string(url);
    }
    const std::size_t auth_begin = scheme_end + 3;
    // The authority ends at the first of these, so an '@' later in the path is not taken for the
    // end of the user part.
    std::size_t auth_end = url.find_first_of("/?#", auth_begin);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    const std::string_view authority = url.substr(auth_begin, auth_end - auth_begin);
    // The last '@' and the first ':' before it bound the password, so one containing either
    // character is hidden whole: in "u:a:b@c@h" that is "a:b@c".
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
    return fmt::format("{}{}:redacted{}{}", url.substr(0, auth_begin), authority.substr(0, colon),
                       authority.substr(at), url.substr(auth_end));
}

std::expected<std::string, Error> branch_ref(const std::string& name) {
    // These two look at the short name, since "refs/heads/-x" and "refs/heads/HEAD" break none of
    // the general rules. An empty name is caught later, because "refs/heads/" ends with a slash.
    if (name.starts_with('-')) return std::unexpected(Error{"Branch name cannot begin with '-'"});
    if (name == "HEAD") return std::unexpected(Error{"Branch name cannot be 'HEAD'"});
    std::string full = "refs/heads/" + name;
    if (auto err = reference_name_error(full)) return std::unexpected(std::move(*err));
    return full;
}

}  // namespace quarn::git
