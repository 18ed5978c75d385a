#pragma once

// The desktop shell: window mode (GTK 3 + WebKitGTK) or headless mode, the
// same bridge, access list and plug-ins in both.

#include "acl.hpp"
#include "bridge.hpp"
#include "page_storage.hpp"
#include "plugin_args.hpp"
#include "watch.hpp"

#include "quarn_app/shell.hpp"

#include <glib.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn::host {

using quarn::app::CommandResult;

struct HostOptions {
    bool headless = false;
    std::optional<unsigned> port;  // --port N; 0 = any free port
    bool test_hooks = false;
    // --dev-origin: the development server's origin may reach the bridge.
    std::string dev_origin;
};

// The window "main" as the shell's plug-ins drive it.
class PlatformWindow : public quarn::app::Window {
public:
    using Done = std::function<void(CommandResult)>;
    std::string label() const override { return "main"; }
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual bool is_maximized() = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual bool is_always_on_top() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() = 0;
    virtual void start_dragging() = 0;
    virtual void set_zoom(double factor) = 0;
    // Closes the window without a close request; the event loop then ends.
    virtual void destroy() = 0;
    virtual void dialog_open(const Json& options, Done done) = 0;
    virtual void dialog_save(const Json& options, Done done) = 0;
    virtual void dialog_message(const Json& args, Done done) = 0;
    // What the window did so far (headless mode, for the test hooks).
    virtual Json state() const { return Json::object(); }
    // Ends the web process (window mode, test hooks only), as a crash would.
    virtual bool terminate_web_process() { return false; }
    // Runs a script in the page (window mode, test hooks only); answers its JSON result.
    virtual void evaluate(const std::string&, Done done) { done(std::unexpected(std::string("no web view"))); }
    // The open dialogs' texts with the families of the faces that draw them
    // (window mode, test hooks only): [{"text", "families"}].
    virtual Json dialog_fonts() const { return Json::array(); }
};

class DesktopShell;

// One call of a shell operation, its arguments checked against the operation's
// declaration.
struct ShellCall {
    std::shared_ptr<Connection> conn;
    std::uint64_t id;
    const PluginArgs& args;

    void reply(const CommandResult& result) const { conn->reply(id, result); }
    // Where an answer given later goes, from any thread (nowhere once the page is gone).
    std::function<void(CommandResult)> later() const;
};

// A shell operation the page may call: its full name ("plugin:<module>|<op>"),
// its arguments and its handler, which answers the call (at once or later).
// Test hooks exist only when the program runs with them.
struct ShellOperation {
    std::string_view name;
    std::span<const ShellArgSpec> args;
    void (*handler)(DesktopShell&, const ShellCall&);
    bool test_hook = false;
};

class DesktopShell final : public quarn::app::Shell {
public:
    DesktopShell(quarn::app::App& app, HostOptions options);
    ~DesktopShell() override;

    void register_plugin(quarn::app::Plugin plugin) override;
    void set_invoke_handler(std::function<bool(quarn::app::Call)> handler) override { invoke_ = std::move(handler); }
    void set_setup_hook(std::function<void()> hook) override { setup_ = std::move(hook); }
    void set_window_event_hook(std::function<void(quarn::app::Window&, quarn::app::WindowEvent&)> hook) override {
        window_event_ = std::move(hook);
    }
    void set_page_load_hook(std::function<void(quarn::app::Window&, quarn::app::PageLoadEvent)> hook) override {
        page_load_ = std::move(hook);
    }
    std::expected<void, std::string> build(const quarn::app::AppConfiguration& config) override;
    void run() override;
    quarn::app::Window* window(std::string_view label) override;
    std::optional<quarn::app::RgbaImage> decode_image(const std::filesystem::path& path) override;

    // Called by the windows.
    void page_load(quarn::app::PageLoadEvent event);
    // A close request (window manager or page): answers true when it was prevented.
    bool close_requested();
    // The page of `connection` asks to destroy the window: it has saved or
    // asked about its unsaved tabs. The window goes once every page that
    // listens to close requests has asked (or gone); a page that asks first
    // has the others asked to close.
    void destroy_asked(std::uint64_t connection);
    void window_event(quarn::app::WindowEventKind kind);
    void files_dropped(const std::vector<std::string>& paths, double x, double y);
    void quit();

    quarn::app::App& app() { return app_; }
    FsScope& scope() { return scope_; }
    const HostOptions& options() const { return options_; }
    Bridge& bridge() { return *bridge_; }

    // Every shell operation the page may call; everything else is refused
    // with "Command {} not allowed by ACL".
    static std::span<const ShellOperation> shell_operations();
    // The operation of that exact name, or nullptr (test hooks only with `test_hooks`).
    static const ShellOperation* find_shell_operation(std::string_view name, bool test_hooks);

private:
    void handle_invoke(const std::shared_ptr<Connection>& conn, std::uint64_t id, std::string cmd, Json args);
    void handle_shell_op(const std::shared_ptr<Connection>& conn, std::uint64_t id, const std::string& cmd,
                         const Json& args);
    // Runs `work` on the blocking pool and answers the call with its result.
    void answer_blocking(const ShellCall& call, std::function<CommandResult()> work);
    // The same for work on the checked location of the call's "path".
    using PathWork = std::function<CommandResult(const std::filesystem::path&)>;
    void answer_on_path(const ShellCall& call, LastLink last, PathWork work);
    void watch_op(const ShellCall& call);
    void dialog_op(const ShellCall& call, void (PlatformWindow::*show)(const Json&, PlatformWindow::Done));
    void grant_picked(const Json& answer);
    std::expected<unsigned, std::string> choose_port();

    quarn::app::App& app_;
    HostOptions options_;
    std::vector<quarn::app::Plugin> plugins_;
    std::function<bool(quarn::app::Call)> invoke_;
    std::function<void()> setup_;
    std::function<void(quarn::app::Window&, quarn::app::WindowEvent&)> window_event_;
    std::function<void(quarn::app::Window&, quarn::app::PageLoadEvent)> page_load_;
    FsScope scope_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<PlatformWindow> window_;
    GMainLoop* loop_ = nullptr;
    std::uint64_t next_rid_ = 1;
    struct Watch {
        std::uint64_t connection;
        std::shared_ptr<FsWatcher> watcher;
    };
    std::map<std::uint64_t, Watch> watches_;
    std::deque<Json> dialog_answers_;
    // The page's kept settings (its local-storage entries), read and written
    // on the blocking pool.
    PageStorage page_storage_;
    // The pages of a close in progress that have not asked to destroy the
    // window yet; empty when no close is in progress.
    std::set<std::uint64_t> closing_;
    void ask_pages_to_close();
    // Test hooks: a destroy asked for while held is carried out on release.
    bool hold_destroy_ = false;
    bool destroy_pending_ = false;  // headless mode: answers queued by the test hooks

    friend class HeadlessWindow;
};

std::unique_ptr<PlatformWindow> make_headless_window(DesktopShell& shell, std::deque<Json>& answers);
std::unique_ptr<PlatformWindow> make_gtk_window(DesktopShell& shell, const quarn::app::WindowConfig& config,
                                                const std::string& url, const std::string& token,
                                                const std::filesystem::path& data_dir, unsigned load_delay_ms);

// Runs `fn` on the main loop, from any thread.
void on_main_loop(std::function<void()> fn);

// The page of the window, and the address printed in headless mode.
std::string page_address(unsigned port, const std::string& token);

}  // namespace quarn::host
