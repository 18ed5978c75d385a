// Installing from a generated tlnet tree served over loopback: the real
// production path (database, resolution, download, verification, unpacking,
// configuration, the programs run from the unpacked tree) with small
// stand-ins for mktexlsr, fmtutil-sys and tlmgr that record their calls. No
// CTAN mirror is contacted; retry pauses only recorded.

#include "kelvath_install/bundle.hpp"
#include "kelvath_install/signature.hpp"
#include "kelvath_install/tlpdb_install.hpp"
#include "quarn_test/files.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_http/client.hpp"
#include "tlnet_fixture.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace kelvath::install;
using quarn::fixture::FakePackage;
using quarn::fixture::LoopbackHttpServer;
using quarn::fixture::TarEntry;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using quarn::test_support::slurp;

// Paths that begin with RELOC/ belong to a relocated archive and end up below texmf-dist. The
// collections and schemes here are given no files; the installer reports those as virtual and asks
// the server for no archive.
FakePackage pkg(std::string name, std::string category, std::vector<std::string> depend,
                std::vector<std::pair<std::string, std::string>> files = {}) {
    FakePackage p;
    p.name = std::move(name);
    p.category = std::move(category);
    p.depend = std::move(depend);
    p.runfiles = std::move(files);
    p.shortdesc = "made by a test";
    return p;
}

// Programs are not relocated: their entries carry the path from the top of the installation, such
// as bin/x86_64-linux/pdftex, and the mode, which the execute bit needs.
FakePackage binary(std::string name, std::vector<TarEntry> entries) {
    FakePackage p = pkg(std::move(name), "Package", {});
    p.relocated = false;
    p.extra = std::move(entries);
    return p;
}

// hyphen-base packs hyphen.tex and zerohyph.tex but no dehyphn.tex. The filter therefore has to
// drop the german line together with its synonym "=austrian", and keep "=usenglish", whose
// language stays.
const char* kLanguageDat =
    "% language.dat of the test tree\n"
    "english hyphen.tex\n"
    "=usenglish\n"
    "german dehyphn.tex\n"
    "=austrian\n"
    "nohyphenation zerohyph.tex\n";

// scheme-basic and its world: collections, a dependency written NAME.ARCH,
// platform companions (and a windows one that stays out), hyphenation data,
// fonts at the top of a relocated archive and one of its files also under
// texmf-dist, kpathsea's web2c files, a dependency the database lacks, a
// duplicate record, and the infrastructure.
std::vector<FakePackage> basic_world() {
    std::vector<FakePackage> w;
    // An entry like opt_autobackup:1 is a setting and not the name of a package. No scheme leads
    // to this record, yet it has to reach the local database.
    FakePackage installation = pkg("00texlive.installation", "TLCore", {"opt_autobackup:1"});
    w.push_back(installation);
    w.push_back(pkg("scheme-basic", "Scheme", {"collection-basic", "collection-latex"}));
    // not-in-db has no record. Resolution passes over it, and it is not part of the 12 packages
    // counted later.
    w.push_back(pkg("collection-basic", "Collection", {"hyphen-base", "kpathsea", "texlive.infra", "fontpkg", "not-in-db"}));
    // collection-basic is reached a second time through this dependency and must still be listed
    // once.
    w.push_back(pkg("collection-latex", "Collection", {"latex", "pdftex", "collection-basic"}));
    w.push_back(pkg("latex", "Package", {}, {{"RELOC/tex/latex/base/latex.ltx", "first record\n"}}));
    // The ARCH ending stands for the platform, so this leads to pdftex.x86_64-linux and leaves
    // pdftex.windows alone.
    w.push_back(pkg("pdftex", "Package", {"pdftex.ARCH"}, {{"RELOC/tex/generic/pdftex/pdftexconfig.tex", "% pdftex\n"}}));
    w.push_back(binary("pdftex.x86_64-linux", {{TarEntry::Kind::File, "bin/x86_64-linux/pdftex", "#!/bin/sh\n", 0755}}));
    w.push_back(binary("pdftex.windows", {{TarEntry::Kind::File, "bin/windows/pdftex.exe", "MZ", 0644}}));
    w.push_back(pkg("kpathsea", "Package", {}, {{"RELOC/web2c/texmf.cnf", "% main texmf.cnf\n"},
                                               {"RELOC/web2c/fmtutil.cnf", "pdflatex pdftex language.dat\n"}}));
    // kpathsea names no dependency on this package. It is installed all the same, because a
    // package brings along its companion for the platform.
    w.push_back(binary("kpathsea.x86_64-linux", {{TarEntry::Kind::File, "bin/x86_64-linux/kpsewhich", "#!/bin/sh\n", 0755}}));
    w.push_back(pkg("hyphen-base", "Package", {}, {{"RELOC/tex/generic/config/language.dat", kLanguageDat},
                                                  {"RELOC/tex/generic/hyphen/hyphen.tex", "% patterns\n"},
                                                  {"RELOC/tex/generic/hyphen/zerohyph.tex", "% none\n"}}));
    w.push_back(pkg("fontpkg", "Package", {}, {{"RELOC/fonts/tfm/public/fontpkg/fontpkg.tfm", "tfm"},
                                              {"RELOC/fonts/map/dvips/updmap/psfonts.map", "new map\n"}}));
    // The infrastructure puts psfonts.map straight into texmf-dist, while fontpkg brings the same
    // file in its top-level fonts folder. That folder is merged after the unpacking and replaces
    // what is there, so "new map" has to win although texlive.infra is unpacked later than
    // fontpkg.
    auto infra = quarn::fixture::fake_texlive_infra();
    infra[0].extra.push_back({TarEntry::Kind::File, "texmf-dist/fonts/map/dvips/updmap/psfonts.map", "old map\n", 0644});
    w.insert(w.end(), infra.begin(), infra.end());
    // Same name as the record above but placed later in the database, with its own text and
    // revision, so that both the unpacked file and the copied record tell which of the two was
    // used.
    FakePackage latex2 = pkg("latex", "Package", {}, {{"RELOC/tex/latex/base/latex.ltx", "second record\n"}});
    latex2.revision = 2;
    w.push_back(latex2);
    // Nothing depends on this one, so its archive must not be asked for.
    w.push_back(pkg("unused", "Package", {}, {{"RELOC/tex/latex/unused/unused.sty", "%\n"}}));
    return w;
}

