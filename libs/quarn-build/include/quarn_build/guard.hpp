#pragma once

// What a build takes from a project before anything runs, and how it touches
// its output folder: a project received from elsewhere names the programs the
// build starts, the output folder it writes and cleans, and ships the files
// the build reads back. Programs are known TeX programs by bare name; the
// output folder lies below the project root, also once links are resolved;
// files are read back as regular files of bounded size through no link;
// folders are created below the output folder only (create_output_subfolders).

#include "quarn_build/error.hpp"
#include "quarn_manifest/model.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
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
// value and the programs allowed.
std::expected<void, BuildError> check_tools(const manifest::Tools& tools);

// A name the engine can use as its job name, which names every file it
// writes: one plain file name that does not start with "." (TeX writes no
// hidden files).
bool is_job_name(std::string_view name) noexcept;

// The output folder `output` of a project at `root` (both absolute), with
// links resolved as far as the path exists, must lie below the root; links
// inside an existing output folder must not lead outside the root either,
// or the engine would write through them, and nothing in it may be a pipe,
// socket or device, on which the engine's reads would block. InvalidSetting
// naming `output_dir` of [build] as written (`setting`).
std::expected<void, BuildError> check_output_folder(const std::filesystem::path& root,
                                                    const std::filesystem::path& output, std::string_view setting);

// The most a build reads of one file it or the project wrote.
inline constexpr std::size_t kMaxOutputFileBytes = std::size_t{256} << 20;

// A file below the output folder as a build reads it back (see
// quarn::read_file_beneath); none when it is not there, not a regular file,
// a link, larger than the bound, or its name leaves the folder.
std::optional<std::string> read_output_file(const std::filesystem::path& output_dir, const std::filesystem::path& rel);

}  // namespace quarn::build
