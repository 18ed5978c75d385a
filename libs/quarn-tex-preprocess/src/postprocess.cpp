/*
 * Turns placeholder text back into LaTeX and tidies it. postprocess_markup runs three steps in a
 * fixed order: restore_blocks puts the stored blocks back, restore_escaped_symbols turns aliases
 * into symbols, and the bracket pass removes change marks from bracket groups. When engine markers
 * are given, the first step wraps restored blocks in them, which lets the later steps pass over
 * verbatim text; without them restored text is treated like any other. The markers around blocks
 * are still in the result, and EngineMarkers::strip takes them out.
 */
#include "quarn_tex_preprocess/postprocess.hpp"

#include "quarn_tex_model/text.hpp"

#include "quarn_common/unicode.hpp"


#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quarn::tex_preprocess {

using namespace quarn::tex_model;

namespace {

constexpr std::string_view kDelCmd = "%DIFDELCMD < ";
// Each add spelling has the same length as its delete counterpart, and latexdiff_block relies on
// it: it advances by the size of the add form whichever of the two it matched.
constexpr std::string_view kAddBegin = "\\DIFaddbegin ";
constexpr std::string_view kDelBegin = "\\DIFdelbegin ";
constexpr std::string_view kAddGroup = "\\DIFadd{";
constexpr std::string_view kDelGroup = "\\DIFdel{";
constexpr std::string_view kAddEnd = "\\DIFaddend";
constexpr std::string_view kDelEnd = "\\DIFdelend";
constexpr std::string_view kRedText = "\\textcolor{red}{";

// Alias groups nested deeper than this are copied as written.
constexpr int kMaxAliasDepth = 200;

bool at(std::string_view text, std::size_t i, std::string_view s) {
    return i <= text.size() && text.substr(i).starts_with(s);
}

// The index behind the end marker that closes the block opened at `pos`
// (a marker of `begin` kind), or the text's end.
std::size_t skip_block(std::string_view text, std::size_t pos, const EngineMarkers& m, char end_kind) {
    const std::string end = m.marker(end_kind);
    const auto e = text.find(end, pos + m.lead.size() + 1);
    return e == std::string_view::npos ? text.size() : e + end.size();
}

// Appends stored blocks to an output string in place of their placeholders. The methods that try a
// match return the number of input bytes used up, or 0 with nothing appended, so a caller can try
// one after another. The tables and markers are not owned and must outlive the object; null
// markers mean that blocks go in unwrapped.
class BlockRestorer {
public:
    BlockRestorer(const PlaceholderTable& verbatim, const PlaceholderTable& math, const EngineMarkers* markers)
        : verbatim_(verbatim), math_(math), markers_(markers) {}

    // A verbatim block as it goes into the text.
    void put_verbatim(std::string& out, std::string_view block) const {
        if (markers_) out += markers_->marker(EngineMarkers::kVerbatimBegin);
        out += block;
        if (markers_) out += markers_->marker(EngineMarkers::kVerbatimEnd);
    }

    // A mathematics block; the verbatim placeholders inside it (a "\verb" in
    // an equation) come back as well.
    void put_math(std::string& out, std::string_view block) const {
        if (markers_) out += markers_->marker(EngineMarkers::kMathBegin);
        // The false leaves mathematics placeholders inside the block as they are, so a block
        // cannot lead back to itself and the nesting stops at verbatim.
        put_text(out, block, false);
        if (markers_) out += markers_->marker(EngineMarkers::kMathEnd);
    }

    // A text with its verbatim placeholders put back, and with `math` its
    // mathematics placeholders as well.
    void put_text(std::string& out, std::string_view text, bool math) const {
        for (std::size_t i = 0; i < text.size();) {
            const auto bs = text.find('\\', i);
            if (bs == std::string_view::npos) {
                out += text.substr(i);
                break;
            }
            out += text.substr(i, bs - i);
            if (const auto used = math ? put_placeholder(out, text, bs, text.size(), true)
                                       : put_verbatim_placeholder(out, text, bs, text.size())) {
                i = bs + used;
            } else {
                // Only this backslash is passed, so in "\\" the second one is tested as a possible
                // start too.
                out.push_back('\\');
                i = bs + 1;
            }
        }
    }

    // A verbatim placeholder at i: appended, and the bytes consumed.
    std::size_t put_verbatim_placeholder(std::string& out, std::string_view text, std::size_t i, std::size_t limit) const {
        const auto hit = parse_placeholder(text, i, limit, kVerbPrefix, verbatim_);
        if (!hit) return 0;
        put_verbatim(out, hit->block);
        return hit->length;
    }

