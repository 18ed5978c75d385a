/*
 * Cuts the raw text of a commit object into parts and writes times as UTC text. committer_time
 * chains the parsers: header_field finds a line among those split_commit kept, parse_signature
 * takes it apart, and parse_seconds reads its tail. Header lines, messages, titles and signature
 * tails are views into the caller's buffer, which must outlive them. Text the optional-returning
 * parsers cannot read gives an empty optional.
 */
#include "quarn_git/commit.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

namespace quarn::git {

std::string format_utc(std::int64_t secs) {
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and
    // remainder -1, turned into day -1 and 86399, which is 23:59:59 on 1969-12-31.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Days now count from 0000-03-01, so the leap day falls last in the counted year. For 0
    // seconds: era 4, yoe 369, doy 306, mp 10, hence 1 January; January and February belong to the
    // next calendar year, so 1969 becomes 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rem / 3600, rem % 3600 / 60,
                       rem % 60);
}

std::optional<Signature> parse_signature(std::string_view line) {
    const std::size_t lt = line.find('<');
    if (lt == std::string_view::npos) return std::nullopt;
    const std::size_t gt = line.find('>', lt + 1);
    if (gt == std::string_view::npos) return std::nullopt;
    Signature s;
    s.name = std::string(quarn::trim_white_space(quarn::lossy_utf8(line.substr(0, lt))));
    s.email = std::string(quarn::trim_white_space(quarn::lossy_utf8(line.substr(lt + 1, gt - lt - 1))));
    s.rest = line.substr(gt + 1);
    return s;
}

std::optional<std::int64_t> parse_seconds(std::string_view rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view secs = rest.substr(0, space);
    std::string_view offset = rest.substr(space + 1);
    while (!offset.empty() && offset.front() == ' ') offset.remove_prefix(1);
    // The offset is only checked for form and never applied: "1700000000 +0800" gives 1700000000.
    if (offset.size() != 5 || (offset[0] != '+' && offset[0] != '-')) return std::nullopt;
    for (char c : offset.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    bool negative = false;
    if (secs.starts_with('-')) {
        negative = true;
        secs.remove_prefix(1);
    }
    // Nineteen digits cannot wrap the unsigned sum below, so the range check after the loop sees
    // the true value.
    if (secs.empty() || secs.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : secs) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const auto v = static_cast<std::int64_t>(value);
    return negative ? -v : v;
}

// The message up to the first empty line; "\n" and "\r\n" both end a line.
std::string_view message_title(std::string_view message) {
    auto break_at = [&](std::size_t i) -> std::size_t {
        if (i < message.size() && message[i] == '\n') return 1;
        if (i + 1 < message.size() && message[i] == '\r' && message[i + 1] == '\n') return 2;
        return 0;
    };
    // In "Fix\r\n\r\nBody" the break at 3 is two long and another follows at 5, so the title is
    // "Fix"; a single line break stays inside the title.
    for (std::size_t i = 0; i < message.size(); ++i) {
        const std::size_t first = break_at(i);
        if (first && break_at(i + first)) return message.substr(0, i);
    }
    return message;
}

RawCommit split_commit(std::string_view raw) {
    RawCommit c;
    std::size_t header_end = raw.find("\n\n");
    std::string_view header = raw;
    if (header_end != std::string_view::npos) {
        header = raw.substr(0, header_end);
        c.message = raw.substr(header_end + 2);
        c.has_message = true;
    }
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t nl = header.find('\n', pos);
        if (nl == std::string_view::npos) nl = header.size();
        std::string_view line = header.substr(pos, nl - pos);
        // Multi-line values such as signatures continue on lines that begin with a space; only
        // their first line is kept.
        if (!line.starts_with(' ')) c.headers.push_back(line);
        pos = nl + 1;
    }
    return c;
}

std::optional<std::string_view> header_field(const RawCommit& c, std::string_view key) {
    for (auto line : c.headers) {
        // Requiring the space stops a key from matching a longer header name that begins with it.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::optional<std::int64_t> committer_time(const RawCommit& commit) {
    auto line = header_field(commit, "committer");
    auto committer = line ? parse_signature(*line) : std::nullopt;
    return committer ? parse_seconds(committer->rest) : std::nullopt;
}

}  // namespace quarn::git
