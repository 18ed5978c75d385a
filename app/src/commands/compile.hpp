#pragma once

// The build commands' settings and state, owned by the App, visible to tests.

#include "quarn_app/app.hpp"
#include "quarn_build/execute.hpp"
#include "quarn_build/missing.hpp"
#include "quarn_tlpdb/lookup.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn::app::commands {

// The build's missing-package lookup: the package database of the manifest's
// TeX Live year, cached in the per-user cache folder, fetched from
// QUARN_MIRROR (or the default mirror) and then the redirector of the settings.
std::vector<build::MissingPackage> lookup_from_database(const manifest::ProjectManifest& manifest,
                                                        std::span<const std::string> files,
                                                        const std::string& redirector,
                                                        std::chrono::milliseconds retry_pause);

struct BuildSettings {
    // The time each build step's child has from its start to its end.
    std::chrono::milliseconds step_time_limit{std::chrono::minutes(10)};
    // Maps missing files to packages: lookup_from_database with the two
    // settings below, unless a test replaces it.
    build::MissingPackageLookup lookup_missing_packages;
    // The database lookup's last resort and its pause between attempts (tests
    // point them at loopback).
    std::string registry_redirector{tlpdb::kCtanRedirector};
    std::chrono::milliseconds registry_retry_pause{1000};
};

// Read when a build starts; change it only while no build runs.
BuildSettings& build_settings(App& app);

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

BuildGuard& build_guard(App& app);

// The child of the step that runs now.
build::ChildSlot& running_child(App& app);

}  // namespace quarn::app::commands
