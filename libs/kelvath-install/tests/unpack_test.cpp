// Unpacking: what a good archive leaves, and a table of hostile archives that
// must write nothing outside the target folder.

#include "kelvath_install/unpack.hpp"
#include "quarn_test/files.hpp"
#include "quarn_common/fs.hpp"
#include "tlnet_fixture.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace kelvath::install;
using quarn::fixture::ArchiveFormat;
using quarn::fixture::TarEntry;
namespace fs = std::filesystem;
using K = TarEntry::Kind;

namespace {

using quarn::test_support::slurp;

// Every path below `root`, with the link target or file contents, for comparing trees.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The keys are paths relative to the root in a sorted map, so two snapshots compare with ==
    // whatever order the folder was read in.
    std::map<std::string, std::string> out;
    // With an error code the iterator does not throw: a root that cannot be opened gives the end
    // iterator and so an empty map.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        // The link test must come first, because is_regular_file follows links and would record
        // the contents behind one. The iterator does not descend into linked folders by default.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[rel] = slurp(it->path());
        else out[rel] = "(folder)";
    }
    return out;
}

// Uses lstat, so a link reports its own mode. The mask 07777 keeps the set-id and sticky bits, so
// a file left at 04755 would not pass as 0755.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Unpack, AGoodArchive) {
    quarn::test_support::TempDir tmp("kelvath-unpack");
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest / "texmf-dist/tex");
    tmp.write("dest/texmf-dist/tex/old.sty", "old");
    // Neither "bin" nor "deep" has a folder entry, so unpacking must create missing parents. The
    // hard link comes after the file it names, and some names start with "./" while others do not.
    const std::vector<TarEntry> entries = {
        {K::Dir, "./texmf-dist/", "", 0755},
        {K::File, "./texmf-dist/tex/old.sty", "new", 0644},
        {K::File, "texmf-dist/scripts/tool.sh", "#!/bin/sh\n", 04755},  // set-user-id dropped
        {K::Dir, "texmf-dist/shared", "", 01777},                      // sticky bit dropped
        {K::Symlink, "bin/x86_64-linux/tool", "../../texmf-dist/scripts/tool.sh", 0777},
        {K::Symlink, "bin/x86_64-linux/alias", "tool", 0777},
        {K::Hardlink, "texmf-dist/tex/again.sty", "texmf-dist/tex/old.sty", 0644},
        {K::File, "deep/a/b/c/d/e/f.txt", "deep", 0600},
    };
    // All three rounds unpack into the same folder, so the second and third also have to replace
    // the files and links the round before has left.
    for (auto format : {ArchiveFormat::TarXz, ArchiveFormat::TarGz, ArchiveFormat::Zip}) {
        // The file name matters: unpack_archive picks the format by the extension, and ".tgz" must
        // be known as well as ".tar.xz" and ".zip".
        const char* ext = format == ArchiveFormat::TarXz ? "a.tar.xz" : format == ArchiveFormat::TarGz ? "a.tgz" : "a.zip";
        SCOPED_TRACE(ext);
        const fs::path archive = tmp.path() / ext;
        quarn::fixture::write_archive_file(archive, entries, format);
        auto ok = unpack_archive(archive, dest);
        ASSERT_TRUE(ok) << ok.error().text();
        EXPECT_EQ(slurp(dest / "texmf-dist/tex/old.sty"), "new");
        EXPECT_EQ(mode_of(dest / "texmf-dist/scripts/tool.sh"), 0755u);
        // A folder merely created with mode 0777 would end as 0755 under the common umask 022, so
        // this also checks that the archive's mode is applied in full.
        EXPECT_EQ(mode_of(dest / "texmf-dist/shared"), 0777u);
        EXPECT_EQ(fs::read_symlink(dest / "bin/x86_64-linux/tool"), "../../texmf-dist/scripts/tool.sh");
        // Reading goes through two links: alias leads to tool, and tool climbs two folders from
        // bin/x86_64-linux to the target folder and down to the script.
        EXPECT_EQ(slurp(dest / "bin/x86_64-linux/alias"), "#!/bin/sh\n");
        if (format != ArchiveFormat::Zip) {  // zip has no hard links
            EXPECT_EQ(slurp(dest / "texmf-dist/tex/again.sty"), "new");
        }
        EXPECT_EQ(slurp(dest / "deep/a/b/c/d/e/f.txt"), "deep");
        EXPECT_EQ(mode_of(dest / "deep/a/b/c/d/e/f.txt"), 0600u);
        struct stat st {};
        ::stat((dest / "texmf-dist/tex/old.sty").c_str(), &st);
        // The expected time is fixed, so a file stamped with the moment of unpacking would fail.
        EXPECT_EQ(st.st_mtime, 1700000000);
    }
    // No a.rar was written. The extension is refused all the same, with its own message instead of
    // one about an absent file.
    auto unknown = unpack_archive(tmp.path() / "a.rar", dest);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "extraction failed: unknown archive extension: " + (tmp.path() / "a.rar").string());
    // An archive that cannot be opened is an IO error with the system's text, not a failed
    // extraction.
    auto absent = unpack_tar_xz(tmp.path() / "none.tar.xz", dest);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(), "IO error: No such file or directory");
}

