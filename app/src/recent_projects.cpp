#include "recent_projects.hpp"

#include "project_model.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

namespace quarn::app {
namespace fs = std::filesystem;

namespace {
// Ten entries; a larger file is no list this program wrote.
constexpr std::size_t kMaxRecentFileBytes = std::size_t{1} << 20;
}  // namespace

// ===========================================================================
// Recent projects

namespace {

// Every change of the recent-projects file reads, changes and writes it whole.
// Changes are serialised so that two at once (two projects opened together,
// in this process or in another instance of the application) lose no entry:
// by the App's mutex within the process and by an exclusive flock on a lock
// file beside the list across processes. Reads take no lock: the file is
// replaced atomically, so a reader sees the old list or the new one.
struct RecentProjectsMutex {
    std::mutex mutex;
};

class RecentListLock {
public:
    explicit RecentListLock(const App& app) : guard_(app.owned<RecentProjectsMutex>().mutex) {
        // Without a lock file (no data folder, or one that cannot be written)
        // the change goes on unguarded across processes, and its own write
        // reports what is wrong with the folder. A lock another process keeps
        // too long fails the change.
        if (auto list = recent_projects_path(app)) lock_ = quarn::lock_beside(*list);
    }
    // Why the change cannot go on, if it cannot.
    std::expected<void, std::string> held() const {
        if (!lock_) return std::unexpected("更新最近工程列表失败: " + lock_.error());
        return {};
    }

private:
    std::lock_guard<std::mutex> guard_;
    std::expected<quarn::Fd, std::string> lock_ = quarn::Fd();
};

std::vector<RecentProject> load_recent_projects_unlocked(const App& app);

}  // namespace

std::expected<fs::path, std::string> recent_projects_path(const App& app) {
    const fs::path& data = app.dirs().data;
    if (data.empty()) return std::unexpected(std::string("无法定位 app_data_dir: no per-user data folder is known"));
    const fs::path folder = data / "quarn-studio";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !quarn::is_dir(folder)) {
        const std::string reason = ec ? ec.message() : std::strerror(ENOTDIR);
        return std::unexpected(fmt::format("创建 app_data 目录失败: {}", reason));
    }
    return folder / "recent_projects.json";
}

std::optional<std::vector<RecentProject>> parse_recent_projects(std::string_view text) {
    static constexpr std::string_view kKeys[] = {"root", "name", "config_path", "last_opened_at"};
    // The parser merges repeated keys; an entry that names one of its fields
    // twice is a malformed file, so repeats are caught while parsing.
    bool repeated = false;
    std::set<std::string> seen;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start && depth == 1) seen.clear();
        if (event == Json::parse_event_t::key && depth == 2) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys) && !seen.insert(key).second)
                repeated = true;
        }
        return true;
    };
    if (json_depth_error(text)) return std::nullopt;
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end(), callback);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (repeated || !doc.is_array()) return std::nullopt;
    std::vector<RecentProject> list;
    for (const auto& e : doc) {
        std::string fields[4];
        if (e.is_object()) {
            for (std::size_t i = 0; i < 4; ++i) {
                auto it = e.find(kKeys[i]);
                if (it == e.end() || !it->is_string()) return std::nullopt;
                fields[i] = it->get<std::string>();
            }
        } else if (e.is_array() && e.size() == 4) {
            for (std::size_t i = 0; i < 4; ++i) {
                if (!e[i].is_string()) return std::nullopt;
                fields[i] = e[i].get<std::string>();
            }
        } else {
            return std::nullopt;
        }
        list.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])});
    }
    return list;
}

Json recent_projects_to_json(const std::vector<RecentProject>& list) {
    Json out = Json::array();
    for (const auto& r : list) {
        Json e = Json::object();
        e["root"] = r.root;
        e["name"] = r.name;
        e["config_path"] = r.config_path;
        e["last_opened_at"] = r.last_opened_at;
        out.push_back(std::move(e));
    }
    return out;
}

std::string recent_projects_to_text(const std::vector<RecentProject>& list) {
    return recent_projects_to_json(list).dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::vector<RecentProject> load_recent_projects_unlocked(const App& app) {
    auto path = recent_projects_path(app);
    if (!path) return {};
    auto text = quarn::read_regular_file(*path, kMaxRecentFileBytes);
    if (!text || !quarn::is_valid_utf8(*text)) return {};
    auto list = parse_recent_projects(*text);
    if (!list) return {};
    std::erase_if(*list, [](const RecentProject& r) { return !quarn::is_dir(fs::path(r.root)); });
    return std::move(*list);
}

std::expected<void, std::string> save_recent_projects_unlocked(const App& app,
                                                               const std::vector<RecentProject>& list) {
    const std::string text = recent_projects_to_text(list);
    auto written = quarn::write_file_atomic(QUARN_TRY(recent_projects_path(app)), text);
    if (!written) return std::unexpected(fmt::format("写入最近工程失败: {}", written.error()));
    return {};
}

std::expected<void, std::string> record_recent_project_unlocked(const App& app, const std::string& root,
                                                                const std::string& name,
                                                                const std::string& config_path) {
    auto list = load_recent_projects_unlocked(app);
    std::erase_if(list, [&](const RecentProject& r) { return r.root == root; });
    list.insert(list.begin(), RecentProject{root, name, config_path, now_unix_seconds()});
    if (list.size() > kRecentProjectsLimit) list.resize(kRecentProjectsLimit);
    return save_recent_projects_unlocked(app, list);
}

}  // namespace

std::vector<RecentProject> load_recent_projects(const App& app) { return load_recent_projects_unlocked(app); }

std::expected<void, std::string> save_recent_projects(const App& app, const std::vector<RecentProject>& list) {
    RecentListLock lock(app);
    QUARN_TRY(lock.held());
    return save_recent_projects_unlocked(app, list);
}

std::expected<void, std::string> record_recent_project(const App& app, const std::string& root,
                                                       const std::string& name, const std::string& config_path) {
    RecentListLock lock(app);
    QUARN_TRY(lock.held());
    return record_recent_project_unlocked(app, root, name, config_path);
}

std::expected<void, std::string> update_recent_project(const App& app, const std::string& path,
                                                       const std::string& name) {
    auto location = resolve_project(path);
    if (!location) return std::unexpected(location.error());
    return record_recent_project(app, quarn::path_text(location->root), name,
                                 quarn::path_text(location->config_path));
}

std::expected<void, std::string> remove_recent_project(const App& app, const std::string& root) {
    RecentListLock lock(app);
    QUARN_TRY(lock.held());
    auto list = load_recent_projects_unlocked(app);
    std::erase_if(list, [&](const RecentProject& r) { return r.root == root; });
    return save_recent_projects_unlocked(app, list);
}

std::expected<void, std::string> clear_recent_projects(const App& app) {
    RecentListLock lock(app);
    QUARN_TRY(lock.held());
    auto written = quarn::write_file_atomic(QUARN_TRY(recent_projects_path(app)), "[]");
    if (!written) return std::unexpected(fmt::format("清空最近工程失败: {}", written.error()));
    return {};
}

}  // namespace quarn::app
