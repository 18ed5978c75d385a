#include "quarn_worddiff/lasting.hpp"

#include "quarn_tex_model/text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

// How a lasting command's arguments are read, one letter each:
// c  the name being set: "{\name}", "\name" or "{name}";
// o  any number of bracket groups;
// b  a brace group;
// t  a brace group of visible text (marked inside the construct);
// d  "\def"'s parameter text up to its body's brace group, and that group;
// l  "\let"'s "=" (optional) and the meaning: a control sequence or one character;
// s  "\setbox"'s register, "=", box command and specification up to the brace group of its content (t).
struct Lasting {
    std::string_view name;
    std::string_view args;
};

constexpr Lasting kLasting[] = {
    {"newcommand", "cob"},        {"renewcommand", "cob"},       {"providecommand", "cob"},
    {"DeclareRobustCommand", "cob"}, {"NewDocumentCommand", "cbb"}, {"RenewDocumentCommand", "cbb"},
    {"ProvideDocumentCommand", "cbb"}, {"DeclareDocumentCommand", "cbb"}, {"newenvironment", "cobb"},
    {"renewenvironment", "cobb"}, {"NewDocumentEnvironment", "cbbb"}, {"RenewDocumentEnvironment", "cbbb"},
    {"def", "d"},                 {"edef", "d"},                 {"let", "l"},
    {"newlength", "c"},           {"setlength", "cb"},           {"addtolength", "cb"},
    {"settowidth", "cb"},         {"settoheight", "cb"},         {"settodepth", "cb"},
    {"definecolor", "obbb"},      {"colorlet", "obob"},          {"newif", "c"},
    {"newtheorem", "cobo"},       {"theoremstyle", "b"},         {"newcolumntype", "cob"},
    {"sbox", "ct"},               {"savebox", "cot"},            {"setbox", "s"},
    {"newsavebox", "c"},          {"captionsetup", "ob"},        {"hypersetup", "b"},
    {"lstset", "b"},              {"tikzset", "b"},              {"pgfkeys", "b"},
    {"sisetup", "b"},             {"setlist", "ob"},             {"pagestyle", "b"},
    {"graphicspath", "b"},        {"linespread", "b"},
    {"urlstyle", "b"},            {"selectlanguage", "b"},
};

struct Construct {
    std::size_t start, end;
    std::size_t text_start = 0, text_end = 0;  // the visible text inside, when text_end > text_start
};

class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}

    std::optional<std::size_t> group(std::size_t k, char open, char close) const {
        if (k >= t_.size() || t_[k] != open) return std::nullopt;
        std::size_t depth = 0;
        for (auto q = k; q < t_.size(); ++q) {
            if (t_[q] == '\\') {
                ++q;
            } else if (t_[q] == open) {
                ++depth;
            } else if (t_[q] == close && --depth == 0) {
                return q + 1;
            }
        }
        return std::nullopt;
    }

    std::size_t white(std::size_t k) const {
        while (k < t_.size() && (t_[k] == ' ' || t_[k] == '\t' || t_[k] == '\n' || t_[k] == '\r')) ++k;
        return k;
    }

    // A control sequence at k: behind it.
    std::optional<std::size_t> control(std::size_t k) const {
        if (k + 1 >= t_.size() || t_[k] != '\\') return std::nullopt;
        auto e = k + 1;
        while (e < t_.size() && (is_ascii_letter(t_[e]) || t_[e] == '@')) ++e;
        return e == k + 1 ? k + 2 : e;
    }

    // The construct of `spec` whose arguments begin at k.
    std::optional<Construct> read(std::size_t start, std::size_t k, std::string_view spec) const {
        Construct c{start, k};
        for (const char a : spec) {
            switch (a) {
                case 'c': {
                    const auto p = white(k);
                    auto e = group(p, '{', '}');
                    if (!e) e = control(p);
                    if (!e) return std::nullopt;
                    k = *e;
                    break;
                }
                case 'o':
                    for (auto p = white(k); auto e = group(p, '[', ']'); p = white(k)) k = *e;
                    break;
                case 'b':
                case 't': {
                    const auto p = white(k);
                    const auto e = group(p, '{', '}');
                    if (!e) return std::nullopt;
                    if (a == 't') {
                        c.text_start = p + 1;
                        c.text_end = *e - 1;
                    }
                    k = *e;
                    break;
                }
                case 'd': {
                    const auto name = control(white(k));
                    if (!name) return std::nullopt;
                    const auto brace = t_.find('{', *name);
                    if (brace == std::string_view::npos) return std::nullopt;
                    const auto e = group(brace, '{', '}');
                    if (!e) return std::nullopt;
                    k = *e;
                    break;
                }
                case 'l': {
                    const auto name = control(white(k));
                    if (!name) return std::nullopt;
                    auto p = white(*name);
                    if (p < t_.size() && t_[p] == '=') p = white(p + 1);
                    if (p >= t_.size()) return std::nullopt;
                    const auto meaning = control(p);
                    k = meaning ? *meaning : p + 1;
                    break;
                }
                case 's': {
                    const auto brace = t_.find('{', k);
                    if (brace == std::string_view::npos || t_.substr(k, brace - k).find('\n') != std::string_view::npos) {
                        return std::nullopt;
                    }
                    const auto e = group(brace, '{', '}');
                    if (!e) return std::nullopt;
                    c.text_start = brace + 1;
                    c.text_end = *e - 1;
                    k = *e;
                    break;
                }
                default: break;
            }
        }
        c.end = k;
        return c;
    }

