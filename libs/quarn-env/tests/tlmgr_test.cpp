// The tlmgr runner against a fake tlmgr (tests/fixtures/fake-programs/tlmgr)
// placed where the lookup finds it. These tests check our side of the contract:
// how tlmgr is started, what it is given, and how its output and exit are read.

#include "quarn_env/tlmgr.hpp"
#include "quarn_test/files.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace quarn::env;
namespace fs = std::filesystem;

namespace {

using quarn::test_support::slurp;

// Builds a finished installation named fake whose launcher is the fixture script, and runs each
// test from a work folder beside it. The script is steered through FAKE_TLMGR variables, which the
// child process inherits, and records its calls in a log that calls() reads back. The database
// starts with l3kernel and latex installed, and several tests count on ctex being absent from it.
class FakeTlmgr : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the Xs, so the template must be a writable array and
        // not a literal.
        char tmpl[] = "/tmp/quarn-tlmgr-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        old_cwd_ = fs::current_path();
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");  // no .texenv here
        home_ = root_ / "home";
        bin_ = home_ / "tinytex" / "fake" / "bin" / "x86_64-linux";
        fs::create_directories(bin_);
        std::ofstream(home_ / "tinytex" / "fake" / ".tinytex");  // a finished installation
        fs::copy_file(fs::path(QUARN_FIXTURES_DIR) / "fake-programs" / "tlmgr", bin_ / "tlmgr");
        log_ = root_ / "calls.log";
        db_ = root_ / "installed.txt";
        std::ofstream(db_) << "l3kernel\nlatex\n";
        if (const char* p = std::getenv("PATH")) old_path_ = p;
        set("FAKE_TLMGR_LOG", log_.string());
        set("FAKE_TLMGR_INSTALLED", db_.string());
        env_ = env_paths_from_home(home_);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        // Variables given to set are removed, not restored, so it suits names that belong to the
        // tests. PATH is changed directly by some tests and has its old value kept apart for that
        // reason.
        for (const auto& name : set_) ::unsetenv(name.c_str());
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        set_.push_back(name);
    }
    // The arguments of each recorded call.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(slurp(log_));
        std::string line;
        // Points into the last element of out. A new ARGS may move the elements, but it also sets
        // the pointer anew, so a stale one is not used. Lines outside an ARGS and END pair, such
        // as the recorded TEXMFHOME and PATH, are dropped.
        std::vector<std::string>* cur = nullptr;
        while (std::getline(in, line)) {
            if (line == "ARGS") cur = &out.emplace_back();
            else if (line == "END") cur = nullptr;
            else if (cur) cur->push_back(line);
        }
        return out;
    }

    struct Run {
        std::vector<std::pair<std::string, std::string>> lines;
        std::expected<InstallOutcome, EnvError> result;
    };
    Run install(std::vector<std::string> packages) {
        Run r{{}, InstallOutcome{}};
        const auto caller = std::this_thread::get_id();
        r.result = tlmgr_install_streaming(env_, "fake", packages, [&](std::string_view s, std::string_view l) {
            // Lines are handed over on the calling thread, so the callback may touch r without a
            // lock. The views are copied into strings because they may not outlive the callback.
            EXPECT_EQ(std::this_thread::get_id(), caller);
            r.lines.emplace_back(std::string(s), std::string(l));
        });
        return r;
    }

    fs::path root_, home_, bin_, log_, db_, old_cwd_;
    std::optional<std::string> old_path_;
    std::vector<std::string> set_;
    EnvPaths env_;
};

