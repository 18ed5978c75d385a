#include "quarn_worddiff/lasting.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/braces.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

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
// s  "\setbox"'s register, "=", box command and specification up to the brace group of its content (t);
// g  bracket and brace groups that follow one another on the line (a statement's arguments);
// G  the same, each brace group of text (blanks or letters beyond ASCII, no "=") marked inside.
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
    // Document-wide switches: the matter of a book, page styles and breaks,
    // counters. A break inside a mark would also start a paragraph before it.
    {"frontmatter", ""},          {"mainmatter", ""},            {"backmatter", ""},
    {"appendix", ""},             {"thispagestyle", "b"},        {"clearpage", ""},
    {"newpage", ""},              {"cleardoublepage", ""},       {"setcounter", "cb"},
    {"addtocounter", "cb"},
};

// Key-value setup commands of classes and packages ("\xxsetup{...}",
// "\setxx{...}") and the commands the document's class and local packages
// define, when they stand as a statement on a line of their own: their
// arguments are read as any bracket and brace groups that follow directly.
// Only the class's and packages' own commands get their text-like arguments
// marked inside them.
constexpr std::string_view kStatementArgs = "g";
constexpr std::string_view kOwnStatementArgs = "G";

struct Construct {
    std::size_t start, end;
    std::vector<std::pair<std::size_t, std::size_t>> texts;  // the visible text inside, marked there
};

// An argument whose text a reader sees: words (a blank, or letters beyond
// ASCII), no key-value pairs, no parameters or comments.
bool is_text_argument(std::string_view arg) {
    if (trim_white_space(arg).empty()) return false;
    if (arg.find_first_of("=#%") != std::string_view::npos) return false;
    return std::any_of(arg.begin(), arg.end(), [](char c) { return c == ' ' || static_cast<unsigned char>(c) >= 0x80; });
}

