#pragma once

// Line helpers of the deck format. A line ends at LF; a CR just before the LF
// goes with it; a final LF does not start an empty line. White space is
// Unicode White_Space, as quarn_common/text.hpp tests and trims it.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::bslide {

std::vector<std::string_view> split_lines(std::string_view text);

// Joined with LF, no final LF.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t first,
                       std::size_t last);

// The pattern text of one word character, the Unicode class spelled out for
// RE2 (whose \w is ASCII only): a bracket expression body, without [ ].
extern const char* const kReWordChar;

}  // namespace quarn::bslide
