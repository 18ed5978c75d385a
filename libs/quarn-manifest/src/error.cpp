#include "quarn_manifest/error.hpp"

#include "quarn_common/text.hpp"

namespace quarn::manifest {

std::string_view error_pattern(VersionErrorKind kind) noexcept {
    switch (kind) {
        case VersionErrorKind::InvalidFormat: return "invalid version format: {}";
        case VersionErrorKind::InvalidYear: return "invalid year: {}";
        case VersionErrorKind::InvalidRevision: return "invalid revision: {}";
        case VersionErrorKind::InvalidSemver: return "invalid semantic version '{}' (expected major.minor.patch)";
        case VersionErrorKind::InvalidSemverComponent: return "invalid semantic version component: {}";
        case VersionErrorKind::InvalidSemverConstraint: return "invalid semantic version constraint: {}";
    }
    return "{}";
}

std::string_view error_pattern(ManifestErrorKind kind) noexcept {
    switch (kind) {
        case ManifestErrorKind::Io: return "IO error: {}";
        case ManifestErrorKind::TomlParse: return "TOML parse error: {}";
        case ManifestErrorKind::TomlSerialize: return "TOML serialize error: {}";
        case ManifestErrorKind::NotFound: return "manifest not found: searched from {}";
        case ManifestErrorKind::InvalidManifest: return "invalid manifest: {}";
        case ManifestErrorKind::LockfileNotFound: return "lockfile not found at {}";
        case ManifestErrorKind::InvalidLockfile: return "invalid lockfile: {}";
        case ManifestErrorKind::Version: return "version parse error: {}";
    }
    return "{}";
}

ManifestError ManifestError::not_found(const std::filesystem::path& p) { return {Kind::NotFound, path_text(p)}; }

ManifestError ManifestError::lockfile_not_found(const std::filesystem::path& p) {
    return {Kind::LockfileNotFound, path_text(p)};
}

}  // namespace quarn::manifest
