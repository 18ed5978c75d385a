// The desktop shell's life: options, mode, port, build, the event loop.

#include "desktop.hpp"
#include "fs_plugin.hpp"
#include "port.hpp"
#include "run_desktop.hpp"

#include "quarn_app/update.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_env/paths.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quarn::host {
namespace {

using quarn::app::Json;

// Wraps the page's responder: answers reach the page through its connection,
// and projects the page opened become part of the file-system scope.
class BridgeResponder final : public quarn::app::Responder {
public:
    // The scope is held by reference and must outlive the responder, while the connection is held
    // weakly, so a command still at work doesn't keep a closed page's connection alive.
    BridgeResponder(std::weak_ptr<Connection> conn, std::uint64_t id, std::string cmd, FsScope& scope)
        : conn_(std::move(conn)), id_(id), cmd_(std::move(cmd)), scope_(scope) {}
    // The grant comes first for two reasons: the value is moved away by the reply, and a page that
    // reads a project file as soon as it has the answer must already find the folder in scope. The
    // grant happens even when the page is gone.
    void resolve(Json value) override {
        grant(value);
        if (auto c = conn_.lock()) c->reply(id_, CommandResult(std::move(value)));
    }
    void reject(std::string message) override {
        if (auto c = conn_.lock()) c->reply(id_, std::unexpected(std::move(message)));
    }
    // Text answers never open or grant a project: framed as they are.
    void resolve_text(std::string text) override {
        if (auto c = conn_.lock()) c->reply_text(id_, std::move(text));
    }

private:
    // Picks the folders out of an answer by the command's name. The result of a refused grant is
    // dropped, so the page still gets its answer and only later file access to that folder fails.
    void grant(const Json& value) {
        // The folder is granted where it really is, and never as the root
        // folder or HOME (FsScope::allow_project).
        auto allow_root = [&](const Json& record) {
            // The type is tested before the lookup because a null answer or a record without a
            // text "root" is possible input and simply grants nothing.
            if (record.is_object() && record.contains("root") && record["root"].is_string())
                (void)scope_.allow_project(record["root"].get<std::string>());
        };
        if (cmd_ == "open_project" || cmd_ == "init_project") allow_root(value);
        // Here the answer is a list, and each record in it is judged separately: one without a
        // usable root doesn't stop the next from being granted.
        if (cmd_ == "read_recent_projects" && value.is_array())
            for (const auto& r : value) allow_root(r);
    }
    std::weak_ptr<Connection> conn_;
    std::uint64_t id_;
    std::string cmd_;
    FsScope& scope_;
};

}  // namespace

// GLib takes a plain function pointer and one data pointer, so the callable is moved to the heap
// and passed as that data. The destroy callback frees it when the source goes, whether or not it
// has run. The default priority puts it level with ordinary events rather than behind them as idle
// work.
void on_main_loop(std::function<void()> fn) {
    using Fn = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<Fn*>(p))();
            // Removing the source makes the call happen once; continuing would run it again on
            // each turn of the loop.
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

std::string page_address(unsigned port, const std::string& token) {
    return fmt::format("http://127.0.0.1:{}/#token={}", port, token);
}

namespace {

// An empty path stands for a home folder that could not be found.
std::filesystem::path home_folder() {
    auto dirs = quarn::env::user_dirs();
    return dirs ? dirs->home : std::filesystem::path();
}

}  // namespace

// Without a data folder the storage gets an empty path, not a relative "page-storage.json" that
// would land in the working directory.
DesktopShell::DesktopShell(quarn::app::App& app, HostOptions options)
    : app_(app), options_(std::move(options)), scope_(home_folder()),
      page_storage_(app_.dirs().data.empty() ? std::filesystem::path() : app_.dirs().data / "page-storage.json") {}

// The window goes before the bridge, so a connection that closes during the bridge's teardown
// finds window_ null in the closed handler and doesn't try to destroy it. The loop is released
// last and may be null if build never ran.
DesktopShell::~DesktopShell() {
    watches_.clear();
    window_.reset();
    bridge_.reset();
    if (loop_) g_main_loop_unref(loop_);
}

