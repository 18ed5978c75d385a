#pragma once

// The error of the document-comparison libraries. Its text is what the
// comparison commands show the user.

#include "quarn_common/error.hpp"

#include <string>
#include <string_view>

namespace quarn::tex_model {

enum class DiffErrorKind { Io, Parse, Engine, Config, Encoding, Cancelled };

// "IO error: {}", "LaTeX parse error: {}", "Diff engine error: {}",
// "Configuration error: {}", "Encoding error: {}", "Diff was cancelled by user".
std::string_view error_pattern(DiffErrorKind kind) noexcept;

// The message is the operating system's text for Io, empty for Cancelled.
struct DiffError : quarn::Error<DiffErrorKind> {
    using quarn::Error<DiffErrorKind>::Error;

    static DiffError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
    static DiffError engine(std::string m) { return {Kind::Engine, std::move(m)}; }
    static DiffError cancelled() { return {Kind::Cancelled, {}}; }
};

}  // namespace quarn::tex_model
