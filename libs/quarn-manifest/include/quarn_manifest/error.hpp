#pragma once

#include "quarn_common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::manifest {

enum class ManifestErrorKind {
    Io,               // "IO error: {}"
    TomlSerialize,    // "TOML serialize error: {}"
    NotFound,         // "manifest not found: searched from {}"
    InvalidManifest,  // "invalid manifest: {}"
};

std::string_view error_pattern(ManifestErrorKind kind) noexcept;

// The error of the manifest library: a fixed English prefix around its payload
// (paths shown as passed, not made absolute). Lookup raises NotFound, loading
// Io and InvalidManifest, writing TomlSerialize and Io.
struct ManifestError : quarn::Error<ManifestErrorKind> {
    using quarn::Error<ManifestErrorKind>::Error;

    static ManifestError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static ManifestError serialize(std::string m) { return {Kind::TomlSerialize, std::move(m)}; }
    static ManifestError invalid(std::string m) { return {Kind::InvalidManifest, std::move(m)}; }
    static ManifestError not_found(const std::filesystem::path& p);
};

// A reading failure of quarn.toml as the user is told it, in Chinese: where
// (the line and its text), what is wrong there and what to do, ending in "。".
// `reader_text` is the failure as both readers word it: "TOML parse error at
// line L, column C", the line with a caret under the fault, then the reason
// ("missing field `name`", "invalid type: …, expected …", "unknown variant
// `…`, expected …", or the TOML parser's own description); or the bare reason.
std::string fault_in_words(std::string_view reader_text);

// A quarn.toml that cannot be read, in the same words: not UTF-8 (the reason
// the readers give for it), or any other reason, which follows.
std::string unreadable_in_words(std::string_view reason);

// The reason the readers give for a quarn.toml that is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace quarn::manifest
