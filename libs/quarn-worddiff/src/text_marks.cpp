#include "quarn_worddiff/text_marks.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/braces.hpp"
#include "quarn_worddiff/engine.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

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
    "underline", "uline", "uuline", "uwave", "sout", "xout", "dashuline", "dotuline", "hl", "ul", "st", "texthl",
    "textul", "textst", "textso", "mbox", "fbox", "text", "textsuperscript",
    "textsubscript", "textcolor", "enquote", "textquote", "foreignlanguage", "textenglish", "textlatin", "mathrm",
    "mathbf", "mathit", "mathsf", "mathtt", "mathcal", "mathbb", "mathfrak", "boldsymbol", "ensuremath",
    "texorpdfstring",
    // notes
    "footnote", "footnotetext", "marginpar", "marginnote", "sidenote",
    // links whose text is an argument, and citations with a text (the
    // commands whose arguments are keys, addresses or values follow in
    // kKeyArgumentCommands)
    "href", "hyperref", "citetext",
    // logos, dates and symbols written as words
    "LaTeX", "TeX", "LaTeXe", "XeTeX", "XeLaTeX", "BibTeX", "today", "ldots", "dots", "textendash", "textemdash",
    "textbackslash", "textasciitilde", "textasciicircum", "textquoteleft", "textquoteright", "textquotedblleft",
    "textquotedblright", "textbullet", "textperiodcentered", "textbar", "textless", "textgreater", "copyright",
    "textregistered", "texttrademark", "dag", "ddag", "pounds", "euro", "ss", "ae", "AE", "oe", "OE", "o", "O", "l",
    "L", "aa", "AA", "i", "j", "S", "P"};

// Text commands whose arguments are names, keys, addresses or values that
// their package reads itself, not text (references, citations, links,
// quantities, glossary entries): the whole command may stand in a mark, a
// mark never inside it (unless an ArgumentHolder names one of its arguments
// as text).
constexpr std::string_view kKeyArgumentCommands[] = {
    "ref", "pageref", "eqref", "autoref", "Autoref", "autopageref", "cref", "Cref", "cpageref", "Cpageref",
    "crefrange", "Crefrange", "cpagerefrange", "Cpagerefrange", "labelcref", "namecref", "nameCref", "lcnamecref",
    "namecrefs", "nameCrefs", "nameref", "Nameref", "vref", "Vref", "vpageref", "Vpageref", "vrefrange", "label",
    "cite", "Cite", "citep", "citet", "Citep", "Citet", "citealt", "citealp", "Citealt", "Citealp", "citeauthor",
    "Citeauthor", "citeyear", "citeyearpar", "citenum", "citefullauthor", "citetitle", "Citetitle", "citedate",
    "citeurl", "nocite", "parencite", "Parencite", "textcite", "Textcite", "autocite", "Autocite", "footcite",
    "Footcite", "footcitetext", "smartcite", "Smartcite", "supercite", "fullcite", "footfullcite", "volcite",
    "Volcite", "pvolcite", "fvolcite", "tvolcite", "avolcite", "cites", "Cites", "parencites", "Parencites",
    "textcites", "Textcites", "autocites", "Autocites", "footcites", "smartcites", "hyperlink", "hypertarget",
    "url", "nolinkurl", "path", "num", "qty", "unit", "ang", "numlist", "numproduct", "numrange",
    "qtylist", "qtyproduct", "qtyrange", "SI", "si", "SIlist", "SIrange", "complexnum", "complexqty", "tablenum",
    "ac", "Ac", "acs", "acl", "Acl", "acf", "Acf", "acp", "Acp", "acsp", "aclp", "Aclp", "acfp", "Acfp", "gls",
    "Gls", "GLS", "glspl", "Glspl", "GLSpl", "glstext", "Glstext", "glsfirst", "Glsfirst", "glsplural", "glssymbol",
    "glsdesc", "glsdisp", "glslink", "acrshort", "Acrshort", "acrlong", "Acrlong", "acrfull", "Acrfull",
    "glsxtrshort", "glsxtrlong", "glsxtrfull"};

// Commands of the list that read their argument word by word (soul's and
// ulem's underlining, striking out and highlighting): the whole command may
// stand in a mark, a mark never inside it.
constexpr std::string_view kWordByWordCommands[] = {"hl",     "ul",    "st",   "so",   "caps", "texthl",
                                                    "textul", "textst", "textso", "uline", "uuline", "uwave",
                                                    "sout",   "xout",  "dashuline", "dotuline"};

// Where a command's argument can hold a mark although the command itself
// stays outside: a box's content (set inside the box, so a mark's colour
// ends with it), a heading's (is_sectioning_command) or caption's title, a
// table cell's text, and the text argument of a list command that takes a
// colour, a target or a language first.
struct ArgumentHolder {
    std::string_view name;
    std::size_t text_argument;  // which brace argument is text
};
constexpr ArgumentHolder kArgumentHolders[] = {
    {"hbox", 0},     {"vbox", 0},          {"vtop", 0},          {"makebox", 0},    {"framebox", 0},
    {"shortstack", 0}, {"sbox", 1},        {"savebox", 1},       {"parbox", 1},     {"raisebox", 1},
    {"colorbox", 1}, {"fcolorbox", 2},     {"caption", 0},       {"subcaption", 0}, {"makecell", 0},
    {"thead", 0},    {"multicolumn", 2},   {"multirow", 2},      {"textcolor", 1},  {"href", 1},
    {"foreignlanguage", 1}, {"hyperref", 0}, {"hyperlink", 1}, {"hypertarget", 1}, {"texorpdfstring", 0},
    {"citetext", 0},  {"glsdisp", 1},      {"glslink", 1},       {"textquote", 0},    {"marginpar", 0},
    {"marginnote", 0}, {"sidenote", 0}};

// Commands that print nothing where they stand (or set their text aside, in
// the margin): between paragraphs they leave TeX in vertical mode, where a
// text mark would begin a paragraph of its own. There they stand outside
// the marks, shown in a note (a margin note's text marked inside it).
constexpr std::string_view kVerticalQuiet[] = {"label",         "nocite",       "index",    "glossary",
                                               "marginpar",     "addcontentsline", "addtocontents",
                                               "phantomsection", "nomenclature", "glsadd",  "pdfbookmark",
                                               "bookmark",      "marginnote"};

// Of those, the ones that set their text in the margin: in a paragraph a
// colour shows their change.
constexpr std::string_view kMarginNotes[] = {"marginpar", "marginnote"};

// Of those, the ones that print nothing anywhere: a colour cannot show
// their change, in a paragraph either.
bool prints_nothing_listed(std::string_view name) {
    return std::ranges::find(kMarginNotes, name) == std::end(kMarginNotes) &&
           std::ranges::find(kVerticalQuiet, name) != std::end(kVerticalQuiet);
}

// Declarations that take no argument: a brace group right behind one is a
// bare group (as "\\small{#1}" in a resume's entry command), not its argument.
constexpr std::string_view kArgumentlessSwitches[] = {
    "tiny",     "scriptsize", "footnotesize", "small",   "normalsize", "large",    "Large",     "LARGE",
    "huge",     "Huge",       "bfseries",     "mdseries", "itshape",   "slshape",  "scshape",   "upshape",
    "rmfamily", "sffamily",   "ttfamily",     "normalfont", "em",      "bf",       "it",        "rm",
    "sf",       "tt",         "sl",           "sc",      "centering",  "raggedright", "raggedleft"};

// Commands that read the parameter written directly behind them as
// something other than text: a test, a name, a string.
constexpr std::string_view kOperandReaders[] = {
    "if", "ifx", "ifcat", "ifnum", "ifdim", "ifodd", "string", "meaning", "detokenize", "unexpanded", "csname",
    "expandafter", "noexpand", "uppercase", "lowercase", "MakeUppercase", "MakeLowercase", "MakeTextUppercase",
    "MakeTextLowercase", "number", "romannumeral", "the", "def", "edef", "gdef", "xdef", "let", "futurelet",
    "scantokens"};

