#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// Valid UTF-8 stays as it is; every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first place where the bytes stop being UTF-8: its byte index, how many
// bytes of a character were valid before it broke, and whether it broke only
// because the text ended.
struct Utf8Error {
    std::size_t index = 0;
    std::size_t valid_length = 0;
    bool incomplete = false;
};
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// The text of a path for JSON answers and messages: its bytes, decoded lossily.
std::string path_text(const std::filesystem::path& p);

// Text made safe inside XML or HTML character data and attribute values:
// & < > " ' replaced by their references.
std::string markup_escape(std::string_view text);

}  // namespace quarn
