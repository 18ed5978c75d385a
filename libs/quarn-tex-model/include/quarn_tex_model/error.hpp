#pragma once

// The error of the document-comparison libraries. Its text is what the
// comparison commands show the user.

#include "quarn_common/error.hpp"

#include <string>
#include <string_view>

namespace quarn::tex_model {

enum class DiffErrorKind { Parse, Engine, Cancelled };

// "LaTeX parse error: {}", "Diff engine error: {}", "Diff was cancelled by user".
std::string_view error_pattern(DiffErrorKind kind) noexcept;

// The message is empty for Cancelled.
struct DiffError : quarn::Error<DiffErrorKind> {
    using quarn::Error<DiffErrorKind>::Error;

    static DiffError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
    static DiffError engine(std::string m) { return {Kind::Engine, std::move(m)}; }
    static DiffError cancelled() { return {Kind::Cancelled, {}}; }
};

}  // namespace quarn::tex_model
