#pragma once

// Builds that write into one output folder take turns: each holds an
// exclusive flock on a file in that folder for as long as it builds. The
// lock goes with the process that holds it, however that process ends.

#include "quarn_common/fs.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace quarn::build {

// The lock file's name in the output folder.
inline constexpr std::string_view kOutputLockName = ".quarn-build.lock";

class OutputLock {
public:
    // Opens the lock file of the output folder open at `output` (`where` is
    // its path, for messages), creating it (mode 0600) when it is not there.
    // Refused, with a Chinese text: a link, anything but a regular file, a
    // file with more than one name, a file of another user.
    static std::expected<OutputLock, std::string> open(int output, const std::filesystem::path& where);

    OutputLock(OutputLock&&) noexcept = default;
    OutputLock& operator=(OutputLock&&) noexcept = default;
    // Removes the lock file while it is held, then lets it go.
    ~OutputLock();

    // Takes the lock when nobody holds it; true once held. A lock file that
    // its last holder removed meanwhile is opened afresh.
    bool try_acquire();

private:
    OutputLock(quarn::Fd output, quarn::Fd file, std::filesystem::path where)
        : output_(std::move(output)), file_(std::move(file)), where_(std::move(where)) {}
    quarn::Fd output_;  // the folder, held open for as long as the lock
    quarn::Fd file_;
    std::filesystem::path where_;
    bool held_ = false;
};

}  // namespace quarn::build
