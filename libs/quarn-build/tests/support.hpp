#pragma once

// Shared helpers of the build tests: a temporary folder and an isolated
// environment (HOME, XDG folders and QUARN_HOME inside it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::build::testing_support {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "quarn-build-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path_ = std::filesystem::canonical(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::filesystem::path& rel, std::string_view text) const {
        std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets variables for the life of the scope and restores them afterwards.
class EnvScope {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvScope() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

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
