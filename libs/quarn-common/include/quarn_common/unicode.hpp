#pragma once

// Unicode character properties and case mapping from ICU, whose library is
// opened on first use rather than linked (see shared_library.hpp): most runs
// of the program never ask. Where ICU cannot be loaded these fall back to
// ASCII.

#include <string>
#include <string_view>

namespace quarn::unicode {

// Whether `c` is alphabetic (u_isalpha).
bool is_alphabetic(char32_t c);

// Whether `c` is a letter or a decimal digit (u_isalnum).
bool is_alphanumeric(char32_t c);

// `text` (valid UTF-8) in lower case with the root locale's full case mapping.
std::string to_lower(std::string_view text);

}  // namespace quarn::unicode
