#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn::tex_preprocess {

// Behind the `close` that ends the group `open` starts at `at`, when it ends
// before `limit`; none when `at` holds no `open` or the group stays open. Groups
// nest, and as TeX reads it a backslash escapes the byte behind it: "\{" is no
// group brace, while in "\\{" the backslash is escaped and the brace is one.
// "%" is an ordinary byte here.
inline std::optional<std::size_t> group_end(std::string_view text, std::size_t at, char open, char close,
                                            std::size_t limit = std::string_view::npos) {
    if (limit > text.size()) limit = text.size();
    if (at >= limit || text[at] != open) return std::nullopt;
    std::size_t depth = 0;
    for (auto k = at; k < limit; ++k) {
        if (text[k] == '\\') {
            ++k;
        } else if (text[k] == open) {
            ++depth;
        } else if (text[k] == close && --depth == 0) {
            return k + 1;
        }
    }
    return std::nullopt;
}

}  // namespace quarn::tex_preprocess
