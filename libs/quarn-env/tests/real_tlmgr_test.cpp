// The tlmgr runner with Debian's real tlmgr: slow (seconds), so it has a
// binary of its own, outside the fast unit tests.

#include "quarn_common/process.hpp"
#include "quarn_env/tlmgr.hpp"
#include "quarn_test/tex_databases.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quarn::env;
namespace fs = std::filesystem;

// Debian's real tlmgr in user mode, installing from a package repository that
// the test builds (a texlive.tlpdb with its .sha512 and archive/NAME.tar.xz).
// The launcher of a finished private installation is a small wrapper that
// adds the user-mode options; the user tree is TEXMFHOME, which the runner
// sets (`texmf` of the tool home).
TEST(RealTlmgr, InstallsFromALocalRepositoryIntoTexmfhome) {
    if (!fs::exists("/usr/bin/tlmgr")) GTEST_SKIP() << "no tlmgr on this machine";
    char tmpl[] = "/tmp/quarn-realtlmgr-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path old_cwd = fs::current_path();
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", (root / "home").c_str(), 1);
    fs::create_directories(root / "home");
    auto sh = [&](const std::string& script) {
        quarn::proc::Command c;
        c.program = "/bin/sh";
        c.args = {"-c", script};
        c.cwd = root;
        auto r = quarn::proc::run_captured(c);
        ASSERT_TRUE(r && r->status.success()) << script << "\n" << (r ? r->err : r.error().message);
    };
    // The package and its repository.
    fs::create_directories(root / "pkg/tex/latex/quarnfake");
    fs::create_directories(root / "pkg/tlpkg/tlpobj");
    fs::create_directories(root / "repo/tlpkg");
    fs::create_directories(root / "repo/archive");
    std::ofstream(root / "pkg/tex/latex/quarnfake/quarnfake.sty") << "\\ProvidesPackage{quarnfake}\n";
    const std::string obj = "name quarnfake\ncategory Package\nrevision 1\nshortdesc Made by a test\nrelocated 1\n"
                            "runfiles size=1\n RELOC/tex/latex/quarnfake/quarnfake.sty\n";
    std::ofstream(root / "pkg/tlpkg/tlpobj/quarnfake.tlpobj") << obj;
    sh("cd pkg && tar -cJf ../repo/archive/quarnfake.tar.xz tex tlpkg");
    sh("size=$(stat -c %s repo/archive/quarnfake.tar.xz); sum=$(sha512sum repo/archive/quarnfake.tar.xz | cut -d' ' -f1);"
       "printf 'name 00texlive.config\\ncategory Package\\nrevision 1\\ndepend container_format/xz\\n"
       "depend minrelease/2016\\ndepend release/2022\\ndepend frozen/0\\n\\n"
       "name quarnfake\\ncategory Package\\nrevision 1\\nrelocated 1\\nshortdesc Made by a test\\n"
       "containersize %s\\ncontainerchecksum %s\\nrunfiles size=1\\n RELOC/tex/latex/quarnfake/quarnfake.sty\\n\\n'"
       " \"$size\" \"$sum\" > repo/tlpkg/texlive.tlpdb;"
       "cd repo/tlpkg && sha512sum texlive.tlpdb > texlive.tlpdb.sha512");
    // The private installation's launcher. An installation ends with a bare mktexlsr,
    // which rebuilds every file database it may write: only the user tree's
    // here, never the machine's (rebuilt while other tests' engines read
    // them, those would miss files).
    const fs::path launcher = root / "home/quarn/tinytex/tinytex-basic/bin/x86_64-linux/tlmgr";
    fs::create_directories(launcher.parent_path());
    std::ofstream(root / "home/quarn/tinytex/tinytex-basic/.tinytex") << "";
    fs::create_directories(root / "work");
    {
        std::ofstream w(launcher);
        w << "#!/bin/sh\n"
             "export TEXMFDBS=\"$TEXMFHOME\"\n"
             "if [ \"$1\" = install ]; then\n"
             "  exec /usr/bin/tlmgr --usermode --verify-repo=none --repository '"
          << (root / "repo").string()
          << "' \"$@\"\n"
             "fi\n"
             "exec /usr/bin/tlmgr --usermode \"$@\"\n";
    }
    fs::permissions(launcher, fs::perms::owner_all);
    fs::current_path(root / "work");

    const auto databases = quarn::test_support::machine_file_databases();
    const EnvPaths env = env_paths_from_home(root / "home" / "quarn");
    auto init = run_tlmgr(env, "", {"init-usertree"});
    EXPECT_TRUE(init) << init.error().text();
    std::vector<std::string> seen;
    auto r = tlmgr_install_streaming(env, "", std::vector<std::string>{"quarnfake"},
                                     [&](std::string_view, std::string_view line) { seen.emplace_back(line); });
    auto missing = missing_packages(env, "", std::vector<std::string>{"quarnfake", "nosuchpkg"});
    const bool sty = fs::exists(root / "home/quarn/texmf/tex/latex/quarnfake/quarnfake.sty");
    // The machine's TeX Live is left as it was, even where the tests may write it (as root).
    EXPECT_FALSE(databases.empty());
    EXPECT_TRUE(quarn::test_support::machine_file_databases() == databases) << "the machine's ls-R files were rebuilt";

    fs::current_path(old_cwd);
    ::setenv("HOME", saved_home.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root, ec);

    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->success) << r->stdout_text << r->stderr_text;
    EXPECT_EQ(r->installed, std::vector<std::string>{"quarnfake"});
    EXPECT_NE(r->stdout_text.find("install: quarnfake"), std::string::npos) << r->stdout_text;
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(sty);
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_EQ(*missing, std::vector<std::string>{"nosuchpkg"});
}
