// install_from_tlpdb: repository, database, scheme, packages, finalising.

#include "kelvath_install/bundle.hpp"
#include "kelvath_install/postinstall.hpp"
#include "kelvath_install/signature.hpp"
#include "kelvath_install/tlpdb_install.hpp"
#include "kelvath_install/unpack.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/package_name.hpp"
#include "quarn_common/sha512.hpp"
#include "quarn_common/text.hpp"
#include "quarn_http/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace kelvath::install {
namespace fs = std::filesystem;

namespace {

// Installs a TeX Live tree from a package repository. install_from_tlpdb drives the run:
// fetch_tlpdb returns the database text, which becomes the records naming packages, sizes and
// checksums, and a base address, which becomes the prefix of the archive URLs. Trust runs along a
// chain, from the keyring to the signed checksum, to the database, to each archive checked by
// download_verified. Downloads pass through one private temporary folder that lives as long as the
// run. The finishing steps work on the unpacked files, so they follow the last package, and the
// finished marker follows them.
constexpr std::string_view kPrefix = "[kelvath-install] ";
// 512 MiB, or 536870912 bytes. The limit goes with the database request because the whole text is
// held in memory.
constexpr std::uint64_t kMaxTlpdb = 512ULL * 1024 * 1024;

// Compares two hex digests without regard to letter case, so "AB12" equals "ab12". Different
// lengths are unequal at once, which also rejects an empty or cut-off checksum and keeps the index
// inside both views.
bool same_hex(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Adding 32 turns an ASCII capital into its small letter ('A' 65 becomes 'a' 97). The
        // locale plays no part.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Writes the whole of `data` at the descriptor's current offset. On failure it returns false with
// errno still set by write, so the caller must read errno before making another call.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal that interrupts the call before a byte is written is no failure; the same
            // bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // write may take less than it was offered: of 10 bytes with 4 taken, the next round offers
        // the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The installation's private temporary folder (mkdtemp: mode 0700, a name no
// one can predict), made on first use and removed with everything in it.
class PrivateTemp {
public:
    // An empty `root` means the system's choice: TMPDIR when it is an absolute path, else /tmp. A
    // relative TMPDIR is ignored because it would depend on the current folder. Nothing is created
    // on disk yet.
    explicit PrivateTemp(fs::path root) : root_(std::move(root)) {
        if (root_.empty()) {
            const char* t = std::getenv("TMPDIR");
            root_ = t && *t == '/' ? fs::path(t) : fs::path("/tmp");
        }
    }
    ~PrivateTemp() {
        if (!dir_.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor;
            // what could not be removed is left behind.
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
    // The destructor deletes the folder, so there may be just one owner. A copy would remove files
    // the other object still uses.
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;

    // Returns the same folder on each call after the first success. A failed attempt leaves dir_
    // empty, so a later call tries again and the destructor has nothing to remove.
    std::expected<fs::path, InstallError> dir() {
        if (!dir_.empty()) return dir_;
        std::error_code ec;
        fs::create_directories(root_, ec);
        if (ec) return std::unexpected(InstallError::io(ec.message()));
        // mkdtemp needs the six X at the very end and overwrites them in place, hence a writable
        // string of its own rather than a temporary path.
        std::string tmpl = (root_ / "kelvath-install-XXXXXX").native();
        if (!::mkdtemp(tmpl.data())) return std::unexpected(InstallError::io(std::strerror(errno)));
        // Stored only once mkdtemp has succeeded, since the destructor removes whatever dir_
        // names.
        dir_ = tmpl;
        return dir_;
    }

private:
    fs::path root_;
    fs::path dir_;
};

// A file created exclusively in the private folder, removed when dropped.
class TempFile {
public:
    TempFile() = default;
    TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    // create_temp returns its file through this constructor. Setting the source's descriptor to -1
    // leaves one owner; otherwise the dying temporary would close the file that the new object is
    // about to write.
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
    ~TempFile() {
        // Descriptor 0 is valid, so -1 and not 0 stands for "none".
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile& operator=(TempFile&&) = delete;
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int fd_ = -1;
};

// `name` goes into the file name unchanged, so the caller must have checked it as a package name
// first. The same name can be used again only after the earlier TempFile is gone, because O_EXCL
// refuses an existing file.
std::expected<TempFile, InstallError> create_temp(PrivateTemp& temp, const std::string& name) {
    const fs::path path = QUARN_TRY(temp.dir()) / ("tinytex-" + name + ".tar.xz");
    // O_EXCL and O_NOFOLLOW make sure the file is new and not reached through a link, O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile, and 0600 limits access to the owner.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(InstallError::io(std::strerror(errno)));
    return TempFile(path, fd);
}

// Builds the options shared by the database and archive clients, which differ in their total time
// limit.
quarn::http::Options client_options(std::chrono::milliseconds limit, const std::optional<std::string>& ca_file) {
    quarn::http::Options o;
    o.user_agent = std::string(kUserAgent);
    o.total_limit = limit;
    // Connecting gets at most 30 seconds and never more than the total: a limit of 10 s gives 10
    // s, a limit of 5 minutes gives 30 s.
    o.connect_limit = std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(30));
    o.ca_file = ca_file;
    return o;
}

// Lets a path that starts with a slash be appended without doubling it: "a/b//" becomes "a/b". A
// string made of slashes alone becomes empty.
std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Appended to a repository to ask for the database, and cut off the answering address again to
// find the base. Both uses rely on the leading slash.
constexpr std::string_view kTlpdbPath = "/tlpkg/texlive.tlpdb";

// The repository's database, trusted, and the address that served it.
struct Database {
    std::string text;
    // The repository as it answered: a redirector's target, else the chosen
    // one. Everything else of the installation is fetched from here, so that
    // the database, its checksum, its signature and the archives come from
    // one mirror.
    std::string base;
};

// One GET of at most `limit` bytes; a 2xx answer, else an error naming `what`.
std::expected<quarn::http::Response, InstallError> fetch(const quarn::http::Client& client, const std::string& url,
                                                         std::uint64_t limit, std::string_view what) {
    // The values are matched to the request's members by position, so a change in the order of
    // those members must be followed here.
    quarn::http::Request request{url, {}, std::nullopt, limit, true};
    auto answer = client.get(request);
    // A transport failure becomes an Http error, while an unwanted status below becomes a Download
    // error. fetch_tlpdb relies on that difference to recognise an unpublished signature.
    if (!answer) return std::unexpected(InstallError::http(answer.error().text()));
    if (answer->head.status < 200 || answer->head.status > 299)
        return std::unexpected(InstallError::download(fmt::format("HTTP {} fetching {}", answer->head.status, what)));
    return std::move(*answer);
}

// A small text beside the database (checksum, signature), from `base`.
std::expected<std::string, InstallError> fetch_small(const quarn::http::Client& client, const std::string& url,
                                                     std::string_view what) {
    // 65536 bytes are ample for a checksum line or a detached signature and keep a wrong answer
    // from growing large.
    return QUARN_TRY(fetch(client, url, std::uint64_t{65536}, what)).body;
}

// The database, the checksum published with it and the checksum's
// signature: the signature is checked with gpgv against the trusted keyring,
// then the database against the checksum. Nothing of the repository is used
// before both hold.
std::expected<Database, InstallError> fetch_tlpdb(const std::string& repository, const InstallOptions& options,
                                                  const fs::path& keyring, const fs::path& work_dir,
                                                  const std::function<void(std::string)>& warn) {
    auto client = quarn::http::Client::create(client_options(options.tlpdb_limit, options.repository.ca_file));
    if (!client) return std::unexpected(InstallError::http(client.error().text()));
    const std::string url = strip_trailing_slashes(repository) + std::string(kTlpdbPath);
    auto answer = fetch(*client, url, kMaxTlpdb, "tlpdb");
    if (!answer) return std::unexpected(answer.error());

    // The mirror is resolved once, by the request that answered.
    std::string base = strip_trailing_slashes(repository);
    // An unchanged address leaves the base as the chosen repository. Otherwise the base is cut
    // from the address that answered, so "/m/tlpkg/texlive.tlpdb?x=1" first loses "?x=1", then the
    // database path, and leaves "/m".
    if (const std::string& served = answer->head.url; !served.empty() && served != url) {
        std::string_view where = served;
        where = where.substr(0, where.find_first_of("?#"));
        // Without the expected ending there is no telling where the repository starts, and
        // remove_suffix would cut away unrelated characters.
        if (!where.ends_with(kTlpdbPath))
            return std::unexpected(InstallError::download(
                fmt::format("the repository redirected to {}, which is not a tlnet package database", served)));
        where.remove_suffix(kTlpdbPath.size());
        // `where` is only a view into the answer's address, so the base takes its own copy.
        base = std::string(where);
    }

    // Built from `base` and not from the requested address: a redirector asked again could pick
    // another mirror holding a different day's checksum.
    const std::string sum_url = base + std::string(kTlpdbPath) + ".sha512";
    const std::string sum_text = QUARN_TRY(fetch_small(*client, sum_url, "tlpdb checksum"));
    auto signature = fetch_small(*client, sum_url + ".asc", "tlpdb signature");
    if (!signature) {
        // A Download error here means the server answered with a status outside 2xx, which is
        // reported as a missing signature. Connection failures keep their own error, since they
        // say nothing about what the repository publishes.
        if (signature.error().kind == InstallError::Kind::Download)
            return std::unexpected(InstallError::signature(fmt::format(
                "the repository publishes no signature of its package database ({})", signature.error().message)));
        return std::unexpected(signature.error());
    }
    // The signature covers the bytes of the checksum file, so sum_text is passed untouched; the
    // digest is cut out of it afterwards.
    const SignatureCheck check =
        QUARN_TRY(verify_detached_signature(sum_text, *signature, keyring, work_dir, options.gpgv));
    // An expired key is reported and the installation goes on, since the check itself succeeded. A
    // failed check has already returned through QUARN_TRY.
    if (check.key_expired)
        warn("the package database is signed with a key that has expired since (the program's copy of "
             "TeX Live's key is older than the signature); the signature itself is good");

    std::string_view expected = sum_text;
    // Takes the first word, because a checksum line may carry a file name: "ab12  texlive.tlpdb"
    // gives "ab12". Leading white space gives an empty word, which same_hex then refuses.
    expected = expected.substr(0, expected.find_first_of(" \t\r\n"));
    const std::string actual = quarn::sha512_hex(answer->body);
    if (!same_hex(expected, actual))
        return std::unexpected(InstallError::checksum_mismatch(std::string(expected), actual));
    return Database{std::move(answer->body), std::move(base)};
}

// The keyring the signature is checked with: the one the options name, else
// TeX Live's key built into the program, written into the private folder.
std::expected<fs::path, InstallError> trusted_keyring(const InstallOptions& options, const fs::path& work_dir) {
    // A keyring from the options is passed on as it is, with nothing written to work_dir.
    if (options.keyring) return *options.keyring;
    // The copy lasts as long as the private folder, which must therefore outlive the signature
    // check.
    const fs::path file = work_dir / "texlive-key.gpg";
    if (auto ok = quarn::write_file_atomic(file, texlive_public_keyring()); !ok)
        return std::unexpected(InstallError::io(ok.error()));
    return file;
}

}  // namespace

// Downloads `url` into `fd` and succeeds only if the size, when known, and the SHA-512 both match.
// `fd` must be writable and seekable, and its earlier content is discarded. Transport errors and
// unusable answers are tried again; a failed write, a wrong size or a wrong checksum ends the
// download at once.
std::expected<void, InstallError> download_verified(const quarn::http::Client& client, const std::string& url, int fd,
                                                    std::optional<std::uint64_t> size, std::string_view sha512,
                                                    const RetrySchedule& retry, std::chrono::milliseconds try_limit) {
    // `digest`, `have` and the file's offset describe the same bytes and must move together. They
    // outlive an attempt so that the next one can continue a partial body.
    quarn::Sha512 digest;
    std::uint64_t have = 0;
    std::string last;
    // Empties the file as well as moving to its start: a shorter second body would otherwise leave
    // the tail of the first behind it.
    auto restart = [&] {
        digest.reset();
        have = 0;
        (void)!::ftruncate(fd, 0);
        ::lseek(fd, 0, SEEK_SET);
    };
    restart();
    // Zero or negative settings still give one attempt.
    const int tries = std::max(1, retry.tries);
    for (int attempt = 1; attempt <= tries; ++attempt) {
        quarn::http::Request request;
        request.url = url;
        request.total_limit = try_limit;
        request.skip_error_body = true;
        const std::uint64_t resume_from = have;
        // With 500 bytes in hand this asks for "bytes=500-", the first missing byte, as ranges
        // count from zero.
        if (resume_from > 0) request.headers.push_back(fmt::format("Range: bytes={}-", resume_from));

        bool write_failed = false;
        int write_errno = 0;
        bool oversize = false;
        // Needed beside on_head's false, which by itself does not tell an unusable partial answer
        // from a plain error status.
        std::optional<std::string> refused;  // a head we cannot use
        auto on_head = [&](const quarn::http::Head& head) {
            if (head.status < 200 || head.status > 299) return false;
            if (head.status == 206) {
                const std::string expect = fmt::format("bytes {}-", resume_from);
                // The part must begin exactly where the file ends. After 500 bytes "bytes
                // 500-999/1000" is appended, while "bytes 400-" would repeat 100 bytes.
                if (resume_from > 0 && head.content_range && head.content_range->starts_with(expect)) return true;
                // A partial answer that starts at byte 0 is usable too, once the bytes already
                // held are dropped.
                if (head.content_range && head.content_range->starts_with("bytes 0-")) {
                    restart();
                    return true;
                }
                refused = fmt::format("unexpected partial answer ({}) for {}",
                                      head.content_range ? *head.content_range : std::string("no Content-Range"), url);
                return false;
            }
            // A server may ignore the Range header and send everything; appending that to the kept
            // part would duplicate its beginning.
            restart();  // a whole body: start again from the beginning
            return true;
        };
        auto sink = [&](std::string_view chunk) {
            // Tested before writing, so the file never grows past the stated size: with 900 of
            // 1000 bytes held, a chunk of 200 is refused whole.
            if (size && have + chunk.size() > *size) {
                oversize = true;
                return false;
            }
            if (!write_all(fd, chunk)) {
                // errno is saved right away, since the client may make other calls before get
                // returns.
                write_errno = errno;
                write_failed = true;
                return false;
            }
            // Updated after the write has succeeded, so that the digest never runs ahead of the
            // file.
            digest.update(chunk);
            have += chunk.size();
            return true;
        };
        auto answer = client.get(request, on_head, sink);
        // These two cases are tested before the answer because the sink ended the transfer itself;
        // taken for a network error, it would be retried in vain.
        if (write_failed) return std::unexpected(InstallError::io(std::strerror(write_errno)));
        if (oversize)
            return std::unexpected(
                InstallError::checksum_mismatch(fmt::format("{} bytes", *size), fmt::format("more than {} bytes", *size)));
        if (!answer) {
            // The bytes received so far are kept, and the next attempt asks for the rest.
            last = answer.error().text();
        } else if (refused) {
            last = *refused;
            // Back to zero, so that the next attempt sends no Range header and does not meet the
            // same unusable partial answer.
            restart();
        } else if (answer->body_skipped) {
            last = fmt::format("HTTP {} for {}", answer->head.status, url);
        } else {
            // A complete body: it is what the database says, or it is refused at once.
            if (size && have != *size)
                return std::unexpected(
                    InstallError::checksum_mismatch(fmt::format("{} bytes", *size), fmt::format("{} bytes", have)));
            // Covers the body from its first byte, including parts received in earlier attempts.
            const std::string actual = digest.hex_digest();
            if (!same_hex(actual, sha512)) return std::unexpected(InstallError::checksum_mismatch(std::string(sha512), actual));
            return {};
        }
        if (attempt < tries) {
            // The pause doubles each time: a first pause of 1 s is followed by 2 s and 4 s.
            // Capping the shift at 40 keeps it within the 64-bit type however many tries are set.
            // After the last attempt there is no pause.
            const auto pause = retry.first_pause * (1LL << std::min(attempt - 1, 40));
            if (retry.sleep) retry.sleep(pause);
            else std::this_thread::sleep_for(pause);
        }
    }
    return std::unexpected(InstallError::download(last));
}

// Runs the numbered steps in order and returns at the first error, leaving the install folder as
// it stands. Temporary files are removed on each way out by their destructors.
std::expected<void, InstallError> install_from_tlpdb(const fs::path& install_dir,
                                                     const std::optional<std::string>& repo_choice,
                                                     std::optional<std::uint16_t> year, std::string_view scheme,
                                                     InstallProgress& progress, const InstallOptions& options) {
    const Output& out = options.output;
    auto log = [&](std::string line) { log_line(out, line); };

    // 1. Folders.
    std::error_code ec;
    fs::create_directories(install_dir, ec);
    if (ec) return std::unexpected(InstallError::io(ec.message()));
    // The folder is ours from here on: should the installation fail, the
    // started marker without the finished one says so, and the folder may be
    // removed as a failed installation.
    if (auto started = quarn::write_file_atomic(install_dir / std::string(kTinytexStartedMarker), ""); !started)
        return std::unexpected(InstallError::io(started.error()));
    // texmf-dist has to exist before the merge step, which renames folders into it, and a rename
    // does not create missing parents.
    for (const char* sub : {"texmf-dist", "texmf-var", "texmf-config", "texmf-local", "tlpkg"}) {
        fs::create_directories(install_dir / sub, ec);
        if (ec) return std::unexpected(InstallError::io(ec.message()));
    }

    // 2. Repository.
    const std::optional<std::string> choice = repo_choice && !repo_choice->empty() ? repo_choice : std::nullopt;
    const std::string repository = QUARN_TRY(choose_repository(choice, year, options.repository));
    log(fmt::format("{}using CTAN repository: {}", kPrefix, repository));
    progress.on_mirror_selected(repository);

    // A repository reached over plain HTTP is the user's choice (every row of
    // the built-in table is HTTPS): taken, but never silently.
    auto warn = [&](std::string text) {
        log(fmt::format("{}warning: {}", kPrefix, text));
        progress.on_warning(text);
    };
    // Lowercased first, as the scheme of a URL may be written in capitals.
    if (quarn::ascii_lowercase(repository).starts_with("http://"))
        warn(fmt::format("the repository {} is reached over plain HTTP; its database is trusted only through "
                         "TeX Live's signature",
                         repository));

    // 3. and 4. The database, from the mirror that answers, checked against
    // its signed checksum.
    PrivateTemp temp(options.temp_root);
    const fs::path work_dir = QUARN_TRY(temp.dir());
    const fs::path keyring = QUARN_TRY(trusted_keyring(options, work_dir));
    Database database = QUARN_TRY(fetch_tlpdb(repository, options, keyring, work_dir, warn));
    // A reference into `database`, which must stay alive and unmoved while the package URLs are
    // built.
    const std::string& mirror = database.base;
    // Compared without trailing slashes, or a repository given as "a/" would look redirected to
    // "a".
    if (mirror != strip_trailing_slashes(repository)) log(fmt::format("{}repository answered from: {}", kPrefix, mirror));
    const TlpdbRecords records = read_tlpdb_records(database.text);

    // 5. The package list.
    const std::vector<std::string> list = QUARN_TRY(resolve_scheme(records, scheme));
    const std::size_t total = list.size();
    log(fmt::format("{}scheme {} -> {} packages (incl. tlmgr infrastructure)", kPrefix, scheme, total));
    log(fmt::format("{}downloading + extracting {} packages...", kPrefix, total));
    progress.on_scheme_resolved(scheme, total);

    // 6. Packages, one at a time. A package that cannot be had ends the
    // installation with its name: an installation missing one would record
    // it as installed in the database written below, and never fetch it again.
    std::size_t installed = 0;
    std::size_t virtual_count = 0;
    for (const auto& name : list) {
        // The lookup is not tested, so each name in the list must be a key of `records`.
        const RawTlpdbRecord& record = records.find(name)->second;
        // Schemes and collections only group other packages. They are counted and reported, and
        // stay in `list`, so the local database still records them.
        if (record.category == "Scheme" || record.category == "Collection") {
            ++virtual_count;
            progress.on_package_skipped(name, "virtual package (no archive)");
            continue;
        }
        // Gives each package failure the same form, with the name in front. An error that is
        // already a Download error passes on its bare message, since it is wrapped in a new one.
        auto fail = [&](const InstallError& error) {
            const std::string reason = error.kind == InstallError::Kind::Download ? error.message : error.text();
            log(fmt::format("{}  failed {}: {}", kPrefix, name, reason));
            return std::unexpected(InstallError::download(fmt::format("package {}: {}", name, reason)));
        };
        // The name becomes part of an address and of a file name.
        if (auto valid = quarn::check_package_names(std::span(&name, 1)); !valid)
            return fail(InstallError::download(valid.error()));
        const std::string url = fmt::format("{}/archive/{}.tar.xz", mirror, name);
        // An archive without a recorded checksum could not be verified, so it is refused before a
        // file or a connection is opened.
        if (!record.container_checksum)
            return fail(InstallError::download(fmt::format("no containerchecksum for {} in texlive.tlpdb", name)));
        // Lives for one turn of the loop, so each archive is deleted before the next is fetched
        // and the disk holds one at a time.
        auto file = create_temp(temp, name);
        if (!file) return fail(file.error());
        auto client = quarn::http::Client::create(client_options(options.archive_limit, options.repository.ca_file));
        if (!client) return fail(InstallError::http(client.error().text()));
        if (auto got = download_verified(*client, url, file->fd(), record.container_size, *record.container_checksum,
                                         options.retry, options.archive_limit);
            !got)
            return fail(got.error());
        fs::create_directories(install_dir, ec);
        if (ec) return std::unexpected(InstallError::io(ec.message()));
        // Reads the file by its path, and only after download_verified has accepted the content.
        QUARN_TRY(unpack_archive(file->path(), install_dir));
        ++installed;
        progress.on_package_installed(installed, total, name);
        if (installed % 20 == 0) log(fmt::format("{}  {}/{} extracted", kPrefix, installed, total - virtual_count));
    }
    log(fmt::format("{}done: {} installed, {} virtual skipped", kPrefix, installed, virtual_count));

    // 7. Finalising.
    QUARN_TRY(write_filtered_tlpdb(install_dir, records, list, out));
    QUARN_TRY(merge_top_level_dirs(install_dir, relocated_top_folders(records, list), out));
    QUARN_TRY(write_texmf_cnf(install_dir, out));
    QUARN_TRY(filter_language_dat(install_dir, out));
    progress.on_finalizing();
    QUARN_TRY(run_postinstall(install_dir, out));
    (void)tlmgr_option_repository(install_dir, repository, out);
    (void)tlmgr_option_user_dirs(install_dir, out);
    // Written before the started marker is removed, so an interruption between the two steps
    // leaves both and the folder still counts as finished.
    if (auto ok = quarn::write_file_atomic(install_dir / std::string(kTinytexMarker), ""); !ok)
        return std::unexpected(InstallError::io(ok.error()));
    // A failure to remove it is ignored, as the finished marker is already there.
    fs::remove(install_dir / std::string(kTinytexStartedMarker), ec);
    return {};
}

}  // namespace kelvath::install
