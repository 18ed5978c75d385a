#pragma once

#include "quarn_common/error.hpp"

#include <string>
#include <string_view>

namespace quarn::env {

enum class EnvErrorKind { Io, TinyTexNotFound, TlmgrFailed };

// "IO error: {}", "TinyTeX not found: {}", "tlmgr command failed: {}".
std::string_view error_pattern(EnvErrorKind kind) noexcept;

// The error of the local-environment library: an English prefix around the
// inner text.
struct EnvError : quarn::Error<EnvErrorKind> {
    using quarn::Error<EnvErrorKind>::Error;

    static EnvError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static EnvError tinytex_not_found(std::string m) { return {Kind::TinyTexNotFound, std::move(m)}; }
    static EnvError tlmgr_failed(std::string m) { return {Kind::TlmgrFailed, std::move(m)}; }
};

}  // namespace quarn::env
