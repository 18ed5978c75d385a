#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn {

// Replaces `target` with `contents` atomically: the bytes go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed over
// the target. On any failure the target is untouched and the temporary file is
// removed. The error is the system's message.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view contents);

// Reads a whole file; the error is the system's message.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Test helpers and callers need "is this a regular file, following links,
// false on any error" often enough to share it.
bool is_file(const std::filesystem::path& p) noexcept;
bool is_dir(const std::filesystem::path& p) noexcept;

}  // namespace quarn
