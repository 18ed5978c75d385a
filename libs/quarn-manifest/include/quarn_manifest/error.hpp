#pragma once

#include <filesystem>
#include <string>

namespace quarn::manifest {

// The error of version-text checks.
struct VersionError {
    enum class Kind {
        InvalidFormat,
        InvalidYear,
        InvalidRevision,
        InvalidSemver,
        InvalidSemverComponent,
        InvalidSemverConstraint,
    };
    Kind kind = Kind::InvalidFormat;
    std::string value;

    std::string text() const;
};

// The error of the manifest library: a fixed English prefix around its payload.
// Lookup raises NotFound, loading Io and InvalidManifest, writing TomlSerialize
// and Io; the other kinds are part of the type but raised by no operation here.
struct ManifestError {
    enum class Kind {
        Io,                // "IO error: {}"
        TomlParse,         // "TOML parse error: {}"
        TomlSerialize,     // "TOML serialize error: {}"
        NotFound,          // "manifest not found: searched from {}"
        InvalidManifest,   // "invalid manifest: {}"
        LockfileNotFound,  // "lockfile not found at {}"
        InvalidLockfile,   // "invalid lockfile: {}"
        Version,           // "version parse error: {}"
    };
    Kind kind = Kind::Io;
    std::string message;          // the text payload
    std::filesystem::path path;   // NotFound, LockfileNotFound: shown as passed
    VersionError version;         // Version

    static ManifestError io(std::string m) { return {Kind::Io, std::move(m), {}, {}}; }
    static ManifestError serialize(std::string m) { return {Kind::TomlSerialize, std::move(m), {}, {}}; }
    static ManifestError invalid(std::string m) { return {Kind::InvalidManifest, std::move(m), {}, {}}; }
    static ManifestError not_found(std::filesystem::path p) { return {Kind::NotFound, {}, std::move(p), {}}; }

    std::string text() const;
};

}  // namespace quarn::manifest
