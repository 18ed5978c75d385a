#pragma once

// The update check: one small JSON manifest fetched over HTTPS, its version
// compared with ours. Exposed here for the tests and the host's test hooks;
// the page reaches it through the command `check_for_app_update`.

#include "quarn_app/json.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::app {
class App;
}

namespace quarn::app::update {

inline constexpr std::string_view kManifestPath = "/vornelle/quarn-studio-latest-update.json";
inline constexpr std::string_view kLogTarget = "quarn_studio_lib::commands::update";

// Where and how the manifest is fetched.
struct Settings {
    // The HTTPS origin of the update-manifest endpoint, without a trailing "/".
    std::string origin;
    // A CA bundle to trust instead of the system's (tests only).
    std::optional<std::string> ca_file;
    // One limit for the whole request, from connecting to the end of the body.
    std::chrono::milliseconds total_limit{15000};
};

// The origin built in (CMake cache variable QUARN_UPDATE_ORIGIN), unless the
// environment variable QUARN_UPDATE_ORIGIN is set; the system CA store; 15 s.
Settings default_settings();

// A CA bundle that the update check of `app` trusts instead of the system
// store; only tests set it (and the host, when started with its test hooks).
void set_test_ca_file(App& app, std::optional<std::string> path);

using VersionTriple = std::array<std::uint64_t, 3>;

// "v0.3.0 " -> (0, 3, 0); nothing for texts that do not read as a triple.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

struct Manifest {
    std::string version;
    std::optional<std::string> release_date;
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> notes;
    std::optional<std::string> min_required_version;

    // All seven keys in their fixed order, absent ones as null.
    Json to_json() const;
};

// Reads the body of the response as a manifest (an object, or an array of the
// seven values in order). The error describes what is wrong.
std::expected<Manifest, std::string> parse_manifest(std::string_view body);

// Runs the whole check and answers the command's record; never fails. A check
// that failed (client, transport, status, manifest, version text) answers no
// update, `latestVersion` equal to `currentVersion`, no manifest, and `error`:
// what failed and what to do, in the page's language, a technical detail
// (the HTTP client's reason) after it where there is one; the warning logged
// says the reason in the log's words.
Json check(const Settings& settings, std::string_view current_version);

}  // namespace quarn::app::update
