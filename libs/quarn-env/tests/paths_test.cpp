/*
 * Checks how the tool home is chosen from an override, environment variables and the user's data
 * folder, and how programs are then looked for in TinyTeX installations, a companion folder and
 * PATH. The fixture gives each test a fresh folder tree with a working folder inside it, and
 * records changed environment variables to put them back. Both the working folder and the
 * environment belong to the whole process, so these tests cannot run on parallel threads. Fake
 * programs are added step by step, so that each new one shows which place wins over those filled
 * before.
 */
#include "quarn_env/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace quarn::env;

namespace {

// Sets or clears environment variables for one test and restores them after.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Unset and empty are kept apart, since an empty QUARN_HOME means something else than
        // none. This also runs when a failed ASSERT leaves a test early.
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        // The first value seen for a name is the one to keep. Values are put back in list order,
        // so a second record, made after XDG_DATA_HOME was already changed, would be applied last
        // and leave the test's value in place.
        for (auto& s : saved_)
            if (s.first == name) return;
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests of one process
        // share the path, so it is emptied first.
        root = fs::temp_directory_path() / ("quarn-paths-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cwd");
        old_cwd = fs::current_path();
        fs::current_path(root / "cwd");
    }
    void TearDown() override {
        // The process has to step out of the folder before it is deleted; otherwise the next SetUp
        // could not read its current folder.
        fs::current_path(old_cwd);
        fs::remove_all(root);
    }
    // A fake program: an executable shell script at `p`.
    static void program(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\nexit 0\n";
        // A file made by a stream has no execute bit, and the lookup refuses such a file.
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path root, old_cwd;
    ScopedEnv env;
};

TEST_F(PathsTest, QuarnHomeIsTakenUnchangedAndNothingIsCreated) {
    env.set("QUARN_HOME", (root / "does-not-exist").string());
    auto p = resolve_env();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->home, root / "does-not-exist");
    EXPECT_EQ(p->tinytex_dir, root / "does-not-exist" / "tinytex");
    EXPECT_EQ(p->texenv_dir, fs::path("./.texenv"));
    EXPECT_EQ(p->texmf_dir, root / "does-not-exist" / "texmf");
    EXPECT_FALSE(fs::exists(root / "does-not-exist"));
    EXPECT_EQ(font_base_dir().value(), root / "does-not-exist");
}

TEST_F(PathsTest, EmptyQuarnHomeIsTheEmptyPath) {
    env.set("QUARN_HOME", "");
    auto p = resolve_env();
    ASSERT_TRUE(p.has_value());
    // Set but empty is taken as given, not as unset. Appending to the empty path yields tinytex, a
    // relative path.
    EXPECT_EQ(p->home, fs::path());
    EXPECT_EQ(p->tinytex_dir, fs::path("tinytex"));
}

