#pragma once

#include "quarn_common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::manifest {

enum class ManifestErrorKind {
    Io,               // "IO error: {}"
    TomlSerialize,    // "TOML serialize error: {}"
    NotFound,         // "manifest not found: searched from {}"
    InvalidManifest,  // "invalid manifest: {}"
};

std::string_view error_pattern(ManifestErrorKind kind) noexcept;

// The error of the manifest library: a fixed English prefix around its payload
// (paths shown as passed, not made absolute). Lookup raises NotFound, loading
// Io and InvalidManifest, writing TomlSerialize and Io.
struct ManifestError : quarn::Error<ManifestErrorKind> {
    using quarn::Error<ManifestErrorKind>::Error;

    static ManifestError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static ManifestError serialize(std::string m) { return {Kind::TomlSerialize, std::move(m)}; }
    static ManifestError invalid(std::string m) { return {Kind::InvalidManifest, std::move(m)}; }
    static ManifestError not_found(const std::filesystem::path& p);
};

}  // namespace quarn::manifest