template <typename Range>
bool listed(const Range& r, std::string_view name) {
    return std::find(std::begin(r), std::end(r), name) != std::end(r);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Behind the letters of the control word whose backslash is at `at`.
std::size_t name_end(std::string_view t, std::size_t at) {
    auto n = at + 1;
    while (n < t.size() && is_ascii_letter(t[n])) ++n;
    return n;
}

// Behind the control word at `at` and the star that may follow it.
std::size_t behind_name(std::string_view t, std::size_t at) {
    const auto n = name_end(t, at);
    return n < t.size() && t[n] == '*' ? n + 1 : n;
}

// Behind the group opening at `k` ("{" or "["), before `limit`; a backslash
// escapes the next byte.
std::optional<std::size_t> group_end(std::string_view t, std::size_t k, std::size_t limit) {
    if (k < limit && t[k] == '{') return brace_group_end(t, k, limit);
    if (k >= limit || t[k] != '[') return std::nullopt;
    std::size_t depth = 0;
    for (auto q = k; q < limit; ++q) {
        if (t[q] == '\\') {
            ++q;
        } else if (t[q] == '[') {
            ++depth;
        } else if (t[q] == ']' && --depth == 0) {
            return q + 1;
        } else if (t[q] == '{') {
            // Braces inside brackets hide brackets.
            const auto e = brace_group_end(t, q, limit);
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

// How far back from a place the groups around it are looked for: a
// paragraph is the farthest a group can reach, and very long ones are cut
// off, as TeX would complain about them anyway.
std::size_t look_back_floor(std::size_t pos) { return pos > 65536 ? pos - 65536 : 0; }

// The name of the command whose argument group opens at `open` ("{" or "["),
// with the start of that command: the control word before it, past the
// argument groups and a star that stand directly between. None for a bare
// group.
struct Owner {
    std::size_t start;
    std::string_view name;
    std::size_t brace_index = 0;  // how many brace groups stand between the name and the group
};
std::optional<Owner> owner_of(std::string_view t, std::size_t open, std::size_t floor,
                              const TextCommands* commands = nullptr);

// Before `p`, behind the blanks and at most one line end that stand there
// (a paragraph's end is no argument's gap).
std::size_t before_gap(std::string_view t, std::size_t p, std::size_t floor) {
    auto blanks = [&](std::size_t q) {
        while (q > floor && (t[q - 1] == ' ' || t[q - 1] == '\t' || t[q - 1] == '\r')) --q;
        return q;
    };
    auto q = blanks(p);
    if (q > floor && t[q - 1] == '\n') q = blanks(q - 1);
    return q > floor && t[q - 1] == '\n' ? p : q;
}

// Behind the blanks and at most one line end from `p` (`p` itself before a
// paragraph's end).
std::size_t behind_gap(std::string_view t, std::size_t p) {
    auto blanks = [&](std::size_t q) {
        while (q < t.size() && (t[q] == ' ' || t[q] == '\t' || t[q] == '\r')) ++q;
        return q;
    };
    auto q = blanks(p);
    if (q < t.size() && t[q] == '\n') q = blanks(q + 1);
    return q < t.size() && t[q] == '\n' ? p : q;
}

// The group that ends at `p` (its "}" or "]" at p - 1), walked back: where it
// opens, or none.
std::optional<std::size_t> group_start_before(std::string_view t, std::size_t p, std::size_t floor) {
    const char close = t[p - 1];
    const char op = close == '}' ? '{' : '[';
    std::size_t depth = 0;
    auto q = p;
    while (q > floor) {
        --q;
        if (q > 0 && !unescaped(t, q) && (t[q] == '{' || t[q] == '}' || t[q] == '[' || t[q] == ']')) continue;
        if (t[q] == close) {
            ++depth;
        } else if (t[q] == op && --depth == 0) {
            return q;
        }
        if (t[q] == '\n' && q > 0 && t[q - 1] == '\n') break;
    }
    return std::nullopt;
}

// The command of the document's own whose argument the group at `open` is
// although blanks or a line end stand between them or its earlier
// arguments: as TeX reads them, up to the number of arguments it takes.
std::optional<Owner> spaced_owner_of(std::string_view t, std::size_t open, std::size_t floor,
                                     const TextCommands& commands) {
    auto p = open;
    std::size_t braces = 0;
    for (std::size_t groups = 0; groups < 9; ++groups) {
        const auto q = before_gap(t, p, floor);
        if (q <= floor || (t[q - 1] != '}' && t[q - 1] != ']')) {
            p = q;
            break;
        }
        const auto start = group_start_before(t, q, floor);
        if (!start) return std::nullopt;
        if (t[q - 1] == '}') ++braces;
        p = *start;
    }
    auto q = p;
    while (q > floor && is_ascii_letter(t[q - 1])) --q;
    if (q == p || q <= floor || t[q - 1] != '\\' || !unescaped(t, q - 1)) return std::nullopt;
    const auto name = t.substr(q, p - q);
    if (commands.own_arguments(name) <= braces) return std::nullopt;
    return Owner{q - 1, name, braces};
}

std::optional<Owner> adjacent_owner_of(std::string_view t, std::size_t open, std::size_t floor);

std::optional<Owner> owner_of(std::string_view t, std::size_t open, std::size_t floor, const TextCommands* commands) {
    auto owner = adjacent_owner_of(t, open, floor);
    if (!owner && commands && commands->any_own_arguments() && open < t.size() && t[open] == '{') {
        owner = spaced_owner_of(t, open, floor, *commands);
    }
    return owner;
}

// The owner of a group whose command and earlier arguments stand right
// before it.
std::optional<Owner> adjacent_owner_of(std::string_view t, std::size_t open, std::size_t floor) {
    auto p = open;
    std::size_t braces = 0;
    while (p > floor && (t[p - 1] == '}' || t[p - 1] == ']')) {
        const auto start = group_start_before(t, p, floor);
        if (!start) break;
        if (t[p - 1] == '}') ++braces;
        p = *start;
    }
    if (p > floor && t[p - 1] == '*') --p;
    auto q = p;
    while (q > floor && is_ascii_letter(t[q - 1])) --q;
    if (q < p && q > floor && t[q - 1] == '\\' && unescaped(t, q - 1)) {
        const auto name = t.substr(q, p - q);
        if (listed(kArgumentlessSwitches, name)) return std::nullopt;
        return Owner{q - 1, name, braces};
    }
    return std::nullopt;
}

// Letters beyond ASCII written in Chinese, Japanese or Korean, which take no
// blank between them: a line end there prints nothing.
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

}  // namespace

bool is_text_command(std::string_view name) {
    static const auto kSet = [] {
        std::unordered_set<std::string_view> set(std::begin(kTextCommands), std::end(kTextCommands));
        set.insert(std::begin(kKeyArgumentCommands), std::end(kKeyArgumentCommands));
        return set;
    }();
    return kSet.contains(name);
}

bool ends_font_argument(std::string_view t, std::size_t end) {
    static constexpr std::string_view kFontCommands[] = {"textit", "textsl", "emph",   "textbf", "textmd",
                                                         "textup", "textsc", "textrm", "textsf", "texttt",
                                                         "textnormal", "textulc", "textsw", "textssc"};
    while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) ++end;
    if (end >= t.size() || t[end] != '}' || !unescaped(t, end)) return false;
    const auto open = group_start_before(t, end + 1, look_back_floor(end));
    if (!open) return false;
    const auto owner = adjacent_owner_of(t, *open, look_back_floor(*open));
    return owner && owner->brace_index == 0 && listed(kFontCommands, owner->name);
}

bool cjk_before(std::string_view t, std::size_t end) {
    return end > 0 && is_cjk(decode_utf8_at(t, previous_char_start(t, end)).cp);
}

bool cjk_at(std::string_view t, std::size_t k) { return k < t.size() && is_cjk(decode_utf8_at(t, k).cp); }

bool cjk_punctuation_before(std::string_view t, std::size_t end) {
    if (end == 0) return false;
    const auto c = decode_utf8_at(t, previous_char_start(t, end)).cp;
    return c == 0xB7 || c == 0x2014 || c == 0x2015 || (c >= 0x2018 && c <= 0x201F) || c == 0x2025 || c == 0x2026 ||
           c == 0x2E3A || (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) ||
           c == 0x30FB || (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

namespace {

// One piece of a stretch of the flattened text, as a mark sees it.
struct Unit {
    std::size_t end;
    bool allowed;
    std::size_t brace_groups = 0;  // a command's brace arguments
    std::string_view name;         // a command's name
};

// Where every brace and bracket group of a text ends, found in one pass, so
// that reading a command's arguments never walks the rest of the text again
// (a text full of groups that never close). A bracket group ends inside the
// brace group it opens in; a backslash escapes the next byte.
// brace_group_end's rule for every group of the text in one pass (brackets too).
class GroupIndex {
public:
    explicit GroupIndex(std::string_view t) {
        // Indices into opens_ of the open braces, and of the open brackets
        // (those of a brace level above the level's base).
        std::vector<std::pair<std::size_t, std::size_t>> braces;  // (index, bracket base)
        std::vector<std::size_t> brackets;
        auto open = [&](std::size_t k) {
            opens_.push_back(k);
            ends_.push_back(0);
            return opens_.size() - 1;
        };
        for (std::size_t k = 0; k < t.size(); ++k) {
            const char c = t[k];
            if (c == '\\') {
                ++k;
            } else if (c == '{') {
                braces.emplace_back(open(k), brackets.size());
            } else if (c == '}' && !braces.empty()) {
                ends_[braces.back().first] = k + 1;
                brackets.resize(braces.back().second);
                braces.pop_back();
            } else if (c == '[') {
                brackets.push_back(open(k));
            } else if (c == ']' && brackets.size() > (braces.empty() ? 0 : braces.back().second)) {
                ends_[brackets.back()] = k + 1;
                brackets.pop_back();
            }
        }
    }

    // Behind the group opening at `k`, when it closes before `limit`.
    std::optional<std::size_t> end(std::size_t k, std::size_t limit) const {
        const auto it = std::lower_bound(opens_.begin(), opens_.end(), k);
        if (it == opens_.end() || *it != k) return std::nullopt;
        const auto e = ends_[static_cast<std::size_t>(it - opens_.begin())];
        if (e == 0 || e > limit) return std::nullopt;
        return e;
    }

    std::size_t behind_arguments(std::size_t k, std::size_t limit, std::size_t* brace_groups, std::string_view t) const {
        while (k < t.size() && (t[k] == '{' || t[k] == '[')) {
            const auto e = end(k, limit);
            if (!e) break;
            if (brace_groups && t[k] == '{') ++*brace_groups;
            k = *e;
        }
        return k;
    }

private:
    std::vector<std::size_t> opens_;  // every "{" and "[", in order
    std::vector<std::size_t> ends_;   // behind the group of each, 0 when it never closes
};

class Scanner {
public:
    // `keys`: the key words of the text, sorted; a control word's name ends
    // where a key word begins ("\\noindent" glued to the key of the
    // environment behind it).
    Scanner(std::string_view t, const TextCommands& commands, const std::vector<KeyOccurrence>* keys = nullptr)
        : t_(t), commands_(commands), keys_(keys), groups_(t) {}

    const GroupIndex& groups() const { return groups_; }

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
            const auto e = groups_.end(i, limit);
            return {e ? *e : i + 1, true, 0, {}};
        }
        if (c != '\\' || i + 1 >= limit) return {i + 1, true, 0, {}};
        if (!is_ascii_letter(t_[i + 1])) {
            // An inline formula between "\(" and "\)" is held whole, as one
            // between dollars.
            if (t_[i + 1] == '(') {
                for (auto q = i + 2; q + 1 < limit; ++q) {
                    if (t_[q] != '\\') continue;
                    if (t_[q + 1] == ')') return {q + 2, true, 0, {}};
                    ++q;
                }
            }
            // A control symbol: an escaped character, a line break with its
            // options, an accent, an inline formula's delimiter.
            auto k = i + 2;
            if (t_[i + 1] == '\\') {
                if (k < limit && t_[k] == '*') ++k;
                if (const auto e = groups_.end(k, limit); e && t_[k] == '[') k = *e;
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
            const auto e = groups_.end(k, t_.size());
            return {e && t_[k] == '{' ? *e : k, true, 0, name};
        }
        Unit u{k, commands_.contains(name), 0, name};
        if (listed(kArgumentlessSwitches, name)) return u;
        u.end = groups_.behind_arguments(k, t_.size(), &u.brace_groups, t_);
        // The document's own command reads its arguments across blanks and
        // a line end.
        for (const auto wanted = commands_.own_arguments(name); u.brace_groups < wanted;) {
            const auto q = behind_gap(t_, u.end);
            if (q == u.end || q >= t_.size() || t_[q] != '{') break;
            const auto e = groups_.behind_arguments(q, t_.size(), &u.brace_groups, t_);
            if (e == q) break;
            u.end = e;
        }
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
    GroupIndex groups_;
};

}  // namespace

bool group_holds_marks(std::string_view t, std::size_t open, const TextCommands& commands) {
    const auto owner = owner_of(t, open, look_back_floor(open), &commands);
    return !owner || commands.text_argument(owner->name, owner->brace_index);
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
    const std::size_t floor = look_back_floor(pos);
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
            out.blocker = owner_of(t, k - 1, floor, &commands)->start;
        }
    }
    return out;
}

// context_at for positions taken in increasing order, reading the text once:
// the braces open at the position are kept on a stack with, for each, whether
// its group holds marks, so a question costs a search in that stack rather
// than a walk back over the paragraph (a text full of groups that never
// close). A position before the last one asked falls back to the walk.
class ContextSweep {
public:
    ContextSweep(std::string_view t, const TextCommands& commands) : t_(t), commands_(commands) {}

    Context at(std::size_t pos) {
        if (pos < cursor_) return context_at(t_, pos, commands_);
        for (; cursor_ < pos; ++cursor_) {
            const char c = t_[cursor_];
            if (c == '\\') {
                if (cursor_ + 1 < pos) ++cursor_;
                else break;  // the escaped byte is read with the next question
            } else if (c == '{') {
                open_.push_back(cursor_);
                if (!group_holds_marks(t_, cursor_, commands_)) blockers_.push_back(open_.size() - 1);
            } else if (c == '}' && !open_.empty()) {
                open_.pop_back();
                if (!blockers_.empty() && blockers_.back() == open_.size()) blockers_.pop_back();
            } else if (c == '\n' && cursor_ > 0 && t_[cursor_ - 1] == '\n') {
                paragraph_ = cursor_;
            }
        }
        // Only the groups opened in this paragraph, and not too far back,
        // count (as for the walk).
        const std::size_t floor = std::max(paragraph_, look_back_floor(pos));
        const auto first = static_cast<std::size_t>(std::upper_bound(open_.begin(), open_.end(), floor) - open_.begin());
        const auto blocker = std::lower_bound(blockers_.begin(), blockers_.end(), first);
        if (blocker == blockers_.end()) return {};
        const auto owner = owner_of(t_, open_[*blocker], floor, &commands_);
        return {false, owner ? owner->start : open_[*blocker]};
    }

private:
    std::string_view t_;
    const TextCommands& commands_;
    std::size_t cursor_ = 0, paragraph_ = 0;
    std::vector<std::size_t> open_;      // positions of the braces open at the cursor
    std::vector<std::size_t> blockers_;  // indices into open_ of those whose groups hold no mark
};

// The statement of the flattened text that starts at `at` (a command with its
// arguments).
// Its arguments are read no further than `longest` bytes from it.
std::string_view statement_at(std::string_view t, std::size_t at, std::size_t longest) {
    return t.substr(at, behind_arguments(t, behind_name(t, at), std::min(t.size(), at + longest)) - at);
}

// What stood in the old text where a construct of the new text stands.
struct OldForm {
    enum Kind { same, changed, inserted } kind = same;
    std::string_view text;  // the old construct, when changed
};

// The part of the old text a construct at `at` of the new text is looked
// for in (around the same relative place, so that each look is bounded),
// and that place.
struct OldWindow {
    std::size_t lo, hi, center;
};
OldWindow old_window(std::size_t at, std::size_t new_size, std::size_t old_size) {
    const auto center = new_size == 0 ? 0
                                      : std::min(old_size, static_cast<std::size_t>(static_cast<double>(at) /
                                                                                    static_cast<double>(new_size) *
                                                                                    static_cast<double>(old_size)));
    const std::size_t reach = 32768 + old_size / 16;
    return {center > reach ? center - reach : 0, std::min(old_size, center + reach), center};
}

// The old form by the text around the construct on its line: what stands in
// the old text between the same words before and after it (or the line's
// start or end). None when they are not found (they changed too) or the
// construct stands alone on its line.
std::optional<OldForm> old_form_by_context(std::string_view t, std::size_t at, std::size_t end, std::string_view old,
                                           std::size_t center, std::size_t reach) {
    const auto nl = at == 0 ? std::string_view::npos : t.rfind('\n', at - 1);
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const auto from_before = std::max(line_start, at > reach ? at - reach : 0);
    auto before = t.substr(from_before, at - from_before);
    if (before.find_first_not_of(" \t") == std::string_view::npos) before = {};  // indentation
    const auto line_end = std::min(t.find('\n', end), t.size());
    const auto after = t.substr(end, std::min(reach, line_end - end));
    // A statement alone on its lines (a setup command's keys, one a line):
    // the text before it on the lines above, up to the last that is not
    // blank, stands before its old form too.
    const bool alone = before.empty() && after.empty();
    if (alone) {
        auto k = line_start;
        while (k > 0 && is_space(t[k - 1])) --k;
        if (k == 0) return std::nullopt;
        const auto from = k > reach ? k - reach : 0;
        before = t.substr(from, at - from);
    }
    const auto stmt = t.substr(at, end - at);
    const auto longest = stmt.size() + 512;
    // Words after it that begin with its own command name (the next of two
    // statements of one command, or the start of that name) also stand
    // right behind the old form of this one: an empty gap there tells
    // nothing.
    const auto name = stmt.substr(0, behind_name(stmt, 0));
    const auto shared = std::min(after.size(), name.size());
    const bool after_same_command = name.size() > 1 && !after.empty() &&
                                    after.substr(0, shared) == name.substr(0, shared) &&
                                    (after.size() <= name.size() || !is_ascii_letter(after[name.size()]));
    std::optional<OldForm> best;
    std::size_t best_distance = std::string_view::npos;
    auto consider = [&](std::size_t from, std::size_t to) {
        const auto gap = old.substr(from, to - from);
        if (gap.empty() && after_same_command) return;
        if (gap.size() > longest || gap.find('\n') != std::string_view::npos || !tex_braces_balance(gap)) return;
        const auto distance = from > center ? from - center : center - from;
        if (distance < best_distance) {
            best_distance = distance;
            best = OldForm{gap == stmt ? OldForm::same : gap.empty() ? OldForm::inserted : OldForm::changed, gap};
        }
    };
    if (before.empty()) {
        // At its line's start: from the old line's start to the words after.
        for (auto q = old.find(after); q != std::string_view::npos; q = old.find(after, q + 1)) {
            const auto l = q == 0 ? std::string_view::npos : old.rfind('\n', q - 1);
            consider(l == std::string_view::npos ? 0 : l + 1, q);
        }
        return best;
    }
    // A statement over several lines ends on another line than it starts:
    // behind the words before it, the old form is the statement there of the
    // same command, read whole. So is that of a statement alone on its
    // lines: what follows the lines before it in the old text is its old
    // form only where it is a statement of the same command.
    const bool several_lines = alone || stmt.find('\n') != std::string_view::npos;
    for (auto p = old.find(before); p != std::string_view::npos; p = old.find(before, p + 1)) {
        const auto from = p + before.size();
        if (several_lines) {
            if (after.empty() && name.size() > 1 && old.substr(from).starts_with(name) &&
                behind_name(old, from) == from + name.size()) {
                const auto whole = statement_at(old, from, longest);
                const auto distance = from > center ? from - center : center - from;
                if (distance < best_distance) {
                    best_distance = distance;
                    best = OldForm{whole == stmt ? OldForm::same : OldForm::changed, whole};
                }
            }
            continue;
        }
        if (after.empty()) {
            consider(from, std::min(old.find('\n', from), old.size()));
            continue;
        }
        const auto q = old.substr(from, longest + after.size()).find(after);
        if (q != std::string_view::npos) consider(from, from + q);
    }
    return best;
}

// How much of `a` and `b` is alike: their common start and, of the rest,
// their common end.
std::size_t likeness(std::string_view a, std::string_view b) {
    const auto n = std::min(a.size(), b.size());
    std::size_t start = 0;
    while (start < n && a[start] == b[start]) ++start;
    std::size_t end = 0;
    while (end < n - start && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
    return start + end;
}

// The brace groups of the construct at the start of `c`.
std::size_t brace_arguments(std::string_view c) {
    std::size_t groups = 0;
    behind_arguments(c, behind_name(c, 0), c.size(), &groups);
    return groups;
}

// How many times the statement `stmt` stands whole in `t`, no more than `limit`.
std::size_t whole_statements(std::string_view t, std::string_view stmt, std::size_t limit) {
    std::size_t n = 0;
    for (auto p = t.find(stmt); p != std::string_view::npos && n < limit; p = t.find(stmt, p + 1)) {
        if (unescaped(t, p) && statement_at(t, p, stmt.size() + 1) == stmt) ++n;
    }
    return n;
}

// The old form by the statement of the same command for the same target
// (the first argument, when there are more) most like it, of those alike
// the nearest to the same place: a list of statements of one command
// (`\item`-like entries of a class, each on its line) gives each its own
// old form even where the text before it grew or shrank.
// An old statement that stands as it was in `new_near` (the new text around
// the statement) is a neighbour that did not change, not this one's old form:
// it is passed over while another is left.
// `new_around`: the new text around the statement as far as `old` reaches
// around its place. Where it holds more copies of the statement than `old`
// does, this one is not one of the old copies (of two equal entries, one was
// another entry before): they are passed over.
// `given`: the old statements already shown as the old form of another
// statement (by where they start); each is one statement's old form, so
// they are passed over while another is left.
OldForm old_form_by_head(std::string_view stmt, std::string_view old, std::size_t center, std::string_view new_near,
                         std::string_view new_around, const std::unordered_set<const char*>& given) {
    auto head_end = behind_name(stmt, 0);
    const auto groups = brace_arguments(stmt);
    if (groups >= 2) {
        // The target: the groups up to the first brace group.
        auto k = head_end;
        while (k < stmt.size() && stmt[k] == '[') k = group_end(stmt, k, stmt.size()).value_or(stmt.size());
        if (const auto e = group_end(stmt, k, stmt.size())) head_end = *e;
    }
    struct Candidate {
        std::string_view text;
        std::size_t likeness, distance;
    };
    // The statements of the old text that begin with `head`; with
    // `only_gone`, only those no longer standing in the new text nearby.
    auto look = [&](std::string_view head, bool whole_name, bool only_gone) -> OldForm {
        std::vector<Candidate> candidates;
        for (auto p = old.find(head); p != std::string_view::npos; p = old.find(head, p + 1)) {
            const auto behind = p + head.size();
            if (whole_name && behind < old.size() && is_ascii_letter(old[behind])) continue;
            if (!unescaped(old, p)) continue;
            const auto candidate = statement_at(old, p, stmt.size() + 4096);
            candidates.push_back({candidate, likeness(candidate, stmt), p > center ? p - center : center - p});
        }
        const auto old_copies = static_cast<std::size_t>(
            std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.text == stmt; }));
        if (old_copies > 0 && whole_statements(new_around, stmt, old_copies + 1) > old_copies) {
            std::erase_if(candidates, [&](const Candidate& c) { return c.text == stmt; });
        }
        if (candidates.empty()) return {OldForm::inserted, {}};
        // The most alike, of those alike the nearest.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.likeness != b.likeness ? a.likeness > b.likeness : a.distance < b.distance;
        });
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const Candidate& c) { return !given.contains(c.text.data()); });
        std::optional<std::string_view> best;
        if (!only_gone) best = candidates.front().text;
        // (a few looks: each reads the new text around the statement)
        const auto looks = std::min<std::size_t>(candidates.size(), 8);
        for (std::size_t k = 0; k < looks; ++k) {
            const auto c = candidates[k].text;
            if ((c == stmt && !only_gone) || new_near.find(c) == std::string_view::npos) {
                best = c;
                break;
            }
        }
        if (!best) return {OldForm::inserted, {}};
        return {*best == stmt ? OldForm::same : OldForm::changed, *best};
    };
    const auto found = look(stmt.substr(0, head_end), groups < 2, false);
    if (found.kind != OldForm::inserted || groups < 2) return found;
    // No statement for the same target: the target changed too. Of the
    // command's statements, the one most like it that the new text no
    // longer holds nearby.
    return look(stmt.substr(0, behind_name(stmt, 0)), true, true);
}

