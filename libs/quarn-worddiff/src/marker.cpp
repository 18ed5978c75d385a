#include "quarn_worddiff/marker.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_worddiff/braces.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space_byte(char c) { return is_blank(c) || c == '\n' || c == '\r'; }

// Positions of the dollar signs that count: a backslash escapes the next byte.
std::vector<std::size_t> counted_dollars(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '$') {
            out.push_back(i);
        }
    }
    return out;
}

// A key word is a construct of its own although the text glues it to the
// words beside it ("\\section{Title}\\label{key}", "word\\label{key}"): a mark
// is never widened across its start or end (`keys`: the key words' spans,
// sorted).
bool key_boundary(const KeySpanList* keys, std::size_t p) {
    if (!keys) return false;
    const auto it = std::lower_bound(keys->begin(), keys->end(), std::pair{p, std::size_t{0}});
    if (it != keys->end() && it->first == p) return true;
    return it != keys->begin() && std::prev(it)->second == p;
}

void widen_to_words(std::string_view text, ChangeRange& r, const KeySpanList* keys) {
    const auto len = text.size();
    auto s = static_cast<std::size_t>(r.start);
    auto e = static_cast<std::size_t>(r.end);
    if (s < len && is_ascii_word(text[s])) {
        while (s > 0 && is_ascii_word(text[s - 1]) && !key_boundary(keys, s)) --s;
    }
    if (e > 0 && e < len && is_ascii_word(text[e - 1])) {
        while (e < len && is_ascii_word(text[e]) && !key_boundary(keys, e)) ++e;
    }
    r.start = s;
    r.end = e;
}

// The placeholders of protected blocks ("\VERB{n }", "\MATHBLOCK{n }") in the
// text: each is one word for marking, although a blank stands inside it.
std::vector<std::pair<std::size_t, std::size_t>> placeholder_spans(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (auto p = text.find('\\'); p != std::string_view::npos; p = text.find('\\', p + 1)) {
        std::size_t q = 0;
        if (text.substr(p).starts_with("\\VERB{")) {
            q = p + 6;
        } else if (text.substr(p).starts_with("\\MATHBLOCK{")) {
            q = p + 11;
        } else {
            continue;
        }
        const auto digits = q;
        while (q < text.size() && is_ascii_digit(text[q])) ++q;
        if (q == digits) continue;
        while (q < text.size() && text[q] == ' ') ++q;
        if (q < text.size() && text[q] == '}') out.emplace_back(p, q + 1);
    }
    return out;
}

void widen_to_placeholders(const std::vector<std::pair<std::size_t, std::size_t>>& spans, ChangeRange& r) {
    auto containing = [&](std::size_t pos) -> const std::pair<std::size_t, std::size_t>* {
        auto it = std::upper_bound(spans.begin(), spans.end(), std::pair{pos, SIZE_MAX});
        if (it == spans.begin()) return nullptr;
        --it;
        return it->first < pos && pos < it->second ? &*it : nullptr;
    };
    if (const auto* s = containing(static_cast<std::size_t>(r.start))) r.start = s->first;
    if (const auto* e = containing(static_cast<std::size_t>(r.end))) r.end = e->second;
}

// A URL command's printed address and link target cannot hold a mark: the
// mark's markup would be printed or linked as part of the address. Nor can
// the argument of a command that reads it word by word to underline, strike
// out or highlight it (soul's, ulem's): a colour command there breaks its
// reading (a word lost); the mark goes around the whole command.
struct UrlSpan {
    std::size_t start;        // the command's backslash
    std::size_t inner_end;    // behind the address argument
    std::size_t end;          // behind the whole command (for \href its text too)
};

std::vector<UrlSpan> url_spans(std::string_view text) {
    static constexpr std::array<std::string_view, 20> kCommands = {
        "\\url{",   "\\nolinkurl{", "\\path{",   "\\href{",  "\\hl{",     "\\ul{",    "\\st{",
        "\\so{",    "\\caps{",      "\\texthl{", "\\textul{", "\\textst{", "\\uline{", "\\uuline{",
        "\\uwave{", "\\sout{",      "\\xout{",   "\\dashuline{", "\\dotuline{", "\\textso{"};
    std::vector<UrlSpan> out;
    auto group_end = [&](std::size_t open) {
        return brace_group_end(text, open, text.size()).value_or(std::string_view::npos);
    };
    for (auto p = text.find('\\'); p != std::string_view::npos; p = text.find('\\', p + 1)) {
        for (const auto cmd : kCommands) {
            if (!text.substr(p).starts_with(cmd)) continue;
            const auto inner = group_end(p + cmd.size() - 1);
            if (inner == std::string_view::npos) break;
            auto end = inner;
            if (cmd == "\\href{" && inner < text.size() && text[inner] == '{') {
                const auto e = group_end(inner);
                if (e != std::string_view::npos) end = e;
            }
            out.push_back({p, inner, end});
            break;
        }
    }
    return out;
}

