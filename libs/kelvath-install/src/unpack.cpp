// Unpacking archives with libarchive as the reader and our own writer: every
// entry is checked and written relative to a descriptor of the target folder,
// walking its parent folders one component at a time without following links.

#include "kelvath_install/unpack.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/shared_library.hpp"
#include "quarn_common/text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvath::install {
namespace fs = std::filesystem;

namespace {

// libarchive is opened on first use rather than linked: with its compressors
// and XML reader it would load with every start of the program, while only
// installing TeX Live unpacks anything. In this file each libarchive function
// used is a pointer of the same name into the loaded library, set by
// load_libarchive() (a call to one missing from the list is a link error in
// the program).
#define KELVATH_LIBARCHIVE_FUNCTIONS(X) \
    X(archive_entry_filetype) \
    X(archive_entry_hardlink) \
    X(archive_entry_mtime) \
    X(archive_entry_mtime_is_set) \
    X(archive_entry_mtime_nsec) \
    X(archive_entry_pathname) \
    X(archive_entry_perm) \
    X(archive_entry_size) \
    X(archive_entry_size_is_set) \
    X(archive_entry_symlink) \
    X(archive_error_string) \
    X(archive_read_close) \
    X(archive_read_data_block) \
    X(archive_read_free) \
    X(archive_read_new) \
    X(archive_read_next_header) \
    X(archive_read_open_fd) \
    X(archive_read_support_filter_gzip) \
    X(archive_read_support_filter_xz) \
    X(archive_read_support_format_tar) \
    X(archive_read_support_format_zip)

// The type comes from the declaration in archive.h, so each pointer keeps the exact signature. All
// are null until load_libarchive() has succeeded.
#define KELVATH_LIBARCHIVE_DEFINE(name) decltype(&::name) name = nullptr;
KELVATH_LIBARCHIVE_FUNCTIONS(KELVATH_LIBARCHIVE_DEFINE)
#undef KELVATH_LIBARCHIVE_DEFINE

std::expected<void, std::string> load_libarchive() {
    // Runs once, on the first call, even with several threads; a failure is kept too and is not
    // retried later.
    static const std::expected<void, std::string> loaded =
        quarn::SharedLibrary::load(KELVATH_LIBARCHIVE_SONAME, [](quarn::SharedLibrary& lib) {
// Passes each pointer together with its own name as text, which is the symbol to look up.
#define KELVATH_LIBARCHIVE_BIND(name) lib.bind(name, #name);
            KELVATH_LIBARCHIVE_FUNCTIONS(KELVATH_LIBARCHIVE_BIND)
#undef KELVATH_LIBARCHIVE_BIND
        });
    return loaded;
}

enum class Format { TarXz, TarGz, Zip };

// Sole owner of a file descriptor: it can be moved but not copied, and -1 means none. Descriptor 0
// is valid, hence the tests for >= 0.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A refused or failed entry: the message, without the format's prefix.
struct Failure {
    // extract() adds the format's prefix or the stage when it turns this into an InstallError.
    std::string message;
};

std::string sys_error(int err) { return std::strerror(err); }

// The components of an entry name; a refusal for absolute names and "..".
std::expected<std::vector<std::string>, Failure> components(const std::string& name, std::string_view what) {
    if (name.starts_with('/'))
        return std::unexpected(Failure{fmt::format("refusing {} {}: absolute name", what, quarn::debug_quote(name))});
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The bound includes the size itself, so the part after the last slash is seen too; pos then
    // passes the end and the loop stops. Empty parts and "." vanish: "./a//b/" gives a and b, and
    // "./" gives nothing.
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(pos, slash - pos);
        // Only a whole component counts, so a name such as "a..b" is accepted.
        if (part == "..")
            return std::unexpected(
                Failure{fmt::format("refusing {} {}: \"..\" in its name", what, quarn::debug_quote(name))});
        if (!part.empty() && part != ".") out.push_back(part);
        pos = slash + 1;
    }
    return out;
}

// A link target may climb with leading ".." at most as deep as the link lies
// (depth = its parent folders below the target folder), then only descend.
bool link_target_stays_inside(const std::string& target, std::size_t depth) {
    // An empty target is refused as well, which also covers a link entry without a readable
    // target.
    if (target.empty() || target.starts_with('/')) return false;
    bool climbing = true;
    std::size_t pos = 0;
    while (pos <= target.size()) {
        std::size_t slash = target.find('/', pos);
        if (slash == std::string::npos) slash = target.size();
        const std::string_view part(target.data() + pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // For the link a/b/c the depth is 2: "../../x" passes, "../../../x" does not. After a
            // named part no ".." is allowed, so "lib/../x" is refused although it looks harmless:
            // lib could itself be a link, and the text alone does not tell where its parent is.
            if (!climbing || depth == 0) return false;
            --depth;
        } else {
            climbing = false;
        }
    }
    return true;
}