// A construct with the content of its text arguments left out: two that
// differ only there show their change in the marks inside them.
std::string skeleton(std::string_view c, const TextCommands& commands) {
    if (c.size() < 2 || c[0] != '\\') return std::string(c);
    const auto name = c.substr(1, name_end(c, 0) - 1);
    auto k = behind_name(c, 0);
    std::string out(c.substr(0, k));
    std::size_t index = 0;
    while (const auto g = group_end(c, k, c.size())) {
        out += c[k] == '{' && commands.text_argument(name, index++) ? std::string_view("{}") : c.substr(k, *g - k);
        k = *g;
    }
    out += c.substr(k);
    return out;
}

// What the old text held in place of the construct from `at` to `end`: by
// the words around it (unless `near` is true), else by the statement of the
// same command. Looked for near the same relative place first, then farther
// (unless `near`: beside marked text, where a miss is common and costs a
// read of the window), so that each look reads a bounded part of the old
// text.
OldForm old_form(std::string_view t, std::size_t at, std::size_t end, std::string_view old_text, bool near,
                 const std::unordered_set<const char*>& given) {
    const auto w = old_window(at, t.size(), old_text.size());
    const auto stmt = t.substr(at, end - at);
    const bool has_arguments = brace_arguments(stmt) > 0;
    const bool by_context = !near;
    for (const std::size_t reach : {std::size_t{2048}, std::size_t{16384}, near ? std::size_t{16384} : w.hi - w.lo}) {
        const auto lo = std::max(w.lo, w.center > reach ? w.center - reach : 0);
        const auto hi = std::min(w.hi, w.center + reach);
        const auto old = old_text.substr(lo, hi - lo);
        const auto center = w.center - lo;
        // The words around it, many and then a few (a change nearby on its line).
        for (const std::size_t words : {32u, 8u}) {
            if (!by_context) break;
            if (auto found = old_form_by_context(t, at, end, old, center, words)) return *found;
        }
        if (has_arguments) {
            const auto near_from = at > 8192 ? at - 8192 : 0;
            const auto new_near = t.substr(near_from, std::min(t.size(), end + 8192) - near_from);
            const auto around_from = at > center ? at - center : 0;
            const auto new_around = t.substr(around_from, std::min(t.size(), at + (old.size() - center)) - around_from);
            if (const auto found = old_form_by_head(stmt, old, center, new_near, new_around, given);
                found.kind != OldForm::inserted) {
                return found;
            }
        }
        if (hi - lo >= w.hi - w.lo || (near && reach >= 16384)) break;
    }
    // A switch without arguments found nowhere near stands for itself.
    return {OldForm::inserted, {}};
}