// A range that starts or ends inside an address takes the whole command.
void widen_to_urls(const std::vector<UrlSpan>& spans, ChangeRange& r) {
    auto containing = [&](std::size_t pos) -> const UrlSpan* {
        auto it = std::upper_bound(spans.begin(), spans.end(), pos,
                                   [](std::size_t v, const UrlSpan& s) { return v < s.start; });
        if (it == spans.begin()) return nullptr;
        --it;
        return it->start < pos && pos < it->inner_end ? &*it : nullptr;
    };
    if (const auto* s = containing(static_cast<std::size_t>(r.start))) {
        r.start = s->start;
        r.end = std::max<std::uint64_t>(r.end, s->end);
    }
    if (const auto* e = containing(static_cast<std::size_t>(r.end))) r.end = std::max<std::uint64_t>(r.end, e->end);
}

bool separator_at(std::string_view text, std::size_t p) {
    if (text[p] == '\n') return p + 1 < text.size() && text[p + 1] == '\n';
    return text[p] == '\r' && text.substr(p).starts_with("\r\n\r\n");
}

void split_at_blank_lines(std::string_view text, const ChangeRange& r, std::vector<ChangeRange>& out) {
    const auto t = std::min(static_cast<std::size_t>(r.end), text.size());
    const auto s = std::min(static_cast<std::size_t>(r.start), t);
    std::size_t piece = s;
    std::size_t p = s;
    while (t >= 1 && p < t - 1) {
        if (!separator_at(text, p)) {
            ++p;
            continue;
        }
        if (p > piece) out.push_back({piece, p, r.kind});
        std::size_t q = p;
        while (q < t && (text[q] == ' ' || text[q] == '\t' || text[q] == '\n' || text[q] == '\r')) ++q;
        if (q >= t) return;
        piece = p = q;
    }
    if (t > piece) out.push_back({piece, t, r.kind});
}

// The blank lines of a text (only blanks, tabs and carriage returns before
// their line feed), as (start, end) in text order.
std::vector<std::pair<std::size_t, std::size_t>> blank_lines(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t ls = 0; ls < text.size();) {
        const auto nl = text.find('\n', ls);
        if (nl == std::string_view::npos) break;
        if (text.find_first_not_of(" \t\r", ls) >= nl) out.emplace_back(ls, nl + 1);
        ls = nl + 1;
    }
    return out;
}

bool braces_balance(std::string_view middle);

// A blank or line break behind a backslash is a control space ("Dr.\ ",
// "e.g.\ "): it belongs to a mark that ends in that backslash, whose closing
// brace would otherwise be escaped. The end of the mark [s, e).
std::size_t behind_control_space(std::string_view text, std::size_t s, std::size_t e) {
    if (e > s && e < text.size() && (is_blank(text[e]) || text[e] == '\n') && ends_in_escape(text.substr(s, e - s))) {
        return e + 1;
    }
    return e;
}

// Inline mathematics cannot run across a paragraph, so dollar signs are
// counted from the start of the paragraph that holds the position: a lone
// dollar sign (one that opens no formula, as in a path "$HOME") changes
// nothing beyond its own paragraph. A widening that would cross a blank line
// or leave the braces of the mark unbalanced is not done; the change is then
// marked where it is.
void widen_to_math(std::string_view text, const std::vector<std::size_t>& dollars,
                   const std::vector<std::pair<std::size_t, std::size_t>>& blanks, ChangeRange& r) {
    const auto start = static_cast<std::size_t>(r.start);
    const auto end = static_cast<std::size_t>(r.end);
    auto before = [&](std::size_t pos) {
        return static_cast<std::size_t>(std::lower_bound(dollars.begin(), dollars.end(), pos) - dollars.begin());
    };
    // The paragraph around a position: behind the blank line before it, up to the one after it.
    auto paragraph_start = [&](std::size_t pos) -> std::size_t {
        auto it = std::upper_bound(blanks.begin(), blanks.end(), pos,
                                   [](std::size_t v, const auto& b) { return v < b.second; });
        return it == blanks.begin() ? 0 : std::prev(it)->second;
    };
    auto paragraph_end = [&](std::size_t pos) -> std::size_t {
        auto it = std::lower_bound(blanks.begin(), blanks.end(), pos,
                                   [](const auto& b, std::size_t v) { return b.first < v; });
        return it == blanks.end() ? text.size() : it->first;
    };
    const auto start_par = paragraph_start(start);
    auto s = start, e = end;
    const auto n_start = before(start);
    if ((n_start - before(start_par)) % 2 == 1) {
        for (auto k = n_start; k > 0; --k) {
            const auto d = dollars[k - 1];
            if (d == 0 || text[d - 1] != '\\') {
                s = d;
                break;
            }
        }
    }
    const auto n_end = before(end);
    if ((n_end - before(paragraph_start(end))) % 2 == 1) e = n_end < dollars.size() ? dollars[n_end] + 1 : text.size();
    if (s == start && e == end) return;
    if (s < start_par || e > paragraph_end(end == 0 ? 0 : end - 1) || !braces_balance(text.substr(s, e - s))) return;
    r.start = s;
    r.end = e;
}

