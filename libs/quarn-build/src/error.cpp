/*
 * Gives each kind of build error a pattern with one "{}" for its detail; three kinds put an
 * English prefix before it, the others show the detail alone.
 */
#include "quarn_build/error.hpp"

namespace quarn::build {

std::string_view error_pattern(BuildErrorKind kind) noexcept {
    switch (kind) {
        case BuildErrorKind::Io: return "IO error: {}";
        case BuildErrorKind::Environment: return "{}";
        case BuildErrorKind::CompilationFailed: return "compilation failed: {}";
        case BuildErrorKind::MissingFile: return "missing file: {}";
        case BuildErrorKind::BslideAssembly: return "{}";
        case BuildErrorKind::InvalidTarget: return "{}";
        case BuildErrorKind::InvalidSetting: return "{}";
    }
    return "{}";
}

}  // namespace quarn::build
