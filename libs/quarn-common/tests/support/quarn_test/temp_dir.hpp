#pragma once

// A fresh folder for one test, removed afterwards. Shared by every test binary
// (they all link quarn_test_main).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quarn::test_support {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "quarn-test") {
        std::string tmpl = (std::filesystem::path(::testing::TempDir()) / (std::string(prefix) + "-XXXXXX")).string();
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr) << tmpl;
        std::error_code ec;
        path_ = std::filesystem::canonical(tmpl, ec);
        if (ec) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `text` to a file below the folder (creating folders) and answers its path.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view text) const {
        std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::filesystem::path path_;
};

}  // namespace quarn::test_support