void DesktopShell::register_plugin(quarn::app::Plugin plugin) { plugins_.push_back(plugin); }

// Picks the port in order: the one given on the command line, the one remembered in "bridge-port",
// then a newly drawn one. It only chooses; build does the listening and writes the file.
std::expected<unsigned, std::string> DesktopShell::choose_port() {
    // This tests whether a port was given, not its value, so --port 0 is returned as 0 and the
    // system picks a free port.
    if (options_.port) return *options_.port;
    // A stable port per user keeps the page's origin, and so its local storage.
    const auto file = app_.dirs().data.empty() ? std::filesystem::path() : app_.dirs().data / "bridge-port";
    if (!file.empty()) {
        if (auto text = quarn::read_regular_file(file, 64)) {
            try {
                // An empty or non-numeric file makes stoul throw, which is swallowed so that a new
                // port is drawn. A number outside 1024 to 65535 ends the same way: "80" parses but
                // is not used.
                unsigned long p = std::stoul(*text);
                if (p >= 1024 && p <= 65535) return static_cast<unsigned>(p);
            } catch (...) {
            }
        }
    }
    std::random_device rd;
    // The system's range of ephemeral ports goes into the draw; if it can't be read, an empty text
    // is passed instead.
    const auto ephemeral = quarn::read_regular_file("/proc/sys/net/ipv4/ip_local_port_range", 256);
    return draw_stable_port(ephemeral.value_or(""), rd());
}