// Records what the installer reports, in order.
class Recorder : public InstallProgress {
public:
    // The arguments are views, so each call is turned into a string of its own that can still be
    // read after the installation.
    std::vector<std::string> calls;
    // Lets a test look at the disk in the middle of an installation; when empty, it is not called.
    std::function<void()> on_skip;
    void on_mirror_selected(std::string_view url) override { calls.push_back("mirror " + std::string(url)); }
    void on_scheme_resolved(std::string_view scheme, std::size_t total) override {
        calls.push_back("scheme " + std::string(scheme) + " " + std::to_string(total));
    }
    void on_package_installed(std::size_t index, std::size_t total, std::string_view name) override {
        calls.push_back("installed " + std::to_string(index) + "/" + std::to_string(total) + " " + std::string(name));
    }
    void on_package_skipped(std::string_view name, std::string_view reason) override {
        calls.push_back("skipped " + std::string(name) + ": " + std::string(reason));
        if (on_skip) on_skip();
    }
    void on_finalizing() override { calls.push_back("finalizing"); }
    void on_warning(std::string_view text) override { calls.push_back("warning " + std::string(text)); }
};

// Shared by every test: the trees are generated once.
struct World {
    // Declared first, so the folder exists before the constructor writes the trees and stays until
    // the rest is gone.
    quarn::test_support::TempDir dir{"kelvath-world"};
    // The database text exactly as served. Tests cut records and checksums out of it instead of
    // repeating them.
    std::string basic_db;
    World() {
        basic_db = quarn::fixture::write_tlnet_tree(dir.path() / "www/tlnet", basic_world());
        // Only virtual packages, and no infrastructure in the database.
        quarn::fixture::write_tlnet_tree(dir.path() / "www/virtual/tlnet",
                                         {pkg("scheme-virtual", "Scheme", {"collection-empty"}),
                                          pkg("collection-empty", "Collection", {"collection-other"}),
                                          pkg("collection-other", "Collection", {})});
        // 45 real and 3 virtual packages, two of those sorting first.
        std::vector<FakePackage> many{pkg("a-coll1", "Collection", {}), pkg("a-coll2", "Collection", {})};
        // The scheme has to name each package itself, as nothing else leads to them.
        std::vector<std::string> deps{"a-coll1", "a-coll2"};
        for (int i = 0; i < 45; ++i) {
            const std::string name = fmt_name(i);
            many.push_back(pkg(name, "Package", {}, {{"RELOC/tex/latex/" + name + "/" + name + ".sty", "%\n"}}));
            deps.push_back(name);
        }
        many.push_back(pkg("scheme-many", "Scheme", deps));
        quarn::fixture::write_tlnet_tree(dir.path() / "www/many/tlnet", many);
    }
    // Pads to two digits so that name order is number order: p00, p01, up to p44.
    static std::string fmt_name(int i) { return (i < 10 ? "p0" : "p") + std::to_string(i); }
};

World& world() {
    // Built by the first test that asks and kept to the end of the program. Tests share these
    // files, so they must not change them; a test that wants another answer sets a route on its
    // own server.
    static World w;
    return w;
}

