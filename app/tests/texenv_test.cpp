// The TeX environment commands through the dispatcher: TinyTeX installation
// from a generated tlnet tree on a loopback HTTP server (its TeX Live
// programs are the recording stand-ins of the tlnet fixture, its engines
// small scripts), removal, detection with Debian's real engines and with
// scripted ones, and opening the tool home with the fake xdg-open of
// tests/fixtures/fake-programs. No CTAN mirror is contacted.

#include "concurrency.hpp"
#include "commands/texenv.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_test/project_programs.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_env/paths.hpp"
#include "tlnet_fixture.hpp"

#include <quarn_test/env_scope.hpp>
#include <quarn_test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace quarn::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quarn::fixture::LoopbackHttpServer;
using ::testing::HasSubstr;

namespace {

const fs::path kFakePrograms = QUARN_FAKE_PROGRAMS;
const fs::path kStudio = QUARN_STUDIO_BIN;
constexpr const char* kPlatformBin = "bin/x86_64-linux";

using quarn::test_support::slurp;

// A file with its folders.
bool put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    return quarn::write_file_atomic(p, text).has_value();
}

// An executable shell script.
fs::path write_script(const fs::path& p, std::string_view body) {
    EXPECT_TRUE(put(p, "#!/bin/sh\n" + std::string(body)));
    fs::permissions(p, fs::perms(0755));
    return p;
}

// The tree is generated once for every test.
struct World {
    quarn::test_support::TempDir dir{"texenv-world"};
    std::string tlpdb;
    World() { tlpdb = quarn::fixture::write_tlnet_tree(dir.path() / "www/tlnet", quarn::fixture::fake_scheme_basic_tree()); }
};

World& world() {
    static World w;
    return w;
}

struct Event {
    std::string name;
    Json payload;
};

class TexenvTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = tmp.path() / "home";
        quarn_home = tmp.path() / "quarn";
        work = tmp.path() / "work";
        fs::create_directories(home);
        fs::create_directories(work);
        env.set("HOME", home.string());
        for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "QUARN_MIRROR", "FAKE_TL_TLMGR"})
            env.set(v, std::nullopt);
        env.set("QUARN_HOME", quarn_home.string());
        env.set("PATH", std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        // A working folder of the test's own (no program is ever taken from it).
        old_cwd = fs::current_path();
        fs::current_path(work);
        server = std::make_unique<LoopbackHttpServer>(world().dir.path() / "www");
        env.set("TINYTEX_REPO", server->origin() + "/tlnet");
        auto& s = commands::texenv_settings(app);
        saved = s;
        s.install_options = [this] {
            kelvath::install::InstallOptions o;
            o.retry.sleep = [](std::chrono::seconds) {};
            o.temp_root = tmp.path() / "tmp";
            o.repository.table = std::vector<kelvath::mirror::Mirror>{};
            o.output.log = [](std::string_view) {};
            o.output.child_output = [](quarn::proc::Stream, std::string_view) {};
            o.keyring = quarn::fixture::test_signing_key().keyring();
            return o;
        };
        for (const char* name : {"env:install:progress", "env:install:warning", "env:install:done"}) {
            app.events().listen(name, [this](std::string_view event, const std::string& payload) {
                std::lock_guard lock(mutex);
                texts.push_back(std::string(event) + " " + payload);
                events.push_back({std::string(event), Json::parse(payload)});
            });
        }
    }
    void TearDown() override {
        commands::texenv_settings(app) = saved;
        fs::current_path(old_cwd);
    }

    std::future<CommandResult> start(const std::string& name, Json args = Json::object()) {
        return quarn::test_support::invoke_async(app, name, std::move(args));
    }
    CommandResult call(const std::string& name, Json args = Json::object()) {
        return quarn::test_support::invoke_and_wait(app, name, std::move(args), 120s);
    }
    std::vector<std::string> event_texts() {
        std::lock_guard lock(mutex);
        return texts;
    }
    void clear_events() {
        std::lock_guard lock(mutex);
        texts.clear();
        events.clear();
    }
    fs::path install_dir(const char* folder = "tinytex-basic") const { return quarn_home / "tinytex" / folder; }

    quarn::test_support::TempDir tmp{"texenv"};
    fs::path home, quarn_home, work, old_cwd;
    quarn::test_support::EnvScope env;
    std::unique_ptr<LoopbackHttpServer> server;
    commands::TexenvSettings saved;
    App app;
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<Event> events;
};