// Finds and prepares the folder in which an entry is placed. It remembers the last folder opened,
// since neighbouring entries usually share one. The root descriptor belongs to the caller and must
// outlive the writer.
class Writer {
public:
    explicit Writer(int root) : root_(root) {}

    // The folder holding the last component of `comps`, created as needed;
    // never through a link.
    std::expected<int, Failure> parent(const std::vector<std::string>& comps, const std::string& name, bool create) {
        // The key is the folder part with a slash after each component: "a/b/" for a/b/c.
        std::string key;
        for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
            key += comps[i];
            key += '/';
        }
        // An entry directly in the target folder needs no walk and leaves the cache alone.
        if (comps.size() <= 1) return root_;
        // The descriptor returned stays owned by the writer. It is valid until a later call opens
        // a different folder or the writer goes away, so callers must not close or keep it.
        if (key == cached_key_ && cached_) return cached_.get();
        Fd cur;
        int at = root_;
        for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
            const char* c = comps[i].c_str();
            // Each step opens one component relative to the folder before it. O_NOFOLLOW applies
            // only to the last component of a path, so opening the whole path at once would follow
            // links further up.
            int fd = ::openat(at, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                // EEXIST is fine, someone else may have made it in the meantime; the second open
                // decides whether it is a folder. Such implied folders get 0755 less the umask,
                // until an entry of their own sets the mode.
                if (::mkdirat(at, c, 0755) != 0 && errno != EEXIST)
                    return std::unexpected(Failure{fmt::format("cannot create folder for {}: {}",
                                                               quarn::debug_quote(name), sys_error(errno))});
                fd = ::openat(at, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                // Saved before fstatat(), which may overwrite errno. That call only serves to tell
                // a link from another non-folder, as the error of the open does not distinguish
                // them reliably.
                const int err = errno;
                struct stat st {};
                if (::fstatat(at, c, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    return std::unexpected(Failure{
                        fmt::format("refusing entry {}: it would be written through a link", quarn::debug_quote(name))});
                if (err == ENOTDIR || err == ELOOP)
                    return std::unexpected(
                        Failure{fmt::format("refusing entry {}: a parent is not a folder", quarn::debug_quote(name))});
                return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(err))});
            }
            // The assignment closes the folder one level up, which is no longer needed once its
            // child is open. On an early return the current one is closed as well.
            cur = Fd(fd);
            at = fd;
        }
        // The cache changes only after the whole walk succeeded, so key and descriptor always
        // belong together.
        cached_ = std::move(cur);
        cached_key_ = key;
        return cached_.get();
    }

    // Something that stands at `base` in `dir` and is not a folder is removed;
    // a folder there is an error for anything but a folder.
    std::expected<bool, Failure> clear_place(int dir, const std::string& base, bool for_folder, const std::string& name) {
        struct stat st {};
        // Links are looked at, not followed: a link to a folder counts as a non-folder and is
        // removed. The result is true only if a real folder is already there and one is wanted.
        if (::fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return false;
            return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
        }
        if (S_ISDIR(st.st_mode)) {
            if (for_folder) return true;
            return std::unexpected(
                Failure{fmt::format("refusing entry {}: a folder stands there", quarn::debug_quote(name))});
        }
        // Only a non-folder goes, so no cached folder is affected.
        if (::unlinkat(dir, base.c_str(), 0) != 0)
            return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
        return false;
    }

private:
    int root_;
    Fd cached_;
    std::string cached_key_;
};

std::expected<void, Failure> write_data(struct archive* a, int fd, const std::string& name) {
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        // Blocks come with their offset in the file, and parts of a sparse file that hold no data
        // can be skipped.
        const int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        // Warnings are tolerated; only codes below ARCHIVE_WARN, which are the failures, end the
        // entry.
        if (r < ARCHIVE_WARN) return std::unexpected(Failure{archive_error_string(a) ? archive_error_string(a) : "read error"});
        const char* p = static_cast<const char*>(buf);
        while (size > 0) {
            // Writing at the given offset leaves skipped ranges as holes that read as zeros. A
            // short write goes on with the rest, an interrupted one is repeated.
            const ssize_t n = ::pwrite(fd, p, size, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
            }
            p += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
    }
}