// Each test gets a fresh temporary folder, server and recorder, so request counts and logs start
// empty. Within one test they keep growing from one installation to the next.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"TINYTEX_REPO", "QUARN_MIRROR", "FAKE_TL_FMTUTIL", "FAKE_TL_TLMGR", "XDG_DATA_HOME"})
            ::unsetenv(v);
        // Copied into a string before HOME is changed, since setenv may invalidate the pointer.
        // HOME then points into the temporary folder, because the paths given to tlmgr for
        // programs, manuals and info files are built from it.
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
        server = std::make_unique<LoopbackHttpServer>(world().dir.path() / "www");
        install = tmp.path() / "tinytex-basic";
    }
    void TearDown() override {
        // The environment belongs to the whole process, so what a test changed would reach the
        // tests that follow.
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        ::unsetenv("FAKE_TL_FMTUTIL");
    }
    // The callbacks hold a pointer to the fixture, so the options must not be used after the test
    // has ended.
    InstallOptions options() {
        InstallOptions o;
        // Notes the pause instead of waiting. The first one alone is 30 seconds, and a download
        // that fails for good goes through nine.
        o.retry.sleep = [this](std::chrono::seconds s) { pauses.push_back(s.count()); };
        // A folder of the test's own, so that leftovers of an installation can be found by looking
        // into it.
        o.temp_root = tmp.path() / "tmp";
        o.output.log = [this](std::string_view l) { log.emplace_back(l); };
        o.output.child_output = [this](quarn::proc::Stream, std::string_view l) { child.emplace_back(l); };
        o.repository.table = std::vector<kelvath::mirror::Mirror>{};  // never the built-in table
        o.keyring = quarn::fixture::test_signing_key().keyring();       // the trees' signer
        return o;
    }
    std::string repo(const std::string& tree = "tlnet") const { return server->origin() + "/" + tree; }
    // Builds new options on each call but reports to the same log, pauses and progress. A test
    // that runs twice clears these itself where it compares them.
    std::expected<void, InstallError> run(const std::string& scheme, const std::string& tree = "tlnet") {
        return install_from_tlpdb(install, repo(tree), std::nullopt, scheme, progress, options());
    }
    // Serves `db` under PREFIX/tlpkg with its checksum, signed by the test key.
    void serve_signed_db(const std::string& prefix, const std::string& db) {
        // The installer checks the signature over the checksum file and the checksum over the
        // database. All three answers are therefore made from the same text; changing one alone
        // would end the run at those checks and never reach what the test is about.
        const fs::path sum = tmp.path() / "signed" / "texlive.tlpdb.sha512";
        fs::create_directories(sum.parent_path());
        // The layout of sha512sum: the hex digits, two blanks, the file name.
        const std::string sum_text = quarn::fixture::sha512_hex(db) + "  texlive.tlpdb\n";
        ASSERT_TRUE(quarn::write_file_atomic(sum, sum_text));
        // Signing works on a file and leaves the signature beside it under the added ending .asc,
        // which is why the checksum is written to disk first.
        quarn::fixture::test_signing_key().sign(sum);
        server->route(prefix + "/tlpkg/texlive.tlpdb", {200, db, {}, 0});
        server->route(prefix + "/tlpkg/texlive.tlpdb.sha512", {200, sum_text, {}, 0});
        server->route(prefix + "/tlpkg/texlive.tlpdb.sha512.asc", {200, slurp(sum.native() + ".asc"), {}, 0});
    }
    // The text appears twice in a run, in the log behind a prefix and in the progress calls, so it
    // is built in one place.
    std::string http_warning(const std::string& r) const {
        return "the repository " + r +
               " is reached over plain HTTP; its database is trusted only through TeX Live's signature";
    }

    // Declared before the server and the recorder, so it is destroyed after them.
    quarn::test_support::TempDir tmp{"kelvath-install"};
    std::unique_ptr<LoopbackHttpServer> server;
    fs::path install;
    Recorder progress;
    std::vector<std::string> log, child;
    // In seconds, one entry for each wait between two tries.
    std::vector<long long> pauses;
    std::optional<std::string> old_home_;
};

}  // namespace

