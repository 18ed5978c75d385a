#include "corpus_revision.hpp"

#include "book_revision.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace quarn::corpus {
namespace {

using fixture::comment_start;
using fixture::env_commands;

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    if (name.ends_with('*')) name.remove_suffix(1);
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool verbatim_like(std::string_view name) {
    return one_of(name, {"verbatim", "Verbatim", "BVerbatim", "LVerbatim", "lstlisting", "minted", "comment",
                         "filecontents", "alltt", "code", "lstcode", "pythoncode", "stdout"}) ||
           name.find("erbatim") != std::string_view::npos;
}
bool math_env(std::string_view name) {
    return one_of(name, {"equation", "align", "gather", "multline", "eqnarray", "displaymath", "math", "flalign",
                         "alignat", "split", "cases", "array", "matrix", "pmatrix", "bmatrix", "dmath"});
}
bool table_env(std::string_view name) {
    return one_of(name, {"tabular", "tabularx", "tabulary", "longtable", "tabu", "supertabular", "xtabular"});
}
// Environments whose lines are no running text.
bool no_prose_env(std::string_view name) {
    return math_env(name) || table_env(name) || verbatim_like(name) ||
           one_of(name, {"tikzpicture", "pgfpicture", "picture", "tabbing", "figure", "table", "wrapfigure",
                         "algorithmic", "algorithm", "thebibliography", "axis", "scope", "forest", "titlepage"});
}
bool list_env(std::string_view name) { return one_of(name, {"itemize", "enumerate", "description", "compactitem"}); }

// A Chinese character (CJK unified ideographs, U+4E00–U+9FFF) at `i`: its length, else 0.
std::size_t cjk_at(std::string_view s, std::size_t i) {
    if (i + 2 >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0xE4 || b > 0xE9) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
    if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
    return 3;
}

enum class Cat { Other, Prose, Item, Verbatim, Math, TableRow };

struct Line {
    std::size_t start = 0, end = 0;  // in the document, without the line feed
    std::string_view code;           // without its comment
    Cat cat = Cat::Other;
    bool blank = false;
};

// Ranges of words in `code` (at `base` in the document).
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Words of running text: letters only, at brace depth 0, outside inline
// mathematics, between blanks or punctuation.
Spans prose_words(std::string_view code, std::size_t base) {
    Spans out;
    long depth = 0;
    bool math = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\\') {
            ++i;
            while (i < code.size() && letter(code[i])) ++i;
            --i;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c == '$') math = !math;
        if (!letter(c) || depth != 0 || math) continue;
        std::size_t j = i;
        while (j < code.size() && letter(code[j])) ++j;
        const bool before = i == 0 || code[i - 1] == ' ' || code[i - 1] == '(';
        const bool after = j == code.size() || std::string_view(" ,.;:)").find(code[j]) != std::string_view::npos;
        if (before && after && j - i >= 3 && j - i <= 15) out.emplace_back(base + i, base + j);
        i = j - 1;
    }
    return out;
}

// Words anywhere in [from, to) of `code`, not command names, outside inline
// mathematics.
Spans loose_words(std::string_view code, std::size_t from, std::size_t to, std::size_t base) {
    Spans out;
    bool math = false;
    for (std::size_t i = from; i < to; ++i) {
        const char c = code[i];
        if (c == '\\') {
            ++i;
            while (i < to && letter(code[i])) ++i;
            --i;
            continue;
        }
        if (c == '$') math = !math;
        if (!letter(c) || math) continue;
        std::size_t j = i;
        while (j < to && letter(code[j])) ++j;
        const bool before = i == 0 || std::string_view(" {[(").find(code[i - 1]) != std::string_view::npos;
        const bool after = j == code.size() || std::string_view(" ,.;:)}]").find(code[j]) != std::string_view::npos;
        if (before && after && j - i >= 3 && j - i <= 15) out.emplace_back(base + i, base + j);
        i = j - 1;
    }
    return out;
}

