#pragma once

// Where the user's local TeX environment lives: the tool home, its TinyTeX
// installations, and the project-local `.texenv` folder in the working folder,
// which is searched first for TeX programs and for tlmgr. Nothing is cached or
// created here; every call reads the environment and the file system afresh.

#include "quarn_env/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::env {

// The TeX Live platform folder of this machine's binaries, shared by every
// lookup and by the installer.
inline constexpr std::string_view kTexLivePlatform = "x86_64-linux";

// The file that an installation of TinyTeX writes last, once everything in it
// works. Only an installation that holds it lends its programs: one that
// failed on the way (a bad archive, a dropped connection) may hold engines
// without their formats, which would fail every build in place of the
// system's working ones.
inline constexpr std::string_view kTinytexDoneMarker = ".tinytex";

// The folder `dir` holds kTinytexDoneMarker (links followed).
bool is_finished_tinytex(const std::filesystem::path& dir);

struct EnvPaths {
    std::filesystem::path home;         // the tool home
    std::filesystem::path tinytex_dir;  // home/tinytex: one folder per installation
    std::filesystem::path texenv_dir;   // ./.texenv (stays relative)
    std::filesystem::path texmf_dir;    // ./.texenv/texmf (TEXMFHOME of tlmgr runs)
};

// What the per-user folders are read from besides the environment.
struct UserDirsInputs {
    // The home folder when HOME is unset: unless set here, the user database's
    // entry for this user, looked up when needed. An empty path stands for a
    // user without an entry.
    std::optional<std::filesystem::path> passwd_home;
};

// The tool home: `override` when given; else QUARN_HOME when set and valid UTF-8
// (taken unchanged, even empty); else the per-user data folder joined with "quarn".
std::expected<std::filesystem::path, EnvError> resolve_home_dir(
    const std::optional<std::filesystem::path>& override = std::nullopt, const UserDirsInputs& inputs = {});

EnvPaths env_paths_from_home(const std::filesystem::path& home);

std::expected<EnvPaths, EnvError> resolve_env(const UserDirsInputs& inputs = {});

// The folder of the font registry: `home` of resolve_env().
std::expected<std::filesystem::path, EnvError> font_base_dir(const UserDirsInputs& inputs = {});

// A TeX program of the local environment (`.texenv/bin`, then the
// `bin/<platform>` of each finished TinyTeX installation); PATH is not searched.
std::optional<std::filesystem::path> find_tool_exe(const EnvPaths& env, std::string_view name);

// The tlmgr launcher: `.texenv/bin`, the named installation, every installation
// (finished ones only, as for find_tool_exe), then each element of PATH.
std::expected<std::filesystem::path, EnvError> locate_tlmgr(const EnvPaths& env, std::string_view tinytex_version);

// The per-user folders of this user (XDG base directories).
struct UserDirs {
    std::filesystem::path home;
    std::filesystem::path data;   // $XDG_DATA_HOME or ~/.local/share
    std::filesystem::path cache;  // $XDG_CACHE_HOME or ~/.cache
    std::filesystem::path state;  // $XDG_STATE_HOME or ~/.local/state
};

// Answers nothing when no home folder can be found.
std::optional<UserDirs> user_dirs(const UserDirsInputs& inputs = {});

}  // namespace quarn::env
