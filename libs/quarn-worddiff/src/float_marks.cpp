// Changes inside a float: the old and the new source are compared token by
// token, and each run of new tokens becomes a mark when it stands where a
// "\textcolor" can: in a table cell, in the float's text, or in a text
// argument of a command (the one list of text commands with the document's
// own: a caption, a text command, a table cell's command); an inline formula
// is marked whole. A change anywhere else (an option in brackets, a file
// name, a column specification, a label, a command of its own) answers none:
// the float is marked whole.

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/extra.hpp"
#include "quarn_worddiff/sequence_diff.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <algorithm>
#include <array>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

enum class Tok { word, command, escape, open_brace, close_brace, open_bracket, close_bracket, dollar, structure };

struct Token {
    std::size_t start, end;
    Tok kind;
};

// Words are runs of anything but white space and the characters below;
// "\name" is a command, "\" with one other character an escape.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto ch = decode_utf8_at(s, i);
        if (is_white_space(ch.cp)) {
            i += ch.len;
            continue;
        }
        const char c = s[i];
        if (c == '\\') {
            std::size_t e = i + 1;
            while (e < s.size() && is_ascii_letter(s[e])) ++e;
            if (e > i + 1) {
                out.push_back({i, e, Tok::command});
            } else {
                e = std::min(s.size(), i + 2);
                out.push_back({i, e, s.substr(i, e - i) == "\\\\" ? Tok::structure : Tok::escape});
            }
            i = e;
            continue;
        }
        const Tok single = c == '{' ? Tok::open_brace
                           : c == '}' ? Tok::close_brace
                           : c == '[' ? Tok::open_bracket
                           : c == ']' ? Tok::close_bracket
                           : c == '$' ? Tok::dollar
                           : (c == '&' || c == '#' || c == '%') ? Tok::structure
                                                               : Tok::word;
        if (single != Tok::word) {
            out.push_back({i, i + 1, single});
            ++i;
            continue;
        }
        std::size_t e = i;
        while (e < s.size()) {
            const auto d = decode_utf8_at(s, e);
            if (is_white_space(d.cp) || (d.len == 1 && std::string_view("\\{}[]$&#%").find(s[e]) != std::string_view::npos)) {
                break;
            }
            e += d.len;
        }
        out.push_back({i, e, Tok::word});
        i = e;
    }
    return out;
}

// Environments whose content is text or table cells (or list entries).
constexpr std::array<std::string_view, 21> kTextEnvironments = {
    "figure", "figure*", "table", "table*", "subfigure", "subtable", "plate", "plate*", "tabular", "tabular*",
    "tabularx", "tabulary", "longtable", "center", "flushleft", "flushright", "minipage", "threeparttable",
    "tablenotes", "footnotesize", "small"};

// Where each token stands: in a context a mark may take (`safe`), and inside
// an inline formula. `whole_from`: inside the arguments of a command that a
// mark may hold whole but never inside (a quantity, a citation), standing
// where a mark may: the start of that command, else npos.
// `entry`: a list entry's "\\item" or a bracket of its label, which stand
// outside the marks (the label's text may take one of its own).
struct Place {
    bool safe = false;
    bool math = false;
    std::size_t whole_from = std::string_view::npos;
    bool entry = false;
};

