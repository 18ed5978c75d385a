#pragma once

// Projects as the editor sees them: locating a project from the page's path,
// the editor's model of `quarn.toml` (`QuarnConfig`) with its TOML and JSON
// forms, the recent-projects list, creating, opening and validating projects.
//
// Every function answers a value or one message string; nothing throws.

#include "quarn_app/app.hpp"
#include "quarn_app/json.hpp"

#include <chrono>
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

// Strips Unicode white space (U+3000 included) from both ends of UTF-8 text.
std::string trim_unicode_space(std::string_view text);

// ---------------------------------------------------------------------------
// The editor's model of quarn.toml

struct BuildProfile {
    std::optional<std::string> interaction;
    std::optional<bool> keep_intermediates;
    bool operator==(const BuildProfile&) const = default;
};

struct Build {
    std::optional<std::string> output_dir;
    std::optional<std::string> profile;
    std::optional<bool> keep_intermediates;
    std::optional<bool> synctex;
    std::optional<BuildProfile> debug;
    std::optional<BuildProfile> release;
    bool operator==(const Build&) const = default;
};

struct Tools {
    std::optional<std::string> tex;
    std::optional<std::string> bib;
    bool operator==(const Tools&) const = default;
};

struct Bin {
    std::string name;
    std::string path;
    std::optional<std::string> source;
    bool operator==(const Bin&) const = default;
};

struct Package {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string main;
    std::optional<std::uint32_t> texlive_version;
    bool operator==(const Package&) const = default;
};

struct QuarnConfig {
    Package package;
    std::vector<Bin> bin;
    Tools tools;
    Build build;
    bool operator==(const QuarnConfig&) const = default;
};

// Maps TOML text onto the model. The error is the TOML reader's text (with the
// position of the fault where it is known).
std::expected<QuarnConfig, std::string> parse_quarn_config(std::string_view text);

// Reads and parses a project's quarn.toml: "读取 quarn.toml 失败: …" or
// "解析 quarn.toml 失败: …".
std::expected<QuarnConfig, std::string> load_quarn_config(const std::filesystem::path& config_path);

// The whole text of a new quarn.toml holding exactly the record, in the fixed
// layout. Error: "序列化 quarn.toml 失败: …".
std::expected<std::string, std::string> quarn_config_to_toml(const QuarnConfig& config);

// The text of quarn.toml after saving `config` over a file whose current text is
// `previous`: the record in the fixed layout, followed by every key and table of
// the previous text that the record does not model, at every level, in file
// order. Error: "解析 quarn.toml 失败: …" when `previous` is no TOML document,
// "序列化 quarn.toml 失败: …" when a carried value cannot be written.
std::expected<std::string, std::string> quarn_config_to_toml_keeping(const QuarnConfig& config,
                                                                    std::string_view previous);

// The JSON form: every member always, unset values as null.
Json quarn_config_to_json(const QuarnConfig& config);

// Reads the JSON form; the error is the reader's reason ("missing field
// `package`", "invalid type: …, expected …", "invalid value: …, expected u32").
std::expected<QuarnConfig, std::string> quarn_config_from_json(const Json& value);

// Saves the record as the project's quarn.toml, keeping what the record does not
// model (see quarn_config_to_toml_keeping). The file is replaced atomically.
std::expected<void, std::string> save_quarn_config(const std::filesystem::path& config_path,
                                                   const QuarnConfig& config);

// ---------------------------------------------------------------------------
// Recent projects

struct RecentProject {
    std::string root;
    std::string name;
    std::string config_path;
    std::string last_opened_at;
    bool operator==(const RecentProject&) const = default;
};

inline constexpr std::size_t kRecentProjectsLimit = 10;

// <data>/quarn-studio/recent_projects.json; creates the folder.
std::expected<std::filesystem::path, std::string> recent_projects_path(const App& app);

// The list as stored, before entries of vanished folders are dropped; nothing
// when the text is not a list of entries.
std::optional<std::vector<RecentProject>> parse_recent_projects(std::string_view text);

// The file's text: pretty JSON with two-space indentation, no final line end.
std::string recent_projects_to_text(const std::vector<RecentProject>& list);

// Never fails: a missing, unreadable or malformed file is an empty list.
std::vector<RecentProject> load_recent_projects(const App& app);
std::expected<void, std::string> save_recent_projects(const App& app, const std::vector<RecentProject>& list);
std::expected<void, std::string> record_recent_project(const App& app, const std::string& root,
                                                       const std::string& name, const std::string& config_path);
std::expected<void, std::string> update_recent_project(const App& app, const std::string& path,
                                                       const std::string& name);
std::expected<void, std::string> remove_recent_project(const App& app, const std::string& root);
std::expected<void, std::string> clear_recent_projects(const App& app);

Json recent_projects_to_json(const std::vector<RecentProject>& list);

// ---------------------------------------------------------------------------
// Creating and opening

struct ProjectMeta {
    std::string root;
    std::string config_path;
    std::string name;
    QuarnConfig config;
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

// Appends the .tex files directly inside `folder`, in listing order.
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
QuarnConfig new_project_config(std::string_view name, const std::optional<TexFile>& main_file);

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
ValidationReport validate_config(const QuarnConfig& config, const std::filesystem::path& root);

std::expected<ValidationReport, std::string> validate_project(const std::string& path);

Json validation_report_to_json(const ValidationReport& report);

}  // namespace quarn::app
