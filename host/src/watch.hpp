#pragma once

// A recursive file watch on the GLib main loop (inotify). Changed paths are
// gathered and delivered together once `delay_ms` has passed since the first
// of them, as {"type": "change", "paths": [...]} on the page's channel.

#include "quarn_app/dispatch.hpp"

#include <glib.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarn::host {

class FsWatcher {
public:
    static std::expected<std::unique_ptr<FsWatcher>, std::string> start(
        const std::vector<std::filesystem::path>& paths, bool recursive, unsigned delay_ms,
        std::shared_ptr<quarn::app::Channel> channel);
    ~FsWatcher();
    FsWatcher(const FsWatcher&) = delete;
    FsWatcher& operator=(const FsWatcher&) = delete;

private:
    FsWatcher() = default;
    void add_tree(const std::filesystem::path& dir);
    void add_one(const std::filesystem::path& path);
    void on_readable();
    void flush();

    int fd_ = -1;
    guint io_source_ = 0;
    guint timer_ = 0;
    bool recursive_ = false;
    unsigned delay_ms_ = 2000;
    std::map<int, std::filesystem::path> watches_;
    std::set<std::string> pending_;
    std::shared_ptr<quarn::app::Channel> channel_;
};

}  // namespace quarn::host