// The warning event of a repository reached over plain HTTP.
std::string http_warning(const std::string& repo) {
    return R"(env:install:warning {"message":"the repository )" + repo +
           R"( is reached over plain HTTP; its database is trusted only through TeX Live's signature"})";
}

// The events of a whole installation of scheme-basic from the tree.
std::vector<std::string> full_install_events(const std::string& repo, const fs::path& dir) {
    std::vector<std::string> e{
        R"(env:install:progress {"mirror":")" + repo + R"(","phase":"probing"})",
        http_warning(repo),
        R"(env:install:progress {"phase":"installing","scheme":"scheme-basic","total":9})",
    };
    for (int i = 1; i <= 7; ++i)
        e.push_back(R"(env:install:progress {"index":)" + std::to_string(i) + R"(,"phase":"installing","total":9})");
    e.push_back(R"(env:install:progress {"phase":"finalizing"})");
    e.push_back(R"(env:install:done {"installDir":")" + dir.string() + R"(","success":true})");
    return e;
}

TEST_F(TexenvTest, InvalidBundlesAreRefusedBeforeAnythingHappens) {
    for (const char* bundle : {"3", "", "basic", " 1"}) {
        for (const char* command : {"install_tinytex", "uninstall_tinytex"}) {
            auto r = call(command, {{"bundle", bundle}});
            ASSERT_FALSE(r.has_value()) << command << " " << bundle;
            EXPECT_EQ(r.error(), std::string("invalid TinyTeX bundle: '") + bundle + "' (use 0, 1, or 2)");
        }
    }
    EXPECT_TRUE(event_texts().empty());
    EXPECT_FALSE((tinytex_job_gate(app).available() == 0));
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_FALSE(fs::exists(quarn_home));
}

