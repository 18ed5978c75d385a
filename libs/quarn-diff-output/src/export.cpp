/*
 * Turns export mode names into `ExportMode` values and produces the text to write for a mode. For
 * deletions only, the document is split at its `document` environment, the body loses its
 * additions and then its leftover marker lines, and the parts are joined again. The markup itself
 * is recognised by the matching functions of the parser.
 */
#include "quarn_diff_output/export.hpp"

#include "quarn_common/text.hpp"
#include "quarn_diff_output/parser.hpp"

#include <fmt/format.h>

namespace quarn::diff_output {
namespace {

constexpr std::string_view kBeginDocument = "\\begin{document}";
constexpr std::string_view kEndDocument = "\\end{document}";
constexpr std::string_view kDeletedCommandLine = "%DIFDELCMD <";

std::string strip_additions(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    // Start of the text not yet copied. For `a \DIFadd{b} c` the mark runs from 2 to 11, so "a "
    // is copied, `run` becomes 12 and " c" follows at the end.
    std::size_t run = 0;
    std::size_t i = 0;
    while (true) {
        i = body.find('\\', i);
        if (i == std::string_view::npos) break;
        // 0 means no addition found; a match ends behind `i`, so it cannot give 0.
        std::size_t skip_to = 0;
        if (match_dif_marker(body, i, "DIFaddbegin") != 0) {
            // `\DIFadd` takes 7 bytes, so the brace has to stand at `i + 7`; longer names such as
            // `\DIFaddend` fail here.
            skip_to = extract_dif_region(body, i, "DIFaddbegin", "DIFaddend").next;
        } else if (starts_with_command(body, i, "DIFadd") && i + 7 < body.size() && body[i + 7] == '{') {
            if (auto close = match_group_end(body, i + 7)) skip_to = *close + 1;
        }
        if (skip_to == 0) {
            auto span = match_colour_span(body, i);
            if (!span) span = match_group_span(body, i);
            if (span) skip_to = span->next;
        }
        if (skip_to == 0) {
            ++i;
            continue;
        }
        out.append(body.substr(run, i - run));
        i = run = skip_to;
    }
    out.append(body.substr(run));
    return out;
}

std::string drop_deleted_command_lines(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    // Testing `out.empty()` instead would lose the line feed behind an empty first line.
    bool first = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = body.find('\n', start);
        const std::string_view line = body.substr(start, nl == std::string_view::npos ? body.npos : nl - start);
        if (quarn::trim_white_space_start(line) != kDeletedCommandLine) {
            if (!first) out.push_back('\n');
            out.append(line);
            first = false;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

std::optional<ExportMode> parse_export_mode(std::string_view text) {
    if (text == "full") return ExportMode::Full;
    if (text == "additions-only") return ExportMode::AdditionsOnly;
    if (text == "deletions-only") return ExportMode::DeletionsOnly;
    return std::nullopt;
}

std::string unknown_export_mode_message(std::string_view text) {
    return fmt::format("unknown variant `{}`, expected one of `full`, `additions-only`, `deletions-only`", text);
}

std::string export_deletions_only(std::string_view text) {
    std::string_view preamble;
    std::string_view body = text;
    std::string_view rest;
    const std::size_t p = text.find(kBeginDocument);
    const std::size_t q = text.rfind(kEndDocument);
    if (p != std::string_view::npos && q != std::string_view::npos && p < q) {
        preamble = text.substr(0, p);
        // Cannot underflow: each marker has its one backslash in front, so the two cannot overlap.
        body = text.substr(p + kBeginDocument.size(), q - p - kBeginDocument.size());
        rest = text.substr(q + kEndDocument.size());
    }
    // Additions go first, as removing one can leave a line with nothing but the deleted-command
    // marker.
    const std::string stripped = drop_deleted_command_lines(strip_additions(body));
    std::string out;
    // 30 is the length of both document markers, 16 + 14.
    out.reserve(preamble.size() + stripped.size() + rest.size() + 30);
    out.append(preamble).append(kBeginDocument).append(stripped).append(kEndDocument).append(rest);
    return out;
}

std::string export_content(ExportMode mode, std::string_view marked) {
    if (mode == ExportMode::DeletionsOnly) return export_deletions_only(marked);
    return std::string(marked);
}

}  // namespace quarn::diff_output
