#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn::worddiff {

// Behind the "}" that closes the "{" at `open`, when it closes before `limit`;
// none when `open` holds no "{" or the group stays open. As TeX reads it, a
// backslash escapes the byte behind it: "\{" and "\}" are no group braces,
// while in "\\{" the backslash is escaped and the brace is one. "%" is an
// ordinary byte here: the text this runs on has its comments replaced by marks
// and its verbatim protected, and a URL argument reads "%" as itself.
inline std::optional<std::size_t> brace_group_end(std::string_view text, std::size_t open,
                                                  std::size_t limit = std::string_view::npos) {
    if (limit > text.size()) limit = text.size();
    if (open >= limit || text[open] != '{') return std::nullopt;
    std::size_t depth = 0;
    for (auto k = open; k < limit; ++k) {
        if (text[k] == '\\') {
            ++k;
        } else if (text[k] == '{') {
            ++depth;
        } else if (text[k] == '}' && --depth == 0) {
            return k + 1;
        }
    }
    return std::nullopt;
}

}  // namespace quarn::worddiff
