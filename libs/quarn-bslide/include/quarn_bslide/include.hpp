#pragma once

// `@include` expansion: a line "@include path" in a deck file is replaced by
// the named file's text, itself expanded, before the deck is parsed.

#include "quarn_bslide/error.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::bslide {

// Files whose expansion is in progress, outermost (the deck) first, each in its
// canonical form when it has one. The caller starts with an empty stack.
using IncludeStack = std::vector<std::filesystem::path>;

// The deck file plus this many nested levels may be open at once.
inline constexpr std::size_t kMaxIncludeDepth = 32;

// Bounds on what one expansion may do, so that a few small files that include
// each other many times over cannot take the process's memory or time.
struct IncludeLimits {
    std::size_t max_includes = 10'000;          // directives expanded, all levels together
    std::size_t max_bytes = 256u * 1024 * 1024;  // included text appended, all levels together
};

// Expands the include directives of `text`, the contents of `file`. Targets
// are looked up beside the including file and must resolve, after following
// links, inside `root` (the project folder). Nothing partial is returned; on
// failure the stack is left as it was at the failure.
std::expected<std::string, BslideError> expand_includes(const std::filesystem::path& file,
                                                        std::string_view text,
                                                        IncludeStack& stack,
                                                        const std::filesystem::path& root,
                                                        const IncludeLimits& limits = {});

// Rewrites every line whose trimmed text is "\---" to "---"; other lines stay.
// Lines come back joined with LF and no final LF.
std::string unescape_separators(std::string_view chunk);

}  // namespace quarn::bslide
