#pragma once

// Splitting a marked comparison document into the blocks the comparison view
// shows: unchanged text, inserted text and deleted text, each with finer
// segments. Two kinds of markup are understood: the marks our own engine
// writes around new text (`\textcolor{red}{...}`, or the group form below) and
// the regions of the widespread LaTeX diff markup (`\DIFaddbegin ... \DIFaddend`
// with `\DIFadd{}` and `\DIFdel{}` pieces) that documents marked by other tools
// carry.
//
// All offsets are byte offsets into UTF-8 text. Nothing here can fail.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::diff_output {

// The blocks as the comparison view takes them, members in written order.
using Json = nlohmann::ordered_json;

enum class DifBlockKind : std::uint8_t { Match = 0, Insert = 1, Delete = 2 };
enum class DifSegmentKind : std::uint8_t { Normal = 0, Added = 1, Deleted = 2 };

struct DifSegment {
    std::string text;
    DifSegmentKind kind = DifSegmentKind::Normal;
    bool operator==(const DifSegment&) const = default;
};

struct DifBlock {
    // For a marked region: its content with the inner markup, markers excluded.
    std::string text;
    // Never empty.
    std::vector<DifSegment> segments;
    DifBlockKind kind = DifBlockKind::Match;
    bool operator==(const DifBlock&) const = default;
};

std::string_view to_string(DifBlockKind kind);
std::string_view to_string(DifSegmentKind kind);

// The blocks of a marked document in document order. The preamble (text before
// `\begin{document}`) is a match block of its own; `\begin{document}`, the last
// `\end{document}` and whatever follows it belong to no block.
std::vector<DifBlock> parse_dif_output(std::string_view text);

// How many blocks of each kind `parse_dif_output` would answer, without
// building their texts.
struct DifBlockCounts {
    std::size_t insert = 0;
    std::size_t remove = 0;  // blocks of kind delete
    std::size_t match = 0;
};
DifBlockCounts count_dif_blocks(std::string_view text);

// The JSON form: [{"kind":..,"text":..,"segments":[{"text":..,"kind":..}]}].
Json dif_blocks_to_json(std::vector<DifBlock> blocks);

// The JSON form of the blocks of `text` as compact text, written straight from
// the walk: byte for byte what printing dif_blocks_to_json(parse_dif_output(text))
// gives (invalid UTF-8 replaced by U+FFFD, no ASCII escapes), at a fraction of
// its cost.
std::string dif_blocks_json_text(std::string_view text);

// Empty text is ignored; text of the kind of the last segment is appended to it;
// otherwise a new segment is added.
void push_segment(std::vector<DifSegment>& segments, std::string_view text, DifSegmentKind kind);

// Byte offset of the last "\end{document}".
std::optional<std::size_t> find_body_end(std::string_view text);

// A backslash at `offset` directly followed by `name`.
bool starts_with_command(std::string_view text, std::size_t offset, std::string_view name);

// Length of the marker name plus its optional suffix ("displaymath", "display",
// "FL" or "TS", the first that stands there) when `\name` stands at `offset`;
// 0 otherwise.
std::size_t match_dif_marker(std::string_view text, std::size_t offset, std::string_view name);

struct DifRegion {
    std::string_view content;
    std::size_t next = 0;  // where scanning continues, behind the end marker
};

// The region opened by the begin marker at `offset`, counting nested begin
// markers of the same name. Without a matching end marker the content (and the
// scan) runs to the end of the text.
DifRegion extract_dif_region(std::string_view text, std::size_t offset, std::string_view begin,
                             std::string_view end);

// For a "{" at `offset`, the offset of the "}" that closes it. A backslash skips
// the next byte; "%" skips to the next line feed.
std::optional<std::size_t> match_group_end(std::string_view text, std::size_t offset);

// A coloured span `\textcolor{colour}{text}` starting at `offset`: the span's
// text and where scanning continues (behind its closing brace).
struct ColourSpan {
    std::string_view text;
    std::size_t next = 0;
};
std::optional<ColourSpan> match_colour_span(std::string_view text, std::size_t offset);

// The engine's other mark, for text that cannot stand in a command argument
// (a float, a frame, verbatim text, a list entry, a paragraph break):
// `\begingroup\color{red}...\color{black}\endgroup`, marks of the same form
// inside counted, and an empty group "{}" right behind its close (which keeps
// the blank behind it) part of it. Unclosed, it is no mark.
// Where a switch may stand between two blocks, the engine writes it between
// `\DIFholdskip` and `\DIFputskip` (which keep the last vertical skip last):
// those belong to the mark too.
inline constexpr std::string_view kGroupSpanOpen = "\\begingroup\\color{red}";
inline constexpr std::string_view kGroupSpanClose = "\\color{black}\\endgroup";
inline constexpr std::string_view kGroupSkipHold = "\\DIFholdskip";
inline constexpr std::string_view kGroupSkipPut = "\\DIFputskip";
std::optional<ColourSpan> match_group_span(std::string_view text, std::size_t offset);

}  // namespace quarn::diff_output
