#include "quarn_worddiff/restore.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>

namespace quarn::worddiff {

using namespace quarn::tex_model;
using namespace quarn::tex_preprocess;

namespace {

bool is_line_blank_run(std::string_view text, std::size_t nl) {
    std::size_t q = nl + 1;
    while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r')) ++q;
    return q < text.size() && text[q] == '\n';
}

// A blank line, or a \par command, outside placeholders.
bool has_paragraph_break(std::string_view text) {
    for (auto p = text.find('\n'); p != std::string_view::npos; p = text.find('\n', p + 1)) {
        if (is_line_blank_run(text, p)) return true;
    }
    for (auto p = text.find("\\par"); p != std::string_view::npos; p = text.find("\\par", p + 1)) {
        if (p + 4 >= text.size() || !is_ascii_letter(text[p + 4])) return true;
    }
    return false;
}

// The control word that ends just before `end` ("\name"), or empty.
std::string_view control_word_before(std::string_view text, std::size_t end) {
    auto q = end;
    while (q > 0 && is_ascii_letter(text[q - 1])) --q;
    if (q == end || q == 0 || text[q - 1] != '\\') return {};
    return text.substr(q, end - q);
}

}  // namespace

std::string restore_protected_keys(std::string_view text, const std::unordered_map<std::string, ProtectedItem>& items) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::string word;
    while (i < text.size()) {
        if (!is_ascii_letter(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_ascii_word(text[j])) ++j;
        bool replaced = false;
        if (!items.empty()) {
            for (std::size_t len = j - i; len > 0; --len) {
                word.assign(text.substr(i, len));
                const auto it = items.find(word);
                if (it == items.end()) continue;
                out += it->second.source;
                i += len;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text.substr(i, j - i);
            i = j;
        }
    }
    return out;
}

std::string restore_comment_marks(std::string_view text, const std::vector<std::string>& comment_lines) {
    std::string out;
    out.reserve(text.size());
    std::vector<std::string> slugs;
    slugs.reserve(comment_lines.size());
    for (const auto& c : comment_lines) slugs.push_back(take_chars(comment_slug(trim_white_space_start(c)), 30));
    std::size_t i = 0;
    while (i < text.size()) {
        const auto p = text.find(kCommentMark, i);
        if (p == std::string_view::npos || comment_lines.empty()) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, p - i);
        std::size_t q = p + kCommentMark.size();
        while (q < text.size() && is_ascii_word(text[q])) ++q;
        const auto slug = text.substr(p + kCommentMark.size(), q - p - kCommentMark.size());
        std::uint64_t n = 0;
        const auto [ptr, ec] = std::from_chars(slug.data(), slug.data() + slug.size(), n);
        const bool digits = !slug.empty() && ec == std::errc{} && ptr == slug.data() + slug.size() &&
                            std::all_of(slug.begin(), slug.end(), is_ascii_digit);
        if (digits && n >= 1 && n <= comment_lines.size()) {
            out += comment_lines[n - 1];
        } else {
            const auto it = std::find(slugs.begin(), slugs.end(), slug);
            out += comment_lines[it == slugs.end() ? 0 : static_cast<std::size_t>(it - slugs.begin())];
        }
        i = q;
    }
    return out;
}

BodyRenderer::BodyRenderer(const ExtractedText& flat, const StrippedBody& stripped, const PlaceholderTable& verbatim,
                           const PlaceholderTable& math)
    : flat_(flat), stripped_(stripped), verbatim_(verbatim), math_(math) {
    // Segments of the flattened text: copied runs and key words in order, the
    // text the tokeniser wrote itself between them.
    const auto& runs = flat.copied;
    const auto& occs = flat.occurrences;
    std::size_t r = 0, o = 0, pos = 0;
    auto add = [&](std::size_t s, std::size_t e, SegKind k, std::size_t ref) {
        if (s > pos) segments_.push_back({pos, s, SegKind::synthetic, 0});
        segments_.push_back({s, e, k, ref});
        pos = e;
    };
    while (r < runs.size() || o < occs.size()) {
        if (o >= occs.size() || (r < runs.size() && runs[r].text_start < occs[o].text_start)) {
            add(runs[r].text_start, runs[r].text_start + runs[r].length, SegKind::copied, runs[r].source_start);
            ++r;
        } else {
            add(occs[o].text_start, occs[o].text_end, SegKind::key, o);
            ++o;
        }
    }
    if (pos < flat.text.size()) segments_.push_back({pos, flat.text.size(), SegKind::synthetic, 0});

    // Comments behind text: inside a protected item they come back with its
    // source; otherwise they are placed right behind the flattened character
    // that preceded them.
    inside_key_.assign(stripped.comments.size(), 0);
    for (std::size_t c = 0; c < stripped.comments.size(); ++c) {
        const auto& rec = stripped.comments[c];
        if (rec.kind != CommentKind::trailing) continue;
        const auto p = rec.text_start;
        auto it = std::lower_bound(occs.begin(), occs.end(), p,
                                   [](const KeyOccurrence& k, std::size_t v) { return k.item.end < v; });
        if (it != occs.end() && it->item.start < p && p < it->item.end) {
            inside_key_[c] = 1;
            continue;
        }
        if (it != occs.end() && it->item.end == p) {
            anchors_.push_back({it->text_end, c});
            continue;
        }
        if (p == 0) continue;
        if (const auto q = flat.text_offset_of(p - 1); q) anchors_.push_back({*q + 1, c});
    }
    std::stable_sort(anchors_.begin(), anchors_.end(),
                     [](const Anchor& a, const Anchor& b) { return a.flat_pos < b.flat_pos; });
}

void BodyRenderer::render_stripped(std::size_t x, std::size_t y, bool inner_trailing, bool with_comments,
                                   std::string& out, bool trailing_at_x) const {
    const std::string_view s = stripped_.text;
    const auto& comments = stripped_.comments;
    auto it = std::lower_bound(comments.begin(), comments.end(), x,
                               [](const CommentRecord& c, std::size_t v) { return c.text_start < v; });
    std::size_t cur = x;
    for (; it != comments.end() && it->text_start < y; ++it) {
        const auto c = static_cast<std::size_t>(it - comments.begin());
        if (it->kind == CommentKind::whole_line) {
            if (it->text_end > y) break;
            out += s.substr(cur, it->text_start - cur);
            out += with_comments ? std::string_view(it->text) : s.substr(it->text_start, it->text_end - it->text_start);
            cur = it->text_end;
        } else if (inner_trailing && inside_key_[c] && (it->text_start > x || trailing_at_x)) {
            out += s.substr(cur, it->text_start - cur);
            if (with_comments) out += it->text;
            cur = it->text_start;
        }
    }
    out += s.substr(cur, y - cur);
}

void BodyRenderer::set_inner_marks(const std::vector<std::pair<std::size_t, std::size_t>>& marks,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& group_marks) {
    inner_marks_.clear();
    inner_marks_.reserve(marks.size() + group_marks.size());
    for (const auto& [s, e] : marks) inner_marks_.push_back({s, e, false});
    for (const auto& [s, e] : group_marks) inner_marks_.push_back({s, e, true});
    std::sort(inner_marks_.begin(), inner_marks_.end(), [](const InnerMark& a, const InnerMark& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
}

namespace {

// Whether the rendered text ends inside the label of a list entry
// ("\\item[" and words): the pass that takes marks out of optional arguments
// must leave a mark there, as the label is printed text.
bool inside_entry_label(std::string_view done) {
    long depth = 0;  // groups closed inside the label ("\\item[\\textbf{x} y")
    for (auto k = done.size(); k-- > 0;) {
        const char c = done[k];
        if (c == '\n' || (c == ']' && depth == 0)) return false;
        if ((c != '{' && c != '}' && c != '[') || ends_in_escape(done.substr(0, k))) continue;
        if (c == '}') ++depth;
        if (c == '{' && --depth < 0) return false;
        if (c == '[' && depth == 0) {
            const auto head = trim_white_space_end(done.substr(0, k));
            return head.ends_with("\\item") && !ends_in_escape(head.substr(0, head.size() - 5));
        }
    }
    return false;
}

}  // namespace

void BodyRenderer::render_item(const ProtectedItem& item, bool with_comments, std::string& out,
                               const EngineMarkers* inner) const {
    auto m = std::lower_bound(inner_marks_.begin(), inner_marks_.end(), item.start,
                              [](const InnerMark& im, std::size_t v) { return im.start < v; });
    if (!inner || m == inner_marks_.end() || m->end > item.end) {
        render_stripped(item.start, item.end, true, with_comments, out);
        return;
    }
    std::size_t cur = item.start;
    for (; m != inner_marks_.end() && m->end <= item.end; ++m) {
        render_stripped(cur, m->start, true, with_comments, out, cur != item.start);
        const bool label = !m->group && inside_entry_label(out);
        out += label ? std::string(kTextMarkOpen) : inner->marker(m->group ? EngineMarkers::kOpenGroup : EngineMarkers::kOpenText);
        render_stripped(m->start, m->end, true, with_comments, out);
        out += label ? std::string(kTextMarkClose) : inner->marker(EngineMarkers::kClose);
        cur = m->end;
    }
    render_stripped(cur, item.end, true, with_comments, out, true);
}

void BodyRenderer::render_plain(std::size_t a, std::size_t b, bool with_comments, std::string& out,
                                const EngineMarkers* inner) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), a,
                               [](std::size_t v, const Segment& seg) { return v < seg.end; });
    for (; it != segments_.end() && it->start < b; ++it) {
        const auto x = std::max(a, it->start);
        const auto y = std::min(b, it->end);
        if (x >= y) continue;
        switch (it->kind) {
            case SegKind::copied:
                render_stripped(it->ref + (x - it->start), it->ref + (y - it->start), false, with_comments, out);
                break;
            case SegKind::key: {
                const auto& item = flat_.occurrences[it->ref].item;
                if (x == it->start && y == it->end) {
                    render_item(item, with_comments, out, inner);
                } else {
                    // A mark boundary inside a key word: only the word's text
                    // is known here.
                    out += restore_protected_keys(std::string_view(flat_.text).substr(x, y - x), flat_.items);
                }
                break;
            }
            case SegKind::synthetic: out += std::string_view(flat_.text).substr(x, y - x); break;
        }
    }
}

