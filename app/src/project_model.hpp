#pragma once

// Projects as the editor sees them: locating a project from the page's path,
// creating, opening and validating projects. The editor's model of quarn.toml
// is quarn_manifest/editor_config.hpp, the recent list recent_projects.hpp.
//
// Every function answers a value or one message string; nothing throws.

#include "quarn_app/app.hpp"
#include "quarn_app/json.hpp"
#include "recent_projects.hpp"
#include "quarn_manifest/editor_config.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

// ---------------------------------------------------------------------------
// Location and time stamps

// The project folder and its `quarn.toml`, neither made absolute nor canonical.
struct ProjectLocation {
    std::filesystem::path root;
    std::filesystem::path config_path;
};

// Turns the page's path (a project folder, or its `quarn.toml`) into the
// project's location. Reads the file system, writes nothing.
std::expected<ProjectLocation, std::string> resolve_project(const std::string& path);

// Whole Unix seconds as decimal text; "0" for a time before 1970.
std::string unix_seconds_text(std::chrono::system_clock::time_point t);
std::string now_unix_seconds();

// ---------------------------------------------------------------------------
// Creating and opening

struct ProjectMeta {
    std::string root;
    std::string config_path;
    std::string name;
    manifest::editor::QuarnConfig config;
    std::string opened_at;
};

Json project_meta_to_json(const ProjectMeta& meta);

// The package name trimmed; else the folder's last component; else "quarn-project".
std::string project_display_name(std::string_view package_name, const std::filesystem::path& root);

// A .tex file found for a new project: its path relative to the project folder
// (forward slashes) and its content (empty when unreadable or not UTF-8).
struct TexFile {
    std::string relative_path;
    std::string content;
};

// What the texts of all the candidates for a new project's main file hold
// together; a file past it is listed with no text. Received folders may ship
// files of any size.
inline constexpr std::size_t kMaxCandidateBytes = std::size_t{64} << 20;

// Appends the .tex files directly inside `folder`, in listing order; a link
// is read only when it leads to a file below `root`.
void collect_tex_files(const std::filesystem::path& folder, const std::filesystem::path& root,
                       std::vector<TexFile>& files);

// The file name without its last extension, or "main".
std::string main_target_name(std::string_view relative_path);

// The .tex files a new project's main file is chosen from: those directly in
// the folder, then in its src folder, then in its other folders, then one
// level below each folder (hidden folders are skipped; subfolders by name).
void collect_main_file_candidates(const std::filesystem::path& folder, std::vector<TexFile>& files);

// The index of the main file among the collected files, or nothing: the only
// file; else a whole document (\documentclass and \begin{document} outside
// comments; standalone figures after other classes), else a file that
// mentions \documentclass, else any file; among equals the shortest relative
// path, then the earlier one.
std::optional<std::size_t> choose_main_file(const std::vector<TexFile>& files);

// The configuration of a new project named `name` with the given main file.
manifest::editor::QuarnConfig new_project_config(std::string_view name, const std::optional<TexFile>& main_file);

std::expected<ProjectMeta, std::string> read_project_meta(const std::string& path);
std::expected<ProjectMeta, std::string> open_project_at(const App& app, const std::string& path);
std::expected<ProjectMeta, std::string> init_project(const App& app, const std::string& path,
                                                     const std::string& name);

// ---------------------------------------------------------------------------
// Validation

struct ValidationProblem {
    std::string code;
    std::string message;
};

struct ValidationReport {
    bool valid = true;
    std::vector<ValidationProblem> problems;
};

// The checks on a configuration read from the project at `root`.
ValidationReport validate_config(const manifest::editor::QuarnConfig& config, const std::filesystem::path& root);

std::expected<ValidationReport, std::string> validate_project(const std::string& path);

Json validation_report_to_json(const ValidationReport& report);

}  // namespace quarn::app
