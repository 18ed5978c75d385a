#pragma once

#include <string_view>

namespace quarn {

// True for the characters of Unicode's White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;

// `text` without White_Space characters at either end. Bytes that are not
// UTF-8 are never white space.
std::string_view trim_unicode(std::string_view text) noexcept;

}  // namespace quarn