// Where the inline formulas written "\\(...\\)" stand: (opening, behind the
// closing) of each, in order; a backslash escapes the next byte, so "\\\\("
// is a line break before a parenthesis.
std::vector<std::pair<std::size_t, std::size_t>> paren_formulas(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    constexpr auto none = std::string_view::npos;
    std::size_t open = none;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (text[i + 1] == '(') {
            open = i;
        } else if (text[i + 1] == ')' && open != none) {
            out.emplace_back(open, i + 2);
            open = none;
        }
        ++i;
    }
    return out;
}

// A change with an end inside an inline formula written "\\(...\\)" takes
// the whole formula, as one between dollar signs does: a mark's brace cannot
// stand between its delimiters. Not across a blank line or where the braces
// would not balance.
void widen_to_paren_math(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& formulas,
                         ChangeRange& r) {
    auto s = static_cast<std::size_t>(r.start), e = static_cast<std::size_t>(r.end);
    // The formula around a position (strictly inside it), if any.
    auto around = [&](std::size_t pos) -> const std::pair<std::size_t, std::size_t>* {
        auto it = std::upper_bound(formulas.begin(), formulas.end(), pos,
                                   [](std::size_t v, const auto& f) { return v < f.first; });
        if (it == formulas.begin()) return nullptr;
        --it;
        return pos > it->first && pos < it->second ? &*it : nullptr;
    };
    if (const auto* f = around(s)) s = f->first;
    if (e > 0) {
        if (const auto* f = around(e)) e = f->second;
    }
    if (s == static_cast<std::size_t>(r.start) && e == static_cast<std::size_t>(r.end)) return;
    const auto span = text.substr(s, e - s);
    if (span.find("\n\n") != std::string_view::npos || !braces_balance(span)) return;
    r.start = s;
    r.end = e;
}

