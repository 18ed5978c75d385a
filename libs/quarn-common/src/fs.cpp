/*
 * Works on files through open folder descriptors, so that a path changed meanwhile does not
 * redirect a step already begun. Writers put the data in a hidden temporary file in the target's
 * own folder, flush it and then rename it into place; the versions that take a path first split it
 * into the open parent folder and a name. Opens below a root check the relative path by its text,
 * then refuse links while the kernel or a walk by components resolves it. Readers take regular
 * files only, up to a byte limit. Failures come back as an errno or as its text.
 */
#include "quarn_common/fs.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace quarn {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string random_suffix() {
    // One generator per thread, so drawing needs no lock. Two equal names do no harm: the
    // exclusive create refuses the second and the caller draws again.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
    return s;
}

// Creates a new file in the open folder `dir`, hidden by its leading dot and
// named after `target` with `tag` and a random suffix: its descriptor, its
// name in `tmp`; -1 with the errno in `err` when none could be made.
int create_temp_at(int dir, const std::string& target, std::string_view tag, mode_t mode, std::string& tmp, int& err) {
    const std::string stem = "." + target + std::string(tag);
    // Only a name already taken is worth another try; an errno such as EACCES would come back each
    // time. After 16 collisions EEXIST is what the caller gets.
    for (int attempt = 0; attempt < 16; ++attempt) {
        tmp = stem + random_suffix();
        const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    err = errno;
    return -1;
}

// The folder that holds `target`, opened as a plain path would be, and its name.
std::expected<EntryAt, int> entry_of(const fs::path& target) {
    fs::path dir = target.parent_path();
    // A bare name such as "notes.txt" has an empty parent, and opening "" would fail with ENOENT.
    if (dir.empty()) dir = ".";
    // O_PATH is enough for the *at calls made on it and needs no read permission on the folder.
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return EntryAt{Fd(fd), target.filename().native()};
}

// A file at `name` that may not be written in place is not replaced either
// (0, or the errno of the refusal). The mode test keeps a read-only file also
// for a user whom the system lets write anything (root). `st` gets what
// stands there (following a link), its mode 0 when nothing does.
int replaceable_at(int dir, const std::string& name, struct stat& st) {
    // Any failure counts as nothing standing there, a dangling link included. A real obstacle,
    // such as a folder without search permission, shows up again when the temporary file is
    // created.
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) {
        st.st_mode = 0;
        return 0;
    }
    // Other kinds pass here; a folder is refused later by the rename itself.
    if (!S_ISREG(st.st_mode)) return 0;
    // AT_EACCESS asks for the effective user, the one an open would be judged by.
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    // For example 0444 & 0222 is 0, so the file is refused even when the access test above said
    // yes.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return 0;
}

// Writes all of `data`: 0, or the errno.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next round
        // offers the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes all of `data`, flushes it to the disk and closes the file: 0, or the
// first errno met.
int write_sync_close(int fd, std::string_view data) {
    int err = write_all(fd, data);
    // The flush must come before the caller's rename; otherwise a crash could leave the final name
    // on a file whose data had not reached the disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closed after a failure too, so the descriptor does not leak; its own error counts only when
    // nothing failed earlier.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view contents) {
    auto at = entry_of(target);
    if (!at) return std::unexpected(errno_text(at.error()));
    return write_file_atomic_at(at->dir.get(), at->name, contents);
}

// Whoever opens the name sees the old contents or all of the new ones, because a single rename
// switches them. The temporary file has to be in the same folder, since a rename cannot cross file
// systems. On failure the temporary file is removed and the target stays as it was.
std::expected<void, std::string> write_file_atomic_at(int dir, const std::string& name, std::string_view contents) {
    struct stat existing {};
    if (const int refused = replaceable_at(dir, name, existing)) return std::unexpected(errno_text(refused));
    std::string tmp;
    int err = 0;
    const int fd = create_temp_at(dir, name, ".tmp-", 0644, tmp, err);
    // The system's text for EEXIST would read as if the target were in the way, while it was the
    // temporary names that collided.
    if (fd < 0) return std::unexpected(err == EEXIST ? std::string("cannot create a temporary file") : errno_text(err));

    // Keep the mode of a file we replace.
    if (S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);

    err = write_sync_close(fd, contents);
    if (err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(errno_text(err));
    }
    return {};
}

