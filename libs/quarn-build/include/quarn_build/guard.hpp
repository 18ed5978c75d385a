#pragma once

// What a build takes from a project before anything runs, and how it touches
// its output folder: a project received from elsewhere names the programs the
// build starts, the output folder it writes and cleans, and ships the files
// the build reads back. Programs are known TeX programs by bare name; the
// output folder lies below the project root, also once links are resolved,
// and holds no link; folders are created below the output folder only
// (create_output_subfolders). What the build reads back from the output
// folder goes through an OutputReader (output_reader.hpp).

#include "quarn_build/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_manifest/model.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarn::build {

// The programs a build runs for each key of [tools], by bare name.
std::span<const std::string_view> known_tex_engines() noexcept;
std::span<const std::string_view> known_bibliography_programs() noexcept;
std::span<const std::string_view> known_index_programs() noexcept;

// [tools] tex, bib and index must each name one of the known programs (a
// name with a folder in it never does). InvalidSetting naming the key, the
// value and the programs allowed, in Chinese, as the page shows it.
std::expected<void, BuildError> check_tools(const manifest::Tools& tools);

// A name the engine can use as its job name, which names every file it
// writes: one plain file name that does not start with "." (TeX writes no
// hidden files).
bool is_job_name(std::string_view name) noexcept;

// A build profile names a folder below [build] output_dir: one plain name
// that does not start with "." (as a job name). InvalidSetting naming the
// profile otherwise.
std::expected<void, BuildError> check_profile_name(std::string_view profile);

// How much of an existing output folder the check walks: more entries, or
// folders nested deeper, and the folder is refused (no build writes that many).
struct OutputFolderBounds {
    std::size_t max_entries = 200000;
    std::size_t max_depth = 64;
};

// The output folder `output` of a project at `root` (both absolute), with
// links resolved as far as the path exists, must lie below the root. An
// existing output folder is then opened from the resolved root through no
// link and walked whole, through descriptors: it may hold no link at all
// (the engine would write through it), nothing that is a pipe, socket or
// device (on which the engine's reads would block), no folder that cannot
// be listed (what it holds cannot be checked), and no more than the bounds.
// Answers the checked folder, open (an empty Fd when it does not exist yet),
// so that later changes reach that folder and not whatever stands at its path
// by then. InvalidSetting naming `output_dir` of [build] as written
// (`setting`), in Chinese, with the place it concerns.
std::expected<quarn::Fd, BuildError> check_output_folder(const std::filesystem::path& root,
                                                         const std::filesystem::path& output, std::string_view setting,
                                                         const OutputFolderBounds& bounds = {});

}  // namespace quarn::build
