#pragma once

// A check of TOML text made before the TOML library sees it. The library
// builds a table per part of a dotted key or table header and frees them by
// recursion, so `[a.a.a…]` with a few hundred thousand parts (a few hundred
// KiB of text) overflows the stack; it bounds nested arrays and inline
// tables itself. Every TOML text read from a project or a template folder
// goes through parse_toml_checked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// More parts in one key or header than any file of this program needs.
inline constexpr std::size_t kMaxTomlKeyParts = 32;
// Arrays and inline tables open at once in one value.
inline constexpr std::size_t kMaxTomlValueNesting = 32;

struct TomlDepthFault {
    std::uint32_t line = 0;    // 1-based
    std::uint32_t column = 0;  // 1-based, in bytes
    std::string description;
};

// The first key or table header of `text` with more than `max_parts` dotted
// parts, or the first value nested deeper than `max_nesting`; none when there
// is none. Strings and comments are skipped as TOML reads them; text that is
// not valid TOML is left for the parser to refuse.
std::optional<TomlDepthFault> find_deep_toml_nesting(std::string_view text,
                                                     std::size_t max_parts = kMaxTomlKeyParts,
                                                     std::size_t max_nesting = kMaxTomlValueNesting);

}  // namespace quarn