void BodyRenderer::render_range(std::size_t a, std::size_t b, bool with_comments, std::string& out,
                                const EngineMarkers* inner) const {
    if (!with_comments) {
        render_plain(a, b, false, out, inner);
        return;
    }
    auto it = std::lower_bound(anchors_.begin(), anchors_.end(), a,
                               [](const Anchor& an, std::size_t v) { return an.flat_pos < v; });
    std::size_t cur = a;
    for (; it != anchors_.end() && it->flat_pos < b; ++it) {
        render_plain(cur, it->flat_pos, true, out, inner);
        out += stripped_.comments[it->comment].text;
        cur = it->flat_pos;
    }
    render_plain(cur, b, true, out, inner);
}

bool BodyRenderer::has_verbatim(std::string_view text) const {
    for (auto p = text.find('\\'); p != std::string_view::npos; p = text.find('\\', p + 1)) {
        if (parse_placeholder(text, p, text.size(), kVerbPrefix, verbatim_)) return true;
        if (const auto m = parse_placeholder(text, p, text.size(), kMathPrefix, math_); m) {
            for (auto q = m->block.find(kVerbPrefix); q != std::string_view::npos; q = m->block.find(kVerbPrefix, q + 1)) {
                if (parse_placeholder(m->block, q, m->block.size(), kVerbPrefix, verbatim_)) return true;
            }
        }
    }
    return false;
}

