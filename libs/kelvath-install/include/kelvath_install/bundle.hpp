#pragma once

// The TinyTeX bundles this tool installs, each one TeX Live scheme in a
// folder of its own under the TinyTeX root, and the small operations around
// installed bundles: reading a bundle choice, telling installs apart from
// other folders, and adding or removing an install's programs to or from the
// user's search path through tlmgr.
//
// A folder is an install when it holds any one of these, tested in order: the
// marker ".tinytex" (written last by a successful installation), "LICENSE",
// "tlpkg/texlive.tlpdb". Only the marker proves that an installation of ours
// finished; the other two also count a tree copied or unpacked by hand.

#include "kelvath_install/types.hpp"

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
// removes after the finished marker: with it and without the finished marker,
// the folder is an installation of ours that failed (or is still running).
inline constexpr std::string_view kTinytexStartedMarker = ".tinytex-installing";

// `dir` holds ".tinytex", "LICENSE" or "tlpkg/texlive.tlpdb" (links followed;
// anything unreadable counts as absent).
bool has_install_sign(const std::filesystem::path& dir) noexcept;
// `dir` holds the ".tinytex" marker.
bool has_install_marker(const std::filesystem::path& dir) noexcept;

// `dir` is a folder that an installation of ours began and never finished:
// it holds the started marker and not the finished one (links followed).
bool is_failed_install(const std::filesystem::path& dir) noexcept;

// The names of the folders directly below `root` that are failed
// installations, sorted by bytes; the same rules as list_tinytex_installs.
std::expected<std::vector<std::string>, std::error_code> list_failed_installs(const std::filesystem::path& root);

// The names of the folders directly below `root` that hold an install sign,
// sorted by bytes; names that are not UTF-8 are left out. A root that is not a
// folder gives an empty list; a failure to list it gives the system's error.
std::expected<std::vector<std::string>, std::error_code> list_tinytex_installs(const std::filesystem::path& root);

// True for a folder that holds an install sign, or whose own name is
// "tinytex" or ".tinytex" (ASCII case ignored). Never fails.
std::expected<bool, InstallError> is_tinytex_install(const std::filesystem::path& path);

// Runs the install's tlmgr (the first folder below "bin", in listing order,
// that holds one) with "path add", or "path remove" when `remove`, and waits
// for it. TlmgrNotFound "no bin/ dir under {}" or "tlmgr not found under {}";
// Io when "bin" cannot be listed; TlmgrFailed "spawn tlmgr: {}" or
// "tlmgr path {add|remove} failed: {standard error}".
std::expected<void, InstallError> run_tlmgr_path(const std::filesystem::path& install_dir, bool remove);

}  // namespace kelvath::install
