// Pass 1: verbatim environments, "\verb", "\lstinline" and the characters
// declared with \MakeShortVerb.

#include "quarn_tex_model/document.hpp"
#include "quarn_tex_model/next_finder.hpp"
#include "quarn_tex_model/pair_table.hpp"
#include "quarn_tex_model/text.hpp"
#include "quarn_tex_preprocess/groups.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <unordered_map>

namespace quarn::tex_preprocess {

using namespace quarn::tex_model;

namespace {

struct Block {
    std::size_t end;  // just behind the block
};

class VerbatimScanner {
public:
    VerbatimScanner(std::string_view body, PlaceholderTable& table, std::vector<PassBlock>& found,
                    std::string_view short_verbs, const std::vector<std::string>& environments,
                    const std::vector<VerbatimCommand>& commands)
        : body_(body), table_(table), found_(found), commands_(commands), stops_("\\|"), declared_(short_verbs) {
        for (const char c : short_verbs) stops_.add(c);
        for (const auto& name : environments) {
            if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) continue;
            own_names_.push_back(name);
            own_ends_.push_back("\\end{" + name + "}");
        }
        for (const auto& end : own_ends_) own_finders_.emplace_back(body_, end);
    }

    std::string run() {
        out_.reserve(body_.size());
        std::size_t i = 0;
        while (i < body_.size()) {
            const auto bs = stops_.find_in(body_, i);
            if (bs == std::string_view::npos) {
                out_.append(body_.substr(i));
                break;
            }
            out_.append(body_.substr(i, bs - i));
            i = bs;
            if (body_[i] != '\\') {
                const bool declared = declared_.find(body_[i]) != std::string::npos;
                if (!declared && body_[i] != '|') {
                    out_.push_back(body_[i++]);  // a delimiter withdrawn again
                } else if (!declared) {
                    // "|" not declared here may still be made a short-verbatim
                    // character by a class or package that could not be read.
                    const auto run = probable_short_verb_at(i);
                    if (run.verbatim) emit(i, run.end);
                    if (!run.verbatim) out_.append(body_.substr(i, run.end - i));
                    i = run.end;
                } else if (auto block = short_verb_at(i); block) {
                    emit(i, block->end);
                    i = block->end;
                } else {
                    out_.push_back(body_[i++]);
                }
                continue;
            }
            if (const auto decl = short_verb_declaration_at(body_, i); decl) {
                const auto at = declared_.find(decl->delimiter);
                if (decl->declared && at == std::string::npos) {
                    declared_.push_back(decl->delimiter);
                    stops_.add(decl->delimiter);
                }
                if (!decl->declared && at != std::string::npos) declared_.erase(at, 1);
                out_.append(body_.substr(i, decl->end - i));  // its delimiter opens nothing
                i = decl->end;
                continue;
            }
            if (i + 1 < body_.size() && body_[i + 1] != '\\' && stops_.contains(body_[i + 1])) {
                out_.append(body_.substr(i, 2));  // an escaped delimiter, such as \| in mathematics
                i += 2;
                continue;
            }
            if (auto block = environment_at(i); block) {
                emit(i, block->end);
                i = block->end;
            } else if (auto inline_block = inline_at(i); inline_block) {
                emit(i, inline_block->end);
                i = inline_block->end;
            } else if (auto own = own_command_at(i); own) {
                emit(i, own->end);
                i = own->end;
            } else {
                out_.push_back('\\');
                ++i;
            }
        }
        return std::move(out_);
    }

private:
    // fancyvrb's environments and alltt cannot stand in a command argument
    // either: like verbatim, a changed one is marked whole in the group form.
    static constexpr std::array<std::string_view, 12> kNames = {
        "verbatim", "verbatim*", "lstlisting", "Verbatim",   "Verbatim*", "BVerbatim",
        "BVerbatim*", "LVerbatim", "LVerbatim*", "alltt", "minted", "VerbatimOut"};

    // A verbatim environment ends at the first "\end{" with its own name;
    // so do the environments the document defines on top of one.
    std::optional<Block> environment_at(std::size_t i) {
        for (std::size_t n = 0; n < kNames.size(); ++n) {
            if (!begins_environment(body_, i, kNames[n])) continue;
            const auto e = end_finders_[n].find(i + 1);
            if (e == std::string_view::npos) return std::nullopt;
            return Block{e + end_needles_[n].size()};
        }
        for (std::size_t n = 0; n < own_names_.size(); ++n) {
            if (!begins_environment(body_, i, own_names_[n])) continue;
            const auto e = own_finders_[n].find(i + 1);
            if (e == std::string_view::npos) return std::nullopt;
            return Block{e + own_ends_[n].size()};
        }
        return std::nullopt;
    }

