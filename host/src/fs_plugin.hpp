#pragma once

// The file-system and path operations of the page, on already checked paths.
// Each answers the JSON the page expects or an error text.

#include "acl.hpp"

#include "quarn_app/json.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace quarn::host::fsops {

using quarn::app::CommandResult;
using quarn::app::Json;
namespace stdfs = std::filesystem;

// The largest file handed over whole: its bytes over HTTP, or its text.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
// The largest file answered as a JSON list of byte values; bigger files go
// over HTTP, where they are not multiplied by the list's form.
inline constexpr std::size_t kMaxByteListFile = std::size_t{16} << 20;

// Reads touch regular files only, up to a bound; a link as the last component
// is not followed (paths arrive resolved). The error is the page's message.
std::expected<std::string, std::string> read_bytes(const stdfs::path& path, std::size_t max_bytes);
// The scope's check and the read as one operation (FsScope::open_checked):
// what the page reads is what was checked. The error is the page's message.
std::expected<std::string, std::string> read_checked(const FsScope& scope, std::string_view path,
                                                     std::size_t max_bytes);

CommandResult read_dir(const stdfs::path& path);
// The page's two reads: the bytes as a list of byte values, or lossy text.
CommandResult read_file(const FsScope& scope, std::string_view path);
CommandResult read_text_file(const FsScope& scope, std::string_view path);
CommandResult read_file(const stdfs::path& path);
CommandResult read_text_file(const stdfs::path& path);
// The changes: each checks its paths against the scope and acts from a
// descriptor of the granted folder that holds them (the folders below it
// opened one from the other, no link followed), so a folder swapped for a
// link after the check makes the change fail, never land elsewhere. Writes
// and copies replace the file atomically (a temporary file and a rename, both
// in that folder).
// With `create_new` the file is created exclusively: refused when anything
// (a link included) already stands at the path, so nothing is ever emptied.
CommandResult write_text_file(const FsScope& scope, std::string_view path, const std::string& contents,
                              bool create_new = false);
// Regular files only, onto nothing or a regular file.
CommandResult copy_file(const FsScope& scope, std::string_view from, std::string_view to);
CommandResult mkdir(const FsScope& scope, std::string_view path, bool recursive);
// A link is removed itself; a recursive removal never follows links inside.
CommandResult remove(const FsScope& scope, std::string_view path, bool recursive);
// A link is renamed itself.
CommandResult rename(const FsScope& scope, std::string_view from, std::string_view to);
CommandResult stat(const stdfs::path& path);
CommandResult exists(const stdfs::path& path);

// The path service: plain text operations, no file-system access.
CommandResult join(const Json& parts);
CommandResult dirname(const std::string& path);
CommandResult basename(const std::string& path, const std::string& ext);

}  // namespace quarn::host::fsops
