#pragma once

#include <expected>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// Replaces `target` with `contents` atomically: the bytes go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed over
// the target. On any failure the target is untouched and the temporary file is
// removed. The error is the system's message. An existing target that could not
// be written in place (no write permission, or a mode without any write bit, as
// a file made read-only on purpose has) is refused with "Permission denied",
// as writing it in place would be: renaming over it would bypass that.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view contents);

// Puts `contents` at `target` only if nothing exists there, not even a
// dangling link: written to a temporary file in the same folder and flushed
// first, then linked into place without replacing anything, so no half-written
// file is ever visible. The error is the errno (EEXIST when the name is taken).
std::expected<void, int> create_file_exclusive(const std::filesystem::path& target, std::string_view contents);

// Reads a whole regular file of at most `max_bytes`: every whole-file read
// names its bound, as what it reads may come from anywhere. Anything else is
// refused before a byte is read ("not a regular file": a pipe would block, a
// device might never end), and so is a file larger than the bound ("file is
// larger than N bytes"), counted by the bytes actually read, so also one that
// grows while it is read or reports no size (as /proc's files do). A link as
// the last component is not followed (the caller passes a resolved location,
// or reads with read_regular_file_within); other errors are the system's
// message.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// `path` with every link resolved, when where it leads lies below the folder
// `root` (itself resolved): a link inside a project may name another file of
// the project, never one elsewhere ("PATH leads outside ROOT"). The path must
// exist; other errors are the system's message.
std::expected<std::filesystem::path, std::string> resolve_within(const std::filesystem::path& root,
                                                                 const std::filesystem::path& path);

// read_regular_file of `path`, whose links (on the way or as its last
// component) are followed only while they stay below `root`, as
// resolve_within says; the resolved file is opened through no link.
std::expected<std::string, std::string> read_regular_file_within(const std::filesystem::path& root,
                                                                 const std::filesystem::path& path,
                                                                 std::size_t max_bytes);

// The same read from a descriptor the caller opened (and still owns).
std::expected<std::string, std::string> read_regular_fd(int fd, std::size_t max_bytes);

// Opens `rel` below the folder `root` without following a link anywhere on
// the way and without leaving `root` (no "..", no absolute part): with
// openat2 and RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it,
// else one component at a time with openat(O_NOFOLLOW) from `root`. A link
// met on the way fails with ELOOP (or ENOTDIR), so nothing swapped in after a
// check can lead the open elsewhere. `flags` are open(2)'s for the last
// component (O_NOFOLLOW and O_CLOEXEC are added). An empty `rel` opens `root`
// itself, its last component not followed. The error is the errno.
std::expected<int, int> open_beneath(const std::filesystem::path& root, const std::filesystem::path& rel, int flags);
// open_beneath from the folder open at `dir` (which stays the caller's)
// instead of a path; `rel` may not be empty.
std::expected<int, int> open_beneath_at(int dir, const std::filesystem::path& rel, int flags);
// The component-by-component form alone (the fallback of open_beneath).
std::expected<int, int> open_beneath_walk(const std::filesystem::path& root, const std::filesystem::path& rel,
                                          int flags);

// An owned file descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Holds an exclusive advisory lock (flock) on the file `file` + ".lock",
// created if need be (never through a link, readable and writable by its
// owner only), waiting while another holder has it, up to `wait`: writers of
// one file, in other processes or on other descriptors, take turns in
// reading, changing and writing it. Dropping the answer releases the lock.
// An empty Fd when the lock file cannot be opened (no folder, a read-only
// one): the caller goes on unguarded, and its own write reports what is
// wrong with the folder. A holder that keeps it past `wait` gives the error
// text, in the user's words, naming the lock file.
inline constexpr std::chrono::milliseconds kLockWait{10'000};
std::expected<Fd, std::string> lock_beside(const std::filesystem::path& file,
                                           std::chrono::milliseconds wait = kLockWait);

// Opens `path` for reading as read_regular_file does (no link as its last
// component, never waiting on a pipe), for read_regular_fd; the error is
// errno, so that a caller can tell a missing file (ENOENT).
std::expected<Fd, int> open_for_regular_read(const std::filesystem::path& path);

// A name in a folder held open (O_PATH): where a change is made. Acting on
// it with the *at calls, no link swapped into the path after the folder was
// opened can take the change anywhere else.
struct EntryAt {
    Fd dir;
    std::string name;
};

// The folder that holds `rel` below the folder `root`, opened as
// open_beneath does (no link followed, never leaving `root`), and the last
// name of `rel`. An empty `rel` names `root` itself in its parent, which is
// opened from "/" without following links (so `root` must be a real
// location). The error is the errno.
std::expected<EntryAt, int> entry_beneath(const std::filesystem::path& root, const std::filesystem::path& rel);

// Makes every missing folder of `rel` below `root` (`root` must exist), each
// created in the one before it, never through a link. The error is the errno.
std::expected<void, int> make_dirs_beneath(const std::filesystem::path& root, const std::filesystem::path& rel);

// write_file_atomic on `name` in the open folder `dir`: the temporary file
// and the rename both in that folder.
std::expected<void, std::string> write_file_atomic_at(int dir, const std::string& name, std::string_view contents);
// create_file_exclusive on `name` in the open folder `dir`.
std::expected<void, int> create_file_exclusive_at(int dir, const std::string& name, std::string_view contents);
// Puts a copy of the regular file open at `from` (read from its start) at
// `name` in `dir`, replacing what stands there atomically, as
// write_file_atomic does (the same refusal of a file that may not be
// written); the copy gets the source's mode. The error is the errno.
std::expected<void, int> copy_file_at(int from, int dir, const std::string& name);
// Removes `name` in `dir` (a link itself, never what it names): a file, a
// link, an empty folder, or with `recursive` a folder and everything below
// it, walked through descriptors without following links. The error is the errno.
std::expected<void, int> remove_at(int dir, const std::string& name, bool recursive);

// Reads `rel` below the folder `root` as read_regular_file reads (a regular
// file of at most `max_bytes`, opened without blocking), opened as
// open_beneath opens: through no link and never outside `root`. A name that
// would leave `root` is refused before anything is opened. The error is the
// system's message.
std::expected<std::string, std::string> read_file_beneath(const std::filesystem::path& root,
                                                          const std::filesystem::path& rel, std::size_t max_bytes);

// Test helpers and callers need "is this a regular file, following links,
// false on any error" often enough to share it.
bool is_file(const std::filesystem::path& p) noexcept;
bool is_dir(const std::filesystem::path& p) noexcept;

// A relative path that stays below the folder it is joined to: not empty, no
// root, no ".." component (links are not looked at).
bool stays_below(const std::filesystem::path& rel) noexcept;

// One ordinary name of a folder entry: not empty, not "." or "..", no "/" and
// no NUL byte (which the system would take as the end of the name).
bool is_plain_name(std::string_view name) noexcept;

}  // namespace quarn