TEST_F(InstallTest, SchemeBasicFromTheGeneratedTree) {
    // While a package is given up, the private temporary folder exists: one
    // folder of mode 0700 with an unpredictable name.
    std::vector<std::string> temp_seen;
    // The hook refers to variables of this test, which works because the installation calls it
    // before run() returns.
    progress.on_skip = [&] {
        for (const auto& e : fs::directory_iterator(tmp.path() / "tmp")) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            // "kelvath-install-" has 16 characters, so the cut removes the part that changes from
            // run to run. The mode is printed in decimal: 0700 is 7 * 64 = 448.
            temp_seen.push_back(e.path().filename().string().substr(0, 16) + " " + std::to_string(st.st_mode & 0777));
        }
    };
    auto ok = run("scheme-basic");
    ASSERT_TRUE(ok) << ok.error().text();
    const std::string R = repo();
    const std::string I = install.string();

    // The whole log is compared, which also fixes the order of the steps. The 12 packages are one
    // scheme, two collections and nine with an archive. The top-level folders are merged before
    // language.dat is filtered, and mktexlsr and fmtutil-sys come after that, since they need the
    // finished tree.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "[kelvath-install] using CTAN repository: " + R,
                       "[kelvath-install] warning: " + http_warning(R),
                       "[kelvath-install] scheme scheme-basic -> 12 packages (incl. tlmgr infrastructure)",
                       "[kelvath-install] downloading + extracting 12 packages...",
                       "[kelvath-install] done: 9 installed, 3 virtual skipped",
                       "[kelvath-install] wrote filtered local tlpdb " + I + "/tlpkg/texlive.tlpdb",
                       "[kelvath-install] merging tex into texmf-dist/",
                       "[kelvath-install] merging fonts into texmf-dist/",
                       "[kelvath-install] merging web2c into texmf-dist/",
                       "[kelvath-install] wrote " + I + "/texmf.cnf",
                       "[kelvath-install]   filtering language dehyphn.tex (pattern file missing)",
                       "[kelvath-install] wrote filtered " + I + "/texmf-var/tex/generic/config/language.dat",
                       "[kelvath-install] building filename database (mktexlsr)...",
                       "[kelvath-install] precompiling formats (fmtutil-sys --all --no-strict)...",
                       "[kelvath-install] postinstall complete; pdflatex format is ready",
                       "[kelvath-install] set tlmgr repository to " + R,
                   }));
    const std::string virt = "virtual package (no archive)";
    // Packages come in name order. A skipped one does not use up a number: scheme-basic stands
    // between 7/12 and 8/12, and the count ends at 9/12 because three of the 12 have no archive.
    EXPECT_EQ(progress.calls, (std::vector<std::string>{
                                  "mirror " + R,
                                  "warning " + http_warning(R),
                                  "scheme scheme-basic 12",
                                  "skipped collection-basic: " + virt,
                                  "skipped collection-latex: " + virt,
                                  "installed 1/12 fontpkg",
                                  "installed 2/12 hyphen-base",
                                  "installed 3/12 kpathsea",
                                  "installed 4/12 kpathsea.x86_64-linux",
                                  "installed 5/12 latex",
                                  "installed 6/12 pdftex",
                                  "installed 7/12 pdftex.x86_64-linux",
                                  "skipped scheme-basic: " + virt,
                                  "installed 8/12 texlive.infra",
                                  "installed 9/12 texlive.infra.x86_64-linux",
                                  "finalizing",
                              }));
    EXPECT_TRUE(pauses.empty());
    // The hook ran once for each of the three virtual packages. Reducing the sightings to a set
    // with one element shows that there was one folder, with the same mode each time.
    EXPECT_EQ(std::set<std::string>(temp_seen.begin(), temp_seen.end()), std::set<std::string>{"kelvath-install- 448"});
    EXPECT_TRUE(fs::is_empty(tmp.path() / "tmp"));  // removed afterwards
    // Covers the database, its checksum and signature as well as the archives.
    for (const auto& r : server->requests()) EXPECT_EQ(r.user_agent, std::string(kUserAgent)) << r.path;
    EXPECT_EQ(server->count("/tlnet/archive/pdftex.windows.tar.xz"), 0u);
    EXPECT_EQ(server->count("/tlnet/archive/unused.tar.xz"), 0u);

    // The filtered database: the listed records and 00texlive.*, in name order, as read.
    const std::string filtered = slurp(install / "tlpkg/texlive.tlpdb");
    std::vector<std::string> names;
    // "name " counts only at the start of the text or of a line, so the same word inside a
    // description is not taken for a record. The 5 skips the word and its blank.
    for (std::size_t p = 0; (p = filtered.find("name ", p)) != std::string::npos; ++p)
        if (p == 0 || filtered[p - 1] == '\n') names.push_back(filtered.substr(p + 5, filtered.find('\n', p) - p - 5));
    // The 12 resolved packages plus two 00texlive records. Virtual packages are kept too, although
    // nothing was unpacked for them.
    EXPECT_EQ(names, (std::vector<std::string>{"00texlive.config", "00texlive.installation", "collection-basic", "collection-latex", "fontpkg", "hyphen-base",
                                               "kpathsea", "kpathsea.x86_64-linux", "latex", "pdftex",
                                               "pdftex.x86_64-linux", "scheme-basic", "texlive.infra",
                                               "texlive.infra.x86_64-linux"}));
    // Searching from the end finds the later latex record. The newline in the pattern keeps a
    // longer name that begins with latex from matching.
    const std::size_t latex_at = world().basic_db.rfind("name latex\n");
    // The record ends before the blank line; adding 1 takes in its last newline. With the "\n"
    // added in the check below, the record and its blank line have to appear byte for byte.
    const std::string latex_record =
        world().basic_db.substr(latex_at, world().basic_db.find("\n\n", latex_at) + 1 - latex_at);
    EXPECT_NE(filtered.find(latex_record + "\n"), std::string::npos);
    EXPECT_NE(latex_record.find("revision 2"), std::string::npos);
    EXPECT_TRUE(filtered.ends_with("\n\n"));

    // The later of two records wins; relocated files in texmf-dist; programs in bin.
    EXPECT_EQ(slurp(install / "texmf-dist/tex/latex/base/latex.ltx"), "second record\n");
    EXPECT_EQ(slurp(install / "texmf-dist/web2c/fmtutil.cnf"), "pdflatex pdftex language.dat\n");
    EXPECT_EQ(slurp(install / "texmf-dist/fonts/tfm/public/fontpkg/fontpkg.tfm"), "tfm");
    EXPECT_EQ(slurp(install / "texmf-dist/fonts/map/dvips/updmap/psfonts.map"), "new map\n");
    // The folders are moved, not copied, so nothing may be left at the top.
    for (const char* top : {"tex", "fonts", "web2c"}) EXPECT_FALSE(fs::exists(install / top)) << top;
    EXPECT_TRUE(fs::is_regular_file(install / "bin/x86_64-linux/kpsewhich"));
    EXPECT_FALSE(fs::exists(install / "bin/windows"));
    // read_symlink gives the stored text, so this checks that the link stayed relative. From
    // bin/x86_64-linux, two steps up is the installation folder.
    EXPECT_EQ(fs::read_symlink(install / "bin/x86_64-linux/tlmgr"), "../../texmf-dist/scripts/texlive/tlmgr");
    EXPECT_TRUE(fs::is_regular_file(install / "tlpkg/tlpobj/latex.tlpobj"));
    for (const char* sub : {"texmf-dist", "texmf-var", "texmf-config", "texmf-local", "tlpkg"})
        EXPECT_TRUE(fs::is_directory(install / sub)) << sub;

    // The newline in front makes sure that TEXDIR starts a line.
    EXPECT_NE(slurp(install / "texmf.cnf").find("\nTEXDIR = " + I + "\n"), std::string::npos);
    // german and =austrian are gone, the other lines keep their order, and the last one ends
    // without a newline.
    EXPECT_EQ(slurp(install / "texmf-var/tex/generic/config/language.dat"),
              "% language.dat of the test tree\nenglish hyphen.tex\n=usenglish\nnohyphenation zerohyph.tex");
    // The listing names a file that was merged into texmf-dist, so mktexlsr must have run on the
    // filled tree.
    EXPECT_TRUE(slurp(install / "texmf-dist/ls-R").find("latex.ltx") != std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(install / "texmf-var/web2c/pdftex/pdflatex.fmt"));

    // The programs ran from the unpacked tree in order; tlmgr's options were
    // set before the marker was written, and the marker is there.
    const std::string calls = slurp(install / "fake-tl-calls.log");
    const std::string suffix = " | cwd=" + I + " | path1=" + I + "/bin/x86_64-linux";
    const std::string home = (tmp.path() / "home").string();
    // mktexlsr gets no argument, which leaves two blanks after its name. marker=no on the tlmgr
    // lines proves that .tinytex was still absent; written earlier, it would declare an
    // installation finished while tlmgr could still fail.
    EXPECT_EQ(calls, "mktexlsr " + suffix + "\n" + "fmtutil-sys --all --no-strict" + suffix + "\n" +
                         "tlmgr option repository " + R + suffix + " | marker=no\n" +
                         "tlmgr option sys_bin " + home + "/.local/bin" + suffix + " | marker=no\n" +
                         "tlmgr option sys_man " + home + "/.local/share/man" + suffix + " | marker=no\n" +
                         "tlmgr option sys_info " + home + "/.local/share/info" + suffix + " | marker=no\n");
    EXPECT_TRUE(fs::is_regular_file(install / ".tinytex"));
    // The marker counts by being there and has no content.
    EXPECT_EQ(fs::file_size(install / ".tinytex"), 0u);
    // Finished: no longer a failed installation.
    EXPECT_FALSE(fs::exists(install / ".tinytex-installing"));
    EXPECT_FALSE(is_unfinished_install(install));
    // Output of the programs goes to its own callback and is not mixed into the log.
    EXPECT_EQ(child, std::vector<std::string>{"fmtutil-sys: 1 format built"});
}