    struct BarRun {
        std::size_t end;
        bool verbatim;
    };

    // An undeclared "|" and the next one on its line: verbatim text when what
    // stands between them could not be read as an argument if "|" were a
    // short-verbatim character (it holds a backslash) and taking it whole
    // breaks no group; otherwise ordinary text, the pair taken together as a
    // short-verbatim character would take it. A lone "|" is text.
    BarRun probable_short_verb_at(std::size_t i) {
        const auto block = short_verb_at(i);
        if (!block) return {i + 1, false};
        const auto run = body_.substr(i, block->end - i);
        long depth = 0;
        bool balanced = true;
        for (const char c : run) {
            if (c == '{') ++depth;
            if (c == '}' && --depth < 0) balanced = false;
        }
        balanced = balanced && depth == 0;
        if (!balanced) return {i + 1, false};
        return {block->end, run.find('\\') != std::string_view::npos};
    }

    // Behind the "]" closing options at `d`, or `d` when none open there;
    // npos when they never close.
    std::size_t behind_options_at(std::size_t d) {
        if (d >= body_.size() || body_[d] != '[') return d;
        const auto close = closing_bracket(d);
        return close == std::string_view::npos ? close : close + 1;
    }

    // "\verb", "\lstinline", fancyvrb's "\Verb", minted's "\mintinline" or
    // a URL command with a delimiter at i, with its closing delimiter.
    // Without one the construct is not protected and its characters stay
    // text.
    std::optional<Block> inline_at(std::size_t i) {
        const auto rest = body_.substr(i);
        std::size_t d = 0;  // offset of the opening delimiter
        bool braces = false;  // "{" opens an argument that "}" closes
        const auto word = [&](std::string_view name) {
            return rest.starts_with(name) && (rest.size() == name.size() || !is_ascii_letter(rest[name.size()]));
        };
        if (word("\\lstinline")) {
            braces = true;
            d = behind_options_at(i + 10);  // options come before the delimiter
        } else if (word("\\mintinline")) {
            d = behind_options_at(i + 11);
            const auto language = d < body_.size() && body_[d] == '{' ? body_.find('}', d) : std::string_view::npos;
            if (language == std::string_view::npos) return std::nullopt;
            return delimited_on_line(language + 1);
        } else if (word("\\verb") || word("\\Verb")) {
            d = i + 5;
            if (d < body_.size() && body_[d] == '*') ++d;  // \verb* shows its blanks
            if (rest[1] == 'V') d = behind_options_at(d);
        } else if (word("\\url") || word("\\path") || word("\\nolinkurl")) {
            // Only the delimited form: a braced address is an argument, read
            // where the command stands.
            d = body_.find_first_not_of(" \t", i + (rest[1] == 'u' ? 4 : rest[1] == 'p' ? 5 : 10));
            if (d == std::string_view::npos || body_[d] == '{' || body_[d] == '\\' || body_[d] == '\n' ||
                body_[d] == '%') {
                return std::nullopt;
            }
            return delimited_on_line(d);
        } else {
            return std::nullopt;
        }
        if (d >= body_.size() || is_ascii_letter(body_[d])) return std::nullopt;
        const auto delim = decode_utf8_at(body_, d);
        std::string close = braces && delim.cp == U'{' ? std::string("}") : std::string(body_.substr(d, delim.len));
        auto [it, fresh] = delimiter_finders_.try_emplace(close, body_, std::string_view{});
        if (fresh) it->second = NextFinder(body_, it->first);
        const auto k = it->second.find(d + delim.len);
        if (k == std::string_view::npos) return std::nullopt;
        return Block{k + close.size()};
    }

    // Verbatim text from the delimiter at `d` to its next occurrence on the
    // same line, or within the brace group opening there.
    std::optional<Block> delimited_on_line(std::size_t d) {
        if (d >= body_.size()) return std::nullopt;
        if (body_[d] == '{') {
            // Read verbatim, braces still nest (escapes do not count).
            std::size_t depth = 0;
            for (auto k = d; k < body_.size(); ++k) {
                if (body_[k] == '{') ++depth;
                if (body_[k] == '}' && --depth == 0) return Block{k + 1};
            }
            return std::nullopt;
        }
        const auto delim = decode_utf8_at(body_, d);
        auto line_end = body_.find('\n', d);
        if (line_end == std::string_view::npos) line_end = body_.size();
        const auto k = body_.substr(0, line_end).find(body_.substr(d, delim.len), d + delim.len);
        if (k == std::string_view::npos) return std::nullopt;
        return Block{k + delim.len};
    }

