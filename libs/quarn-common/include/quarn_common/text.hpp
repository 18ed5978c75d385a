#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn {

// Valid UTF-8 stays as it is; every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The text of a path for JSON answers and messages: its bytes, decoded lossily.
std::string path_text(const std::filesystem::path& p);

}  // namespace quarn
