/*
 * Turns LaTeX text into a token text in which labels, references, citations, headings and
 * non-prose environments are each replaced by a key, while other text is copied through. A scanner
 * walks from backslash to backslash, and prose environments are scanned again by a nested scanner
 * whose results are shifted into the outer coordinates. Items, occurrences and copied runs are
 * appended as the output grows, so they stay sorted, which the offset lookups further down need
 * for their binary searches. Key counters are shared by reference between nested scanners, and an
 * environment without an end aborts the whole extraction with a parse error.
 */
#include "quarn_worddiff/extract.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/text.hpp"
#include "quarn_tex_model/next_finder.hpp"
#include "quarn_tex_model/pair_table.hpp"
#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/braces.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

// Environments whose body is scanned as prose, so that the words inside stay in the token text
// while the begin and end tags are copied around them.
constexpr std::array<std::string_view, 6> kTextEnvironments = {"frontmatter", "abstract", "keyword",
                                                               "quote",       "quotation", "verse"};
// Names must match whole and in the same case, which is why cref and Cref are both listed.
constexpr std::array<std::string_view, 15> kKeyedCommands = {
    "ref",  "pageref", "eqref", "autoref", "cref",    "Cref",       "nameref",  "label",
    "cite", "citep",   "citet", "citealt", "citealp", "citeauthor", "citeyear"};
// Headings take the same path as the keyed commands but, unlike them, get a summary taken from
// their last brace group.
constexpr std::array<std::string_view, 7> kSectioningCommands = {"part",          "chapter",   "section",
                                                                 "subsection",    "subsubsection",
                                                                 "paragraph",     "subparagraph"};
// A caption is searched for in these environments and, when found, becomes both the caption and
// the summary of the item.
constexpr std::array<std::string_view, 8> kFloatEnvironments = {"figure",    "figure*",  "table", "table*",
                                                                "subfigure", "subtable", "plate", "plate*"};
// Without a caption, these environments are summarised by the start of their own body; names in
// neither list get no summary.
constexpr std::array<std::string_view, 15> kSummaryEnvironments = {
    "align",     "align*",   "alignat",    "alignat*", "gather",  "gather*",   "flalign",    "flalign*",
    "equation",  "equation*", "multline", "multline*", "itemize", "enumerate", "description"};

// Text environments nested deeper than this are kept whole like any other
// environment, so a pathological document cannot exhaust the stack.
constexpr int kMaxTextEnvironmentDepth = 100;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct Expressions {
    // The star is matched but lies outside the captured name, so \section*{A} yields the name
    // section while the match still ends behind the star.
    RE2 command{"\\\\([A-Za-z@]+)\\*?"};
    RE2 begin{"\\\\begin\\{([^}]*)\\}"};
    // The word boundary keeps longer names such as \captionof from matching, and the match ends
    // exactly on the opening brace, which find_caption relies on.
    RE2 caption{"\\\\caption\\b\\*?" QUARN_RE_WHITE_SPACE "*\\{"};
};

// A function-local static compiles the patterns once, on first use, with thread-safe
// initialisation.
const Expressions& expressions() {
    static const Expressions e;
    return e;
}

// The result points into the matched text and copies nothing, so it lives no longer than that
// text.
std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

std::string unclosed_message(std::string_view name, std::size_t line) {
    return fmt::format("unclosed environment `{}` near line {} (missing \\end{{{}}})", name, line, name);
}

// Single-use scanner over one text: run moves the result out, so a second call on the same object
// would not start from a clean state. The viewed text and the counters must outlive it.
class Tokeniser {
public:
    Tokeniser(std::string_view text, KeyCounters& counters, int depth)
        : text_(text), counters_(counters), depth_(depth), closing_braces_(text, "}") {}

