// The shell operations the page may call (after the access list): window,
// web view, dialogs, file system, opener, path, events, and the test hooks.

#include "desktop.hpp"
#include "fs_plugin.hpp"
#include "opener.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace quarn::host {
namespace {

using quarn::app::Json;

// The options of a file dialog or the fields of a message box, type-checked,
// with only what was given (no nulls) passed on to the window.
Json dialog_fields(const PluginArgs& args, bool message) {
    Json out = Json::object();
    auto keep_text = [&](const char* key) {
        if (args.member(key)) {
            std::string v = args.text(key);
            if (args.ok()) out[key] = std::move(v);
        }
    };
    if (message) {
        for (const char* key : {"message", "title", "kind", "okLabel", "cancelLabel"}) keep_text(key);
        return out;
    }
    for (const char* key : {"directory", "multiple"}) {
        if (args.member(key)) {
            bool v = args.flag(key);
            if (args.ok()) out[key] = v;
        }
    }
    keep_text("title");
    keep_text("defaultPath");
    if (const Json* filters = args.list("filters")) {
        Json list = Json::array();
        for (const auto& f : *filters) {
            PluginArgs filter("filter", f);
            Json entry = Json::object();
            entry["name"] = filter.text("name");
            Json extensions = Json::array();
            if (const Json* ext = filter.list("extensions"))
                for (const auto& e : *ext)
                    if (e.is_string()) extensions.push_back(e);
            entry["extensions"] = std::move(extensions);
            if (!filter.ok()) args.refuse("filters", f, "a filter with a name and a list of extensions");
            list.push_back(std::move(entry));
        }
        out["filters"] = std::move(list);
    }
    return out;
}

// One file operation of the page, checked and carried out away from the main
// loop. Paths are checked against the scope where they really lead; the
// operation then works on that location.
struct FsRequest {
    std::string op;
    std::string path;   // the path, or the source of copy and rename
    std::string other;  // the target of copy and rename
    std::string contents;
    bool recursive = false;
    bool create_new = false;
};

CommandResult run_fs_request(const FsScope& scope, const FsRequest& r) {
    auto fail = [](std::string e) -> CommandResult { return std::unexpected(std::move(e)); };
    // Remove and rename act on a link itself, never on what it names.
    const LastLink last = r.op == "remove" || r.op == "rename" ? LastLink::Keep : LastLink::Follow;
    // Reads check and open in one step (nothing swapped in between is read).
    if (r.op == "read_file") return fsops::read_file(scope, r.path);
    if (r.op == "read_text_file") return fsops::read_text_file(scope, r.path);
    auto p = scope.check(r.path, last);
    if (!p) return fail(p.error());
    if (r.op == "copy_file" || r.op == "rename") {
        auto to = scope.check(r.other, last);
        if (!to) return fail(to.error());
        return r.op == "copy_file" ? fsops::copy_file(*p, *to) : fsops::rename(*p, *to);
    }
    if (r.op == "read_dir") return fsops::read_dir(*p);
    if (r.op == "write_text_file") return fsops::write_text_file(*p, r.contents, r.create_new);
    if (r.op == "mkdir") return fsops::mkdir(*p, r.recursive);
    if (r.op == "remove") return fsops::remove(*p, r.recursive);
    if (r.op == "exists") return fsops::exists(*p);
    if (r.op == "stat") {
        // The entry itself answers isSymlink; what it names must be in scope too.
        auto entry = scope.check(r.path, LastLink::Keep);
        if (!entry) return fail(entry.error());
        return fsops::stat(*entry);
    }
    // reveal_item_in_dir: the file manager shows the folder that holds the item.
    std::error_code ec;
    if (!std::filesystem::exists(*p, ec)) return fail(fmt::format("path does not exist: {}", quarn::path_text(*p)));
    auto opened = open_with_desktop(p->parent_path().string());
    if (!opened) return fail(opened.error());
    return Json(nullptr);
}

}  // namespace

void DesktopShell::grant_picked(const Json& answer) {
    if (answer.is_string()) scope_.allow(answer.get<std::string>());
    if (answer.is_array())
        for (const auto& p : answer)
            if (p.is_string()) scope_.allow(p.get<std::string>());
}