using Lines = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(FakeTlmgr, CommandCarriesTexmfhomeAndPath) {
    ::setenv("PATH", "/usr/bin:/bin", 1);
    auto cmd = tlmgr_command(env_, "fake", {"info"});
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, bin_ / "tlmgr");
    EXPECT_EQ(cmd->args, std::vector<std::string>{"info"});
    EXPECT_FALSE(cmd->cwd);
    ASSERT_TRUE(run_tlmgr(env_, "fake", {"info", "--list"}));
    const std::string log = slurp(log_);
    EXPECT_NE(log.find("TEXMFHOME=" + (home_ / "texmf").string() + "\n"), std::string::npos) << log;
    // The launcher's own folder goes in front of the inherited PATH, so programs beside it are
    // found first.
    EXPECT_NE(log.find("PATH=" + bin_.string() + ":/usr/bin:/bin\n"), std::string::npos) << log;

    // Without PATH in this process, the child gets none either.
    ::unsetenv("PATH");
    auto bare = tlmgr_command(env_, "fake", {"info"});
    ASSERT_TRUE(bare);
    for (const auto& [name, value] : bare->env) EXPECT_NE(name, "PATH");
}

TEST_F(FakeTlmgr, InstalledPackagesAreTrimmedAndSorted) {
    std::ofstream(db_) << "zhnumber\nctex\n\namsmath\nctex\n";
    auto names = installed_packages(env_, "fake");
    ASSERT_TRUE(names) << names.error().text();
    // The blank line is dropped, but the second ctex stays.
    EXPECT_EQ(*names, (std::vector<std::string>{"amsmath", "ctex", "ctex", "zhnumber"}));
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"info", "--list", "--only-installed", "--data", "name"}));
}

TEST_F(FakeTlmgr, FailedCapturedRunQuotesItsArguments) {
    set("FAKE_TLMGR_LIST_FAIL", "1");
    auto names = installed_packages(env_, "fake");
    ASSERT_FALSE(names);
    // The message shows the arguments as a quoted list and ends with what tlmgr wrote to stderr,
    // its line feed included.
    EXPECT_EQ(names.error().text(),
              "tlmgr command failed: tlmgr [\"info\", \"--list\", \"--only-installed\", \"--data\", \"name\"] failed: "
              "tlmgr: cannot read the package database\n");
}

TEST_F(FakeTlmgr, MissingPackagesKeepRequestOrderAndDuplicates) {
    // latex is installed and drops out, while Latex counts as missing because names are compared
    // with case.
    std::vector<std::string> req{"ctex", "latex", "ctex", "Latex"};
    auto missing = missing_packages(env_, "fake", req);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, (std::vector<std::string>{"ctex", "ctex", "Latex"}));
}

TEST_F(FakeTlmgr, EmptyRequestsNeedNoTlmgr) {
    // With the launcher gone and PATH pointing at an empty folder, tlmgr cannot be found, so
    // success shows that an empty request does without it.
    fs::remove(bin_ / "tlmgr");
    ::setenv("PATH", (root_ / "work").c_str(), 1);
    auto missing = missing_packages(env_, "fake", {});
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    auto r = install({});
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(r.result->success);
    EXPECT_TRUE(r.result->installed.empty());
    EXPECT_EQ(r.result->stdout_text, "");
    // With a request, the missing launcher is the answer.
    auto m2 = missing_packages(env_, "tinytex-basic", std::vector<std::string>{"ctex"});
    ASSERT_FALSE(m2);
    EXPECT_EQ(m2.error().text(), "TinyTeX not found: tlmgr not found for TinyTeX version 'tinytex-basic'");
}

TEST_F(FakeTlmgr, NamesThatAreNoPackageNamesStartNothing) {
    // A name starting with a dash would reach tlmgr as an option. One bad name refuses the whole
    // request, so the valid ctex beside it is not installed either.
    for (std::vector<std::string> bad : {std::vector<std::string>{"ctex", "--repository=x"},
                                         std::vector<std::string>{"-v"}, std::vector<std::string>{"a b"}}) {
        auto r = install(bad);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().kind, EnvError::Kind::TlmgrFailed);
        EXPECT_NE(r.result.error().text().find("invalid package name"), std::string::npos);
        EXPECT_TRUE(r.lines.empty());
    }
    EXPECT_TRUE(calls().empty()) << "tlmgr must not have been started";
}