bool BodyRenderer::math_needs_group_form(std::string_view text) const {
    for (auto p = text.find(kMathPrefix); p != std::string_view::npos; p = text.find(kMathPrefix, p + 1)) {
        // A display holding a paragraph break (in a \parbox or a minipage)
        // cannot stand in a command's argument either.
        if (const auto m = parse_placeholder(text, p, text.size(), kMathPrefix, math_);
            m && (needs_group_form(m->block) || has_paragraph_break(m->block))) {
            return true;
        }
    }
    return false;
}

bool BodyRenderer::whole_environment(const PlannedMark& mark) const {
    // A complete environment is a group as TeX reads it, whatever its braces
    // look like to a count that cannot tell which of its inner environments
    // show their text verbatim; the group form never reads it as an argument.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), mark.start,
                               [](std::size_t v, const Segment& seg) { return v < seg.end; });
    return it != segments_.end() && it->kind == SegKind::key && it->start == mark.start && it->end == mark.end &&
           flat_.occurrences[it->ref].item.is_environment;
}

void BodyRenderer::set_list_commands(std::vector<std::string> item_commands, std::vector<std::string> list_commands) {
    item_commands_ = std::move(item_commands);
    list_commands_ = std::move(list_commands);
}

bool BodyRenderer::uses_item_command(std::string_view text) const {
    // Inside a whole environment of the mark the assembly cuts the entries out.
    long depth = 0;
    for (auto p = text.find('\\'); p != std::string_view::npos; p = text.find('\\', p + 1)) {
        auto e = p + 1;
        while (e < text.size() && is_ascii_letter(text[e])) ++e;
        const auto name = text.substr(p + 1, e - p - 1);
        if (name == "begin") ++depth;
        if (name == "end") --depth;
        if (depth == 0 && !name.empty() &&
            std::find(item_commands_.begin(), item_commands_.end(), name) != item_commands_.end()) {
            return true;
        }
        if (name.empty()) ++p;  // an escaped character
    }
    return false;
}