timespec mtime_of(struct archive_entry* e) {
    timespec t{};
    if (archive_entry_mtime_is_set(e)) {
        t.tv_sec = archive_entry_mtime(e);
        t.tv_nsec = archive_entry_mtime_nsec(e);
    } else {
        // Without a time in the archive the file keeps the one from its writing.
        t.tv_nsec = UTIME_OMIT;
    }
    return t;
}

std::expected<void, Failure> write_entry(struct archive* a, struct archive_entry* e, Writer& w, int root) {
    const char* raw_name = archive_entry_pathname(e);
    if (!raw_name) return std::unexpected(Failure{"entry without a readable name"});
    const std::string name = raw_name;
    const std::vector<std::string> comps = QUARN_TRY(components(name, "entry"));
    if (comps.empty()) return {};  // the target folder itself
    const std::string& base = comps.back();
    const unsigned perm = archive_entry_perm(e) & 0777;  // set-id and sticky bits dropped
    // The access time is left alone; only the modification time comes from the archive.
    const timespec times[2] = {{0, UTIME_OMIT}, mtime_of(e)};

    // Checked before the file type, because a hard link entry can report itself as a regular file
    // and would otherwise be written as one.
    if (const char* hard = archive_entry_hardlink(e)) {
        const std::vector<std::string> tcomps = QUARN_TRY(components(hard, "hard link"));
        if (tcomps.empty())
            return std::unexpected(Failure{fmt::format("refusing hard link {}: no target", quarn::debug_quote(name))});
        // The target's folder, without creating anything; a separate writer
        // keeps the cached folder of the entry itself.
        Writer tw(root);
        // The target must have been unpacked earlier, or stand there already: its missing folders
        // are not created, and linking fails if it does not exist.
        const int tdir = QUARN_TRY(tw.parent(tcomps, name, false));
        const int dir = QUARN_TRY(w.parent(comps, name, true));
        // linkat() does not replace an existing name, so an old file has to go first.
        QUARN_TRY(w.clear_place(dir, base, false, name));
        if (::linkat(tdir, tcomps.back().c_str(), dir, base.c_str(), 0) != 0)
            return std::unexpected(Failure{fmt::format("hard link {} to {}: {}", quarn::debug_quote(name),
                                                       quarn::debug_quote(hard), sys_error(errno))});
        return {};
    }

    const auto type = archive_entry_filetype(e);
    // Parent folders are made before the type is known, so they may remain even if the entry is
    // then refused.
    const int dir = QUARN_TRY(w.parent(comps, name, true));
    switch (type) {
        case AE_IFDIR: {
            const bool existed = QUARN_TRY(w.clear_place(dir, base, true, name));
            // Created with 0700 whatever the umask allows to others; the mode from the archive is
            // set below through the descriptor, so it is applied to the folder that was opened and
            // not to a name.
            if (!existed && ::mkdirat(dir, base.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
            Fd fd(::openat(dir, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
            // Folders stay writable for us, or the entries below could not be made.
            ::fchmod(fd.get(), perm | 0700);
            // A folder gets no time from the archive, as unpacking further entries into it would
            // change it again.
            return {};
        }
        case AE_IFREG: {
            // An existing file is removed rather than overwritten, so other hard links to it keep
            // their content. O_EXCL below then insists on creating a new file.
            QUARN_TRY(w.clear_place(dir, base, false, name));
            // Private while it is being filled; the final mode follows after the data, and
            // fchmod() is not subject to the umask.
            Fd fd(::openat(dir, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
            QUARN_TRY(write_data(a, fd.get(), name));
            // A hole at the end yields no block to write, so the file would be too short. With a
            // stated size of 4096 and data up to 1000, the file is extended to 4096.
            if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
                struct stat st {};
                if (::fstat(fd.get(), &st) == 0 && st.st_size < archive_entry_size(e))
                    (void)::ftruncate(fd.get(), archive_entry_size(e));
            }
            if (::fchmod(fd.get(), perm) != 0 || ::futimens(fd.get(), times) != 0)
                return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
            return {};
        }
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(e);
            const std::string t = target ? target : "";
            // The number of parent folders is the number of components less the last one.
            if (!link_target_stays_inside(t, comps.size() - 1))
                return std::unexpected(Failure{fmt::format("refusing link {} -> {}: it leads out of the target folder",
                                                           quarn::debug_quote(name), quarn::debug_quote(t))});
            QUARN_TRY(w.clear_place(dir, base, false, name));
            if (::symlinkat(t.c_str(), dir, base.c_str()) != 0)
                return std::unexpected(Failure{fmt::format("{}: {}", quarn::debug_quote(name), sys_error(errno))});
            ::utimensat(dir, base.c_str(), times, AT_SYMLINK_NOFOLLOW);
            return {};
        }
        default: {
            const char* kind = type == AE_IFIFO ? "a FIFO" : type == AE_IFSOCK ? "a socket"
                               : type == AE_IFCHR || type == AE_IFBLK ? "a device" : "of an unknown kind";
            return std::unexpected(Failure{fmt::format("refusing entry {}: it is {}", quarn::debug_quote(name), kind)});
        }
    }
}

std::expected<void, InstallError> extract(const fs::path& archive, const fs::path& dest, Format format) {
    // The two tar formats put their name before the message; zip names the stage instead, in
    // fail() below.
    const std::string prefix = format == Format::TarXz ? "tar.xz unpack: " : format == Format::TarGz ? "tar.gz unpack: " : "";
    Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(InstallError::io(sys_error(errno)));
    // The target folder must already exist. It may itself be reached through a link, since the
    // caller chose it; the ban on links applies below it.
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(InstallError::io(sys_error(errno)));

    // This has to come before the first libarchive call, as the pointers are null until then. The
    // unique_ptr below also copies the pointer to archive_read_free when it is built.
    if (auto loaded = load_libarchive(); !loaded) return std::unexpected(InstallError::extraction(prefix + loaded.error()));
    std::unique_ptr<struct archive, decltype(archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return std::unexpected(InstallError::io("cannot create an archive reader"));
    // Only the one filter and format asked for are enabled, so a file with the wrong ending is
    // refused and not detected as something else.
    switch (format) {
        case Format::TarXz:
            archive_read_support_filter_xz(a.get());
            archive_read_support_format_tar(a.get());
            break;
        case Format::TarGz:
            archive_read_support_filter_gzip(a.get());
            archive_read_support_format_tar(a.get());
            break;
        case Format::Zip: archive_read_support_format_zip(a.get()); break;
    }
    auto fail = [&](std::string_view stage, std::string message) {
        if (format == Format::Zip) return InstallError::extraction(fmt::format("{} zip: {}", stage, message));
        return InstallError::extraction(prefix + message);
    };
    auto lib_error = [&]() -> std::string {
        const char* s = archive_error_string(a.get());
        return s ? s : "unreadable archive";
    };
    // The reader works on our descriptor in blocks of 65536 bytes. It is declared after the
    // descriptor and therefore freed before that is closed.
    if (archive_read_open_fd(a.get(), in.get(), 1 << 16) != ARCHIVE_OK) return std::unexpected(fail("open", lib_error()));

    Writer w(root.get());
    bool first = true;
    for (;;) {
        struct archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // Opening reads little of the contents, so a file that is no archive can show itself only
        // at the first header; until one has been read the error still counts as "open".
        if (r < ARCHIVE_WARN) return std::unexpected(fail(first ? "open" : "extract", lib_error()));
        first = false;
        // The first failed entry ends the unpacking. What was written before stays in the target
        // folder; clearing it is left to the caller.
        if (auto ok = write_entry(a.get(), e, w, root.get()); !ok) return std::unexpected(fail("extract", ok.error().message));
    }
    if (archive_read_close(a.get()) != ARCHIVE_OK) return std::unexpected(fail("extract", lib_error()));
    return {};
}

}  // namespace

std::expected<void, InstallError> unpack_tar_xz(const fs::path& archive, const fs::path& dest) {
    return extract(archive, dest, Format::TarXz);
}

std::expected<void, InstallError> unpack_tar_gz(const fs::path& archive, const fs::path& dest) {
    return extract(archive, dest, Format::TarGz);
}

std::expected<void, InstallError> unpack_zip(const fs::path& archive, const fs::path& dest) {
    return extract(archive, dest, Format::Zip);
}

std::expected<void, InstallError> unpack_archive(const fs::path& archive, const fs::path& dest) {
    // Only the last extension counts, and case matters: "a.tar.xz" gives ".xz". A file ending in
    // .xz or .gz is taken to hold a tar archive.
    const std::string ext = archive.extension().string();
    if (ext == ".xz") return unpack_tar_xz(archive, dest);
    if (ext == ".gz" || ext == ".tgz") return unpack_tar_gz(archive, dest);
    if (ext == ".zip") return unpack_zip(archive, dest);
    return std::unexpected(InstallError::extraction("unknown archive extension: " + archive.string()));
}

}  // namespace kelvath::install
