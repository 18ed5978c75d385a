/*
 * Maps each error kind to its message pattern; the cancelled text has no braces, so it carries no
 * detail.
 */
#include "quarn_tex_model/error.hpp"

namespace quarn::tex_model {

std::string_view error_pattern(DiffErrorKind kind) noexcept {
    switch (kind) {
        case DiffErrorKind::Parse: return "LaTeX parse error: {}";
        case DiffErrorKind::Engine: return "Diff engine error: {}";
        case DiffErrorKind::Cancelled: return "Diff was cancelled by user";
    }
    return "{}";
}

}  // namespace quarn::tex_model