// Three outcomes: a held lock, an empty Fd when the lock file cannot be opened or locked at all,
// and an error only when another holder outlasts `wait`. The lock lasts as long as the returned
// descriptor is open, so the caller must keep it for the whole guarded work. The lock file itself
// stays behind.
std::expected<Fd, std::string> lock_beside(const fs::path& file, std::chrono::milliseconds wait) {
    const fs::path lock = fs::path(file).concat(".lock");
    // Only its owner may open it: another user of the machine cannot hold it.
    Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return fd;
    struct stat st {};
    // The 0600 above applies only when the file is created. One that was there with 0644 is
    // narrowed to 0600 here, if it is ours.
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(fd.get(), st.st_mode & 0700);
    // The steady clock keeps the wait right when the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(5);
    // flock has no time limit of its own, so it is tried without blocking. The first try comes
    // before the deadline test, so a `wait` of zero still gets a free lock.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return Fd();  // no locking here: the caller goes on unguarded
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::unexpected(fmt::format("等待锁文件 {} 超过 {} 秒仍未拿到：另一个进程一直占用它。请关闭其他 Quarn "
                                               "Studio 窗口或结束占用它的进程后重试",
                                               path_text(lock), std::chrono::ceil<std::chrono::seconds>(wait).count()));
        // The pauses grow 5, 10, 20, 40, 80 and then stay at 100 ms, and the last is cut to the
        // time left, so the wait hardly overruns the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    return fd;
}

// A link as the last component is refused, links in earlier folders are followed. Despite the name
// the kind of file is not tested here; `read_regular_fd` does that on the descriptor.
std::expected<Fd, int> open_for_regular_read(const fs::path& path) {
    // Non-blocking, so that opening a pipe without a writer returns at once.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(errno);
    return fd;
}

std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    auto fd = open_for_regular_read(path);
    if (!fd) return std::unexpected(errno_text(fd.error()));
    return read_regular_fd(fd->get(), max_bytes);
}

// Tests the open descriptor rather than a path, so what was tested is what gets read. Reading
// starts at the current offset and the descriptor stays the caller's. A file of exactly
// `max_bytes` is accepted.
std::expected<std::string, std::string> read_regular_fd(int fd, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    const std::string too_large = "file is larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_large);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        // The size test above is not enough: a file may grow while it is read, and those in /proc
        // report a size of 0.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// openat2 with its resolution flags; ENOSYS where the kernel (or a sandbox's
// system-call filter) lacks it.
int openat2_beneath(int dirfd, const char* rel, int flags) {
#ifdef __NR_openat2
    // Zeroed as a whole because the kernel rejects a nonzero mode when the flags create nothing.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(__NR_openat2, dirfd, rel, &how, sizeof how));
#else
    (void)dirfd, (void)rel, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

namespace {

// The component-by-component open of `rel` (checked) from the folder open at
// `dir`, which stays the caller's: each folder on the way is opened from the
// last one, never through a link; then the last component the same way.
std::expected<int, int> walk_beneath(int dir, const fs::path& rel, int flags) {
    // Works on a duplicate, since the loop closes `at` each round and the caller's descriptor must
    // survive.
    int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return std::unexpected(errno);
    std::vector<std::string> parts;
    for (const auto& part : rel) parts.push_back(part.native());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // For "a/b/c.txt" the folders a and b are opened as bare path handles, and only c.txt gets
        // the caller's flags.
        const bool last = i + 1 == parts.size();
        const int next = last ? ::openat(at, parts[i].c_str(), flags)
                              : ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first, because the close may overwrite errno.
        const int err = errno;
        ::close(at);
        if (next < 0) return std::unexpected(err);
        at = next;
    }
    return at;
}

}  // namespace

std::expected<int, int> open_beneath(const fs::path& root, const fs::path& rel, int flags) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    // Means the root itself, opened with the caller's flags and so not through a link at its end.
    // With a nonempty `rel` a root that is a link is followed.
    if (rel.empty()) {
        const int fd = ::open(root.c_str(), flags);
        if (fd < 0) return std::unexpected(errno);
        return fd;
    }
    if (!stays_below(rel)) return std::unexpected(EINVAL);
    const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(errno);
    auto fd = open_beneath_at(dir, rel, flags);
    ::close(dir);
    return fd;
}