// Where the brace group opening at `open` closes on the line (npos: not on it).
std::size_t group_end(std::string_view code, std::size_t open) {
    long depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        if (code[i] == '\\') {
            ++i;
            continue;
        }
        if (code[i] == '{') ++depth;
        if (code[i] == '}' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

// The commands the document defines itself (\newcommand, \def, xparse, ...).
std::set<std::string> own_commands(std::string_view doc) {
    std::set<std::string> out;
    for (const std::string_view def : {"\\newcommand", "\\renewcommand", "\\providecommand", "\\DeclareRobustCommand",
                                       "\\NewDocumentCommand", "\\RenewDocumentCommand", "\\def", "\\gdef"}) {
        for (auto at = doc.find(def); at != std::string_view::npos; at = doc.find(def, at + 1)) {
            auto p = at + def.size();
            if (p < doc.size() && letter(doc[p])) continue;  // a longer name
            if (p < doc.size() && doc[p] == '*') ++p;
            while (p < doc.size() && doc[p] == ' ') ++p;
            if (p < doc.size() && doc[p] == '{') ++p;
            if (p >= doc.size() || doc[p] != '\\') continue;
            auto q = p + 1;
            while (q < doc.size() && letter(doc[q])) ++q;
            if (q - p > 2) out.emplace(doc.substr(p + 1, q - p - 1));
        }
    }
    return out;
}

class Reviser {
public:
    Reviser(std::string_view doc, const std::vector<std::string>& definitions, std::uint32_t seed)
        : doc_(doc), definitions_(definitions), rng_(seed) {
        scan();
    }

    Revision revise(std::size_t count, const std::set<std::string>& without) {
        using Maker = std::function<bool()>;
        std::vector<std::pair<std::size_t, Maker>> makers;  // (candidates, maker)
        const auto add = [&](std::string_view group, std::size_t n, Maker m) {
            if (n > 0 && !without.contains(std::string(group))) makers.emplace_back(n, std::move(m));
        };
        add("word", prose_.size(), [this] { return word_edit(); });
        add("sentence", prose_.size(), [this] { return sentence_edit(); });
        add("paragraph", paragraphs_.size(), [this] { return paragraph_edit(); });
        add("command", own_calls_.size(), [this] { return own_argument_edit(); });
        add("label", labels_.size(), [this] { return label_edit(); });
        add("item", items_.size(), [this] { return item_edit(); });
        add("cell", rows_.size(), [this] { return cell_edit(); });
        add("verbatim", verbatim_.size(), [this] { return verbatim_edit(); });
        add("math", math_.size(), [this] { return math_edit(); });
        add("chinese", cjk_.size(), [this] { return chinese_edit(); });
        Revision out;
        if (makers.empty() || vocabulary_.empty()) {
            out.old_text = std::string(doc_);
            return out;
        }
        for (std::size_t attempt = 0; attempt < count * 30 && edits_.size() < count; ++attempt) {
            makers[pick(makers.size())].second();
        }
        std::sort(edits_.begin(), edits_.end(), [](const auto& a, const auto& b) { return a.first.new_from < b.first.new_from; });
        std::size_t cursor = 0;
        for (auto& [e, piece] : edits_) {
            out.old_text += doc_.substr(cursor, e.new_from - cursor);
            e.old_from = out.old_text.size();
            out.old_text += piece;
            e.old_to = out.old_text.size();
            cursor = e.new_to;
            out.edits.push_back(e);
        }
        out.old_text += doc_.substr(cursor);
        return out;
    }

private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    const std::string& word() { return vocabulary_[pick(vocabulary_.size())]; }
    std::string other_word(std::string_view than) {
        for (int i = 0; i < 10; ++i) {
            const auto& w = word();
            if (w != than) return w;
        }
        return std::string(than) + "s";
    }

    // A made-up sentence of the document's own words.
    std::string sentence() {
        std::string s;
        for (std::size_t i = 0, n = 6 + pick(8); i < n; ++i) s += (i ? " " : "") + word();
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return s + ".";
    }

    std::size_t line_of(std::size_t pos) const {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
    }

    // Takes lines [first, last] (and their neighbours) for one edit; false when
    // one is taken already.
    bool claim(std::size_t first, std::size_t last) {
        const auto lo = first == 0 ? 0 : first - 1;
        for (std::size_t l = lo; l <= last + 1; ++l) {
            if (claimed_.contains(l)) return false;
        }
        for (std::size_t l = lo; l <= last + 1; ++l) claimed_.insert(l);
        return true;
    }

    bool add_edit(std::string kind, std::size_t from, std::size_t to, std::string old_piece) {
        const auto first = line_of(from), last = line_of(to == from ? from : to - 1);
        if (!claim(first, last)) return false;
        Edit e;
        e.kind = std::move(kind);
        e.new_from = from;
        e.new_to = to;
        e.line = first + 1;
        edits_.emplace_back(std::move(e), std::move(old_piece));
        return true;
    }

    // One word changed, inserted or deleted (read from old to new).
    bool change_a_word(const Spans& words, std::string_view what) {
        if (words.empty()) return false;
        const auto [from, to] = words[pick(words.size())];
        const auto w = doc_.substr(from, to - from);
        switch (pick(3)) {
            case 0: return add_edit(std::string(what) + " changed", from, to, other_word(w));
            case 1:  // absent from the old version: inserted
                if (from > 0 && doc_[from - 1] == ' ') return add_edit(std::string(what) + " inserted", from - 1, to, "");
                return add_edit(std::string(what) + " changed", from, to, other_word(w));
            default: return add_edit(std::string(what) + " deleted", to, to, " " + word());
        }
    }

    bool word_edit() {
        const auto& l = lines_[prose_[pick(prose_.size())]];
        return change_a_word(prose_words(l.code, l.start), "word");
    }

    // Sentence ends of a prose line: behind a full stop at depth 0 that a
    // blank and a capital follow, or that ends the line.
    std::vector<std::size_t> sentence_ends(const Line& l) {
        std::vector<std::size_t> out;
        long depth = 0;
        bool math = false;
        const auto code = l.code;
        for (std::size_t i = 0; i < code.size(); ++i) {
            const char c = code[i];
            if (c == '\\') {
                ++i;
                continue;
            }
            if (c == '{') ++depth;
            if (c == '}') --depth;
            if (c == '$') math = !math;
            if (c != '.' || depth != 0 || math || i == 0 || !letter(code[i - 1])) continue;
            if (i + 2 < code.size() && code[i + 1] == ' ' && code[i + 2] >= 'A' && code[i + 2] <= 'Z') {
                out.push_back(l.start + i + 1);
            } else if (i + 1 == code.size() && code.size() == l.end - l.start) {
                out.push_back(l.start + i + 1);
            }
        }
        return out;
    }

    bool sentence_edit() {
        const auto& l = lines_[prose_[pick(prose_.size())]];
        const auto ends = sentence_ends(l);
        if (ends.empty()) return false;
        const auto k = pick(ends.size());
        switch (pick(3)) {
            case 0:  // a sentence of the new version the old one lacks
                if (k + 1 < ends.size()) return add_edit("sentence inserted", ends[k], ends[k + 1], "");
                [[fallthrough]];
            case 1: return add_edit("sentence deleted", ends[k], ends[k], std::string(" ").append(sentence()));
            default: {  // several words of one sentence
                const std::size_t from = k == 0 ? l.start : ends[k - 1];
                Spans words;
                for (const auto& w : prose_words(l.code, l.start)) {
                    if (w.first >= from && w.second <= ends[k]) words.push_back(w);
                }
                if (words.size() < 3) return false;
                const auto first = pick(words.size() - 2);
                const auto last = first + 2;
                const auto base = words[first].first;
                std::string old(doc_.substr(base, words[last].second - base));
                for (const auto n : {last, first}) {  // from the back: the offsets before stay
                    const auto& w = words[n];
                    old.replace(w.first - base, w.second - w.first, other_word(doc_.substr(w.first, w.second - w.first)));
                }
                return add_edit("sentence changed", words[first].first, words[last].second, old);
            }
        }
    }

    bool paragraph_edit() {
        const auto [a, b] = paragraphs_[pick(paragraphs_.size())];
        if (pick(2) == 0) {
            // The paragraph and the blank line behind it are new.
            return add_edit("paragraph inserted", lines_[a].start, lines_[b + 1].end + 1, "");
        }
        // An old paragraph (another one with words changed) that is gone.
        const auto [c, d] = paragraphs_[pick(paragraphs_.size())];
        std::string text(doc_.substr(lines_[c].start, lines_[d].end - lines_[c].start));
        const auto words = prose_words(text, 0);
        for (auto it = words.rbegin(); it != words.rend(); ++it) {
            if (pick(4) == 0) text.replace(it->first, it->second - it->first, word());
        }
        return add_edit("paragraph deleted", lines_[a].start, lines_[a].start, text + "\n\n");
    }

    bool own_argument_edit() {
        const auto [from, to] = own_calls_[pick(own_calls_.size())];
        const auto l = line_of(from);
        const auto& line = lines_[l];
        const auto words = loose_words(line.code, from - line.start, to - line.start, line.start);
        if (words.empty()) return false;
        const auto [wf, wt] = words[pick(words.size())];
        return add_edit("own command's argument changed", wf, wt, other_word(doc_.substr(wf, wt - wf)));
    }

    bool label_edit() {
        const auto [from, to] = labels_[pick(labels_.size())];
        return add_edit("label changed", from, to, std::string(doc_.substr(from, to - from)) + "x");
    }

    bool item_edit() {
        const auto l = items_[pick(items_.size())];
        const auto& line = lines_[l];
        const auto code = line.code;
        const auto at = code.find("\\item");
        const auto r = pick(3);
        if (r == 0 && code.substr(at + 5).starts_with("[")) {
            const auto close = code.find(']', at);
            if (close == std::string_view::npos) return false;
            const auto words = loose_words(code, at + 6, close, line.start);
            if (words.empty()) return false;
            const auto [wf, wt] = words[pick(words.size())];
            return add_edit("item label changed", wf, wt, other_word(doc_.substr(wf, wt - wf)));
        }
        const bool single = l + 1 < lines_.size() && (lines_[l + 1].blank || lines_[l + 1].code.find("\\item") != std::string_view::npos ||
                                                     lines_[l + 1].code.find("\\end{") != std::string_view::npos);
        if (r == 1 && single && at == code.find_first_not_of(" \t") && line.end - line.start == code.size()) {
            return add_edit("item inserted", line.start, line.end + 1, "");
        }
        return change_a_word(loose_words(code, at + 5, code.size(), line.start), "item's word");
    }

    bool cell_edit() {
        const auto& line = lines_[rows_[pick(rows_.size())]];
        return change_a_word(loose_words(line.code, 0, line.code.size(), line.start), "table cell's word");
    }

    bool verbatim_edit() {
        const auto l = verbatim_[pick(verbatim_.size())];
        const auto& line = lines_[l];
        const auto text = doc_.substr(line.start, line.end - line.start);
        if (pick(3) == 0) return add_edit("verbatim line inserted", line.start, line.end + 1, "");
        Spans words;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!letter(text[i]) || (i > 0 && (letter(text[i - 1]) || text[i - 1] == '\\'))) continue;
            std::size_t j = i;
            while (j < text.size() && letter(text[j])) ++j;
            if (j - i >= 2) words.emplace_back(line.start + i, line.start + j);
            i = j;
        }
        if (words.empty()) return false;
        const auto [wf, wt] = words[pick(words.size())];
        return add_edit("verbatim line changed", wf, wt, other_word(doc_.substr(wf, wt - wf)));
    }

    bool math_edit() {
        const auto [from, to] = math_[pick(math_.size())];
        std::vector<std::size_t> places;  // digits and one-letter variables
        for (std::size_t i = from; i < to; ++i) {
            const char c = doc_[i];
            if (c == '\\') {
                ++i;
                while (i < to && letter(doc_[i])) ++i;
                --i;
                continue;
            }
            if (digit(c) || (letter(c) && !letter(doc_[i - 1]) && (i + 1 >= doc_.size() || !letter(doc_[i + 1])))) {
                places.push_back(i);
            }
        }
        if (places.empty()) return false;
        const auto at = places[pick(places.size())];
        const char c = doc_[at];
        const char by = digit(c) ? static_cast<char>('0' + (c - '0' + 1 + pick(8)) % 10)
                                 : static_cast<char>(c == 'y' ? 'z' : c == 'Y' ? 'Z' : c == 'z' ? 'x' : c == 'Z' ? 'X' : c + 1);
        return add_edit("math changed", at, at + 1, std::string(1, by));
    }

    bool chinese_edit() {
        const auto [from, to] = cjk_[pick(cjk_.size())];
        const auto chars = (to - from) / 3;
        const auto some = [&](std::size_t n) {
            std::string s;
            for (std::size_t i = 0; i < n; ++i) s += cjk_chars_[pick(cjk_chars_.size())];
            return s;
        };
        const auto at = from + 3 * pick(chars);
        switch (pick(3)) {
            case 0: {
                const auto n = std::min<std::size_t>(1 + pick(2), (to - at) / 3);
                return add_edit("Chinese changed", at, at + 3 * n, some(n));
            }
            case 1: {
                const auto n = std::min<std::size_t>(2 + pick(4), (to - at) / 3);
                return add_edit("Chinese inserted", at, at + 3 * n, "");
            }
            default: return add_edit("Chinese deleted", at, at, some(2 + pick(5)));
        }
    }

    void scan() {
        for (std::size_t pos = 0; pos <= doc_.size();) {
            auto nl = doc_.find('\n', pos);
            if (nl == std::string_view::npos) nl = doc_.size();
            Line l;
            l.start = pos;
            l.end = nl;
            const auto text = doc_.substr(pos, nl - pos);
            l.code = text.substr(0, comment_start(text));
            l.blank = text.find_first_not_of(" \t\r") == std::string_view::npos;
            starts_.push_back(pos);
            lines_.push_back(l);
            if (nl == doc_.size()) break;
            pos = nl + 1;
        }
        auto own = own_commands(doc_);
        for (const auto& text : definitions_) own.merge(own_commands(text));
        bool body = false;
        std::string verbatim;
        bool display = false;  // inside \[ ... \] over lines
        std::vector<std::string> stack;
        std::set<std::string> cjk_vocabulary;
        for (std::size_t n = 0; n < lines_.size(); ++n) {
            auto& l = lines_[n];
            const auto code = l.code;
            if (!body) {
                body = code.find("\\begin{document}") != std::string_view::npos;
                if (body) claimed_.insert(n);
                continue;
            }
            if (!verbatim.empty()) {
                if (doc_.substr(l.start, l.end - l.start).find("\\end{" + verbatim + "}") != std::string_view::npos) {
                    verbatim.clear();
                    claimed_.insert(n);
                } else if (!l.blank) {
                    l.cat = Cat::Verbatim;
                    verbatim_.push_back(n);
                }
                continue;
            }
            const auto envs = env_commands(code);
            bool ends = false;
            for (const auto& env : envs) {
                if (env.name == "document" && !env.begin) ends = true;
                if (env.begin && verbatim_like(env.name)) {
                    if (code.find("\\end{" + env.name + "}") == std::string_view::npos) verbatim = env.name;
                    break;
                }
                if (env.begin) {
                    stack.push_back(env.name);
                } else if (!stack.empty() && stack.back() == env.name) {
                    stack.pop_back();
                }
            }
            if (ends) break;
            if (!envs.empty()) claimed_.insert(n);  // lines that begin or end environments stay
            if (code.find("\\[") != std::string_view::npos && code.find("\\]") == std::string_view::npos) display = true;
            if (display && code.find("\\]") != std::string_view::npos) display = false;
            const bool in_math = display || std::any_of(stack.begin(), stack.end(), [](const auto& e) { return math_env(e); });
            const bool in_table = std::any_of(stack.begin(), stack.end(), [](const auto& e) { return table_env(e); });
            const bool prose_ok = std::none_of(stack.begin(), stack.end(), [](const auto& e) { return no_prose_env(e); });
            const auto first = code.find_first_not_of(" \t");
            if (first == std::string_view::npos) continue;
            // Labels and own commands' arguments, anywhere outside verbatim.
            for (auto at = code.find("\\label{"); at != std::string_view::npos; at = code.find("\\label{", at + 1)) {
                const auto close = code.find('}', at);
                if (close != std::string_view::npos && close > at + 7) labels_.emplace_back(l.start + at + 7, l.start + close);
            }
            for (std::size_t at = code.find('\\'); at != std::string_view::npos; at = code.find('\\', at + 1)) {
                std::size_t q = at + 1;
                while (q < code.size() && letter(code[q])) ++q;
                if (q == at + 1 || !own.contains(std::string(code.substr(at + 1, q - at - 1)))) continue;
                if (q < code.size() && code[q] == '[') {
                    const auto close = code.find(']', q);
                    if (close == std::string_view::npos) continue;
                    q = close + 1;
                }
                // Each argument in braces on the line.
                for (int arg = 0; arg < 9; ++arg) {
                    while (q < code.size() && code[q] == ' ') ++q;
                    if (q >= code.size() || code[q] != '{') break;
                    const auto close = group_end(code, q);
                    if (close == std::string_view::npos) break;
                    own_calls_.emplace_back(l.start + q + 1, l.start + close);
                    q = close + 1;
                }
            }
            if (in_math && envs.empty()) {
                l.cat = Cat::Math;
                math_.emplace_back(l.start + first, l.start + code.size());
                continue;
            }
            if (in_table && envs.empty() && code.find('&') != std::string_view::npos) {
                l.cat = Cat::TableRow;
                rows_.push_back(n);
                continue;
            }
            if (!prose_ok) continue;
            if (code.substr(first).starts_with("\\item") && !stack.empty() && list_env(stack.back())) {
                l.cat = Cat::Item;
                items_.push_back(n);
                continue;
            }
            const char lead = code[first];
            if (!envs.empty() || lead == '\\' || lead == '[' || lead == '{' || lead == '&' || lead == '}' ||
                code.find("\\\\") != std::string_view::npos || code.find('&') != std::string_view::npos) {
                continue;
            }
            l.cat = Cat::Prose;
            prose_.push_back(n);
            for (const auto& [wf, wt] : prose_words(code, l.start)) {
                const auto w = doc_.substr(wf, wt - wf);
                if (w.size() <= 12 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
                    vocabulary_set_.emplace(w);
                }
            }
            // Inline mathematics.
            for (std::size_t a = code.find('$'); a != std::string_view::npos;) {
                const auto b = code.find('$', a + 1);
                if (b == std::string_view::npos) break;
                if (b > a + 1 && (a == 0 || code[a - 1] != '\\') && code[a + 1] != '$') math_.emplace_back(l.start + a + 1, l.start + b);
                a = code.find('$', b + 1);
            }
            // Runs of Chinese characters at brace depth 0.
            long depth = 0;
            for (std::size_t i = 0; i < code.size();) {
                if (code[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (code[i] == '{') ++depth;
                if (code[i] == '}') --depth;
                std::size_t j = i;
                while (cjk_at(code, j)) {
                    cjk_vocabulary.emplace(code.substr(j, 3));
                    j += 3;
                }
                if (j - i >= 9 && depth == 0) cjk_.emplace_back(l.start + i, l.start + j);
                i = j > i ? j : i + 1;
            }
        }
        // Paragraphs: runs of prose lines between blank lines.
        std::set<std::size_t> prose(prose_.begin(), prose_.end());
        for (std::size_t n = 1; n + 1 < lines_.size(); ++n) {
            if (!prose.contains(n) || !lines_[n - 1].blank) continue;
            auto m = n;
            while (prose.contains(m + 1)) ++m;
            if (m + 1 < lines_.size() && lines_[m + 1].blank && doc_.substr(lines_[n].start, lines_[m].end - lines_[n].start).size() > 80) {
                paragraphs_.emplace_back(n, m);
            }
            n = m;
        }
        // Little running text (a formula sheet, a CV): words from anywhere, and
        // a few of our own at the least; they only ever stand in the old version.
        if (vocabulary_set_.size() < 20) {
            for (const auto& l : lines_) {
                for (const auto& [wf, wt] : loose_words(l.code, 0, l.code.size(), l.start)) {
                    const auto w = doc_.substr(wf, wt - wf);
                    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) vocabulary_set_.emplace(w);
                }
            }
            for (const char* w : {"other", "earlier", "given", "former", "second", "small", "simple", "certain"}) {
                vocabulary_set_.emplace(w);
            }
        }
        vocabulary_.assign(vocabulary_set_.begin(), vocabulary_set_.end());
        cjk_chars_.assign(cjk_vocabulary.begin(), cjk_vocabulary.end());
    }

    std::string_view doc_;
    const std::vector<std::string>& definitions_;
    std::mt19937 rng_;
    std::vector<Line> lines_;
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> prose_, items_, rows_, verbatim_;
    std::vector<std::pair<std::size_t, std::size_t>> paragraphs_;  // first and last line
    Spans labels_, own_calls_, math_, cjk_;
    std::set<std::string> vocabulary_set_;
    std::vector<std::string> vocabulary_, cjk_chars_;
    std::set<std::size_t> claimed_;
    std::vector<std::pair<Edit, std::string>> edits_;
};

}  // namespace

Revision revise_document(std::string_view document, const std::vector<std::string>& definitions, std::uint32_t seed,
                         std::size_t count, const std::set<std::string>& without) {
    return Reviser(document, definitions, seed).revise(count, without);
}

}  // namespace quarn::corpus