    // A placeholder at i (verbatim first, then mathematics): appended, and the
    // bytes consumed.
    std::size_t put_placeholder(std::string& out, std::string_view text, std::size_t i, std::size_t limit,
                                bool verbatim_first) const {
        auto verb = [&] { return put_verbatim_placeholder(out, text, i, limit); };
        auto math = [&]() -> std::size_t {
            const auto hit = parse_placeholder(text, i, limit, kMathPrefix, math_);
            if (!hit) return 0;
            put_math(out, hit->block);
            return hit->length;
        };
        if (verbatim_first) {
            if (const auto n = verb()) return n;
            return math();
        }
        if (const auto n = math()) return n;
        return verb();
    }

    // Rule 1: "%DIFDELCMD < " and a placeholder: every line of the block
    // becomes a commented-out deleted line.
    std::size_t deleted_block_lines(std::string& out, std::string_view text, std::size_t k) const {
        const auto p = k + kDelCmd.size();
        std::optional<PlaceholderHit> hit = parse_placeholder(text, p, text.size(), kMathPrefix, math_);
        if (!hit) hit = parse_placeholder(text, p, text.size(), kVerbPrefix, verbatim_);
        if (!hit) return 0;
        std::string lines;
        const auto block = hit->block;
        std::size_t s = 0;
        bool first = true;
        // A line feed at the very end adds no empty last line: "a\nb\n" gives two commented lines
        // with one line feed between them and none behind. An empty block gives no lines, yet its
        // placeholder is still consumed.
        while (s < block.size()) {
            auto e = block.find('\n', s);
            const bool last = e == std::string_view::npos;
            if (last) e = block.size();
            auto line = block.substr(s, e - s);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!first) lines.push_back('\n');
            lines += kDelCmd;
            lines += line;
            first = false;
            s = last ? block.size() : e + 1;
        }
        put_verbatim(out, lines);  // a comment: nothing later looks inside it
        return kDelCmd.size() + hit->length;
    }

    // Rule 2: a latexdiff block "\DIFaddbegin \DIFadd{...}" closed by an end
    // command behind its group.
    std::size_t latexdiff_block(std::string& out, std::string_view text, std::size_t k) const {
        // The begin command decides the kind of the whole result. A group of the other kind is
        // accepted and written out to match, so "\DIFaddbegin \DIFdel{x} \DIFaddend" becomes
        // "\DIFaddbegin \DIFadd{x} \DIFaddend".
        const bool add = at(text, k, kAddBegin);
        if (!add && !at(text, k, kDelBegin)) return 0;
        std::size_t j = k + kAddBegin.size();
        while (j < text.size()) {
            const auto c = decode_utf8_at(text, j);
            if (!is_white_space(c.cp)) break;
            j += c.len;
        }
        if (!at(text, j, kAddGroup) && !at(text, j, kDelGroup)) return 0;
        const std::size_t open = j + kAddGroup.size() - 1;
        if (open + 1 >= text.size()) return 0;
        std::size_t depth = 0, close = std::string_view::npos;
        for (std::size_t q = open; q < text.size(); ++q) {
            if (text[q] == '{') {
                ++depth;
            } else if (text[q] == '}' && --depth == 0) {
                close = q;
                break;
            }
        }
        if (close == std::string_view::npos) return 0;
        // The end command must follow the group; without one the begin
        // command is ordinary text.
        const auto e1 = text.find(kAddEnd, close + 1);
        const auto e2 = text.find(kDelEnd, close + 1);
        // npos is the largest value, so min gives the nearer end command or the only one present,
        // and npos just when both are missing. Either kind closes the block.
        const auto end = std::min(e1, e2);
        if (end == std::string_view::npos) return 0;
        out += add ? kAddBegin : kDelBegin;
        out += add ? "\\DIFadd{" : "\\DIFdel{";
        const auto content = text.substr(open + 1, close - open - 1);
        // Placeholders in the group are put back here, because restore_blocks resumes behind the
        // whole block.
        for (std::size_t q = 0; q < content.size();) {
            if (content[q] == '\\') {
                if (const auto n = put_placeholder(out, content, q, content.size(), true)) {
                    q += n;
                    continue;
                }
            }
            out.push_back(content[q]);
            ++q;
        }
        out += add ? "} \\DIFaddend" : "} \\DIFdelend";
        return end + kAddEnd.size() - k;
    }

private:
    const PlaceholderTable& verbatim_;
    const PlaceholderTable& math_;
    const EngineMarkers* markers_;
};