// A piece of a flattened text (a view into `whole`) with the key words in it
// put back as the sources they stand for.
std::string with_sources(std::string_view piece, std::string_view whole, const std::vector<KeyOccurrence>& keys) {
    if (piece.data() < whole.data() || piece.data() + piece.size() > whole.data() + whole.size()) return std::string(piece);
    const auto base = static_cast<std::size_t>(piece.data() - whole.data());
    auto k = std::lower_bound(keys.begin(), keys.end(), base,
                              [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
    std::string out;
    std::size_t from = base;
    for (; k != keys.end() && k->text_end <= base + piece.size(); ++k) {
        out += whole.substr(from, k->text_start - from);
        out += k->item.source;
        from = k->text_end;
    }
    out += whole.substr(from, base + piece.size() - from);
    return out;
}

void push_mark(std::string_view t, std::size_t s, std::size_t e, std::vector<PlannedMark>& out) {
    while (s < e && is_space(t[s])) ++s;
    // A control space ("Dr.\\ ") keeps its blank.
    while (e > s && is_space(t[e - 1]) && !ends_in_escape(t.substr(s, e - 1 - s))) --e;
    // Behind a control word or a line break TeX reads no blank: the mark
    // takes the blanks and the line end behind (not a paragraph's end), which
    // would print behind its close.
    if (s < e && swallows_blanks_behind(t.substr(s, e - s))) {
        const auto blanks_from = [&](std::size_t k) {
            while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\r')) ++k;
            return k;
        };
        e = blanks_from(e);
        if (e < t.size() && t[e] == '\n') {
            if (const auto r = blanks_from(e + 1); r < t.size() && t[r] != '\n') e = r;
        }
    }
    if (s < e) out.push_back({s, e, true});
}

}  // namespace

TextCommands::TextCommands(const std::vector<std::string_view>& texts, std::string_view body_text) {
    static constexpr std::array<std::string_view, 12> kDefiners = {
        "newcommand", "renewcommand", "providecommand", "DeclareRobustCommand", "NewDocumentCommand",
        "RenewDocumentCommand", "ProvideDocumentCommand", "DeclareDocumentCommand", "def", "gdef", "edef", "xdef"};
    std::vector<std::string_view> all(texts);
    if (!body_text.empty()) all.push_back(body_text);
    std::set<std::string, std::less<>> defined;
    for (std::size_t n = 0; n < all.size(); ++n) {
        const std::string_view t = all[n];
        const bool in_body = !body_text.empty() && n + 1 == all.size();
        // Environments the comment package makes skip their content.
        for (const std::string_view declare : {"\\excludecomment{", "\\specialcomment{"}) {
            for (auto p = t.find(declare); p != std::string_view::npos; p = t.find(declare, p + 1)) {
                const auto close = t.find('}', p + declare.size());
                if (close != std::string_view::npos) hidden_.emplace(t.substr(p + declare.size(), close - p - declare.size()));
            }
        }
        for (auto p = t.find('\\'); p != std::string_view::npos; p = t.find('\\', p + 1)) {
            const auto definer = t.substr(p + 1, name_end(t, p) - p - 1);
            if (definer.empty()) {
                ++p;
                continue;
            }
            if (!listed(kDefiners, definer)) continue;
            const auto line = t.rfind('\n', p);
            const auto line_start = line == std::string_view::npos ? 0 : line + 1;
            if (find_comment_start(t.substr(line_start, p - line_start))) continue;
            auto k = behind_name(t, p);
            while (k < t.size() && is_space(t[k])) ++k;
            const bool braced = k < t.size() && t[k] == '{';
            if (braced) ++k;
            if (k >= t.size() || t[k] != '\\') continue;
            auto e = name_end(t, k);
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
            std::size_t brackets = 0;  // bracket groups before the body (a count and a default)
            std::string_view count;    // the first of them
            std::string_view spec;     // the document-command forms' argument specification
            std::size_t arity = 0;     // mandatory arguments
            if (definer.ends_with("def")) {
                const auto brace = t.find('{', e);
                if (brace == std::string_view::npos || t.substr(e, brace - e).find('\n') != std::string_view::npos) continue;
                body_open = brace;
                for (const char c : t.substr(e, brace - e)) {
                    if (c >= '1' && c <= '9') arity = std::max<std::size_t>(arity, static_cast<std::size_t>(c - '0'));
                }
            } else {
                // The document-command forms give the argument
                // specification first.
                const bool document_form = definer.ends_with("DocumentCommand");
                for (auto q = e;;) {
                    while (q < t.size() && is_space(t[q])) ++q;
                    const auto g = group_end(t, q, t.size());
                    if (!g) break;
                    if (t[q] == '[' && brackets++ == 0) count = trim_white_space(t.substr(q + 1, *g - q - 2));
                    if (t[q] == '{') {
                        if (!document_form || !spec.empty()) {
                            body_open = q;
                            break;
                        }
                        spec = t.substr(q + 1, *g - q - 2);
                        if (spec.empty()) spec = " ";
                    }
                    q = *g;
                }
            }
            if (!body_open) continue;
            const auto body_end = group_end(t, *body_open, t.size());
            if (!body_end) continue;
            if (!spec.empty()) {
                for (std::size_t q = 0; q < spec.size(); ++q) {
                    if (spec[q] == '{') {
                        q = group_end(spec, q, spec.size()).value_or(spec.size()) - 1;
                    } else if (spec[q] == 'm' || spec[q] == 'v' || spec[q] == 'r' || spec[q] == 'R') {
                        ++arity;
                    }
                }
            } else if (count.size() == 1 && count[0] >= '1' && count[0] <= '9') {
                arity = static_cast<std::size_t>(count[0] - '0') - (brackets >= 2 ? 1 : 0);
            }
            arity_.insert_or_assign(std::string(name), arity);
            most_own_arguments_ = std::max(most_own_arguments_, arity);
            const auto body = t.substr(*body_open + 1, *body_end - *body_open - 2);
            // A later definition takes the name back from an earlier one;
            // one in the body holds only from where it stands, so there a
            // command (or an argument) is text only if it is under the
            // earlier definition as well.
            const bool redefined = in_body && !defined.insert(std::string(name)).second;
            const bool was_text = own_.contains(name);
            std::uint32_t old_bits = 0;
            if (const auto it = own_.find(name); it != own_.end()) own_.erase(it);
            if (const auto it = own_arguments_.find(name); it != own_arguments_.end()) {
                old_bits = it->second;
                own_arguments_.erase(it);
            }
            // Every unit of the body a mark may hold; a parameter counts as text.
            const Scanner scan(body, *this);
            bool text = true;
            for (std::size_t i = 0; i < body.size() && text;) {
                // A group's content is read too: a body of one group
                // holding paragraphs ("{\\centering #1\\par}") sets no
                // text where it stands.
                if (body[i] == '{' || body[i] == '}') {
                    ++i;
                    continue;
                }
                const auto u = scan.unit(i, body.size());
                text = u.allowed && u.name != "begin" && u.name != "end" && u.name != "VERB" && u.name != "MATHBLOCK";
                i = std::max(u.end, i + 1);
            }
            // A body of commands that print nothing (with their arguments)
            // prints nothing.
            bool quiet = !body.empty();
            bool any = false;
            for (std::size_t i = 0; i < body.size() && quiet;) {
                if (is_space(body[i])) {
                    ++i;
                    continue;
                }
                if (body[i] == '%') {  // a comment to the line's end
                    const auto nl = body.find('\n', i);
                    i = nl == std::string_view::npos ? body.size() : nl + 1;
                    continue;
                }
                const auto u = scan.unit(i, body.size());
                quiet = body[i] == '\\' && prints_nothing(u.name);
                any = true;
                i = std::max(u.end, i + 1);
            }
            quiet_.erase(std::string(name));
            if (quiet && any) quiet_.emplace(name);
            if (text && !body.empty() && (!redefined || was_text)) own_.emplace(name);
            // Its arguments are text where its body sets them as text (not
            // where a command of the body reads them as an address or a
            // key, or an alias such as "\\newcommand\\file{\\url}" hands
            // them on).
            read_parameters(name, body, brackets >= 2 ? 1 : 0, spec);
            // An alias ("\\newcommand\\file{\\url}") takes its arguments as the
            // command it stands for.
            aliases_.erase(std::string(name));
            if (const auto alias = trim_white_space(body); arity == 0 && alias.size() > 1 && alias[0] == '\\' &&
                                                            name_end(alias, 0) == alias.size()) {
                aliases_.emplace(std::string(name), std::string(alias.substr(1)));
            }
            if (const auto it = own_arguments_.find(name); redefined && it != own_arguments_.end()) {
                it->second &= old_bits;
                if (it->second == 0) own_arguments_.erase(it);
            }
            if (!in_body) defined.insert(std::string(name));
        }
    }
}

namespace {

// Whether the body's text at `p` stands where a mark may: every group around
// it holds marks and is no definition's body, no bracket group is open
// around it, and no command directly before it reads it as an operand.
bool text_place(std::string_view body, std::size_t p, const TextCommands& commands) {
    std::size_t braces = 0, brackets = 0;
    for (auto k = p; k > 0; --k) {
        const char c = body[k - 1];
        if ((c != '{' && c != '}' && c != '[' && c != ']') || !unescaped(body, k - 1)) continue;
        if (c == '}') ++braces;
        if (c == ']' && braces == 0) ++brackets;
        if (c == '[' && braces == 0) {
            if (brackets == 0) return false;
            --brackets;
        }
        if (c != '{') continue;
        if (braces > 0) {
            --braces;
            continue;
        }
        // A definition's body: "\def\name#1{".
        auto q = k - 1;
        while (q > 0 && body[q - 1] != '\\' && body[q - 1] != '{' && body[q - 1] != '}' && !is_space(body[q - 1])) --q;
        if (q > 0 && body[q - 1] == '\\') {
            auto n = q - 1;
            while (n > 0 && body[n - 1] != '\\' && !is_space(body[n - 1])) --n;
            if (n > 0) {
                const auto definer = body.substr(n, q - 1 - n);
                if (definer == "def" || definer == "gdef" || definer == "edef" || definer == "xdef") return false;
            }
        }
        if (!group_holds_marks(body, k - 1, commands)) return false;
    }
    // Between "\csname" and "\endcsname", or behind a command that reads it.
    const auto cs = body.rfind("\\csname", p);
    if (cs != std::string_view::npos) {
        const auto end = body.rfind("\\endcsname", p);
        if (end == std::string_view::npos || end < cs) return false;
    }
    auto q = p;
    while (q > 0 && is_space(body[q - 1])) --q;
    auto n = q;
    while (n > 0 && is_ascii_letter(body[n - 1])) --n;
    return !(n < q && n > 0 && body[n - 1] == '\\' && listed(kOperandReaders, body.substr(n, q - n)));
}

}  // namespace

void TextCommands::read_parameters(std::string_view name, std::string_view body, std::size_t optional_first,
                                   std::string_view spec) {
    // Each parameter's brace argument: for the document-command forms, the
    // place of its "m" among the mandatory arguments; else its number, less
    // one behind an optional first argument.
    std::array<std::optional<std::size_t>, 9> brace_of;
    if (!spec.empty()) {
        std::size_t param = 0, brace = 0;
        for (std::size_t k = 0; k < spec.size() && param < brace_of.size(); ++k) {
            const char c = spec[k];
            if (c == '{') {  // a default or delimiters of the letter before
                k = group_end(spec, k, spec.size()).value_or(spec.size()) - 1;
            } else if (c == 'm') {
                brace_of[param++] = brace++;
            } else if (is_ascii_letter(c)) {
                ++param;
            }
        }
    } else {
        for (std::size_t k = optional_first; k < brace_of.size(); ++k) brace_of[k] = k - optional_first;
    }
    std::array<int, 9> state{};  // 0 unused, 1 text so far, 2 not text
    for (auto p = body.find('#'); p != std::string_view::npos; p = body.find('#', p + 1)) {
        if (p + 1 >= body.size() || body[p + 1] < '1' || body[p + 1] > '9' || !unescaped(body, p)) continue;
        auto& s = state[static_cast<std::size_t>(body[p + 1] - '1')];
        if (s != 2) s = text_place(body, p, *this) ? 1 : 2;
    }
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < state.size(); ++k) {
        if (state[k] == 1 && brace_of[k] && *brace_of[k] < 32) bits |= 1u << *brace_of[k];
    }
    if (bits != 0) own_arguments_.emplace(name, bits);
}

