#pragma once

// The file-system and path operations of the page, on already checked paths.
// Each answers the JSON the page expects or an error text.

#include "quarn_app/json.hpp"

#include <filesystem>
#include <string>

namespace quarn::host::fsops {

using quarn::app::CommandResult;
using quarn::app::Json;
namespace stdfs = std::filesystem;

CommandResult read_dir(const stdfs::path& path);
CommandResult read_text_file(const stdfs::path& path);
CommandResult write_text_file(const stdfs::path& path, const std::string& contents);
CommandResult copy_file(const stdfs::path& from, const stdfs::path& to);
CommandResult mkdir(const stdfs::path& path, bool recursive);
CommandResult remove(const stdfs::path& path, bool recursive);
CommandResult rename(const stdfs::path& from, const stdfs::path& to);
CommandResult stat(const stdfs::path& path);
CommandResult exists(const stdfs::path& path);

// The path service: plain text operations, no file-system access.
CommandResult join(const Json& parts);
CommandResult dirname(const std::string& path);
CommandResult basename(const std::string& path, const std::string& ext);

}  // namespace quarn::host::fsops
