/*
 * Checks application start-up without a real window system. A fake shell records each registration
 * as a text step, keeps the hooks it is handed and calls the setup hook from run(), so run_app
 * goes through its whole sequence in-process. Other tests call the page-load, window-event and
 * setup functions directly and look at the fake window, the emitted events or the log records. The
 * fixture gives each test a fresh working folder, tool home and log sink, which are process-wide
 * settings and so have to be undone afterwards.
 */
#include "quarn_app/shell.hpp"
#include "quarn_common/log.hpp"
#include "quarn_env/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace quarn::app;
namespace fs = std::filesystem;

namespace {

struct FakeWindow final : Window {
    std::string name = "main";
    int shows = 0;
    // Stays empty until set_icon is called, which is how a test tells the default icon from a
    // chosen one.
    std::optional<RgbaImage> icon;
    std::string label() const override { return name; }
    bool show() override {
        ++shows;
        return true;
    }
    bool set_icon(const RgbaImage& i) override {
        icon = i;
        return true;
    }
};

// Records what start-up asks of the shell; its "event loop" plays a short script.
struct FakeShell final : Shell {
    std::vector<std::string> steps;
    std::function<bool(Call)> invoke;
    std::function<void()> setup;
    std::function<void(Window&, WindowEvent&)> window_hook;
    std::function<void(Window&, PageLoadEvent)> page_hook;
    std::optional<AppConfiguration> built;
    FakeWindow main_window;
    // When left empty, run() returns right after the setup hook.
    std::function<void(FakeShell&)> loop;

    void register_plugin(Plugin p) override {
        // Indexed by the numeric value of Plugin, so the order here must match the enumerators and
        // a new plugin needs a name added.
        static const char* names[] = {"log", "opener", "dialog", "fs"};
        steps.push_back(std::string("plugin:") + names[static_cast<int>(p)]);
    }
    void set_invoke_handler(std::function<bool(Call)> h) override {
        steps.push_back("invoke");
        invoke = std::move(h);
    }
    void set_setup_hook(std::function<void()> h) override {
        steps.push_back("setup");
        setup = std::move(h);
    }
    void set_window_event_hook(std::function<void(Window&, WindowEvent&)> h) override {
        steps.push_back("window-event");
        window_hook = std::move(h);
    }
    void set_page_load_hook(std::function<void(Window&, PageLoadEvent)> h) override {
        steps.push_back("page-load");
        page_hook = std::move(h);
    }
    std::expected<void, std::string> build(const AppConfiguration& c) override {
        steps.push_back("build");
        built = c;
        return {};
    }
    void run() override {
        steps.push_back("run");
        // The setup hook must have been set by now, since calling an empty std::function throws.
        // It adds no step, so "run" stays the last one.
        setup();
        if (loop) loop(*this);
    }
    Window* window(std::string_view label) override { return label == "main" ? &main_window : nullptr; }
    std::optional<RgbaImage> decode_image(const fs::path& p) override {
        // A stand-in decoder: accepts files that begin with the PNG signature.
        std::ifstream in(p, std::ios::binary);
        // Zero-filled, so a missing or short file compares unequal to the signature and is turned
        // down like any other non-image.
        char sig[8] = {};
        in.read(sig, 8);
        if (std::string(sig, 8) != "\x89PNG\r\n\x1a\n") return std::nullopt;
        RgbaImage img;
        img.width = 1;
        img.height = 1;
        // The first pixel byte carries the length of the path, which lets a test tell which
        // candidate was decoded. It holds only lengths up to 255, so the paths must stay short.
        img.pixels = {static_cast<std::uint8_t>(p.string().size()), 0, 0, 255};
        return img;
    }
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder;
        // the removal below clears what an earlier test or run left.
        dir = fs::temp_directory_path() / ("quarn-startup-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        old_cwd = fs::current_path();
        fs::current_path(dir);
        ::setenv("QUARN_HOME", (dir / "home").c_str(), 1);
        // The sinks are global. The one added next captures this fixture, so TearDown has to clear
        // it before the fixture is destroyed.
        quarn::log::clear_sinks();
        quarn::log::add_sink(std::make_shared<quarn::log::CallbackSink>(
            [this](const std::string& m, int level) { records.emplace_back(m, level); }));
    }
    void TearDown() override {
        quarn::log::clear_sinks();
        // Step out of the temporary folder before deleting it, so the process is not left in a
        // removed working directory.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
        ::unsetenv("QUARN_HOME");
    }
    fs::path dir, old_cwd;
    std::vector<std::pair<std::string, int>> records;
};

TEST_F(StartupTest, RegistersInOrderAndRunsTheLoop) {
    App app;
    FakeShell shell;
    run_app(app, shell);
    EXPECT_EQ(shell.steps, (std::vector<std::string>{"plugin:log", "plugin:opener", "plugin:dialog", "plugin:fs",
                                                     "invoke", "setup", "window-event", "page-load", "build", "run"}));
    ASSERT_TRUE(shell.built);
    EXPECT_EQ(shell.built->product_name, "Quarn");
    EXPECT_EQ(shell.built->version, kVersion);
    const PackageInfo& package = shell.built->package;
    EXPECT_EQ(package.name, "Quarn");
    EXPECT_EQ(package.version, kVersion);
    EXPECT_EQ(package.package_name, "quarn-studio");
    EXPECT_EQ(package.description, "quarn-studio - quarn project editor & configurator");
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(version_text(package),
              "quarn-studio " + std::string(kVersion) + "\nquarn-studio - quarn project editor & configurator\nAuthors: you\n");
    ASSERT_EQ(shell.built->windows.size(), 1u);
    const auto& w = shell.built->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1400u);
    EXPECT_EQ(w.height, 918u);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.center);
    EXPECT_NE(app.state<DiffStreamState>(), nullptr);
    auto fonts = app.state<FontManagerState>();
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->base_dir, dir / "home");
    // The invoke handler is the dispatcher.
    Call unknown;
    unknown.name = "no_such_command";
    EXPECT_FALSE(shell.invoke(std::move(unknown)));
}