// Walks the text once, stopping at backslashes and percent signs, where the rules try to consume
// bytes. Restored text goes straight to the output and is not read again by this loop, so a
// verbatim block that happens to contain something like a placeholder stays as it was.
std::string restore_blocks(std::string_view text, const PlaceholderTable& verbatim, const PlaceholderTable& math,
                           const EngineMarkers* markers) {
    const BlockRestorer r(verbatim, math, markers);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t k = 0;
    while (k < text.size()) {
        static constexpr ByteSet kStops{"\\%"};
        const auto next = kStops.find_in(text, k);
        if (next == std::string_view::npos) {
            out += text.substr(k);
            break;
        }
        out += text.substr(k, next - k);
        k = next;
        std::size_t used = 0;
        if (text[k] == '%') {
            // Any other percent sign is copied as one byte and the scan goes on behind it, so a
            // placeholder in an ordinary comment is restored too.
            if (at(text, k, kDelCmd)) used = r.deleted_block_lines(out, text, k);
        } else {
            used = r.latexdiff_block(out, text, k);
            if (!used) used = r.put_placeholder(out, text, k, text.size(), true);
        }
        if (used) {
            k += used;
        } else {
            out.push_back(text[k]);
            ++k;
        }
    }
    return out;
}

struct Alias {
    std::string_view name;
    std::string_view replacement;
};
constexpr std::array<Alias, 5> kPlainAliases = {{{"\\QLEFTBRACE", "\\{"},
                                                 {"\\QRIGHTBRACE", "\\}"},
                                                 {"\\DOLLAR", "\\$"},
                                                 {"\\PERCENTAGE", "\\%"},
                                                 {"\\AMPERSAND", "\\&"}}};
struct GroupAlias {
    std::string_view name;  // through its "{"
    std::string_view before;
    std::string_view after;
};
// Because the name includes its brace, "\SUBSCRIPT{" cannot match the start of "\SUBSCRIPTNB{" and
// the order of entries is free. "\SUBSCRIPT{i}" gives "_{i}", and "\SUBSCRIPTNB{i}" gives "_i".
constexpr std::array<GroupAlias, 4> kGroupAliases = {{{"\\SUBSCRIPT{", "_{", "}"},
                                                      {"\\SUBSCRIPTNB{", "_", ""},
                                                      {"\\SUPERSCRIPT{", "^{", "}"},
                                                      {"\\SUPERSCRIPTNB{", "^", ""}}};

