#pragma once

// A tool home of its own below a fresh folder, and no repository folder: what
// a template is resolved against in these tests.

#include <quarn_test/env_scope.hpp>
#include <quarn_test/temp_dir.hpp>

#include <optional>
#include <string_view>

namespace quarn::templates::test_support {

struct IsolatedHome {
    quarn::test_support::TempDir dir;
    quarn::test_support::EnvScope env;
    explicit IsolatedHome(std::string_view prefix) : dir(prefix) {
        env.set("QUARN_HOME", (dir.path() / "home").string());
        env.set("QUARN_REPO_TEMPLATES", std::nullopt);
        env.set("QUARN_DEV_SOURCE_DIR", std::nullopt);
    }
};

}  // namespace quarn::templates::test_support