private:
    std::string_view t_;
};

// The lasting constructs at the mark's own level in [s, e) of the flattened text.
std::vector<Construct> constructs_in(std::string_view t, std::size_t s, std::size_t e) {
    std::vector<Construct> out;
    const Reader r(t);
    long braces = 0, environments = 0;
    for (auto i = s; i < e; ++i) {
        const char c = t[i];
        if (c == '{') {
            ++braces;
            continue;
        }
        if (c == '}') {
            --braces;
            continue;
        }
        if (c != '\\') continue;
        auto n = i + 1;
        while (n < e && is_ascii_letter(t[n])) ++n;
        const auto name = t.substr(i + 1, n - i - 1);
        if (name.empty()) {
            ++i;  // an escaped character
            continue;
        }
        if (name == "begin") ++environments;
        if (name == "end") --environments;
        if (braces != 0 || environments != 0) {
            i = n - 1;
            continue;
        }
        auto behind = n;
        std::string star_name(name);
        if (behind < e && t[behind] == '*') {
            ++behind;
            star_name += '*';
        }
        const auto it = std::find_if(std::begin(kLasting), std::end(kLasting), [&](const Lasting& l) {
            return l.name == name || l.name == star_name;
        });
        if (it == std::end(kLasting)) {
            i = n - 1;
            continue;
        }
        auto found = r.read(i, behind, it->args);
        if (!found || found->end > e) {
            i = n - 1;
            continue;
        }
        out.push_back(*found);
        i = found->end - 1;
    }
    return out;
}

void add_mark(std::string_view t, std::size_t s, std::size_t e, std::vector<PlannedMark>& out) {
    while (s < e && (t[s] == ' ' || t[s] == '\t' || t[s] == '\n' || t[s] == '\r')) ++s;
    while (e > s && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\n' || t[e - 1] == '\r')) --e;
    if (s >= e) return;
    long depth = 0;
    bool balanced = !ends_in_escape(t.substr(s, e - s));
    for (auto k = s; k < e && balanced; ++k) {
        if (t[k] == '{') ++depth;
        if (t[k] == '}') balanced = --depth >= 0;
    }
    out.push_back({s, e, balanced && depth == 0});
}

// The content of an lrbox environment in the text the tokeniser read, trimmed.
std::optional<std::pair<std::size_t, std::size_t>> lrbox_content(std::string_view source, const ProtectedItem& item) {
    const auto env = source.substr(item.start, item.end - item.start);
    static constexpr std::string_view kBegin = "\\begin{lrbox}";
    static constexpr std::string_view kEnd = "\\end{lrbox}";
    if (!env.starts_with(kBegin) || !env.ends_with(kEnd)) return std::nullopt;
    const Reader r(env);
    const auto arg = r.group(r.white(kBegin.size()), '{', '}');
    if (!arg) return std::nullopt;
    auto s = *arg, e = env.size() - kEnd.size();
    while (s < e && (env[s] == ' ' || env[s] == '\t' || env[s] == '\n' || env[s] == '\r')) ++s;
    while (e > s && (env[e - 1] == ' ' || env[e - 1] == '\t' || env[e - 1] == '\n' || env[e - 1] == '\r')) --e;
    const auto content = env.substr(s, e - s);
    // Only a plain run of text: a line break, a group that does not close,
    // an environment or a lasting command of its own stays unmarked.
    long depth = 0;
    for (const char c : content) {
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) return std::nullopt;
    }
    if (s >= e || depth != 0 || ends_in_escape(content) || content.find("\n\n") != std::string_view::npos ||
        content.find("\\begin") != std::string_view::npos || content.find("\\par") != std::string_view::npos ||
        !constructs_in(content, 0, content.size()).empty()) {
        return std::nullopt;
    }
    return std::pair{item.start + s, item.start + e};
}

}  // namespace

LastingSplit keep_lasting_outside(const ExtractedText& flat, std::string_view source, const std::vector<PlannedMark>& marks) {
    LastingSplit out;
    const std::string_view t = flat.text;
    const auto& occs = flat.occurrences;
    for (const auto& m : marks) {
        if (!m.braces_balanced) {
            out.marks.push_back(m);
            continue;
        }
        auto pieces = constructs_in(t, m.start, m.end);
        // An lrbox environment sets its box where it ends: it stands outside, its text marked inside.
        auto it = std::lower_bound(occs.begin(), occs.end(), m.start,
                                   [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
        for (; it != occs.end() && it->text_end <= m.end; ++it) {
            if (it->item.name != "lrbox" || !it->item.is_environment) continue;
            pieces.push_back({it->text_start, it->text_end});
            if (const auto inner = lrbox_content(source, it->item); inner) out.inner_marks.push_back(*inner);
        }
        if (pieces.empty()) {
            out.marks.push_back(m);
            continue;
        }
        std::sort(pieces.begin(), pieces.end(), [](const Construct& a, const Construct& b) { return a.start < b.start; });
        auto cursor = m.start;
        for (const auto& p : pieces) {
            if (p.start < cursor) continue;
            add_mark(t, cursor, p.start, out.marks);
            if (p.text_end > p.text_start) add_mark(t, p.text_start, p.text_end, out.marks);
            cursor = p.end;
        }
        add_mark(t, cursor, m.end, out.marks);
    }
    return out;
}

}  // namespace quarn::worddiff
