#pragma once

// Where the user's local TeX environment lives: the tool home with its TinyTeX
// installations and its `texmf` tree (tlmgr's TEXMFHOME and a tree of the
// build's search path). And the one rule by which
// every TeX program this system runs is found: the finished private TinyTeX
// installations, then the absolute folders of PATH. No program is ever taken
// from a folder relative to the working folder (which may be a project from
// elsewhere): not `.texenv/bin`, not an empty or relative PATH element, not a
// relative tool home; nor is a TeX file: the working folder's `.texenv/texmf`
// is no tree of anything. Nothing is cached or created here; every call reads the
// environment and the file system afresh.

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

// The folder `dir` holds kTinytexDoneMarker (links followed). This alone makes
// a folder under the TinyTeX root an installation, everywhere: the toolchain
// page, detection, the dependency scan, install targets and the build. Every
// other folder there is an unfinished one, whose programs never run.
bool is_finished_tinytex(const std::filesystem::path& dir);

struct EnvPaths {
    std::filesystem::path home;         // the tool home
    std::filesystem::path tinytex_dir;  // home/tinytex: one folder per installation
    std::filesystem::path texenv_dir;   // ./.texenv (stays relative; no program is taken from it)
    std::filesystem::path texmf_dir;    // home/texmf (TEXMFHOME of tlmgr runs; used only when absolute)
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

// Where find_program looks besides the rule's own places.
struct ProgramSearch {
    // The installation whose programs are tried before the others' (tlmgr's
    // `tinytex_version`); "" for none.
    std::string_view preferred_install;
    // A folder tried after the TinyTeX installations and before PATH: that of
    // a program this rule found (the build's engine, so that its companions
    // come from the same distribution). Only an absolute folder counts.
    std::optional<std::filesystem::path> companion_dir;
};

// The one lookup of every TeX program the system runs (engines, bibliography
// and index programs, kpsewhich, tlmgr, detection's version probes): an
// executable file named `name` in `bin/<platform>` of the finished TinyTeX
// installations (the preferred one first, then each in listing order; none
// when the TinyTeX root is relative), then in the companion folder, then in
// the absolute folders of PATH. A name that is not one plain file name is never
// looked up. The answer is an absolute path.
std::optional<std::filesystem::path> find_program(const EnvPaths& env, std::string_view name,
                                                  const ProgramSearch& search = {});

// The TinyTeX part of find_program alone (detection tells these apart).
std::optional<std::filesystem::path> find_tool_exe(const EnvPaths& env, std::string_view name);

// The PATH part of find_program alone: the absolute folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The tlmgr launcher: find_program for "tlmgr" with `tinytex_version`
// preferred; TinyTexNotFound "tlmgr not found for TinyTeX version '{}'".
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