bool TextCommands::contains(std::string_view name) const { return is_text_command(name) || own_.contains(name); }

bool TextCommands::prints_nothing(std::string_view name) const {
    return !name.empty() && (prints_nothing_listed(name) || quiet_.contains(name));
}

bool TextCommands::text_argument(std::string_view name, std::size_t index) const {
    static const auto kHolders = [] {
        std::unordered_map<std::string_view, std::size_t> m;
        for (const auto& h : kArgumentHolders) m.emplace(h.name, h.text_argument);
        return m;
    }();
    static const std::unordered_set<std::string_view> kKeys(std::begin(kKeyArgumentCommands),
                                                            std::end(kKeyArgumentCommands));
    if (const auto h = kHolders.find(name); h != kHolders.end()) return h->second == index;
    if (is_sectioning_command(name)) return index == 0;
    if (kKeys.contains(name) || listed(kWordByWordCommands, name)) return false;
    // An alias (of an alias, a few steps) takes its arguments as the command
    // it stands for.
    if (aliases_.contains(name)) {
        std::string_view target = name;
        for (std::size_t step = 0; step < 8 && aliases_.contains(target); ++step) target = aliases_.find(target)->second;
        return !aliases_.contains(target) && text_argument(target, index);
    }
    if (const auto it = own_arguments_.find(name); it != own_arguments_.end()) {
        return index < 32 && ((it->second >> index) & 1u) != 0;
    }
    return is_text_command(name) && !own_.contains(name);
}

