/*
 * Carries out the page's file and path requests and answers each with JSON or an error text that
 * names the operation and the path. Functions that take an FsScope have it check and locate the
 * path first, then work on an open descriptor or on a name inside an open folder, so the path
 * isn't looked up afresh. Those that take a plain path do no scope check; their caller must have
 * settled that the path may be used. The path helpers at the end work on text alone and never
 * touch the disk. Operations with nothing to return answer null.
 */
#include "fs_plugin.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quarn::host::fsops {
namespace {

// The caller's words include the preposition: "read directory at" with /x gives "failed to read
// directory at path: /x with error: ...".
std::string failed(std::string_view what, const stdfs::path& p, std::string_view why) {
    return fmt::format("failed to {} path: {} with error: {}", what, quarn::path_text(p), why);
}

std::string failed(std::string_view what, const stdfs::path& p, const std::error_code& ec) {
    return failed(what, p, ec.message());
}

std::string failed2(std::string_view what, const stdfs::path& a, const stdfs::path& b, const std::error_code& ec) {
    return fmt::format("failed to {} {} to {} with error: {}", what, quarn::path_text(a), quarn::path_text(b),
                       ec.message());
}

}  // namespace

// Lists one level, in whatever order the system gives. A folder that can't be opened is an error;
// an entry whose type can't be found out stays in the list with its flags false.
CommandResult read_dir(const stdfs::path& path) {
    std::error_code ec;
    stdfs::directory_iterator it(path, ec), end;
    if (ec) return std::unexpected(failed("read directory at", path, ec));
    Json out = Json::array();
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(failed("read directory at", path, ec));
        const auto& e = *it;
        std::error_code e1;
        // This looks at the entry itself, while the folder and file tests below follow links. A
        // link to a folder is therefore both isSymlink and isDirectory, and a broken link is only
        // isSymlink.
        const bool link = e.is_symlink(e1);
        Json j = Json::object();
        j["name"] = quarn::path_text(e.path().filename());
        j["isDirectory"] = e.is_directory(e1);
        const bool file = e.is_regular_file(e1);
        j["isFile"] = file;
        j["isSymlink"] = link;
        // A file's size comes with the listing: a reader that skips big files
        // needs no second request per file.
        std::error_code e2;
        if (file) {
            const auto size = e.file_size(e2);
            // A size that can't be read is left out rather than given as 0, which would look like
            // an empty file.
            if (!e2) j["size"] = size;
        }
        out.push_back(std::move(j));
    }
    return out;
}

// Reads the path as given, with a limit on size but without a scope.
std::expected<std::string, std::string> read_bytes(const stdfs::path& path, std::size_t max_bytes) {
    auto bytes = quarn::read_regular_file(path, max_bytes);
    if (!bytes) return std::unexpected(failed("open file at", path, bytes.error()));
    return bytes;
}

// Opens through the scope and reads from that same descriptor, so the file that was checked is the
// file that is read, even if the path is changed meanwhile.
std::expected<std::string, std::string> read_checked(const FsScope& scope, std::string_view path,
                                                     std::size_t max_bytes) {
    // Non-blocking, so that opening a pipe without a writer returns at once.
    auto fd = scope.open_checked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    auto failure = [&](const std::string& why) {
        return fmt::format("failed to open file at path: {} with error: {}", path, why);
    };
    if (!fd) {
        // The scope's error has two forms: a ready text, passed on unchanged, or an errno with an
        // empty text, which is put into words here.
        if (!fd.error().text.empty()) return std::unexpected(fd.error().text);
        return std::unexpected(failure(std::strerror(fd.error().error)));
    }
    auto bytes = quarn::read_regular_fd(*fd, max_bytes);
    ::close(*fd);
    if (!bytes) return std::unexpected(failure(bytes.error()));
    return bytes;
}

namespace {

// The loop variable is unsigned so that byte 0xFF becomes 255 and not -1. A file holding "Hi"
// gives [72, 105].
CommandResult byte_list(const std::expected<std::string, std::string>& bytes) {
    if (!bytes) return std::unexpected(bytes.error());
    Json out = Json::array();
    for (unsigned char b : *bytes) out.push_back(b);
    return out;
}

// Bytes that aren't valid UTF-8 are replaced, because a JSON string must be valid text; such a
// file can't be written back unchanged from this answer.
CommandResult text_of(const std::expected<std::string, std::string>& bytes) {
    if (!bytes) return std::unexpected(bytes.error());
    return Json(quarn::lossy_utf8(*bytes));
}

}  // namespace

// Has its own size limit, since each byte becomes a separate JSON value and takes far more room
// than in the file.
CommandResult read_file(const FsScope& scope, std::string_view path) {
    return byte_list(read_checked(scope, path, kMaxByteListFile));
}