TEST_F(TexenvTest, InstallDetectAndUninstall) {
    const fs::path dir = install_dir();
    // A folder left by an installation that failed while finalising: it has a
    // LICENSE but no marker, and is installed over.
    ASSERT_TRUE(put(dir / "LICENSE", "left over\n"));

    auto r = call("install_tinytex", {{"bundle", "1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(event_texts(), full_install_events(server->origin() + "/tlnet", dir));
    EXPECT_TRUE(fs::is_regular_file(dir / ".tinytex"));
    const std::string calls = slurp(dir / "fake-tl-calls.log");
    EXPECT_THAT(calls, HasSubstr("tlmgr path add | cwd="));
    EXPECT_FALSE((tinytex_job_gate(app).available() == 0));

    // The engines of the install are found in the tool home.
    env.set("PATH", "/usr/bin:/bin");
    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    const std::string bin = (dir / kPlatformBin).string();
    EXPECT_EQ(d->at("engines")[0].dump(), R"({"name":"xelatex","path":")" + bin +
                                              R"j(/xelatex","source":"tinytex","version":"XeTeX 3.141592653-2.6-0.999996 (TinyTeX stand-in)"})j");
    EXPECT_EQ(d->at("engines")[1].dump(), R"({"name":"pdflatex","path":")" + bin +
                                              R"j(/pdflatex","source":"tinytex","version":"pdfTeX 3.141592653-2.6-1.40.26 (TinyTeX stand-in)"})j");
    EXPECT_EQ(d->at("tinytexInstalled"), true);
    EXPECT_EQ(d->at("tinytexVersions"), Json::array({"tinytex-basic"}));
    EXPECT_EQ(d->at("tlmgrPath"), bin + "/tlmgr");

    // Installed already: one done event, nothing fetched, tlmgr not run.
    clear_events();
    const auto requests = server->requests().size();
    r = call("install_tinytex", {{"bundle", "tinytex-1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(event_texts(),
              std::vector<std::string>{R"(env:install:done {"installDir":")" + dir.string() + R"(","success":true})"});
    EXPECT_EQ(server->requests().size(), requests);
    EXPECT_EQ(slurp(dir / "fake-tl-calls.log"), calls);

    clear_events();
    r = call("uninstall_tinytex", {{"bundle", "1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(quarn_home / "tinytex"));
    EXPECT_TRUE(event_texts().empty());
    // Nothing left to remove is no failure.
    r = call("uninstall_tinytex", {{"bundle", "1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
}

TEST_F(TexenvTest, OneInstallationAtATime) {
    // The first installation waits for its database; meanwhile every other
    // installation and every removal is refused at once.
    LoopbackHttpServer::Reply slow;
    slow.body = world().tlpdb;
    slow.delay = 700ms;
    server->route("/tlnet/tlpkg/texlive.tlpdb", slow, 1);
    ASSERT_TRUE(put(install_dir("tinytex-infraonly") / ".tinytex", ""));

    auto first = start("install_tinytex", {{"bundle", "1"}});
    for (int i = 0; i < 12000 && !(tinytex_job_gate(app).available() == 0); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE((tinytex_job_gate(app).available() == 0));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto [command, bundle] : {std::pair{"install_tinytex", "0"}, std::pair{"install_tinytex", "1"},
                                   std::pair{"uninstall_tinytex", "0"}, std::pair{"uninstall_tinytex", "1"}}) {
        auto r = call(command, {{"bundle", bundle}});
        ASSERT_FALSE(r.has_value()) << command << " " << bundle;
        EXPECT_EQ(r.error(), "已有安装任务正在进行");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(first.wait_for(120s), std::future_status::ready);
    auto r = first.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    // The refused calls left the running installation's events alone.
    EXPECT_EQ(event_texts(), full_install_events(server->origin() + "/tlnet", install_dir()));
    EXPECT_TRUE(fs::exists(install_dir("tinytex-infraonly") / ".tinytex"));
    // Once it has answered, the next call is taken.
    r = call("uninstall_tinytex", {{"bundle", "0"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(fs::exists(install_dir("tinytex-infraonly")));
}

TEST_F(TexenvTest, AFailedInstallationIsReportedTwice) {
    env.set("TINYTEX_REPO", "http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port()) + "/tlnet");
    auto r = call("install_tinytex", {{"bundle", "2"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), ::testing::StartsWith("下载 TeX Live 的包失败。请检查网络连接后重试（也可以用环境变量 "
                                                 "QUARN_MIRROR 指定其他 CTAN 镜像）。详情: http error: "));
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "env:install:progress");
    EXPECT_EQ(events[0].payload.at("phase"), "probing");
    EXPECT_EQ(events[1].name, "env:install:warning");
    EXPECT_EQ(events[2].name, "env:install:done");
    EXPECT_EQ(events[2].payload.dump(), Json({{"error", r.error()}, {"success", false}}).dump());
    EXPECT_FALSE(fs::exists(install_dir() / ".tinytex"));
    EXPECT_FALSE((tinytex_job_gate(app).available() == 0));
}

// An installation that fails after the engines' packages leaves engines
// without their formats: none of them is used, and the page may remove the
// folder, which the started marker shows to be an installation of ours.
TEST_F(TexenvTest, AHalfInstalledTinytexLendsNothingAndCanBeRemoved) {
    LoopbackHttpServer::Reply missing;
    missing.status = 404;
    server->route("/tlnet/archive/xetex.tar.xz", missing);
    auto r = call("install_tinytex", {{"bundle", "1"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("package xetex: HTTP 404"));
    const fs::path dir = install_dir();
    ASSERT_TRUE(fs::is_regular_file(dir / kPlatformBin / "pdflatex"));
    EXPECT_FALSE(fs::exists(dir / ".tinytex"));

    env.set("PATH", "/usr/bin:/bin");
    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    for (const auto& e : d->at("engines")) EXPECT_NE(e.at("source"), "tinytex") << e.dump();
    EXPECT_EQ(d->at("tinytexInstalled"), false);
    EXPECT_EQ(d->at("tinytexUnfinished"), Json::array({"tinytex-basic"}));

    r = call("uninstall_tinytex", {{"bundle", "1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(fs::exists(dir));
    d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->at("tinytexUnfinished"), Json::array());
}

TEST_F(TexenvTest, TheHomeCannotBeDetermined) {
    env.set("QUARN_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    app.set_user_dirs_inputs({.passwd_home = fs::path()});
    for (auto [command, args] : {std::pair{"install_tinytex", Json{{"bundle", "1"}}},
                                 std::pair{"uninstall_tinytex", Json{{"bundle", "1"}}},
                                 std::pair{"detect_tex_environment", Json::object()},
                                 std::pair{"open_quarn_home", Json::object()}}) {
        auto r = call(command, args);
        ASSERT_FALSE(r.has_value()) << command;
        EXPECT_EQ(r.error(), "IO error: cannot determine project dirs") << command;
    }
    EXPECT_EQ(event_texts(),
              std::vector<std::string>{
                  R"(env:install:done {"error":"IO error: cannot determine project dirs","success":false})"});
}

// Installed means the ".tinytex" marker. Every other folder under the
// TinyTeX root is unfinished: detection lists it only as such, lends none of
// its engines, and removal deletes it without running any of its programs;
// a finished installation's own tlmgr takes its links off PATH first.
TEST_F(TexenvTest, TheFourShapesOfATinytexFolderInDetectionAndRemoval) {
    const fs::path calls = tmp.path() / "calls";
    const fs::path outside = tmp.path() / "outside.txt";
    ASSERT_TRUE(put(outside, "keep\n"));
    env.set("PATH", "/usr/bin:/bin");
    struct Shape {
        const char* folder;
        const char* bundle;
        std::vector<const char*> files;
        bool finished;
    };
    const Shape shapes[] = {
        {"tinytex-basic", "1", {".tinytex-installing"}, false},
        {"tinytex-basic", "1", {".tinytex-installing", "tlpkg/texlive.tlpdb", "LICENSE"}, false},
        {"tinytex-full", "2", {"tlpkg/texlive.tlpdb"}, false},
        {"tinytex-basic", "1", {".tinytex", "tlpkg/texlive.tlpdb"}, true},
    };
    for (const auto& shape : shapes) {
        const fs::path dir = install_dir(shape.folder);
        for (const char* f : shape.files) ASSERT_TRUE(put(dir / f, ""));
        for (const char* program : {"pdflatex", "tlmgr"})
            write_script(dir / kPlatformBin / program,
                         std::string("echo \"") + program + " $*\" >> '" + calls.string() + "'\necho '" + program +
                             " of " + shape.folder + "'\n");
        fs::create_symlink(outside, dir / "link-out");
        const std::string what = std::string(shape.folder) + " " + shape.files.front();

        auto d = call("detect_tex_environment");
        ASSERT_TRUE(d.has_value()) << what << ": " << d.error();
        EXPECT_EQ(d->at("tinytexInstalled"), shape.finished) << what;
        EXPECT_EQ(d->at("tinytexVersions"), shape.finished ? Json::array({shape.folder}) : Json::array()) << what;
        EXPECT_EQ(d->at("tinytexUnfinished"), shape.finished ? Json::array() : Json::array({shape.folder})) << what;
        bool lends = false;
        for (const auto& e : d->at("engines")) lends |= e.at("source") == "tinytex";
        EXPECT_EQ(lends, shape.finished) << what << ": " << d->dump();
        EXPECT_EQ(d->at("tlmgrPath"),
                  shape.finished ? Json((dir / kPlatformBin / "tlmgr").string()) : Json(nullptr)) << what;
        // Only a finished installation's engine was asked for its version.
        EXPECT_EQ(fs::exists(calls), shape.finished) << what;
        fs::remove(calls);

        auto r = call("uninstall_tinytex", {{"bundle", shape.bundle}});
        ASSERT_TRUE(r.has_value()) << what << ": " << r.error();
        EXPECT_FALSE(fs::exists(dir)) << what;
        EXPECT_EQ(fs::exists(calls) ? slurp(calls) : "", shape.finished ? "tlmgr path remove\n" : "") << what;
        EXPECT_EQ(slurp(outside), "keep\n");
        fs::remove(calls);
    }
}

// Any unfinished folder under the TinyTeX root can be removed by its name;
// a finished installation, a name that is no folder name, or one that is
// not a folder is refused, and nothing runs.
TEST_F(TexenvTest, AnUnfinishedFolderIsRemovedByItsName) {
    const fs::path root = quarn_home / "tinytex";
    const fs::path calls = tmp.path() / "calls";
    ASSERT_TRUE(put(root / "tinytex-2019/tlpkg/texlive.tlpdb", ""));
    write_script(root / "tinytex-2019" / kPlatformBin / "tlmgr", "echo ran >> '" + calls.string() + "'\n");
    ASSERT_TRUE(put(root / "tinytex-basic/.tinytex", ""));
    ASSERT_TRUE(put(root / "a-file", ""));
    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->at("tinytexUnfinished"), Json::array({"tinytex-2019"}));

    for (const char* bad : {"..", "a/b", ""}) {
        auto r = call("uninstall_tinytex", {{"bundle", "1"}, {"folder", bad}});
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_THAT(r.error(), HasSubstr("无效的安装文件夹名")) << bad;
    }
    auto r = call("uninstall_tinytex", {{"bundle", "1"}, {"folder", "tinytex-basic"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("是已完成的 TinyTeX 安装"));
    r = call("uninstall_tinytex", {{"bundle", "1"}, {"folder", "a-file"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("not a folder"));
    EXPECT_TRUE(fs::exists(root / "tinytex-basic/.tinytex"));
    EXPECT_TRUE(fs::exists(root / "a-file"));

    r = call("uninstall_tinytex", {{"bundle", "1"}, {"folder", "tinytex-2019"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(fs::exists(root / "tinytex-2019"));
    EXPECT_FALSE(fs::exists(calls));
    // A finished installation's tlmgr that fails, or none at all: the folder still goes.
    for (const char* tlmgr : {"echo 'tlmgr: broken' >&2; exit 1\n", ""}) {
        ASSERT_TRUE(put(install_dir("tinytex-full") / ".tinytex", ""));
        if (*tlmgr) write_script(install_dir("tinytex-full") / kPlatformBin / "tlmgr", tlmgr);
        r = call("uninstall_tinytex", {{"bundle", "2"}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_FALSE(fs::exists(install_dir("tinytex-full")));
    }
}

// ---- detection -----------------------------------------------------------------------

TEST_F(TexenvTest, DetectNothing) {
    const fs::path empty = tmp.path() / "empty-bin";
    fs::create_directories(empty);
    env.set("PATH", empty.string());
    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->dump(), R"({"engines":[],"tinytexInstalled":false,"tinytexVersions":[],"quarnHome":")" +
                             quarn_home.string() + R"(","tlmgrPath":null,"tinytexUnfinished":[]})");
    env.set("PATH", std::nullopt);
    d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->at("engines"), Json::array());
}

TEST_F(TexenvTest, DetectDebianEngines) {
    env.set("PATH", "/usr/bin:/bin");
    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    const auto& engines = d->at("engines");
    ASSERT_EQ(engines.size(), 3u) << d->dump();
    const std::pair<const char*, const char*> want[] = {
        {"xelatex", "XeTeX 3."}, {"pdflatex", "pdfTeX 3."}, {"lualatex", "This is LuaHBTeX, Version 1."}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(engines[i].at("name"), want[i].first);
        EXPECT_EQ(engines[i].at("path"), std::string("/usr/bin/") + want[i].first);
        EXPECT_EQ(engines[i].at("source"), "system-path");
        ASSERT_TRUE(engines[i].at("version").is_string()) << engines[i].dump();
        EXPECT_THAT(engines[i].at("version").get<std::string>(), ::testing::StartsWith(want[i].second));
    }
}

TEST_F(TexenvTest, DetectOwnEnvironmentFirstAndOnce) {
    const fs::path root = quarn_home / "tinytex";
    // tinytex-basic (marker) has pdflatex and xelatex; its folder is also on PATH.
    ASSERT_TRUE(put(root / "tinytex-basic/.tinytex", ""));
    write_script(root / "tinytex-basic" / kPlatformBin / "pdflatex", "exit 0\n");  // prints nothing
    write_script(root / "tinytex-basic" / kPlatformBin / "xelatex", "printf '  XeTeX of tinytex-basic \\r\\nsecond\\n'\n");
    // Folders without the finished marker lend nothing and are listed as
    // unfinished: one with a LICENSE and the only tlmgr, one without any
    // sign, one an installation left while it ran.
    ASSERT_TRUE(put(root / "tinytex-full/LICENSE", ""));
    write_script(root / "tinytex-full" / kPlatformBin / "tlmgr", "exit 0\n");
    write_script(root / "zz-loose" / kPlatformBin / "lualatex", "printf 'LuaTeX loose\\377 build\\n'\n");
    ASSERT_TRUE(put(root / "tinytex-infraonly/.tinytex-installing", ""));
    write_script(root / "tinytex-infraonly" / kPlatformBin / "lualatex", "echo 'LuaTeX half installed'\n");
    env.set("PATH", (root / "tinytex-basic" / kPlatformBin).string() + ":/usr/bin:/bin");

    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    const std::string basic_bin = (root / "tinytex-basic" / kPlatformBin).string();
    std::vector<std::string> got;
    for (const auto& e : d->at("engines")) got.push_back(e.dump());
    EXPECT_EQ(got.size(), 3u) << d->dump();
    if (got.size() == 3u) {
        EXPECT_EQ(got[0], R"({"name":"xelatex","path":")" + basic_bin + R"(/xelatex","source":"tinytex","version":"XeTeX of tinytex-basic"})");
        EXPECT_EQ(got[1], R"({"name":"pdflatex","path":")" + basic_bin + R"(/pdflatex","source":"tinytex","version":null})");
        // PATH: xelatex and pdflatex were reported already; lualatex comes from /usr/bin.
        EXPECT_THAT(got[2], HasSubstr(R"("name":"lualatex","path":"/usr/bin/lualatex","source":"system-path")"));
    }
    EXPECT_EQ(d->at("tinytexInstalled"), true);
    EXPECT_EQ(d->at("tinytexVersions"), Json::array({"tinytex-basic"}));
    EXPECT_EQ(d->at("tlmgrPath"), nullptr);
    EXPECT_EQ(d->at("tinytexUnfinished"), Json::array({"tinytex-full", "tinytex-infraonly", "zz-loose"}));
}

// Started inside a project from elsewhere, with relative PATH elements and a
// relative tool home: detection reports and runs only the system's engines.
TEST_F(TexenvTest, DetectionRunsNoProgramOfTheWorkingFolder) {
    const fs::path marker = tmp.path() / "project-programs-ran";
    quarn::test_support::plant_project_programs(work, quarn::test_support::kTexProgramNames, marker);
    // A relative tool home names a folder of the working folder too.
    ASSERT_TRUE(put(work / "home/tinytex/tinytex-basic/.tinytex", ""));
    quarn::test_support::plant_project_programs(work / "home/tinytex/tinytex-basic/bin/x86_64-linux",
                                                quarn::test_support::kTexProgramNames, marker);
    env.set("QUARN_HOME", "home");
    env.set("PATH", quarn::test_support::relative_path_elements("/usr/bin:/bin"));
    auto d = call("detect_tex_environment");
    ASSERT_TRUE(d.has_value()) << d.error();
    for (const auto& e : d->at("engines")) {
        EXPECT_EQ(e.at("source"), "system-path") << e.dump();
        EXPECT_TRUE(e.at("path").get<std::string>().starts_with("/usr/bin/")) << e.dump();
    }
    EXPECT_FALSE(fs::exists(marker)) << (fs::exists(marker) ? slurp(marker) : "");
}

TEST_F(TexenvTest, HangingEnginesGiveNullWithinTheLimit) {
    commands::texenv_settings(app).version_probe_limit = 400ms;
    // Both hang (one through a child that keeps the pipe); the probes run side
    // by side, and the command runs off the dispatching thread.
    const fs::path install = install_dir();
    ASSERT_TRUE(put(install / ".tinytex", ""));
    write_script(install / kPlatformBin / "xelatex", "exec sleep 30\n");
    write_script(install / kPlatformBin / "pdflatex", "sleep 30 &\nwait\n");
    write_script(install / kPlatformBin / "lualatex", "echo 'LuaHBTeX quick'\n");
    env.set("PATH", std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    auto f = start("detect_tex_environment");
    // On the dispatching thread the call could not return before the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 350ms);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - t0;
    auto d = f.get();
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1500ms);
    ASSERT_EQ(d->at("engines").size(), 3u);
    EXPECT_EQ(d->at("engines")[0].at("version"), nullptr);
    EXPECT_EQ(d->at("engines")[1].at("version"), nullptr);
    EXPECT_EQ(d->at("engines")[2].at("version"), "LuaHBTeX quick");
    EXPECT_EQ(commands::TexenvSettings{}.version_probe_limit, 3000ms);
}

TEST_F(TexenvTest, EngineVersionLines) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"printf 'One 1.0\\nTwo\\n'", "One 1.0"},
        {"printf '\\t One \\r\\n'", "One"},
        {"printf 'no line feed'", "no line feed"},
        {"printf '\\nsecond'", std::nullopt},
        {"printf '   \\n'", std::nullopt},
        {"echo 'on stderr' >&2", std::nullopt},
        {"echo 'fails but prints'; exit 3", "fails but prints"},
    };
    int n = 0;
    for (const auto& [body, want] : cases) {
        const fs::path exe = write_script(tmp.path() / ("engine" + std::to_string(n++)), body + "\n");
        EXPECT_EQ(commands::engine_version(exe, 3s), want) << body;
    }
    EXPECT_EQ(commands::engine_version(tmp.path() / "absent", 3s), std::nullopt);
}

// ---- opening the tool home -----------------------------------------------------------

TEST_F(TexenvTest, OpenQuarnHome) {
    const fs::path log = tmp.path() / "xdg-open.log";
    env.set("FAKE_XDG_OPEN_LOG", log.string());
    env.set("PATH", kFakePrograms.string() + ":/usr/bin:/bin");
    auto wait_for_log = [&] {
        for (int i = 0; i < 6000 && !fs::exists(log); ++i) std::this_thread::sleep_for(10ms);
        std::string text = slurp(log);
        fs::remove(log);
        return text;
    };
    // The home need not exist; the handler gets it as its one argument.
    auto r = call("open_quarn_home");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(wait_for_log(), "ARG " + quarn_home.string() + "\nEND\n");
    EXPECT_FALSE(fs::exists(quarn_home));

    // A home that reads like an option reaches the handler as a path.
    env.set("QUARN_HOME", "-n");
    r = call("open_quarn_home");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(wait_for_log(), "ARG ./-n\nEND\n");

    // No handler: the system's error text.
    env.set("PATH", (tmp.path() / "nothing").string());
    r = call("open_quarn_home");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// ---- the program itself --------------------------------------------------------------

struct InvokeRun {
    int code = -1;
    std::string out;
    std::vector<Json> events;  // the JSON lines of standard error that are events
};

// Runs the program with this process's environment, with its test hooks
// when asked.
InvokeRun invoke(const std::string& name, const std::string& args, bool test_hooks = false) {
    quarn::proc::Command c;
    c.program = kStudio;
    c.args = {"--invoke", name, args};
    if (test_hooks) c.args.insert(c.args.begin(), "--test-hooks");
    c.time_limit = 120s;
    auto r = quarn::proc::run_captured(c);
    InvokeRun run;
    if (!r) {
        ADD_FAILURE() << r.error().message;
        return run;
    }
    run.code = r->status.code.value_or(-1);
    run.out = r->out;
    std::istringstream err(r->err);
    for (std::string line; std::getline(err, line);) {
        if (!line.starts_with(R"({"event":)")) continue;  // progress lines and log records
        run.events.push_back(Json::parse(line));
    }
    return run;
}

TEST_F(TexenvTest, InstallThroughTheProgram) {
    // The child finds everything through its environment, as a user's would.
    env.set("TMPDIR", (tmp.path() / "tmp").string());
    fs::create_directories(tmp.path() / "tmp");
    env.set("XDG_STATE_HOME", (tmp.path() / "state").string());
    // A gpgv that finds every signature good, first on PATH: never run.
    const fs::path planted = tmp.path() / "planted";
    quarn::fixture::plant_accepting_gpgv(planted, planted / "ran");
    env.set("PATH", planted.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    // The program trusts TeX Live's key alone, with or without the tests'
    // keyring in its environment: that is read only with the test hooks. The
    // test mirror's signature is refused before anything is unpacked.
    for (const bool keyring : {false, true}) {
        SCOPED_TRACE(keyring ? "the tests' keyring without the test hooks" : "no keyring");
        env.set("QUARN_TEST_TLNET_KEYRING",
                keyring ? std::optional(quarn::fixture::test_signing_key().keyring().string()) : std::nullopt);
        auto refused = invoke("install_tinytex", R"({"bundle":"1"})");
        EXPECT_NE(refused.code, 0);
        ASSERT_FALSE(refused.events.empty());
        EXPECT_EQ(refused.events.back().at("payload").dump(),
                  R"({"error":"下载的包没有通过校验，安装已停止，什么也没有解压（镜像可能不完整或被改动）。请稍后重试或换一个镜像。详情: signature check failed: not signed by a trusted key","success":false})");
        EXPECT_FALSE(fs::exists(install_dir() / "texmf-dist/tex"));
    }
    EXPECT_FALSE(fs::exists(planted / "ran"));

    auto run = invoke("install_tinytex", R"({"bundle":"1"})", /*test_hooks=*/true);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "null\n");
    std::vector<std::string> got;
    for (const auto& e : run.events) got.push_back(e.at("event").get<std::string>() + " " + e.at("payload").dump());
    EXPECT_EQ(got, full_install_events(server->origin() + "/tlnet", install_dir()));

    run = invoke("detect_tex_environment", "{}");
    ASSERT_EQ(run.code, 0) << run.out;
    const Json d = Json::parse(run.out);
    const std::string bin = (install_dir() / kPlatformBin).string();
    ASSERT_GE(d.at("engines").size(), 2u) << run.out;
    EXPECT_EQ(d.at("engines")[0].at("path"), bin + "/xelatex");
    EXPECT_EQ(d.at("engines")[0].at("source"), "tinytex");
    EXPECT_EQ(d.at("engines")[1].at("path"), bin + "/pdflatex");
    EXPECT_EQ(d.at("engines")[1].at("source"), "tinytex");

    // Installed: one done event.
    run = invoke("install_tinytex", R"({"bundle":"1"})");
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].at("event"), "env:install:done");

    run = invoke("uninstall_tinytex", R"({"bundle":"1"})");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "null\n");
    EXPECT_FALSE(fs::exists(install_dir()));
}

}  // namespace