// Makes the loop, the bridge and the window, in that order: the signal handlers need the loop, and
// the window's address needs the port the bridge really got. An error at any step returns at once
// and leaves the earlier parts to the destructor.
std::expected<void, std::string> DesktopShell::build(const quarn::app::AppConfiguration& config) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // A request to end the program (SIGTERM, SIGINT, SIGHUP) ends the loop,
    // so that start-up's end runs: it stops a running build's engine.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // GLib runs this callback from the main loop and not inside the signal handler, so calling
        // into GLib here is allowed. Continuing keeps the handler in place for a repeated signal.
        g_unix_signal_add(sig, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_CONTINUE;
        }, loop_);
    }
    BridgeHandlers handlers;
    handlers.invoke = [this](const std::shared_ptr<Connection>& c, std::uint64_t id, std::string cmd, Json args) {
        handle_invoke(c, id, std::move(cmd), std::move(args));
    };
    // In headless mode the page's own "loaded" frame is what reports the finished load; in window
    // mode the frame is ignored here.
    handlers.loaded = [this](const std::shared_ptr<Connection>&) {
        if (options_.headless) page_load(quarn::app::PageLoadEvent::Finished);
    };
    handlers.opened = [this](const std::shared_ptr<Connection>& c) { app_.events().add_webview(c); };
    // Drops what belonged to the connection: its event subscription and its file watches. The last
    // step matters when a close waits for this page: with closing_ holding only page 5, the end of
    // connection 5 empties it and the window goes.
    handlers.closed = [this](const std::shared_ptr<Connection>& c) {
        app_.events().remove_webview(c.get());
        std::erase_if(watches_, [&](const auto& w) { return w.second.connection == c->id(); });
        // A page that went during a close has nothing left to save.
        if (closing_.erase(c->id()) > 0 && closing_.empty() && window_) window_->destroy();
    };
    // Reading is done on the blocking pool so that a slow disk doesn't stall the window, and the
    // reply is handed back on the main loop. A path outside the scope answers 403; one that passes
    // the check but can't be read answers 404.
    handlers.read_file = [this](std::string path, std::function<void(FileReply)> done) {
        app_.runtime().post_blocking([this, path = std::move(path), done = std::move(done)]() mutable {
            FileReply reply;
            if (auto refused = scope_.check(path); !refused) {
                reply = {403, refused.error()};
            } else if (auto bytes = fsops::read_checked(scope_, path, fsops::kMaxFileBytes); !bytes) {
                reply = {404, bytes.error()};
            } else {
                reply.body = std::move(*bytes);
            }
            on_main_loop([done = std::move(done), reply = std::move(reply)]() mutable { done(std::move(reply)); });
        });
    };
    bridge_ = std::make_unique<Bridge>(random_token(), std::move(handlers));
    if (!options_.dev_origin.empty()) bridge_->allow_dev_origin(options_.dev_origin);
    if (options_.test_hooks && std::getenv("QUARN_TEST_BROKEN_PAGE")) bridge_->break_page();

    auto port = choose_port();
    if (!port) return std::unexpected(port.error());
    auto listening = bridge_->listen(*port);
    // Only a remembered or drawn port falls back to a free one. A port the user asked for must be
    // that port, so its failure is reported.
    if (!listening && !options_.port) listening = bridge_->listen(0);  // the remembered port is taken
    if (!listening) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", *port, listening.error()));
    // Saves the port the bridge really listens on, so after a fallback the next start tries the
    // new one. A port from the command line leaves the remembered one alone, and a failed save
    // costs only the stable origin.
    if (!options_.port && !app_.dirs().data.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(app_.dirs().data, ec);
        (void)quarn::write_file_atomic(app_.dirs().data / "bridge-port", std::to_string(bridge_->port()));
    }

    const quarn::app::WindowConfig* main = nullptr;
    // The loop doesn't stop at a match, so with two windows labelled "main" the later one is used.
    // The pointer refers into config and is valid only during this call.
    for (const auto& w : config.windows)
        if (w.label == "main") main = &w;
    if (!main) return std::unexpected(std::string("the configuration has no window \"main\""));

    if (options_.headless) {
        window_ = make_headless_window(*this, dialog_answers_);
        std::printf("Quarn Studio (headless) is serving the page at %s\n",
                    page_address(bridge_->port(), bridge_->token()).c_str());
        if (!options_.dev_origin.empty())
            std::printf("Development page (hot reload): %s/#token=%s\n", options_.dev_origin.c_str(),
                        bridge_->token().c_str());
        // The address is flushed at once because stdout is buffered when it is a pipe, and a
        // program waiting for this line would not see it while the loop runs.
        std::fflush(stdout);
    } else {
        unsigned delay = 0;
        if (options_.test_hooks) {
            if (const char* d = std::getenv("QUARN_TEST_PAGE_DELAY_MS")) delay = static_cast<unsigned>(std::atoi(d));
        }
        // Development: the window shows the dev server's page (hot reload), which
        // reaches this bridge through the dev server's proxy.
        const std::string page_url = options_.dev_origin.empty() ? bridge_->origin() + "/" : options_.dev_origin + "/";
        window_ = make_gtk_window(*this, *main, page_url, bridge_->token(), app_.dirs().data / "webview", delay);
        if (!options_.dev_origin.empty())
            std::printf("Development: the window shows %s; start the dev server with QUARN_BRIDGE=%s\n",
                        page_url.c_str(), bridge_->origin().c_str());
        if (options_.test_hooks) {  // window tests reach the bridge too
            std::printf("Quarn Studio (test hooks) bridge at %s\n", page_address(bridge_->port(), bridge_->token()).c_str());
            std::fflush(stdout);
        }
    }
    return {};
}

// Blocks until quit or a handled signal ends the loop. It needs a successful build first, since
// loop_ is null until then.
void DesktopShell::run() {
    // The loop is ready: the window exists (hidden); then the setup hook.
    if (setup_) setup_();
    g_main_loop_run(loop_);
}

void DesktopShell::quit() {
    if (loop_) g_main_loop_quit(loop_);
}

// The shell keeps ownership; the pointer is null for another label and before build has made the
// window.
quarn::app::Window* DesktopShell::window(std::string_view label) {
    return label == "main" ? window_.get() : nullptr;
}