CommandResult read_text_file(const FsScope& scope, std::string_view path) {
    return text_of(read_checked(scope, path, kMaxFileBytes));
}

CommandResult read_file(const stdfs::path& path) { return byte_list(read_bytes(path, kMaxByteListFile)); }

CommandResult read_text_file(const stdfs::path& path) { return text_of(read_bytes(path, kMaxFileBytes)); }

namespace {

std::error_code system_error(int err) { return std::error_code(err, std::generic_category()); }

// The folder holding the checked location, open, and the location's name in it.
struct Target {
    // Used in error messages only; the work itself goes through the open folder and the name in
    // it.
    stdfs::path real;
    quarn::EntryAt at;
};

// Turns a page's path into an open parent folder and a name. With LastLink::Follow a link at the
// end leads to the file behind it; with Keep the link itself is the target. An error from the
// scope is already a full text, while one from opening the folder is an errno and gets the wording
// in `what`.
std::expected<Target, std::string> target_of(const FsScope& scope, std::string_view path, LastLink last,
                                             std::string_view what) {
    auto located = scope.locate(path, last);
    if (!located) return std::unexpected(located.error());
    auto at = quarn::entry_beneath(located->root, located->rel);
    if (!at) return std::unexpected(failed(what, located->real, system_error(at.error())));
    return Target{std::move(located->real), std::move(*at)};
}

}  // namespace

// Follows a link at the end, so saving through a link changes the file it points to and leaves the
// link in place. With create_new an existing file is an error; otherwise it is replaced.
CommandResult write_text_file(const FsScope& scope, std::string_view path, const std::string& contents,
                              bool create_new) {
    auto t = target_of(scope, path, LastLink::Follow, "write file at");
    if (!t) return std::unexpected(t.error());
    auto refused = [&](std::string_view why) { return std::unexpected(failed("write file at", t->real, why)); };
    if (create_new) {
        // This helper fails with an errno and the atomic write below with a text, hence the
        // different handling.
        if (auto created = quarn::create_file_exclusive_at(t->at.dir.get(), t->at.name, contents); !created)
            return refused(std::strerror(created.error()));
        return Json(nullptr);
    }
    if (auto w = quarn::write_file_atomic_at(t->at.dir.get(), t->at.name, contents); !w) return refused(w.error());
    return Json(nullptr);
}