TEST_F(InstallTest, ASchemeTheDatabaseLacks) {
    auto r = run("scheme-x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TinyTeX not found at: package/scheme 'scheme-x' not in tlpdb");
    // Only the database, its checksum and the signature were fetched.
    for (const auto& req : server->requests()) EXPECT_TRUE(req.path.starts_with("/tlnet/tlpkg/texlive.tlpdb")) << req.path;
    // The name can be looked up only once the database has passed its checks, so all three files
    // are fetched even for a scheme that does not exist.
    EXPECT_EQ(server->requests().size(), 3u);
    EXPECT_FALSE(fs::exists(install / ".tinytex"));
}

TEST_F(InstallTest, OnlyVirtualPackagesStillFinalise) {
    // The programs stand in the folder already; the database holds none.
    quarn::fixture::place_texlive_programs(install);
    // With no archive to unpack, the final steps have to run on what was placed before: the local
    // database, texmf.cnf and the marker are still written.
    auto r = run("scheme-virtual", "virtual/tlnet");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(std::find(log.begin(), log.end(), "[kelvath-install] done: 0 installed, 3 virtual skipped"), log.end());
    for (const auto& req : server->requests()) EXPECT_FALSE(req.path.find("/archive/") != std::string::npos) << req.path;
    EXPECT_EQ(progress.calls.back(), "finalizing");
    EXPECT_TRUE(fs::is_regular_file(install / "tlpkg/texlive.tlpdb"));
    EXPECT_TRUE(fs::is_regular_file(install / "texmf.cnf"));
    EXPECT_TRUE(fs::is_regular_file(install / ".tinytex"));
}

TEST_F(InstallTest, ProgressLineEveryTwentyRealPackages) {
    quarn::fixture::place_texlive_programs(install);
    auto r = run("scheme-many", "many/tlnet");
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> counted;
    for (const auto& l : log)
        if (l.ends_with(" extracted")) counted.push_back(l);
    // The total leaves out the virtual packages met so far. Of 48 packages, a-coll1 and a-coll2
    // are skipped first, which gives 46; scheme-many sorts behind the p names and is still
    // counted. The 45 real ones reach 20 and 40, and there is no line for the remaining five.
    EXPECT_EQ(counted, (std::vector<std::string>{"[kelvath-install]   20/46 extracted", "[kelvath-install]   40/46 extracted"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "[kelvath-install] done: 45 installed, 3 virtual skipped"), log.end());
}

TEST_F(InstallTest, FailuresOfThePostInstallPrograms) {
    ::setenv("FAKE_TL_FMTUTIL", "fail", 1);
    // Unpacking succeeds here and the first failure comes from fmtutil-sys, so the folder is
    // nearly complete. Only the missing marker tells it from a finished one.
    auto r = run("scheme-basic");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "tlmgr command failed: fmtutil-sys --all --no-strict failed with status exit code: 1");
    EXPECT_FALSE(fs::exists(install / ".tinytex"));
    // The folder says it is an installation of ours that failed.
    EXPECT_TRUE(is_unfinished_install(install));
    // The single check and the listing of the parent folder have to agree about this folder.
    const auto unfinished = list_unfinished_installs(install.parent_path()).value();
    EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), install.filename().string()), unfinished.end());
    EXPECT_EQ(progress.calls.back(), "finalizing");

    ::setenv("FAKE_TL_FMTUTIL", "nofmt", 1);
    // Emptied so that nothing of the first run, a format file above all, can decide the second.
    fs::remove_all(install);
    r = run("scheme-basic");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "tlmgr command failed: key format pdflatex not found at " + install.string() +
                                    "/texmf-var/web2c/pdftex/pdflatex.fmt (postinstall failed)");
    EXPECT_FALSE(fs::exists(install / ".tinytex"));
}

