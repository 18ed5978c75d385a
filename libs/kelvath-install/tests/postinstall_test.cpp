// Post-install configuration on small trees made here; the programs are the
// recording stand-ins of the test fixtures (the real mktexlsr, fmtutil-sys and
// tlmgr of a TeX Live installation cannot run on a tree this small).

#include "kelvath_install/postinstall.hpp"
#include "quarn_test/files.hpp"
#include "kelvath_install/tlpdb_install.hpp"
#include "quarn_common/fs.hpp"
#include "tlnet_fixture.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace kelvath::install;
namespace fs = std::filesystem;

namespace {

using quarn::test_support::slurp;

// The callbacks made by output() hold a pointer to this object, so it must stay alive and in place
// for as long as the Output is in use. Lines add up over several calls, which lets a test show
// that an earlier call logged nothing.
struct Captured {
    std::vector<std::string> log;
    std::vector<std::string> child;
    Output output() {
        // The text arrives as a view, so emplace_back copies it into an owned string. The stream
        // argument has no name and is dropped: standard output and standard error lines of a child
        // end up in one list, in order of arrival.
        return Output{[this](std::string_view l) { log.emplace_back(l); },
                      [this](quarn::proc::Stream, std::string_view l) { child.emplace_back(l); }};
    }
};

class EnvGuard {
public:
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer hold it afterwards.
        if (const char* v = std::getenv(name)) old_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        // A variable that was set to an empty string is restored as empty, and one that was not
        // set is removed again; the optional keeps these two cases apart.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(Postinstall, FilteredDatabaseKeepsRecordsAsRead) {
    quarn::test_support::TempDir tmp("kelvath-post");
    // The records are out of name order on purpose. One has a CR line end, alpha stands twice with
    // different contents, and the last record has no blank line after it.
    const std::string db =
        "name 00texlive.installation\ncategory TLCore\ndepend opt_autobackup:1\n\n"
        "name zeta\ncategory Package\r\nrunfiles size=1\n texmf-dist/z.sty\n\n"
        "name 00texlive.config\ncategory Config\n\n"
        "name 00texlive\ncategory Short\n\n"
        "name alpha\ncategory Package\ncontainerchecksum 00\n\n"
        "name unused\ncategory Package\n\n"
        "name alpha\ncategory Package\nrevision 2\n";
    const auto records = read_tlpdb_records(db);
    Captured cap;
    // The writer does not create tlpkg itself, so this first call must fail. It must also log
    // nothing, since the list checked at the end holds just the one line of the second call.
    auto ok = write_filtered_tlpdb(tmp.path(), records, {"alpha", "zeta", "not-in-db"}, cap.output());
    ASSERT_FALSE(ok) << "no tlpkg folder yet";
    // Only the part up to the last colon is compared; the reason that follows is left open.
    EXPECT_TRUE(ok.error().text().starts_with("config error: write tlpdb " + (tmp.path() / "tlpkg/texlive.tlpdb").string() + ": "))
        << ok.error().text();
    fs::create_directories(tmp.path() / "tlpkg");
    ok = write_filtered_tlpdb(tmp.path(), records, {"alpha", "zeta", "not-in-db"}, cap.output());
    ASSERT_TRUE(ok) << ok.error().text();
    // The result is sorted by name. Both "00texlive." records are kept though nobody asked for
    // them, while plain 00texlive and unused are dropped. Of the two alpha records the later one,
    // revision 2, wins. The CR in zeta survives, each record ends with a blank line, and the
    // unknown name not-in-db is skipped without an error.
    EXPECT_EQ(slurp(tmp.path() / "tlpkg/texlive.tlpdb"),
              "name 00texlive.config\ncategory Config\n\n"
              "name 00texlive.installation\ncategory TLCore\ndepend opt_autobackup:1\n\n"
              "name alpha\ncategory Package\nrevision 2\n\n"
              "name zeta\ncategory Package\r\nrunfiles size=1\n texmf-dist/z.sty\n\n");
    EXPECT_EQ(cap.log, std::vector<std::string>{"[kelvath-install] wrote filtered local tlpdb " +
                                                (tmp.path() / "tlpkg/texlive.tlpdb").string()});
}

TEST(Postinstall, MergeNeverFollowsLinks) {
    quarn::test_support::TempDir tmp("kelvath-merge");
    const fs::path install = tmp.path() / "install";
    // Top-level folders from relocated packages, one file also under texmf-dist.
    tmp.write("install/fonts/map/dvips/x.map", "new map");
    // This file has no counterpart under texmf-dist/fonts, so the merge has to bring over the
    // whole tfm folder.
    tmp.write("install/fonts/tfm/x.tfm", "tfm");
    // Same relative path as the file above but other contents, to show which side wins: the
    // top-level file replaces this one.
    tmp.write("install/texmf-dist/fonts/map/dvips/x.map", "old map");
    // Exists only at the destination and must survive, which shows that folders are joined and not
    // swapped as a whole.
    tmp.write("install/texmf-dist/fonts/map/dvips/other.map", "other");
    tmp.write("install/tex/latex/x/x.sty", "sty");
    // A system folder and links to it: at the top, inside a merged folder,
    // and standing where a merged folder goes.
    tmp.write("system/fonts/keep.pfb", "system font");
    // A link to a folder passes a plain is-directory test, because that test follows links.
    // Merging through it would empty the system folder.
    fs::create_symlink(tmp.path() / "system/fonts", install / "scripts");
    fs::create_symlink(tmp.path() / "system/fonts", install / "fonts/syslink");
    tmp.write("install/bibtex/bst/x.bst", "bst");
    // If the merge wrote through this link, x.bst would land in system/bst; the check for that
    // path below would then fail.
    fs::create_symlink(tmp.path() / "system", install / "texmf-dist/bibtex");
    tmp.write("install/dvips", "a file, not a folder");

    Captured cap;
    auto ok = merge_top_level_dirs(install, cap.output());
    ASSERT_TRUE(ok) << ok.error().text();
    // The order tex, bibtex, fonts is neither alphabetical nor the order in which the folders were
    // made here, so it belongs to the merge itself. No line appears for scripts or dvips.
    EXPECT_EQ(cap.log, (std::vector<std::string>{"[kelvath-install] merging tex into texmf-dist/",
                                                 "[kelvath-install] merging bibtex into texmf-dist/",
                                                 "[kelvath-install] merging fonts into texmf-dist/"}));
    EXPECT_EQ(slurp(install / "texmf-dist/fonts/map/dvips/x.map"), "new map");
    EXPECT_EQ(slurp(install / "texmf-dist/fonts/map/dvips/other.map"), "other");
    EXPECT_EQ(slurp(install / "texmf-dist/fonts/tfm/x.tfm"), "tfm");
    EXPECT_EQ(slurp(install / "texmf-dist/tex/latex/x/x.sty"), "sty");
    // symlink_status does not follow links, so a dangling link left in place of the folder would
    // also be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "fonts")));
    EXPECT_FALSE(fs::exists(install / "tex"));
    // The link inside moved as a link; the link where bibtex goes was replaced, not written through.
    EXPECT_TRUE(fs::is_symlink(install / "texmf-dist/fonts/syslink"));
    EXPECT_FALSE(fs::is_symlink(install / "texmf-dist/bibtex"));
    EXPECT_EQ(slurp(install / "texmf-dist/bibtex/bst/x.bst"), "bst");
    EXPECT_FALSE(fs::exists(tmp.path() / "system/bst"));
    // The link at the top and the file are passed over; the system folder is untouched.
    EXPECT_TRUE(fs::is_symlink(install / "scripts"));
    EXPECT_EQ(slurp(install / "dvips"), "a file, not a folder");
    EXPECT_EQ(slurp(tmp.path() / "system/fonts/keep.pfb"), "system font");
    // Exactly one entry means that nothing was moved into the system folder through either of the
    // links that point at it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "system/fonts"), fs::directory_iterator()), 1);

    // A file meeting a non-empty folder of the same name fails with Io.
    tmp.write("install/tex/latex", "file where a folder is");
    // The first merge left texmf-dist/tex/latex as a folder holding x/x.sty. The new top-level
    // file tex/latex now meets it, and the merge must report an error instead of removing the
    // folder.
    auto clash = merge_top_level_dirs(install, cap.output());
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind, InstallError::Kind::Io);
}

