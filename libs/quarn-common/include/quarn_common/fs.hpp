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
