#include "quarn_worddiff/assemble.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/braces.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/marker.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quarn::worddiff {

using namespace quarn::tex_model;
using namespace quarn::tex_preprocess;

namespace {

// The first six are floats that set their box in the normal colour.
constexpr std::array<std::string_view, 8> kFloatBegins = {
    "\\begin{figure}", "\\begin{figure*}", "\\begin{table}",     "\\begin{table*}",
    "\\begin{plate}",  "\\begin{plate*}",  "\\begin{subfigure}", "\\begin{subtable}"};
// Sectioning commands, starred or not, with a short title in brackets or not.
constexpr std::array<std::string_view, 7> kHeadings = {"\\part",          "\\chapter",       "\\section",
                                                       "\\subsection",    "\\subsubsection", "\\paragraph",
                                                       "\\subparagraph"};
constexpr std::array<std::string_view, 3> kListBegins = {"\\begin{itemize}", "\\begin{enumerate}",
                                                         "\\begin{description}"};
// Environments whose begin and end are taken out of a mark, their content
// marked piece by piece. Any other environment inside a mark stays whole
// (a tabular, a theorem, a minipage with its arguments).
constexpr std::array<std::string_view, 12> kCutEnvironments = {
    "itemize", "enumerate", "description", "frontmatter", "abstract",  "keyword",
    "quote",   "quotation", "verse",       "center",      "flushleft", "flushright"};

enum class Cut { comment = 0, heading = 1, environment = 2, item = 3, quiet = 4 };

struct CutPoint {
    std::size_t pos;
    Cut kind;
};

bool blank(std::string_view text) { return is_blank_text(text); }

class SpanCutter {
public:
    // `after` is the text behind the mark's close.
    SpanCutter(std::string_view content, const EngineMarkers* markers, std::string& out, std::string_view after = {})
        : c_(content), m_(markers), out_(out), after_(after) {
        find_opaque();
    }

    void run() {
        const auto plain = strip(c_);
        const auto lead = trim_white_space_start(plain);
        if (std::any_of(kFloatBegins.begin(), kFloatBegins.end(), [&](auto b) { return lead.starts_with(b); })) {
            piece(c_, true);
            return;
        }
        const auto cuts = cut_points();
        std::size_t cursor = 0;
        for (const auto& cut : cuts) {
            const auto p = cut.pos;
            if (p < cursor) continue;  // inside text already emitted
            if (cursor < p) piece(c_.substr(cursor, p - cursor));
            switch (cut.kind) {
                case Cut::comment: {
                    const auto nl = c_.find('\n', p);
                    const auto e = nl == std::string_view::npos ? c_.size() : nl + 1;
                    out_ += strip(c_.substr(p, e - p));
                    cursor = e;
                    break;
                }
                case Cut::item: cursor = item(p); break;
                case Cut::quiet: {
                    auto e = p + 1;
                    while (e < c_.size() && is_ascii_letter(c_[e])) ++e;
                    if (e < c_.size() && c_[e] == '*') ++e;
                    while (e < c_.size() && (c_[e] == '{' || c_[e] == '[')) {
                        const auto close = c_[e] == '[' ? skip_optional_argument(c_, e) : find_matching_brace(c_, e);
                        if (!close) break;
                        e = *close + 1;
                    }
                    while (e < c_.size() && is_white_space(decode_utf8_at(c_, e).cp)) e += decode_utf8_at(c_, e).len;
                    out_ += strip(c_.substr(p, e - p));
                    cursor = e;
                    break;
                }
                case Cut::heading: cursor = heading(p); break;
                case Cut::environment: {
                    const auto r = first_brace_group_end(c_.substr(p));
                    auto e = r ? p + *r : p + 1;
                    // A list's options (enumitem) belong to its begin command.
                    if (r && c_.substr(p).starts_with("\\begin{") && e < c_.size() && c_[e] == '[') {
                        if (const auto close = skip_optional_argument(c_, e); close) e = *close + 1;
                    }
                    const auto emitted = strip(c_.substr(p, e - p));
                    list_start_ = std::any_of(kListBegins.begin(), kListBegins.end(),
                                              [&](std::string_view b) { return emitted.starts_with(b); });
                    out_ += emitted;
                    cursor = e;
                    continue;
                }
            }
            if (cut.kind != Cut::comment) list_start_ = false;
        }
        if (cursor < c_.size()) piece(c_.substr(cursor));
    }

private:
    std::string strip(std::string_view s) const { return m_ ? m_->strip(s) : std::string(s); }