// Returns tightly packed rows of four bytes per pixel, whatever the layout of the source, or
// nothing when the file can't be loaded.
std::optional<quarn::app::RgbaImage> DesktopShell::decode_image(const std::filesystem::path& path) {
    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pb) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // An image with alpha gets an extra reference and one without is copied with an opaque alpha
    // channel. Either way rgba holds its own reference, so pb can be released once below for both
    // cases.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    quarn::app::RgbaImage img;
    img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    // Rows in the pixbuf may be padded, so they are copied one by one: each starts at y times the
    // stride, but only width times 4 bytes are taken. A width of 10 gives 40 bytes per row even if
    // the stride is larger.
    img.pixels.reserve(std::size_t{img.width} * img.height * 4);
    for (std::uint32_t y = 0; y < img.height; ++y)
        img.pixels.insert(img.pixels.end(), px + y * stride, px + y * stride + img.width * 4);
    g_object_unref(rgba);
    return img;
}

void DesktopShell::page_load(quarn::app::PageLoadEvent event) {
    if (page_load_ && window_) page_load_(*window_, event);
}

// Answers true to hold the window open while pages save. closing_ is filled before the hook runs,
// so a page's answer that comes in during the hook finds the close already in progress.
bool DesktopShell::close_requested() {
    // No page listens (none connected, or it failed before subscribing): no
    // one would ever close the window, so the request closes it.
    if (!bridge_ || !bridge_->any_listener("close-requested")) {
        quarn::log::get("quarn_studio_lib")->info("close requested with no page listening: closing the window");
        return false;
    }
    // Every page that listens saves or asks about its own tabs, then asks to
    // destroy the window; the window waits for all of them.
    closing_ = bridge_->listeners("close-requested");
    quarn::app::WindowEvent event{quarn::app::WindowEventKind::CloseRequested};
    if (window_event_ && window_) window_event_(*window_, event);
    // If the hook didn't prevent the close, nobody is waited for; a set left filled would make a
    // later request look like part of this close.
    if (!event.close_prevented) closing_.clear();
    return event.close_prevented;
}

// Unlike close_requested, this neither fills closing_ nor reads close_prevented: destroy_asked has
// already set who is waited for.
void DesktopShell::ask_pages_to_close() {
    quarn::app::WindowEvent event{quarn::app::WindowEventKind::CloseRequested};
    if (window_event_ && window_) window_event_(*window_, event);
}

// Example with pages 3 and 5 listening: 3 asks first, closing_ becomes {3, 5} and then {5}, and
// the pages are asked to close. When 5 asks in turn, the set is empty and the window goes.
void DesktopShell::destroy_asked(std::uint64_t connection) {
    if (!window_) return;
    if (closing_.empty()) {
        // A page closes on its own: the other pages are asked first.
        closing_ = bridge_->listeners("close-requested");
        closing_.erase(connection);
        // The asking page was the only listener, or no page listens: nothing to wait for.
        if (closing_.empty()) return window_->destroy();
        quarn::log::get("quarn_studio_lib")->info("a page asked to close: asking the {} other page(s)", closing_.size());
        return ask_pages_to_close();
    }
    closing_.erase(connection);
    if (closing_.empty()) window_->destroy();
}

void DesktopShell::window_event(quarn::app::WindowEventKind kind) {
    quarn::app::WindowEvent event{kind};
    if (window_event_ && window_) window_event_(*window_, event);
}

// Each path enters the scope in its raw form before the event is sent, so the page may read the
// files as soon as it hears of them. The page itself gets UTF-8 text, so a name with invalid bytes
// reaches it altered.
void DesktopShell::files_dropped(const std::vector<std::string>& paths, double x, double y) {
    Json list = Json::array();
    for (const auto& p : paths) {
        scope_.allow(p);
        list.push_back(quarn::lossy_utf8(p));
    }
    Json payload = Json::object();
    payload["type"] = "drop";
    payload["paths"] = std::move(list);
    payload["position"] = Json{{"x", x}, {"y", y}};
    (void)quarn::app::emit_json_event(app_, "webview://drag-drop", std::move(payload));
    window_event(quarn::app::WindowEventKind::FileDrop);
}