class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}

    std::optional<std::size_t> group(std::size_t k, char open, char close) const {
        return tex_preprocess::group_end(t_, k, open, close);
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
        Construct c{start, k, {}};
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
                    if (a == 't') c.texts.emplace_back(p + 1, *e - 1);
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
                    c.texts.emplace_back(brace + 1, *e - 1);
                    k = *e;
                    break;
                }
                case 'g':
                case 'G': {
                    auto p = k;
                    while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t')) ++p;
                    for (;;) {
                        if (auto e = group(p, '[', ']')) {
                            k = p = *e;
                        } else if (auto e2 = group(p, '{', '}')) {
                            const auto arg = t_.substr(p + 1, *e2 - p - 2);
                            if (a == 'G' && is_text_argument(arg)) c.texts.emplace_back(p + 1, *e2 - 1);
                            k = p = *e2;
                        } else {
                            break;
                        }
                    }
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

// Whether only blanks stand between the start of its line and `i`.
bool starts_line(std::string_view t, std::size_t i) {
    while (i > 0 && (t[i - 1] == ' ' || t[i - 1] == '\t')) --i;
    return i == 0 || t[i - 1] == '\n' || t[i - 1] == '\r';
}

// Whether only blanks stand between `i` and the end of its line.
bool ends_line(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    return i == t.size() || t[i] == '\n' || t[i] == '\r';
}

// The commands the document's class and local packages define, looked up by name.
using OwnCommands = std::set<std::string_view, std::less<>>;

// How the arguments of a command that is no lasting command of the table are
// read when it stands as a statement; empty when it is no setup command.
std::string_view statement_args(std::string_view name, const OwnCommands& own) {
    if (own.contains(name)) return kOwnStatementArgs;
    if ((name.size() > 3 && name.starts_with("set")) || (name.size() > 5 && name.ends_with("setup"))) {
        return kStatementArgs;
    }
    return {};
}

// The lasting constructs at the mark's own level in [s, e) of the flattened text.
std::vector<Construct> constructs_in(std::string_view t, std::size_t s, std::size_t e, const OwnCommands& own = {}) {
    std::vector<Construct> out;
    const Reader r(t);
    long braces = 0, environments = 0;
    bool math = false;  // inside an inline formula, which a mark holds whole
    for (auto i = s; i < e; ++i) {
        const char c = t[i];
        if (c == '$') {
            math = !math;
            continue;
        }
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
        std::string_view args;
        if (it != std::end(kLasting)) {
            args = it->args;
        } else if (!math && starts_line(t, i)) {
            args = statement_args(name, own);
        }
        if (args.empty() && it == std::end(kLasting)) {
            i = n - 1;
            continue;
        }
        auto found = r.read(i, behind, args);
        // A statement has its line to itself; one followed by text is part of it.
        const bool statement = it == std::end(kLasting);
        if (!found || found->end > e || (statement && !ends_line(t, found->end))) {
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

struct BoxContent {
    std::size_t start, end;
    bool group;  // more than a plain run of text: marked in the group form
};

// The content of an lrbox environment in the text the tokeniser read, trimmed.
std::optional<BoxContent> lrbox_content(std::string_view source, const ProtectedItem& item) {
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
    // A plain run of text takes the text form. Anything more (line breaks,
    // environments, verbatim text, a lasting command of its own, all local
    // to the box) is marked in the group form, opened and closed inside the
    // box, when its groups and environments close inside it.
    if (s >= e || !tex_braces_balance(content) || !environments_balance(content)) return std::nullopt;
    const bool group = content.find("\n\n") != std::string_view::npos ||
                       content.find("\\begin") != std::string_view::npos ||
                       content.find("\\par") != std::string_view::npos ||
                       !constructs_in(content, 0, content.size()).empty();
    return BoxContent{item.start + s, item.start + e, group};
}

}  // namespace

LastingSplit keep_lasting_outside(const ExtractedText& flat, std::string_view source, const std::vector<PlannedMark>& marks,
                                  const std::vector<std::string>& own_commands) {
    LastingSplit out;
    const std::string_view t = flat.text;
    const auto& occs = flat.occurrences;
    const OwnCommands own(own_commands.begin(), own_commands.end());
    for (const auto& m : marks) {
        if (!m.braces_balanced) {
            out.marks.push_back(m);
            continue;
        }
        auto pieces = constructs_in(t, m.start, m.end, own);
        // An lrbox environment sets its box where it ends: it stands outside, its text marked inside.
        auto it = std::lower_bound(occs.begin(), occs.end(), m.start,
                                   [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
        for (; it != occs.end() && it->text_end <= m.end; ++it) {
            if (it->item.name != "lrbox" || !it->item.is_environment) continue;
            pieces.push_back({it->text_start, it->text_end, {}});
            if (const auto inner = lrbox_content(source, it->item); inner) {
                (inner->group ? out.inner_group_marks : out.inner_marks).emplace_back(inner->start, inner->end);
            }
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
            for (const auto& [a, b] : p.texts) add_mark(t, a, b, out.marks);
            cursor = p.end;
        }
        add_mark(t, cursor, m.end, out.marks);
    }
    return out;
}

std::vector<std::string> own_commands(const std::vector<std::string>& texts) {
    static constexpr std::string_view kDefiners[] = {
        "def", "gdef", "edef", "xdef", "newcommand", "renewcommand", "providecommand", "DeclareRobustCommand",
        "NewDocumentCommand", "RenewDocumentCommand", "ProvideDocumentCommand", "DeclareDocumentCommand"};
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const std::string_view t : texts) {
        const Reader r(t);
        for (auto p = t.find('\\'); p != std::string_view::npos; p = t.find('\\', p + 1)) {
            auto n = p + 1;
            while (n < t.size() && is_ascii_letter(t[n])) ++n;
            const auto definer = t.substr(p + 1, n - p - 1);
            if (definer.empty()) {
                ++p;  // an escaped character
                continue;
            }
            if (std::find(std::begin(kDefiners), std::end(kDefiners), definer) == std::end(kDefiners)) continue;
            // Not in a comment.
            const auto line = t.rfind('\n', p);
            const auto before = t.substr(line == std::string_view::npos ? 0 : line + 1, p - (line == std::string_view::npos ? 0 : line + 1));
            if (find_comment_start(before)) continue;
            auto k = n;
            if (k < t.size() && t[k] == '*') ++k;
            k = r.white(k);
            if (k < t.size() && t[k] == '{') k = r.white(k + 1);
            if (k >= t.size() || t[k] != '\\') continue;
            auto e = k + 1;
            while (e < t.size() && is_ascii_letter(t[e])) ++e;
            // Internal names ("\@title", "\l_x_tl") are never written in a document.
            if (e == k + 1 || (e < t.size() && (t[e] == '@' || t[e] == '_' || t[e] == ':'))) continue;
            const auto name = t.substr(k + 1, e - k - 1);
            if (seen.emplace(name).second) out.emplace_back(name);
        }
    }
    return out;
}

}  // namespace quarn::worddiff