TEST_F(StartupTest, WindowShowsOnlyWhenMainFinishesLoading) {
    FakeWindow main_window, other;
    other.name = "other";
    on_main_page_load(main_window, PageLoadEvent::Started);
    on_main_page_load(other, PageLoadEvent::Finished);
    EXPECT_EQ(main_window.shows + other.shows, 0);
    EXPECT_TRUE(records.empty());
    on_main_page_load(main_window, PageLoadEvent::Finished);
    // Each finished load shows the window and logs again, hence two shows and two records.
    on_main_page_load(main_window, PageLoadEvent::Finished);  // a reload
    EXPECT_EQ(main_window.shows, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::pair<std::string, int>{"main webview finished loading", 3}));
}

TEST_F(StartupTest, CloseRequestsArePreventedAndBecomeEvents) {
    App app;
    FakeWindow w;
    std::vector<std::string> payloads;
    app.events().listen("close-requested", [&](std::string_view, const std::string& p) { payloads.push_back(p); });
    for (int i = 0; i < 2; ++i) {
        // A fresh event each round, so the second close has to be prevented on its own account.
        WindowEvent e{WindowEventKind::CloseRequested};
        handle_window_event(app, w, e);
        EXPECT_TRUE(e.close_prevented);
    }
    for (auto kind : {WindowEventKind::Moved, WindowEventKind::Resized, WindowEventKind::Destroyed,
                      WindowEventKind::FileDrop}) {
        WindowEvent e{kind};
        handle_window_event(app, w, e);
        EXPECT_FALSE(e.close_prevented);
    }
    // Exactly two payloads also proves that the four other event kinds emitted nothing under this
    // name.
    EXPECT_EQ(payloads, (std::vector<std::string>{"null", "null"}));
}

void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the next read. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST_F(StartupTest, IconComesFromTheFirstReadableCandidate) {
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    {
        FakeShell shell;  // neither file: default icon
        setup_app(shell);
        EXPECT_FALSE(shell.main_window.icon);
    }
    // This candidate exists but does not decode, so the search must go on to icons/icon.png.
    write(dir / "host" / "icons" / "icon.png", "not an image");
    write(dir / "icons" / "icon.png", png);
    {
        FakeShell shell;
        setup_app(shell);
        ASSERT_TRUE(shell.main_window.icon);
        // The length is 14 for "icons/icon.png" against 19 for "host/icons/icon.png", which also
        // shows that the path was passed relative to the working folder.
        EXPECT_EQ(shell.main_window.icon->pixels[0], std::string("icons/icon.png").size());
    }
    // With both files decodable, the one under host wins.
    write(dir / "host" / "icons" / "icon.png", png);
    {
        FakeShell shell;
        setup_app(shell);
        ASSERT_TRUE(shell.main_window.icon);
        EXPECT_EQ(shell.main_window.icon->pixels[0], std::string("host/icons/icon.png").size());
    }
}

TEST_F(StartupTest, FontStateFailureIsAWarningOnly) {
    ::unsetenv("QUARN_HOME");
    const char* old_home = std::getenv("HOME");
    // Copied because the pointer from getenv may not survive the change to the environment.
    std::string saved = old_home ? old_home : "";
    ::unsetenv("HOME");
    App app;
    // An empty passwd home removes the remaining source once QUARN_HOME and HOME are unset.
    app.set_user_dirs_inputs({.passwd_home = fs::path()});
    FakeShell shell;
    run_app(app, shell);
    // Restored before the checks, so later tests in this process see the usual HOME; if it was
    // unset at the start, it stays so.
    if (old_home) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(app.state<FontManagerState>(), nullptr);
    bool warned = false;
    for (const auto& [m, level] : records)
        warned |= m == "failed to initialize font manager state: IO error: cannot determine project dirs" && level == 4;
    EXPECT_TRUE(warned);
    EXPECT_EQ(shell.steps.back(), "run");
}

}  // namespace