bool BodyRenderer::after_list_start(std::size_t pos) const {
    if (list_commands_.empty()) return false;
    const std::string_view t = flat_.text;
    auto q = pos;
    while (q > 0 && (t[q - 1] == ' ' || t[q - 1] == '\t' || t[q - 1] == '\n' || t[q - 1] == '\r')) --q;
    // "\cvitems{" with its entries as the argument, or "\startlist" alone.
    if (q > 0 && t[q - 1] == '{') --q;
    const auto name = control_word_before(t, q);
    return !name.empty() && std::find(list_commands_.begin(), list_commands_.end(), name) != list_commands_.end();
}

MarkForm BodyRenderer::form_of(const PlannedMark& mark) const {
    if (!mark.braces_balanced) return MarkForm::none;
    std::string text;
    render_plain(mark.start, mark.end, false, text);
    if (!tex_braces_balance(text)) return MarkForm::none;
    // A list's entries may be begun by the document's own commands: the text
    // form would start a paragraph before the list's first \item.
    if (wants_group_form(text) || has_verbatim(text) || has_paragraph_break(text) || needs_group_form(text) ||
        math_needs_group_form(text) || has_url_specials(text) || uses_item_command(text) ||
        after_list_start(mark.start)) {
        return environments_balance(text) ? MarkForm::group : MarkForm::none;
    }
    return MarkForm::text;
}

namespace {

// last_line_has_comment for a text that grows, each byte read once (and a line again only
// when a "%" came into it), so that many marks on one long line cost no more
// than the line.
class LastLineComment {
public:
    bool operator()(std::string_view out) {
        for (; scanned_ < out.size(); ++scanned_) {
            if (out[scanned_] == '\n') {
                line_ = scanned_ + 1;
                comment_ = false;
                percent_ = false;
            } else if (out[scanned_] == '%') {
                percent_ = true;
            }
        }
        if (percent_ && !comment_) {
            comment_ = find_comment_start(out.substr(line_)).has_value();
            percent_ = false;
        }
        return comment_;
    }

