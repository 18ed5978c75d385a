/*
 * Splits a marked document into match, insert and delete blocks. One walk, `walk_marked_document`,
 * finds the marks and reports them to a sink; the sinks build the blocks, count them or write them
 * as JSON text, so the three answers follow the same rules. Plain text may reach a sink in several
 * pieces, which it gathers until `flush` ends the block. The matching functions further down work
 * on byte offsets and also serve the export.
 */
#include "quarn_diff_output/parser.hpp"

#include "quarn_common/text.hpp"

#include <array>

namespace quarn::diff_output {
namespace {

constexpr std::string_view kBeginDocument = "\\begin{document}";
constexpr std::string_view kEndDocument = "\\end{document}";
// "displaymath" has to come before "display", or the shorter one would match and leave "math" in
// the content.
constexpr std::array<std::string_view, 4> kMarkerSuffixes = {"displaymath", "display", "FL", "TS"};

// The names stand without their backslash, as `match_dif_marker` expects them.
struct RegionMarkers {
    std::string_view begin;
    std::string_view end;
    DifBlockKind kind;
};
// Tried in this order.
constexpr std::array<RegionMarkers, 3> kRegions = {{
    {"DIFaddbegin", "DIFaddend", DifBlockKind::Insert},
    {"DIFdelbegin", "DIFdelend", DifBlockKind::Delete},
    {"DIFmodbegin", "DIFmodend", DifBlockKind::Insert},
}};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Length of the UTF-8 character whose first byte stands at `i` (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // Limited to the bytes left, so a character cut off at the end does not lead past the text.
    return std::min(n, s.size() - i);
}

// A piece `\name{...}` at `offset` whose group closes: the text between the braces
// and the offset of the closing brace.
std::optional<std::pair<std::string_view, std::size_t>> match_piece(std::string_view s, std::size_t offset,
                                                                      std::string_view name) {
    if (!starts_with_command(s, offset, name)) return std::nullopt;
    // The brace must follow the name directly, which keeps `\DIFaddbegin` from passing as a
    // `DIFadd` piece. For `\DIFadd{new}` at 0, `open` is 7, the group closes at 11 and the text is
    // "new".
    const std::size_t open = offset + 1 + name.size();
    if (open >= s.size() || s[open] != '{') return std::nullopt;
    auto close = match_group_end(s, open);
    if (!close) return std::nullopt;
    return std::pair{s.substr(open + 1, *close - open - 1), *close};
}

// Cuts a region's content at its `\DIFadd{}` and `\DIFdel{}` pieces; what stands between them
// becomes normal segments. In `a \DIFadd{b}c` these are "a " normal, "b" added and "c" normal.
std::vector<DifSegment> region_segments(std::string_view content) {
    std::vector<DifSegment> segments;
    std::string pending;
    std::size_t run = 0;
    std::size_t i = 0;
    while (true) {
        i = content.find('\\', i);
        if (i == std::string_view::npos) break;
        std::optional<std::pair<std::string_view, std::size_t>> piece;
        DifSegmentKind kind = DifSegmentKind::Added;
        if ((piece = match_piece(content, i, "DIFadd"))) {
            kind = DifSegmentKind::Added;
        } else if ((piece = match_piece(content, i, "DIFdel"))) {
            kind = DifSegmentKind::Deleted;
        }
        if (!piece) {
            // Not a piece: `run` stays where it is, so the command remains part of the normal
            // text.
            ++i;
            continue;
        }
        pending.append(content.substr(run, i - run));
        push_segment(segments, pending, DifSegmentKind::Normal);
        pending.clear();
        push_segment(segments, piece->first, kind);
        // Goes on behind the closing brace, so a piece inside another one is not split off but
        // stays in the outer text.
        i = piece->second + 1;
        run = i;
    }
    pending.append(content.substr(run));
    push_segment(segments, pending, DifSegmentKind::Normal);
    // `push_segment` ignores empty text, so an empty region would otherwise end up without a
    // segment.
    if (segments.empty()) segments.push_back(DifSegment{"", DifSegmentKind::Normal});
    return segments;
}

// Walks a marked document and reports what it finds to `sink`:
//   preamble(text)          the text before \begin{document}, when there is any
//   plain(text)             a run of plain text for the pending buffer
//   flush()                 the pending buffer ends here
//   span(text)              a non-empty coloured span
//   region(kind, content)   a marked region
template <class Sink>
void walk_marked_document(std::string_view text, Sink& sink) {
    std::string_view body = text;
    const std::size_t begin = text.find(kBeginDocument);
    // Without `\begin{document}` the whole text is the body, and an `\end{document}` in it is
    // plain text.
    if (begin != std::string_view::npos) {
        const std::size_t body_end = find_body_end(text).value_or(text.size());
        // If the last `\end{document}` stands before `\begin{document}`, the start is pulled back
        // to the end: the body is empty and the length below cannot underflow.
        const std::size_t body_start = std::min(begin + kBeginDocument.size(), body_end);
        body = text.substr(body_start, body_end - body_start);
        if (begin > 0) sink.preamble(text.substr(0, begin));
    }

    std::size_t run = 0;  // start of the plain text not yet handed to the sink
    std::size_t i = 0;
    while (true) {
        // Every marker starts with a backslash, which never occurs inside a
        // multi-byte character: the walk can jump from one to the next.
        i = body.find('\\', i);
        if (i == std::string_view::npos) break;
        // Coloured spans and group marks are tried before the region markers; what lies inside a
        // matched span is not searched again.
        auto span = match_colour_span(body, i);
        if (!span) span = match_group_span(body, i);
        if (span) {
            // The empty group in front of a mark that opens with punctuation
            // behind a control word belongs to the mark.
            const auto plain_end = i >= run + 2 && body.substr(i - 2, 2) == "{}" ? i - 2 : i;
            // Behind a Chinese character the engine keeps the blank before a
            // group mark with an empty group, which prints nothing.
            const auto before = body.substr(run, plain_end - run);
            // With "中{} " before a group mark, the character takes bytes 0 to 2, so `last` is 4,
            // the closing brace. Bytes 3 and 4 are "{}" and byte 2 is not ASCII, so "中" and " " go
            // to the sink without the empty group. `last >= 2` guards the look at `before[last -
            // 2]`.
            const auto last = before.find_last_not_of(" \t\r\n");
            if (last != std::string_view::npos && last + 1 < before.size() && last >= 2 &&
                before.substr(last - 1, 2) == "{}" && static_cast<unsigned char>(before[last - 2]) >= 0x80 &&
                (body.substr(i).starts_with(kGroupSpanOpen) || body.substr(i).starts_with(kGroupSkipHold))) {
                sink.plain(before.substr(0, last - 1));
                sink.plain(before.substr(last + 1));
            } else {
                sink.plain(before);
            }
            // An empty span gives no block and does not end the current one: `a\textcolor{red}{}b`
            // becomes a single match block "ab".
            if (!span->text.empty()) {
                sink.flush();
                sink.span(span->text);
            }
            i = run = span->next;
            continue;
        }
        bool matched = false;
        for (const auto& r : kRegions) {
            if (match_dif_marker(body, i, r.begin) == 0) continue;
            sink.plain(body.substr(run, i - run));
            // The match block must be closed before the region is reported, or the text in front
            // would end up behind it. Unlike an empty span, an empty region is still reported as a
            // block.
            sink.flush();
            auto region = extract_dif_region(body, i, r.begin, r.end);
            sink.region(r.kind, region.content);
            i = run = region.next;
            matched = true;
            break;
        }
        // An ordinary command: one step past its backslash, with `run` unmoved so that it stays
        // plain text.
        if (!matched) ++i;
    }
    // The rest behind the last mark; if it and the pending text are empty, `flush` adds no block.
    sink.plain(body.substr(run));
    sink.flush();
}

// The sink behind `parse_dif_output`; it copies the texts, so the blocks do not depend on the
// input staying alive.
struct BlockBuilder {
    std::vector<DifBlock> blocks;
    std::string pending;

