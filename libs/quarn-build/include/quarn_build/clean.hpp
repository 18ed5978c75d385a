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

// The files below the output folder that the engine recorded as written in
// the job's .fls (it runs with -recorder), relative to the output folder;
// none when the .fls was last written before `since` (a build whose engine
// never ran does not trust an .fls the project shipped).
std::set<std::filesystem::path> recorded_outputs(
    const BuildPlan& plan, std::filesystem::file_time_type since = std::filesystem::file_time_type::min());

// Two passes; removal failures are ignored, only regular files (not links) are
// touched:
// 1. without keep_intermediates, the output folder loses the auxiliary files
//    (aux, log, out, toc, ..., the index's idx, ind and ilg, and the
//    .synctex.gz file unless synctex is on) that this build wrote: the job's
//    own (<job>.<ext>), those the .fls records, also in subfolders, and the
//    .ind and .ilg of a recorded .idx. Other files stay, whatever their
//    extension;
// 2. the main file's folder loses the build's own strays: <job or main stem>
//    with .synctex.gz, .pdf, .aux, .log, .bbl, .blg, .spl, .out, .toc, .lof,
//    that this build created (not in `existed`; a PDF the user keeps beside
//    the main file stays). `on_stray` is called with each stray's path after
//    its removal attempt. No folder is entered; this pass is skipped when the
//    main folder is the output folder.
// `build_started`: when the build began, for recorded_outputs.
void clean_up_build(const BuildPlan& plan, const std::set<std::string>& existed,
                    const std::function<void(const std::filesystem::path&)>& on_stray,
                    std::filesystem::file_time_type build_started = std::filesystem::file_time_type::min());

}  // namespace quarn::build
