#pragma once

// Installing one TeX Live scheme from a tlnet repository into a folder: the
// repository's database is fetched, checked against its signed checksum and
// read, the scheme resolved into a package list, every package archive
// downloaded, checked against its size and SHA-512 in the database, and
// unpacked; then the tree is configured (see
// postinstall.hpp) and the ".tinytex" marker written last.

#include "kelvath_install/output.hpp"
#include "kelvath_install/repository.hpp"
#include "kelvath_install/types.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::http {
class Client;
}

namespace kelvath::install {

// The TeX Live platform of this machine's programs.
std::string_view platform_word();

// Reads a whole texlive.tlpdb into records by name (a later record of the same
// name replaces an earlier one). Lines end at LF; a CR stays part of its line.
TlpdbRecords read_tlpdb_records(std::string_view text);

// The package list of `scheme`: everything it depends on, directly or not
// (names missing from the database are passed over), the platform companions
// NAME.<platform> of every name without a ".", and the infrastructure packages
// texlive.infra, texlive.infra.<platform> and tlperl.<platform> when the
// database has them; sorted by bytes, without duplicates. NotFound when the
// database lacks the scheme.
std::expected<std::vector<std::string>, InstallError> resolve_scheme(const TlpdbRecords& records,
                                                                     std::string_view scheme);

// How failed archive downloads are retried: `tries` tries, after failed try k
// (1-based) a pause of first_pause * 2^(k-1), none after the last.
struct RetrySchedule {
    int tries = 10;
    std::chrono::seconds first_pause{30};
    // Waits; tests pass one that only records.
    std::function<void(std::chrono::seconds)> sleep;
};

// Downloads `url` into the open, empty file `fd` and checks it: the body
// streams to the file while its SHA-512 is computed (never held in memory);
// a body that breaks off is resumed with a Range request on the next try
// (a server that ignores the range starts again from the beginning). A
// status outside 200..299 or a transport failure is a failed try; after the
// last, Download with the last try's text ("HTTP 404 for URL"). A body longer
// or shorter than `size`, or whose SHA-512 (hex, case ignored) is not
// `sha512`, gives ChecksumMismatch at once, without further tries. A write
// failure gives Io.
std::expected<void, InstallError> download_verified(const quarn::http::Client& client, const std::string& url,
                                                    int fd, std::optional<std::uint64_t> size,
                                                    std::string_view sha512, const RetrySchedule& retry,
                                                    std::chrono::milliseconds try_limit);

struct InstallOptions {
    RepositoryOptions repository;
    RetrySchedule retry;
    std::chrono::milliseconds tlpdb_limit{60000};
    std::chrono::milliseconds archive_limit{300000};
    // The OpenPGP keyring that the database's signature is checked with;
    // none: TeX Live's key built into the program (tests sign their
    // repositories with a key of their own).
    std::optional<std::filesystem::path> keyring;
    // The signature checker; empty: the system's own (system_gpgv()), never
    // one looked up in PATH.
    std::filesystem::path gpgv;
    // The folder that receives the installation's private temporary folder;
    // empty: $TMPDIR, else /tmp.
    std::filesystem::path temp_root;
    Output output;
};

// Installs `scheme` into `install_dir` from the repository chosen by
// choose_repository(repo_choice, year) (an empty choice counts as none),
// reporting to `progress` and writing progress lines.
//
// The chosen address is resolved once: the database request follows
// redirects, and the checksum, the signature and every archive are fetched
// from the repository that answered it. The database is used only when the
// signature of texlive.tlpdb.sha512 (texlive.tlpdb.sha512.asc) is good for
// the trusted keyring (gpgv) and the database matches that checksum. A
// repository over plain HTTP is taken with a warning (log and on_warning).
//
// A package whose archive cannot be had, or does not match the database,
// ends the installation with Download "package NAME: ..."; so does any other
// failure. What was unpacked stays, with no marker and no local database, and
// a later installation into the same folder fetches everything again.
std::expected<void, InstallError> install_from_tlpdb(const std::filesystem::path& install_dir,
                                                     const std::optional<std::string>& repo_choice,
                                                     std::optional<std::uint16_t> year, std::string_view scheme,
                                                     InstallProgress& progress, const InstallOptions& options = {});

}  // namespace kelvath::install
