/*
 * Maps an error kind to the message pattern whose {} takes the detail; an unlisted kind yields the
 * bare detail.
 */
#include "quarn_env/error.hpp"

namespace quarn::env {

std::string_view error_pattern(EnvErrorKind kind) noexcept {
    switch (kind) {
        case EnvErrorKind::Io: return "IO error: {}";
        case EnvErrorKind::TinyTexNotFound: return "TinyTeX not found: {}";
        case EnvErrorKind::TlmgrFailed: return "tlmgr command failed: {}";
    }
    return "{}";
}

}  // namespace quarn::env