TEST(Postinstall, TexmfCnf) {
    quarn::test_support::TempDir tmp("kelvath-cnf");
    const fs::path install = tmp.path() / "tinytex-basic";
    fs::create_directories(install);
    // The folder is reached through a link so that the path as given and the resolved path differ.
    fs::create_symlink(install, tmp.path() / "link");
    Captured cap;
    ASSERT_TRUE(write_texmf_cnf(tmp.path() / "link", cap.output()));
    // TEXDIR holds the resolved path, not the link, and the other three settings refer to it with
    // $TEXDIR left unexpanded. The comparison needs tmp.path() itself to be free of links.
    EXPECT_EQ(slurp(install / "texmf.cnf"),
              "% (Public domain.)\n"
              "% This texmf.cnf file should contain only your direct changes to things from\n"
              "% the main texmf.cnf file. For example, if you wish to change the default\n"
              "% paper size for *all* TeX programs, you can do it here:\n"
              "%\n"
              "% TEXMF_DEFAULT = a4\n"
              "%\n"
              "% The main file is ...\n"
              "TEXDIR = " + install.string() + "\n"
              "TEXMFLOCAL = $TEXDIR/texmf-local\n"
              "TEXMFSYSCONFIG = $TEXDIR/texmf-config\n"
              "TEXMFSYSVAR = $TEXDIR/texmf-var\n");
    // Unlike TEXDIR, the log line names the path as the caller gave it.
    EXPECT_EQ(cap.log, std::vector<std::string>{"[kelvath-install] wrote " + (tmp.path() / "link/texmf.cnf").string()});
    auto missing = write_texmf_cnf(tmp.path() / "absent", cap.output());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "config error: cannot canonicalize install dir " + (tmp.path() / "absent").string() +
                                          ": No such file or directory");
}