// Shell operations are tried first and never reach the app's handler. Other commands go to it with
// a responder that can answer later, after this method has returned.
void DesktopShell::handle_invoke(const std::shared_ptr<Connection>& conn, std::uint64_t id, std::string cmd,
                                 Json args) {
    if (is_shell_operation(cmd)) return handle_shell_op(conn, id, cmd, args);
    quarn::app::Call call;
    call.name = cmd;
    call.args = std::move(args);
    call.responder = std::make_shared<BridgeResponder>(conn, id, cmd, scope_);
    // A weak reference, so that a stored call doesn't keep the connection alive.
    std::weak_ptr<Connection> weak = conn;
    call.open_channel = [weak](const Json& ref) { return open_bridge_channel(weak, ref); };
    // An unset handler and one that answers false are treated alike: the page gets an error at
    // once instead of waiting for an answer. cmd was copied into the call, so it can still be
    // named here.
    if (!invoke_ || !invoke_(std::move(call))) conn->reply(id, std::unexpected(quarn::app::not_found_message(cmd)));
}

}  // namespace quarn::host

namespace quarn::app {

// Reads the options, falls back to headless mode without a display, then hands app and shell to
// run_app. Bad options return 2; a normal run ends the process here and doesn't return.
int run_desktop(int argc, char** argv) {
    quarn::host::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--headless") {
            options.headless = true;
        } else if (a == "--test-hooks") {
            options.test_hooks = true;
        } else if (a == "--dev-origin" && i + 1 < argc) {
            // Only a loopback development server: http://localhost:PORT or http://127.0.0.1:PORT.
            std::string_view o = argv[++i];
            auto loopback_port = [&](std::string_view prefix) {
                if (!o.starts_with(prefix) || o.size() == prefix.size() || o.size() > prefix.size() + 5) return false;
                return o.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
            };
            if (!loopback_port("http://localhost:") && !loopback_port("http://127.0.0.1:")) {
                std::fprintf(stderr, "quarn-studio: --dev-origin needs http://localhost:PORT or http://127.0.0.1:PORT\n");
                return 2;
            }
            options.dev_origin = std::string(o);
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long p = std::strtoul(argv[++i], &end, 10);
            // end points at the first character not read, so "80x" is refused because it stops at
            // the x.
            if (!end || *end || p > 65535) {
                std::fprintf(stderr, "quarn-studio: --port needs a number from 0 to 65535\n");
                return 2;
            }
            options.port = static_cast<unsigned>(p);
        } else {
            // An option that lacks its value also ends here, since its branch asks for a following
            // argument.
            std::fprintf(stderr,
                         "usage: quarn-studio [--headless] [--port N] [--test-hooks] [--dev-origin ORIGIN]\n"
                         "       quarn-studio --invoke NAME ['JSON arguments']\n");
            return 2;
        }
    }
    // Without a display there is no window: headless mode.
    if (!options.headless && !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "quarn-studio: no display could be opened; running headless\n");
        options.headless = true;
    }
    auto dirs = resolve_app_dirs();
    // If the folders can't be found, the app runs with empty ones; the shell checks for an empty
    // data folder before it uses its port file.
    App app(dirs ? *dirs : AppDirs{});
    // Test hooks only: the test's throwaway CA and signing key; a normal run
    // keeps the system's CAs and TeX Live's key.
    if (options.test_hooks) enable_test_hooks(app);
    quarn::host::DesktopShell shell(app, options);
    run_app(app, shell);
    // _Exit doesn't flush stdio buffers, so output still waiting would be lost without this. The
    // destructors of shell and app don't run either.
    std::fflush(stdout);
    // Detached tasks may still hold the runtime; leave without unwinding it.
    std::_Exit(0);
}

}  // namespace quarn::app