// Appends text to out with its aliases replaced, calling itself for the content of a group alias,
// so "\SUPERSCRIPT{\SUBSCRIPTNB{i}}" comes out as "^{_i}". depth starts at 0 and counts those
// calls, which bounds the recursion on deeply nested input.
void convert_aliases(std::string_view text, const EngineMarkers* markers, int depth, std::string& out) {
    const char lead = markers ? markers->lead.front() : '\\';
    ByteSet stops("\\");
    stops.add(lead);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto next = stops.find_in(text, i);
        if (next == std::string_view::npos) {
            out += text.substr(i);
            return;
        }
        out += text.substr(i, next - i);
        i = next;
        // The block is copied together with its markers, because the bracket pass needs them to
        // skip it as well.
        if (markers && markers->kind_at(text, i) == EngineMarkers::kVerbatimBegin) {
            const auto e = skip_block(text, i, *markers, EngineMarkers::kVerbatimEnd);
            out += text.substr(i, e - i);
            i = e;
            continue;
        }
        // The first byte of some other marker, such as one around mathematics. It is copied alone
        // and the scan goes on behind it, so aliases inside a formula are still converted.
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        bool done = false;
        for (const auto& a : kPlainAliases) {
            if (at(text, i, a.name)) {
                out += a.replacement;
                i += a.name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        for (const auto& g : kGroupAliases) {
            if (!at(text, i, g.name)) continue;
            // The group is measured before its content is converted. A "\QLEFTBRACE" inside does
            // not count as a brace, since it turns into "\{" only in the recursive call.
            const auto group = read_brace_group(text, i + g.name.size() - 1);
            if (!group) break;  // the backslash is copied below
            out += g.before;
            if (depth < kMaxAliasDepth) {
                convert_aliases(group->content, markers, depth + 1, out);
            } else {
                out += group->content;
            }
            out += g.after;
            i = group->next;
            done = true;
            break;
        }
        if (done) continue;
        // A letter behind the name means a longer command: "\PARTIAL" stays, whereas "\PAR 2"
        // becomes two line feeds and " 2". Letters outside ASCII count as well, and at the end of
        // the text the name is complete.
        if (at(text, i, "\\PAR")) {
            const auto after = i + 4;
            bool letter = false;
            if (after < text.size()) {
                const auto c = decode_utf8_at(text, after);
                letter = quarn::unicode::is_alphabetic(c.cp);
            }
            if (!letter) {
                out += "\n\n";
                i = after;
                continue;
            }
        }
        out.push_back('\\');
        ++i;
    }
}

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// An odd run of backslashes directly before `pos`.
bool escaped(std::string_view text, std::size_t pos) {
    // For the bracket in "\[" the run is 1 and the answer true; in "\\[" it is 2, the backslashes
    // pair up and the bracket stands free.
    std::size_t run = 0;
    while (pos > run && text[pos - run - 1] == '\\') ++run;
    return run % 2 == 1;
}

// A line feed at `pos` that ends a line followed by a blank one.
bool blank_line_after(std::string_view text, std::size_t pos) {
    std::size_t q = pos + 1;
    while (q < text.size() && (is_blank_or_tab(text[q]) || text[q] == '\r')) ++q;
    // Trailing blanks at the end of the text, with no further line feed, do not make a blank line.
    return q < text.size() && text[q] == '\n';
}

// The "]" closing the "[" at `open`, or npos.
std::size_t closing_bracket(std::string_view text, std::size_t open) {
    // The count starts at 1 for the "[" at open. Brackets within braces are not counted, so in
    // "[a{]}b]" the last one is the match.
    std::size_t bracket = 1, brace = 0;
    for (std::size_t j = open + 1; j < text.size(); ++j) {
        const char c = text[j];
        switch (c) {
            case '\\': ++j; break;
            case '\n':
                // A group may not span a paragraph break; the caller then copies the "[" as plain
                // text.
                if (blank_line_after(text, j)) return std::string_view::npos;
                break;
            case '{': ++brace; break;
            case '}':
                if (brace > 0) --brace;
                break;
            case '[':
                if (brace == 0) ++bracket;
                break;
            case ']':
                if (brace == 0 && --bracket == 0) return j;
                break;
            default: break;
        }
    }
    return std::string_view::npos;
}

void remove_all(std::string& s, std::string_view what) {
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
}

// Engine marks that open and close inside the content lose their markers.
std::string drop_whole_marks(std::string_view content, const EngineMarkers& m) {
    // A mark loses its markers only when its closing one lies in the content too. One that reaches
    // beyond the bracket keeps its marker, so that its partner outside is not left alone.
    std::string out;
    std::size_t i = 0;
    while (i < content.size()) {
        const auto p = content.find(m.lead, i);
        if (p == std::string_view::npos) break;
        const char kind = m.kind_at(content, p);
        if (kind == EngineMarkers::kOpenText || kind == EngineMarkers::kOpenGroup) {
            const auto close = content.find(m.marker(EngineMarkers::kClose), p);
            if (close != std::string_view::npos) {
                out += content.substr(i, p - i);
                out += content.substr(p + m.lead.size() + 1, close - p - m.lead.size() - 1);
                i = close + m.lead.size() + 1;
                continue;
            }
        }
        // kind is 0 when the lead is the last thing in the content; there is no kind byte to step
        // over then, and step stays within bounds.
        const auto step = p + m.lead.size() + (kind ? 1 : 0);
        out += content.substr(i, step - i);
        i = step;
    }
    out += content.substr(i);
    return out;
}

// Cleans the content of one bracket group in the mode without markers. For example " \DIFaddbegin
// \DIFadd{a}  b \DIFaddend " first loses the begin and end commands, then the \DIFadd group is
// replaced by what it holds, the blank run shrinks to one space and the ends are trimmed, which
// leaves "a b".
std::string tidy_group_content(std::string_view content) {
    std::string s(content);
    // Each spelling with a trailing blank comes before the bare one, so that the blank goes along
    // with the command.
    for (const auto w : {"\\DIFaddbegin ", "\\DIFaddbegin", "\\DIFaddend ", "\\DIFaddend", "\\DIFdelbegin ",
                         "\\DIFdelbegin", "\\DIFdelend ", "\\DIFdelend"}) {
        remove_all(s, w);
    }
    s = unwrap_command(s, kAddGroup);
    s = unwrap_command(s, kDelGroup);
    s = unwrap_command(s, kRedText);
    std::string collapsed;
    collapsed.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (is_blank_or_tab(s[i]) && escaped(s, i)) {
            collapsed.push_back(s[i]);  // a control space, as written
        } else if (is_blank_or_tab(s[i])) {
            while (i + 1 < s.size() && is_blank_or_tab(s[i + 1])) ++i;
            collapsed.push_back(' ');
        } else {
            collapsed.push_back(s[i]);
        }
    }
    const auto trimmed = trim_white_space(collapsed);
    const auto end = static_cast<std::size_t>(trimmed.data() - collapsed.data()) + trimmed.size();
    if (end < collapsed.size() && ends_in_escape(trimmed)) {
        return std::string(trimmed) + collapsed.substr(end, decode_utf8_at(collapsed, end).len);
    }
    return std::string(trimmed);
}