TEST_F(PathsTest, DefaultHomeFollowsTheDataFolder) {
    env.unset("QUARN_HOME");
    env.set("HOME", (root / "user").string());
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(resolve_home_dir().value(), root / "user" / ".local" / "share" / "quarn");
    env.set("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(resolve_home_dir().value(), root / "data" / "quarn");
    // A relative value falls back to .local/share below HOME, as if the variable were unset.
    env.set("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(resolve_home_dir().value(), root / "user" / ".local" / "share" / "quarn");
    // A value that is not UTF-8 counts as unset.
    env.set("QUARN_HOME", std::string("/tmp/\xFF"));
    EXPECT_EQ(resolve_home_dir().value(), root / "user" / ".local" / "share" / "quarn");
}

TEST_F(PathsTest, OverrideWins) {
    env.set("QUARN_HOME", "/somewhere");
    EXPECT_EQ(resolve_home_dir(fs::path("/override")).value(), fs::path("/override"));
}

TEST_F(PathsTest, NoHomeAtAll) {
    env.unset("QUARN_HOME");
    env.unset("HOME");
    // The empty passwd_home keeps the user's account from making up for the unset HOME.
    auto r = resolve_env(UserDirsInputs{.passwd_home = fs::path()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "IO error: cannot determine project dirs");
}

TEST_F(PathsTest, ProgramLookupOrder) {
    auto paths = env_paths_from_home(root / "home");
    const fs::path basic = root / "home" / "tinytex" / "tinytex-basic" / "bin" / "x86_64-linux";
    env.set("PATH", "/nonexistent:" + (root / "onpath").string());
    EXPECT_FALSE(find_program(paths, "xelatex").has_value());
    program(root / "onpath" / "xelatex");
    EXPECT_EQ(find_program(paths, "xelatex").value(), root / "onpath" / "xelatex");
    // find_tool_exe does not look on PATH: the program just found there is no answer to it.
    EXPECT_FALSE(find_tool_exe(paths, "xelatex").has_value());
    program(basic / "xelatex");
    // An installation that never finished (no marker) lends nothing.
    EXPECT_EQ(find_program(paths, "xelatex").value(), root / "onpath" / "xelatex");
    EXPECT_FALSE(find_tool_exe(paths, "xelatex").has_value());
    // The marker's presence is what counts, not its content: this helper writes a script into it,
    // while other tests use an empty file.
    program(root / "home" / "tinytex" / "tinytex-basic" / ".tinytex");
    EXPECT_EQ(find_program(paths, "xelatex").value(), basic / "xelatex");
    EXPECT_EQ(find_tool_exe(paths, "xelatex").value(), basic / "xelatex");
    // The companion folder comes after the installations, before PATH.
    program(root / "engine-dir" / "bibtex");
    program(root / "onpath" / "bibtex");
    EXPECT_EQ(find_program(paths, "bibtex", {.preferred_install = {}, .companion_dir = root / "engine-dir"}).value(),
              root / "engine-dir" / "bibtex");
    EXPECT_EQ(find_program(paths, "bibtex", {.preferred_install = {}, .companion_dir = fs::path("engine-dir")}).value(),
              root / "onpath" / "bibtex");
    // Only the bare name is looked up, never with a suffix, never a path.
    program(root / "onpath" / "pdflatex.exe");
    EXPECT_FALSE(find_program(paths, "pdflatex").has_value());
    // Joined to the PATH folder onpath, the first name would reach a real executable, and the
    // second exists as given; the empty name and .. would yield folders.
    for (const char* name : {"../onpath/xelatex", "/bin/sh", "", ".."}) EXPECT_FALSE(find_program(paths, name)) << name;
    // A file that is not executable is no program.
    std::ofstream(root / "onpath" / "lualatex") << "#!/bin/sh\n";
    EXPECT_FALSE(find_program(paths, "lualatex").has_value());
}

// Started inside a project from elsewhere: nothing under the working folder
// is a program, not its .texenv/bin, not an empty or relative PATH element,
// not the TinyTeX of a relative tool home.
TEST_F(PathsTest, NoProgramIsTakenFromTheWorkingFolder) {
    for (const char* at : {".texenv/bin", "bin", ".", "home/tinytex/tinytex-basic/bin/x86_64-linux"}) {
        // Real executables are planted, so a lookup that followed a relative path would find one.
        for (const char* name : {"pdflatex", "kpsewhich", "tlmgr"}) program(root / "cwd" / at / name);
    }
    program(root / "cwd" / "home/tinytex/tinytex-basic/.tinytex");
    // The second element is empty, which by Unix custom means the working folder.
    env.set("PATH", "bin::.:./bin:.texenv/bin");
    // With home, a finished installation lies behind a relative path; an empty home makes the
    // TinyTeX folder relative as well.
    for (const char* home : {"home", ""}) {
        env.set("QUARN_HOME", home);
        auto paths = resolve_env().value();
        for (const char* name : {"pdflatex", "kpsewhich", "tlmgr"}) {
            EXPECT_FALSE(find_program(paths, name).has_value()) << home << " " << name;
            EXPECT_FALSE(find_tool_exe(paths, name).has_value()) << home << " " << name;
            EXPECT_FALSE(find_on_path(name).has_value()) << name;
        }
        EXPECT_FALSE(locate_tlmgr(paths, "tinytex-basic").has_value()) << home;
    }
    // The same home given absolutely is the user's own choice.
    env.set("QUARN_HOME", (root / "cwd" / "home").string());
    // What decides is that the path is absolute, not where it lies: this home is still below the
    // working folder. The empty version names no installation, and the one present is used.
    EXPECT_EQ(locate_tlmgr(resolve_env().value(), "").value(),
              root / "cwd" / "home/tinytex/tinytex-basic/bin/x86_64-linux/tlmgr");
}

TEST_F(PathsTest, TlmgrLookupOrder) {
    auto paths = env_paths_from_home(root / "home");
    env.set("PATH", "/nonexistent:" + (root / "onpath").string());
    auto r = locate_tlmgr(paths, "tinytex-basic");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "TinyTeX not found: tlmgr not found for TinyTeX version 'tinytex-basic'");

    program(root / "onpath" / "tlmgr");
    EXPECT_EQ(locate_tlmgr(paths, "tinytex-basic").value(), root / "onpath" / "tlmgr");

    // An installation without a launcher is passed over; any other installation's launcher is found
    // even when the named one does not exist.
    fs::create_directories(root / "home" / "tinytex" / "tinytex-basic" / "bin" / "x86_64-linux");
    program(root / "home" / "tinytex" / "tinytex-basic" / ".tinytex");
    program(root / "home" / "tinytex" / "tinytex-full" / "bin" / "x86_64-linux" / "tlmgr");
    // An installation that never finished (no marker) lends nothing.
    EXPECT_EQ(locate_tlmgr(paths, "tinytex-basic").value(), root / "onpath" / "tlmgr");
    program(root / "home" / "tinytex" / "tinytex-full" / ".tinytex");
    EXPECT_EQ(locate_tlmgr(paths, "tinytex-basic").value(),
              root / "home" / "tinytex" / "tinytex-full" / "bin" / "x86_64-linux" / "tlmgr");
    EXPECT_EQ(locate_tlmgr(paths, "no-such-install").value(),
              root / "home" / "tinytex" / "tinytex-full" / "bin" / "x86_64-linux" / "tlmgr");

    program(root / "home" / "tinytex" / "tinytex-basic" / "bin" / "x86_64-linux" / "tlmgr");
    EXPECT_EQ(locate_tlmgr(paths, "tinytex-basic").value(),
              root / "home" / "tinytex" / "tinytex-basic" / "bin" / "x86_64-linux" / "tlmgr");
    // The version names one folder: never a way out of the TinyTeX root.
    program(root / "home" / "escape" / ".tinytex");
    program(root / "home" / "escape" / "bin" / "x86_64-linux" / "tlmgr");
    // Four steps up from the launcher drop tlmgr, x86_64-linux, bin and the installation's name,
    // which leaves the TinyTeX root. Had ../escape been followed, the result would end in
    // tinytex/.. instead. Which installation answers is left open.
    EXPECT_EQ(locate_tlmgr(paths, "../escape").value().parent_path().parent_path().parent_path().parent_path(),
              root / "home" / "tinytex");
}

TEST_F(PathsTest, PathElementsAreTakenLiterally) {
    auto paths = env_paths_from_home(root / "home");
    program(root / "quoted" / "tlmgr");
    // The quotes become part of the folder's name, as no shell is there to strip them, so the
    // tlmgr in quoted is not found.
    env.set("PATH", "\"" + (root / "quoted").string() + "\"");
    EXPECT_FALSE(locate_tlmgr(paths, "").has_value());
}

}  // namespace