    void find_opaque() {
        if (!m_) return;
        for (auto p = c_.find(m_->lead); p != std::string_view::npos; p = c_.find(m_->lead, p + 1)) {
            const char k = m_->kind_at(c_, p);
            if (k != EngineMarkers::kVerbatimBegin && k != EngineMarkers::kMathBegin) continue;
            const std::string end = m_->marker(k == EngineMarkers::kVerbatimBegin ? EngineMarkers::kVerbatimEnd
                                                                                : EngineMarkers::kMathEnd);
            const auto e = c_.find(end, p);
            const auto stop = e == std::string_view::npos ? c_.size() : e + end.size();
            opaque_.emplace_back(p, stop);
            p = stop - 1;
        }
    }

    // The end of the opaque or whole-kept region containing pos, or pos.
    std::size_t skip_region(std::size_t pos, const std::vector<std::pair<std::size_t, std::size_t>>& regions) const {
        auto it = std::upper_bound(regions.begin(), regions.end(), std::pair{pos, SIZE_MAX});
        if (it == regions.begin()) return pos;
        --it;
        return pos < it->second ? it->second : pos;
    }

    bool hidden(std::size_t pos) const { return skip_region(pos, opaque_) != pos || skip_region(pos, whole_) != pos; }

    std::vector<CutPoint> cut_points() {
        // Environments kept whole, found first so nothing inside them is cut.
        for (auto p = c_.find("\\begin{"); p != std::string_view::npos; p = c_.find("\\begin{", p + 1)) {
            if (skip_region(p, opaque_) != p || skip_region(p, whole_) != p) continue;
            const auto close = c_.find('}', p + 7);
            if (close == std::string_view::npos) break;
            const auto name = c_.substr(p + 7, close - p - 7);
            if (std::find(kCutEnvironments.begin(), kCutEnvironments.end(), name) != kCutEnvironments.end()) continue;
            const auto e = find_environment_end(c_, close + 1, name);
            if (!e) continue;
            whole_.emplace_back(p, *e + 6 + name.size());
            p = *e;
        }
        std::vector<CutPoint> cuts;
        for (std::size_t ls = 0; ls < c_.size();) {
            std::size_t q = ls;
            while (q < c_.size() && (c_[q] == ' ' || c_[q] == '\t')) ++q;
            if (q < c_.size() && c_[q] == '%' && !hidden(q)) cuts.push_back({ls, Cut::comment});
            const auto nl = c_.find('\n', ls);
            if (nl == std::string_view::npos) break;
            ls = nl + 1;
        }
        auto collect = [&](std::string_view pattern, Cut kind, bool item) {
            for (auto p = c_.find(pattern); p != std::string_view::npos; p = c_.find(pattern, p + pattern.size())) {
                if (item && p + pattern.size() < c_.size() && is_ascii_letter(c_[p + pattern.size()])) continue;
                if (!hidden(p)) cuts.push_back({p, kind});
            }
        };
        for (const auto h : kHeadings) {
            for (auto p = c_.find(h); p != std::string_view::npos; p = c_.find(h, p + h.size())) {
                auto q = p + h.size();
                if (q < c_.size() && c_[q] == '*') ++q;
                if (q < c_.size() && (c_[q] == '{' || c_[q] == '[') && !hidden(p)) cuts.push_back({p, Cut::heading});
            }
        }
        collect("\\begin{", Cut::environment, false);
        collect("\\end{", Cut::environment, false);
        collect("\\item", Cut::item, true);
        // A statement that prints nothing (a label behind an \item) at the
        // content's own level: a colour shows nothing of it, and before it
        // a colour's switch would hide from it the blank it looks back at.
        static const TextCommands kListOnly;
        std::size_t depth = 0;
        for (std::size_t p = 0; p < c_.size(); ++p) {
            const char c = c_[p];
            if (c == '{') ++depth;
            if (c == '}' && depth > 0) --depth;
            if (c != '\\') continue;
            auto e = p + 1;
            while (e < c_.size() && is_ascii_letter(c_[e])) ++e;
            if (depth == 0 && kListOnly.prints_nothing(c_.substr(p + 1, e - p - 1)) && !hidden(p)) {
                cuts.push_back({p, Cut::quiet});
            }
            p = std::max(p + 1, e) - 1;
        }
        std::stable_sort(cuts.begin(), cuts.end(), [](const CutPoint& a, const CutPoint& b) { return a.pos < b.pos; });
        cuts.erase(std::unique(cuts.begin(), cuts.end(), [](const CutPoint& a, const CutPoint& b) { return a.pos == b.pos; }),
                   cuts.end());
        return cuts;
    }