// The engine's bracket pass (see clean_bracket_groups).
class ArgumentMarks {
public:
    ArgumentMarks(std::string_view text, const EngineMarkers& markers, const CancelCheck* cancelled)
        : t_(text), m_(markers), cancelled_(cancelled) {}

    // The text with the marks removed; none when no argument holds one (or
    // when cancelled), so the text stays as it is.
    std::optional<std::string> changed() {
        const auto groups = arguments(closed_groups());
        // closed_groups gives an empty list when cancelled, and a cancel may also come while the
        // groups are being checked, so it is asked once more before anything is written.
        if (cancelled_ && (*cancelled_)()) return std::nullopt;
        const std::string open_text = m_.marker(EngineMarkers::kOpenText);
        const std::string open_group = m_.marker(EngineMarkers::kOpenGroup);
        std::optional<std::string> out;
        std::size_t cursor = 0;
        // The groups are in text order and do not overlap, which lets one cursor copy everything
        // between them unchanged.
        for (const auto& [open, close] : groups) {
            const auto content = t_.substr(open + 1, close - open - 1);
            if (content.find(open_text) == std::string_view::npos && content.find(open_group) == std::string_view::npos) {
                continue;
            }
            if (!out) {
                out.emplace();
                out->reserve(t_.size());
            }
            *out += t_.substr(cursor, open + 1 - cursor);
            *out += drop_whole_marks(content, m_);
            cursor = close;
        }
        if (out) *out += t_.substr(cursor);
        return out;
    }

private:
    // An open brace or bracket on the stack of closed_groups. The epoch is read for brackets only;
    // braces are pushed with 0.
    struct Frame {
        bool bracket;
        std::size_t pos;
        std::uint64_t epoch;  // brackets opened before the last failure point are dead
    };

    // Every bracket pair, by a stack of open braces and brackets: "]" closes
    // the innermost open bracket when no brace was opened after it; "}" closes
    // its brace and every bracket opened after it; a blank line, a verbatim
    // block or a "}" that closes nothing opened in the text kills every open
    // bracket.
    std::vector<std::pair<std::size_t, std::size_t>> closed_groups() const {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        std::vector<Frame> stack;
        std::size_t braces = 0;
        // Raising epoch kills every open bracket at once without walking the stack: a bracket can
        // close only while the epoch stored with it is the current one.
        std::uint64_t epoch = 0;
        std::size_t next_poll = 0;
        std::array<bool, 256> interesting{};
        for (const char c : {'\\', '\n', '{', '}', '[', ']', m_.lead.front()}) interesting[static_cast<unsigned char>(c)] = true;
        for (std::size_t i = 0; i < t_.size();) {
            // Asks at most once per 65536 bytes, so that polling costs little on long texts.
            if (cancelled_ && i >= next_poll) {
                if ((*cancelled_)()) return {};
                next_poll = i + 65536;
            }
            if (!interesting[static_cast<unsigned char>(t_[i])]) {
                ++i;
                continue;
            }
            if (const char k = m_.kind_at(t_, i)) {
                if (k == EngineMarkers::kVerbatimBegin) {
                    ++epoch;
                    i = skip_block(t_, i, m_, EngineMarkers::kVerbatimEnd);
                } else {
                    i += m_.lead.size() + 1;
                }
                continue;
            }
            switch (t_[i]) {
                case '\\':
                    // When a marker stands right behind the backslash, only the backslash is
                    // passed, so that the next round sees the marker whole and can skip a verbatim
                    // block.
                    if (i + 1 < t_.size() && !m_.kind_at(t_, i + 1)) ++i;  // the escaped character
                    break;
                case '\n':
                    if (blank_line_after(t_, i)) ++epoch;
                    break;
                case '{':
                    stack.push_back({false, i, 0});
                    ++braces;
                    break;
                case '}':
                    // braces is the number of brace frames on the stack. Above 0 it guarantees
                    // that the loop below, which drops brackets opened inside the brace, meets a
                    // brace before the stack runs empty.
                    if (braces == 0) {
                        ++epoch;
                        break;
                    }
                    while (stack.back().bracket) stack.pop_back();
                    stack.pop_back();
                    --braces;
                    break;
                case '[': stack.push_back({true, i, epoch}); break;
                case ']':
                    // A dead bracket stays on the stack, and a "]" that meets it closes nothing.
                    // Bracket epochs never fall towards the top, so when the topmost bracket is
                    // dead, those below it are dead as well.
                    if (!stack.empty() && stack.back().bracket && stack.back().epoch == epoch) {
                        pairs.emplace_back(stack.back().pos, i);
                        stack.pop_back();
                    }
                    break;
                default: break;
            }
            ++i;
        }
        return pairs;
    }

