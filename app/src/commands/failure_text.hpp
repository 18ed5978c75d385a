#pragma once

// What the page is told when a command fails on a library's error: in
// Chinese, what is wrong and what to do, then the library's own text as
// detail (a path, a parser's or a program's words).

#include "kelvath_install/types.hpp"
#include "quarn_env/error.hpp"
#include "quarn_manifest/manifest.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::app::commands {

// A quarn.toml that cannot be found, read or parsed.
std::string manifest_failure_text(const manifest::ManifestError& error);

// The manifest that governs `root`, as the build and the dependency scan read
// it; the failure reads "找不到 quarn.toml: …" or "读取 quarn.toml 失败: …".
std::expected<manifest::ProjectManifest, std::string> read_project_manifest(const std::filesystem::path& root);

// The local TeX environment (tlmgr, TinyTeX, its files).
std::string env_failure_text(const env::EnvError& error);

// An installation of TinyTeX that stopped.
std::string install_failure_text(const kelvath::install::InstallError& error);

// An environment result with its failure in the user's words, for QUARN_TRY.
template <class T>
std::expected<T, std::string> in_user_words(std::expected<T, env::EnvError> result) {
    if (!result) return std::unexpected(env_failure_text(result.error()));
    return std::move(*result);
}

}  // namespace quarn::app::commands