    void preamble(std::string_view t) { add_match(std::string(t)); }
    void plain(std::string_view t) { pending.append(t); }
    void flush() {
        if (pending.empty()) return;
        add_match(std::move(pending));
        // A moved-from string may hold anything, so it is cleared before the next run is appended.
        pending.clear();
    }
    void span(std::string_view t) {
        blocks.push_back(DifBlock{std::string(t), {DifSegment{std::string(t), DifSegmentKind::Added}},
                                  DifBlockKind::Insert});
    }
    void region(DifBlockKind kind, std::string_view content) {
        blocks.push_back(DifBlock{std::string(content), region_segments(content), kind});
    }
    void add_match(std::string t) {
        // Copies `t` before the next line moves it into the block; the other way round the segment
        // could lose its text.
        DifSegment seg{t, DifSegmentKind::Normal};
        blocks.push_back(DifBlock{std::move(t), {std::move(seg)}, DifBlockKind::Match});
    }
};

// Counts without keeping text. Whether any plain text has arrived since the last flush is enough,
// because the other sinks also make no match block from an empty buffer.
struct BlockCounter {
    DifBlockCounts counts;
    bool pending = false;

    void preamble(std::string_view) { ++counts.match; }
    void plain(std::string_view t) { pending = pending || !t.empty(); }
    void flush() {
        if (pending) ++counts.match;
        pending = false;
    }
    void span(std::string_view) { ++counts.insert; }
    void region(DifBlockKind kind, std::string_view) {
        // Regions of the `DIFmod` markers arrive as inserts and are counted there.
        if (kind == DifBlockKind::Delete)
            ++counts.remove;
        else
            ++counts.insert;
    }
};

// Appends `t` as a JSON string, as the JSON library prints it without ASCII
// escapes. Text that is not UTF-8 is left to the library, which replaces what
// it cannot read.
void append_json_string(std::string& out, std::string_view t) {
    if (!quarn::is_valid_utf8(t)) {
        out += Json(std::string(t)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        // Bytes from 0x80 up belong to multi-byte characters and are copied unchanged, as is 0x7F.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the stretch without escapes in one go. For `a"b` the quote is at 1: "a" is
        // copied, `run` becomes 2, the escaped quote follows, and "b" is added behind the loop.
        out.append(t.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(t.data() + run, t.size() - run);
    out += '"';
}

// Writes the blocks as JSON text while the walk finds them.
struct JsonTextWriter {
    // The opening bracket is there from the start; `open_block` relies on it to tell the first
    // block, and `dif_blocks_json_text` adds the closing one.
    std::string out = "[";
    std::string pending;
    // Scratch buffer of `add_block`, kept as a member so that its memory can serve the next block.
    std::string escaped;

    void preamble(std::string_view t) { add_match(t); }
    void plain(std::string_view t) { pending.append(t); }
    void flush() {
        if (pending.empty()) return;
        add_match(pending);
        pending.clear();
    }
    void span(std::string_view t) { add_block(DifBlockKind::Insert, t, DifSegmentKind::Added); }
    // The text of a region contains the inner markup while its segments do not, so the two are
    // escaped separately.
    void region(DifBlockKind kind, std::string_view content) {
        open_block(kind);
        append_json_string(out, content);
        out += ",\"segments\":[";
        bool first = true;
        for (const auto& seg : region_segments(content)) {
            if (!first) out += ',';
            first = false;
            add_segment(seg.text, seg.kind);
        }
        out += "]}";
    }
    void add_match(std::string_view t) { add_block(DifBlockKind::Match, t, DifSegmentKind::Normal); }
    // A block whose one segment is its whole text: the text is escaped once.
    void add_block(DifBlockKind kind, std::string_view t, DifSegmentKind seg_kind) {
        escaped.clear();
        append_json_string(escaped, t);
        open_block(kind);
        out += escaped;
        out += ",\"segments\":[{\"text\":";
        out += escaped;
        out += ",\"kind\":\"";
        out += to_string(seg_kind);
        out += "\"}]}";
    }
    // Leaves the object open right behind `"text":`; the caller has to add the escaped text, the
    // segments and the closing brackets.
    void open_block(DifBlockKind kind) {
        // More than the opening bracket means that a block was written before.
        if (out.size() > 1) out += ',';
        out += "{\"kind\":\"";
        out += to_string(kind);
        out += "\",\"text\":";
    }
    void add_segment(std::string_view t, DifSegmentKind kind) {
        out += "{\"text\":";
        append_json_string(out, t);
        out += ",\"kind\":\"";
        out += to_string(kind);
        out += "\"}";
    }
};

}  // namespace

// These words go into the JSON text without escaping, so they must not contain quotes, backslashes
// or control characters. The last return is reached only for a value outside the enum.
std::string_view to_string(DifBlockKind kind) {
    switch (kind) {
        case DifBlockKind::Match: return "match";
        case DifBlockKind::Insert: return "insert";
        case DifBlockKind::Delete: return "delete";
    }
    return "match";
}

std::string_view to_string(DifSegmentKind kind) {
    switch (kind) {
        case DifSegmentKind::Normal: return "normal";
        case DifSegmentKind::Added: return "added";
        case DifSegmentKind::Deleted: return "deleted";
    }
    return "normal";
}

std::vector<DifBlock> parse_dif_output(std::string_view text) {
    BlockBuilder builder;
    walk_marked_document(text, builder);
    // A member is not moved out by a plain return; without the move all blocks would be copied.
    return std::move(builder.blocks);
}

DifBlockCounts count_dif_blocks(std::string_view text) {
    BlockCounter counter;
    walk_marked_document(text, counter);
    return counter.counts;
}

std::string dif_blocks_json_text(std::string_view text) {
    JsonTextWriter writer;
    // The text of a match block or span is written twice, as block and as segment, hence the
    // factor 2. It is an estimate; the string grows if escapes or many small blocks need more.
    writer.out.reserve(text.size() * 2 + 64);
    walk_marked_document(text, writer);
    writer.out += ']';
    return std::move(writer.out);
}

Json dif_blocks_to_json(std::vector<DifBlock> blocks) {
    // Large documents give tens of thousands of blocks: every container is sized
    // once and every text is moved, not copied.
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(blocks.size());
    for (auto& b : blocks) {
        Json segments = Json::array();
        segments.get_ref<Json::array_t&>().reserve(b.segments.size());
        for (auto& s : b.segments) {
            Json seg = Json::object();
            seg.get_ref<Json::object_t&>().reserve(2);
            // The members of an ordered object print in the order they are added. This order, and
            // that of the block below, has to match what `JsonTextWriter` writes.
            seg.emplace("text", std::move(s.text));
            seg.emplace("kind", to_string(s.kind));
            segments.push_back(std::move(seg));
        }
        Json block = Json::object();
        block.get_ref<Json::object_t&>().reserve(3);
        block.emplace("kind", to_string(b.kind));
        block.emplace("text", std::move(b.text));
        block.emplace("segments", std::move(segments));
        out.push_back(std::move(block));
    }
    return out;
}

void push_segment(std::vector<DifSegment>& segments, std::string_view text, DifSegmentKind kind) {
    if (text.empty()) return;
    // Neighbours of one kind become one segment: `\DIFadd{a}\DIFadd{b}` gives a single added "ab".
    if (!segments.empty() && segments.back().kind == kind) {
        segments.back().text.append(text);
        return;
    }
    segments.push_back(DifSegment{std::string(text), kind});
}

std::optional<std::size_t> find_body_end(std::string_view text) {
    // Searching from the end keeps an earlier `\end{document}`, such as one quoted in verbatim
    // text, inside the body.
    const std::size_t p = text.rfind(kEndDocument);
    if (p == std::string_view::npos) return std::nullopt;
    return p;
}

bool starts_with_command(std::string_view text, std::size_t offset, std::string_view name) {
    if (offset >= text.size() || text[offset] != '\\') return false;
    if (offset + 1 + name.size() > text.size()) return false;
    // Compares a prefix only: `\DIFaddbegin` also starts with `DIFadd`, so callers have to look at
    // what follows the name.
    return text.substr(offset + 1, name.size()) == name;
}

std::size_t match_dif_marker(std::string_view text, std::size_t offset, std::string_view name) {
    if (!starts_with_command(text, offset, name)) return 0;
    const std::string_view after = text.substr(offset + 1 + name.size());
    for (auto suffix : kMarkerSuffixes) {
        // The length leaves out the backslash, so callers add 1 to get behind the marker:
        // `\DIFaddbeginFL` gives 11 + 2 = 13 and ends 14 bytes after its offset.
        if (after.starts_with(suffix)) return name.size() + suffix.size();
    }
    return name.size();
}

DifRegion extract_dif_region(std::string_view text, std::size_t offset, std::string_view begin,
                             std::string_view end) {
    const std::size_t start = std::min(offset + 1 + match_dif_marker(text, offset, begin), text.size());
    // The marker at `offset` is already counted. A nested begin of the same name raises the depth
    // to 2, so the next end marker only brings it back to 1 and the one after that closes the
    // region.
    std::size_t depth = 1;
    std::size_t i = start;
    while (i < text.size()) {
        if (text[i] != '\\') {
            i += char_len(text, i);
            continue;
        }
        if (std::size_t m = match_dif_marker(text, i, begin)) {
            ++depth;
            i += 1 + m;
            continue;
        }
        if (std::size_t m = match_dif_marker(text, i, end)) {
            // The content starts directly behind the begin marker, so a blank that separates the
            // two is part of it.
            if (depth == 1) return DifRegion{text.substr(start, i - start), i + 1 + m};
            --depth;
            i += 1 + m;
            continue;
        }
        ++i;
    }
    return DifRegion{text.substr(start), text.size()};
}

// The check for "{" makes the first turn of the loop raise `depth` to 1, so the decrement at a "}"
// cannot go below zero.
std::optional<std::size_t> match_group_end(std::string_view text, std::size_t offset) {
    if (offset >= text.size() || text[offset] != '{') return std::nullopt;
    std::size_t depth = 0;
    std::size_t i = offset;
    while (i < text.size()) {
        switch (text[i]) {
            case '\\':
                // Skips the escaped byte too, so in `{a\}b}` the brace at 3 does not count and the
                // answer is 5. A backslash as the last byte moves `i` past the end, which just
                // ends the loop.
                i += 2;
                continue;
            case '%': {
                const std::size_t nl = text.find('\n', i);
                // A comment that runs to the end of the text hides everything left, so the group
                // cannot close.
                if (nl == std::string_view::npos) return std::nullopt;
                i = nl + 1;
                continue;
            }
            case '{': ++depth; break;
            case '}':
                if (--depth == 0) return i;
                break;
            default: break;
        }
        ++i;
    }
    return std::nullopt;
}

std::optional<ColourSpan> match_colour_span(std::string_view text, std::size_t offset) {
    constexpr std::string_view kName = "textcolor";
    if (!starts_with_command(text, offset, kName)) return std::nullopt;
    std::size_t i = offset + 1 + kName.size();
    auto skip_space = [&] {
        while (i < text.size() && ascii_space(text[i])) ++i;
    };
    skip_space();
    // A colour given with a model (`\textcolor[rgb]{1,0,0}{...}`) is the author's
    // own colouring, not a mark; only the model form that earlier versions of
    // the engine wrote for section titles counts.
    if (i < text.size() && text[i] == '[') {
        if (!text.substr(i).starts_with("[RGB]{255,0,0}")) return std::nullopt;
        i += std::string_view("[RGB]").size();
    }
    // The colour is skipped, not compared, so `\textcolor{blue}{x}` matches as well. If no brace
    // stands here, `match_group_end` answers nothing and there is no span.
    auto colour_end = match_group_end(text, i);
    if (!colour_end) return std::nullopt;
    i = *colour_end + 1;
    skip_space();
    const std::size_t open = i;
    auto close = match_group_end(text, open);
    if (!close) return std::nullopt;
    // For `\textcolor{red}{new}` at 0, the colour ends at 14, `open` is 15 and `close` 19: the
    // text is "new" and scanning goes on at 20.
    return ColourSpan{text.substr(open + 1, *close - open - 1), *close + 1};
}

std::optional<ColourSpan> match_group_span(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return std::nullopt;
    // The hold command counts only directly in front of the opening; alone it is no mark and fails
    // the next test.
    if (text.substr(offset).starts_with(kGroupSkipHold) &&
        text.substr(offset + kGroupSkipHold.size()).starts_with(kGroupSpanOpen))
        offset += kGroupSkipHold.size();
    if (text.substr(offset, kGroupSpanOpen.size()) != kGroupSpanOpen) return std::nullopt;
    std::size_t start = offset + kGroupSpanOpen.size();
    if (text.substr(start).starts_with(kGroupSkipPut)) start += kGroupSkipPut.size();
    std::size_t depth = 1;
    // The loop step searches from `i + 1`, so the branches leave `i` on the last byte they used
    // up.
    for (std::size_t i = text.find('\\', start); i != std::string_view::npos; i = text.find('\\', i + 1)) {
        const auto rest = text.substr(i);
        if (rest.starts_with(kGroupSpanOpen)) {
            ++depth;
            // The opening holds a second command, `\color{red}`; it is stepped over as a whole, as
            // is the close further down.
            i += kGroupSpanOpen.size() - 1;
        } else if (rest.starts_with(kGroupSpanClose)) {
            if (--depth == 0) {
                std::string_view inside = text.substr(start, i - start);
                // A skip command directly before the close, or directly behind the opening,
                // belongs to the mark and not to the inserted text.
                if (inside.ends_with(kGroupSkipHold)) inside.remove_suffix(kGroupSkipHold.size());
                // An empty group behind the close keeps the blank that follows; it belongs to the mark.
                auto next = i + kGroupSpanClose.size();
                // The order matters: the empty group is looked for behind the skip command, if
                // there is one.
                if (text.substr(next).starts_with(kGroupSkipPut)) next += kGroupSkipPut.size();
                if (text.substr(next).starts_with("{}")) next += 2;
                return ColourSpan{inside, next};
            }
            i += kGroupSpanClose.size() - 1;
        } else {
            ++i;  // an escaped character is no command
        }
    }
    // No close at depth 0: the caller goes on as if no mark stood here, and the opening stays
    // plain text.
    return std::nullopt;
}

}  // namespace quarn::diff_output
