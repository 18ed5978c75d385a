// Marked documents of realistic revisions build without errors with the real
// TeX engines of this machine (Debian's TeX Live): an article with figures,
// tables, equations, lists, verbatim text and a bibliography with pdflatex,
// and a Chinese document with xelatex.

#include "quarn_common/fs.hpp"
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace quarn::diff;

namespace {

const fs::path kFixtures = QUARN_DIFF_FIXTURES;

// Runs a program with its arguments (no shell), output to a log file; the exit status.
int run(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CompileMarked : public ::testing::TestWithParam<std::pair<std::string, std::string>> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-diff-compile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // TeX writes its caches under HOME; keep them inside the test folder.
        setenv("HOME", dir_.c_str(), 1);
        setenv("TEXMFVAR", (dir_ / "texmf-var").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(CompileMarked, BuildsWithoutErrors) {
    const auto& [name, engine] = GetParam();
    const auto old_text = quarn::read_file(kFixtures / (name + "-old.tex"));
    const auto new_text = quarn::read_file(kFixtures / (name + "-new.tex"));
    ASSERT_TRUE(old_text && new_text);
    auto marked = run_word_diff(true, false, *old_text, *new_text, {});
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_NE(marked->find("\\textcolor{red}{"), std::string::npos);
    const auto tex = dir_ / (name + "-marked.tex");
    ASSERT_TRUE(quarn::write_file_atomic(tex, *marked));
    const auto log = dir_ / "run.log";
    const int rc = run({engine, "-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape",
                        "-output-directory=" + dir_.string(), tex.string()},
                       log);
    EXPECT_EQ(rc, 0) << "see " << (dir_ / (name + "-marked.log")) << "\n" << *marked;
    EXPECT_TRUE(fs::exists(dir_ / (name + "-marked.pdf")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompileMarked,
                         ::testing::Values(std::pair<std::string, std::string>{"article", "pdflatex"},
                                           std::pair<std::string, std::string>{"chinese", "xelatex"}),
                         [](const auto& param_info) { return param_info.param.first; });

}  // namespace