    // A byte was put in at `at`, before the last line.
    void inserted_before(std::size_t at) {
        if (line_ > at) ++line_;
        if (scanned_ > at) ++scanned_;
    }

private:
    std::size_t line_ = 0, scanned_ = 0;
    bool comment_ = false, percent_ = false;
};

// Environments whose begin or end ends the paragraph before it.
constexpr std::array<std::string_view, 11> kParagraphEnvironments = {
    "itemize", "enumerate", "description", "list", "trivlist", "center", "flushleft", "flushright", "quote",
    "quotation", "verse"};
// Environments whose end ends the last line of a box or a table cell.
constexpr std::array<std::string_view, 5> kBoxEnvironments = {"minipage", "tabular", "tabular*", "tabularx",
                                                              "longtable"};

bool listed_in(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Where the next token TeX reads from `i` of the rendered text stands, past
// blanks, one line end, comments and the openings of other marks; none where
// the paragraph or the text ends first.
std::optional<std::size_t> next_token_at(std::string_view s, std::size_t i, const EngineMarkers& markers) {
    const auto blanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    };
    for (;;) {
        blanks();
        if (i < s.size() && s[i] == '\n') {
            ++i;
            blanks();
            if (i < s.size() && s[i] == '\n') return std::nullopt;
        }
        if (i >= s.size()) return std::nullopt;
        if (s.substr(i).starts_with(markers.lead)) {  // another mark begins
            i += markers.lead.size() + 1;
            continue;
        }
        if (s[i] != '%') return i;
        i = std::min(s.find('\n', i), s.size());  // a comment: its line feed ends the line
    }
}

// Whether TeX drops the glue that stands last before `i` of the rendered
// text: a paragraph ends there (a blank line, the text's end, \par, a
// heading, a list entry, a display, a list's begin or end), or a line (\\,
// \newline, a table cell's or a box's end). An environment's end that ends
// no paragraph, and a comment, leave it to what follows.
bool drops_glue_before(std::string_view s, std::size_t i, const EngineMarkers& markers) {
    for (;;) {
        const auto at = next_token_at(s, i, markers);
        if (!at) return true;
        i = *at;
        if (s[i] == '&' || s.substr(i).starts_with("$$")) return true;
        if (s[i] != '\\' || i + 1 >= s.size()) return false;
        if (s[i + 1] == '\\' || s[i + 1] == '[') return true;
        auto e = i + 1;
        while (e < s.size() && is_ascii_letter(s[e])) ++e;
        const auto name = s.substr(i + 1, e - i - 1);
        if (name == "par" || name == "item" || name == "newline" || name == "MATHBLOCK" ||
            is_sectioning_command(name)) {
            return true;
        }
        if ((name != "begin" && name != "end") || e >= s.size() || s[e] != '{') return false;
        const auto close = s.find('}', e);
        if (close == std::string_view::npos) return false;
        const auto env = s.substr(e + 1, close - e - 1);
        if (listed_in(kParagraphEnvironments, env)) return true;
        if (name == "begin") return false;
        if (listed_in(kBoxEnvironments, env)) return true;
        i = close + 1;
    }
}

// TeX's own commands (and LaTeX's names for them) that may stand in a
// paragraph: they are no macros, so xeCJK does not set a blank in front of
// them at once.
constexpr std::array<std::string_view, 30> kPrimitivesInText = {
    "par",     "endgraf",   "relax",  "hbox",      "vbox",      "vtop",  "kern",    "hskip",   "vskip",   "penalty",
    "indent",  "noindent",  "unskip", "unkern",    "unpenalty", "char",  "vrule",   "hrule",   "hfil",    "hfill",
    "hss",     "hfilneg",   "accent", "discretionary", "bgroup", "egroup", "begingroup", "endgroup", "ignorespaces",
    "special"};

// Whether xeCJK sets a blank that stands behind a Chinese character before
// `i` of the rendered text at once: it looks past the blanks at the next
// token, and in front of a macro or a formula's "$" it sets the blank there;
// in front of anything else it only leaves a marker behind the character,
// which the next letter turns into the blank (a box that comes first, as
// \verb's, loses it). A mark closing between the character and the blank
// would show xeCJK its close instead of that token.
bool blank_set_at_once_before(std::string_view s, std::size_t i, const EngineMarkers& markers) {
    const auto at = next_token_at(s, i, markers);
    if (!at) return false;
    i = *at;
    if (s[i] == '~') return true;
    if (s[i] == '$') return !s.substr(i).starts_with("$$");
    if (s[i] != '\\' || i + 1 >= s.size()) return false;
    if (!is_ascii_letter(s[i + 1])) return std::string_view(" /-%&#").find(s[i + 1]) == std::string_view::npos;
    auto e = i + 1;
    while (e < s.size() && is_ascii_letter(s[e])) ++e;
    return !listed_in(kPrimitivesInText, s.substr(i + 1, e - i - 1));
}

// Behind a Chinese character at a paragraph's or a line's end, xeCJK puts
// glue (half a full stop's width) that TeX drops there; a mark's closing
// switch behind it would hold it out of TeX's reach, and it could push the
// line over. Such a mark takes the glue away itself before it closes.
void unskip_where_glue_drops(std::string& out, const EngineMarkers& markers) {
    const auto close = markers.marker(EngineMarkers::kClose);
    std::string done;
    std::size_t i = 0;
    bool changed = false;
    for (auto p = out.find(close); p != std::string::npos; p = out.find(close, p + close.size())) {
        if (!cjk_before(out, p) || !drops_glue_before(out, p + close.size(), markers)) continue;
        if (!changed) done.reserve(out.size() + 64);
        changed = true;
        done.append(out, i, p - i);
        done += "\\unskip";
        i = p;
    }
    if (!changed) return;
    done.append(out, i);
    out = std::move(done);
}

}  // namespace

