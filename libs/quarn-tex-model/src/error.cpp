#include "quarn_tex_model/error.hpp"

namespace quarn::tex_model {

std::string_view error_pattern(DiffErrorKind kind) noexcept {
    switch (kind) {
        case DiffErrorKind::Io: return "IO error: {}";
        case DiffErrorKind::Parse: return "LaTeX parse error: {}";
        case DiffErrorKind::Engine: return "Diff engine error: {}";
        case DiffErrorKind::Config: return "Configuration error: {}";
        case DiffErrorKind::Encoding: return "Encoding error: {}";
        case DiffErrorKind::Cancelled: return "Diff was cancelled by user";
    }
    return "{}";
}

}  // namespace quarn::tex_model
