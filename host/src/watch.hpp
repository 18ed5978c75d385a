#pragma once

// A recursive file watch on the GLib main loop (inotify). Changed paths are
// gathered and delivered together once `delay_ms` has passed since the first
// of them, as {"type": "change", "paths": [...]} on the page's channel.
//
// Each watched folder takes one of the user's inotify watches, which all
// programs of the user share: a watch takes at most `max_watches` of them,
// the folders nearest the watched root first, and reads a bounded number of
// entries to find them. When a bound (or the system's own limit) leaves
// folders unwatched, the page is told once, as {"type": "limit", "paths": [],
// "message": "…"}.

#include "quarn_app/dispatch.hpp"

#include <glib.h>

#include <expected>
#include <filesystem>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarn::host {

class FsWatcher {
public:
    static constexpr std::size_t kMaxWatchedFolders = 4096;
    static constexpr std::size_t kMaxListedEntries = 200'000;

    static std::expected<std::unique_ptr<FsWatcher>, std::string> start(
        const std::vector<std::filesystem::path>& paths, bool recursive, unsigned delay_ms,
        std::shared_ptr<quarn::app::Channel> channel, std::size_t max_watches = kMaxWatchedFolders);

    // The folders watched now.
    std::size_t watched_folders() const { return watches_.size(); }
    // The page's notice when `folders` folders are watched and more are left out.
    static std::string limit_text(std::size_t folders);
    ~FsWatcher();
    FsWatcher(const FsWatcher&) = delete;
    FsWatcher& operator=(const FsWatcher&) = delete;

private:
    FsWatcher() = default;
    void add_tree(const std::filesystem::path& dir);
    // False when the folder is not watched because a bound was met.
    bool add_one(const std::filesystem::path& path);
    void say_limit();
    void on_readable();
    void flush();

    int fd_ = -1;
    guint io_source_ = 0;
    guint timer_ = 0;
    bool recursive_ = false;
    unsigned delay_ms_ = 2000;
    std::size_t max_watches_ = kMaxWatchedFolders;
    bool limit_met_ = false;
    bool limit_said_ = false;
    std::map<int, std::filesystem::path> watches_;
    std::set<std::string> pending_;
    std::shared_ptr<quarn::app::Channel> channel_;
};

}  // namespace quarn::host