void DesktopShell::handle_shell_op(const std::shared_ptr<Connection>& conn, std::uint64_t id, const std::string& cmd,
                                   const Json& raw) {
    const auto bar = cmd.find('|');
    const std::string module = cmd.substr(7, bar - 7);
    const std::string op = cmd.substr(bar + 1);
    auto reply = [&](CommandResult r) { conn->reply(id, r); };
    const Json null = Json(nullptr);
    const PluginArgs args(cmd, raw);
    auto refused = [&] { reply(std::unexpected(args.error())); };
    if (!args.ok()) return refused();

    if (module == "event") {
        const std::string event = args.text("event");
        if (!args.ok()) return refused();
        if (!quarn::app::is_valid_event_name(event))
            return reply(std::unexpected(
                std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")));
        const char* key = op == "listen" ? "handler" : "eventId";
        const auto handler = args.has(key) ? args.whole(key) : std::nullopt;
        if (!handler) return refused();
        if (op == "listen") {
            conn->listen(event, *handler);
            return reply(Json(*handler));
        }
        conn->unlisten(event, *handler);
        return reply(null);
    }

    if (module == "window") {
        auto& w = *window_;
        const bool value = args.flag("value");
        if (!args.ok()) return refused();
        if (op == "minimize") w.minimize();
        else if (op == "toggle_maximize" || op == "internal_toggle_maximize") w.toggle_maximize();
        else if (op == "is_maximized") return reply(Json(w.is_maximized()));
        else if (op == "is_always_on_top") return reply(Json(w.is_always_on_top()));
        else if (op == "set_always_on_top") w.set_always_on_top(value);
        else if (op == "is_fullscreen") return reply(Json(w.is_fullscreen()));
        else if (op == "set_fullscreen") w.set_fullscreen(value);
        else if (op == "start_dragging") w.start_dragging();
        else if (op == "close") {
            reply(null);
            if (!close_requested()) w.destroy();
            return;
        } else if (op == "destroy") {
            reply(null);
            if (hold_destroy_)
                destroy_pending_ = true;
            else
                w.destroy();
            return;
        }
        return reply(null);
    }

    if (module == "webview") {  // set_webview_zoom
        const auto factor = args.has("value") ? args.number("value") : std::nullopt;
        if (!factor) return refused();
        window_->set_zoom(*factor);
        return reply(null);
    }

    if (module == "dialog") {
        const bool message = op == "message";
        const Json fields = dialog_fields(message ? args : args.in("options"), message);
        if (!args.ok()) return refused();
        std::weak_ptr<Connection> weak = conn;
        auto done = [this, weak, id, picks = !message](CommandResult r) {
            if (r && picks) grant_picked(*r);
            if (auto c = weak.lock()) c->reply(id, r);
        };
        if (op == "open") return window_->dialog_open(fields, done);
        if (op == "save") return window_->dialog_save(fields, done);
        return window_->dialog_message(fields, done);
    }

    if (module == "fs") {
        if (op == "watch") return watch_op(conn, id, args);
        if (auto r = fs_op(conn, id, op, args)) reply(*r);
        return;
    }

    if (module == "resources") {  // close: ends a watch
        const auto rid = args.has("rid") ? args.whole("rid") : std::nullopt;
        if (!rid) return refused();
        watches_.erase(*rid);
        return reply(null);
    }

    if (module == "opener") {
        if (op == "open_url") {
            const std::string url = args.text("url");
            if (!args.ok()) return refused();
            if (!url_allowed(url))
                return reply(std::unexpected(fmt::format("Not allowed to open url {}", url)));
            auto r = open_with_desktop(url);
            return reply(r ? CommandResult(null) : std::unexpected(r.error()));
        }
        if (auto r = fs_op(conn, id, op, args)) reply(*r);  // reveal_item_in_dir
        return;
    }

    if (module == "path") {
        if (op == "join") {
            const Json* parts = args.has("paths") ? args.list("paths") : nullptr;
            if (!parts) return refused();
            return reply(fsops::join(*parts));
        }
        const std::string path = args.has("path") ? args.text("path") : std::string();
        const std::string ext = args.text("ext");
        if (!args.ok()) return refused();
        if (op == "dirname") return reply(fsops::dirname(path));
        return reply(fsops::basename(path, ext));
    }

    if (module == "log") {
        static const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::trace,
                                                           spdlog::level::debug, spdlog::level::info,
                                                           spdlog::level::warn, spdlog::level::err};
        std::uint64_t level = args.whole("level").value_or(3);
        const std::string message = args.text("message");
        if (!args.ok()) return refused();
        if (level < 1 || level > 5) level = 3;
        quarn::log::get("webview")->log(levels[level], "{}", message);
        return reply(null);
    }

    if (module == "app") return reply(Json(std::string(quarn::app::kVersion)));

    if (module == "storage") return reply(page_storage_op(op, args));

    if (module == "test") {
        if (op == "webview_eval") {
            std::weak_ptr<Connection> weak = conn;
            return window_->evaluate(args.text("script"), [weak, id](CommandResult r) {
                if (auto c = weak.lock()) c->reply(id, r);
            });
        }
        auto r = test_op(conn, op, args);
        if (!args.ok()) return refused();
        if (r) reply(*r);
        return;
    }
    reply(std::unexpected(acl_refusal(cmd)));
}

std::optional<CommandResult> DesktopShell::fs_op(const std::shared_ptr<Connection>& conn, std::uint64_t id,
                                                 const std::string& op, const PluginArgs& args) {
    FsRequest request;
    request.op = op;
    const bool two = op == "copy_file" || op == "rename";
    const char* first = two ? (op == "rename" ? "oldPath" : "fromPath") : "path";
    if (args.has(first)) request.path = args.text(first);
    if (two && args.has(op == "rename" ? "newPath" : "toPath"))
        request.other = args.text(op == "rename" ? "newPath" : "toPath");
    if (op == "write_text_file" && args.has("contents")) request.contents = args.text("contents");
    if (op == "write_text_file") request.create_new = args.in("options").flag("createNew");
    if (op == "mkdir" || op == "remove") request.recursive = args.in("options").flag("recursive");
    if (!args.ok()) return std::unexpected(args.error());
    static constexpr std::string_view kOps[] = {"read_dir", "read_file", "read_text_file", "write_text_file",
                                                "copy_file", "rename",   "mkdir",         "remove",
                                                "stat",      "exists",   "reveal_item_in_dir"};
    if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps))
        return std::unexpected(acl_refusal("plugin:fs|" + op));
    // Checks and file work run on the blocking pool, never on the main loop:
    // a slow disk or a special file must not stall the page.
    std::weak_ptr<Connection> weak = conn;
    app_.runtime().post_blocking([this, weak, id, request = std::move(request)] {
        CommandResult r = run_fs_request(scope_, request);
        if (auto c = weak.lock()) c->reply(id, r);
    });
    return std::nullopt;
}

