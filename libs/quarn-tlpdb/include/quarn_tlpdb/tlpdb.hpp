#pragma once

// The TeX Live package database (tlpkg/texlive.tlpdb of a TeX Live network
// repository): reading it into a `Tlpdb`, writing a `Tlpdb` in the reduced
// form of our cache, and the per-user disk cache of databases (one per TeX
// Live year) and package archives.
//
// Only the keys the missing-package lookup needs are kept: name, category,
// revision, catalogue, shortdesc, depend, runfiles, docfiles, srcfiles and
// checksum. File lists are kept word by word, so the attribute words of a
// list ("size=12") and of a file ("details=...") stay in them.

#include "quarn_common/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::tlpdb {

enum class TlpdbErrorKind { Io, Http, ChecksumMismatch, Cache, Download };

// "IO error: {}", "HTTP request error: {}",
// "checksum mismatch for {}: expected {}, got {}", "cache error: {}",
// "download failed: {}".
std::string_view error_pattern(TlpdbErrorKind kind) noexcept;

// The error of this library. ChecksumMismatch: the message names the file or
// package, the subject holds "expected …, got …".
struct TlpdbError : quarn::Error<TlpdbErrorKind> {
    using quarn::Error<TlpdbErrorKind>::Error;

    static TlpdbError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static TlpdbError http(std::string m) { return {Kind::Http, std::move(m)}; }
    static TlpdbError cache(std::string m) { return {Kind::Cache, std::move(m)}; }
    static TlpdbError download(std::string m) { return {Kind::Download, std::move(m)}; }
    static TlpdbError checksum_mismatch(std::string what, std::string_view expected, std::string_view actual);
};

// One record of the database.
struct TlpdbPackage {
    std::string name;      // never empty in a Tlpdb
    std::string category;  // "" when the record has none
    std::uint32_t revision = 0;
    std::optional<std::string> catalogue;
    std::optional<std::string> shortdesc;
    std::vector<std::string> depend;    // every value, in file order
    std::vector<std::string> runfiles;  // every word of every value, in file order
    std::vector<std::string> docfiles;
    std::vector<std::string> srcfiles;
    std::optional<std::string> checksum;

    bool operator==(const TlpdbPackage&) const = default;
};

// A parsed database: packages by name, a reverse index from file names to the
// packages whose run files hold them, and the TeX Live year of the text.
//
// Packages are kept in the order in which their names first appeared; that is
// the order of iteration, of the cache file and of the index's candidates.
class Tlpdb {
public:
    std::uint16_t year = 0;  // 0 when the text named none

    Tlpdb() = default;
    Tlpdb(Tlpdb&&) noexcept = default;
    Tlpdb& operator=(Tlpdb&&) noexcept = default;
    // A copy starts with an empty file index.
    Tlpdb(const Tlpdb& other);
    Tlpdb& operator=(const Tlpdb& other);

    // Every package, in iteration order.
    const std::vector<TlpdbPackage>& packages() const noexcept { return packages_; }
    std::size_t size() const noexcept { return packages_.size(); }
    bool empty() const noexcept { return packages_.empty(); }
    const TlpdbPackage* find(std::string_view name) const;

    // Puts a package under its name, replacing one of the same name in its
    // place; empties the file index. A package without a name is ignored.
    void insert(TlpdbPackage package);

    // The reverse index from the last path component of each run-file word to
    // the packages listing it: built on demand, emptied by insert().
    bool file_index_empty() const noexcept { return slots_.empty(); }
    void build_file_index();
    // The packages whose run files hold `file_name` (exact, case-sensitive),
    // in index order: packages in iteration order, a package once per
    // matching word. Empty when the index has not been built.
    std::vector<std::string_view> candidates(std::string_view file_name) const;
    // Distinct file names in the index.
    std::size_t file_index_size() const noexcept { return index_keys_; }

private:
    void clear_index() noexcept;

    std::vector<TlpdbPackage> packages_;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> by_name_;

    // The file index: an open-addressing table from file name to a chain of
    // entries in `entries_`, in insertion order. A slot keeps the name's hash
    // and finds its text through its first entry (a run-file word of
    // `packages_`, which cannot change while the index exists).
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t head = 0;  // 0: empty slot; else entry index + 1
        std::uint32_t tail = 0;
    };
    struct Entry {
        std::uint32_t package;
        std::uint32_t word;  // index in the package's runfiles
        std::uint32_t next;  // 0: end; else entry index + 1
    };
    std::string_view entry_key(const Entry& e) const noexcept;
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::size_t index_keys_ = 0;
};

// Parses a whole database text; never fails, skips what it cannot use.
Tlpdb parse_tlpdb(std::string_view text);

// The text of our cache file for `db` (header with db.year, then every package).
std::string write_tlpdb_cache_text(const Tlpdb& db);

// root/tlpdb/texlive-YEAR.tlpdb
std::filesystem::path tlpdb_cache_path(const std::filesystem::path& root, std::uint16_t year);
// root/packages/YEAR/NAME.tar.xz
std::filesystem::path package_cache_path(const std::filesystem::path& root, std::uint16_t year,
                                         std::string_view package);

// The cache of databases and package archives.
class TlpdbCache {
public:
    virtual ~TlpdbCache() = default;
    // The database saved for `year`, none when there is no such file. A file
    // that cannot be read or is not UTF-8 is an Io error.
    virtual std::expected<std::optional<Tlpdb>, TlpdbError> load_cached_tlpdb(std::uint16_t year) const = 0;
    // Replaces the database file of `year` atomically.
    virtual std::expected<void, TlpdbError> save_cached_tlpdb(std::uint16_t year, const Tlpdb& db) const = 0;
    // The archive of `package` for `year` when it is an existing file.
    virtual std::optional<std::filesystem::path> cached_package_path(std::string_view package,
                                                                     std::uint16_t year) const = 0;
    // Replaces the archive of `package` for `year` atomically; answers its path.
    virtual std::expected<std::filesystem::path, TlpdbError> store_package_archive(
        std::string_view package, std::uint16_t year, std::string_view content) const = 0;
};

// The cache in a folder (the per-user cache folder of the application).
class TlpdbDiskCache final : public TlpdbCache {
public:
    explicit TlpdbDiskCache(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const noexcept { return root_; }

    std::expected<std::optional<Tlpdb>, TlpdbError> load_cached_tlpdb(std::uint16_t year) const override;
    std::expected<void, TlpdbError> save_cached_tlpdb(std::uint16_t year, const Tlpdb& db) const override;
    std::optional<std::filesystem::path> cached_package_path(std::string_view package,
                                                             std::uint16_t year) const override;
    std::expected<std::filesystem::path, TlpdbError> store_package_archive(std::string_view package,
                                                                          std::uint16_t year,
                                                                          std::string_view content) const override;

private:
    std::filesystem::path root_;
};

}  // namespace quarn::tlpdb
