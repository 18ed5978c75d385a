#include "quarn_manifest/error.hpp"

#include "quarn_common/text.hpp"

namespace quarn::manifest {

std::string_view error_pattern(ManifestErrorKind kind) noexcept {
    switch (kind) {
        case ManifestErrorKind::Io: return "IO error: {}";
        case ManifestErrorKind::TomlSerialize: return "TOML serialize error: {}";
        case ManifestErrorKind::NotFound: return "manifest not found: searched from {}";
        case ManifestErrorKind::InvalidManifest: return "invalid manifest: {}";
    }
    return "{}";
}

ManifestError ManifestError::not_found(const std::filesystem::path& p) { return {Kind::NotFound, path_text(p)}; }

}  // namespace quarn::manifest
