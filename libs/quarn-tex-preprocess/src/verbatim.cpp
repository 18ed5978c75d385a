// Pass 1: verbatim environments, "\verb" and "\lstinline".

#include "quarn_tex_model/next_finder.hpp"
#include "quarn_tex_model/pair_table.hpp"
#include "quarn_tex_model/text.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"

#include <array>
#include <optional>
#include <unordered_map>

namespace quarn::diff {

namespace {

struct Block {
    std::size_t end;  // just behind the block
};

class VerbatimScanner {
public:
    VerbatimScanner(std::string_view body, PlaceholderTable& table, std::vector<PassBlock>& found)
        : body_(body), table_(table), found_(found) {}

    std::string run() {
        out_.reserve(body_.size());
        std::size_t i = 0;
        while (i < body_.size()) {
            const auto bs = body_.find('\\', i);
            if (bs == std::string_view::npos) {
                out_.append(body_.substr(i));
                break;
            }
            out_.append(body_.substr(i, bs - i));
            i = bs;
            if (auto block = environment_at(i); block) {
                emit(i, block->end);
                i = block->end;
            } else if (auto inline_block = inline_at(i); inline_block) {
                emit(i, inline_block->end);
                i = inline_block->end;
            } else {
                out_.push_back('\\');
                ++i;
            }
        }
        return std::move(out_);
    }

private:
    static constexpr std::array<std::string_view, 3> kNames = {"verbatim", "verbatim*", "lstlisting"};

    // A verbatim environment ends at the first "\end{" with its own name.
    std::optional<Block> environment_at(std::size_t i) {
        for (std::size_t n = 0; n < kNames.size(); ++n) {
            if (!begins_environment(body_, i, kNames[n])) continue;
            const auto e = end_finders_[n].find(i + 1);
            if (e == std::string_view::npos) return std::nullopt;
            return Block{e + end_needles_[n].size()};
        }
        return std::nullopt;
    }

    // "\verb" or "\lstinline" at i, with its closing delimiter. Without one
    // the construct is not protected and its characters stay text.
    std::optional<Block> inline_at(std::size_t i) {
        const auto rest = body_.substr(i);
        std::size_t d = 0;  // offset of the opening delimiter
        bool lstinline = false;
        if (rest.starts_with("\\lstinline")) {
            lstinline = true;
            d = i + 10;
            if (d < body_.size() && body_[d] == '[') {  // options come before the delimiter
                const auto close = closing_bracket(d);
                if (close == std::string_view::npos) return std::nullopt;
                d = close + 1;
            }
        } else if (rest.starts_with("\\verb")) {
            d = i + 5;
            if (d < body_.size() && body_[d] == '*') ++d;  // \verb* shows its blanks
        } else {
            return std::nullopt;
        }
        if (d >= body_.size() || is_ascii_letter(body_[d])) return std::nullopt;
        const auto delim = decode_utf8_at(body_, d);
        std::string close = lstinline && delim.cp == U'{' ? std::string("}") : std::string(body_.substr(d, delim.len));
        auto [it, fresh] = delimiter_finders_.try_emplace(close, body_, std::string_view{});
        if (fresh) it->second = NextFinder(body_, it->first);
        const auto k = it->second.find(d + delim.len);
        if (k == std::string_view::npos) return std::nullopt;
        return Block{k + close.size()};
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
    std::string out_;
    std::unordered_map<std::string, NextFinder> delimiter_finders_;
    PairTable brackets_{body_, '[', ']'};
    std::array<std::string_view, 3> end_needles_ = {"\\end{verbatim}", "\\end{verbatim*}", "\\end{lstlisting}"};
    std::array<NextFinder, 3> end_finders_ = {NextFinder(body_, end_needles_[0]),
                                                      NextFinder(body_, end_needles_[1]),
                                                      NextFinder(body_, end_needles_[2])};
};

}  // namespace

std::string protect_verbatim(std::string_view body, PlaceholderTable& table, std::vector<PassBlock>& found) {
    return VerbatimScanner(body, table, found).run();
}

}  // namespace quarn::diff
