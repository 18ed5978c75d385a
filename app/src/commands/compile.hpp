#pragma once

// The build commands' process-wide settings and state, visible to tests.

#include "quarn_app/app.hpp"
#include "quarn_build/execute.hpp"
#include "quarn_build/missing.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quarn::app::commands {

struct BuildSettings {
    // The time each build step's child has from its start to its end.
    std::chrono::milliseconds step_time_limit{std::chrono::minutes(10)};
    // Maps missing files to packages. The package database replaces the guess.
    build::MissingPackageLookup lookup_missing_packages = &build::guess_missing_packages;
};

// Read when a build starts; change it only while no build runs.
BuildSettings& build_settings();

// One build at a time. Each build that starts gets a new generation; ending a
// build, or a stop request, clears the flag only while no newer build has
// started since, so a stopped build that finishes late never frees the slot of
// the build that followed it.
class BuildGuard {
public:
    // The new build's generation, or nothing when a build runs.
    std::optional<std::uint64_t> try_begin();
    std::uint64_t generation() const;
    bool running() const;
    // Clears the flag when `generation` is still the newest.
    void end(std::uint64_t generation);

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
};

BuildGuard& build_guard();

// The child of the step that runs now.
build::ChildSlot& running_child();

}  // namespace quarn::app::commands
