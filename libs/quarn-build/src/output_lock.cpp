#include "quarn_build/output_lock.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

const std::string kName(kOutputLockName);

// The lock file at its place in the folder open at `dir`: created when absent,
// never through a link, never written.
std::expected<quarn::Fd, std::string> open_lock_file(int dir, const fs::path& where) {
    const int fd = ::openat(dir, kName.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    auto refused = [&](std::string_view why) {
        return std::unexpected(fmt::format("输出目录中的 {} {}，编译不会使用它来与其他编译轮流写入。请删除它后重新编译。位置: {}",
                                           kName, why, quarn::path_text(where / kName)));
    };
    if (fd < 0) {
        if (errno == ELOOP) return refused("是一个链接");
        return refused(fmt::format("无法打开（{}）", std::strerror(errno)));
    }
    quarn::Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refused(fmt::format("无法读取（{}）", std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return refused("不是普通文件");
    if (st.st_nlink != 1) return refused("有多个硬链接");
    if (st.st_uid != ::geteuid()) return refused("属于其他用户");
    return file;
}

// Whether the lock file open as `file` is still the one at its place in the
// folder open at `dir` (not removed or replaced by its last holder).
bool still_in_place(int dir, int file) {
    struct stat mine {}, there {};
    return ::fstat(file, &mine) == 0 && ::fstatat(dir, kName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace

std::expected<OutputLock, std::string> OutputLock::open(int output, const fs::path& where) {
    quarn::Fd folder(::fcntl(output, F_DUPFD_CLOEXEC, 0));
    if (!folder) return std::unexpected(fmt::format("无法打开输出目录（{}）。位置: {}", std::strerror(errno), quarn::path_text(where)));
    auto file = open_lock_file(folder.get(), where);
    if (!file) return std::unexpected(file.error());
    return OutputLock(std::move(folder), std::move(*file), where);
}

OutputLock::~OutputLock() {
    if (!held_ || !file_) return;
    // Removed while held: whoever waits on this file finds it gone once it
    // gets the lock, and opens the next one.
    if (still_in_place(output_.get(), file_.get())) ::unlinkat(output_.get(), kName.c_str(), 0);
}

bool OutputLock::try_acquire() {
    if (held_) return true;
    // A few rounds at most: each one that fails found a file its holder had
    // just removed.
    for (int round = 0; round < 8 && file_; ++round) {
        if (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) return false;
        if (still_in_place(output_.get(), file_.get())) {
            held_ = true;
            return true;
        }
        auto next = open_lock_file(output_.get(), where_);
        file_ = next ? std::move(*next) : quarn::Fd();
    }
    return false;
}

}  // namespace quarn::build
