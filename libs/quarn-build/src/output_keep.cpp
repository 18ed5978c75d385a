/*
 * Keeps a bounded extract of a program's output. Each line given to add goes to the beginning
 * while that has room, then to the marked lines if it is an error record or follows one, else to a
 * rolling tail that the next kept line discards. take_text joins the last tail on and moves the
 * text out, so it belongs after the last add. The result of add tells whether to show the line on
 * the console.
 */
#include "quarn_build/output_keep.hpp"

namespace quarn::build {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "…:123: …", the engine's file:line:error form.
bool has_file_line_mark(std::string_view line) {
    // Each colon is tried in turn: in "C:/a.tex:12: Undefined" no digit follows the first, and the
    // second matches.
    for (auto colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
        std::size_t i = colon + 1;
        while (i < line.size() && is_digit(line[i])) ++i;
        if (i > colon + 1 && line.substr(i).starts_with(": ")) return true;
    }
    return false;
}

}  // namespace

bool looks_like_error_record(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.starts_with('!') || line.starts_with("ERROR - ") ||
           line.find("LaTeX Error") != std::string_view::npos || has_file_line_mark(line);
}

void KeptOutput::keep(std::string_view line) {
    // The lines since the last kept one are left out: the kept text stays in order.
    tail_.clear();
    text_.append(line);
    text_.push_back('\n');
    ++kept_lines_;
}

bool KeptOutput::add(std::string_view line) {
    ++total_;
    const std::size_t size = line.size() + 1;
    const bool record = looks_like_error_record(line);
    bool marked = false;
    if (head_used_ + size <= bounds_.head_bytes) {
        head_used_ += size;
        keep(line);
        if (record) context_left_ = bounds_.context_lines;
    } else if ((record || context_left_ > 0) && marked_used_ + size <= bounds_.marked_bytes) {
        head_used_ = bounds_.head_bytes;  // the beginning has ended
        marked_used_ += size;
        marked = record;
        keep(line);
        // With context_lines at 2, a record sets 2, the next two plain lines bring it to 0, and
        // the one after goes to the tail.
        context_left_ = record ? bounds_.context_lines : context_left_ - 1;
    } else {
        // A line that did not fit ends the beginning, so a later, shorter one is not taken into
        // it.
        head_used_ = bounds_.head_bytes;
        if (context_left_ > 0) --context_left_;
        tail_.emplace_back(line);
        if (tail_.size() > bounds_.tail_lines) tail_.pop_front();
    }
    // An error record the scan keeps is shown beyond the console's bound.
    const bool show = marked || (shown_ < bounds_.shown_lines && shown_bytes_ + size <= bounds_.shown_bytes);
    if (show) {
        ++shown_;
        shown_bytes_ += size;
    }
    return show;
}

std::string KeptOutput::take_text() {
    for (const auto& line : tail_) {
        text_.append(line);
        text_.push_back('\n');
    }
    kept_lines_ += tail_.size();
    tail_.clear();
    return std::move(text_);
}

}  // namespace quarn::build