std::vector<Place> places(std::string_view s, const std::vector<Token>& toks, const TextCommands& commands) {
    struct Frame {
        Tok closer;       // close_brace or close_bracket; open_brace for an environment
        bool safe;
        std::string_view env;
        std::string_view command;  // the command whose arguments follow when this frame closes
        std::size_t next_argument;
        std::size_t command_start;  // where that command begins
        std::size_t whole_from;     // as Place::whole_from, around this frame
        bool label = false;         // an entry's label in brackets
    };
    std::vector<Place> out(toks.size());
    std::vector<Frame> stack;
    bool safe = true;  // the float's own content
    bool math = false;
    std::string_view command;  // a command whose arguments may follow
    std::size_t command_start = 0;
    std::size_t argument = 0;
    std::size_t whole_from = std::string_view::npos;
    for (std::size_t t = 0; t < toks.size(); ++t) {
        const auto& tk = toks[t];
        const auto text = s.substr(tk.start, tk.end - tk.start);
        out[t] = {safe, math, whole_from};
        switch (tk.kind) {
            case Tok::command:
                if ((text == "\\begin" || text == "\\end") && t + 3 < toks.size() &&
                    toks[t + 1].kind == Tok::open_brace && toks[t + 3].kind == Tok::close_brace) {
                    const auto name = s.substr(toks[t + 2].start, toks[t + 2].end - toks[t + 2].start);
                    for (std::size_t k = t + 1; k <= t + 3; ++k) out[k] = {false, math};
                    t += 3;
                    if (text == "\\begin") {
                        stack.push_back({Tok::open_brace, safe, name, {}, 0, 0, whole_from});
                        safe = safe && (std::find(kTextEnvironments.begin(), kTextEnvironments.end(), name) !=
                                            kTextEnvironments.end() ||
                                        is_list_environment(name));
                        command = "begin";  // the environment's arguments follow
                        argument = 0;
                    } else {
                        while (!stack.empty() && !(stack.back().closer == Tok::open_brace && stack.back().env == name)) {
                            stack.pop_back();
                        }
                        if (!stack.empty()) {
                            safe = stack.back().safe;
                            whole_from = stack.back().whole_from;
                            stack.pop_back();
                        }
                        command = {};
                    }
                    continue;
                }
                command = text.substr(1);
                command_start = tk.start;
                argument = 0;
                if (command == "item" && safe && !math) out[t].entry = true;
                continue;
            case Tok::open_brace:
            case Tok::open_bracket: {
                const bool bracket = tk.kind == Tok::open_bracket;
                bool inner = safe && !bracket;
                const bool label = bracket && command == "item" && safe && !math;
                if (label) {
                    inner = true;  // an entry's label is set as text
                } else if (!command.empty() && !math && command != "item") {
                    // An argument: text only where a text command takes it.
                    // (A formula is marked whole, whatever its commands.)
                    inner = !bracket && safe && commands.text_argument(command, argument);
                }
                stack.push_back({bracket ? Tok::close_bracket : Tok::close_brace, safe, {}, command,
                                 bracket ? argument : argument + 1, command_start, whole_from, label});
                out[t] = {false, math, whole_from, label};
                if (!command.empty() && !math && safe && !inner && whole_from == std::string_view::npos &&
                    TextCommands::printed_whole(command)) {
                    whole_from = command_start;
                }
                safe = inner;
                command = {};
                continue;
            }
            case Tok::close_brace:
            case Tok::close_bracket:
                out[t] = {false, math, whole_from};
                if (!stack.empty() && stack.back().closer == tk.kind) {
                    out[t].entry = stack.back().label;
                    safe = stack.back().safe;
                    command = stack.back().command;
                    command_start = stack.back().command_start;
                    argument = stack.back().next_argument;
                    whole_from = stack.back().whole_from;
                    stack.pop_back();
                } else {
                    safe = false;  // unbalanced: nothing behind it is trusted
                    command = {};
                    whole_from = std::string_view::npos;
                }
                continue;
            case Tok::dollar:
                math = !math;
                out[t] = {safe, true, whole_from};
                command = {};
                continue;
            default: command = {}; continue;
        }
    }
    return out;
}

// The brace tokens from token `a` on up to byte `end` close as they open.
bool braces_balance(const std::vector<Token>& toks, std::size_t a, std::size_t end) {
    long depth = 0;
    for (auto t = a; t < toks.size() && toks[t].start < end && depth >= 0; ++t) {
        if (toks[t].kind == Tok::open_brace) ++depth;
        if (toks[t].kind == Tok::close_brace) --depth;
    }
    return depth == 0;
}

// Behind the command whose token starts at byte `from` and the bracket and
// brace groups that directly follow it.
std::size_t command_end(const std::vector<Token>& toks, std::size_t from) {
    auto t = static_cast<std::size_t>(
        std::lower_bound(toks.begin(), toks.end(), from, [](const Token& k, std::size_t v) { return k.start < v; }) -
        toks.begin());
    if (t >= toks.size()) return from;
    std::size_t end = toks[t].end;
    for (++t; t < toks.size() && (toks[t].kind == Tok::open_brace || toks[t].kind == Tok::open_bracket); ++t) {
        const Tok open = toks[t].kind;
        const Tok close = open == Tok::open_brace ? Tok::close_brace : Tok::close_bracket;
        long depth = 0;
        for (; t < toks.size(); ++t) {
            if (toks[t].kind == open) ++depth;
            if (toks[t].kind == close && --depth == 0) break;
        }
        if (t >= toks.size()) return end;
        end = toks[t].end;
    }
    return end;
}