bool TextCommands::is_hidden_environment(std::string_view name) const { return hidden_.contains(name); }

bool TextCommands::printed_whole(std::string_view name) {
    static const std::unordered_set<std::string_view> kKeys(std::begin(kKeyArgumentCommands),
                                                            std::end(kKeyArgumentCommands));
    return kKeys.contains(name) && name != "label" && name != "nocite" && name != "hypertarget";
}

std::size_t TextCommands::own_arguments(std::string_view name) const {
    const auto it = arity_.find(name);
    return it == arity_.end() ? 0 : it->second;
}

namespace {

// The old forms of the key words that print nothing: by command, the old
// constructs whose key words the new text lacks, in text order.
class OldQuietKeys {
public:
    OldQuietKeys(const ExtractedText& flat, const std::vector<KeyOccurrence>* old_keys, const TextCommands& commands)
        : flat_(flat), old_keys_(old_keys), commands_(commands) {}

    // What stood in the old text (of `old_size` bytes) in place of the
    // construct `occ` of the new text.
    OldForm find(const KeyOccurrence& occ, std::size_t old_size) {
        if (!old_keys_) return {OldForm::inserted, {}};
        if (!ready_) build();
        const auto it = by_name_.find(occ.item.name);
        if (it == by_name_.end()) return {OldForm::inserted, {}};
        const auto w = old_window(occ.text_start, flat_.text.size(), old_size);
        const auto& list = it->second;
        const auto from = std::lower_bound(list.begin(), list.end(), w.lo,
                                           [](const KeyOccurrence* o, std::size_t v) { return o->text_start < v; });
        const KeyOccurrence* best = nullptr;
        std::size_t best_likeness = 0, best_distance = 0;
        for (auto o = from; o != list.end() && (*o)->text_start < w.hi; ++o) {
            const auto like = likeness((*o)->item.source, occ.item.source);
            const auto at = (*o)->text_start;
            const auto distance = at > w.center ? at - w.center : w.center - at;
            if (!best || like > best_likeness || (like == best_likeness && distance < best_distance)) {
                best = *o;
                best_likeness = like;
                best_distance = distance;
            }
        }
        if (!best) return {OldForm::inserted, {}};
        return {OldForm::changed, best->item.source};
    }

private:
    void build() {
        ready_ = true;
        std::unordered_set<std::string_view> present;
        for (const auto& o : flat_.occurrences) present.insert(o.item.key);
        for (const auto& o : *old_keys_) {
            if (o.item.is_environment || !commands_.prints_nothing(o.item.name) || present.contains(o.item.key)) continue;
            by_name_[o.item.name].push_back(&o);
        }
    }