    // A command of the document with a verbatim argument at i: through its
    // last verbatim argument, the arguments before it read as its
    // specification gives them. None where they are not found as written.
    std::optional<Block> own_command_at(std::size_t i) {
        if (commands_.empty()) return std::nullopt;
        auto n = i + 1;
        while (n < body_.size() && is_ascii_letter(body_[n])) ++n;
        const auto name = body_.substr(i + 1, n - i - 1);
        const auto it = std::find_if(commands_.begin(), commands_.end(), [&](const auto& c) { return c.name == name; });
        if (name.empty() || it == commands_.end()) return std::nullopt;
        const std::string_view spec = it->spec;
        const auto last_v = spec.rfind('v');
        // Blanks, and one line end, before an argument.
        const auto skip = [&](std::size_t k) {
            k = body_.find_first_not_of(" \t", k);
            if (k != std::string_view::npos && body_[k] == '\n') k = body_.find_first_not_of(" \t", k + 1);
            return k == std::string_view::npos ? body_.size() : k;
        };
        const auto group = [&](std::size_t k, char open, char close) { return group_end(body_, k, open, close); };
        auto k = n;
        for (std::size_t a = 0; a <= last_v && a < spec.size(); ++a) {
            const char c = spec[a];
            if (c == ' ' || c == '+' || c == '!' || c == '>' || c == '=') {
                if ((c == '>' || c == '=') && a + 1 < spec.size() && spec[a + 1] == '{') {
                    a = spec.find('}', a);  // a processor's code
                    if (a == std::string_view::npos) return std::nullopt;
                }
                continue;
            }
            if (c == 'm') {
                const auto e = group(skip(k), '{', '}');
                if (!e) return std::nullopt;
                k = *e;
            } else if (c == 'o' || c == 'O') {
                if (c == 'O') {  // its default
                    const auto close = spec.find('}', a);
                    if (close == std::string_view::npos) return std::nullopt;
                    a = close;
                }
                if (const auto e = group(skip(k), '[', ']')) k = *e;
            } else if (c == 's') {
                const auto q = skip(k);
                if (q < body_.size() && body_[q] == '*') k = q + 1;
            } else if (c == 't' && a + 1 < spec.size()) {
                const auto q = skip(k);
                if (q < body_.size() && body_[q] == spec[++a]) k = q + 1;
            } else if (c == 'v') {
                const auto q = body_.find_first_not_of(" \t", k);
                if (q == std::string_view::npos || body_[q] == '\n' || body_[q] == '%' || body_[q] == '\\') {
                    return std::nullopt;
                }
                const auto e = delimited_on_line(q);
                if (!e) return std::nullopt;
                k = e->end;
            } else {
                return std::nullopt;  // a kind of argument not read here
            }
        }
        return Block{k};
    }

    // A character declared with \MakeShortVerb opens verbatim text that its
    // next occurrence on the same line closes, as "\verb" does; not inside a
    // comment.
    std::optional<Block> short_verb_at(std::size_t i) {
        if (i < line_start_ || i >= line_end_) {
            line_start_ = body_.rfind('\n', i);
            line_start_ = line_start_ == std::string_view::npos ? 0 : line_start_ + 1;
            line_end_ = body_.find('\n', i);
            if (line_end_ == std::string_view::npos) line_end_ = body_.size();
            comment_ = line_end_;
            for (std::size_t k = line_start_; k < line_end_; ++k) {
                if (body_[k] == '\\') {
                    ++k;
                } else if (body_[k] == '%') {
                    comment_ = k;
                    break;
                }
            }
        }
        if (i > comment_) return std::nullopt;
        const auto k = body_.substr(0, line_end_).find(body_[i], i + 1);
        if (k == std::string_view::npos) return std::nullopt;
        return Block{k + 1};
    }

    // The "]" that closes the "[" at `open` (nested brackets counted, a
    // backslash steps over the next character).
    std::size_t closing_bracket(std::size_t open) {
        return brackets_.closing(open).value_or(std::string_view::npos);
    }

    void emit(std::size_t start, std::size_t end) {
        const auto number = intern_block(table_, body_.substr(start, end - start));
        const auto out_start = out_.size();
        out_ += placeholder_text(BlockKind::Verbatim, number);
        found_.push_back({number, out_start, out_.size(), start, end});
    }

