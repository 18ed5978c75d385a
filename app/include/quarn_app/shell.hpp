#pragma once

// What start-up needs of the desktop shell: plug-in registration, the invoke
// handler, the three hooks, building from the generated configuration and the
// event loop. The host implements it; tests fake it.

#include "quarn_app/app.hpp"
#include "quarn_app/dispatch.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

enum class Plugin { Log, Opener, Dialog, Fs };

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit RGBA, row by row
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual bool show() = 0;
    virtual bool set_icon(const RgbaImage& icon) = 0;
};

enum class PageLoadEvent { Started, Finished };

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Destroyed, ScaleChanged, FileDrop, ThemeChanged };

struct WindowEvent {
    WindowEventKind kind;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool decorations = true;
    bool visible = true;
    bool center = false;
};

// The package information carried with the configuration (also printed by
// `quarn-studio --version` and written into the desktop entry).
struct PackageInfo {
    std::string name;
    std::string version;
    std::string package_name;
    std::string description;
    std::string authors;
};

// The generated application configuration.
struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    // What the page of "main" may call besides the commands: plug-in and window operations.
    std::vector<std::string> permissions;
};

AppConfiguration generate_app_configuration();

// What `quarn-studio --version` prints: the package name and version, the
// description and the authors, one line each.
std::string version_text(const PackageInfo& package);

class Shell {
public:
    virtual ~Shell() = default;
    virtual void register_plugin(Plugin plugin) = 0;
    virtual void set_invoke_handler(std::function<bool(Call)> handler) = 0;
    virtual void set_setup_hook(std::function<void()> hook) = 0;
    virtual void set_window_event_hook(std::function<void(Window&, WindowEvent&)> hook) = 0;
    virtual void set_page_load_hook(std::function<void(Window&, PageLoadEvent)> hook) = 0;
    // Builds the application (initialises the plug-ins and creates the windows).
    virtual std::expected<void, std::string> build(const AppConfiguration& config) = 0;
    // Runs the event loop; returns when it ends.
    virtual void run() = 0;
    virtual Window* window(std::string_view label) = 0;
    // Decodes an image file by its extension; nothing when it cannot.
    virtual std::optional<RgbaImage> decode_image(const std::filesystem::path& path) = 0;
};

// The log plug-in: every record to standard output (or standard error), to the
// one log file in the log folder, and to the page as "log://log".
void configure_logging(App& app, bool to_stderr = false);

// The process entry on the main thread; returns when the event loop has ended.
void run_app(App& app, Shell& shell);

// The window's setup once the shell has made it: its icon.
void setup_app(Shell& shell);
// The part of setup that needs no window, run before the first call: the
// managed states (the streamed comparisons, the font manager).
void setup_app_state(App& app);
// The test hooks of a program started with --test-hooks: the update check
// trusts the CA file QUARN_TEST_UPDATE_CA names in place of the system's, and
// TinyTeX installations the keyring QUARN_TEST_TLNET_KEYRING names in place of
// TeX Live's key. Nothing else reads those variables, so a normal run, which
// never calls this, ignores them.
void enable_test_hooks(App& app);
void on_main_page_load(Window& window, PageLoadEvent event);
void handle_window_event(App& app, Window& window, WindowEvent& event);

// The window icon files, tried in order (relative to the working folder).
std::vector<std::filesystem::path> icon_candidates();

inline constexpr std::uintmax_t kLogFileLimit = 40000;
inline constexpr const char* kLogFileName = "quarn-studio.log";

}  // namespace quarn::app
