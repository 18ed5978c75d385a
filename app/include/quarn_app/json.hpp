#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::app {

// Answers and payloads keep the key order in which they were written.
using Json = nlohmann::ordered_json;

// What every command answers: a JSON value, or one message string.
using CommandResult = std::expected<Json, std::string>;

// The deepest nesting of arrays and objects accepted in JSON that comes from
// outside: frames of the page, downloaded manifests, files on disk. Far more
// than any record of ours needs, far less than copying or printing a parsed
// value can take on a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Why `text` cannot be taken as JSON from outside, checked before any parser
// sees it: "JSON nested deeper than 128 levels". A linear scan that counts
// brackets outside strings; well-formedness is left to the parser.
std::optional<std::string> json_depth_error(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace quarn::app