    // The outermost groups that open an optional argument, in text order.
    std::vector<std::pair<std::size_t, std::size_t>> arguments(std::vector<std::pair<std::size_t, std::size_t>> pairs) const {
        std::sort(pairs.begin(), pairs.end());
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const auto& p : pairs) {
            // Only an accepted group hides the pairs inside it. With "[a \cmd[b] c]" as the whole
            // text, the outer pair opens no argument, so the inner one is still tested and
            // accepted.
            if (!out.empty() && p.first < out.back().second) continue;
            if (argument_at(p.first) && !crosses_math(p.first, p.second)) out.push_back(p);
        }
        return out;
    }

    // Whether a formula begins or ends between the brackets: in "$t \\in [0,
    // T)$ and $s \\in (0, 1]$" the brackets are two intervals in two
    // formulas, no argument. Dollar signs count from the paragraph's start.
    bool crosses_math(std::size_t open, std::size_t close) const {
        // The text is scanned once, on the first call, and the sorted positions serve all later
        // brackets. This fills mutable members from a const method, so one object must not be
        // shared between threads.
        if (!math_scanned_) {
            math_scanned_ = true;
            for (std::size_t i = 0; i < t_.size(); ++i) {
                if (const char k = m_.kind_at(t_, i)) {
                    if (k == EngineMarkers::kVerbatimBegin) {
                        i = skip_block(t_, i, m_, EngineMarkers::kVerbatimEnd) - 1;
                    } else {
                        i += m_.lead.size();
                    }
                } else if (t_[i] == '\\') {
                    // The step past the next byte also keeps an escaped "\$" out of the list.
                    if (i + 1 < t_.size() && (t_[i + 1] == '(' || t_[i + 1] == ')')) dollars_.push_back(i);
                    ++i;
                } else if (t_[i] == '$') {
                    if (i + 1 < t_.size() && t_[i + 1] == '$') ++i;  // display mathematics counts once
                    dollars_.push_back(i);
                } else if (t_[i] == '\n' && blank_line_after(t_, i)) {
                    paragraphs_.push_back(i);
                }
            }
        }
        auto count_before = [&](std::size_t pos) {
            return static_cast<std::size_t>(std::lower_bound(dollars_.begin(), dollars_.end(), pos) - dollars_.begin());
        };
        // In the first example above, two delimiters lie between the brackets and one before the
        // "[": the count inside is even, but the bracket opens within a formula, so the pair
        // crosses. For "[a $x$ b]" in plain text the counts are two and zero, and the pair stands.
        const auto inside = count_before(close) - count_before(open);
        // With no delimiter between them both brackets are on the same side, even within a
        // formula, as in "$\sqrt[3]{x}$".
        if (inside == 0) return false;
        if (inside % 2 != 0) return true;
        // Counting from the last blank line before the bracket limits the effect of an unpaired
        // dollar sign to its own paragraph.
        const auto par = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), open);
        const auto from = par == paragraphs_.begin() ? 0 : *std::prev(par);
        return (count_before(open) - count_before(from)) % 2 != 0;  // the bracket opens inside a formula
    }

    // Whether the "[" at `open` follows what takes an optional argument: a
    // command name or a "*" behind one, or the control symbol "\\", with
    // blanks and one line break allowed between; or, directly, the "}" or
    // "]" of an argument before it.
    bool argument_at(std::size_t open) const {
        std::size_t p = open;
        bool spaced = false, line_break = false;
        while (p > 0) {
            const char c = t_[p - 1];
            // A second line feed stops the walk back, so a blank line between a command and the
            // bracket means no argument.
            if (c == ' ' || c == '\t' || c == '\r' || (c == '\n' && !line_break)) {
                spaced = true;
                line_break = line_break || c == '\n';
                --p;
            } else if (p > m_.lead.size() && t_[p - 1 - m_.lead.size()] == m_.lead.front() &&
                       t_.compare(p - 1 - m_.lead.size(), m_.lead.size(), m_.lead) == 0) {
                p -= m_.lead.size() + 1;  // an engine marker
            } else {
                break;
            }
        }
        if (p == 0) return false;
        const char c = t_[p - 1];
        // Behind a closed argument the bracket must follow directly: "\cmd{a}[b]" qualifies,
        // "\cmd{a} [b]" does not, and neither does a bracket behind an escaped "\}".
        if (c == '}' || c == ']') return !spaced && !escaped(t_, p - 1);
        // Steps over the star in "\section*[" or "\\*[", and what stands before it is judged as if
        // the star were not there.
        if (c == '*') --p;
        std::size_t q = p;
        while (q > 0 && (is_ascii_letter(t_[q - 1]) || t_[q - 1] == '@')) --q;
        // The backslash before the name must not be escaped: in "\\foo[1]" the two backslashes are
        // a line break and foo is text.
        if (q < p) return q > 0 && t_[q - 1] == '\\' && !escaped(t_, q - 1);
        // "\\": the last of an even run of backslashes.
        return p >= 2 && t_[p - 1] == '\\' && escaped(t_, p - 1);
    }

    std::string_view t_;
    const EngineMarkers& m_;
    const CancelCheck* cancelled_;
    mutable bool math_scanned_ = false;
    mutable std::vector<std::size_t> dollars_;     // formula delimiters ("$", "$$", "\\(", "\\)")
    mutable std::vector<std::size_t> paragraphs_;  // line feeds before a blank line
};

}  // namespace

