#pragma once

#include "quarn_test/temp_dir.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quarn::manifest::testing_support {

// A fresh folder for one test, removed afterwards.
using TempDir = quarn::test_support::TempDir;

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quarn::manifest::testing_support