    std::expected<ExtractedText, DiffError> run() {
        out_.text.reserve(text_.size());
        std::size_t i = 0;
        while (i < text_.size()) {
            const auto bs = text_.find('\\', i);
            if (bs == std::string_view::npos) {
                copy(i, text_.size() - i);
                break;
            }
            copy(i, bs - i);
            i = bs;
            // Both matchers are anchored at the backslash. An opening \begin{ without any closing
            // brace fails here, is rejected as a command too, and ends up copied as plain text.
            if (auto name = match_begin(i); name) {
                i = QUARN_TRY(environment(i, name->first, name->second));
            } else if (auto cmd = match_command(i); cmd) {
                i = keyed_command(i, cmd->first, cmd->second);
            } else {
                // Copying just the backslash guarantees progress and leaves arguments open to
                // scanning: in \textbf{\ref{a}} the outer command is copied and the inner \ref is
                // still replaced by a key.
                copy(i, 1);
                ++i;
            }
        }
        return std::move(out_);
    }

private:
    // "\begin{name}" anchored at i: the name and the index behind the match.
    std::optional<std::pair<std::string_view, std::size_t>> match_begin(std::size_t i) {
        // The cheap prefix test avoids a brace search and a regex match for other commands; 7 is
        // the length of \begin{ including the brace.
        if (!chars_start_with(text_, i, "\\begin{")) return std::nullopt;
        const auto close = closing_braces_.find(i + 7);
        if (close == std::string_view::npos) return std::nullopt;
        re2::StringPiece m[2];
        // The match is bounded by the first closing brace, so the pattern never runs over the rest
        // of a long document.
        if (!expressions().begin.Match(text_, i, close + 1, RE2::ANCHOR_START, m, 2)) return std::nullopt;
        return std::pair{view(m[1]), i + m[0].size()};
    }

    // A keyed or sectioning command anchored at i: its name and the index behind
    // the match (a "*" behind the name included).
    std::optional<std::pair<std::string_view, std::size_t>> match_command(std::size_t i) {
        if (i + 1 >= text_.size() || !(is_ascii_letter(text_[i + 1]) || text_[i + 1] == '@')) return std::nullopt;
        re2::StringPiece m[2];
        if (!expressions().command.Match(text_, i, text_.size(), RE2::ANCHOR_START, m, 2)) return std::nullopt;
        const auto name = view(m[1]);
        // The pattern takes the longest run of letters, so \refs is looked up as refs and rejected
        // rather than being read as \ref followed by an s.
        if (!one_of(kKeyedCommands, name) && !is_sectioning_command(name)) return std::nullopt;
        return std::pair{name, i + m[0].size()};
    }

    std::expected<std::size_t, DiffError> environment(std::size_t i, std::string_view name, std::size_t b) {
        // Moving past an optional argument keeps it with the begin tag instead of the body. If the
        // bracket never closes, b stays put and the bracket counts as body text.
        if (b < text_.size() && text_[b] == '[') {
            if (const auto close = matching_bracket(b); close) b = *close + 1;
        }
        const auto e = find_environment_end(text_, b, name);
        if (!e) return std::unexpected(DiffError::parse(unclosed_message(name, line_number_at(text_, i))));
        const std::string end_part = "\\end{" + std::string(name) + "}";
        // The outermost scanner has depth 0, so 100 nested levels are opened as text; the 101st
        // falls through and is stored whole as an item.
        if (one_of(kTextEnvironments, name) && depth_ < kMaxTextEnvironmentDepth) {
            return text_environment(i, b, *e, end_part);
        }
        // The item spans from the begin tag to behind the end tag. Commands inside it get no keys
        // of their own, since scanning resumes at f.
        const std::size_t f = *e + end_part.size();
        const auto source = text_.substr(i, f - i);
        std::optional<std::string> caption;
        if (one_of(kFloatEnvironments, name)) caption = find_caption(source);
        ProtectedItem item;
        item.key = protected_key(counters_, name);
        item.name = std::string(name);
        item.source = std::string(source);
        item.summary = item_summary(name, source, caption);
        item.caption = std::move(caption);
        item.start = i;
        item.end = f;
        item.is_environment = true;
        add_item(std::move(item));
        return f;
    }

