#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

// Reads a whole file; the error is the system's message.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Reads a whole regular file of at most `max_bytes`. Anything else is refused
// before a byte is read ("not a regular file": a pipe would block, a device
// might never end), and so is a file larger than the bound ("file is larger
// than N bytes"), also one that grows while it is read. A link as the last
// component is not followed (the caller passes a resolved location); other
// errors are the system's message.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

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
// The component-by-component form alone (the fallback of open_beneath).
std::expected<int, int> open_beneath_walk(const std::filesystem::path& root, const std::filesystem::path& rel,
                                          int flags);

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
