#pragma once

// Unicode white space inside the installer's readers.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvath::install::detail {

// Position and byte length of the first Unicode White_Space character, or
// (npos, 0). Bytes that are not UTF-8 are never white space.
std::pair<std::size_t, std::size_t> find_white_space(std::string_view s);

// The words of `s` separated by Unicode white space.
std::vector<std::string_view> split_words(std::string_view s);

}  // namespace kelvath::install::detail