// Both ends are checked against the scope before anything is opened. The source's type is then
// read from the open descriptor, so it can't differ from what is copied.
CommandResult copy_file(const FsScope& scope, std::string_view from, std::string_view to) {
    auto source = scope.locate(from);
    if (!source) return std::unexpected(source.error());
    auto t = target_of(scope, to, LastLink::Follow, "copy to");
    if (!t) return std::unexpected(t.error());
    auto failure = [&](int err) { return std::unexpected(failed2("copy", source->real, t->real, system_error(err))); };
    // Only regular files are copied, onto nothing or a regular file: a pipe or
    // a device would block or never end.
    const auto not_regular = [&] {
        return std::unexpected(failed2("copy", source->real, t->real, std::make_error_code(std::errc::not_supported)) +
                               " (not a regular file)");
    };
    auto in = quarn::open_beneath(source->root, source->rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!in) return failure(in.error());
    const quarn::Fd input(*in);
    struct ::stat st {};
    if (::fstat(input.get(), &st) != 0) return failure(errno);
    if (!S_ISREG(st.st_mode)) return not_regular();
    // Flag 0 follows a link, so the type of the file behind it counts. A failed call usually means
    // that nothing is there yet, and the copy goes on and reports any real trouble itself.
    if (::fstatat(t->at.dir.get(), t->at.name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) return not_regular();
    if (auto copied = quarn::copy_file_at(input.get(), t->at.dir.get(), t->at.name); !copied)
        return failure(copied.error());
    return Json(nullptr);
}

// With recursive, missing parents are made too and a folder that already stands is a success;
// without it, either case is an error.
CommandResult mkdir(const FsScope& scope, std::string_view path, bool recursive) {
    auto located = scope.locate(path);
    if (!located) return std::unexpected(located.error());
    auto failure = [&](int err) { return std::unexpected(failed("create directory at", located->real, system_error(err))); };
    // An empty relative part means the scope's root itself, which has nothing beneath it to
    // create, so it takes the single-folder way below.
    if (recursive && !located->rel.empty()) {
        if (auto made = quarn::make_dirs_beneath(located->root, located->rel); !made) return failure(made.error());
        return Json(nullptr);
    }
    auto at = quarn::entry_beneath(located->root, located->rel);
    if (!at) return failure(at.error());
    if (::mkdirat(at->dir.get(), at->name.c_str(), 0777) != 0) {
        // Saved first, because the fstatat below may overwrite errno and the message would then
        // name the wrong error.
        const int err = errno;
        struct ::stat st {};
        // A recursive creation of a folder that stands is done.
        if (!(recursive && err == EEXIST && ::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(st.st_mode)))
            return failure(err);
    }
    return Json(nullptr);
}

// Keeps a link at the end, so removing a link deletes the link and not what it points to.
CommandResult remove(const FsScope& scope, std::string_view path, bool recursive) {
    auto t = target_of(scope, path, LastLink::Keep, "remove");
    if (!t) return std::unexpected(t.error());
    if (auto removed = quarn::remove_at(t->at.dir.get(), t->at.name, recursive); !removed)
        return std::unexpected(failed("remove", t->real, system_error(removed.error())));
    return Json(nullptr);
}

// Links are moved as links on both sides. renameat replaces an existing file at the destination
// and can't move between file systems; that fails with an error and no copy is tried.
CommandResult rename(const FsScope& scope, std::string_view from, std::string_view to) {
    auto a = target_of(scope, from, LastLink::Keep, "rename");
    if (!a) return std::unexpected(a.error());
    auto b = target_of(scope, to, LastLink::Keep, "rename to");
    if (!b) return std::unexpected(b.error());
    if (::renameat(a->at.dir.get(), a->at.name.c_str(), b->at.dir.get(), b->at.name.c_str()) != 0)
        return std::unexpected(failed2("rename", a->real, b->real, system_error(errno)));
    return Json(nullptr);
}

// Describes what a link points to, with isSymlink telling that there was one. For a broken link
// the second call fails and the link's own data is given instead of an error.
CommandResult stat(const stdfs::path& path) {
    struct ::stat lst {}, st{};
    if (::lstat(path.c_str(), &lst) != 0)
        return std::unexpected(failed("get metadata of", path, std::error_code(errno, std::generic_category())));
    const bool link = S_ISLNK(lst.st_mode);
    if (!link || ::stat(path.c_str(), &st) != 0) st = lst;
    // Widened to 64 bits before the multiplication. 1 s and 500000000 ns give 1500.
    auto ms = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    Json j = Json::object();
    j["isFile"] = S_ISREG(st.st_mode);
    j["isDirectory"] = S_ISDIR(st.st_mode);
    j["isSymlink"] = link;
    j["size"] = static_cast<std::uint64_t>(st.st_size);
    j["mtime"] = ms(st.st_mtim);
    j["atime"] = ms(st.st_atim);
    j["birthtime"] = nullptr;
    // Goes by the mode bits alone, not by who runs the program: 0444 is read-only, 0644 is not.
    j["readonly"] = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // Includes the file type bits, so a regular file with 0644 gives 33188 (octal 100644).
    j["mode"] = static_cast<std::uint32_t>(st.st_mode);
    return j;
}

// Follows links, so a broken link answers false, and so does a path that can't be examined.
CommandResult exists(const stdfs::path& path) {
    std::error_code ec;
    return Json(stdfs::exists(path, ec));
}

// An absolute part discards what came before it: ["/a", "/b"] gives "/b". The result is normalised
// as text, without looking at links, so ["/a", "b", "../c"] gives "/a/c".
CommandResult join(const Json& parts) {
    if (!parts.is_array()) return std::unexpected(std::string("invalid args `paths` for command `join`"));
    stdfs::path out;
    for (const auto& p : parts) {
        if (!p.is_string()) return std::unexpected(std::string("invalid args `paths` for command `join`"));
        out /= p.get<std::string>();
    }
    return Json(quarn::path_text(out.lexically_normal()));
}

CommandResult dirname(const std::string& path) {
    stdfs::path p(path);
    // A trailing slash leaves an empty filename, so it is dropped first: "/a/b/" becomes "/a/b"
    // and answers "/a".
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    // A bare name has no parent, and the root is its own parent; both are errors.
    if (!p.has_parent_path() || p.parent_path() == p) return std::unexpected(std::string("Path does not have a parent"));
    return Json(quarn::path_text(p.parent_path()));
}

CommandResult basename(const std::string& path, const std::string& ext) {
    stdfs::path p(path);
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    std::string name = quarn::path_text(p.filename());
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(std::string("Path does not have a basename"));
    // The extension may come with or without its dot: "b.tex" with "tex" or ".tex" gives "b".
    if (!ext.empty()) {
        std::string e = ext.starts_with('.') ? ext : "." + ext;
        // The name must be longer than the extension, so a file called ".tex" keeps its name
        // instead of becoming empty.
        if (name.size() > e.size() && name.ends_with(e)) name.resize(name.size() - e.size());
    }
    return Json(name);
}

}  // namespace quarn::host::fsops
