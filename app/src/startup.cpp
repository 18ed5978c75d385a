// Start-up and the window's life.

#include "event_payloads.hpp"
#include "quarn_app/invoke.hpp"
#include "quarn_app/shell.hpp"
#include "quarn_app/update.hpp"
#include "quarn_common/log.hpp"
#include "quarn_env/paths.hpp"
#include "commands/texenv.hpp"

#include <pthread.h>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace quarn::app {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Shared between configuration_on_big_stack, which owns it on its stack, and build_config, which
// fills it; the owner reads it only after joining the thread.
struct ConfigJob {
    AppConfiguration config;
    bool failed = false;
};

// Thread entry point: an exception leaving it would terminate the process, so any exception
// becomes the failed flag, which the waiting thread turns into a fatal message.
void* build_config(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->config = generate_app_configuration();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// std::exit runs static destructors and atexit handlers but does not unwind the stack, so the
// callers' local objects are not destroyed.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it.
AppConfiguration configuration_on_big_stack() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_t thread;
    // The chain stops at the first call that fails, so the thread is created only with the
    // requested stack size in place.
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigThreadStack) != 0 ||
        pthread_create(&thread, &attr, &build_config, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    // The new thread writes into job, a local of this function, so the join must come before job
    // is read and before this function returns.
    pthread_join(thread, nullptr);
    if (job.failed) fatal("the generated application configuration panicked during its creation");
    // job.config is a member, not a whole local variable, so without std::move the return would
    // copy it.
    return std::move(job.config);
}

}  // namespace

AppConfiguration generate_app_configuration() {
    AppConfiguration c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.package = PackageInfo{.name = std::string(kProductName),
                            .version = std::string(kVersion),
                            .package_name = std::string(quarn::kPackageName),
                            .description = std::string(quarn::kPackageDescription),
                            .authors = std::string(quarn::kPackageAuthors)};
    // The label is the one setup_app and on_main_page_load look for. The window starts hidden and
    // is shown once its page has finished loading.
    c.windows.push_back(WindowConfig{.label = "main",
                                     .url = "index.html",
                                     .title = "Quarn",
                                     .width = 1400,
                                     .height = 918,
                                     .decorations = false,
                                     .visible = false,
                                     .center = true});
    c.permissions = {"core:default", "log:default", "opener:default", "dialog:default", "fs:default",
                     "core:window:default"};
    return c;
}

std::string version_text(const PackageInfo& package) {
    return fmt::format("{} {}\n{}\nAuthors: {}\n", package.package_name, package.version, package.description,
                       package.authors);
}

void configure_logging(App& app, bool to_stderr) {
    if (to_stderr)
        quarn::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    else
        quarn::log::add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (!app.dirs().logs.empty())
        quarn::log::add_sink(
            std::make_shared<quarn::log::SingleFileSink>(app.dirs().logs / kLogFileName, kLogFileLimit));
    // The sink holds app by reference, so app must outlive all logging through it. A failed
    // emission is dropped, since logging it here would come back to this sink.
    quarn::log::add_sink(std::make_shared<quarn::log::CallbackSink>([&app](const std::string& message, int level) {
        (void)app.events().emit_text("log://log", to_json(LogPayload{level, message}).dump());
    }));
}

// Both paths are relative to the working directory; setup_app tries them in this order.
std::vector<std::filesystem::path> icon_candidates() {
    return {std::filesystem::path("host") / "icons" / "icon.png", std::filesystem::path("icons") / "icon.png"};
}

// Without a font folder no FontManagerState is managed; start-up goes on with a warning.
void setup_app_state(App& app) {
    app.manage(std::make_shared<DiffStreamState>());
    if (auto base = quarn::env::font_base_dir(app.user_dirs_inputs())) {
        app.manage(std::make_shared<FontManagerState>(FontManagerState{*base}));
    } else {
        quarn::log::get("quarn_studio_lib")
            ->warn("failed to initialize font manager state: {}", base.error().text());
    }
}

// A variable set to an empty string counts as unset; the null test must come before the
// dereference.
void enable_test_hooks(App& app) {
    if (const char* ca = std::getenv("QUARN_TEST_UPDATE_CA"); ca && *ca) update::set_test_ca_file(app, std::string(ca));
    if (const char* keyring = std::getenv("QUARN_TEST_TLNET_KEYRING"); keyring && *keyring)
        commands::texenv_settings(app).keyring = std::filesystem::path(keyring);
}

// Uses the first candidate that exists and decodes; with none, or without a main window, start-up
// goes on without setting an icon.
void setup_app(Shell& shell) {
    Window* window = shell.window("main");
    if (!window) return;
    for (const auto& path : icon_candidates()) {
        std::error_code ec;
        // The error_code overload keeps exists from throwing; a path that cannot be checked counts
        // as absent.
        if (!std::filesystem::exists(path, ec)) continue;
        auto image = shell.decode_image(path);
        if (!image) continue;
        (void)window->set_icon(*image);
        return;
    }
}

// Other windows and earlier load stages are ignored, so the main window does not appear before its
// page is ready.
void on_main_page_load(Window& window, PageLoadEvent event) {
    if (window.label() != "main" || event != PageLoadEvent::Finished) return;
    quarn::log::get("quarn_studio_lib")->info("main webview finished loading");
    (void)window.show();
}

// Holds back every close request and emits an event in its place, so the window stays open until
// something else closes it.
void handle_window_event(App& app, Window&, WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return;
    event.prevent_close();
    (void)emit_close_requested(app);
}

void run_app(App& app, Shell& shell) {
    shell.register_plugin(Plugin::Log);
    configure_logging(app);
    shell.register_plugin(Plugin::Opener);
    shell.register_plugin(Plugin::Dialog);
    shell.register_plugin(Plugin::Fs);

    // Comes after configure_logging so that a warning about the font folder reaches the sinks.
    setup_app_state(app);

    // The handler and hooks are set before build and run. They capture app and shell by reference,
    // so both must live until the loop has ended.
    shell.set_invoke_handler([&app](Call call) { return dispatch_command(app, std::move(call)); });
    shell.set_setup_hook([&shell] { setup_app(shell); });
    shell.set_window_event_hook([&app](Window& w, WindowEvent& e) { handle_window_event(app, w, e); });
    shell.set_page_load_hook([](Window& w, PageLoadEvent e) { on_main_page_load(w, e); });

    AppConfiguration config = configuration_on_big_stack();
    if (auto built = shell.build(config); !built)
        fatal("error while running quarn-studio application: " + built.error());
    shell.run();
    // The loop has ended (the window was destroyed, or a signal asked the
    // program to end): no engine of a running build may outlive it.
    commands::stop_builds_for_exit(app);
}

}  // namespace quarn::app
