#pragma once

// The TinyTeX bundles this tool installs, each one TeX Live scheme in a
// folder of its own under the TinyTeX root, and the small operations around
// installed bundles: reading a bundle choice, telling installs apart from
// other folders, and adding or removing an install's programs to or from the
// user's search path through tlmgr.
//
// A folder under the TinyTeX root is an install when it holds the marker
// ".tinytex", which an installation writes last (quarn::env::is_finished_tinytex,
// the one rule of the toolchain page, detection, the dependency scan, install
// targets and the build). Every other folder there is unfinished: an
// installation stopped on the way (with or without its start marker, with or
// without its package database) or left by an older version's failed run. Its
// programs are never run, not even to remove it.

#include "kelvath_install/types.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelvath::install {

enum class TinytexBundle { Infraonly = 0, Basic = 1, Full = 2 };

// "scheme-infraonly", "scheme-basic", "scheme-full".
std::string_view bundle_scheme(TinytexBundle bundle) noexcept;
// "tinytex-infraonly", "tinytex-basic", "tinytex-full".
std::string_view bundle_folder_name(TinytexBundle bundle) noexcept;

// "0", "tinytex0", "tinytex-0" and the same with 1 and 2, compared after
// ASCII lower-casing and without trimming; anything else gives nothing.
std::optional<TinytexBundle> parse_bundle(std::string_view choice) noexcept;

// The marker file of a finished installation (the one the environment's
// tool lookup asks for: quarn::env::kTinytexDoneMarker).
inline constexpr std::string_view kTinytexMarker = ".tinytex";
// The file an installation writes into its folder before anything else and
// removes after the finished marker: a trace for whoever looks into the
// folder. Without the finished marker a folder is unfinished, with or without it.
inline constexpr std::string_view kTinytexStartedMarker = ".tinytex-installing";

// `dir` holds the ".tinytex" marker (links followed).
bool has_install_marker(const std::filesystem::path& dir) noexcept;

// `dir` is a folder without the ".tinytex" marker: an unfinished installation
// when it lies under the TinyTeX root (links followed).
bool is_unfinished_install(const std::filesystem::path& dir) noexcept;

// The names of the folders directly below `root` that are unfinished
// installations, sorted by bytes; the same rules as list_tinytex_installs.
std::expected<std::vector<std::string>, std::error_code> list_unfinished_installs(const std::filesystem::path& root);

// The names of the folders directly below `root` that hold the marker, sorted
// by bytes; names that are not UTF-8 are left out. A root that is not a
// folder gives an empty list; a failure to list it gives the system's error.
std::expected<std::vector<std::string>, std::error_code> list_tinytex_installs(const std::filesystem::path& root);

// True for a folder that holds the marker. Never fails.
std::expected<bool, InstallError> is_tinytex_install(const std::filesystem::path& path);

// Runs the install's tlmgr (the first folder below "bin", in listing order,
// that holds one) with "path add", or "path remove" when `remove`, and waits
// for it, at most `time_limit` (its process group is killed then).
// TlmgrNotFound "no bin/ dir under {}" or "tlmgr not found under {}";
// Io when "bin" cannot be listed; TlmgrFailed "spawn tlmgr: {}" or
// "tlmgr path {add|remove} failed: {standard error}" ("time limit reached"
// when it ran out of time).
std::expected<void, InstallError> run_tlmgr_path(const std::filesystem::path& install_dir, bool remove,
                                                 std::chrono::milliseconds time_limit);

}  // namespace kelvath::install