std::string BodyRenderer::render(const std::vector<PlannedMark>& marks, const EngineMarkers& markers) const {
    std::string out;
    out.reserve(stripped_.text.size() + stripped_.text.size() / 8);
    const std::string_view t = flat_.text;
    std::size_t cursor = 0;
    LastLineComment comment_line;
    auto note = notes_.begin();
    // The text up to `to`, with the notes of the statements that start in it
    // (and, before a mark, at its start: a changed environment's begin).
    auto plain = [&](std::size_t to, bool at_to = false) {
        for (; note != notes_.end() && (note->at < to || (at_to && note->at == to)); ++note) {
            if (note->at < cursor) continue;
            render_range(cursor, note->at, true, out, &markers);
            // In the middle of a line the line ends first, behind a "%" so
            // that it prints nothing.
            const auto line = out.rfind('\n');
            const auto tail = std::string_view(out).substr(line == std::string::npos ? 0 : line + 1);
            if (tail.find_first_not_of(" \t") != std::string_view::npos) out += "%\n";
            out += note_line(*note);
            cursor = note->at;
        }
        render_range(cursor, to, true, out, &markers);
    };
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const auto& m = marks[k];
        auto form = form_of(m);
        if (form == MarkForm::none && whole_environment(m)) form = MarkForm::group;
        if (form == MarkForm::none) continue;
        // xeCJK decides what a blank behind a Chinese character prints by
        // what follows it (nothing before another Chinese character or
        // behind punctuation, else a blank); a mark's command in front of
        // what follows would hide that: the mark takes the blank in. (A line
        // end between two Chinese characters is commented out below.)
        auto start = m.start;
        if (form == MarkForm::text) {
            auto q = m.start;
            while (q > cursor && (t[q - 1] == ' ' || t[q - 1] == '\t' || t[q - 1] == '\r')) --q;
            const bool line_end = q > cursor && t[q - 1] == '\n';
            if (line_end) {
                --q;
                while (q > cursor && (t[q - 1] == ' ' || t[q - 1] == '\t' || t[q - 1] == '\r')) --q;
            }
            const bool notes_between = std::any_of(note, notes_.end(), [&](const StatementNote& n) {
                return n.at > q && n.at <= m.start;
            });
            // Only before another Chinese character: before a command the
            // blank would stand behind the colour switch, where xeCJK takes
            // it for glue between two characters.
            if (q < m.start && q > cursor && t[q - 1] != '\n' && cjk_before(t, q) && !cjk_punctuation_before(t, q) &&
                !line_end && cjk_at(t, m.start) && !notes_between) {
                start = q;
            }
        }
        plain(start, true);
        // Between two Chinese characters a line end prints nothing; the
        // mark's command before the second would make it a blank.
        if (cjk_at(t, m.start)) {
            auto q = m.start;
            while (q > 0 && (t[q - 1] == ' ' || t[q - 1] == '\t')) --q;
            if (q > 0 && t[q - 1] == '\n') {
                auto r = q - 1;
                while (r > 0 && (t[r - 1] == ' ' || t[r - 1] == '\t' || t[r - 1] == '\r')) --r;
                const auto nl = out.rfind('\n');
                if (cjk_before(t, r) && nl != std::string::npos && !last_line_has_comment(std::string_view(out).substr(0, nl))) {
                    out.insert(nl, 1, '%');
                    comment_line.inserted_before(nl);
                }
            }
        }
        // A mark that took the line end behind its text (which TeX does not
        // read there) ends before a comment on that line: the comment takes
        // the line end away itself.
        auto end = m.end;
        const auto an = std::lower_bound(anchors_.begin(), anchors_.end(), m.start + 1,
                                         [](const Anchor& x, std::size_t v) { return x.flat_pos < v; });
        if (an != anchors_.end() && an->flat_pos < end &&
            t.substr(an->flat_pos, end - an->flat_pos).find_first_not_of(" \t\r\n") == std::string_view::npos) {
            end = an->flat_pos;
        }
        out += markers.marker(form == MarkForm::group ? EngineMarkers::kOpenGroup : EngineMarkers::kOpenText);
        // So at the close: behind its close TeX would print the blank.
        bool took_blank = false;
        if (form == MarkForm::text && end == m.end) {
            const auto limit = k + 1 < marks.size() ? std::min(marks[k + 1].start, t.size()) : t.size();
            auto q = m.end;
            while (q < limit && (t[q] == ' ' || t[q] == '\t' || t[q] == '\r')) ++q;
            const bool same_line = q > m.end && q < t.size() && t[q] != '\n';
            if (q < limit && t[q] == '\n') {
                ++q;
                while (q < limit && (t[q] == ' ' || t[q] == '\t' || t[q] == '\r')) ++q;
            }
            // A line end between two Chinese characters is commented out below.
            const bool goes_on = q > m.end && q < t.size() && std::string_view(" \t\r\n").find(t[q]) == std::string_view::npos &&
                                 (same_line || !cjk_at(t, q));
            // Where TeX drops the glue anyway the mark takes that away itself
            // (unskip_where_glue_drops). Behind a character (not punctuation)
            // in front of a macro or a formula the blank stays behind the
            // close, where TeX sets it at once as xeCJK does; not where
            // another mark opens in front of it, whose colour switch would
            // hold the blank out of reach of a macro that takes it away (a
            // superscript citation).
            const bool mark_follows = k + 1 < marks.size() && q == marks[k + 1].start &&
                                      (form_of(marks[k + 1]) != MarkForm::none || whole_environment(marks[k + 1]));
            if (goes_on && (cjk_punctuation_before(t, m.end) || cjk_before(t, m.end))) {
                std::string behind;
                render_range(m.end, std::min(t.size(), q + 64), true, behind, &markers);
                if (!drops_glue_before(behind, 0, markers) &&
                    (cjk_punctuation_before(t, m.end) || mark_follows || !blank_set_at_once_before(behind, 0, markers))) {
                    end = q;
                    took_blank = true;
                }
            }
        }
        render_range(start, end, true, out);
        if (comment_line(out)) out.push_back('\n');
        if (ends_font_argument(t, end)) out += kItalicKeeper;
        out += markers.marker(EngineMarkers::kClose);
        cursor = end;
        if (!took_blank && cjk_before(t, end)) {
            auto q = end;
            while (q < t.size() && (t[q] == ' ' || t[q] == '\t' || t[q] == '\r')) ++q;
            if (q < t.size() && t[q] == '\n') {
                ++q;
                while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
                if (cjk_at(t, q)) out.push_back('%');
            }
        }
    }
    plain(t.size());
    for (const auto& an : anchors_) {
        if (an.flat_pos >= flat_.text.size()) out += stripped_.comments[an.comment].text;
    }
    unskip_where_glue_drops(out, markers);
    return out;
}

void BodyRenderer::set_notes(std::vector<StatementNote> notes) { notes_ = std::move(notes); }

}  // namespace quarn::worddiff