TEST_F(FakeTlmgr, StreamedInstallScenarios) {
    // A line of 1 MiB arrives in pieces of 64 KiB: no line is held whole past that.
    Lines big;
    // 16 pieces of 65536 bytes make exactly 1048576, so no shorter or empty piece follows.
    for (int i = 0; i < 16; ++i) big.emplace_back("stderr", std::string(65536, 'e'));
    big.emplace_back("stdout", "install: ctex");
    big.emplace_back("stdout", "running mktexlsr ...");
    struct Case {
        std::string scenario;
        std::vector<std::string> packages;
        Lines lines;  // what the sink must see, per stream in order
        std::vector<std::string> installed;
        bool success;
    };
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    // The installed list reflects what is present after the run, not the exit code: in fail, latex
    // is reported because it was there before, and in partial, ctex is reported although the run
    // failed. Names follow the request in order and number, so latex asked for twice is listed
    // twice.
    const Case cases[] = {
        {"ok", {"ctex", "latex"},
         {{"stdout", "install: ctex"}, {"stdout", "install: latex"}, {"stdout", "running mktexlsr ..."}},
         {"ctex", "latex"}, true},
        {"bigstderr", {"ctex"}, big, {"ctex"}, true},
        {"crlf", {"ctex"},
         {{"stdout", "line one"}, {"stdout", "line two"}, {"stderr", "warn"}, {"stdout", "install: ctex"},
          {"stdout", "running mktexlsr ..."}},
         {"ctex"}, true},
        {"nolf", {"ctex"},
         {{"stdout", "first"}, {"stdout", "no line feed at the end"}},
         {"ctex"}, true},
        // Invalid UTF-8 never stops the reading: the rest of the output and the
        // exit code still arrive, and the broken bytes arrive replaced.
        {"badutf8", {"ctex"},
         {{"stdout", "before"}, {"stdout", R + R + " broken"}, {"stdout", "after"}, {"stderr", "err " + R},
          {"stdout", "install: ctex"}, {"stdout", "running mktexlsr ..."}},
         {"ctex"}, true},
        {"fail", {"ctex", "latex"}, {{"stderr", "tlmgr: package repository unreachable"}}, {"latex"}, false},
        {"partial", {"ctex", "xecjk"}, {{"stderr", "tlmgr: could not install the rest"}}, {"ctex"}, false},
        // Installing what is already there, with exit 0: installed and successful.
        {"ok", {"latex", "latex"},
         {{"stdout", "install: latex"}, {"stdout", "install: latex"}, {"stdout", "running mktexlsr ..."}},
         {"latex", "latex"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Each scenario starts from the same two packages; a ctex left by an earlier one could
        // otherwise be reported in fail.
        std::ofstream(db_) << "l3kernel\nlatex\n";
        set("FAKE_TLMGR_SCENARIO", c.scenario);
        auto r = install(c.packages);
        // A tlmgr that exits with an error still gives a result; the failure shows in success.
        ASSERT_TRUE(r.result) << r.result.error().text();
        // Lines of one stream keep their order; the interleaving of the two
        // streams is whatever the pipes delivered.
        for (const char* stream : {"stdout", "stderr"}) {
            Lines got, want;
            std::string collected;
            for (const auto& l : r.lines)
                if (l.first == stream) got.push_back(l);
            for (const auto& l : c.lines)
                if (l.first == stream) {
                    want.push_back(l);
                    // The collected text is made of the delivered pieces, each closed by one line
                    // feed: crlf loses its carriage returns, nolf gains a final line feed, and
                    // bigstderr gets one after each 64 KiB piece.
                    collected += l.second + "\n";
                }
            EXPECT_EQ(got, want) << stream;
            EXPECT_EQ(std::string(stream) == "stdout" ? r.result->stdout_text : r.result->stderr_text, collected);
        }
        EXPECT_EQ(r.result->installed, c.installed);
        EXPECT_EQ(r.result->success, c.success);
        std::vector<std::string> args{"install"};
        args.insert(args.end(), c.packages.begin(), c.packages.end());
        auto all = calls();
        // The log grows over the scenarios, so calls are counted from the end: the install, then
        // the listing. The size check keeps the index below from wrapping around.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[all.size() - 2], args);
        EXPECT_EQ(all.back()[0], "info");
    }
}

// A tlmgr that never ends holds every build waiting for it: each run ends by
// its time limit or a stop, its whole process group killed.
TEST_F(FakeTlmgr, ARunThatNeverEndsEndsByItsLimitOrAStop) {
    set("FAKE_TLMGR_SCENARIO", "hang");
    const fs::path pid = root_ / "tlmgr.pid";
    set("FAKE_TLMGR_PID", pid.string());
    auto alive = [&] {
        long n = 0;
        std::ifstream(pid) >> n;
        // Signal 0 sends nothing and merely asks whether the process exists. Without a pid file n
        // stays 0, and the guard matters because kill with 0 addresses the caller's own process
        // group and would succeed.
        return n > 0 && ::kill(static_cast<pid_t>(n), 0) == 0;
    };
    const std::vector<std::string> packages{"pgf"};
    auto limited = tlmgr_install_streaming(env_, "fake", packages, {}, {.time_limit = std::chrono::milliseconds(500), .stop = nullptr});
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error().text(), "tlmgr command failed: tlmgr [\"install\", \"pgf\"] failed: time limit of 0.5 s reached");
    EXPECT_FALSE(alive());
    // The old pid file must go, or the stopper below would take it for the second run's and stop
    // too early.
    fs::remove(pid);

    auto stop = std::make_shared<quarn::proc::StopSignal>();
    std::thread stopper([&] {
        // Waits for the fake to start, for about 60 s at most (12000 times 5 ms), and then
        // requests the stop in either case.
        for (int i = 0; i < 12000 && !fs::exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop->request_stop();
    });
    // Five minutes is well beyond the stopper's wait, so the end must come from the stop and not
    // from the limit.
    auto stopped = tlmgr_install_streaming(env_, "fake", packages, {}, {.time_limit = std::chrono::minutes(5), .stop = stop});
    // Joined before the ASSERT: returning early with a joinable thread would end the whole
    // process.
    stopper.join();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().text(), "tlmgr command failed: tlmgr [\"install\", \"pgf\"] failed: stopped");
    EXPECT_FALSE(alive());

    // Every run has a limit, also one given none.
    auto cmd = tlmgr_command(env_, "fake", {"info"});
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->time_limit, kTlmgrTimeLimit);
    EXPECT_EQ(kTlmgrTimeLimit, std::chrono::minutes(30));
}

