#pragma once

// Where the installer's own lines and its child programs' output go. By
// default both go to standard error: the progress lines as the installer
// writes them ("[kelvath-install] ..."), and every line of mktexlsr,
// fmtutil-sys and tlmgr as it is read (standard output is kept for the
// program's own answer in command-line mode).

#include "quarn_common/process.hpp"

#include <functional>
#include <string_view>

namespace kelvath::install {

struct Output {
    // One progress line, without its line feed.
    std::function<void(std::string_view line)> log;
    // One line of a child program's output.
    quarn::proc::LineSink child_output;
};

// Both to standard error.
const Output& default_output();

// Writes one line through `out` (to standard error when it has no log sink).
void log_line(const Output& out, std::string_view line);

}  // namespace kelvath::install
