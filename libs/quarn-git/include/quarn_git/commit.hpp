#pragma once

// Commit objects read as text: headers, signatures, committer times, message titles and the dates they are shown as.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::git {

// Whole seconds since 1970 written as UTC, proleptic Gregorian:
// "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::int64_t secs);

struct Signature {
    std::string name;
    std::string email;
    std::string_view rest;  // what follows the closing bracket
};

// "Name <email> rest": name and email decoded leniently and trimmed; nothing
// when the brackets are missing.
std::optional<Signature> parse_signature(std::string_view line);

// The seconds of a signature's "seconds +hhmm" tail; nothing when it is not in
// that form or out of range.
std::optional<std::int64_t> parse_seconds(std::string_view rest);

// The message up to the first empty line; "\n" and "\r\n" both end a line.
std::string_view message_title(std::string_view message);

struct RawCommit {
    std::vector<std::string_view> headers;  // lines of the header, continuation lines left out
    std::string_view message;
    bool has_message = false;
};

// A commit object's content split into header lines and message; the views
// point into `raw`.
RawCommit split_commit(std::string_view raw);

// The value of the first header line named `key`.
std::optional<std::string_view> header_field(const RawCommit& c, std::string_view key);

// The committer time, when the committer line can be read.
std::optional<std::int64_t> committer_time(const RawCommit& commit);

}  // namespace quarn::git
