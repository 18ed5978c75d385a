#pragma once

// Shared helpers of the build tests: a temporary folder and an isolated
// environment (HOME, XDG folders and QUARN_HOME inside it).

#include "quarn_test/env_scope.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/temp_dir.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::build::testing_support {

using TempDir = quarn::test_support::TempDir;

using quarn::test_support::slurp;

using EnvScope = quarn::test_support::EnvScope;

// A user whose home, XDG folders and tool home lie inside `base`.
inline void isolate_user(EnvScope& env, const std::filesystem::path& base) {
    std::filesystem::create_directories(base / "home");
    env.set("HOME", (base / "home").string());
    env.set("XDG_DATA_HOME", (base / "home/.local/share").string());
    env.set("XDG_CACHE_HOME", (base / "home/.cache").string());
    env.set("XDG_STATE_HOME", (base / "home/.local/state").string());
    env.set("XDG_CONFIG_HOME", (base / "home/.config").string());
    env.set("QUARN_HOME", (base / "quarn-home").string());
}

}  // namespace quarn::build::testing_support
