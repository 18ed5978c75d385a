#pragma once

// The recent-projects list: <data>/quarn-studio/recent_projects.json, newest
// first, at most ten entries. Changes are serialised within the process and
// across instances of the application.

#include "quarn_app/app.hpp"
#include "quarn_app/json.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {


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

}  // namespace quarn::app
