#include "quarn_build/error.hpp"

namespace quarn::build {

std::string_view error_pattern(BuildErrorKind kind) noexcept {
    switch (kind) {
        case BuildErrorKind::Io: return "IO error: {}";
        case BuildErrorKind::Environment: return "{}";
        case BuildErrorKind::Registry: return "registry error: {}";
        case BuildErrorKind::CompilationFailed: return "compilation failed: {}";
        case BuildErrorKind::MissingFile: return "missing file: {}";
        case BuildErrorKind::PackageMissing: return "missing package: {}";
        case BuildErrorKind::StepFailed: return "build step failed: {}";
        case BuildErrorKind::LogParse: return "log parse error: {}";
        case BuildErrorKind::BslideAssembly: return "bslide assembly failed: {}";
        case BuildErrorKind::InvalidTarget: return "invalid target: {}";
    }
    return "{}";
}

}  // namespace quarn::build