    std::expected<std::size_t, DiffError> text_environment(std::size_t i, std::size_t b, std::size_t e,
                                                           std::string_view end_part) {
        // The nested scanner sees just the body, so its offsets start at 0 and need b added to
        // become offsets in this text. An error inside is passed straight up.
        ExtractedText inner = QUARN_TRY(Tokeniser(text_.substr(b, e - b), counters_, depth_ + 1).run());
        copy(i, trim_white_space_end(text_.substr(i, b - i)).size());
        // Synthesised line breaks put the tags on lines of their own whatever the source spacing
        // was. They have no source position, so they are written without a run.
        write("\n");
        const std::string_view inner_text = inner.text;
        const std::size_t lead = leading_white_space(inner_text);
        const std::string_view trimmed = trim_white_space(inner_text);
        const std::size_t base = out_.text.size();  // where the trimmed inner text begins
        // Runs are clipped to the trimmed text before being shifted. For \begin{abstract} Hi
        // \end{abstract}, b is 16, lead 1 and base 17; the inner run 0 to 4 is clipped to 1 to 3,
        // so Hi lands at text 17 and source 17. A body of pure white space leaves no run.
        for (const auto& run : inner.copied) {
            const auto from = std::max(run.text_start, lead);
            const auto to = std::min(run.text_start + run.length, lead + trimmed.size());
            if (from >= to) continue;
            add_run(base + from - lead, b + run.source_start + (from - run.text_start), to - from);
        }
        out_.text += trimmed;
        // Text positions lose the trimmed lead and gain base, source positions gain b. Each
        // nesting level adds its own shift, so the outermost result refers to the full text.
        for (auto& occ : inner.occurrences) {
            occ.text_start = occ.text_start - lead + base;
            occ.text_end = occ.text_end - lead + base;
            occ.item.start += b;
            occ.item.end += b;
            out_.keys.push_back(occ.item.key);
            // The map receives a copy, and this must come before the occurrence is moved away on
            // the next step.
            out_.items.insert_or_assign(occ.item.key, occ.item);
            out_.occurrences.push_back(std::move(occ));
        }
        write("\n");
        copy(e, end_part.size());
        return e + end_part.size();
    }

    std::size_t keyed_command(std::size_t i, std::string_view name, std::size_t k) {
        // Arguments must follow each other directly, bracket groups first and then brace groups;
        // white space ends the command. An unclosed group is left out and scanned later as
        // ordinary text.
        while (k < text_.size() && text_[k] == '[') {
            const auto close = matching_bracket(k);
            if (!close) break;
            k = *close + 1;
        }
        while (k < text_.size() && text_[k] == '{') {
            const auto close = matching_brace(k);
            if (!close) break;
            k = *close + 1;
        }
        const auto source = text_.substr(i, k - i);
        std::string joined;
        // Joins the contents of the outermost brace groups with spaces. Jumping to the closing
        // brace keeps nested groups from being added twice: \section{A {B} C} gives A {B} C.
        for (std::size_t p = 0; p < source.size(); ++p) {
            if (source[p] != '{') continue;
            const auto close = find_matching_brace(source, p);
            if (!close) continue;
            if (!joined.empty()) joined.push_back(' ');
            joined += source.substr(p + 1, *close - p - 1);
            p = *close;
        }
        ProtectedItem item;
        // The key depends on name and brace contents, not on position, so repeating \ref{a} gives
        // the same key again. The limit of 60 applies to the slug, not to the name in front.
        item.key = std::string(name) + take_chars(comment_slug(joined), 60);
        item.name = std::string(name);
        item.source = std::string(source);
        item.summary = item_summary(name, source, std::nullopt);
        item.start = i;
        item.end = k;
        item.is_environment = false;
        add_item(std::move(item));
        return k;
    }

