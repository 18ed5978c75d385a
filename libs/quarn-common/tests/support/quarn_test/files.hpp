#pragma once

// Whole files read in tests.

#include "quarn_common/fs.hpp"

#include <filesystem>
#include <string>

namespace quarn::test_support {

// The file's bytes; "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) { return quarn::read_file(path).value_or(""); }

}  // namespace quarn::test_support
