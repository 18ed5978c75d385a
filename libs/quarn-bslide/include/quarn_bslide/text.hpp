#pragma once

// Line and white-space helpers of the deck format. A line ends at LF; a CR
// just before the LF goes with it; a final LF does not start an empty line.
// White space is Unicode White_Space.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::bslide {

bool is_white_space(char32_t c) noexcept;

// Without leading and trailing Unicode white space. Bytes that are not valid
// UTF-8 are never white space.
std::string_view trim(std::string_view s) noexcept;

std::vector<std::string_view> split_lines(std::string_view text);

// Joined with LF, no final LF.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t first,
                       std::size_t last);

// The pattern text of one white-space character and of one word character
// (Unicode classes spelled out for RE2, whose \s and \w are ASCII only).
extern const char* const kReWhiteSpace;     // a bracket expression body, without [ ]
extern const char* const kReWordChar;       // likewise

}  // namespace quarn::bslide
