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

// Environments whose content is text or table cells.
constexpr std::array<std::string_view, 21> kTextEnvironments = {
    "figure", "figure*", "table", "table*", "subfigure", "subtable", "plate", "plate*", "tabular", "tabular*",
    "tabularx", "tabulary", "longtable", "center", "flushleft", "flushright", "minipage", "threeparttable",
    "tablenotes", "footnotesize", "small"};

// Where each token stands: in a context a mark may take (`safe`), and inside
// an inline formula. `whole_from`: inside the arguments of a command that a
// mark may hold whole but never inside (a quantity, a citation), standing
// where a mark may: the start of that command, else npos.
struct Place {
    bool safe = false;
    bool math = false;
    std::size_t whole_from = std::string_view::npos;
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
                        safe = safe && std::find(kTextEnvironments.begin(), kTextEnvironments.end(), name) !=
                                           kTextEnvironments.end();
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
                continue;
            case Tok::open_brace:
            case Tok::open_bracket: {
                const bool bracket = tk.kind == Tok::open_bracket;
                bool inner = safe && !bracket;
                if (!command.empty() && !math) {
                    // An argument: text only where a text command takes it.
                    // (A formula is marked whole, whatever its commands.)
                    inner = !bracket && safe && commands.text_argument(command, argument);
                }
                stack.push_back({bracket ? Tok::close_bracket : Tok::close_brace, safe, {}, command,
                                 bracket ? argument : argument + 1, command_start, whole_from});
                out[t] = {false, math, whole_from};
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

}  // namespace

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> float_inner_marks(std::string_view old_source,
                                                                                   std::string_view new_source,
                                                                                   const TextCommands* commands) {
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
    for (const auto& run : diff_sequences(a, b)) {
        if (run.op != EditOp::insert && run.op != EditOp::replace) continue;
        bool math = false;
        // A change inside a command that a mark holds only whole takes the command.
        std::size_t whole_s = std::string_view::npos, whole_e = 0;
        for (std::size_t k = run.new_index; k < run.new_index + run.new_len; ++k) {
            const auto& t = new_toks[k];
            if (!where[k].safe && where[k].whole_from != std::string_view::npos) {
                whole_s = std::min(whole_s, where[k].whole_from);
                whole_e = std::max(whole_e, command_end(new_toks, where[k].whole_from));
                continue;
            }
            if (!where[k].safe) return std::nullopt;
            if (where[k].math) {
                math = true;
                continue;
            }
            if (t.kind != Tok::word && t.kind != Tok::escape) return std::nullopt;
            if (t.kind == Tok::escape && std::string_view("%&$#_,;! ").find(new_source[t.start + 1]) == std::string_view::npos) {
                return std::nullopt;
            }
        }
        auto s = std::min(new_toks[run.new_index].start, whole_s);
        auto e = std::max(new_toks[run.new_index + run.new_len - 1].end, whole_e);
        auto dollars_before = [&](std::size_t pos) {
            return static_cast<std::size_t>(std::lower_bound(dollars.begin(), dollars.end(), pos) - dollars.begin());
        };
        if (math) {
            // From the dollar sign that opens the formula around the start to
            // the one that closes the formula around the end.
            if (const auto n = dollars_before(s); n % 2 == 1) s = dollars[n - 1];
            if (const auto n = dollars_before(e); n % 2 == 1) {
                if (n >= dollars.size()) return std::nullopt;
                e = dollars[n] + 1;
            }
        }
        const auto first = static_cast<std::size_t>(
            std::lower_bound(new_toks.begin(), new_toks.end(), s, [](const Token& t, std::size_t v) { return t.start < v; }) -
            new_toks.begin());
        if (!braces_balance(new_toks, first, e) || (dollars_before(e) - dollars_before(s)) % 2 != 0) {
            return std::nullopt;
        }
        if (!marks.empty() && s < marks.back().second) {
            marks.back().second = std::max(marks.back().second, e);
        } else {
            marks.emplace_back(s, e);
        }
    }
    return marks;
}

}  // namespace quarn::worddiff
