// libFuzzer target: the entry checks of the archive unpacker.
//
// The input describes the entries of a tar archive, one per NUL-separated
// part: a type byte ('f' file, 'd' folder, 'l' symbolic link, 'h' hard link,
// 'p' FIFO, 'c' device; upper case adds the set-id and sticky bits), the name,
// a line feed, for links the target and a line feed, then the file content.
// An input that starts with "PK" is unpacked as a zip archive as it stands.
// The archive is written with libarchive and unpacked into a folder next to
// another holding a marker file. Whatever the unpacking answers, nothing
// outside the target folder changes, no link in it leads out, and no file in
// it keeps a set-id bit or is a device or FIFO.

#include "kelvath_install/unpack.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_fuzz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

namespace fs = std::filesystem;
using quarn::fuzz::check;

namespace {

constexpr std::string_view kMarker = "outside marker";

struct Entry {
    char type = 'f';
    std::string_view name, target, data;
};

Entry read_entry(std::string_view part) {
    Entry e;
    if (part.empty()) return e;
    e.type = part.front();
    part.remove_prefix(1);
    auto line = [&part]() {
        const auto nl = part.find('\n');
        auto head = part.substr(0, nl);
        part = nl == std::string_view::npos ? std::string_view{} : part.substr(nl + 1);
        return head;
    };
    e.name = line();
    const char t = static_cast<char>(e.type | 0x20);
    if (t == 'l' || t == 'h') e.target = line();
    e.data = part;
    return e;
}

// A gzip-compressed tar archive of the described entries.
std::string write_tar_gz(std::string_view input) {
    std::string out;
    std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
    archive_write_set_bytes_in_last_block(a.get(), 1);
    auto writer = [](struct archive*, void* sink, const void* buf, std::size_t n) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a.get(), &out, nullptr, writer, nullptr);
    std::string_view rest = input;
    while (!rest.empty()) {
        const auto nul = rest.find('\0');
        const Entry e = read_entry(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> ae(archive_entry_new(), &archive_entry_free);
        const std::string name(e.name), target(e.target);
        archive_entry_set_pathname(ae.get(), name.c_str());
        const bool special = e.type >= 'A' && e.type <= 'Z';
        unsigned mode = 0644 | (special ? 07000 : 0);
        std::size_t size = 0;
        switch (e.type | 0x20) {
            case 'd': archive_entry_set_filetype(ae.get(), AE_IFDIR); mode |= 0111; break;
            case 'l': archive_entry_set_filetype(ae.get(), AE_IFLNK); archive_entry_set_symlink(ae.get(), target.c_str()); break;
            case 'h': archive_entry_set_filetype(ae.get(), AE_IFREG); archive_entry_set_hardlink(ae.get(), target.c_str()); break;
            case 'p': archive_entry_set_filetype(ae.get(), AE_IFIFO); break;
            case 'c': archive_entry_set_filetype(ae.get(), AE_IFCHR); archive_entry_set_rdev(ae.get(), makedev(1, 3)); break;
            default: archive_entry_set_filetype(ae.get(), AE_IFREG); size = e.data.size(); break;
        }
        archive_entry_set_perm(ae.get(), mode);
        archive_entry_set_size(ae.get(), static_cast<la_int64_t>(size));
        if (archive_write_header(a.get(), ae.get()) != ARCHIVE_OK) continue;
        if (size) archive_write_data(a.get(), e.data.data(), size);
    }
    archive_write_close(a.get());
    return out;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

void check_tree(const fs::path& root, const fs::path& dest) {
    // Outside the target folder: the marker alone, unchanged.
    std::size_t outside = 0;
    for (const auto& e : fs::directory_iterator(root / "outside")) {
        ++outside;
        check(e.path().filename() == "marker" && e.is_regular_file() && !e.is_symlink());
    }
    check(outside == 1);
    check(quarn::read_regular_file(root / "outside" / "marker", 4096).value_or("") == kMarker);
    std::size_t top = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++top;
    check(top == 2);

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) {
            const auto lexical = (it->path().parent_path() / fs::read_symlink(it->path())).lexically_normal();
            check(lexical == dest || inside(lexical, dest));
            std::error_code cec;
            const auto real = fs::weakly_canonical(it->path(), cec);
            if (!cec) check(real == dest || inside(real, dest));
            continue;
        }
        check(fs::is_regular_file(st) || fs::is_directory(st));
        struct stat raw {};
        check(::lstat(it->path().c_str(), &raw) == 0);
        check((raw.st_mode & 07000) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quarn::fuzz::Scratch scratch("kelvath-unpack-fuzz");
    const fs::path& root = scratch.root();
    const fs::path dest = root / "dest";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);
    scratch.write("outside/marker", kMarker);

    const std::string_view input = quarn::fuzz::as_text(data, size);
    const bool zip = input.starts_with("PK");
    const fs::path archive = root.parent_path() / (root.filename().string() + (zip ? ".zip" : ".tar.gz"));
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        if (zip) out << input;
        else out << write_tar_gz(input);
    }
    auto result = kelvath::install::unpack_archive(archive, dest);
    if (!result) check(!result.error().text().empty());
    fs::remove(archive, ec);
    check_tree(root, dest);
    return 0;
}