TEST_F(InstallTest, APackageThatCannotBeHadFailsTheInstallationAndARetryFetchesIt) {
    const std::string path = "/tlnet/archive/latex.tar.xz";
    const std::string R = repo();
    // latex's archive with one byte changed (same size), and an archive that is not there.
    std::string other = slurp(world().dir.path() / "www/tlnet/archive/latex.tar.xz");
    // Flips one bit in the middle and keeps the length, so the size check passes and the checksum
    // has to find the change.
    other[other.size() / 2] ^= 1;
    // Takes the expected sum from the later latex record. "containerchecksum " is 18 characters
    // long, and a SHA-512 sum is 64 bytes, written as 128 hex digits.
    const std::string expected_sum = [] {
        const std::string& db = world().basic_db;
        const std::size_t at = db.find("containerchecksum ", db.rfind("name latex\n")) + 18;
        return db.substr(at, 128);
    }();
    struct Case {
        const char* what;
        LoopbackHttpServer::Reply reply;
        std::string error;
        // Wrong bytes that arrived in full end the matter after one try, while an HTTP error is
        // repeated up to ten times.
        std::size_t tries;
    };
    const Case cases[] = {
        {"other bytes", {200, other, {}, 0},
         "download failed: package latex: checksum mismatch: expected " + expected_sum + ", got " +
             quarn::fixture::sha512_hex(other),
         1},
        {"not found", {404, "gone", {}, 0}, "download failed: package latex: HTTP 404 for " + R + "/archive/latex.tar.xz", 10},
    };
    for (const auto& c : cases) {
        fs::remove_all(install);
        pauses.clear();
        log.clear();
        server->clear_routes();
        server->route(path, c.reply);
        // The server keeps counting when its routes are cleared, so each case compares with the
        // count at its start.
        const auto before = server->count(path);
        auto r = run("scheme-basic");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.error) << c.what;
        EXPECT_EQ(server->count(path) - before, c.tries) << c.what;
        // A pause lies between two tries and none follows the last: ten tries make nine pauses.
        EXPECT_EQ(pauses.size(), c.tries - 1) << c.what;
        // Nothing says latex is installed: no files, no tlpobj, no local
        // database, no marker; the packages after it were not fetched.
        EXPECT_FALSE(fs::exists(install / "texmf-dist/tex/latex/base/latex.ltx")) << c.what;
        EXPECT_FALSE(fs::exists(install / "tlpkg/tlpobj/latex.tlpobj")) << c.what;
        EXPECT_FALSE(fs::exists(install / "tlpkg/texlive.tlpdb")) << c.what;
        EXPECT_FALSE(fs::exists(install / ".tinytex")) << c.what;
        // pdftex follows latex in name order, so a request for it would mean that the installer
        // went on after the failure.
        EXPECT_EQ(server->count("/tlnet/archive/pdftex.tar.xz"), 0u) << c.what;
        // One line for the package, however many tries were made.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& l) { return l.starts_with("[kelvath-install]   failed latex: "); }), 1);
        EXPECT_EQ(std::find(log.begin(), log.end(), "[kelvath-install] done: 9 installed, 3 virtual skipped"), log.end());
    }

    // The mirror mended, the same folder again: latex is fetched and installed.
    server->clear_routes();
    const auto before = server->count(path);
    auto r = run("scheme-basic");
    ASSERT_TRUE(r) << r.error().text();
    // The folder is used as the failed run left it. One request for latex shows that the leftovers
    // are not taken for an installed package.
    EXPECT_EQ(server->count(path) - before, 1u);
    EXPECT_EQ(slurp(install / "texmf-dist/tex/latex/base/latex.ltx"), "second record\n");
    EXPECT_TRUE(fs::is_regular_file(install / "tlpkg/tlpobj/latex.tlpobj"));
    EXPECT_NE(slurp(install / "tlpkg/texlive.tlpdb").find("name latex\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(install / ".tinytex"));
}

TEST_F(InstallTest, ARedirectorIsResolvedOnceAndOneMirrorServesEverything) {
    // Two mirrors with different databases at the same path, and a redirector
    // that sends each request to the next of them in turn.
    LoopbackHttpServer other(world().dir.path() / "www/many");
    LoopbackHttpServer redirector(tmp.path() / "empty");
    // The first request goes to the main server and a second would go to the other one. Asking the
    // redirector again for the checksum would pair files of two different databases.
    redirector.redirect_to({server->origin(), other.origin()});
    const std::string chosen = redirector.origin() + "/tlnet";
    auto r = install_from_tlpdb(install, chosen, std::nullopt, "scheme-basic", progress, options());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(redirector.requests().size(), 1u);  // the database only
    EXPECT_TRUE(other.requests().empty());
    // One request each, the database included: the answer that came through the redirect is used
    // and not fetched again from the mirror.
    for (const char* p : {"/tlnet/tlpkg/texlive.tlpdb", "/tlnet/tlpkg/texlive.tlpdb.sha512",
                          "/tlnet/tlpkg/texlive.tlpdb.sha512.asc", "/tlnet/archive/latex.tar.xz"})
        EXPECT_EQ(server->count(p), 1u) << p;
    EXPECT_NE(std::find(log.begin(), log.end(), "[kelvath-install] repository answered from: " + repo()), log.end());
    EXPECT_EQ(slurp(install / "texmf-dist/tex/latex/base/latex.ltx"), "second record\n");
    // tlmgr keeps the address the user's choice named, redirector and all.
    EXPECT_NE(slurp(install / "fake-tl-calls.log").find("tlmgr option repository " + chosen + " "), std::string::npos);

    // A redirect that leads somewhere else than a package database is refused.
    fs::remove_all(install);
    // The target exists and would be served, but its path is not that of a database, so no
    // repository address can be derived from it.
    redirector.route("/odd/tlnet/tlpkg/texlive.tlpdb", {302, "", {"Location: " + server->origin() + "/tlnet/tlpkg/texlive.tlpdb.sha512"}, 0});
    r = install_from_tlpdb(install, redirector.origin() + "/odd/tlnet", std::nullopt, "scheme-basic", progress, options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download failed: the repository redirected to " + server->origin() +
                                    "/tlnet/tlpkg/texlive.tlpdb.sha512, which is not a tlnet package database");
}

TEST_F(InstallTest, TheDatabaseIsUsedOnlyWithAGoodSignature) {
    const std::string sum_path = "/tlnet/tlpkg/texlive.tlpdb.sha512";
    const std::string sum_text = slurp(world().dir.path() / "www/tlnet/tlpkg/texlive.tlpdb.sha512");
    // A signature of another text, and one by a key nobody trusts.
    const fs::path elsewhere = tmp.path() / "sig/other.txt";
    fs::create_directories(elsewhere.parent_path());
    // The trusted key signs this, but the text is not the served checksum file. It shows that the
    // signature is checked against the bytes that were downloaded and not only for who made it.
    ASSERT_TRUE(quarn::write_file_atomic(elsewhere, "0000  texlive.tlpdb\n"));
    quarn::fixture::test_signing_key().sign(elsewhere);
    const fs::path stranger_signed = tmp.path() / "sig/sum.txt";
    ASSERT_TRUE(quarn::write_file_atomic(stranger_signed, sum_text));
    // The reverse of the case above: the right text, signed by a key that the keyring does not
    // hold.
    quarn::fixture::TestSigningKey stranger("Someone Else <else@test.invalid>");
    stranger.sign(stranger_signed);

    struct Case {
        const char* what;
        std::optional<LoopbackHttpServer::Reply> asc;  // none: the tree's own signature
        bool builtin_key;
        // Left empty where only the kind of error is fixed and the wording is not compared.
        std::string error;
    };
    const Case cases[] = {
        {"no signature", LoopbackHttpServer::Reply{404, "no", {}, 0}, false,
         "signature check failed: the repository publishes no signature of its package database (HTTP 404 fetching "
         "tlpdb signature)"},
        {"a signature of another text", LoopbackHttpServer::Reply{200, slurp(elsewhere.native() + ".asc"), {}, 0}, false,
         "signature check failed: bad signature"},
        {"signed by an untrusted key", LoopbackHttpServer::Reply{200, slurp(stranger_signed.native() + ".asc"), {}, 0},
         false, "signature check failed: not signed by a trusted key"},
        {"not a signature", LoopbackHttpServer::Reply{200, "hello\n", {}, 0}, false, ""},
        {"the test key is not TeX Live's", std::nullopt, true, "signature check failed: not signed by a trusted key"},
    };
    for (const auto& c : cases) {
        server->clear_routes();
        if (c.asc) server->route(sum_path + ".asc", *c.asc);
        InstallOptions o = options();
        // Without a keyring in the options the built-in TeX Live key is used, and the trees are
        // not signed with that one.
        if (c.builtin_key) o.keyring.reset();
        auto r = install_from_tlpdb(install, repo(), std::nullopt, "scheme-basic", progress, o);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, InstallError::Kind::Signature) << c.what << ": " << r.error().text();
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().text(), c.error) << c.what;
        }
        // Nothing of that repository was fetched beyond the three files, nor unpacked or run.
        for (const auto& req : server->requests()) EXPECT_EQ(req.path.find("/archive/"), std::string::npos) << c.what;
        // The empty folders are made before the database is checked. is_empty would throw on a
        // missing folder, so this also says that texmf-dist exists.
        EXPECT_TRUE(fs::is_empty(install / "texmf-dist")) << c.what;
        EXPECT_FALSE(fs::exists(install / "fake-tl-calls.log")) << c.what;
    }
    // A good signature by a key that has expired since: taken, with a warning.
    quarn::fixture::TestSigningKey old("Old Mirror <old@test.invalid>", "1y", "20200101T000000");
    const fs::path old_signed = tmp.path() / "sig/old.txt";
    ASSERT_TRUE(quarn::write_file_atomic(old_signed, sum_text));
    old.sign(old_signed);
    server->clear_routes();
    server->route(sum_path + ".asc", {200, slurp(old_signed.native() + ".asc"), {}, 0});
    progress.calls.clear();
    InstallOptions expired = options();
    // The expired key has to be in the keyring; otherwise the signature would be refused as
    // untrusted before its age mattered.
    expired.keyring = old.keyring();
    auto taken = install_from_tlpdb(install, repo(), std::nullopt, "scheme-basic", progress, expired);
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_NE(std::find(progress.calls.begin(), progress.calls.end(),
                        "warning the package database is signed with a key that has expired since (the program's copy "
                        "of TeX Live's key is older than the signature); the signature itself is good"),
              progress.calls.end());

    // gpgv missing: said so.
    fs::remove_all(install);
    InstallOptions o = options();
    // Nothing exists at this path, so starting the program fails. The message names the path and
    // the package to install; what the system adds behind it is not compared.
    o.gpgv = tmp.path() / "no-gpgv";
    server->clear_routes();
    auto r = install_from_tlpdb(install, repo(), std::nullopt, "scheme-basic", progress, o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("signature check failed: cannot run " + o.gpgv.string() +
                                             " (install the gpgv package)"))
        << r.error().text();
}

