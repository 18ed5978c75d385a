#pragma once

// quarn.toml for builds: lookup, loading and writing.

#include "quarn_manifest/error.hpp"
#include "quarn_manifest/model.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace quarn::manifest {

// The largest quarn.toml read: a manifest is a few kilobytes, and a larger
// file is refused rather than read on.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{4} << 20;

// The bytes of a quarn.toml, as every reader of it takes them: a regular file
// of at most kMaxManifestBytes, never a pipe or a device; a link is followed
// only to a file in the manifest's own folder or below it (a project may keep
// its manifest elsewhere in its tree, never outside it). The error is the
// reason.
std::expected<std::string, std::string> read_manifest_text(const std::filesystem::path& path);

// The manifest that governs `start`: "quarn.toml", then "Quarn.toml", in `start`
// and then in each parent worked out from the path text, up to a root or the
// empty path (the working folder). Answers the folder joined with the name that
// matched (an existing regular file, links followed), or NotFound holding `start`.
std::expected<std::filesystem::path, ManifestError> find_manifest(const std::filesystem::path& start);

// Reads one manifest file. Io when it cannot be read or is not UTF-8;
// InvalidManifest ("failed to parse {path}: {reason}") on a syntax error or a
// missing, repeated or ill-typed key. Nothing partial is answered.
std::expected<ProjectManifest, ManifestError> load_manifest(const std::filesystem::path& path);

struct LoadOptions {
    // Without it, a [package] without texlive_version is read with the year 0
    // (not given): a build takes the year its engine reports.
    bool require_texlive_version = true;
};
std::expected<ProjectManifest, ManifestError> load_manifest(const std::filesystem::path& path,
                                                            const LoadOptions& options);

// A project's manifest as everything that works on the project reads it (the
// build, the dependency scan): a project made by init_project names no TeX
// Live year, so texlive_version is optional.
std::expected<ProjectManifest, ManifestError> load_project_manifest(const std::filesystem::path& path);

// The whole quarn.toml text of a record, or TomlSerialize when the record has no
// text that would load back (a path or text that is not UTF-8, a profile named
// like a key of [build]).
std::expected<std::string, ManifestError> manifest_to_toml(const ProjectManifest& manifest);

// Writes the text to `path`, creating missing parent folders and replacing the
// file atomically. TomlSerialize (nothing touched) or Io.
std::expected<void, ManifestError> write_manifest(const std::filesystem::path& path,
                                                  const ProjectManifest& manifest);

}  // namespace quarn::manifest
