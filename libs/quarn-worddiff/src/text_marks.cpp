#include "quarn_worddiff/text_marks.hpp"

#include "quarn_tex_model/text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

// Commands whose arguments (if any) are text a reader sees, set where they
// stand: font and emphasis commands, references and citations, footnotes,
// logos, symbols and accents written as words. Latexdiff's safe-command list
// names the same kind.
constexpr std::string_view kTextCommands[] = {
    // fonts, emphasis, colour, boxes that set text where they stand
    "textbf", "textit", "textsl", "textsc", "textsf", "textrm", "texttt", "textup", "textmd", "textnormal", "emph",
    "underline", "uline", "uuline", "uwave", "sout", "xout", "hl", "mbox", "fbox", "text", "textsuperscript",
    "textsubscript", "textcolor", "enquote", "foreignlanguage", "textenglish", "textlatin", "mathrm", "mathbf",
    "mathit", "mathsf", "mathtt", "mathcal", "mathbb", "mathfrak", "boldsymbol", "ensuremath",
    // notes
    "footnote", "footnotetext", "marginpar",
    // references and citations
    "ref", "pageref", "eqref", "autoref", "cref", "Cref", "nameref", "vref", "label", "cite", "citep", "citet",
    "citealt", "citealp", "citeauthor", "citeyear", "citeyearpar", "nocite", "parencite", "Parencite", "textcite",
    "Textcite", "autocite", "Autocite", "footcite", "smartcite", "fullcite", "href", "url", "nolinkurl", "path",
    // glossaries and acronyms
    "ac", "acs", "acl", "acf", "acp", "gls", "Gls", "glspl", "Glspl",
    // logos, dates and symbols written as words
    "LaTeX", "TeX", "LaTeXe", "XeTeX", "XeLaTeX", "BibTeX", "today", "ldots", "dots", "textendash", "textemdash",
    "textbackslash", "textasciitilde", "textasciicircum", "textquoteleft", "textquoteright", "textquotedblleft",
    "textquotedblright", "textbullet", "textperiodcentered", "textbar", "textless", "textgreater", "copyright",
    "textregistered", "texttrademark", "dag", "ddag", "pounds", "euro", "ss", "ae", "AE", "oe", "OE", "o", "O", "l",
    "L", "aa", "AA", "i", "j", "S", "P"};