// The entries of the lists in the source, as token ranges [first, end): from
// behind an "\\item" and its label to the next entry of the same list or the
// list's end; an entry that holds a list holds that list's entries too.
std::vector<std::pair<std::size_t, std::size_t>> list_entries(std::string_view s, const std::vector<Token>& toks,
                                                              const std::vector<Place>& where) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    constexpr auto kNone = std::string_view::npos;
    std::vector<std::size_t> open;  // per list, the first token of its open entry
    auto close = [&](std::size_t end) {
        if (!open.empty() && open.back() != kNone && open.back() < end) out.emplace_back(open.back(), end);
    };
    for (std::size_t t = 0; t < toks.size(); ++t) {
        const auto text = s.substr(toks[t].start, toks[t].end - toks[t].start);
        if ((text == "\\begin" || text == "\\end") && t + 3 < toks.size() && toks[t + 1].kind == Tok::open_brace &&
            toks[t + 3].kind == Tok::close_brace) {
            const auto name = s.substr(toks[t + 2].start, toks[t + 2].end - toks[t + 2].start);
            if (!is_list_environment(name)) continue;
            if (text == "\\begin") {
                open.push_back(kNone);
            } else if (!open.empty()) {
                close(t);
                open.pop_back();
            }
            t += 3;
            continue;
        }
        if (!where[t].entry || toks[t].kind != Tok::command || open.empty()) continue;
        close(t);
        auto first = t + 1;
        if (first < toks.size() && toks[first].kind == Tok::open_bracket && where[first].entry) {
            while (first < toks.size() && !(toks[first].kind == Tok::close_bracket && where[first].entry)) ++first;
            ++first;
        }
        open.back() = first;
        t = first - 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

bool is_list_environment(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kLists = {"itemize",  "enumerate",  "description",
                                                               "itemize*", "enumerate*", "description*"};
    return std::find(kLists.begin(), kLists.end(), name) != kLists.end();
}

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> float_inner_marks(
    std::string_view old_source, std::string_view new_source, const TextCommands* commands,
    std::vector<std::pair<std::size_t, std::size_t>>* entry_marks) {
    static const TextCommands kListOnly;
    auto old_toks = tokenize(old_source);
    const auto new_all = tokenize(new_source);
    // Comment markers are no text of the float.
    auto is_comment = [](std::string_view s, const Token& t) {
        return t.kind == Tok::word && s.substr(t.start, t.end - t.start).starts_with(kCommentMark);
    };
    std::erase_if(old_toks, [&](const Token& t) { return is_comment(old_source, t); });
    std::vector<Token> new_toks;
    for (const auto& t : new_all) {
        if (!is_comment(new_source, t)) new_toks.push_back(t);
    }
    const auto where = places(new_source, new_toks, commands ? *commands : kListOnly);
    std::vector<std::string_view> a, b;
    for (const auto& t : old_toks) a.push_back(old_source.substr(t.start, t.end - t.start));
    for (const auto& t : new_toks) b.push_back(new_source.substr(t.start, t.end - t.start));

    // Unescaped dollar signs of the new source, to widen a mark to its formula.
    std::vector<std::size_t> dollars;
    for (const auto& t : new_toks) {
        if (t.kind == Tok::dollar) dollars.push_back(t.start);
    }

    std::vector<std::pair<std::size_t, std::size_t>> marks;
    // The new tokens [from, to) of one change, none of them an entry's own:
    // false when they cannot be marked.
    auto add_mark = [&](std::size_t from, std::size_t to) {
        bool math = false;
        // A change inside a command that a mark holds only whole takes the command.
        std::size_t whole_s = std::string_view::npos, whole_e = 0;
        for (std::size_t k = from; k < to; ++k) {
            const auto& t = new_toks[k];
            if (!where[k].safe && where[k].whole_from != std::string_view::npos) {
                whole_s = std::min(whole_s, where[k].whole_from);
                whole_e = std::max(whole_e, command_end(new_toks, where[k].whole_from));
                continue;
            }
            if (!where[k].safe) return false;
            if (where[k].math) {
                math = true;
                continue;
            }
            if (t.kind != Tok::word && t.kind != Tok::escape) return false;
            if (t.kind == Tok::escape && std::string_view("%&$#_,;! ").find(new_source[t.start + 1]) == std::string_view::npos) {
                return false;
            }
        }
        auto s = std::min(new_toks[from].start, whole_s);
        auto e = std::max(new_toks[to - 1].end, whole_e);
        auto dollars_before = [&](std::size_t pos) {
            return static_cast<std::size_t>(std::lower_bound(dollars.begin(), dollars.end(), pos) - dollars.begin());
        };
        if (math) {
            // From the dollar sign that opens the formula around the start to
            // the one that closes the formula around the end.
            if (const auto n = dollars_before(s); n % 2 == 1) s = dollars[n - 1];
            if (const auto n = dollars_before(e); n % 2 == 1) {
                if (n >= dollars.size()) return false;
                e = dollars[n] + 1;
            }
        }
        const auto first = static_cast<std::size_t>(
            std::lower_bound(new_toks.begin(), new_toks.end(), s, [](const Token& t, std::size_t v) { return t.start < v; }) -
            new_toks.begin());
        if (!braces_balance(new_toks, first, e) || (dollars_before(e) - dollars_before(s)) % 2 != 0) {
            return false;
        }
        if (!marks.empty() && s < marks.back().second) {
            marks.back().second = std::max(marks.back().second, e);
        } else {
            marks.emplace_back(s, e);
        }
        return true;
    };
    // Within a list, where a change cannot be marked its entry is.
    const auto entries = entry_marks ? list_entries(new_source, new_toks, where)
                                     : std::vector<std::pair<std::size_t, std::size_t>>{};
    const auto script = diff_sequences(a, b);
    for (std::size_t r = 0; r < script.size(); ++r) {
        const auto& run = script[r];
        if (run.op != EditOp::insert && run.op != EditOp::replace) continue;
        auto from = run.new_index, to = run.new_index + run.new_len;
        if (run.op == EditOp::insert) {
            // An inserted entry is found at any place its equal neighbours
            // allow ("ii; \\item x" or "\\item x ii;"): it is taken where it
            // begins with its own "\\item", so that the entry before keeps
            // its words unmarked.
            const auto before = r > 0 && script[r - 1].op == EditOp::equal ? script[r - 1].new_len : 0;
            const auto after = r + 1 < script.size() && script[r + 1].op == EditOp::equal ? script[r + 1].new_len : 0;
            auto s = from, e = to;
            while (s > run.new_index - before && !where[s].entry && b[s - 1] == b[e - 1]) --s, --e;
            if (where[s].entry) {
                from = s, to = e;
            } else {
                for (s = from, e = to; e < run.new_index + run.new_len + after && !where[s].entry && b[s] == b[e];) ++s, ++e;
                if (where[s].entry) from = s, to = e;
            }
        }
        // An entry's "\\item" and its label's brackets stand outside the
        // marks, which take the words between.
        for (auto k = from; k < to;) {
            if (where[k].entry) {
                ++k;
                continue;
            }
            auto end = k;
            while (end < to && !where[end].entry) ++end;
            if (!add_mark(k, end)) {
                // What cannot be marked where it stands (a formula's
                // change in a display, a command) takes its entry, the
                // innermost that holds it; elsewhere the block is marked whole.
                // Before the first entry stands the list's begin with its
                // options, which print nothing: the caller notes them.
                if (!entries.empty() && end <= entries.front().first && entry_marks) {
                    k = end;
                    continue;
                }
                if (entries.empty()) return std::nullopt;
                const auto* holder = static_cast<const std::pair<std::size_t, std::size_t>*>(nullptr);
                for (const auto& en : entries) {
                    if (en.first <= k && end <= en.second) holder = &en;
                }
                if (!holder) return std::nullopt;
                entry_marks->emplace_back(new_toks[holder->first].start, new_toks[holder->second - 1].end);
            }
            k = end;
        }
    }
    if (entry_marks && !entry_marks->empty()) {
        // An entry taken whole holds every mark inside it, and the entries it holds.
        auto& whole = *entry_marks;
        std::sort(whole.begin(), whole.end(), [](const auto& x, const auto& y) {
            return x.first != y.first ? x.first < y.first : x.second > y.second;
        });
        std::vector<std::pair<std::size_t, std::size_t>> outer;
        for (const auto& w : whole) {
            if (outer.empty() || w.first >= outer.back().second) outer.push_back(w);
        }
        whole = std::move(outer);
        std::erase_if(marks, [&](const auto& m) {
            return std::any_of(whole.begin(), whole.end(), [&](const auto& w) { return m.first < w.second && w.first < m.second; });
        });
    }
    return marks;
}

}  // namespace quarn::worddiff