std::expected<int, int> open_beneath_at(int dir, const fs::path& rel, int flags) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!stays_below(rel)) return std::unexpected(EINVAL);
    const int fd = openat2_beneath(dir, rel.c_str(), flags);
    if (fd >= 0) return fd;
    // EPERM is included because some system-call filters answer that instead of ENOSYS; a genuine
    // EPERM merely comes back from the walk. Other errors, such as ELOOP for a link, are final.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
    return walk_beneath(dir, rel, flags);
}

// Goes straight to the walk without trying openat2. Unlike `open_beneath` it refuses an empty
// `rel` with EINVAL.
std::expected<int, int> open_beneath_walk(const fs::path& root, const fs::path& rel, int flags) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!stays_below(rel)) return std::unexpected(EINVAL);
    const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(errno);
    auto fd = walk_beneath(dir, rel, flags);
    ::close(dir);
    return fd;
}

std::expected<std::string, std::string> read_file_beneath(const fs::path& root, const fs::path& rel,
                                                          std::size_t max_bytes) {
    auto fd = open_beneath(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(errno_text(fd.error()));
    auto bytes = read_regular_fd(*fd, max_bytes);
    ::close(*fd);
    return bytes;
}

namespace {

// The resolved root and the resolved path below it.
std::expected<std::pair<fs::path, fs::path>, std::string> resolved_below(const fs::path& root, const fs::path& path) {
    // canonical follows links and ".." and needs both paths to exist, so comparing the results as
    // text is enough. With root /srv/p, the path /srv/p/../x resolves to /srv/x, which is "../x"
    // from the root and refused. A relative `path` counts from the working folder, not from
    // `root`.
    std::error_code ec;
    fs::path real_root = fs::canonical(root.empty() ? fs::path(".") : root, ec);
    if (ec) return std::unexpected(ec.message());
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::unexpected(ec.message());
    const fs::path rel = real.lexically_relative(real_root);
    if (rel.empty() || !stays_below(rel))
        return std::unexpected(path_text(path) + " leads outside " + path_text(real_root));
    return std::pair{std::move(real_root), std::move(real)};
}

}  // namespace

std::expected<fs::path, std::string> resolve_within(const fs::path& root, const fs::path& path) {
    auto found = resolved_below(root, path);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::move(found->second);
}

std::expected<std::string, std::string> read_regular_file_within(const fs::path& root, const fs::path& path,
                                                                 std::size_t max_bytes) {
    auto found = resolved_below(root, path);
    if (!found) return std::unexpected(std::move(found.error()));
    // Resolved, so the open may refuse a link anywhere: one swapped in
    // meanwhile cannot lead it out of the root.
    const auto& [real_root, real] = *found;
    return read_file_beneath(real_root, real.lexically_relative(real_root), max_bytes);
}

// Follows links; a missing or unreadable path answers false instead of throwing.
bool is_file(const fs::path& p) noexcept {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) noexcept {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Judges the text alone and does not look at the disk, so links are left to the openers. "a/../b"
// is refused although it would end up inside, while "a..b" passes, because only a whole ".." part
// counts.
bool stays_below(const fs::path& rel) noexcept {
    if (rel.empty() || rel.has_root_path()) return false;
    for (const auto& part : rel) {
        if (part == "..") return false;
    }
    return true;
}

// A NUL is refused because a C call given the name would stop there and act on a shorter one.
bool is_plain_name(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::expected<void, int> create_file_exclusive(const fs::path& target, std::string_view contents) {
    auto at = entry_of(target);
    if (!at) return std::unexpected(at.error());
    return create_file_exclusive_at(at->dir.get(), at->name, contents);
}

// The file appears under its name only when complete, and a name already taken gives EEXIST and is
// left alone. Two callers racing for one name cannot both succeed.
std::expected<void, int> create_file_exclusive_at(int dir, const std::string& name, std::string_view contents) {
    std::string tmp;
    int err = 0;
    const int fd = create_temp_at(dir, name, ".new-", 0666, tmp, err);
    if (fd < 0) return std::unexpected(err);
    err = write_sync_close(fd, contents);
    if (err == 0 && ::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // File systems without the no-replace rename still refuse to link over
        // an existing name.
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP)
            err = ::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
    }
    ::unlinkat(dir, tmp.c_str(), 0);
    // The removal above finds nothing after a rename; after a link it drops the second name, and
    // after a failure the leftover. Its result is ignored so that `err` keeps the real cause.
    if (err != 0) return std::unexpected(err);
    return {};
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

std::expected<EntryAt, int> entry_beneath(const fs::path& root, const fs::path& rel) {
    if (rel.empty()) {
        // The root itself, in its parent: a real location has no link on its way.
        if (!root.is_absolute() || root.relative_path().empty()) return std::unexpected(EINVAL);
        // For "/a/b" this opens "a" below "/" and answers the name "b"; for "/b" the relative
        // parent is empty and "/" itself is opened.
        auto dir = open_beneath("/", root.parent_path().relative_path(), O_PATH | O_DIRECTORY);
        if (!dir) return std::unexpected(dir.error());
        return EntryAt{Fd(*dir), root.filename().native()};
    }
    if (!stays_below(rel)) return std::unexpected(EINVAL);
    // For a single component the parent is empty, which opens the root itself. The entry need not
    // exist, only its folder.
    auto dir = open_beneath(root, rel.parent_path(), O_PATH | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    return EntryAt{Fd(*dir), rel.filename().native()};
}

// Folders already there are accepted, so a repeated call succeeds. Those made before a failure
// remain.
std::expected<void, int> make_dirs_beneath(const fs::path& root, const fs::path& rel) {
    if (!rel.empty() && !stays_below(rel)) return std::unexpected(EINVAL);
    const int top = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return std::unexpected(errno);
    Fd at(top);
    for (const auto& part : rel) {
        const std::string name = part.native();
        if (name.empty() || name == ".") continue;
        // EEXIST may also mean a file or a link of that name; the open below, which wants a real
        // folder, tells them apart.
        if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
        const int next = ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return std::unexpected(errno == ELOOP ? ENOTDIR : errno);
        // The move closes the previous folder, so only one level is held between rounds.
        at = Fd(next);
    }
    return {};
}

// Copies from the current offset of `from`, which stays open and the caller's. As in
// `write_file_atomic_at`, the target changes only by the final rename.
std::expected<void, int> copy_file_at(int from, int dir, const std::string& name) {
    struct stat src {};
    if (::fstat(from, &src) != 0) return std::unexpected(errno);
    struct stat existing {};
    if (const int refused = replaceable_at(dir, name, existing)) return std::unexpected(refused);
    std::string tmp;
    int err = 0;
    // Created for its owner alone, then given the source's mode, not that of the file it replaces.
    const int fd = create_temp_at(dir, name, ".copy-", 0600, tmp, err);
    if (fd < 0) return std::unexpected(err);
    ::fchmod(fd, src.st_mode & 07777);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        if (const int e = write_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) {
            err = e;
            break;
        }
    }
    // A failed copy still comes through here to close the file; the tests on `err` keep the first
    // errno and hold back the rename.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(err);
    }
    return {};
}

namespace {

// Removes a folder's contents through its descriptor, then the folder.
int remove_tree_at(int dir, const std::string& name) {
    struct stat st {};
    // Not following links means that a link is removed itself and what it points to is left alone.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // On success the listing owns `fd` and closes it; only on failure is it still ours to close.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    // The names are gathered first, because removing entries during a listing leaves it open which
    // of them readdir still reports.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    int err = 0;
    // Goes on after a failure to remove as much as it can and reports the first error. An entry
    // that vanished meanwhile is no error.
    for (const auto& n : names)
        if (const int e = remove_tree_at(::dirfd(listing), n); e != 0 && e != ENOENT && err == 0) err = e;
    ::closedir(listing);
    if (err != 0) return err;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

// Without `recursive` a folder must be empty. A missing entry gives ENOENT either way.
std::expected<void, int> remove_at(int dir, const std::string& name, bool recursive) {
    int err = 0;
    if (recursive) {
        err = remove_tree_at(dir, name);
    } else if (struct stat st {}; ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
    } else if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        err = errno;
    }
    if (err != 0) return std::unexpected(err);
    return {};
}

}  // namespace quarn