bool braces_balance(std::string_view middle) {
    if (ends_in_escape(middle)) return false;
    long depth = 0;
    for (const char c : middle) {
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

}  // namespace

std::vector<ChangeRange> sort_and_merge_changes(std::vector<ChangeRange> changes) {
    std::stable_sort(changes.begin(), changes.end(), [](const ChangeRange& a, const ChangeRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<ChangeRange> out;
    out.reserve(changes.size());
    for (const auto& r : changes) {
        if (out.empty() || out.back().end < r.start || out.back().kind != r.kind) {
            out.push_back(r);
        } else {
            out.back().end = std::max(out.back().end, r.end);
            out.back().narrow_start = out.back().narrow_end = 0;  // no longer one change
        }
    }
    return out;
}

std::vector<PlannedMark> plan_marks(std::string_view text, const std::vector<ChangeRange>& changes,
                                     const KeySpanList* keys) {
    std::vector<PlannedMark> marks;
    if (changes.empty()) return marks;
    auto ranges = changes.size() == 1 ? changes : sort_and_merge_changes(changes);
    // A range that cannot be marked whole (its braces do not balance, or it
    // ends in an escaping backslash) falls back on its changed part alone.
    for (auto& r : ranges) {
        if (r.narrow_start >= r.narrow_end || r.narrow_end > text.size()) continue;
        auto s = static_cast<std::size_t>(r.start), e = static_cast<std::size_t>(r.end);
        while (s < e && is_blank(text[s])) ++s;
        while (e > s && is_blank(text[e - 1])) --e;
        e = behind_control_space(text, s, e);
        if (s == e || !braces_balance(text.substr(s, e - s))) {
            r.start = r.narrow_start;
            r.end = r.narrow_end;
        }
    }
    const auto placeholders = placeholder_spans(text);
    const auto urls = url_spans(text);
    for (auto& r : ranges) {
        widen_to_words(text, r, keys);
        widen_to_placeholders(placeholders, r);
        widen_to_urls(urls, r);
    }
    std::vector<ChangeRange> pieces;
    pieces.reserve(ranges.size());
    for (const auto& r : ranges) split_at_blank_lines(text, r, pieces);
    ranges = sort_and_merge_changes(std::move(pieces));
    const auto dollars = counted_dollars(text);
    const auto blanks = blank_lines(text);
    const auto formulas = paren_formulas(text);
    for (auto& r : ranges) {
        widen_to_math(text, dollars, blanks, r);
        widen_to_paren_math(text, formulas, r);
    }
    ranges = sort_and_merge_changes(std::move(ranges));
    for (auto& r : ranges) {
        while (r.start < r.end && (text[r.end - 1] == '\n' || text[r.end - 1] == '\r')) --r.end;
    }
    std::size_t cursor = 0;
    for (const auto& r : ranges) {
        auto start = static_cast<std::size_t>(r.start);
        const auto end = std::min(static_cast<std::size_t>(r.end), text.size());
        start = std::max(start, cursor);  // the rest of a range overlapping the previous one
        if (start >= end) continue;
        auto s = start, e = end;
        while (s < e && is_blank(text[s])) ++s;
        while (e > s && is_blank(text[e - 1])) --e;
        e = behind_control_space(text, s, e);
        cursor = std::max(end, e);
        if (s == e) continue;
        marks.push_back({s, e, braces_balance(text.substr(s, e - s))});
    }
    return marks;
}

namespace {

// Where the command whose argument opens at `open` begins: a control word
// with the argument groups and bracket groups that stand directly before
// `open`, or a sub- or superscript sign; `open` itself when none stands there.
// `closed`: the groups that close after `from`, in the order they close.
std::size_t command_before(std::string_view text, std::size_t from, std::size_t open,
                           const std::vector<std::pair<std::size_t, std::size_t>>& closed) {
    auto p = open;
    for (;;) {
        if (p > from && text[p - 1] == '}') {
            const auto it = std::lower_bound(closed.begin(), closed.end(), p - 1,
                                             [](const auto& g, std::size_t v) { return g.second < v; });
            if (it == closed.end() || it->second != p - 1) break;
            p = it->first;
        } else if (p > from && text[p - 1] == ']') {
            const auto b = text.substr(from, p - 1 - from).find_last_of("[\n");
            if (b == std::string_view::npos || text[from + b] != '[') break;
            p = from + b;
        } else {
            break;
        }
    }
    if (p > from && text[p - 1] == '*') --p;
    auto q = p;
    while (q > from && is_ascii_letter(text[q - 1])) --q;
    if (q < p && q > from && text[q - 1] == '\\') return q - 1;
    if (p == open && p > from && (text[open - 1] == '^' || text[open - 1] == '_')) return open - 1;
    return open;
}

// Whether a mark can stand at `pos`: outside any group of its paragraph, or
// inside one that can hold it (text_group_at).
bool mark_fits_at(std::string_view text, std::size_t pos, const TextCommands& commands) {
    std::size_t depth = 0;
    for (auto k = pos; k > 0; --k) {
        const char c = text[k - 1];
        if (k >= 2 && text[k - 2] == '\\') continue;  // an escaped brace
        if (c == '\n' && k >= 2 && text[k - 2] == '\n') return true;
        if (c == '}') {
            ++depth;
        } else if (c == '{') {
            if (depth == 0) return group_holds_marks(text, k - 1, commands);
            --depth;
        }
    }
    return true;
}

}  // namespace

std::vector<PlannedMark> split_unbalanced_marks(std::string_view text, const std::vector<PlannedMark>& marks,
                                                const TextCommands* commands, std::vector<PlannedMark>* unfit) {
    static const TextCommands kListOnly;
    const auto& known = commands ? *commands : kListOnly;
    std::vector<PlannedMark> out;
    out.reserve(marks.size());
    auto piece = [&](std::size_t a, std::size_t b) {
        while (a < b && is_space_byte(text[a])) ++a;
        while (b > a && is_space_byte(text[b - 1])) --b;
        const auto t = text.substr(a, b - a);
        if (a < b && braces_balance(t) && counted_dollars(t).size() % 2 == 0) {
            if (mark_fits_at(text, a, known)) {
                out.push_back({a, b, true});
            } else if (unfit) {
                unfit->push_back({a, b, true});
            }
        }
    };
    for (const auto& m : marks) {
        if (m.braces_balanced) {
            out.push_back(m);
            continue;
        }
        // The braces that open or close outside the mark, as TeX reads them.
        std::vector<std::pair<std::size_t, std::size_t>> cuts, closed;
        std::vector<std::size_t> open;
        for (auto k = m.start; k < m.end; ++k) {
            if (text[k] == '\\') {
                ++k;
            } else if (text[k] == '{') {
                open.push_back(k);
            } else if (text[k] == '}' && !open.empty()) {
                closed.emplace_back(open.back(), k);
                open.pop_back();
            } else if (text[k] == '}') {
                // The argument groups right behind it belong to the command
                // whose argument it ends.
                auto q = k + 1;
                while (const auto g = brace_group_end(text, q, m.end)) q = *g;
                cuts.emplace_back(k, q);
                k = q - 1;
            }
        }
        if (cuts.empty() && open.empty()) {
            out.push_back(m);  // unbalanced only to a count that ignores escapes
            continue;
        }
        for (const auto q : open) cuts.emplace_back(command_before(text, m.start, q, closed), q + 1);
        std::sort(cuts.begin(), cuts.end());
        auto cursor = m.start;
        for (const auto& [a, b] : cuts) {
            if (a > cursor) piece(cursor, a);
            cursor = std::max(cursor, b);
        }
        piece(cursor, m.end);
    }
    return out;
}

bool wants_group_form(std::string_view marked) {
    static constexpr std::array<std::string_view, 6> kBegins = {"\\begin{figure}", "\\begin{figure*}",
                                                                "\\begin{table}",  "\\begin{table*}",
                                                                "\\begin{plate}",  "\\begin{subfigure}"};
    const auto t = trim_white_space(marked);
    return std::any_of(kBegins.begin(), kBegins.end(), [&](std::string_view b) { return t.starts_with(b); });
}

bool has_url_specials(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '#' || text[i] == '%') {
            return true;
        }
    }
    return false;
}

bool needs_group_form(std::string_view restored) {
    if (restored.find("\\begin{frame}") != std::string_view::npos) return true;
    if (restored.find("\\begin{tikzcd}") != std::string_view::npos) return true;
    for (auto p = restored.find("\\item"); p != std::string_view::npos; p = restored.find("\\item", p + 1)) {
        auto e = p + 5;
        while (e < restored.size() && is_ascii_letter(restored[e])) ++e;
        const auto name = restored.substr(p + 1, e - p - 1);
        // The list lengths \itemsep and \itemindent are no entries.
        if (name.size() > 4 && name != "itemsep" && name != "itemindent" && (p == 0 || restored[p - 1] != '\\')) {
            return true;
        }
    }
    return false;
}

namespace {

// Whether the text ends with the end of a beamer frame whose options make it
// fragile: beamer reads such a frame's body up to a line that holds its end
// alone, so nothing may follow the end on that line.
bool ends_fragile_frame(std::string_view done) {
    static constexpr std::string_view kEnd = "\\end{frame}";
    static constexpr std::string_view kBegin = "\\begin{frame}";
    if (!done.ends_with(kEnd)) return false;
    const auto b = done.rfind(kBegin);
    if (b == std::string_view::npos) return false;
    auto k = b + kBegin.size();
    while (k < done.size() && (done[k] == ' ' || done[k] == '\t')) ++k;
    // The overlay specification may stand before the options.
    if (k < done.size() && done[k] == '<') {
        const auto close = done.find('>', k);
        if (close == std::string_view::npos) return false;
        k = close + 1;
    }
    if (k >= done.size() || done[k] != '[') return false;
    const auto close = done.find(']', k);
    if (close == std::string_view::npos) return false;
    const auto options = done.substr(k, close - k);
    return options.find("fragile") != std::string_view::npos ||
           options.find("containsverbatim") != std::string_view::npos;
}

template <typename Names>
bool named(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The display environments: those the comparison protects, and breqn's.
bool is_display(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kBreqnDisplays = {"dmath", "dmath*", "dgroup", "dgroup*"};
    return named(tex_preprocess::kDisplayMathEnvironments, name) || named(kBreqnDisplays, name);
}

}  // namespace

std::string_view ending_environment(std::string_view text) {
    if (text.empty() || text.back() != '}') return {};
    const auto e = text.rfind("\\end{");
    if (e == std::string_view::npos) return {};
    const auto name = text.substr(e + 5, text.size() - e - 6);
    return name.find('}') == std::string_view::npos ? name : std::string_view{};
}

namespace {

// Whether the text ends with the end of a display, or with the ends of
// environments that close right behind one (amsmath's subequations, a
// document's own wrapper): TeX is still in the paragraph it resumed behind
// the display. TeX drops the one blank behind a display, and that paragraph
// is dropped when it ends holding nothing.
// With `blank_dropped`, whether the blank behind the last end is dropped as
// well: behind a display's end and the ends of environments that ignore the
// blanks behind them (subequations) it is, behind another environment's end
// it prints.
bool ends_display(std::string_view done, bool* blank_dropped = nullptr) {
    static constexpr std::array<std::string_view, 1> kIgnoringBlanksBehind = {"subequations"};
    if (blank_dropped) *blank_dropped = true;
    for (;;) {
        if (done.ends_with("\\]") && !done.ends_with("\\\\]")) return true;
        if (done.ends_with("$$")) return true;
        const auto name = ending_environment(done);
        if (name.empty()) return false;
        if (is_display(name)) return true;
        if (blank_dropped && !named(kIgnoringBlanksBehind, name)) *blank_dropped = false;
        done = trim_white_space_end(done.substr(0, done.size() - name.size() - 6));
    }
}

// The length of the group mark's close the text ends with (0 for none): the
// close alone, or held between the skip keeper's two halves (an environment's
// end keeps the skip around the close; behind a display, where TeX is in a
// paragraph, that does nothing).
std::size_t group_close_size(std::string_view done) {
    if (done.ends_with(kGroupMarkClose)) return kGroupMarkClose.size();
    const std::string_view held[] = {kSkipHold, kGroupMarkClose, kSkipPut};
    std::size_t size = 0;
    for (auto it = std::rbegin(held); it != std::rend(held); ++it) {
        if (!done.substr(0, done.size() - size).ends_with(*it)) return 0;
        size += it->size();
    }
    return size;
}

// Whether the text before `end` ends with a line feed and blanks only (or
// is empty): what comes at `end` begins its line.
bool begins_line(std::string_view text, std::size_t end) {
    const auto before = text.substr(0, end);
    const auto nl = before.rfind('\n');
    return before.substr(nl == std::string_view::npos ? 0 : nl + 1).find_first_not_of(" \t") == std::string_view::npos;
}

// Environments beside whose begin a switch hides no skip, as they do not
// look at the last one: a float (set with skips of its own), a display (it
// continues the paragraph), a box (set in a paragraph) and a beamer frame (a
// page of its own). At their ends, only displays and boxes leave no skip of
// their own (a float set here ends with one). Beside any other environment
// the commands that keep the skip are written; where there is none they do
// nothing.
constexpr std::array<std::string_view, 8> kFloats = {"figure", "figure*", "table",      "table*",
                                                     "plate",  "plate*",  "wrapfigure", "wraptable"};
constexpr std::array<std::string_view, 12> kInlineBoxes = {
    "minipage",  "subfigure",  "subtable",    "lrbox",   "tabular", "tabular*",
    "tabularx",  "BVerbatim",  "BVerbatim*",  "tikzpicture", "picture", "math"};

bool leaves_no_skip(std::string_view name) { return is_display(name) || named(kInlineBoxes, name) || name == "frame"; }

bool reads_no_skip(std::string_view name) { return leaves_no_skip(name) || named(kFloats, name); }

}  // namespace

void guard_look_ahead(std::string& out, std::string_view content) {
    // What xspace takes for punctuation, besides a group's braces.
    static constexpr std::string_view kPunctuation = ",.'/?;:!~-)";
    const auto text = trim_white_space_start(content);
    if (text.empty()) return;
    const bool punctuation = kPunctuation.find(text.front()) != std::string_view::npos || text.starts_with("\\ ") ||
                             text.starts_with("\\/") || text.starts_with("\\footnote");
    if (!punctuation) return;
    const std::string_view done = trim_white_space_end(out);
    const auto gap = std::string_view(out).substr(done.size());
    if (std::count(gap.begin(), gap.end(), '\n') > 1) return;  // a paragraph's end between
    auto k = done.size();
    while (k > 0 && is_ascii_letter(done[k - 1])) --k;
    if (k == done.size() || k == 0 || done[k - 1] != '\\' || ends_in_escape(done.substr(0, k - 1))) return;
    out += "{}";
}

bool swallows_blanks_behind(std::string_view text) {
    auto q = text.size();
    while (q > 0 && is_ascii_letter(text[q - 1])) --q;
    if (q < text.size()) return q > 0 && text[q - 1] == '\\' && !ends_in_escape(text.substr(0, q - 1));
    // A line break's length: "\\\\[2pt]", "\\\\*[2pt]".
    if (text.ends_with(']')) {
        if (ends_in_escape(text.substr(0, text.size() - 1))) return false;  // "\\]" ends a display
        const auto open = text.rfind('[');
        if (open == std::string_view::npos) return false;
        text = text.substr(0, open);
    }
    if (text.ends_with('*')) text.remove_suffix(1);
    return text.ends_with("\\\\") && !ends_in_escape(text.substr(0, text.size() - 2));
}

void close_group_mark(std::string& out, const tex_preprocess::EngineMarkers* markers, bool after_verbatim) {
    static constexpr std::array<std::string_view, 6> kFancyEnds = {"\\end{Verbatim}",  "\\end{Verbatim*}",
                                                                   "\\end{BVerbatim}", "\\end{BVerbatim*}",
                                                                   "\\end{LVerbatim}", "\\end{LVerbatim*}"};
    // The switches go before the blanks and line breaks the marked text ends
    // with: behind them a blank at a paragraph's end (before a list's end)
    // would stay, as TeX's \unskip there cannot reach it. Behind a comment
    // they stay on a line of their own, and so they do behind the end of any
    // verbatim environment: whoever defines it (a style may make "verbatim"
    // fancyvrb's), it may take nothing behind its end on that line.
    auto text_end = trim_white_space_end(out).size();
    if (last_line_has_comment(std::string_view(out).substr(0, text_end))) text_end = out.size();
    const std::string blanks = out.substr(text_end);
    out.resize(text_end);
    const std::string_view done = out;
    if (std::any_of(kFancyEnds.begin(), kFancyEnds.end(), [&](std::string_view e) { return done.ends_with(e); }) ||
        ends_fragile_frame(done) || (after_verbatim && !ending_environment(done).empty())) {
        out.push_back('\n');
    }
    const auto block = ending_environment(done);
    const bool keep_skip = !block.empty() && !leaves_no_skip(block) && begins_line(done, done.rfind("\\end{"));
    if (keep_skip) out += kSkipHold;
    out += kGroupMarkClose;
    if (keep_skip) out += kSkipPut;
    if (markers) out += markers->marker(kKeepBlankMarker);
    out += blanks;
}

namespace {

// Whether the text, behind its leading white space, begins with a display.
bool begins_display(std::string_view text) {
    const auto lead = trim_white_space_start(text);
    if (lead.starts_with("\\[") || lead.starts_with("$$")) return true;
    if (!lead.starts_with("\\begin{")) return false;
    const auto close = lead.find('}');
    return close != std::string_view::npos && is_display(lead.substr(7, close - 7));
}

// Whether TeX is between paragraphs behind the text: behind a blank line, a
// block's end or a heading on the line before.
bool between_paragraphs(std::string_view out) {
    const auto done = trim_white_space_end(out);
    const auto gap = out.substr(done.size());
    if (done.empty() || std::count(gap.begin(), gap.end(), '\n') > 1) return true;
    if (const auto block = ending_environment(done); !block.empty()) return !leaves_no_skip(block);
    const auto nl = done.rfind('\n');
    const auto line = trim_white_space_start(done.substr(nl == std::string_view::npos ? 0 : nl + 1));
    if (!line.starts_with('\\') || !line.ends_with('}')) return false;
    auto e = std::size_t{1};
    while (e < line.size() && is_ascii_letter(line[e])) ++e;
    return is_sectioning_command(line.substr(1, e - 1));
}

}  // namespace

bool begins_block(std::string_view text) {
    const auto lead = trim_white_space_start(text);
    if (!lead.starts_with("\\begin{")) return false;
    const auto close = lead.find('}');
    if (close == std::string_view::npos) return false;
    const auto name = lead.substr(7, close - 7);
    return !reads_no_skip(name) || (named(kFloats, name) && lead.substr(close + 1).starts_with("[H]"));
}

void open_group_mark(std::string& out, std::string_view content, const tex_preprocess::EngineMarkers* markers) {
    // Behind a Chinese character xeCJK drops a blank (or a line end) that is
    // followed by no character, as the group's switch is: the blank between
    // the character and the text the mark sets would be lost. An empty group
    // right behind the character keeps it.
    if (const auto blank = trim_white_space_end(out).size();
        blank < out.size() && out.find("\n\n", blank) == std::string::npos && cjk_before(out, blank)) {
        out.insert(blank, kBlankKeeper);
    }
    // Enough of the text to read its first command; a marker cut at the end
    // of the piece read does not matter there.
    const auto head = content.substr(0, std::min<std::size_t>(content.size(), 512));
    const auto lead = markers ? markers->strip(head) : std::string(head);
    // (a display on its own line may begin a paragraph behind a block: there
    // the switch keeps the block's skip the last one as well)
    const bool keep_skip = begins_line(out, out.size()) && (begins_block(lead) || (begins_display(lead) && between_paragraphs(out)));
    if (keep_skip) out += kSkipHold;
    out += kGroupMarkOpen;
    if (keep_skip) out += kSkipPut;
}

void close_text_mark(std::string& out, const tex_preprocess::EngineMarkers* markers) {
    const bool display = markers && ends_display(trim_white_space_end(out));
    out += kTextMarkClose;
    if (display) out += markers->marker(kDisplayCloseMarker);
}

namespace {

// Where the text form's opening stands whose brace the text ends with; none
// when that brace closes something else. Braces behind an odd run of
// backslashes are escaped.
std::optional<std::size_t> text_mark_open(std::string_view done) {
    if (done.empty() || done.back() != '}') return std::nullopt;
    std::size_t depth = 1;
    for (auto k = done.size() - 1; k-- > 0;) {
        if ((done[k] != '{' && done[k] != '}') || ends_in_escape(done.substr(0, k))) continue;
        depth += done[k] == '}' ? 1 : -1;
        if (depth > 0) continue;
        const auto head = done.substr(0, k + 1);
        if (!head.ends_with(kTextMarkOpen)) return std::nullopt;
        return head.size() - kTextMarkOpen.size();
    }
    return std::nullopt;
}

// A group form's close behind a display and the blank line after it (the
// text of `out` from `i` to the line feed at `r`): the paragraph has ended,
// and the skip below the display stays the last item. Answers where the text
// behind goes on.
std::size_t close_behind_display(std::string& done, std::string_view out, std::size_t i, std::size_t r) {
    done.append(out, i, r + 1 - i);
    done += kSkipHold;
    done += kGroupMarkClose;
    done += kSkipPut;
    // (the text behind must not run on into the control word)
    if (r + 1 < out.size() && !is_space_byte(out[r + 1]) && out[r + 1] != '\\') done += "{}";
    return r + 1;
}

// A group form's close behind a display where a command that ends the
// paragraph follows: the paragraph TeX resumes behind the display is ended
// first, holding nothing, as that command would end it; the switches then
// stand between paragraphs, the skip below the display kept last.
void close_ending_paragraph(std::string& done) {
    done += "\\par";
    done += kSkipHold;
    done += kGroupMarkClose;
    done += kSkipPut;
}

// Whether what stands at `r` ends the paragraph before it prints anything:
// a list's entry, "\\par", or the end of a list or of a block that ends its
// paragraph so (not a proof's, whose end may set its mark on that line).
bool ends_paragraph_at(std::string_view s, std::size_t r) {
    static constexpr std::array<std::string_view, 14> kEndingParagraph = {
        "itemize",    "enumerate", "description", "itemize*",  "enumerate*", "description*", "list",
        "trivlist",   "center",    "flushleft",   "flushright", "quote",      "quotation",    "verse"};
    const auto rest = s.substr(std::min(r, s.size()));
    if (rest.starts_with("\\item") && (rest.size() == 5 || !is_ascii_letter(rest[5]))) return true;
    if (rest.starts_with("\\par") && (rest.size() == 4 || !is_ascii_letter(rest[4]))) return true;
    if (!rest.starts_with("\\end{")) return false;
    const auto close = rest.find('}');
    return close != std::string_view::npos && named(kEndingParagraph, rest.substr(5, close - 5));
}

// Where the blanks (and carriage returns) from `i` end.
std::size_t after_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && (is_blank(s[i]) || s[i] == '\r')) ++i;
    return i;
}

}  // namespace