void DesktopShell::watch_op(const std::shared_ptr<Connection>& conn, std::uint64_t id, const PluginArgs& args) {
    std::vector<std::string> paths;
    if (const Json* list = args.has("paths") ? args.list("paths") : nullptr) {
        for (const auto& p : *list) {
            if (!p.is_string()) args.refuse("paths", p, "a string");
            else paths.push_back(p.get<std::string>());
        }
        if (list->empty()) args.refuse("paths", *list, "a list of paths");
    }
    const Json* ref = args.has("onEvent") ? args.member("onEvent") : nullptr;
    auto channel = ref ? open_bridge_channel(conn, *ref) : nullptr;
    if (ref && !channel) args.refuse("onEvent", *ref, "a channel");
    const PluginArgs options = args.in("options");
    const bool recursive = options.flag("recursive");
    const auto delay = options.whole("delayMs").value_or(2000);
    if (!args.ok()) return conn->reply(id, std::unexpected(args.error()));

    std::weak_ptr<Connection> weak = conn;
    const unsigned delay_ms = static_cast<unsigned>(std::min<std::uint64_t>(delay, 24 * 3600 * 1000));
    app_.runtime().post_blocking([this, weak, id, paths = std::move(paths), recursive, delay_ms,
                                           channel = std::move(channel)]() mutable {
        std::vector<std::filesystem::path> list;
        for (const auto& p : paths) {
            auto real = scope_.check(p);
            if (!real) {
                if (auto c = weak.lock()) c->reply(id, std::unexpected(real.error()));
                return;
            }
            // Changes are reported in the page's own spelling of the path when
            // that spelling, read as text, names the same place; otherwise
            // (links and ".." that only the system resolves) the real one.
            const auto spelled = *normal_absolute(p);
            const auto same = real_location(spelled);
            list.push_back(same && *same == *real ? spelled : *real);
        }
        auto started = FsWatcher::start(list, recursive, delay_ms, std::move(channel));
        std::shared_ptr<FsWatcher> watcher;
        if (started) watcher = std::move(*started);
        on_main_loop([this, weak, id, watcher = std::move(watcher), error = started ? std::string() : started.error()] {
            auto c = weak.lock();
            if (!c || !c->is_open()) return;
            if (!watcher) return c->reply(id, std::unexpected(error));
            const auto rid = next_rid_++;
            watches_[rid] = Watch{c->id(), watcher};
            c->reply(id, Json(rid));
        });
    });
}