    std::size_t item(std::size_t p) {
        std::size_t e = p + 5;
        if (e < c_.size() && c_[e] == '[') {
            const auto close = c_.find(']', e);
            if (close != std::string_view::npos) {
                // The label is text the entry prints: it is marked inside
                // its brackets.
                const auto label = strip(c_.substr(e + 1, close - e - 1));
                if (!blank(label) && tex_braces_balance(label) && !ends_in_escape(label)) {
                    out_ += strip(c_.substr(p, e + 1 - p));
                    out_ += kTextMarkOpen;
                    out_ += label;
                    out_ += kTextMarkClose;
                    p = close;
                }
                e = close + 1;
            }
        }
        if (const auto g = brace_group_end(c_, e)) e = *g;
        while (e < c_.size()) {
            const auto ch = decode_utf8_at(c_, e);
            if (!is_white_space(ch.cp)) break;
            e += ch.len;
        }
        out_ += strip(c_.substr(p, e - p));
        return e;
    }

    std::size_t heading(std::size_t p) {
        const auto rest = c_.substr(p);
        const auto r = first_brace_group_end(rest);
        if (!r) {
            out_.push_back('\\');
            return p + 1;
        }
        const auto q = p + *r;
        const auto open = rest.find('{');
        if (brace_group_end(rest, open)) {
            // A heading inside a mark is new or changed: its title is coloured
            // wherever the heading stands in the mark.
            out_ += rest.substr(0, open + 1);
            out_ += kHeadingMarkOpen;
            out_ += strip(rest.substr(open + 1, *r - 1 - open - 1));
            out_ += kTextMarkClose;
            out_ += "}";
        } else {
            out_ += strip(c_.substr(p, q - p));
        }
        return q;
    }

    // Text outside comments and opaque blocks, for the checks of a piece.
    std::string visible(std::string_view piece) const {
        std::string plain;
        for (std::size_t i = 0; i < piece.size();) {
            const char k = m_ ? m_->kind_at(piece, i) : 0;
            if (!k) {
                plain.push_back(piece[i++]);
                continue;
            }
            if (k == EngineMarkers::kVerbatimBegin || k == EngineMarkers::kMathBegin) {
                const std::string end = m_->marker(k == EngineMarkers::kVerbatimBegin ? EngineMarkers::kVerbatimEnd
                                                                                    : EngineMarkers::kMathEnd);
                const auto e = piece.find(end, i);
                i = e == std::string_view::npos ? piece.size() : e + end.size();
            } else {
                i += m_->lead.size() + 1;
            }
        }
        std::string text;
        for (std::size_t i = 0; i < plain.size();) {
            const auto nl = plain.find('\n', i);
            const auto e = nl == std::string::npos ? plain.size() : nl;
            const auto line = std::string_view(plain).substr(i, e - i);
            const auto pct = find_comment_start(line);
            text += pct ? line.substr(0, *pct) : line;
            if (nl == std::string::npos) break;
            text.push_back('\n');
            i = nl + 1;
        }
        return text;
    }