void keep_blanks_behind_group_marks(std::string& out, const tex_preprocess::EngineMarkers& markers) {
    std::string done;
    done.reserve(out.size() + out.size() / 64);
    std::size_t i = 0;
    for (auto p = out.find(markers.lead); p != std::string::npos; p = out.find(markers.lead, i)) {
        done.append(out, i, p - i);
        const char kind = p + markers.lead.size() < out.size() ? out[p + markers.lead.size()] : 0;
        if (kind != kKeepBlankMarker && kind != kDisplayCloseMarker) {
            i = p + 1;
            done.push_back(out[p]);
            continue;
        }
        i = p + markers.lead.size() + 1;
        // The blanks behind, a line break, and the blanks of the next line.
        const auto q = after_blanks(out, i);
        const bool line_break = q < out.size() && out[q] == '\n';
        const auto r = line_break ? after_blanks(out, q + 1) : q;
        const bool blank_line = line_break && r < out.size() && out[r] == '\n';
        if (kind == kDisplayCloseMarker) {
            // Before a blank line the brace's reset would stand alone in the
            // paragraph TeX resumes behind the display, an empty line of its
            // own: the mark takes the group form, closed behind the blank line.
            if (blank_line) {
                if (const auto open = text_mark_open(done)) {
                    done.pop_back();
                    done.replace(*open, kTextMarkOpen.size(), kGroupMarkOpen);
                    i = close_behind_display(done, out, i, r);
                }
                continue;
            }
            // Before an entry or an end the brace's reset would stand alone
            // in that paragraph too: the group form, closed in front of it.
            if (ends_paragraph_at(out, r)) {
                if (const auto open = text_mark_open(done)) {
                    done.pop_back();
                    done.replace(*open, kTextMarkOpen.size(), kGroupMarkOpen);
                    close_ending_paragraph(done);
                }
                continue;
            }
            // The brace takes the blank or line break into more text, which
            // TeX drops behind the display.
            const auto end = line_break ? q + 1 : q;
            if (end > i && !blank_line && r < out.size()) {
                done.pop_back();
                done.append(out, i, end - i);
                done += kTextMarkClose;
                i = end;
            }
            continue;
        }
        const std::string_view so_far = done;
        const std::size_t close_size = group_close_size(so_far);
        bool blank_dropped = true;
        if (close_size > 0 && ends_display(so_far.substr(0, so_far.size() - close_size), &blank_dropped)) {
            // Behind a display the colour's switches would stand in the
            // paragraph TeX resumes there: a blank line behind them would end
            // it as an empty line of its own. They go behind that blank line
            // instead, and no blank is kept, as TeX drops it.
            if (blank_line) {
                done.resize(done.size() - close_size);
                i = close_behind_display(done, out, i, r);
            } else if (ends_paragraph_at(out, r)) {
                done.resize(done.size() - close_size);
                close_ending_paragraph(done);
            }
            if (blank_dropped || blank_line || ends_paragraph_at(out, r)) continue;
        }
        // TeX skips the blanks and the line end behind a control word; an
        // empty group keeps them. A blank line (a paragraph end) needs none.
        const bool blank_follows = q > i || (line_break && r < out.size() && !blank_line);
        if (blank_follows) done += "{}";
    }
    done.append(out, i);
    out = std::move(done);
}

