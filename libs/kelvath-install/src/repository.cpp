// Choosing the tlnet repository: overrides first, then a parallel probe of the
// mirror table.

#include "kelvath_install/repository.hpp"

#include "quarn_common/text.hpp"
#include "quarn_http/client.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kelvath::install {

namespace {

using mirror::Mirror;
using mirror::MirrorTier;

// One limit serves as both connect and total limit, so connecting counts against the time of the
// whole request. Both the parallel probe of the table and the probe of the frozen repositories
// take their client options from here.
quarn::http::Options probe_client_options(const RepositoryOptions& options) {
    quarn::http::Options o;
    o.user_agent = std::string(kUserAgent);
    o.total_limit = options.probe_limit;
    o.connect_limit = options.probe_limit;
    o.ca_file = options.ca_file;
    return o;
}

// TINYTEX_REPO, else QUARN_MIRROR: set, valid UTF-8 and not blank.
std::optional<std::string> repository_from_environment() {
    for (const char* name : {"TINYTEX_REPO", "QUARN_MIRROR"}) {
        const char* v = std::getenv(name);
        if (!v || !quarn::is_valid_utf8(v)) continue;
        if (quarn::trim_white_space(v).empty()) continue;
        // The text goes back untrimmed; take() in choose_repository() normalises it.
        return std::string(v);
    }
    return std::nullopt;
}

std::optional<std::string> first_fallback(const std::vector<Mirror>& rows) {
    // The first match in the order given wins. take() passes the table as it stands, while
    // probe_table() passes sorted rows, where a non-experimental fallback comes before an
    // experimental one.
    for (const auto& m : rows)
        if (m.tier == MirrorTier::Fallback) return m.url;
    return std::nullopt;
}

std::expected<std::string, InstallError> probe_table(std::vector<Mirror> rows, const RepositoryOptions& options) {
    // After this sort a row's position is its rank: lower tier first, then non-experimental before
    // experimental. The sort is stable, so equal rows keep their order in the table.
    std::stable_sort(rows.begin(), rows.end(), [](const Mirror& a, const Mirror& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        return !a.experimental && b.experimental;
    });
    // All probing threads share this one client by reference, so it has to exist before the first
    // of them starts.
    auto client = quarn::http::Client::create(probe_client_options(options));
    if (!client) return std::unexpected(InstallError::http(client.error().text()));

    // Filled completely before any thread runs and not changed afterwards, so the workers read it
    // without the lock.
    std::vector<std::string> candidates;
    for (const auto& m : rows)
        if (m.tier != MirrorTier::Fallback) candidates.push_back(m.url);

    // One thread per candidate; each reports its position when usable.
    std::mutex mutex;
    // Positions arrive in the order the probes finish, not in order of rank; the mutex guards this
    // vector while threads run.
    std::vector<std::size_t> usable;
    std::vector<std::thread> threads;
    threads.reserve(candidates.size());
    for (std::size_t position = 0; position < candidates.size(); ++position) {
        // The position is captured by value because the loop goes on changing its own variable;
        // the rest is captured by reference and has to outlive the thread.
        auto worker = [&, position] {
            auto ok = probe_repository(candidates[position], *client);
            // A probe that failed with an error counts the same as an unusable mirror; its message
            // is dropped.
            if (ok && *ok) {
                std::lock_guard lock(mutex);
                usable.push_back(position);
            }
        };
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            worker();  // no thread to be had: probe here instead
        }
    }
    // Joining comes first: afterwards the positions can be read without the lock, and destroying a
    // thread that is still joinable would end the program.
    for (auto& t : threads) t.join();

    // Rank decides, not speed: if positions 4, 1 and 3 answer in that order, candidate 1 is
    // chosen.
    if (!usable.empty()) return candidates[*std::min_element(usable.begin(), usable.end())];
    // A fallback row is returned without having been probed.
    if (auto fallback = first_fallback(rows)) return *fallback;
    return std::unexpected(InstallError::mirror_selection());
}

}  // namespace

