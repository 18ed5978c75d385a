#pragma once

// Whole files read in tests.

#include "quarn_common/fs.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace quarn::test_support {

// More than any file a test makes and reads back.
inline constexpr std::size_t kTestFileBytes = std::size_t{1} << 30;

// The file's bytes, links followed; the error is the reason.
inline std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(ec.message());
    return quarn::read_regular_file(real, kTestFileBytes);
}

// The file's bytes; "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) { return read_file(path).value_or(""); }

}  // namespace quarn::test_support
