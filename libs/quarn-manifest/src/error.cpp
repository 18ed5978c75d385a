#include "quarn_manifest/error.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>

namespace quarn::manifest {

std::string VersionError::text() const {
    switch (kind) {
        case Kind::InvalidFormat: return fmt::format("invalid version format: {}", value);
        case Kind::InvalidYear: return fmt::format("invalid year: {}", value);
        case Kind::InvalidRevision: return fmt::format("invalid revision: {}", value);
        case Kind::InvalidSemver:
            return fmt::format("invalid semantic version '{}' (expected major.minor.patch)", value);
        case Kind::InvalidSemverComponent: return fmt::format("invalid semantic version component: {}", value);
        case Kind::InvalidSemverConstraint: return fmt::format("invalid semantic version constraint: {}", value);
    }
    return value;
}

std::string ManifestError::text() const {
    switch (kind) {
        case Kind::Io: return fmt::format("IO error: {}", message);
        case Kind::TomlParse: return fmt::format("TOML parse error: {}", message);
        case Kind::TomlSerialize: return fmt::format("TOML serialize error: {}", message);
        case Kind::NotFound: return fmt::format("manifest not found: searched from {}", path_text(path));
        case Kind::InvalidManifest: return fmt::format("invalid manifest: {}", message);
        case Kind::LockfileNotFound: return fmt::format("lockfile not found at {}", path_text(path));
        case Kind::InvalidLockfile: return fmt::format("invalid lockfile: {}", message);
        case Kind::Version: return fmt::format("version parse error: {}", version.text());
    }
    return message;
}

}  // namespace quarn::manifest
