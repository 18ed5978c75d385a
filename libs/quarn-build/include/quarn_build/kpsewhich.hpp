#pragma once

// Which files the TeX of a build finds: the engine's own kpsewhich, run as
// the build runs its engine (in the main folder, with the build's search
// paths), asked once for a whole list of files.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::build {

// The kpsewhich that belongs to `engine` (the program as configured, resolved
// as a build resolves it): the one in the engine's folder, else in the folder
// of the file it links to. An error text when there is none.
std::expected<std::filesystem::path, std::string> kpsewhich_of(std::string_view engine);

// For each of `files`, whether the engine's kpsewhich finds it, searching as
// `engine` (its program name) from `main_dir` with the build's search paths
// for a project at `long_root`. Names that start with "-" are never looked
// up. One run for all files; an error text when it cannot run or fails.
std::expected<std::vector<bool>, std::string> find_tex_files(std::string_view engine,
                                                             std::span<const std::string> files,
                                                             const std::filesystem::path& main_dir,
                                                             const std::filesystem::path& long_root);

// Matches kpsewhich's answer (one found path per line, in the order of the
// request, the names not found left out) to the requested names.
std::vector<bool> match_kpsewhich_output(std::span<const std::string> files, std::string_view output);

}  // namespace quarn::build
