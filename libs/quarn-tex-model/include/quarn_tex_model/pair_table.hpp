#pragma once

// The partner of every opening character of a text ("{" and "}", "[" and
// "]"), found in one pass on first use, a backslash stepping over the next
// byte. For an opening character that no backslash escapes it answers what a
// scan forward from it counting the depth answers, but any number of openings
// that never close cost a single scan of the text instead of one each.

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::tex_model {

class PairTable {
public:
    PairTable(std::string_view text, char open, char close) : text_(text), open_(open), close_(close) {}

    // The closing character that matches the opening one at `pos`, or none.
    std::optional<std::size_t> closing(std::size_t pos) {
        if (!built_) build();
        const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair{pos, std::size_t{0}});
        if (it == pairs_.end() || it->first != pos) return std::nullopt;
        return it->second;
    }

private:
    void build() {
        built_ = true;
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == open_) {
                open.push_back(i);
            } else if (text_[i] == close_ && !open.empty()) {
                pairs_.emplace_back(open.back(), i);
                open.pop_back();
            }
        }
        std::sort(pairs_.begin(), pairs_.end());
    }

    std::string_view text_;
    char open_;
    char close_;
    bool built_ = false;
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
};

}  // namespace quarn::tex_model