TEST(Postinstall, LanguageDat) {
    // A synonym line starting with "=" shares the fate of the entry above it: =austrian goes with
    // german. An entry of one word, or one whose second word starts with "=", names no pattern
    // file and stays. The no-break space after latin separates words like a blank, so
    // loadhyph-la.tex is looked up and found missing.
    const std::string source =
        "% language.dat\n"
        "english\thyphen.tex  % keep\n"
        "=usenglish\n"
        "  =USenglish\n"
        "german dehyphn.tex\n"
        "=austrian\n"
        "\n"
        "ngerman loadhyph-de.tex\n"
        "=naustrian\n"
        "dumylang\n"
        "=orphan-after-one-word\n"
        "swiss =german\n"
        "=swiss-synonym\n"
        "latin\u00a0loadhyph-la.tex\n"
        "nohyphenation zerohyph.tex";
    const std::string expected =
        "% language.dat\n"
        "english\thyphen.tex  % keep\n"
        "=usenglish\n"
        "  =USenglish\n"
        "\n"
        "ngerman loadhyph-de.tex\n"
        "=naustrian\n"
        "dumylang\n"
        "=orphan-after-one-word\n"
        "swiss =german\n"
        "=swiss-synonym\n"
        "nohyphenation zerohyph.tex";
    // The source is tried without and with a final newline; both must give the same output, which
    // ends without one.
    for (const char* end : {"", "\n"}) {
        quarn::test_support::TempDir tmp("kelvath-lang");
        const fs::path install = tmp.path();
        Captured cap;
        // Succeeds without creating folders or logging, as the exact log list below confirms.
        ASSERT_TRUE(filter_language_dat(install, cap.output()));  // no source: nothing happens
        EXPECT_FALSE(fs::exists(install / "texmf-var"));
        tmp.write("texmf-dist/tex/generic/config/language.dat", source + end);
        // The pattern files are empty because only their presence counts. They lie in different
        // folders, and loadhyph-de.tex is under texmf-var, so the search must cover both trees.
        tmp.write("texmf-dist/tex/generic/hyphen/hyphen.tex", "");
        tmp.write("texmf-dist/tex/generic/hyphen/zerohyph.tex", "");
        tmp.write("texmf-var/tex/generic/hyph-utf8/loadhyph-de.tex", "");
        auto ok = filter_language_dat(install, cap.output());
        ASSERT_TRUE(ok) << ok.error().text();
        EXPECT_EQ(slurp(install / "texmf-var/tex/generic/config/language.dat"), expected);
        // Each dropped entry is reported by its pattern file, not its language name, and dropped
        // synonyms get no line of their own.
        EXPECT_EQ(cap.log, (std::vector<std::string>{
                               "[kelvath-install]   filtering language dehyphn.tex (pattern file missing)",
                               "[kelvath-install]   filtering language loadhyph-la.tex (pattern file missing)",
                               "[kelvath-install] wrote filtered " +
                                   (install / "texmf-var/tex/generic/config/language.dat").string()}));
    }
}

