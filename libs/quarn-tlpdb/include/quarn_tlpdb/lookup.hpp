#pragma once

// Which TeX Live package provides each file that a build reported missing.
//
// The package database of a tlnet repository is fetched over HTTP(S) once per
// TeX Live year and kept in the per-user cache folder; the packages' run files
// are indexed by file name, and one package is picked per file. The lookup
// never fails: a file that cannot be resolved is paired with its own stem
// ("foo.sty" -> "foo").

#include "quarn_common/version.hpp"
#include "quarn_tlpdb/tlpdb.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::tlpdb {

// One missing file with the package chosen for it.
struct MissingPackage {
    std::string file;     // as it was passed in
    std::string package;  // the providing package, or the file's stem
    // A package of the database lists the file; false when `package` is the
    // guess made from the file's name (no database, or no package has it).
    bool provided = false;

    bool operator==(const MissingPackage&) const = default;
};

// The CTAN root used when QUARN_MIRROR names none (a university mirror).
inline constexpr std::string_view kDefaultMirror = "https://mirrors.tuna.tsinghua.edu.cn/CTAN";
// The CTAN mirror redirector, tried after the configured mirror.
inline constexpr std::string_view kCtanRedirector = "https://mirror.ctan.org";
// The User-Agent of every request: "quarn/" and the application's version.
using quarn::kUserAgent;

// The mirror the lookup uses: QUARN_MIRROR when it is set, valid UTF-8 and not
// blank (trimmed; the keyword "ctan" names the redirector, "auto" the
// default), else kDefaultMirror.
std::string configured_mirror();

// The database's address under a mirror base: a CTAN root gets
// "/systems/texlive/tlnet/tlpkg/texlive.tlpdb", a base that already ends in
// ".../tlnet" gets "/tlpkg/texlive.tlpdb". Trailing slashes of the base are
// dropped first.
std::string tlpdb_url(std::string_view base);

// The stem of a missing file ("sub/foo.sty" -> "foo"); the name itself when it
// has no stem.
std::string file_stem_or_name(std::string_view file);

// The package for `file` in `db` (whose file index must be built): among the
// packages that list the file's name, the one named like its stem (ASCII case
// ignored), else the first; none when no package lists it.
std::optional<std::string> choose_package(const Tlpdb& db, std::string_view file);

struct ClientOptions {
    // The per-user cache folder; none when the platform cannot name one.
    std::optional<std::filesystem::path> cache_root;
    // The mirror base; none reads configured_mirror().
    std::optional<std::string> mirror;
    // Tried after the mirror.
    std::string redirector{kCtanRedirector};
    std::chrono::milliseconds retry_pause{1000};
    std::chrono::seconds time_limit{600};
    std::chrono::seconds connect_limit{30};
    // Extra CA bundle (tests with a loopback HTTPS server); the system's otherwise.
    std::optional<std::string> ca_file;
};

// The database client of one lookup: its mirrors, an HTTP client and the cache.
class TlpdbClient {
public:
    // Fails with Cache ("cannot determine project dirs") without a cache
    // folder, and with Http when the HTTP client cannot be made.
    static std::expected<TlpdbClient, TlpdbError> create(const ClientOptions& options);
    // With a cache of the caller's (tests).
    static std::expected<TlpdbClient, TlpdbError> create(const ClientOptions& options,
                                                        std::unique_ptr<TlpdbCache> cache);

    TlpdbClient(TlpdbClient&&) noexcept;
    TlpdbClient& operator=(TlpdbClient&&) noexcept;
    ~TlpdbClient();

    const std::vector<std::string>& mirrors() const noexcept { return mirrors_; }
    TlpdbCache& cache() noexcept { return *cache_; }

    // Downloads and parses the current database, trying each mirror and then
    // the redirector, three attempts each (one when the base cannot be
    // reached at all: its name does not resolve or it refuses connections). The body must match the published
    // texlive.tlpdb.sha512 and hold at least one package. `year` only names
    // the database in messages.
    std::expected<Tlpdb, TlpdbError> fetch_tlpdb(std::uint16_t year);

    // The database of `year`: from the cache, else fetched and saved (a save
    // failure is logged and the fetched database used).
    std::expected<Tlpdb, TlpdbError> obtain_tlpdb(std::uint16_t year);

private:
    TlpdbClient() = default;
    struct Http;
    std::vector<std::string> mirrors_;
    std::string redirector_;
    std::chrono::milliseconds retry_pause_{1000};
    std::unique_ptr<Http> http_;
    std::unique_ptr<TlpdbCache> cache_;
};

// One pair per file, in order; never fails. `year` names the cache file. The
// database is obtained at most once per call: after a failure every file
// takes its stem.
std::vector<MissingPackage> lookup_missing_packages(std::uint16_t year, std::span<const std::string> files,
                                                    const ClientOptions& options);

// The same with a client made by the caller, or the error that kept it from
// being made (every file then takes its stem).
std::vector<MissingPackage> lookup_missing_packages(std::uint16_t year, std::span<const std::string> files,
                                                    std::expected<TlpdbClient, TlpdbError>& client);

}  // namespace quarn::tlpdb
