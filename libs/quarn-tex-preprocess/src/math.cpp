// Pass 2: display mathematics.

#include "quarn_tex_model/next_finder.hpp"
#include "quarn_tex_model/text.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"

#include <array>
#include <optional>

namespace quarn::tex_preprocess {

using namespace quarn::tex_model;

namespace {

// True when the backslash at `pos` is itself escaped: an odd run of
// backslashes stands directly before it (as in the line break "\\[2pt]").
bool escaped_backslash(std::string_view text, std::size_t pos) {
    std::size_t run = 0;
    while (pos > run && text[pos - run - 1] == '\\') ++run;
    return run % 2 == 1;
}

class MathScanner {
public:
    MathScanner(std::string_view text, PlaceholderTable& table, std::vector<PassBlock>& found)
        : text_(text), table_(table), found_(found), dollars_(text, "$$"), brackets_(text, "\\]") {
        for (std::size_t n = 0; n < kDisplayMathEnvironments.size(); ++n) {
            end_needles_[n] = "\\end{" + std::string(kDisplayMathEnvironments[n]) + "}";
        }
        for (std::size_t n = 0; n < kDisplayMathEnvironments.size(); ++n) {
            end_finders_.emplace_back(text_, end_needles_[n]);
        }
    }

    // The text with its blocks replaced; none when it holds no block.
    std::optional<std::string> run() {
        std::size_t m = 0;
        while (m < text_.size()) {
            const auto next = kStops.find_in(text_, m);
            if (next == std::string_view::npos) break;
            m = next;
            if (auto end = block_at(m); end) {
                emit(m, *end);
                m = *end;
            } else {
                ++m;
            }
        }
        if (found_.size() == found_before_) return std::nullopt;
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    static constexpr ByteSet kStops{"\\$"};

    // The end of a display-mathematics block that starts at m, if one does.
    std::optional<std::size_t> block_at(std::size_t m) {
        const auto rest = text_.substr(m);
        if (rest.starts_with("$$")) {
            const auto j = dollars_.find(m + 2);
            if (j == std::string_view::npos) return std::nullopt;
            return j + 2;
        }
        if (rest.starts_with("\\[")) {
            if (escaped_backslash(text_, m)) return std::nullopt;
            return closing_bracket(m + 2);
        }
        if (!rest.starts_with("\\begin{")) return std::nullopt;
        for (std::size_t n = 0; n < kDisplayMathEnvironments.size(); ++n) {
            if (!begins_environment(text_, m, kDisplayMathEnvironments[n])) continue;
            // The first end command closes the block; nesting is not counted.
            const auto e = end_finders_[n].find(m + 1);
            if (e == std::string_view::npos) return std::nullopt;
            return e + end_needles_[n].size();
        }
        return std::nullopt;
    }

    // The end of the first "\]" at or after `from` whose backslash is not
    // itself escaped.
    std::optional<std::size_t> closing_bracket(std::size_t from) {
        for (;;) {
            const auto j = brackets_.find(from);
            if (j == std::string_view::npos) return std::nullopt;
            if (!escaped_backslash(text_, j)) return j + 2;
            from = j + 1;
        }
    }

    // The text before the block is copied first (the answer is begun with
    // the first block).
    void emit(std::size_t start, std::size_t end) {
        if (out_.capacity() < text_.size()) out_.reserve(text_.size());
        out_.append(text_.substr(copied_, start - copied_));
        copied_ = end;
        const auto number = intern_block(table_, text_.substr(start, end - start));
        const auto out_start = out_.size();
        out_ += placeholder_text(BlockKind::Math, number);
        found_.push_back({number, out_start, out_.size(), start, end});
    }

    std::string_view text_;
    PlaceholderTable& table_;
    std::vector<PassBlock>& found_;
    const std::size_t found_before_ = found_.size();
    std::string out_;
    std::size_t copied_ = 0;  // the text before this offset is in out_
    NextFinder dollars_;
    NextFinder brackets_;
    std::array<std::string, kDisplayMathEnvironments.size()> end_needles_;
    std::vector<NextFinder> end_finders_;
};

}  // namespace

std::string protect_display_math(std::string_view text, PlaceholderTable& table, std::vector<PassBlock>& found) {
    auto out = MathScanner(text, table, found).run();
    return out ? std::move(*out) : std::string(text);
}

std::string protect_display_math_owned(std::string text, PlaceholderTable& table, std::vector<PassBlock>& found) {
    auto out = MathScanner(text, table, found).run();
    return out ? std::move(*out) : std::move(text);
}

}  // namespace quarn::tex_preprocess