    std::optional<std::string> find_caption(std::string_view source) const {
        re2::StringPiece m;
        if (!expressions().caption.Match(source, 0, source.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
        // The match ends on the opening brace, so its last character is the index from which the
        // group is closed.
        const auto brace = static_cast<std::size_t>(m.data() - source.data()) + m.size() - 1;
        const auto close = find_matching_brace(source, brace);
        if (!close) return std::nullopt;
        return std::string(trim_white_space(source.substr(brace + 1, *close - brace - 1)));
    }

    // Replaces source by a key without adding a run, so positions inside the key have no source
    // offset. For equal keys the map keeps the latest item, while the occurrence list keeps each
    // one with its own source range.
    void add_item(ProtectedItem item) {
        const auto at = out_.text.size();
        out_.text += item.key;
        out_.keys.push_back(item.key);
        out_.items.insert_or_assign(item.key, item);
        out_.occurrences.push_back({at, out_.text.size(), std::move(item)});
    }

    void copy(std::size_t src, std::size_t len) {
        if (len == 0) return;
        // The run must be recorded before the text is appended, because the current output size is
        // where the copied piece will start.
        add_run(out_.text.size(), src, len);
        out_.text += text_.substr(src, len);
    }

    void write(std::string_view synthesized) { out_.text += synthesized; }

    void add_run(std::size_t text_start, std::size_t source_start, std::size_t len) {
        auto& runs = out_.copied;
        // Pieces merge only if they adjoin in both output and source. A copied piece of 5 followed
        // by its backslash becomes one run of 6, while a key in between forces a new run.
        if (!runs.empty() && runs.back().text_start + runs.back().length == text_start &&
            runs.back().source_start + runs.back().length == source_start) {
            runs.back().length += len;
        } else {
            runs.push_back({text_start, source_start, len});
        }
    }

    // find_matching_brace and skip_optional_argument for a "{" or "[" of the
    // text, so that many unclosed groups cost one scan.
    std::optional<std::size_t> matching_brace(std::size_t k) {
        if (k > 0 && text_[k - 1] == '\\') return find_matching_brace(text_, k);
        return braces_.closing(k);
    }
    std::optional<std::size_t> matching_bracket(std::size_t k) {
        if (k > 0 && text_[k - 1] == '\\') return skip_optional_argument(text_, k);
        return brackets_.closing(k);
    }

    // Declaration order matters: the two pair tables below are initialised from text_, so it has
    // to be declared before them.
    std::string_view text_;
    KeyCounters& counters_;
    int depth_;
    NextFinder closing_braces_;
    PairTable braces_{text_, '{', '}'};
    PairTable brackets_{text_, '[', ']'};
    ExtractedText out_;
};

}  // namespace

// Finds the last run starting at or before the position, then checks that the position lies inside
// it. Positions in keys, in inserted line breaks or at the end of the text yield nothing.
std::optional<std::size_t> ExtractedText::source_offset_of(std::size_t text_pos) const {
    auto it = std::upper_bound(copied.begin(), copied.end(), text_pos,
                               [](std::size_t p, const CopiedRun& r) { return p < r.text_start; });
    if (it == copied.begin()) return std::nullopt;
    --it;
    if (text_pos >= it->text_start + it->length) return std::nullopt;
    return it->source_start + (text_pos - it->text_start);
}

// The same search works on source offsets because runs ascend in both coordinates. Offsets inside
// source replaced by a key, or in trimmed white space, yield nothing.
std::optional<std::size_t> ExtractedText::text_offset_of(std::size_t source_pos) const {
    auto it = std::upper_bound(copied.begin(), copied.end(), source_pos,
                               [](std::size_t p, const CopiedRun& r) { return p < r.source_start; });
    if (it == copied.begin()) return std::nullopt;
    --it;
    if (source_pos >= it->source_start + it->length) return std::nullopt;
    return it->text_start + (source_pos - it->source_start);
}

// Both ends must agree, so a range covering part of a key finds nothing. The pointer refers into
// the occurrences vector and becomes invalid if that vector is changed.
const KeyOccurrence* ExtractedText::occurrence_at(std::size_t start, std::size_t end) const {
    const auto at = std::lower_bound(occurrences.begin(), occurrences.end(), start,
                                     [](const KeyOccurrence& o, std::size_t s) { return o.text_start < s; });
    return at != occurrences.end() && at->text_start == start && at->text_end == end ? &*at : nullptr;
}

std::expected<ExtractedText, DiffError> extract_tokens(std::string_view text) {
    // Fresh counters make the keys independent of earlier calls; pass the same counters to the
    // other overload to carry their state from one text to the next.
    KeyCounters counters;
    return extract_tokens(text, counters);
}

std::expected<ExtractedText, DiffError> extract_tokens(std::string_view text, KeyCounters& counters) {
    return Tokeniser(text, counters, 0).run();
}

std::optional<std::size_t> find_matching_brace(std::string_view text, std::size_t index) {
    // The group end lies one behind the closing brace, while callers here expect the index of the
    // brace itself.
    return brace_group_end(text, index).transform([](std::size_t e) { return e - 1; });
}

std::optional<std::size_t> skip_optional_argument(std::string_view text, std::size_t index) {
    if (index >= text.size() || text[index] != '[') return std::nullopt;
    // The first character is known to be a bracket, so depth is at least 1 before any decrement.
    // In [a[b]c] it runs 1, 2, 1, 0 and the result is 6, the index of the last bracket. A
    // character behind a backslash is skipped, so \] closes nothing.
    std::size_t depth = 0;
    for (std::size_t k = index; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\\') {
            ++k;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            return k;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_environment_end(std::string_view text, std::size_t from, std::string_view name) {
    const std::string begin = "\\begin{" + std::string(name) + "}";
    const std::string end = "\\end{" + std::string(name) + "}";
    // The search starts behind an opening tag, hence depth 1. Only tags of the same name are
    // counted, and since the closing brace is part of the pattern, figure and figure* do not mix.
    // The result is the index of the backslash of the matching end tag.
    std::size_t depth = 1;
    std::size_t pos = from;
    while ((pos = text.find('\\', pos)) != std::string_view::npos) {
        if (chars_start_with(text, pos, begin)) {
            ++depth;
            pos += begin.size();
        } else if (chars_start_with(text, pos, end)) {
            if (depth == 1) return pos;
            --depth;
            pos += end.size();
        } else {
            ++pos;
        }
    }
    return std::nullopt;
}

bool is_sectioning_command(std::string_view name) { return one_of(kSectioningCommands, name); }

bool chars_start_with(std::string_view text, std::size_t index, std::string_view sequence) {
    // The bounds test comes first because substr throws when the index lies beyond the end; an
    // index equal to the size is allowed.
    return index <= text.size() && text.substr(index).starts_with(sequence);
}

std::optional<std::string> item_summary(std::string_view name, std::string_view source,
                                        const std::optional<std::string>& caption) {
    if (caption) return caption;
    if (is_sectioning_command(name)) {
        // The last outermost group wins, so \section[Short]{Long title} is summarised as Long
        // title.
        std::optional<std::string> last;
        for (std::size_t p = 0; p < source.size(); ++p) {
            if (source[p] != '{') continue;
            const auto close = find_matching_brace(source, p);
            if (!close) continue;
            last = std::string(source.substr(p + 1, *close - p - 1));
            p = *close;
        }
        return last;
    }
    if (!one_of(kSummaryEnvironments, name)) return std::nullopt;
    // The first closing brace ends the begin tag and the last \end{ starts the outer end tag, so
    // nested environments stay in the summary. The order check prevents the length below from
    // wrapping around.
    const auto first_close = source.find('}');
    const auto last_end = source.rfind("\\end{");
    if (first_close == std::string_view::npos || last_end == std::string_view::npos || last_end <= first_close) {
        return std::nullopt;
    }
    const auto inside = source.substr(first_close + 1, last_end - first_close - 1);
    std::string joined;
    // White space runs, line breaks included, collapse to single spaces before the cut to 200, so
    // layout does not use up the limit. An empty body gives no summary rather than an empty one.
    for (const std::string_view word : split_white_space(inside)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += word;
    }
    joined = take_chars(joined, 200);
    if (joined.empty()) return std::nullopt;
    return joined;
}

}  // namespace quarn::worddiff