std::uint16_t current_year(std::chrono::system_clock::time_point now) {
    // Whole seconds divided by an average year of 365.25 days, without a calendar: 1'700'000'000 /
    // 31'557'600 gives 53, hence 2023. The clamp keeps the result within 2010 to 2100, so the cast
    // to 16 bits cannot overflow.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (seconds < 0) return 2026;
    const auto year = 1970 + seconds / 31'557'600;
    return static_cast<std::uint16_t>(std::clamp<long long>(year, 2010, 2100));
}

std::expected<bool, InstallError> probe_repository(std::string_view url, const quarn::http::Client& client) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    quarn::http::Request request;
    request.url = std::string(url) + "/tlpkg/texlive.tlpdb";
    request.headers = {"Range: bytes=0-511"};
    request.skip_error_body = true;
    bool html = false;
    std::size_t received = 0;
    auto on_head = [&](const quarn::http::Head& head) {
        if (head.content_type) {
            const std::string& ct = *head.content_type;
            // A header with other bytes is not searched for a type at all and does not count as
            // HTML.
            const bool plain = std::all_of(ct.begin(), ct.end(), [](char c) {
                return c == '\t' || (c >= 0x20 && c <= 0x7E);
            });
            if (plain) {
                std::string lower = ct;
                // ASCII letters only, independent of the locale, so "Text/HTML; charset=utf-8" is
                // recognised too.
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
                if (lower.find("text/html") != std::string::npos) {
                    html = true;
                    return false;
                }
            }
        }
        return true;
    };
    // The first 512 bytes tell enough; a server that ignores the range is not
    // read to the end.
    auto sink = [&](std::string_view chunk) {
        // Reaching 512 bytes makes this false, even when the server sent exactly the range asked
        // for.
        received += chunk.size();
        return received < 512;
    };
    auto answer = client.get(request, on_head, sink);
    if (!answer) {
        if (answer.error().kind == quarn::http::Error::Kind::Stopped) return true;
        return std::unexpected(InstallError::http(answer.error().text()));
    }
    if (answer->head.status >= 400 || html) return false;
    // A good status with an empty body is not a repository.
    return received > 0;
}

std::expected<std::string, InstallError> choose_repository(const std::optional<std::string>& repo_choice,
                                                           std::optional<std::uint16_t> year,
                                                           const RepositoryOptions& options) {
    auto table = [&] { return options.table ? *options.table : mirror::builtin_mirrors(); };
    // A normalised override: "ctan" names the first fallback row, "auto" and
    // the empty text leave the choice to the next step.
    auto take = [&](const std::string& value) -> std::optional<std::expected<std::string, InstallError>> {
        // An empty optional means that the caller goes on to its next step; a value, be it a URL
        // or an error, is final. A URL given this way is not probed.
        const std::string choice = mirror::normalize_repo_choice(value);
        if (choice.empty() || choice == "auto") return std::nullopt;
        if (choice == "ctan") {
            if (auto fallback = first_fallback(table())) return *fallback;
            return std::unexpected(InstallError::mirror_selection());
        }
        return choice;
    };

    if (repo_choice && !repo_choice->empty()) {
        if (auto chosen = take(*repo_choice)) return *chosen;
    }

    const auto now = options.now ? options.now() : std::chrono::system_clock::now();
    // Only a year before the current one leads to the frozen repositories; the current or a later
    // year goes on to the live mirrors. This step comes before the environment, so for a past year
    // the variables are not consulted.
    if (year && *year < current_year(now)) {
        auto client = quarn::http::Client::create(probe_client_options(options));
        if (!client) return std::unexpected(InstallError::http(client.error().text()));
        std::vector<std::string> bases;
        if (options.historic_bases) bases = *options.historic_bases;
        else bases.assign(mirror::kHistoricBases.begin(), mirror::kHistoricBases.end());
        // One after the other, so the order of the bases is the order of preference.
        for (const auto& base : bases) {
            const std::string url = mirror::frozen_repository(base, *year);
            auto ok = probe_repository(url, *client);
            if (ok && *ok) return url;
        }
        // No falling through to the table here: its mirrors are not bound to the requested year.
        return std::unexpected(InstallError::mirror_selection());
    }

    std::vector<Mirror> rows = table();
    if (auto env = repository_from_environment()) {
        if (auto chosen = take(*env)) return *chosen;
    }
    return probe_table(std::move(rows), options);
}

}  // namespace kelvath::install
