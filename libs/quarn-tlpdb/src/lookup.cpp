/*
 * Picks a package name for each missing file by searching a TeX Live package database that comes
 * from the cache or is downloaded and checked. Control runs from the lookup into obtain_tlpdb, on
 * a cache miss into fetch_tlpdb, and then, with the file index built, into choose_package for each
 * file. Failures travel back as values and end as log lines and stem guesses. The requests of one
 * client share the state in Http, which describes only the latest request and so has to be read
 * before the next one.
 */
#include "quarn_tlpdb/lookup.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/sha512.hpp"
#include "quarn_common/text.hpp"
#include "quarn_http/client.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

namespace quarn::tlpdb {
namespace fs = std::filesystem;

namespace {

// Both path parts begin with a slash, and tlpdb_url strips the slashes at the end of the base, so
// joining them gives no double slash.
constexpr std::string_view kTlnetTlpdb = "/tlpkg/texlive.tlpdb";
constexpr std::string_view kCtanTlnet = "/systems/texlive/tlnet";
constexpr int kAttemptsPerBase = 3;
// A database is about 16 MB; anything far beyond is not one.
constexpr std::uint64_t kMaxBody = 512ULL * 1024 * 1024;

auto logger() { return log::get("quarn_tlpdb::lookup"); }

// Folds only A to Z, independent of the locale; other bytes must match exactly. Used for package
// names and for hex digests.
bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string configured_mirror() {
    const char* v = std::getenv("QUARN_MIRROR");
    if (!v || !is_valid_utf8(v)) return std::string(kDefaultMirror);
    const std::string_view value = trim_white_space(v);
    // The keywords match in lower case only: " ctan " is trimmed and names the redirector, while
    // "CTAN" would be taken as a base itself.
    if (value.empty() || value == "auto") return std::string(kDefaultMirror);
    if (value == "ctan") return std::string(kCtanRedirector);
    return std::string(value);
}

std::string tlpdb_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    // For example "host/CTAN/" becomes "host/CTAN/systems/texlive/tlnet/tlpkg/texlive.tlpdb", and
    // "host/tlnet" becomes "host/tlnet/tlpkg/texlive.tlpdb".
    if (!base.ends_with("/tlnet")) url += kCtanTlnet;
    url += kTlnetTlpdb;
    return url;
}

// Only the last extension goes: "a.tar.gz" gives "a.tar". A path ending in a slash, such as
// "sub/", has an empty stem and comes back whole.
std::string file_stem_or_name(std::string_view file) {
    const fs::path stem = fs::path(std::string(file)).stem();
    if (stem.empty() || !is_valid_utf8(stem.native())) return std::string(file);
    return stem.native();
}

std::optional<std::string> choose_package(const Tlpdb& db, std::string_view file) {
    const fs::path name_path = fs::path(std::string(file)).filename();
    std::string name = name_path.native();
    // The index is keyed by the last path component, so "sub/foo.sty" is searched as "foo.sty";
    // the full text serves only when no usable component exists.
    if (name.empty() || !is_valid_utf8(name)) name = std::string(file);
    const auto candidates = db.candidates(name);
    if (candidates.empty()) return std::nullopt;
    const std::string stem = file_stem_or_name(file);
    // With candidates "foo-extra" and "foo" for "Foo.sty", the second wins, since its name equals
    // the stem without regard to case. With no such match the order of the database decides.
    for (auto c : candidates)
        if (ascii_iequal(c, stem)) return std::string(c);
    return std::string(candidates.front());
}

// ---- The HTTP client ---------------------------------------------------------------

struct TlpdbClient::Http {
    quarn::http::Client client;

    // Whether the last failed request never reached the server (no name
    // resolution, no connection): trying the same base again soon is futile.
    bool unreachable = false;

    // Where the last answer came from, after redirects.
    std::string answered_from;