TEST(Unpack, HostileArchivesWriteNothingOutside) {
    struct Case {
        const char* what;
        // The order counts. In "write through a link it made", the link sub/up to ".." stays
        // within the target and is allowed; the entry after it is what must be refused.
        std::vector<TarEntry> entries;
        std::string error;  // part of the message
    };
    // The tree around the target: a sibling folder that must stay as it is,
    // and, inside the target, a link to it (a linked folder) that must not be
    // written through.
    const std::vector<Case> cases = {
        {"absolute name", {{K::File, "/tmp/kelvath-evil", "x", 0644}}, "absolute name"},
        {"parent component", {{K::File, "a/../../outside/evil", "x", 0644}}, "\"..\" in its name"},
        {"leading parent", {{K::File, "../outside/evil", "x", 0644}}, "\"..\" in its name"},
        {"write through an existing link", {{K::File, "linked/evil", "x", 0644}}, "written through a link"},
        {"write through a link it made",
         {{K::Symlink, "sub/up", "..", 0777}, {K::File, "sub/up/evil", "x", 0644}},
         "written through a link"},
        {"link with an absolute target", {{K::Symlink, "fonts", "/usr/share/fonts", 0777}}, "leads out of the target folder"},
        {"link climbing out", {{K::Symlink, "a/up", "../../outside", 0777}}, "leads out of the target folder"},
        {"link climbing after descending", {{K::Symlink, "dot", "x/../..", 0777}}, "leads out of the target folder"},
        {"hard link to a name outside", {{K::Hardlink, "evil", "../outside/keep.txt", 0644}}, "\"..\" in its name"},
        {"hard link to an absolute name", {{K::Hardlink, "evil", "/etc/passwd", 0644}}, "absolute name"},
        {"hard link through a link", {{K::Hardlink, "evil", "linked/keep.txt", 0644}}, "written through a link"},
        {"character device", {{K::CharDevice, "null", "", 0666}}, "it is a device"},
        {"FIFO", {{K::Fifo, "pipe", "", 0644}}, "it is a FIFO"},
        {"replacing the linked folder's contents by a file where the link is",
         {{K::Dir, "linked/", "", 0755}, {K::File, "linked/evil", "x", 0644}},
         "written through a link"},
    };
    // The climbing paths are built to reach the sibling folder. For "a/../../outside/evil", "a/.."
    // is the target, the next ".." its parent, and the file would land beside keep.txt. The link
    // "x/../.." goes down one and up two, ending one level above the target.
    for (const auto& c : cases) {
        for (auto format : {ArchiveFormat::TarXz, ArchiveFormat::Zip}) {
            // This looks at the first entry alone, so a new case with a device, FIFO or hard link
            // further back would still be tried as a zip.
            if (format == ArchiveFormat::Zip &&
                (c.entries.front().kind == K::CharDevice || c.entries.front().kind == K::Fifo ||
                 c.entries.front().kind == K::Hardlink))
                continue;  // zip has no such entries
            SCOPED_TRACE(std::string(c.what) + (format == ArchiveFormat::Zip ? " (zip)" : " (tar.xz)"));
            // Each case and format gets a fresh tree, so nothing an earlier archive left can hide
            // or cause a failure.
            quarn::test_support::TempDir tmp("kelvath-hostile");
            const fs::path dest = tmp.path() / "dest";
            tmp.write("outside/keep.txt", "keep");
            fs::create_directories(dest);
            // The link must stand before unpacking starts, since several cases depend on meeting a
            // link that the archive did not make.
            fs::create_symlink(tmp.path() / "outside", dest / "linked");
            const auto before = snapshot(tmp.path() / "outside");
            const fs::path archive = tmp.path() / (format == ArchiveFormat::Zip ? "h.zip" : "h.tar.xz");
            quarn::fixture::write_archive_file(archive, c.entries, format);
            auto r = unpack_archive(archive, dest);
            // This case is picked by its exact text, so a change to the wording in the table must
            // be made here too. It is the one case that succeeds, and its error text is not
            // compared.
            if (std::string(c.what) == "replacing the linked folder's contents by a file where the link is") {
                // The folder entry replaces the link itself (nothing behind it is touched).
                ASSERT_TRUE(r) << r.error().text();
                // symlink_status does not follow links; a plain is_directory on the path would
                // also be true if the old link were still there.
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / "linked")));
            } else {
                ASSERT_FALSE(r);
                EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
                EXPECT_TRUE(r.error().text().starts_with(format == ArchiveFormat::Zip ? "extraction failed: extract zip: "
                                                                                      : "extraction failed: tar.xz unpack: "))
                    << r.error().text();
            }
            // The comparison covers names, link targets and file contents, so a changed keep.txt
            // is noticed as well as an added file.
            EXPECT_EQ(snapshot(tmp.path() / "outside"), before);
            EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/kelvath-evil")));
            // Nothing new beside the target folder.
            std::set<std::string> top;
            // The set holds the archive too, since it is written beside the target folder.
            for (const auto& e : fs::directory_iterator(tmp.path())) top.insert(e.path().filename().string());
            EXPECT_EQ(top, (std::set<std::string>{"dest", "outside", archive.filename().string()}));
        }
    }
}

