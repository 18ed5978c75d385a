#pragma once

// Removing a build's auxiliary files once it has ended.

#include "quarn_build/plan.hpp"

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace quarn::build {

// The regular files of the main file's folder when a build starts: the
// clean-up never removes one of them.
std::set<std::string> files_before_build(const BuildPlan& plan);

// Two passes; removal failures are ignored, only regular files (not links) are
// touched and no folder is entered:
// 1. without keep_intermediates, the output folder loses its auxiliary files
//    (aux, log, out, toc, ..., the index's idx, ind and ilg, and the
//    .synctex.gz file unless synctex is on);
// 2. the main file's folder loses the build's own strays: <job or main stem>
//    with .synctex.gz, .pdf, .aux, .log, .bbl, .blg, .spl, .out, .toc, .lof,
//    that this build created (not in `existed`; a PDF the user keeps beside
//    the main file stays). `on_stray` is called with each stray's path after
//    its removal attempt. This pass is skipped when the main folder is the
//    output folder.
void clean_up_build(const BuildPlan& plan, const std::set<std::string>& existed,
                    const std::function<void(const std::filesystem::path&)>& on_stray);

}  // namespace quarn::build