    // `whole`: the span is kept as it stands, white space included.
    void piece(std::string_view p, bool whole = false) {
        const auto plain = strip(p);
        if (blank(plain)) {
            out_ += plain;  // line breaks and indentation between cut points stay as written
            return;
        }
        const bool verbatim = m_ && p.find(m_->marker(EngineMarkers::kVerbatimBegin)) != std::string_view::npos;
        const auto vis = visible(p);
        if (!tex_braces_balance(vis) || ends_in_escape(plain)) {
            out_ += plain;  // a mark here would break the grouping
            return;
        }
        bool par = false;
        for (auto q = vis.find('\n'); q != std::string::npos && !par; q = vis.find('\n', q + 1)) {
            std::size_t r = q + 1;
            while (r < vis.size() && (vis[r] == ' ' || vis[r] == '\t' || vis[r] == '\r')) ++r;
            par = r < vis.size() && vis[r] == '\n';
        }
        for (auto q = vis.find("\\par"); q != std::string::npos && !par; q = vis.find("\\par", q + 1)) {
            par = q + 4 >= vis.size() || !is_ascii_letter(vis[q + 4]);
        }
        // Right behind a list's begin, before its first \item, a piece holds
        // whatever starts the entries (a CV class's own entry command): the
        // text form would start a paragraph there.
        const bool list_start = std::exchange(list_start_, false);
        // Before a block the text form's paragraph start would add an empty
        // paragraph: the group form opens there.
        if (verbatim || par || list_start || has_url_specials(vis) || needs_group_form(plain) || begins_block(plain)) {
            guard_look_ahead(out_, visible(plain));
            open_group_mark(out_, plain);
            out_ += plain;
            const auto raw = trim_white_space_end(p);
            close_group_mark(out_, m_, m_ && raw.ends_with(m_->marker(EngineMarkers::kVerbatimEnd)));
            return;
        }
        // White space beside an environment's begin or end stays outside the
        // argument, where TeX reads it as it reads it in the new document
        // (in a paragraph the argument would keep it as a blank).
        std::string_view inner = plain;
        const auto lead = inner.size() - trim_white_space_start(inner).size();
        const auto trail = inner.size() - trim_white_space_end(inner).size();
        const bool cut_lead = !whole && trim_white_space_start(inner).starts_with("\\begin{");
        // So does the white space a piece ends with before a paragraph's
        // end (an entry's before the next \item): inside the argument its
        // blank would stand before the colour's reset, out of reach of the
        // \unskip there, and could make a line of its own. Behind a control
        // word or a line break TeX reads no blank, so there it stays inside,
        // and so does the line end behind a comment, which the close would
        // otherwise join.
        const auto trimmed = trim_white_space_end(inner);
        const bool cut_trail = !whole && !last_line_has_comment(trimmed) &&
                               !blank_dropped_behind(p, trimmed, inner.substr(trimmed.size())) &&
                               (!ending_environment(trimmed).empty() ||
                                (trail > 0 && !swallows_blanks_behind(trimmed) && !ends_in_escape(trimmed)));
        if (cut_lead) out_ += inner.substr(0, lead);
        inner = inner.substr(cut_lead ? lead : 0, inner.size() - (cut_lead ? lead : 0) - (cut_trail ? trail : 0));
        guard_look_ahead(out_, inner);
        out_ += kTextMarkOpen;
        out_ += inner;
        close_text_mark(out_, m_);
        if (cut_trail) out_ += plain.substr(plain.size() - trail);
    }

    // Whether the blank `trail` that ends the mark's text behind `trimmed`
    // follows a Chinese character inside a paragraph: xeCJK decides what it
    // prints by what follows, which it sees from inside the argument as
    // well; behind the close TeX would print it as a blank.
    bool blank_dropped_behind(std::string_view piece, std::string_view trimmed, std::string_view trail) const {
        if (trail.empty() || piece.data() + piece.size() != c_.data() + c_.size()) return false;
        const auto next = strip(after_);
        if (next.empty() || std::string_view(" \t\r\n%").find(next[0]) != std::string_view::npos) return false;
        return cjk_punctuation_before(trimmed, trimmed.size()) || cjk_before(trimmed, trimmed.size());
    }