std::string mark_changes(std::string_view text, const std::vector<ChangeRange>& changes) {
    std::string out;
    out.reserve(text.size() + changes.size() * 24);
    std::size_t cursor = 0;
    for (const auto& m : plan_marks(text, changes)) {
        if (!m.braces_balanced) continue;
        out += text.substr(cursor, m.start - cursor);
        const auto middle = text.substr(m.start, m.end - m.start);
        const bool group = wants_group_form(middle);
        out += group ? kGroupMarkOpen : kTextMarkOpen;
        out += middle;
        out += group ? kGroupMarkClose : kTextMarkClose;
        cursor = m.end;
    }
    out += text.substr(cursor);
    return out;
}

bool tex_braces_balance(std::string_view text) {
    if (ends_in_escape(text)) return false;
    long depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}' && --depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

bool environments_balance(std::string_view text) {
    std::vector<std::string_view> open;
    for (auto p = text.find('\\'); p != std::string_view::npos; p = text.find('\\', p + 1)) {
        const auto rest = text.substr(p);
        const bool begin = rest.starts_with("\\begin{");
        const bool end = rest.starts_with("\\end{");
        if (!begin && !end) {
            ++p;  // an escaped character is not a command
            continue;
        }
        const auto name_start = p + (begin ? 7 : 5);
        const auto close = text.find('}', name_start);
        if (close == std::string_view::npos) return false;
        const auto name = text.substr(name_start, close - name_start);
        if (begin) {
            open.push_back(name);
        } else {
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
        }
        p = close;
    }
    return open.empty();
}

std::string char_slice(std::string_view text, std::size_t from, std::size_t to) {
    const auto a = char_to_byte_offset(text, from);
    const auto b = std::max(a, char_to_byte_offset(text, to));
    return std::string(text.substr(a, b - a));
}

}  // namespace quarn::worddiff
