#pragma once

// Removing a build's auxiliary files once it has ended.

#include "quarn_build/guard.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/fs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarn::build {

// A file as it stands: which one, when it was last written, how large.
struct FileStamp {
    FileId id;
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// What the clean-up takes from the moment before the build's first step.
struct BuildStart {
    // When the build began, less the file clock's granularity: only what was
    // written since counts as this build's.
    std::filesystem::file_time_type time;
    // The regular files of the main file's folder when the build started:
    // the clean-up never removes one of them.
    std::set<std::string> main_folder_files;
    // The output folder as check_output_folder checked it, and the main
    // file's folder, held open: the clean-up removes only in these folders,
    // whatever stands at their paths by then. An empty output folder
    // descriptor leaves the output folder alone.
    quarn::Fd output;
    quarn::Fd main_folder;
    // The job's .fls as it stood (none: there was no such file).
    std::optional<FileStamp> fls;
    // The folders below the output folder that the build made (relative,
    // each before those below it; create_output_subfolders).
    std::vector<std::filesystem::path> made_folders;
};

// Takes the BuildStart of a build that runs `plan` in the checked output
// folder `output` (see check_output_folder).
BuildStart note_build_start(const BuildPlan& plan, quarn::Fd output);

// The files below the output folder that the engine recorded as written in
// this build's .fls (it runs with -recorder), relative to the output folder.
// None when no engine step ran (`steps`), or the .fls is the one that stood
// before the build, or its time is not within the build (a project may ship
// an .fls, also one dated years ahead).
std::set<std::filesystem::path> recorded_outputs(const BuildPlan& plan, const BuildStart& start,
                                                 const std::vector<BuildStep>& steps);

// Two passes; removal failures are ignored, only regular files (not links)
// are touched, and never through a link:
// 1. without keep_intermediates, the output folder loses what this build
//    wrote and the user does not keep: every file the engine recorded
//    (recorded_outputs), also in subfolders, whatever its extension, and
//    what the build's own steps (`steps`, as run) wrote since it began: the
//    job's .fls, the .bbl and .blg of a bibliography pass, the .ind and .ilg
//    of an index pass, the missfont.log the engines write there. The PDFs
//    stay, and the .synctex.gz files while synctex is on. Other files stay,
//    whatever their extension. Then the folders the build made
//    (`made_folders`) that are left empty go too;
// 2. the main file's folder loses the build's own strays: <job or main stem>
//    with .synctex.gz, .pdf, .aux, .log, .bbl, .blg, .spl, .out, .toc, .lof,
//    that this build created (not in `main_folder_files`; a PDF the user
//    keeps beside the main file stays). `on_stray` is called with each
//    stray's path after its removal attempt. No folder is entered; this pass
//    is skipped when the main folder is the output folder.
void clean_up_build(const BuildPlan& plan, const BuildStart& start, const std::vector<BuildStep>& steps,
                    const std::function<void(const std::filesystem::path&)>& on_stray);

}  // namespace quarn::build