char EngineMarkers::kind_at(std::string_view text, std::size_t pos) const {
    // (The first byte decides almost always: the lead occurs nowhere else.)
    if (lead.empty() || pos + lead.size() >= text.size() || text[pos] != lead.front() ||
        text.compare(pos, lead.size(), lead) != 0) {
        // This also covers a lead at the very end with no kind byte behind it, so after a nonzero
        // answer a caller can step lead.size() + 1 bytes without leaving the text.
        return 0;
    }
    return text[pos + lead.size()];
}

// Drops each lead together with the kind byte behind it, whatever that byte is. Expects a lead of
// at least one byte, as make_engine_markers gives.
std::string EngineMarkers::strip(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (auto p = text.find(lead); p != std::string_view::npos; p = text.find(lead, i)) {
        out += text.substr(i, p - i);
        i = std::min(text.size(), p + lead.size() + 1);
    }
    out += text.substr(i);
    return out;
}

EngineMarkers make_engine_markers(std::string_view document) {
    // Control bytes no LaTeX source needs; one of them is almost always absent.
    static constexpr std::string_view kCandidates = "\x1A\x1C\x1D\x1E\x1F\x01\x02\x03\x04\x05\x06\x07\x0E\x0F\x10"
                                                    "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1B\x08";
    for (const char c : kCandidates) {
        if (document.find(c) == std::string_view::npos) return {std::string(1, c)};
    }
    // With every candidate taken, a longer lead is grown two bytes at a time, which ends at the
    // latest when it is longer than the document. Its first byte does occur in the text, so
    // kind_at has to compare the whole lead.
    std::string lead = "\x1A\x1C";
    while (document.find(lead) != std::string_view::npos) lead += "\x1D\x1E";
    return {lead};
}