    const ExtractedText& flat_;
    const std::vector<KeyOccurrence>* old_keys_;
    const TextCommands& commands_;
    bool ready_ = false;
    std::unordered_map<std::string_view, std::vector<const KeyOccurrence*>> by_name_;
};

}  // namespace

std::vector<PlannedMark> deletions_in_statements(std::string_view t, std::vector<std::uint64_t> places,
                                                 const TextCommands& commands) {
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<PlannedMark> out;
    ContextSweep sweep(t, commands);
    for (const auto p : places) {
        if (p >= t.size()) break;
        const auto at = static_cast<std::size_t>(p);
        if (const auto where = sweep.at(at); !where.fits && t[where.blocker] == '\\') out.push_back({at, at + 1, true});
    }
    return out;
}

ConfinedMarks confine_marks_to_text(const ExtractedText& flat, const std::vector<PlannedMark>& marks,
                                    const TextCommands& commands, std::string_view old_text,
                                    const std::vector<KeyOccurrence>* old_keys) {
    ConfinedMarks out;
    out.marks.reserve(marks.size());
    const std::string_view t = flat.text;
    const auto& occs = flat.occurrences;
    const Scanner scan(t, commands, &occs);
    ContextSweep sweep(t, commands);
    std::unordered_set<std::size_t> noted;
    // The constructs of the change at hand that stand outside its marks.
    std::vector<std::pair<std::size_t, std::size_t>> outside;
    // The old statements shown as the old form of a statement so far.
    std::unordered_set<const char*> given_old_forms;
    auto note = [&](std::size_t at, std::size_t end) {
        if (!old_text.empty() && noted.insert(at).second) outside.emplace_back(at, end);
    };
    // The key words of the change at hand that print nothing, kept outside.
    OldQuietKeys old_quiet(flat, old_keys, commands);
    std::vector<const KeyOccurrence*> quiet_keys;
    auto note_key = [&](const KeyOccurrence& o) {
        if (!old_text.empty() && noted.insert(o.text_start).second) quiet_keys.push_back(&o);
    };
    // Where a construct outside the marks differs from the old text, its old
    // form, and where it is new, the construct, as a comment line in front of
    // it. Beside marked text only a statement's changed values are shown: the
    // rest of the change shows in the marks.
    auto write_notes = [&](bool marked) {
        for (const auto& [at, end] : outside) {
            const auto stmt = t.substr(at, end - at);
            if (marked && brace_arguments(stmt) == 0) continue;
            const auto old = old_form(t, at, end, old_text, marked, given_old_forms);
            if (old.kind != OldForm::inserted) given_old_forms.insert(old.text.data());
            if (old.kind != OldForm::inserted && old_keys) {
                // Key words stand for their sources: a list, a figure or a
                // heading changed inside the statement changes it.
                const auto old_source = with_sources(old.text, old_text, *old_keys);
                if (skeleton(old_source, commands) != skeleton(with_sources(stmt, t, occs), commands)) {
                    out.notes.push_back({at, old_source});
                }
            } else if (old.kind == OldForm::changed && skeleton(old.text, commands) != skeleton(stmt, commands)) {
                out.notes.push_back({at, std::string(old.text)});
            }
            if (old.kind == OldForm::inserted && !marked) {
                out.notes.push_back({at, old_keys ? with_sources(stmt, t, occs) : std::string(stmt), true});
            }
        }
        outside.clear();
        for (const auto* o : quiet_keys) {
            const auto old = old_quiet.find(*o, old_text.size());
            if (old.kind == OldForm::changed) out.notes.push_back({o->text_start, std::string(old.text)});
            if (old.kind == OldForm::inserted && !marked) out.notes.push_back({o->text_start, o->item.source, true});
        }
        quiet_keys.clear();
    };
    // The first key word at or after `i` (asked mostly in increasing order).
    auto occ = occs.begin();
    auto key_from = [&](std::size_t i) {
        if (occ != occs.begin() && std::prev(occ)->text_start >= i) {
            occ = std::lower_bound(occs.begin(), occs.end(), i,
                                   [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
        }
        while (occ != occs.end() && occ->text_start < i) ++occ;
        return occ;
    };
    // The environment of the comment package whose key word starts at `i`.
    auto hidden_at = [&](std::size_t i) -> const KeyOccurrence* {
        const auto k = key_from(i);
        if (k != occs.end() && k->text_start == i && k->item.is_environment && commands.is_hidden_environment(k->item.name)) {
            return &*k;
        }
        return nullptr;
    };
    // The key word that ends at `k`, if any.
    auto key_ending_at = [&](std::size_t k) -> const KeyOccurrence* {
        auto it = std::lower_bound(occs.begin(), occs.end(), k,
                                   [](const KeyOccurrence& o, std::size_t v) { return o.text_start < v; });
        if (it == occs.begin()) return nullptr;
        --it;
        return it->text_end == k ? &*it : nullptr;
    };
    // After a heading or a block (a list, a verbatim block, a quote), TeX
    // is between paragraphs.
    auto leaves_vertical = [&](const KeyOccurrence& o) {
        return is_sectioning_command(o.item.name) || (o.item.is_environment && begins_block(o.item.source));
    };
    // Whether TeX is between paragraphs at `s`: at the text's start, behind
    // a blank line, "\par", a heading or a block, with only white space,
    // comment lines and what prints nothing between.
    auto vertical_at = [&](std::size_t s) {
        auto k = s;
        for (;;) {
            std::size_t breaks = 0;
            while (k > 0 && is_space(t[k - 1])) breaks += t[--k] == '\n' ? 1 : 0;
            if (k == 0 || breaks >= 2) return true;
            if (const auto* o = key_ending_at(k)) {
                if (leaves_vertical(*o)) return true;
                if (!listed(kVerticalQuiet, o->item.name)) return false;
                k = o->text_start;
                continue;
            }
            if (k >= 4 && t.substr(k - 4, 4) == "\\par") return true;
            const auto nl = t.rfind('\n', k - 1);
            const auto line_start = nl == std::string_view::npos ? 0 : nl + 1;
            if (!t.substr(line_start, k - line_start).starts_with(kCommentMark)) return false;
            k = line_start;
        }
    };
    // Marks for what may stand in one from `a` to `e` (which a text
    // command's arguments may push further); constructs that may not stand
    // outside, their text arguments marked inside them. `vertical`: TeX is
    // between paragraphs at `a`.
    auto confine = [&](auto& self, std::size_t a, std::size_t& e, bool vertical) -> void {
        std::size_t piece = a;
        for (auto i = a; i < e;) {
            if (const auto* hidden = hidden_at(i)) {
                push_mark(t, piece, i, out.marks);
                i = piece = hidden->text_end;
                continue;
            }
            if (vertical && is_space(t[i])) {
                ++i;
                continue;
            }
            // What prints nothing stays outside the marks, shown in a note:
            // a colour would show nothing of it, and between paragraphs a
            // mark would begin a paragraph.
            const auto here = key_from(i);
            const bool key = here != occs.end() && here->text_start == i;
            if (key &&
                (commands.prints_nothing(here->item.name) || (vertical && listed(kVerticalQuiet, here->item.name)))) {
                push_mark(t, piece, i, out.marks);
                note_key(*here);
                i = piece = here->text_end;
                continue;
            }
            bool quiet = false;  // a command that prints nothing here, kept outside
            if (!key && t[i] == '\\') {
                const auto name = t.substr(i + 1, name_end(t, i) - i - 1);
                quiet = commands.prints_nothing(name) || (vertical && listed(kVerticalQuiet, name));
            }
            if (vertical && !quiet) vertical = key && leaves_vertical(*here);
            if (const char c = t[i]; c != '\\' && c != '{' && c != '$') {
                // Plain text up to the next command, group, formula or key word.
                const auto k = key_from(i + 1);
                const auto stop = std::min(e, k == occs.end() ? t.size() : k->text_start);
                const auto next = t.substr(0, stop).find_first_of("\\{$", i + 1);
                i = next == std::string_view::npos ? stop : next;
                continue;
            }
            const auto u = scan.unit(i, e);
            if (u.allowed && !quiet) {
                i = std::max(u.end, i + 1);
                e = std::max(e, std::min(i, t.size()));  // a text command's arguments come along
                continue;
            }
            push_mark(t, piece, i, out.marks);
            if (!u.name.empty() && u.name != "begin" && u.name != "end") {
                auto k = i + 1 + u.name.size();
                if (k < t.size() && t[k] == '*') ++k;
                std::size_t index = 0;
                for (;;) {
                    // (arguments of the document's own commands may stand on the lines below)
                    if (const auto q = behind_gap(t, k); q < u.end) k = q;
                    const auto g = scan.groups().end(k, u.end);
                    if (!g) break;
                    if (t[k] == '{' && commands.text_argument(u.name, index++) && k + 1 < e) {
                        auto inner_end = std::min(*g - 1, e);
                        self(self, k + 1, inner_end, false);
                    }
                    k = *g;
                }
                note(i, u.end);
            }
            i = piece = std::max(u.end, i + 1);
        }
        push_mark(t, piece, std::min(e, t.size()), out.marks);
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
            if (const auto owner = owner_of(t, s, look_back_floor(s), &commands)) s = owner->start;
        }
        const auto marks_before = out.marks.size();
        const auto where = sweep.at(s);
        if (!where.fits) {
            if (t[where.blocker] == '\\') note(where.blocker, scan.unit(where.blocker, t.size()).end);
        } else {
            confine(confine, s, e, vertical_at(s));
        }
        write_notes(out.marks.size() > marks_before);
    }
    std::sort(out.notes.begin(), out.notes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    // A colour's switch between two letters or punctuation marks set side by
    // side ends the kern or ligature TeX puts between them ("r." in an italic
    // font): a mark takes in the whole run of them it stands in, up to a
    // blank, a command, a group, a key word or a Chinese character (which
    // takes no kern and is marked alone).
    const auto glyph_at = [&](std::size_t k) {
        const auto c = static_cast<unsigned char>(t[k]);
        if (c >= 0x80) return !cjk_at(t, k);
        return is_ascii_letter(t[k]) || is_ascii_digit(t[k]) || std::string_view(".,;:!?()'`\"-/").find(t[k]) != std::string_view::npos;
    };
    for (auto& m : out.marks) {
        if (!m.braces_balanced || m.start >= m.end || m.end > t.size()) continue;
        if (glyph_at(m.end - 1) && !scan.key_starts_at(m.end) && !key_ending_at(m.end)) {
            auto e = m.end;
            while (e < t.size() && glyph_at(e) && !scan.key_starts_at(e)) e += decode_utf8_at(t, e).len;
            m.end = e;
        }
        if (glyph_at(m.start) && !scan.key_starts_at(m.start) && !key_ending_at(m.start)) {
            auto q = m.start;
            while (q > 0 && !key_ending_at(q)) {
                const auto p = previous_char_start(t, q);
                if (!glyph_at(p)) break;
                q = p;
            }
            // Never into a control sequence: behind a control word's name
            // and the register number written behind it ("\\dots.",
            // "\\box0."), and not at all behind a control symbol (an accent
            // takes the letter behind it).
            if (q > 0 && t[q - 1] == '\\' && unescaped(t, q - 1)) {
                auto behind = q;
                while (behind < m.start && is_ascii_letter(t[behind])) ++behind;
                if (behind == q) {
                    behind = m.start;
                } else {
                    while (behind < m.start && is_ascii_digit(t[behind])) ++behind;
                }
                q = behind;
            }
            m.start = q;
        }
    }
    // Marks that grew over one another (a text command's arguments) merge.
    std::sort(out.marks.begin(), out.marks.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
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
    const std::string_view prefix = note.inserted ? "%DIFADDCMD > " : "%DIFDELCMD < ";
    std::string out(prefix);
    for (const char c : note.old_statement) {
        out.push_back(c);
        if (c == '\n') out += prefix;
    }
    out.push_back('\n');
    return out;
}

}  // namespace quarn::worddiff
