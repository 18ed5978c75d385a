/*
 * Finds where a LaTeX comment begins on a line and takes comments out of a body of text. The scan
 * for an unescaped percent sign serves both the check of a text's last line and the line-by-line
 * stripping. Stripping leaves a mark with a short slug in place of a whole-line comment, cuts a
 * trailing one off, and can record both with their offsets. Separate helpers number keys by name
 * and take such numbers off again.
 */
#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/braces.hpp"
#include "quarn_worddiff/engine.hpp"

#include <array>

#include <fmt/format.h>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

// The end of a URL argument ("\\url{", "\\href{", "\\nolinkurl{", "\\path{")
// that opens at `i` and closes on the line (the index of its "}"), or none.
// Such an argument is read with "%" as an ordinary character.
std::optional<std::size_t> url_argument_end(std::string_view line, std::size_t i) {
    static constexpr std::array<std::string_view, 4> kUrlCommands = {"\\url{", "\\href{", "\\nolinkurl{", "\\path{"};
    const auto rest = line.substr(i);
    for (const auto cmd : kUrlCommands) {
        if (!rest.starts_with(cmd)) continue;
        // The group is opened at the command's last byte, the "{". brace_group_end gives the place
        // behind the "}", so one is taken off.
        return brace_group_end(line, i + cmd.size() - 1).transform([](std::size_t e) { return e - 1; });
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_comment_start(std::string_view line) {
    std::size_t run = 0;  // backslashes directly before the current byte
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An odd run of backslashes escapes the percent sign: "\%" is text, while in "\\%" the two
        // backslashes pair up and a comment starts.
        if (c == '%' && run % 2 == 0) return i;
        if (c == '\\' && run % 2 == 0) {
            if (const auto end = url_argument_end(line, i); end) {
                // The loop's own step then moves past the "}". An argument that doesn't close on
                // this line is scanned as ordinary text.
                i = *end;
                run = 0;
                continue;
            }
        }
        run = c == '\\' ? run + 1 : 0;
    }
    return std::nullopt;
}

bool last_line_has_comment(std::string_view text) {
    // A text that ends in a line feed has an empty last line, so the answer is false.
    const auto nl = text.rfind('\n');
    const auto line = text.substr(nl == std::string_view::npos ? 0 : nl + 1);
    return line.find('%') != std::string_view::npos && find_comment_start(line).has_value();
}

std::string comment_slug(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = decode_utf8_at(text, i);
        i += c.len;
        if (c.cp < 0x80 && is_ascii_word(static_cast<char>(c.cp))) {
            // Runs of underscores shrink to one, whether written or made from separators: "% Old,
            // text" gives "Old_text". Other characters vanish without leaving a gap.
            if (c.cp != '_' || out.empty() || out.back() != '_') out.push_back(static_cast<char>(c.cp));
        } else if (c.cp == ' ' || c.cp == ',' || c.cp == '-' || c.cp == '/' || c.cp == ':') {
            if (out.empty() || out.back() != '_') out.push_back('_');
        }
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::string take_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, char_to_byte_offset(text, n)));
}

std::string protected_key(KeyCounters& counters, std::string_view name) {
    auto base = name;
    while (!base.empty() && base.back() == '*') base.remove_suffix(1);
    // Starred and plain names share one counter, as the stars are gone by now: "figure*" at count
    // 3 gives "figure003".
    auto& count = counters[std::string(base)];
    ++count;
    return fmt::format("{}{:03}", base, count);
}

std::string strip_key_counter(std::string_view key) {
    if (key.size() >= 3 && is_ascii_digit(key[key.size() - 1]) && is_ascii_digit(key[key.size() - 2]) &&
        is_ascii_digit(key[key.size() - 3])) {
        key.remove_suffix(3);
    }
    return std::string(key);
}

StrippedBody strip_comment_lines(std::string_view body, bool keep_marks) {
    StrippedBody out;
    out.text.reserve(body.size());
    std::size_t start = 0;
    while (start < body.size()) {
        const auto nl = body.find('\n', start);
        const bool has_lf = nl != std::string_view::npos;
        const std::size_t line_end = has_lf ? nl + 1 : body.size();
        std::string_view bare = body.substr(start, (has_lf ? nl : body.size()) - start);
        while (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        const auto lead = trim_white_space_start(bare);
        if (!lead.empty() && lead.front() == '%') {
            const auto marker_start = out.text.size();
            out.text += kCommentMark;
            out.text += take_chars(comment_slug(lead), kCommentMarkSlugChars);
            const auto marker_end = out.text.size();
            // The mark takes over the line's place, so the number of line feeds stays the same.
            if (has_lf) out.text.push_back('\n');
            if (keep_marks) {
                out.comment_lines.emplace_back(bare);
                // The first pair of offsets points into the body, the second into the stripped
                // text.
                out.comments.push_back(
                    {CommentKind::whole_line, std::string(bare), start, start + bare.size(), marker_start, marker_end});
            }
        } else if (const auto p = find_comment_start(bare); p) {
            // Blanks before the percent sign go with the comment: "a b  % x" keeps "a b" and
            // records "  % x", cut at offset 3 of the line.
            const auto kept = trim_white_space_end(bare.substr(0, *p));
            out.text += kept;
            if (keep_marks) {
                const auto cut = start + kept.size();
                // Nothing stands in for a trailing comment, so its mark is an empty range. It must
                // be taken before the line feed is added, to point at the end of the kept text.
                out.comments.push_back({CommentKind::trailing, std::string(bare.substr(kept.size())), cut,
                                        start + bare.size(), out.text.size(), out.text.size()});
            }
            if (has_lf) out.text.push_back('\n');
        } else {
            // Lines without a comment are copied whole, with any carriage return.
            out.text += body.substr(start, line_end - start);
        }
        start = line_end;
    }
    return out;
}

}  // namespace quarn::worddiff