    // One GET; the body of a 2xx answer, or a Download error.
    std::expected<std::string, TlpdbError> get(const std::string& url) {
        // Cleared before each request, or an earlier connection failure would still cut short the
        // retries in fetch_tlpdb after a later error of another kind.
        unreachable = false;
        answered_from.clear();
        quarn::http::Request request;
        request.url = url;
        auto answer = client.get(request);
        if (!answer) {
            const auto& e = answer.error();
            unreachable = e.unreachable;
            if (e.kind == quarn::http::Error::Kind::Client) return std::unexpected(TlpdbError::download(e.message));
            return std::unexpected(
                TlpdbError::download(fmt::format("error sending request for url ({}): {}", url, e.message)));
        }
        const long status = answer->head.status;
        // A server that answers with an error status was reached, so unreachable stays false and
        // the base keeps its remaining attempts.
        if (status < 200 || status > 299)
            return std::unexpected(TlpdbError::download(fmt::format("HTTP {}: {}", status, url)));
        answered_from = answer->head.url.empty() ? url : answer->head.url;
        return std::move(answer->body);
    }
};

std::expected<TlpdbClient, TlpdbError> TlpdbClient::create(const ClientOptions& options) {
    // Checked before any HTTP client is made, so a missing folder is reported as a Cache error.
    if (!options.cache_root) return std::unexpected(TlpdbError::cache("cannot determine project dirs"));
    return create(options, std::make_unique<TlpdbDiskCache>(*options.cache_root));
}

std::expected<TlpdbClient, TlpdbError> TlpdbClient::create(const ClientOptions& options,
                                                           std::unique_ptr<TlpdbCache> cache) {
    quarn::http::Options http;
    http.user_agent = std::string(kUserAgent);
    http.total_limit = options.time_limit;
    http.connect_limit = options.connect_limit;
    http.max_body = kMaxBody;
    http.accept_encoding = true;
    http.ca_file = options.ca_file;
    auto client = quarn::http::Client::create(std::move(http));
    if (!client) return std::unexpected(TlpdbError::http(client.error().text()));

    TlpdbClient c;
    // The values follow the member order of Http: client, unreachable, answered_from.
    c.http_ = std::make_unique<Http>(Http{std::move(*client), false, {}});
    // The environment is read here once; later changes to it do not affect this client.
    c.mirrors_.push_back(options.mirror ? *options.mirror : configured_mirror());
    c.redirector_ = options.redirector;
    c.retry_pause_ = options.retry_pause;
    c.cache_ = std::move(cache);
    return c;
}

// Defaulted here and not in the header, because destroying the unique_ptr to Http needs the
// complete type.
TlpdbClient::TlpdbClient(TlpdbClient&&) noexcept = default;
TlpdbClient& TlpdbClient::operator=(TlpdbClient&&) noexcept = default;
TlpdbClient::~TlpdbClient() = default;

std::expected<Tlpdb, TlpdbError> TlpdbClient::fetch_tlpdb(std::uint16_t year) {
    // A copy, so the redirector joins the list for this call only and does not pile up in
    // mirrors_.
    std::vector<std::string> bases = mirrors_;
    bases.push_back(redirector_);

    // One attempt: the published checksum, then the database it describes,
    // from the mirror that answered for the checksum (a redirector sends
    // each request to some mirror, and mirrors differ in their updates).
    auto attempt = [this](const std::string& asked) -> std::expected<Tlpdb, TlpdbError> {
        const std::string sum_file = QUARN_TRY(http_->get(asked + ".sha512"));
        std::string url = asked;
        // Must run before the second get, which clears answered_from; the view points into that
        // string, hence the copy into url. The 7 is the length of ".sha512". If the final address
        // lacks that ending, the database is requested at the address first asked.
        if (std::string_view served = http_->answered_from; served.ends_with(".sha512"))
            url = std::string(served.substr(0, served.size() - 7));
        std::string_view expected = sum_file;
        expected = trim_white_space(expected);
        // Keeps the first word, as a checksum file may name its file after the digest.
        expected = expected.substr(0, expected.find_first_of(" \t\r\n"));
        // SHA-512 has 512 bits, which is 128 hex digits of 4 bits. An HTML page served with status
        // 200 fails here, before the large download.
        if (expected.size() != 128 || expected.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return std::unexpected(TlpdbError::download(fmt::format("no SHA-512 checksum in {}.sha512", url)));
        const std::string body = QUARN_TRY(http_->get(url));
        const std::string actual = sha512_hex(body);
        if (!ascii_iequal(actual, expected))
            return std::unexpected(TlpdbError::checksum_mismatch(url, std::string(expected), actual));
        if (!is_valid_utf8(body))
            return std::unexpected(TlpdbError::download(fmt::format("response body of {} is not valid UTF-8", url)));
        Tlpdb db = parse_tlpdb(body);
        // The parser skips what it cannot use and reports no error, so an empty result is the only
        // sign that the text was no database.
        if (db.empty()) return std::unexpected(TlpdbError::download(fmt::format("no packages in {}", url)));
        return db;
    };

    std::optional<TlpdbError> last;
    for (const auto& base : bases) {
        const std::string url = tlpdb_url(base);
        // With one mirror and the redirector this makes at most 6 attempts. The pause comes only
        // between attempts on the same base, so at most 4 pauses.
        for (int i = 1; i <= kAttemptsPerBase; ++i) {
            auto r = attempt(url);
            if (r) return r;
            logger()->warn("fetching the package database, attempt {} of {}: {}", i, kAttemptsPerBase,
                           r.error().text());
            last = std::move(r.error());
            // Offline, or a host that is not there: the next base at once.
            if (http_->unreachable) break;
            if (i < kAttemptsPerBase && retry_pause_.count() > 0) std::this_thread::sleep_for(retry_pause_);
        }
    }
    // Carries only the last failure; the earlier ones appear in the log.
    return std::unexpected(TlpdbError::download(fmt::format("failed to fetch tlpdb for year {} from any mirror: {}",
                                                            year, last ? last->text() : std::string("no mirror"))));
}

std::expected<Tlpdb, TlpdbError> TlpdbClient::obtain_tlpdb(std::uint16_t year) {
    // Only an absent cache file leads to a download; a load error is returned to the caller as it
    // is.
    auto cached = QUARN_TRY(cache_->load_cached_tlpdb(year));
    if (cached) return std::move(*cached);
    auto fetched = fetch_tlpdb(year);
    if (!fetched) return fetched;
    if (auto saved = cache_->save_cached_tlpdb(year, *fetched); !saved)
        logger()->warn("cannot cache the package database of TeX Live {}: {}", year, saved.error().text());
    return fetched;
}

// ---- The lookup ----------------------------------------------------------------------

std::vector<MissingPackage> lookup_missing_packages(std::uint16_t year, std::span<const std::string> files,
                                                    std::expected<TlpdbClient, TlpdbError>& client) {
    std::vector<MissingPackage> out;
    out.reserve(files.size());
    if (!client) {
        // An empty file list gives no warning, as nothing was asked for.
        if (!files.empty()) logger()->warn("package lookup without a database: {}", client.error().text());
        for (const auto& f : files) out.push_back({f, file_stem_or_name(f)});
        return out;
    }
    // The database is obtained once for the whole call: once obtained it
    // serves every file, and once it could not be had (no cache, a failed
    // download) every file takes its stem, without asking the network again.
    std::optional<Tlpdb> db;
    bool unavailable = false;
    for (const auto& f : files) {
        // Sits inside the loop so that an empty list touches neither cache nor network.
        if (!db && !unavailable) {
            auto got = client->obtain_tlpdb(year);
            if (got) {
                db = std::move(*got);
                // Needed before choose_package: without the index candidates() is empty and every
                // file would fall back to its stem.
                db->build_file_index();
            } else {
                unavailable = true;
                logger()->warn("package database of TeX Live {} unavailable: {}", year, got.error().text());
            }
        }
        std::optional<std::string> package;
        if (db) package = choose_package(*db, f);
        const bool provided = package.has_value();
        out.push_back({f, provided ? std::move(*package) : file_stem_or_name(f), provided});
    }
    return out;
}

std::vector<MissingPackage> lookup_missing_packages(std::uint16_t year, std::span<const std::string> files,
                                                    const ClientOptions& options) {
    // A failed creation is passed on unchecked; the overload turns it into stem guesses.
    auto client = TlpdbClient::create(options);
    return lookup_missing_packages(year, files, client);
}

}  // namespace quarn::tlpdb
