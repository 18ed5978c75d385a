#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quarn::app {

// Answers and payloads keep the key order in which they were written.
using Json = nlohmann::ordered_json;

// What every command answers: a JSON value, or one message string.
using CommandResult = std::expected<Json, std::string>;

}  // namespace quarn::app