TEST_F(InstallTest, AGpgvFirstOnThePathIsNotRun) {
    // A gpgv that finds every signature good, placed before the system's
    // folders; the test tree's key is not TeX Live's.
    const fs::path bin = tmp.path() / "planted";
    const fs::path ran = tmp.path() / "planted-ran";
    // This gpgv leaves a file at the second path when it runs, which the last check looks for.
    quarn::fixture::plant_accepting_gpgv(bin, ran);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    InstallOptions o = options();
    // With TeX Live's key the right answer is a refusal. Had the planted program been asked, the
    // signature would have been accepted, so the error text alone already tells the two apart.
    o.keyring.reset();
    // The result is kept and PATH put back before anything is asserted, so that a failure here
    // does not leave the changed PATH to later tests.
    auto r = install_from_tlpdb(install, repo(), std::nullopt, "scheme-basic", progress, o);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "signature check failed: not signed by a trusted key");
    EXPECT_FALSE(fs::exists(ran));
}

TEST_F(InstallTest, ADatabaseThatDoesNotMatchItsChecksumIsRefused) {
    // Only the database differs. The checksum file and its signature are the genuine ones, so the
    // signature check passes and the comparison of the sum has to refuse the added record.
    server->route("/tlnet/tlpkg/texlive.tlpdb", {200, world().basic_db + "name extra\n\n", {}, 0});
    auto r = run("scheme-basic");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallError::Kind::ChecksumMismatch);
    server->clear_routes();
    server->route("/tlnet/tlpkg/texlive.tlpdb", {503, "busy", {}, 0});
    r = run("scheme-basic");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download failed: HTTP 503 fetching tlpdb");
    // One request from each of the two runs. Unlike an archive, the database is not tried again
    // after an HTTP error.
    EXPECT_EQ(server->count("/tlnet/tlpkg/texlive.tlpdb"), 2u);  // no retry
}