    std::string_view c_;
    const EngineMarkers* m_;
    std::string& out_;
    std::string_view after_;
    std::vector<std::pair<std::size_t, std::size_t>> opaque_;
    std::vector<std::pair<std::size_t, std::size_t>> whole_;
    bool list_start_ = false;  // the last thing emitted was a list's begin
};

// Whether the preamble itself loads xcolor or color ("\\usepackage" or
// "\\RequirePackage", options and names over any number of lines; comments
// left out).
bool loads_colour(std::string_view preamble) {
    std::string code;
    code.reserve(preamble.size());
    for (std::size_t ls = 0; ls < preamble.size();) {
        auto nl = preamble.find('\n', ls);
        if (nl == std::string_view::npos) nl = preamble.size();
        const auto line = preamble.substr(ls, nl - ls);
        code += line.substr(0, find_comment_start(line).value_or(line.size()));
        code += '\n';
        ls = nl + 1;
    }
    const auto white = [&](std::size_t k) {
        while (k < code.size() && (code[k] == ' ' || code[k] == '\t' || code[k] == '\n' || code[k] == '\r')) ++k;
        return k;
    };
    for (const std::string_view loader : {"\\usepackage", "\\RequirePackage"}) {
        for (auto p = code.find(loader); p != std::string::npos; p = code.find(loader, p + 1)) {
            auto k = p + loader.size();
            if (k < code.size() && is_ascii_letter(code[k])) continue;
            k = white(k);
            if (k < code.size() && code[k] == '[') {
                const auto close = skip_optional_argument(code, k);
                if (!close) continue;
                k = white(*close + 1);
            }
            if (k >= code.size() || code[k] != '{') continue;
            const auto close = code.find('}', k);
            if (close == std::string::npos) continue;
            const std::string_view names = std::string_view(code).substr(k + 1, close - k - 1);
            for (std::size_t s = 0; s <= names.size();) {
                auto e = names.find(',', s);
                if (e == std::string_view::npos) e = names.size();
                const auto name = trim_white_space(names.substr(s, e - s));
                if (name == "xcolor" || name == "color") return true;
                s = e + 1;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<std::size_t> first_comment_line(std::string_view text) {
    for (std::size_t ls = 0; ls <= text.size();) {
        std::size_t q = ls;
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q < text.size() && text[q] == '%') return ls;
        const auto nl = text.find('\n', ls);
        if (nl == std::string_view::npos) break;
        ls = nl + 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> first_brace_group_end(std::string_view text) {
    const auto open = text.find('{');
    if (open == std::string_view::npos) return std::nullopt;
    return brace_group_end(text, open).value_or(text.size());
}

std::string assemble_marked_body(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    std::size_t i = 0;
    for (auto p = body.find(kTextMarkOpen); p != std::string_view::npos; p = body.find(kTextMarkOpen, i)) {
        out += body.substr(i, p - i);
        const auto content_start = p + kTextMarkOpen.size();
        const auto group = brace_group_end(body, content_start - 1);
        const auto content_end = group ? *group - 1 : body.size();
        SpanCutter(body.substr(content_start, content_end - content_start), nullptr, out).run();
        i = std::min(body.size(), content_end + 1);
    }
    out += body.substr(i);
    return out;
}

std::string assemble_marked_body(std::string_view body, const EngineMarkers& markers) {
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    const std::string close = markers.marker(EngineMarkers::kClose);
    bool in_group = false;
    std::size_t i = 0;
    for (auto p = body.find(markers.lead); p != std::string_view::npos; p = body.find(markers.lead, i)) {
        out += body.substr(i, p - i);
        const char kind = markers.kind_at(body, p);
        const auto behind = p + markers.lead.size() + 1;
        i = behind;
        switch (kind) {
            case EngineMarkers::kOpenText: {
                const auto c = body.find(close, behind);
                const auto content_end = c == std::string_view::npos ? body.size() : c;
                const auto rest = c == std::string_view::npos ? body.size() : c + close.size();
                SpanCutter(body.substr(behind, content_end - behind), &markers, out,
                           body.substr(rest, std::min<std::size_t>(body.size() - rest, 64)))
                    .run();
                i = c == std::string_view::npos ? body.size() : c + close.size();
                break;
            }
            case EngineMarkers::kOpenGroup: {
                guard_look_ahead(out, markers.strip(body.substr(behind, std::min<std::size_t>(body.size() - behind, 64))));
                open_group_mark(out, body.substr(behind), &markers);
                in_group = true;
                // A float sets its box in the normal colour: the colour is
                // given again inside it, behind its begin and placement.
                const auto lead = body.find_first_not_of(" \t\r\n", behind);
                if (lead == std::string_view::npos) break;
                const auto rest = body.substr(lead);
                // (figure, table and plate; a subfigure is a minipage that keeps the colour)
                const auto f = std::find_if(kFloatBegins.begin(), kFloatBegins.begin() + 6,
                                            [&](std::string_view b) { return rest.starts_with(b); });
                if (f == kFloatBegins.begin() + 6) break;
                auto e = lead + f->size();
                if (e < body.size() && body[e] == '[') {
                    if (const auto bracket = skip_optional_argument(body, e); bracket) e = *bracket + 1;
                }
                if (body.substr(behind, e - behind).find(markers.lead) != std::string_view::npos) break;
                out += body.substr(behind, e - behind);
                out += "\\color{red}";
                i = e;
                break;
            }
            case EngineMarkers::kClose:
                if (in_group) {
                    const auto verbatim_end = markers.marker(EngineMarkers::kVerbatimEnd);
                    close_group_mark(out, &markers, body.substr(0, p).ends_with(verbatim_end));
                }
                in_group = false;
                break;
            case 0:
                out += body.substr(p, 1);
                i = p + 1;
                break;
            default: break;  // block markers vanish
        }
    }
    out += body.substr(i);
    if (in_group) close_group_mark(out, &markers);
    keep_blanks_behind_group_marks(out, markers);
    return out;
}

namespace {

// Whether the text holds a Chinese, Japanese or Korean character.
bool has_cjk_text(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (static_cast<unsigned char>(text[k]) >= 0xE2 && cjk_at(text, k)) return true;
    }
    return false;
}

}  // namespace

std::string assemble_document(bool add_xcolor, const TexDocument& document, std::string_view body) {
    return assemble_document(add_xcolor, TexDocumentView{document.preamble, document.body, document.tail,
                                                         document.body_offset, document.tail_offset},
                             body);
}

std::string assemble_document(bool add_xcolor, const TexDocumentView& document, std::string_view body) {
    std::string preamble(document.preamble);
    // The package goes last, where the class, the packages (the document's
    // own beside it among them) and the options they were handed are loaded:
    // loaded there again without options it changes nothing, and loaded
    // first it would clash with the options a later line gives it.
    if (add_xcolor && !loads_colour(preamble)) {
        if (!preamble.empty() && preamble.back() != '\n') preamble.push_back('\n');
        preamble += "\\usepackage{xcolor}\n";
    }
    std::string_view tail = document.tail;
    while (!tail.empty() && (tail.front() == '\r' || tail.front() == '\n')) tail.remove_prefix(1);
    std::string out;
    out.reserve(preamble.size() + body.size() + tail.size() + 48);
    out += preamble;
    // The colour of changed headings, defined once every package is loaded.
    if (add_xcolor && body.find(kHeadingMarkOpen) != std::string_view::npos) {
        if (!preamble.empty() && preamble.back() != '\n') out += '\n';
        out += kHeadingColourDefinition;
    }
    // Marks in Chinese text keep xeCJK's glue beside them.
    if (add_xcolor && has_cjk_text(body)) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += kCjkGlueKeepingDefinition;
    }
    // The commands that keep a skip beside a group form's switch.
    if (body.find(kSkipHold) != std::string_view::npos) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += kSkipKeepingDefinition;
    }
    // The command that keeps a letter's italic correction at a mark's end.
    if (body.find(kItalicKeeper) != std::string_view::npos) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += kItalicKeepingDefinition;
    }
    out += "\\begin{document}\n";
    out += trim_white_space(body);
    out += "\n\\end{document}\n";
    out += tail;
    return out;
}

}  // namespace quarn::worddiff