TEST(Postinstall, ProgramsAndTheFormatCheck) {
    quarn::test_support::TempDir tmp("kelvath-programs");
    const fs::path install = tmp.path() / "install";
    fs::create_directories(install / "texmf-dist");
    const fs::path bin = install / "bin/x86_64-linux";
    Captured cap;

    // No program folder exists yet. The error names mktexlsr, the first program needed, and
    // nothing is logged before it.
    auto missing = run_postinstall(install, cap.output());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "TinyTeX not found at: mktexlsr not found in " + bin.string());

    quarn::fixture::place_texlive_programs(install);
    auto ok = run_postinstall(install, cap.output());
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(cap.log, (std::vector<std::string>{
                           "[kelvath-install] building filename database (mktexlsr)...",
                           "[kelvath-install] precompiling formats (fmtutil-sys --all --no-strict)...",
                           "[kelvath-install] postinstall complete; pdflatex format is ready"}));
    // Output of the child programs reaches the child callback and stays out of the log list.
    EXPECT_EQ(cap.child, std::vector<std::string>{"fmtutil-sys: 1 format built"});
    // Run in the install folder, with its program folder first in PATH.
    EXPECT_EQ(slurp(install / "fake-tl-calls.log"),
              "mktexlsr  | cwd=" + install.string() + " | path1=" + bin.string() + "\n" +
              "fmtutil-sys --all --no-strict | cwd=" + install.string() + " | path1=" + bin.string() + "\n");
    EXPECT_TRUE(slurp(install / "texmf-dist/ls-R").starts_with("% ls-R -- filename database"));

    {
        EnvGuard fail("FAKE_TL_FMTUTIL", "fail");
        auto r = run_postinstall(install, cap.output());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "tlmgr command failed: fmtutil-sys --all --no-strict failed with status exit code: 1");
    }
    {
        // A format file still present from the successful run would satisfy the final check, so it
        // has to go before the run that builds none.
        fs::remove(install / "texmf-var/web2c/pdftex/pdflatex.fmt");
        EnvGuard nofmt("FAKE_TL_FMTUTIL", "nofmt");
        auto r = run_postinstall(install, cap.output());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "tlmgr command failed: key format pdflatex not found at " +
                                        (install / "texmf-var/web2c/pdftex/pdflatex.fmt").string() +
                                        " (postinstall failed)");
    }

    // The two failed runs above added their own progress lines, which would break the exact
    // comparison below.
    cap.log.clear();
    ASSERT_TRUE(tlmgr_option_repository(install, "https://m.example/tlnet", cap.output()));
    EXPECT_EQ(cap.log, std::vector<std::string>{"[kelvath-install] set tlmgr repository to https://m.example/tlnet"});
    {
        EnvGuard fail("FAKE_TL_TLMGR", "fail");
        auto r = tlmgr_option_repository(install, "x", cap.output());
        ASSERT_FALSE(r);
        // The message names the option but leaves out the value that was being set.
        EXPECT_EQ(r.error().text(), "tlmgr command failed: tlmgr option repository failed with status exit code: 3");
    }
    {
        EnvGuard home("HOME", tmp.path().string());
        // With a temporary folder /t, sys_bin becomes /t/.local/bin from HOME, while sys_man and
        // sys_info become /t/data/man and /t/data/info from XDG_DATA_HOME.
        EnvGuard data("XDG_DATA_HOME", (tmp.path() / "data").string());
        ASSERT_TRUE(tlmgr_option_user_dirs(install, cap.output()));
        // The call log keeps the lines of all earlier runs, so the expected calls are searched
        // for. The closing " |" in each pattern pins the end of the path.
        const std::string log = slurp(install / "fake-tl-calls.log");
        for (const std::string& expected :
             {"tlmgr option sys_bin " + tmp.path().string() + "/.local/bin |",
              "tlmgr option sys_man " + tmp.path().string() + "/data/man |",
              "tlmgr option sys_info " + tmp.path().string() + "/data/info |"})
            EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    fs::remove(install / "bin/x86_64-linux/tlmgr");
    auto no_tlmgr = tlmgr_option_repository(install, "x", cap.output());
    ASSERT_FALSE(no_tlmgr);
    EXPECT_EQ(no_tlmgr.error().text(), "TinyTeX not found at: tlmgr not found in " + bin.string());

    // The status is filled in by hand, so no process has to be killed. A signal is reported by
    // number and name instead of as an exit code.
    quarn::proc::ExitStatus killed;
    killed.signal = 9;
    EXPECT_EQ(exit_status_text(killed), "signal: 9 (SIGKILL)");
}