TEST_F(InstallTest, DownloadsResumeAndAreChecked) {
    const std::string bytes = slurp(world().dir.path() / "www/tlnet/archive/kpathsea.tar.xz");
    const std::string sum = quarn::fixture::sha512_hex(bytes);
    const std::string path = "/tlnet/archive/kpathsea.tar.xz";
    auto client = quarn::http::Client::create({});
    ASSERT_TRUE(client);
    RetrySchedule retry;
    retry.sleep = [this](std::chrono::seconds s) { pauses.push_back(s.count()); };
    // The download writes to an open descriptor and not to a path. O_EXCL together with a rising
    // number gives each case a new, empty file, so no bytes of an earlier case can be taken for a
    // partial download.
    auto fresh_file = [&] {
        static int n = 0;
        const fs::path p = tmp.path() / ("dl" + std::to_string(n++));
        return ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    };
    auto contents = [](int fd) {
        // Seeking to the end gives the size. pread then reads from offset 0 whatever the current
        // position is.
        std::string s(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        ::pread(fd, s.data(), s.size(), 0);
        return s;
    };
    const std::size_t half = bytes.size() / 2;

    // The body breaks off halfway; the next try asks for the rest.
    server->route(path, {200, bytes.substr(0, half), {}, bytes.size() - half}, 1);
    int fd = fresh_file();
    auto ok = download_verified(*client, server->origin() + path, fd, bytes.size(), sum, retry, 5000ms);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(contents(fd), bytes);
    auto reqs = server->requests();
    ASSERT_GE(reqs.size(), 2u);
    // The first request has no range. The second starts at the number of bytes already held, half
    // the archive.
    EXPECT_EQ(reqs[reqs.size() - 2].range, "");
    EXPECT_EQ(reqs.back().range, "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(pauses, std::vector<long long>{30});
    ::close(fd);

    // A server that ignores the range sends everything again: taken from the start.
    server->fail_next(1, {200, bytes.substr(0, half), {}, bytes.size() - half});
    server->route(path, {200, bytes, {}, 0}, 1);
    fd = fresh_file();
    ok = download_verified(*client, server->origin() + path, fd, bytes.size(), sum, retry, 5000ms);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(contents(fd), bytes);
    // The rest was asked for here too; it was the server that chose to send everything.
    EXPECT_EQ(server->requests().back().range, "bytes=" + std::to_string(half) + "-");
    ::close(fd);

    struct Case {
        const char* what;
        LoopbackHttpServer::Reply reply;
        std::string error;
        std::size_t requests;
    };
    // The shorter body announces its own length and so counts as complete, which makes it a wrong
    // file and not a broken transfer. For the longer one the message says "more than", since the
    // size is already exceeded and the real length does not matter.
    const Case cases[] = {
        {"longer than the database says", {200, bytes + "x", {}, 0},
         "checksum mismatch: expected " + std::to_string(bytes.size()) + " bytes, got more than " +
             std::to_string(bytes.size()) + " bytes",
         1},
        {"shorter", {200, bytes.substr(1), {}, 0},
         "checksum mismatch: expected " + std::to_string(bytes.size()) + " bytes, got " +
             std::to_string(bytes.size() - 1) + " bytes",
         1},
        {"same size, other bytes", {200, std::string(bytes.size(), 'x'), {}, 0},
         "checksum mismatch: expected " + sum + ", got " + quarn::fixture::sha512_hex(std::string(bytes.size(), 'x')), 1},
        {"always 500", {500, "", {}, 0}, "download failed: HTTP 500 for " + server->origin() + path, 3},
    };
    // Three tries keep the failing case short; the wrong bodies must still end after the first
    // one.
    retry.tries = 3;
    for (const auto& c : cases) {
        server->clear_routes();
        server->route(path, c.reply);
        const auto before = server->count(path);
        fd = fresh_file();
        auto r = download_verified(*client, server->origin() + path, fd, bytes.size(), sum, retry, 5000ms);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.error) << c.what;
        EXPECT_EQ(server->count(path) - before, c.requests) << c.what;
        ::close(fd);
    }
}

TEST_F(InstallTest, NamesThatAreNoPackageNamesNeverBecomePaths) {
    quarn::fixture::place_texlive_programs(install);
    // One name contains a slash and would lead into another folder, the other begins with a dash
    // and would look like an option. Both records name a size and a checksum, so they count as
    // packages with an archive and are not skipped as virtual.
    const std::string db =
        "name scheme-evil\ncategory Scheme\ndepend sub/evil\ndepend -x\n\n"
        "name sub/evil\ncategory Package\ncontainersize 1\ncontainerchecksum 00\n\n"
        "name -x\ncategory Package\ncontainersize 1\ncontainerchecksum 00\n\n";
    // Properly signed, so that the database is accepted and the names themselves are what stops
    // the installation.
    serve_signed_db("/evil/tlnet", db);
    auto r = run("scheme-evil", "evil/tlnet");
    ASSERT_FALSE(r);
    // "-x" sorts before "sub/evil", and the first failure ends the run, so it is the one reported.
    EXPECT_TRUE(r.error().text().starts_with("download failed: package -x: invalid package name")) << r.error().text();
    for (const auto& req : server->requests()) EXPECT_EQ(req.path.find("/archive/"), std::string::npos) << req.path;
    // Either the temporary folder was not needed yet or it was emptied again; both are accepted.
    EXPECT_TRUE(!fs::exists(tmp.path() / "tmp") || fs::is_empty(tmp.path() / "tmp"));
}