// Where a command's argument can hold a mark although the command itself is
// no text: the content of a box (set inside the box, so a mark's colour ends
// with it).
constexpr std::array<std::string_view, 12> kTextArgumentHolders = {
    "sbox", "savebox", "parbox", "makebox", "framebox", "raisebox", "colorbox", "fcolorbox", "shortstack",
    "hbox", "vbox", "vtop"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Behind the group opening at `k` ("{" or "["), before `limit`; a backslash
// escapes the next byte.
std::optional<std::size_t> group_end(std::string_view t, std::size_t k, std::size_t limit) {
    if (k >= limit || (t[k] != '{' && t[k] != '[')) return std::nullopt;
    const char open = t[k];
    const char close = open == '{' ? '}' : ']';
    std::size_t depth = 0;
    for (auto q = k; q < limit; ++q) {
        if (t[q] == '\\') {
            ++q;
        } else if (t[q] == open) {
            ++depth;
        } else if (t[q] == close && --depth == 0) {
            return q + 1;
        } else if (open == '[' && t[q] == '{') {
            // Braces inside brackets hide brackets.
            const auto e = group_end(t, q, limit);
            if (!e) return std::nullopt;
            q = *e - 1;
        }
    }
    return std::nullopt;
}

// Behind the bracket and brace groups that directly follow `k`.
std::size_t behind_arguments(std::string_view t, std::size_t k, std::size_t limit, std::size_t* brace_groups = nullptr) {
    while (const auto e = group_end(t, k, limit)) {
        if (brace_groups && t[k] == '{') ++*brace_groups;
        k = *e;
    }
    return k;
}

// Whether the backslash at `k` starts a control sequence (an even run of
// backslashes stands before it).
bool unescaped(std::string_view t, std::size_t k) {
    std::size_t run = 0;
    while (k > run && t[k - 1 - run] == '\\') ++run;
    return run % 2 == 0;
}

// The name of the command whose argument group opens at `open` ("{" or "["),
// with the start of that command: the control word before it, past the
// argument groups and a star that stand directly between. None for a bare
// group.
struct Owner {
    std::size_t start;
    std::string_view name;
};
std::optional<Owner> owner_of(std::string_view t, std::size_t open, std::size_t floor) {
    auto p = open;
    for (;;) {
        if (p > floor && (t[p - 1] == '}' || t[p - 1] == ']')) {
            // Walk back over the group that ends there.
            const char close = t[p - 1];
            const char op = close == '}' ? '{' : '[';
            std::size_t depth = 0;
            auto q = p;
            bool found = false;
            while (q > floor) {
                --q;
                if (q > 0 && !unescaped(t, q) && (t[q] == '{' || t[q] == '}' || t[q] == '[' || t[q] == ']')) continue;
                if (t[q] == close) {
                    ++depth;
                } else if (t[q] == op && --depth == 0) {
                    found = true;
                    break;
                }
                if (t[q] == '\n' && q > 0 && t[q - 1] == '\n') break;
            }
            if (!found) break;
            p = q;
        } else {
            break;
        }
    }
    if (p > floor && t[p - 1] == '*') --p;
    auto q = p;
    while (q > floor && is_ascii_letter(t[q - 1])) --q;
    if (q < p && q > floor && t[q - 1] == '\\' && unescaped(t, q - 1)) return Owner{q - 1, t.substr(q, p - q)};
    return std::nullopt;
}

// Letters beyond ASCII written in Chinese, Japanese or Korean, which take no
// blank between them: a line end there prints nothing.
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

char32_t decode_at(std::string_view t, std::size_t k, std::size_t* len = nullptr) {
    const auto b = static_cast<unsigned char>(t[k]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (k + n > t.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(t[k + i]) & 0x3F);
    if (len) *len = n;
    return c;
}

}  // namespace

bool is_text_command(std::string_view name) {
    return std::find(std::begin(kTextCommands), std::end(kTextCommands), name) != std::end(kTextCommands);
}

bool cjk_before(std::string_view t, std::size_t end) {
    if (end == 0) return false;
    auto k = end - 1;
    while (k > 0 && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) --k;
    return is_cjk(decode_at(t, k));
}

bool cjk_at(std::string_view t, std::size_t k) { return k < t.size() && is_cjk(decode_at(t, k)); }

namespace {

// One piece of a stretch of the flattened text, as a mark sees it.
struct Unit {
    std::size_t end;
    bool allowed;
    std::size_t brace_groups = 0;  // a command's brace arguments
    std::string_view name;         // a command's name
};

class Scanner {
public:
    // `keys`: the key words of the text, sorted; a control word's name ends
    // where a key word begins ("\\noindent" glued to the key of the
    // environment behind it).
    Scanner(std::string_view t, const TextCommands& commands, const std::vector<KeyOccurrence>* keys = nullptr)
        : t_(t), commands_(commands), keys_(keys) {}

    bool key_starts_at(std::size_t k) const {
        if (!keys_) return false;
        const auto it = std::lower_bound(keys_->begin(), keys_->end(), k,
                                         [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
        return it != keys_->end() && it->text_start == k;
    }

    // The unit at `i`, reading no further than `limit` for its groups.
    Unit unit(std::size_t i, std::size_t limit) const {
        const char c = t_[i];
        if (c == '$') {
            // An inline formula is held whole.
            for (auto q = i + 1; q < limit; ++q) {
                if (t_[q] == '\\') {
                    ++q;
                } else if (t_[q] == '$') {
                    if (q == i + 1 && q + 1 < limit && t_[q + 1] == '$') continue;  // "$$"
                    return {q + 1, true, 0, {}};
                }
            }
            return {i + 1, true, 0, {}};
        }
        if (c == '{') {
            const auto e = group_end(t_, i, limit);
            return {e ? *e : i + 1, true, 0, {}};
        }
        if (c != '\\' || i + 1 >= limit) return {i + 1, true, 0, {}};
        if (!is_ascii_letter(t_[i + 1])) {
            // A control symbol: an escaped character, a line break with its
            // options, an accent, an inline formula's delimiter.
            auto k = i + 2;
            if (t_[i + 1] == '\\') {
                if (k < limit && t_[k] == '*') ++k;
                if (const auto e = group_end(t_, k, limit); e && t_[k] == '[') k = *e;
            }
            return {k, true, 0, {}};
        }
        auto n = i + 1;
        while (n < t_.size() && is_ascii_letter(t_[n]) && !key_starts_at(n)) ++n;
        const auto name = t_.substr(i + 1, n - i - 1);
        auto k = n;
        if (k < t_.size() && t_[k] == '*') ++k;
        if (name == "VERB" || name == "MATHBLOCK") {
            const auto close = t_.find('}', k);
            return {close == std::string_view::npos ? k : close + 1, true, 0, name};
        }
        if (name == "begin" || name == "end") {
            const auto e = group_end(t_, k, t_.size());
            return {e && t_[k] == '{' ? *e : k, true, 0, name};
        }
        Unit u{k, commands_.contains(name), 0, name};
        u.end = behind_arguments(t_, k, std::max(limit, t_.size()), &u.brace_groups);
        // A register's number ("\\box0") belongs to a command that is no text.
        if (!u.allowed && u.end == k) {
            while (u.end < t_.size() && is_ascii_digit(t_[u.end])) ++u.end;
        }
        return u;
    }

private:
    std::string_view t_;
    const TextCommands& commands_;
    const std::vector<KeyOccurrence>* keys_;
};

}  // namespace

bool group_holds_marks(std::string_view t, std::size_t open, const TextCommands& commands) {
    const auto owner = owner_of(t, open, open > 65536 ? open - 65536 : 0);
    return !owner || commands.contains(owner->name) ||
           std::find(kTextArgumentHolders.begin(), kTextArgumentHolders.end(), owner->name) != kTextArgumentHolders.end();
}

namespace {

// Whether every group around `pos` in its paragraph can hold a mark: a bare
// group or an argument of a text command (or of a box). When not, the start
// of the outermost command that cannot.
struct Context {
    bool fits = true;
    std::size_t blocker = 0;
};
Context context_at(std::string_view t, std::size_t pos, const TextCommands& commands) {
    Context out;
    std::size_t depth = 0;
    // A paragraph is the farthest a group can reach; very long ones are cut
    // off, as TeX would complain about them anyway.
    const std::size_t floor = pos > 65536 ? pos - 65536 : 0;
    for (auto k = pos; k > floor; --k) {
        const char c = t[k - 1];
        if (c == '\n' && k >= 2 && t[k - 2] == '\n') break;
        if (c != '{' && c != '}') continue;
        if (!unescaped(t, k - 1)) continue;
        if (c == '}') {
            ++depth;
            continue;
        }
        if (depth > 0) {
            --depth;
            continue;
        }
        if (!group_holds_marks(t, k - 1, commands)) {
            out.fits = false;
            out.blocker = owner_of(t, k - 1, floor)->start;
        }
    }
    return out;
}

// The statement of the flattened text that starts at `at` (a command with its
// arguments).
std::string_view statement_at(std::string_view t, std::size_t at) {
    auto n = at + 1;
    while (n < t.size() && is_ascii_letter(t[n])) ++n;
    if (n < t.size() && t[n] == '*') ++n;
    return t.substr(at, behind_arguments(t, n, t.size()) - at);
}

// The old statement of the same command for the same target (the first
// argument, when there are more) nearest to the same place, when it differs.
std::optional<std::string> old_statement(std::string_view t, std::size_t at, std::string_view old_text) {
    const auto stmt = statement_at(t, at);
    auto n = 1;
    while (static_cast<std::size_t>(n) < stmt.size() && is_ascii_letter(stmt[n])) ++n;
    auto head_end = static_cast<std::size_t>(n);
    if (head_end < stmt.size() && stmt[head_end] == '*') ++head_end;
    std::size_t groups = 0;
    behind_arguments(stmt, head_end, stmt.size(), &groups);
    if (groups >= 2) {
        // The target: the groups up to the first brace group.
        auto k = head_end;
        while (k < stmt.size() && stmt[k] == '[') k = group_end(stmt, k, stmt.size()).value_or(stmt.size());
        if (const auto e = group_end(stmt, k, stmt.size())) head_end = *e;
    }
    const auto head = stmt.substr(0, head_end);
    const double where = t.empty() ? 0.0 : static_cast<double>(at) / static_cast<double>(t.size());
    std::optional<std::string_view> best;
    double best_distance = 2.0;
    for (auto p = old_text.find(head); p != std::string_view::npos; p = old_text.find(head, p + 1)) {
        const auto behind = p + head.size();
        if (groups < 2 && behind < old_text.size() && is_ascii_letter(old_text[behind])) continue;
        if (!unescaped(old_text, p)) continue;
        const double d = std::abs(static_cast<double>(p) / static_cast<double>(old_text.size()) - where);
        if (d < best_distance) {
            best_distance = d;
            best = statement_at(old_text, p);
        }
    }
    if (!best || *best == stmt) return std::nullopt;
    return std::string(*best);
}

void push_mark(std::string_view t, std::size_t s, std::size_t e, std::vector<PlannedMark>& out) {
    while (s < e && is_space(t[s])) ++s;
    // A control space ("Dr.\\ ") keeps its blank.
    while (e > s && is_space(t[e - 1]) && !ends_in_escape(t.substr(s, e - 1 - s))) --e;
    if (s < e) out.push_back({s, e, true});
}

}  // namespace

TextCommands::TextCommands(const std::vector<std::string_view>& texts) {
    static constexpr std::array<std::string_view, 12> kDefiners = {
        "newcommand", "renewcommand", "providecommand", "DeclareRobustCommand", "NewDocumentCommand",
        "RenewDocumentCommand", "ProvideDocumentCommand", "DeclareDocumentCommand", "def", "gdef", "edef", "xdef"};
    for (const std::string_view t : texts) {
        // Environments the comment package makes skip their content.
        for (const std::string_view declare : {"\\excludecomment{", "\\specialcomment{"}) {
            for (auto p = t.find(declare); p != std::string_view::npos; p = t.find(declare, p + 1)) {
                const auto close = t.find('}', p + declare.size());
                if (close != std::string_view::npos) hidden_.emplace(t.substr(p + declare.size(), close - p - declare.size()));
            }
        }
        for (auto p = t.find('\\'); p != std::string_view::npos; p = t.find('\\', p + 1)) {
            auto n = p + 1;
            while (n < t.size() && is_ascii_letter(t[n])) ++n;
            const auto definer = t.substr(p + 1, n - p - 1);
            if (definer.empty()) {
                ++p;
                continue;
            }
            if (std::find(kDefiners.begin(), kDefiners.end(), definer) == kDefiners.end()) continue;
            const auto line = t.rfind('\n', p);
            const auto line_start = line == std::string_view::npos ? 0 : line + 1;
            if (find_comment_start(t.substr(line_start, p - line_start))) continue;
            auto k = n;
            if (k < t.size() && t[k] == '*') ++k;
            while (k < t.size() && is_space(t[k])) ++k;
            const bool braced = k < t.size() && t[k] == '{';
            if (braced) ++k;
            if (k >= t.size() || t[k] != '\\') continue;
            auto e = k + 1;
            while (e < t.size() && is_ascii_letter(t[e])) ++e;
            if (e == k + 1) continue;
            const auto name = t.substr(k + 1, e - k - 1);
            if (braced) {
                if (e >= t.size() || t[e] != '}') continue;
                ++e;
            }
            // The body: the last of the brace groups behind the name (after
            // the parameter count, default and, for the document-command
            // forms, the argument specification), or for "\def" the group
            // behind the parameter text.
            std::optional<std::size_t> body_open;
            if (definer.ends_with("def")) {
                const auto brace = t.find('{', e);
                if (brace == std::string_view::npos || t.substr(e, brace - e).find('\n') != std::string_view::npos) continue;
                body_open = brace;
            } else {
                // The document-command forms give the argument
                // specification first.
                const std::size_t want = definer.ends_with("DocumentCommand") ? 2 : 1;
                std::size_t seen = 0;
                for (auto q = e;;) {
                    while (q < t.size() && is_space(t[q])) ++q;
                    const auto g = group_end(t, q, t.size());
                    if (!g) break;
                    if (t[q] == '{' && ++seen == want) {
                        body_open = q;
                        break;
                    }
                    q = *g;
                }
            }
            if (!body_open) continue;
            const auto body_end = group_end(t, *body_open, t.size());
            if (!body_end) continue;
            const auto body = t.substr(*body_open + 1, *body_end - *body_open - 2);
            // Every unit of the body a mark may hold; a parameter counts as text.
            const Scanner scan(body, *this);
            bool text = true;
            for (std::size_t i = 0; i < body.size() && text;) {
                const auto u = scan.unit(i, body.size());
                text = u.allowed && u.name != "begin" && u.name != "end" && u.name != "VERB" && u.name != "MATHBLOCK";
                i = std::max(u.end, i + 1);
            }
            if (text && !body.empty()) {
                own_.emplace(name);
            } else {
                // A later definition that is no text takes the name back.
                if (const auto it = own_.find(name); it != own_.end()) own_.erase(it);
            }
        }
    }
}

bool TextCommands::contains(std::string_view name) const { return is_text_command(name) || own_.contains(name); }

bool TextCommands::is_hidden_environment(std::string_view name) const { return hidden_.contains(name); }

ConfinedMarks confine_marks_to_text(const ExtractedText& flat, const std::vector<PlannedMark>& marks,
                                    const TextCommands& commands, std::string_view old_text) {
    ConfinedMarks out;
    out.marks.reserve(marks.size());
    const std::string_view t = flat.text;
    const auto& occs = flat.occurrences;
    const Scanner scan(t, commands, &occs);
    std::vector<std::size_t> noted;
    // Only a statement that begins its line gets a note: a comment line in
    // the middle of one would cut it ("\\setbox0=\\hbox{...}").
    auto note = [&](std::size_t at) {
        auto b = at;
        while (b > 0 && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
        if (b > 0 && t[b - 1] != '\n') return;
        if (old_text.empty() || std::find(noted.begin(), noted.end(), at) != noted.end()) return;
        noted.push_back(at);
        if (auto old = old_statement(t, at, old_text)) out.notes.push_back({at, std::move(*old)});
    };
    for (const auto& m : marks) {
        if (!m.braces_balanced) {
            out.marks.push_back(m);
            continue;
        }
        auto s = m.start, e = std::min(m.end, t.size());
        // Never inside a control word's name: a mark that starts there starts
        // at its backslash.
        if (!scan.key_starts_at(s)) {
            auto q = s;
            while (q > 0 && is_ascii_letter(t[q - 1]) && !scan.key_starts_at(q)) --q;
            if (q < s || (s < e && is_ascii_letter(t[s]))) {
                if (q > 0 && t[q - 1] == '\\' && unescaped(t, q - 1)) s = q - 1;
            }
        }
        // A mark that starts at an argument starts at its command.
        if (s < e && (t[s] == '{' || t[s] == '[')) {
            if (const auto owner = owner_of(t, s, s > 65536 ? s - 65536 : 0)) s = owner->start;
        }
        const auto where = context_at(t, s, commands);
        if (!where.fits) {
            if (t[where.blocker] == '\\') note(where.blocker);
            continue;
        }
        // Key words of environments whose content is never printed (the
        // comment package's) stand outside.
        auto occ = std::lower_bound(occs.begin(), occs.end(), s,
                                    [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
        std::size_t piece = s;
        for (auto i = s; i < e;) {
            while (occ != occs.end() && occ->text_start < i) ++occ;
            if (occ != occs.end() && occ->text_start == i && occ->item.is_environment &&
                commands.is_hidden_environment(occ->item.name)) {
                push_mark(t, piece, i, out.marks);
                i = piece = occ->text_end;
                continue;
            }
            const auto u = scan.unit(i, e);
            if (u.allowed) {
                i = std::max(u.end, i + 1);
                e = std::max(e, std::min(i, t.size()));  // a text command's arguments come along
                continue;
            }
            push_mark(t, piece, i, out.marks);
            if (u.brace_groups > 0) note(i);
            i = piece = u.end;
        }
        push_mark(t, piece, std::min(e, t.size()), out.marks);
    }
    std::sort(out.notes.begin(), out.notes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    // Marks that grew over one another (a text command's arguments) merge.
    std::vector<PlannedMark> merged;
    merged.reserve(out.marks.size());
    for (const auto& m : out.marks) {
        if (!merged.empty() && m.start < merged.back().end && m.braces_balanced && merged.back().braces_balanced) {
            merged.back().end = std::max(merged.back().end, m.end);
        } else {
            merged.push_back(m);
        }
    }
    out.marks = std::move(merged);
    return out;
}

std::string note_line(const StatementNote& note) {
    std::string out = "%DIFDELCMD < ";
    for (const char c : note.old_statement) {
        out.push_back(c);
        if (c == '\n') out += "%DIFDELCMD < ";
    }
    out.push_back('\n');
    return out;
}

}  // namespace quarn::worddiff