TEST(Unpack, BrokenArchives) {
    quarn::test_support::TempDir tmp("kelvath-broken");
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    std::vector<TarEntry> entries;
    std::string big;
    // The multiplier scatters the numbers (0, 7919, 5831, ...) so the text does not shrink as far
    // as equal lines would. The largest product, 19999 * 7919 = 158372081, still fits an int.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + "\n";
    entries.push_back({K::File, "big.txt", big, 0644});
    const fs::path good = tmp.path() / "good.tar.xz";
    quarn::fixture::write_archive_file(good, entries);
    const std::string bytes = slurp(good);
    // Half the bytes keep a valid xz start, so the failure comes while reading and not from an
    // unknown format.
    tmp.write("truncated.tar.xz", bytes.substr(0, bytes.size() / 2));
    auto r = unpack_tar_xz(tmp.path() / "truncated.tar.xz", dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("extraction failed: tar.xz unpack: ")) << r.error().text();

    tmp.write("garbage.tar.xz", "this is not xz at all");
    r = unpack_tar_xz(tmp.path() / "garbage.tar.xz", dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("extraction failed: tar.xz unpack: ")) << r.error().text();

    // The first two letters match a zip signature but no archive follows, so the failure belongs
    // to opening and the message says "open zip", not "extract zip".
    tmp.write("garbage.zip", "PK not really");
    r = unpack_zip(tmp.path() / "garbage.zip", dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("extraction failed: open zip: ")) << r.error().text();

    // A folder cannot be replaced by a file, nor the target be missing.
    fs::create_directories(dest / "big.txt");
    // The archive is the intact one, so the folder in the way is the sole cause.
    // create_directories throws if a plain file has that name, so the step above also needs the
    // truncated archive to have left no big.txt.
    r = unpack_tar_xz(good, dest);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("a folder stands there"), std::string::npos) << r.error().text();
    // The target folder is not created on demand; callers have to make it first.
    r = unpack_tar_xz(good, tmp.path() / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallError::Kind::Io);
}
