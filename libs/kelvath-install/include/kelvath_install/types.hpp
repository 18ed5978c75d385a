#pragma once

// The types every part of the installer shares with its caller: the error,
// the progress interface and the installer's view of one package record.

#include "quarn_common/error.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvath::install {

enum class InstallErrorKind {
    Io,                   // "IO error: {}"
    Download,             // "download failed: {}"
    Extraction,           // "extraction failed: {}"
    TlmgrNotFound,        // "tlmgr not found: {}"
    TlmgrFailed,          // "tlmgr command failed: {}"
    NotFound,             // "TinyTeX not found at: {}"
    ChecksumMismatch,     // "checksum mismatch: expected {}, got {}"
    Http,                 // "http error: {}"
    MirrorSelection,      // "mirror selection failed: no reachable tlnet repository"
    Config,               // "config error: {}"
    Signature,            // "signature check failed: {}"
};

std::string_view error_pattern(InstallErrorKind kind) noexcept;

// The error of the whole library; shown by its text(). ChecksumMismatch: the
// message is what was expected, the subject what was found.
struct InstallError : quarn::Error<InstallErrorKind> {
    using quarn::Error<InstallErrorKind>::Error;

    static InstallError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static InstallError download(std::string m) { return {Kind::Download, std::move(m)}; }
    static InstallError extraction(std::string m) { return {Kind::Extraction, std::move(m)}; }
    static InstallError tlmgr_not_found(std::string m) { return {Kind::TlmgrNotFound, std::move(m)}; }
    static InstallError tlmgr_failed(std::string m) { return {Kind::TlmgrFailed, std::move(m)}; }
    static InstallError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
    static InstallError checksum_mismatch(std::string expected, std::string got) {
        return {Kind::ChecksumMismatch, std::move(expected), std::move(got)};
    }
    static InstallError http(std::string m) { return {Kind::Http, std::move(m)}; }
    static InstallError mirror_selection() { return {Kind::MirrorSelection, {}}; }
    static InstallError config(std::string m) { return {Kind::Config, std::move(m)}; }
    static InstallError signature(std::string m) { return {Kind::Signature, std::move(m)}; }
};

// What the installer reports while it works; the caller implements it. Every
// call comes from the installer's thread, in the order of its work.
class InstallProgress {
public:
    virtual ~InstallProgress() = default;
    // Once, when the repository has been chosen.
    virtual void on_mirror_selected(std::string_view url) = 0;
    // Once, with the length of the resolved package list.
    virtual void on_scheme_resolved(std::string_view scheme, std::size_t total) = 0;
    // After each unpacked package: `index` packages installed so far (1, 2,
    // ...), `total` the whole list, virtual packages included.
    virtual void on_package_installed(std::size_t index, std::size_t total, std::string_view name) = 0;
    // For each virtual package.
    virtual void on_package_skipped(std::string_view name, std::string_view reason) {
        (void)name;
        (void)reason;
    }
    // Something the user should know that does not stop the installation
    // (a repository reached over plain HTTP, ...).
    virtual void on_warning(std::string_view text) { (void)text; }
    // Once, after the package loop and the first post-install steps, before
    // the post-install programs run.
    virtual void on_finalizing() = 0;
};

// The installer's view of one record of texlive.tlpdb.
struct RawTlpdbRecord {
    std::string name;
    std::string category;              // of its last "category" line; "" when none
    std::vector<std::string> depends;  // "depend" values, each cut before its first "."
    std::string raw;                   // the lines from the name line on, each with its LF, as read
    // The archive's published size and SHA-512 ("containersize",
    // "containerchecksum"), checked before an archive is used.
    std::optional<std::uint64_t> container_size;
    std::optional<std::string> container_checksum;

    bool operator==(const RawTlpdbRecord&) const = default;
};

// The read database, by name in byte order.
using TlpdbRecords = std::map<std::string, RawTlpdbRecord, std::less<>>;

}  // namespace kelvath::install
