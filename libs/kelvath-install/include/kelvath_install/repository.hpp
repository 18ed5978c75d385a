#pragma once

// Choosing the tlnet repository to install from: the caller's choice, the
// frozen repository of a past TeX Live year, the environment variables
// TINYTEX_REPO and QUARN_MIRROR, or else the best-placed mirror of the
// built-in table that answers a probe.

#include "kelvath_install/types.hpp"
#include "kelvath_mirror/config.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::http {
class Client;
}

namespace kelvath::install {

// The user agent of every request of the installer.
inline constexpr std::string_view kUserAgent = "kelvath/0.1.0 (https://quarn.dev)";

// 1970 plus the whole 365.25-day years since 1970-01-01 00:00 UTC, clamped to
// 2010..2100; a time before 1970 gives 2026.
std::uint16_t current_year(std::chrono::system_clock::time_point now);

// What choose_repository works with; the defaults are the real ones, tests
// replace them.
struct RepositoryOptions {
    // The mirror table; none: builtin_mirrors().
    std::optional<std::vector<mirror::Mirror>> table;
    // Archives of past releases; none: mirror::kHistoricBases.
    std::optional<std::vector<std::string>> historic_bases;
    // The clock; none: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // Time-out of each probe request.
    std::chrono::milliseconds probe_limit{15000};
    // A CA bundle to trust instead of the system's (tests only).
    std::optional<std::string> ca_file;
};

// Is `url` a usable tlnet repository? One GET of its tlpkg/texlive.tlpdb with
// "Range: bytes=0-511": a status of 400 or more, an HTML answer or an empty
// body is not; a transport failure is Http.
std::expected<bool, InstallError> probe_repository(std::string_view url, const quarn::http::Client& client);

// The repository to install from, or MirrorSelection / Http.
std::expected<std::string, InstallError> choose_repository(const std::optional<std::string>& repo_choice,
                                                           std::optional<std::uint16_t> year,
                                                           const RepositoryOptions& options = {});

}  // namespace kelvath::install