// Reads the form that placeholder_text writes: prefix, decimal digits, optional spaces and "}".
// Anything else, a number too large for 64 bits or one the table lacks gives none, and the callers
// here then leave the text as it stands.
std::optional<PlaceholderHit> parse_placeholder(std::string_view text, std::size_t index, std::size_t limit,
                                                std::string_view prefix, const PlaceholderTable& table) {
    limit = std::min(limit, text.size());
    // index is compared with limit before the subtraction, which could wrap around otherwise.
    if (index > limit || limit - index < prefix.size() || text.compare(index, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::size_t p = index + prefix.size();
    std::uint64_t number = 0;
    const std::size_t digits_start = p;
    while (p < limit && is_ascii_digit(text[p])) {
        const auto d = static_cast<std::uint64_t>(text[p] - '0');
        // Tests for overflow before it happens. After 1844674407370955161 a digit 5 gives exactly
        // the largest 64-bit value and passes; with 6 the bound drops to 1844674407370955160 and
        // the number is refused.
        if (number > (UINT64_MAX - d) / 10) return std::nullopt;
        number = number * 10 + d;
        ++p;
    }
    if (p == digits_start) return std::nullopt;
    while (p < limit && text[p] == ' ') ++p;
    if (p >= limit || text[p] != '}') return std::nullopt;
    const auto it = table.find(number);
    if (it == table.end()) return std::nullopt;
    return PlaceholderHit{it->second, p + 1 - index};
}

// The content excludes the outer braces, and next is the index behind the closing one. depth is 1
// after the first step and the function returns as soon as it reaches 0, so it cannot wrap around.
std::optional<BraceGroup> read_brace_group(std::string_view text, std::size_t index) {
    if (index >= text.size() || text[index] != '{') return std::nullopt;
    std::size_t depth = 0;
    for (std::size_t q = index; q < text.size(); ++q) {
        if (text[q] == '{') {
            ++depth;
        } else if (text[q] == '}' && --depth == 0) {
            return BraceGroup{text.substr(index + 1, q - index - 1), q + 1};
        }
    }
    return std::nullopt;
}

// wrapper must end in its "{", since the group is read from its last byte. Nested uses come off
// one after another: "\DIFadd{a \DIFadd{b}}" becomes "a \DIFadd{b}" and then "a b". A wrapper with
// no closing brace ends the work.
std::string unwrap_command(std::string_view text, std::string_view wrapper) {
    std::string s(text);
    std::size_t from = 0;
    for (;;) {
        const auto p = s.find(wrapper, from);
        if (p == std::string::npos) return s;
        const auto group = read_brace_group(s, p + wrapper.size() - 1);
        if (!group) return s;
        // A copy, because the group points into s, which the replace changes.
        const std::string content(group->content);
        s.replace(p, group->next - p, content);
        // Unwrapping can only create a new wrapper that ends inside the
        // replaced stretch; restart just before it.
        from = p >= wrapper.size() ? p - wrapper.size() + 1 : 0;
    }
}

// Puts blocks back without markers; the latexdiff and "%DIFDELCMD < " rules of restore_blocks do
// not apply here.
std::string restore_placeholders(std::string_view text, const PlaceholderTable& verbatim, const PlaceholderTable& math) {
    std::string out;
    out.reserve(text.size());
    BlockRestorer(verbatim, math, nullptr).put_text(out, text, true);
    return out;
}

std::string restore_escaped_symbols(std::string_view text, const EngineMarkers* markers) {
    std::string out;
    out.reserve(text.size());
    convert_aliases(text, markers, 0, out);
    // A final stand-alone STOP goes, with the white space before it.
    const std::size_t end = out.size() - trailing_white_space(out);
    // In "text \nSTOP\n" the word goes with the blank and line feed before it, while the line feed
    // behind it stays, so the result is "text\n". "NONSTOP" is left alone, as no white space
    // stands before the S.
    if (end >= 4 && std::string_view(out).substr(end - 4, 4) == "STOP") {
        const std::size_t s = end - 4;
        if (s == 0 || std::string_view("\t\n\f\r ").find(out[s - 1]) != std::string_view::npos) {
            const std::size_t b = s - trailing_white_space(std::string_view(out).substr(0, s));
            out.erase(b, end - b);
        }
    }
    return out;
}

// Has two modes. With markers, only marks inside optional arguments lose their markers, and a
// cancelled run returns the text unchanged. Without them, a "[" that finds its "]" has the whole
// content between them tidied, whether it is an argument or not, and cancelled is not consulted.
std::string clean_bracket_groups(std::string_view text, const EngineMarkers* markers, const CancelCheck* cancelled) {
    if (markers) {
        auto changed = ArgumentMarks(text, *markers, cancelled).changed();
        return changed ? std::move(*changed) : std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto next = text.find('[', i);
        if (next == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, next - i);
        i = next;
        // A "[" behind an odd run of backslashes belongs to "\[" and opens no group; in "\\[2pt]"
        // the run is even and the group is tidied.
        const auto close = escaped(text, i) ? std::string_view::npos : closing_bracket(text, i);
        if (close == std::string_view::npos) {
            out.push_back('[');
            ++i;
            continue;
        }
        out.push_back('[');
        out += tidy_group_content(text.substr(i + 1, close - i - 1));
        out.push_back(']');
        i = close + 1;
    }
    return out;
}

// The blocks must be back before the symbols step, or aliases inside restored mathematics would
// stay, and the markers written around them tell the later steps what to pass over. A cancelled
// bracket pass returns the result of the second step with its marks still in place, just as when
// no argument holds one.
std::string postprocess_markup(std::string_view text, const PlaceholderTable& verbatim, const PlaceholderTable& math,
                               const EngineMarkers* markers, const CancelCheck* cancelled) {
    auto symbols = restore_escaped_symbols(restore_blocks(text, verbatim, math, markers), markers);
    if (!markers) return clean_bracket_groups(symbols, markers, cancelled);
    // ArgumentMarks keeps a view of symbols, so the string must stay unchanged until changed()
    // returns.
    auto changed = ArgumentMarks(symbols, *markers, cancelled).changed();
    return changed ? std::move(*changed) : symbols;
}

}  // namespace quarn::tex_preprocess
