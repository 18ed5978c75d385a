#pragma once

#include "quarn_common/error.hpp"
#include "quarn_env/error.hpp"

#include <string>
#include <string_view>

namespace quarn::build {

enum class BuildErrorKind {
    Io,                 // "IO error: {}"
    Environment,        // the environment error's own text
    CompilationFailed,  // "compilation failed: {}"
    MissingFile,        // "missing file: {}"
    BslideAssembly,     // "{}": a deck target that cannot be assembled, said whole in Chinese
    InvalidTarget,      // "{}": a [[bin]] target refused, said whole in Chinese
    InvalidSetting,     // "{}": a setting of the project refused, said whole in Chinese as the page shows it
};

std::string_view error_pattern(BuildErrorKind kind) noexcept;

// The error of the build library: an English prefix around the inner text
// (for Environment the environment error's whole text). What the user is to
// mend (a refused target or setting, a deck that cannot be assembled) reads
// as the page shows it: what is wrong and what to do, in Chinese, without a
// prefix; a technical detail (a path, a parser's words) may follow.
struct BuildError : quarn::Error<BuildErrorKind> {
    using quarn::Error<BuildErrorKind>::Error;

    static BuildError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static BuildError environment(const env::EnvError& e) { return {Kind::Environment, e.text()}; }
    static BuildError missing_file(std::string m) { return {Kind::MissingFile, std::move(m)}; }
    static BuildError bslide(std::string m) { return {Kind::BslideAssembly, std::move(m)}; }
    static BuildError invalid_target(std::string m) { return {Kind::InvalidTarget, std::move(m)}; }
    static BuildError invalid_setting(std::string m) { return {Kind::InvalidSetting, std::move(m)}; }
};

}  // namespace quarn::build
