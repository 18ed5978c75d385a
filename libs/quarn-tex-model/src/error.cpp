#include "quarn_tex_model/error.hpp"

namespace quarn::diff {

std::string DiffError::display() const {
    switch (kind) {
        case DiffErrorKind::Io: return "IO error: " + message;
        case DiffErrorKind::Parse: return "LaTeX parse error: " + message;
        case DiffErrorKind::Engine: return "Diff engine error: " + message;
        case DiffErrorKind::Config: return "Configuration error: " + message;
        case DiffErrorKind::Encoding: return "Encoding error: " + message;
        case DiffErrorKind::Cancelled: return "Diff was cancelled by user";
    }
    return message;
}

}  // namespace quarn::diff
