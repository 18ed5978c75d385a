/*
 * Watches files and folders through inotify and reports changes in batches over a channel.
 * Starting a watcher registers the paths, with their subfolders when recursive, and attaches the
 * descriptor to the GLib main loop; from then on readable events are turned into paths, gathered
 * in a pending set and sent when a timer fires. The map from watch descriptor to path links the
 * two halves, since the kernel names a descriptor and not a folder. When the watches run out, one
 * limit notice is sent and the watcher goes on with those it has.
 */
#include "watch.hpp"

#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace quarn::host {
namespace {

// The two SELF bits report the watched item itself being deleted or moved. IN_ISDIR and IN_IGNORED
// are tested later but not asked for here, as the kernel sets them on its own.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

std::string FsWatcher::limit_text(std::size_t folders) {
    return fmt::format("工程中的文件夹太多，只自动监视了离工程根目录最近的 {} 个文件夹；其余文件夹中的改动不会自动刷新，"
                       "请在资源管理器中手动刷新",
                       folders);
}

std::expected<std::unique_ptr<FsWatcher>, std::string> FsWatcher::start(
    const std::vector<std::filesystem::path>& paths, bool recursive, unsigned delay_ms,
    std::shared_ptr<quarn::app::Channel> channel, std::size_t max_watches) {
    std::unique_ptr<FsWatcher> w(new FsWatcher());
    w->fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // On this and the later early return, w is destroyed, and its destructor releases whatever was
    // opened so far.
    if (w->fd_ < 0) return std::unexpected(std::string("failed to start watching: ") + std::strerror(errno));
    w->recursive_ = recursive;
    w->delay_ms_ = delay_ms;
    w->channel_ = std::move(channel);
    w->max_watches_ = max_watches;
    for (const auto& p : paths) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec))
            return std::unexpected("failed to watch " + quarn::path_text(p) + ": no such file or directory");
        if (recursive && std::filesystem::is_directory(p, ec))
            w->add_tree(p);
        else
            w->add_one(p);
    }
    // Said before the source is attached, so the limit notice precedes any change record.
    w->say_limit();
    // The callback holds a bare pointer to the watcher, which stays valid when the unique_ptr
    // moves; the destructor removes the source before the object is gone.
    w->io_source_ = g_unix_fd_add(
        w->fd_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<FsWatcher*>(self)->on_readable();
            return G_SOURCE_CONTINUE;
        },
        w.get());
    return w;
}

FsWatcher::~FsWatcher() {
    if (io_source_) g_source_remove(io_source_);
    if (timer_) g_source_remove(timer_);
    if (fd_ >= 0) ::close(fd_);
}

bool FsWatcher::add_one(const std::filesystem::path& path) {
    if (watches_.size() >= max_watches_) {
        limit_met_ = true;
        return false;
    }
    const int wd = inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd >= 0) {
        watches_[wd] = path;
        return true;
    }
    // The user's watches are spent (other programs hold them): no more are tried.
    if (errno == ENOSPC) {
        limit_met_ = true;
        // Lowering the bound to the present count makes later calls stop at the test above without
        // asking the kernel again, unless a watch is dropped first.
        max_watches_ = watches_.size();
    }
    return false;
}

void FsWatcher::add_tree(const std::filesystem::path& dir) {
    if (!add_one(dir)) return;
    // Breadth first, so that within the bound the folders nearest the root
    // (those the explorer shows first) are watched; only watched folders are
    // queued, and the entries read are bounded too.
    std::deque<std::filesystem::path> queue{dir};
    std::size_t entries = 0;
    while (!queue.empty() && !limit_met_) {
        const std::filesystem::path folder = std::move(queue.front());
        queue.pop_front();
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                    ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (++entries > kMaxListedEntries) {
                limit_met_ = true;
                break;
            }
            std::error_code e1;
            // Links to folders are not followed, so a link back to a parent cannot make the walk
            // endless.
            if (!it->is_directory(e1) || it->is_symlink(e1)) continue;
            if (add_one(it->path())) queue.push_back(it->path());
            else if (limit_met_) break;
        }
    }
}

void FsWatcher::say_limit() {
    if (!limit_met_ || limit_said_) return;
    limit_said_ = true;
    const std::string text = limit_text(watches_.size());
    quarn::log::get("quarn_studio_lib")->warn("file watch: {}", text);
    quarn::app::Json event = quarn::app::Json::object();
    event["type"] = "limit";
    event["paths"] = quarn::app::Json::array();
    event["message"] = text;
    (void)channel_->send(std::move(event));
}

void FsWatcher::on_readable() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            // Records vary in length: the name follows the fixed part and len counts its padding
            // too, so the step must include both.
            p += sizeof(inotify_event) + ev->len;
            auto it = watches_.find(ev->wd);
            if (it == watches_.end()) continue;
            // A copy, because add_tree below may insert into watches_. An event for c.txt in the
            // watch on /a/b becomes /a/b/c.txt; without a name it concerns the watched path
            // itself.
            std::filesystem::path changed = it->second;
            if (ev->len > 0) changed /= ev->name;
            // The kernel has dropped this watch, so its entry goes too, which makes room under the
            // bound.
            if (ev->mask & IN_IGNORED) {
                watches_.erase(it);
                continue;
            }
            // A folder created or moved in has no watch yet, so its tree is added now.
            if (recursive_ && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                add_tree(changed);
                say_limit();
            }
            pending_.insert(quarn::path_text(changed));
        }
    }
    // The timer is not restarted by later events: with a delay of 2000 ms, a steady stream of
    // changes is still reported about every two seconds.
    if (!pending_.empty() && !timer_) {
        timer_ = g_timeout_add(
            delay_ms_,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<FsWatcher*>(self);
                // Cleared first, because returning G_SOURCE_REMOVE ends the source and the
                // destructor must not remove a stale id.
                w->timer_ = 0;
                w->flush();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void FsWatcher::flush() {
    if (pending_.empty()) return;
    quarn::app::Json paths = quarn::app::Json::array();
    for (const auto& p : pending_) paths.push_back(p);
    pending_.clear();
    quarn::app::Json event = quarn::app::Json::object();
    event["type"] = "change";
    event["paths"] = std::move(paths);
    (void)channel_->send(std::move(event));
}

}  // namespace quarn::host
