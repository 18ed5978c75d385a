#pragma once

#include <string>
#include <variant>

namespace quarn::env {

// The error of the local-environment library: an English prefix around the
// inner text.
struct EnvError {
    enum class Kind { Io, TinyTexNotFound, TlmgrFailed };
    Kind kind;
    std::string message;

    static EnvError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static EnvError tinytex_not_found(std::string m) { return {Kind::TinyTexNotFound, std::move(m)}; }
    static EnvError tlmgr_failed(std::string m) { return {Kind::TlmgrFailed, std::move(m)}; }

    // "IO error: {}", "TinyTeX not found: {}", "tlmgr command failed: {}".
    std::string text() const;
};

}  // namespace quarn::env