TEST_F(FakeTlmgr, ListingFailureAfterInstallIsTheAnswer) {
    set("FAKE_TLMGR_LIST_FAIL", "1");
    // The install itself may have worked, but without the listing it cannot be told what is
    // installed, so the call fails as a whole.
    auto r = install({"ctex"});
    ASSERT_FALSE(r.result);
    EXPECT_NE(r.result.error().text().find("cannot read the package database"), std::string::npos);
}

TEST(ParseInstalledVersion, Lines) {
    struct Case {
        std::string output, name;
        std::optional<std::string> want;
    };
    // The first line that yields a version wins: either one with the exact lowercase prefix
    // cat-version:, whatever the name, or the name followed by a tab, with blanks trimmed. An
    // empty value is passed over, so the seventh case goes on to its last line and gives 3. In the
    // ninth, cat-version stands before the ctex line, so 9 wins over 2, and the carriage return is
    // trimmed off.
    const Case cases[] = {
        {"ctex\t2.5.10\n", "ctex", "2.5.10"},
        {"  ctex \t 2.5.10 \t extra\n", "ctex", "2.5.10"},
        {"ctex,2.5.10\n", "ctex", std::nullopt},
        {"cat-version: 1.2a\n", "ctex", "1.2a"},
        {"Cat-version: 1.2a\n", "ctex", std::nullopt},
        {"cat-version :1.2a\n", "ctex", std::nullopt},
        {"cat-version:   \nctex\t\t\nctex\t3\n", "ctex", "3"},
        {"CTeX\t1\n", "ctex", std::nullopt},
        {"other\t1\r\ncat-version: 9\r\nctex\t2\r\n", "ctex", "9"},
        {"", "ctex", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_installed_version(c.output, c.name), c.want) << c.output;
    }
}

