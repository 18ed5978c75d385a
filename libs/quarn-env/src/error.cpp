#include "quarn_env/error.hpp"

namespace quarn::env {

std::string EnvError::text() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + message;
        case Kind::TinyTexNotFound: return "TinyTeX not found: " + message;
        case Kind::TlmgrFailed: return "tlmgr command failed: " + message;
    }
    return message;
}

}  // namespace quarn::env
