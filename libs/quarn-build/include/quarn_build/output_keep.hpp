#pragma once

// What the build keeps of a step's output. A document can print for ever (a
// loop around \message) until the step's time limit; the output scan needs
// the engine's error records and the lines that follow them (the context
// ends with "l.NNN"), and the verdict the last lines ("Emergency stop",
// "Fatal error occurred"). So a step keeps: the beginning, whole; every line
// that looks like an error record with the lines after it; and the lines at
// the end; each part up to a bound. The console shows the lines up to a
// bound too, error records always.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace quarn::build {

struct KeptOutputBounds {
    std::size_t head_bytes = std::size_t{4} << 20;     // the beginning, kept whole
    std::size_t marked_bytes = std::size_t{4} << 20;   // error records and their context
    std::size_t context_lines = 40;                    // lines kept after an error record
    std::size_t tail_lines = 200;                      // the last lines
    std::size_t shown_lines = 50'000;                  // lines handed to the console
    std::size_t shown_bytes = std::size_t{16} << 20;   // bytes handed to the console
};

// Whether a line of a TeX program or biber may be an error record: "! …",
// "file:line: …", "ERROR - …", or a line naming a LaTeX error.
bool looks_like_error_record(std::string_view line);

class KeptOutput {
public:
    explicit KeptOutput(KeptOutputBounds bounds = {}) : bounds_(bounds) {}

    // Takes one line of the stream; answers whether the console is to show it.
    bool add(std::string_view line);

    // The kept lines in their order, each followed by a line feed. Ends the
    // keeping.
    std::string take_text();

    // Lines not kept for the scan, and lines the console was not given.
    std::size_t lines_left_out() const { return total_ - kept_lines_ - tail_.size(); }
    std::size_t lines_not_shown() const { return total_ - shown_; }
    // True once the console bound was met (the first line not shown).
    bool shown_bound_met() const { return total_ > shown_; }

private:
    void keep(std::string_view line);

    KeptOutputBounds bounds_;
    std::string text_;
    std::size_t head_used_ = 0;
    std::size_t marked_used_ = 0;
    std::size_t context_left_ = 0;
    std::deque<std::string> tail_;  // lines since the last kept one
    std::size_t total_ = 0;
    std::size_t kept_lines_ = 0;
    std::size_t shown_ = 0;
    std::size_t shown_bytes_ = 0;
};

}  // namespace quarn::build
