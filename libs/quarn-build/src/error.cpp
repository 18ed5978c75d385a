#include "quarn_build/error.hpp"

namespace quarn::build {

std::string BuildError::text() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + message;
        case Kind::Environment: return message;
        case Kind::Registry: return "registry error: " + message;
        case Kind::CompilationFailed: return "compilation failed: " + message;
        case Kind::MissingFile: return "missing file: " + message;
        case Kind::PackageMissing: return "missing package: " + message;
        case Kind::StepFailed: return "build step failed: " + message;
        case Kind::LogParse: return "log parse error: " + message;
        case Kind::BslideAssembly: return "bslide assembly failed: " + message;
    }
    return message;
}

}  // namespace quarn::build
