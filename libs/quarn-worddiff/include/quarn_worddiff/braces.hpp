#pragma once

#include "quarn_tex_preprocess/groups.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn::worddiff {

// Behind the "}" that closes the "{" at `open`, when it closes before `limit`
// (group_end's rule). "%" is an ordinary byte: the text this runs on has its
// comments replaced by marks and its verbatim protected, and a URL argument
// reads "%" as itself.
inline std::optional<std::size_t> brace_group_end(std::string_view text, std::size_t open,
                                                  std::size_t limit = std::string_view::npos) {
    return tex_preprocess::group_end(text, open, '{', '}', limit);
}

}  // namespace quarn::worddiff
