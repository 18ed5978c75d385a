#pragma once

#include "quarn_common/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::app {

// Answers and payloads keep the key order in which they were written.
using Json = nlohmann::ordered_json;

// A command's failure: the one message string the page is shown. Any library
// error (`quarn::Error<K>` or a type derived from it) converts to its text(),
// so a command body hands a library failure on with QUARN_TRY.
struct CommandError : std::string {
    using std::string::string;
    CommandError(std::string text) : std::string(std::move(text)) {}
    template <class K>
    CommandError(const quarn::Error<K>& error) : std::string(error.text()) {}
};

// What every command answers: a JSON value, or one message string.
using CommandResult = std::expected<Json, CommandError>;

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
