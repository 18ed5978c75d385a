#pragma once

#include "quarn_common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::manifest {

enum class VersionErrorKind {
    InvalidFormat,
    InvalidYear,
    InvalidRevision,
    InvalidSemver,
    InvalidSemverComponent,
    InvalidSemverConstraint,
};

std::string_view error_pattern(VersionErrorKind kind) noexcept;

// The error of version-text checks; the message is the text that was checked.
struct VersionError : quarn::Error<VersionErrorKind> {
    using quarn::Error<VersionErrorKind>::Error;
};

enum class ManifestErrorKind {
    Io,                // "IO error: {}"
    TomlParse,         // "TOML parse error: {}"
    TomlSerialize,     // "TOML serialize error: {}"
    NotFound,          // "manifest not found: searched from {}"
    InvalidManifest,   // "invalid manifest: {}"
    LockfileNotFound,  // "lockfile not found at {}"
    InvalidLockfile,   // "invalid lockfile: {}"
    Version,           // "version parse error: {}"
};

std::string_view error_pattern(ManifestErrorKind kind) noexcept;

// The error of the manifest library: a fixed English prefix around its payload
// (paths shown as passed, not made absolute; for Version the version error's
// text). Lookup raises NotFound, loading Io and InvalidManifest, writing
// TomlSerialize and Io; the other kinds are part of the type but raised by no
// operation here.
struct ManifestError : quarn::Error<ManifestErrorKind> {
    using quarn::Error<ManifestErrorKind>::Error;

    static ManifestError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static ManifestError serialize(std::string m) { return {Kind::TomlSerialize, std::move(m)}; }
    static ManifestError invalid(std::string m) { return {Kind::InvalidManifest, std::move(m)}; }
    static ManifestError not_found(const std::filesystem::path& p);
    static ManifestError lockfile_not_found(const std::filesystem::path& p);
    static ManifestError version(const VersionError& e) { return {Kind::Version, e.text()}; }
};

}  // namespace quarn::manifest