    std::string_view body_;
    PlaceholderTable& table_;
    std::vector<PassBlock>& found_;
    const std::vector<VerbatimCommand>& commands_;
    ByteSet stops_;         // a backslash, "|" and the delimiters ever declared
    std::string declared_;  // the declared short-verbatim delimiters
    std::vector<std::string> own_names_;  // verbatim environments the document defines
    std::vector<std::string> own_ends_;
    std::vector<NextFinder> own_finders_;
    std::size_t line_start_ = 1, line_end_ = 0, comment_ = 0;  // the line short_verb_at last looked at
    std::string out_;
    std::unordered_map<std::string, NextFinder> delimiter_finders_;
    PairTable brackets_{body_, '[', ']'};
    std::array<std::string, kNames.size()> end_needles_ = [] {
        std::array<std::string, kNames.size()> needles;
        for (std::size_t n = 0; n < kNames.size(); ++n) needles[n] = "\\end{" + std::string(kNames[n]) + "}";
        return needles;
    }();
    std::array<NextFinder, kNames.size()> end_finders_ = [this] {
        return [this]<std::size_t... N>(std::index_sequence<N...>) {
            return std::array<NextFinder, kNames.size()>{NextFinder(body_, end_needles_[N])...};
        }(std::make_index_sequence<kNames.size()>{});
    }();
};

// The delimiter a control word such as "\MakeShortVerb" takes: "{\|}" or
// "\|"; with `bare`, as listings reads it, also "{|}" or "|". The delimiter
// and the index behind its argument.
std::optional<std::pair<char, std::size_t>> declared_delimiter(std::string_view text, std::size_t k, bool bare) {
    bool braced = false;
    if (k < text.size() && text[k] == '{') {
        braced = true;
        ++k;
    }
    if (k < text.size() && text[k] == '\\') {
        ++k;
    } else if (!bare) {
        return std::nullopt;
    }
    if (k >= text.size()) return std::nullopt;
    const char c = text[k];
    if (is_ascii_letter(c) || is_ascii_digit(c) || static_cast<unsigned char>(c) <= ' ' ||
        static_cast<unsigned char>(c) >= 0x7F || std::string_view("\\{}%").find(c) != std::string_view::npos) {
        return std::nullopt;
    }
    if (!braced) return std::pair{c, k + 1};
    if (k + 1 >= text.size() || text[k + 1] != '}') return std::nullopt;
    return std::pair{c, k + 2};
}

// Behind the "]" that closes the options at `open` (brace groups inside
// them skipped), or npos.
std::size_t behind_options(std::string_view text, std::size_t open) {
    long depth = 0;
    for (auto k = open + 1; k < text.size(); ++k) {
        if (text[k] == '\\') {
            ++k;
        } else if (text[k] == '{') {
            ++depth;
        } else if (text[k] == '}') {
            --depth;
        } else if (text[k] == ']' && depth <= 0) {
            return k + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<ShortVerbDeclaration> short_verb_declaration_at(std::string_view text, std::size_t i) {
    for (const auto& command : kShortVerbCommands) {
        if (!text.substr(i).starts_with(command.name)) continue;
        auto k = i + command.name.size();
        if (k < text.size() && is_ascii_letter(text[k])) return std::nullopt;
        if (k < text.size() && text[k] == '*') ++k;
        if (k < text.size() && text[k] == '[') {  // fancyvrb's and listings' options
            k = behind_options(text, k);
            if (k == std::string_view::npos) return std::nullopt;
        }
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        const auto c = declared_delimiter(text, k, command.bare);
        if (!c) return std::nullopt;
        return ShortVerbDeclaration{c->first, command.declares, c->second};
    }
    return std::nullopt;
}

std::string declared_short_verbs(std::string_view preamble) {
    std::string out;
    for (std::size_t ls = 0; ls < preamble.size();) {
        auto le = preamble.find('\n', ls);
        if (le == std::string_view::npos) le = preamble.size();
        for (auto k = ls; k < le; ++k) {
            if (preamble[k] == '%') break;  // the rest of the line is a comment
            if (preamble[k] != '\\') continue;
            if (const auto decl = short_verb_declaration_at(preamble, k); decl) {
                const auto at = out.find(decl->delimiter);
                if (decl->declared && at == std::string::npos) out.push_back(decl->delimiter);
                if (!decl->declared && at != std::string::npos) out.erase(at, 1);
            }
            ++k;  // the escaped character
        }
        ls = le + 1;
    }
    return out;
}

std::string protect_verbatim(std::string_view body, PlaceholderTable& table, std::vector<PassBlock>& found,
                             std::string_view short_verbs, const std::vector<std::string>& environments,
                             const std::vector<VerbatimCommand>& commands) {
    return VerbatimScanner(body, table, found, short_verbs, environments, commands).run();
}

}  // namespace quarn::tex_preprocess