std::optional<CommandResult> DesktopShell::test_op(const std::shared_ptr<Connection>& conn, const std::string& op,
                                                   const PluginArgs& args) {
    if (op == "enabled") return Json(true);
    if (op == "kill_web_process") return Json(window_->terminate_web_process());
    if (op == "dialog_push") {
        const Json* answer = args.member("answer");
        dialog_answers_.push_back(answer ? *answer : Json());
        return Json(nullptr);
    }
    if (op == "window_state") {
        Json s = window_->state();
        s["destroyPending"] = destroy_pending_;
        return s;
    }
    if (op == "hold_destroy") {
        hold_destroy_ = true;
        return Json(nullptr);
    }
    if (op == "release_destroy") {
        hold_destroy_ = false;
        if (destroy_pending_) window_->destroy();
        return Json(nullptr);
    }

    if (op == "drop_sockets") {  // every page socket ends, as a sleep or a network change would
        bridge_->drop_sockets();
        return Json(nullptr);
    }
    if (op == "close") {  // a close request as the window manager sends it
        if (!close_requested()) window_->destroy();
        return Json(nullptr);
    }
    if (op == "drop") {
        std::vector<std::string> paths;
        if (const Json* list = args.list("paths"))
            for (const auto& p : *list)
                if (p.is_string()) paths.push_back(p.get<std::string>());
        // Where the drop lands, in the window's physical pixels (a corner by default).
        const double x = args.number("x").value_or(10);
        const double y = args.number("y").value_or(10);
        if (!args.ok()) return std::nullopt;
        files_dropped(paths, x, y);
        return Json(nullptr);
    }
    if (op == "emit") {  // events sent from a worker thread
        const std::string event = args.text("event");
        const std::uint64_t count = args.whole("count").value_or(1);
        const std::string pad = args.text("pad");
        if (!args.ok()) return std::nullopt;
        std::thread([&app = app_, event, count, pad] {
            for (std::uint64_t i = 0; i < count; ++i) {
                Json payload = Json::object();
                payload["i"] = i;
                payload["pad"] = pad;
                (void)quarn::app::emit_json_event(app, event, std::move(payload));
            }
        }).detach();
        return Json(nullptr);
    }
    if (op == "channel") {  // channel records sent from a worker thread
        const Json* ref = args.member("onEvent");
        auto channel = ref ? open_bridge_channel(conn, *ref) : nullptr;
        if (!channel) return std::unexpected(std::string("invalid channel"));
        const std::uint64_t count = args.whole("count").value_or(1);
        if (!args.ok()) return std::nullopt;
        std::thread([channel = std::move(channel), count]() mutable {
            for (std::uint64_t i = 0; i < count; ++i) (void)channel->send(Json{{"i", i}});
            channel.reset();
        }).detach();
        return Json(nullptr);
    }
    if (op == "log") {
        quarn::log::get("quarn_studio_lib")->info("{}", args.text("message"));
        return Json(nullptr);
    }
    return std::unexpected(acl_refusal("plugin:test|" + op));
}

// The page's settings kept with the host, in the per-user data folder: the
// page's stored state does not depend on its origin, which changes with the
// port when the remembered one is taken. The page mirrors its local-storage
// entries here and, on an origin that has none yet, takes them back.
namespace {

constexpr std::size_t kPageStorageBytes = std::size_t{4} << 20;

bool page_storage_key(std::string_view key) {
    return key.size() <= 256 && (key.starts_with("quarn-studio:") || key.starts_with("react-resizable-panels:"));
}

}  // namespace

CommandResult DesktopShell::page_storage_op(const std::string& op, const PluginArgs& args) {
    const auto file = app_.dirs().data.empty() ? std::filesystem::path() : app_.dirs().data / "page-storage.json";
    if (!page_storage_) {
        page_storage_ = Json::object();
        if (auto text = quarn::read_file(file); !file.empty() && text) {
            Json saved = Json::parse(*text, nullptr, false);
            if (saved.is_object())
                for (auto& [key, value] : saved.items())
                    if (page_storage_key(key) && value.is_string()) (*page_storage_)[key] = value;
        }
    }
    if (op == "load") return *page_storage_;
    // set: {"entries": {key: text, or null to remove}}
    const Json* entries = args.member("entries");
    if (!entries || !entries->is_object()) return std::unexpected(std::string("invalid args `entries` for command `set`"));
    Json next = *page_storage_;
    for (const auto& [key, value] : entries->items()) {
        if (!page_storage_key(key)) return std::unexpected(fmt::format("page storage key not allowed: {}", key));
        if (value.is_null()) next.erase(key);
        else if (value.is_string()) next[key] = value;
        else return std::unexpected(fmt::format("page storage value of {} is not text", key));
    }
    std::string text = next.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kPageStorageBytes) return std::unexpected(std::string("page storage is full"));
    if (!file.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (auto w = quarn::write_file_atomic(file, text); !w) return std::unexpected(w.error());
    }
    page_storage_ = std::move(next);
    return Json(nullptr);
}

}  // namespace quarn::host
