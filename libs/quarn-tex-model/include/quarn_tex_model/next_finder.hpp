#pragma once

// Repeated forward searches for one needle with growing start positions: the
// last answer is remembered, so a scan that asks again and again (for example
// for the end of many unclosed blocks) stays linear in the text length.

#include <string_view>

namespace quarn::tex_model {

class NextFinder {
public:
    NextFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

    // The first occurrence of the needle starting at or after `from`.
    std::size_t find(std::size_t from) {
        if (valid_ && from >= from_ && (result_ == std::string_view::npos || from <= result_)) return result_;
        from_ = from;
        result_ = text_.find(needle_, from);
        valid_ = true;
        return result_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    bool valid_ = false;
    std::size_t from_ = 0;
    std::size_t result_ = std::string_view::npos;
};

}  // namespace quarn::tex_model
