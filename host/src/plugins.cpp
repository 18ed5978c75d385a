// The shell operations the page may call (after the access list): window,
// web view, dialogs, file system, opener, path, events, and the test hooks.

#include "desktop.hpp"
#include "fs_plugin.hpp"
#include "opener.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <asio/post.hpp>
#include <fmt/format.h>

#include <thread>

namespace quarn::host {
namespace {

using quarn::app::Json;

std::string str(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

bool option(const Json& args, const char* key) {
    auto it = args.find("options");
    return it != args.end() && it->is_object() && flag(*it, key);
}

CommandResult missing(std::string_view cmd, std::string_view key) {
    return std::unexpected(fmt::format("command {} missing required key {}", cmd, key));
}

}  // namespace

void DesktopShell::grant_picked(const Json& answer) {
    if (answer.is_string()) scope_.allow(answer.get<std::string>());
    if (answer.is_array())
        for (const auto& p : answer)
            if (p.is_string()) scope_.allow(p.get<std::string>());
}

void DesktopShell::handle_shell_op(const std::shared_ptr<Connection>& conn, std::uint64_t id, const std::string& cmd,
                                   const Json& args) {
    const auto bar = cmd.find('|');
    const std::string module = cmd.substr(7, bar - 7);
    const std::string op = cmd.substr(bar + 1);
    auto reply = [&](CommandResult r) { conn->reply(id, r); };
    const Json null = Json(nullptr);

    if (module == "event") {
        const std::string event = str(args, "event");
        if (!quarn::app::is_valid_event_name(event))
            return reply(std::unexpected(
                std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")));
        if (op == "listen") {
            if (!args.contains("handler") || !args["handler"].is_number_unsigned()) return reply(missing(cmd, "handler"));
            conn->listen(event, args["handler"].get<std::uint64_t>());
            return reply(args["handler"]);
        }
        if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) return reply(missing(cmd, "eventId"));
        conn->unlisten(event, args["eventId"].get<std::uint64_t>());
        return reply(null);
    }

    if (module == "window") {
        auto& w = *window_;
        if (op == "minimize") w.minimize();
        else if (op == "toggle_maximize" || op == "internal_toggle_maximize") w.toggle_maximize();
        else if (op == "is_maximized") return reply(Json(w.is_maximized()));
        else if (op == "is_always_on_top") return reply(Json(w.is_always_on_top()));
        else if (op == "set_always_on_top") w.set_always_on_top(flag(args, "value"));
        else if (op == "is_fullscreen") return reply(Json(w.is_fullscreen()));
        else if (op == "set_fullscreen") w.set_fullscreen(flag(args, "value"));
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
        auto it = args.find("value");
        if (it == args.end() || !it->is_number()) return reply(missing(cmd, "value"));
        window_->set_zoom(it->get<double>());
        return reply(null);
    }

    if (module == "dialog") {
        std::weak_ptr<Connection> weak = conn;
        auto done = [this, weak, id, picks = op != "message"](CommandResult r) {
            if (r && picks) grant_picked(*r);
            if (auto c = weak.lock()) c->reply(id, r);
        };
        const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
        if (op == "open") return window_->dialog_open(options, done);
        if (op == "save") return window_->dialog_save(options, done);
        return window_->dialog_message(args, done);
    }

    if (module == "fs") {
        if (auto r = fs_op(conn, id, op, args)) reply(*r);
        return;
    }

    if (module == "resources") {  // close: ends a watch
        if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return reply(missing(cmd, "rid"));
        watches_.erase(args["rid"].get<std::uint64_t>());
        return reply(null);
    }

    if (module == "opener") {
        if (op == "open_url") {
            const std::string url = str(args, "url");
            if (!url_allowed(url))
                return reply(std::unexpected(fmt::format("Not allowed to open url {}", url)));
            auto r = open_with_desktop(url);
            return reply(r ? CommandResult(null) : std::unexpected(r.error()));
        }
        auto checked = scope_.check(str(args, "path"));
        if (!checked) return reply(std::unexpected(checked.error()));
        std::error_code ec;
        if (!std::filesystem::exists(*checked, ec))
            return reply(std::unexpected(fmt::format("path does not exist: {}", quarn::path_text(*checked))));
        // The file manager shows the folder that holds the item.
        auto r = open_with_desktop(checked->parent_path().string());
        return reply(r ? CommandResult(null) : std::unexpected(r.error()));
    }

    if (module == "path") {
        if (op == "join") return reply(fsops::join(args.value("paths", Json::array())));
        if (!args.contains("path") || !args["path"].is_string()) return reply(missing(cmd, "path"));
        if (op == "dirname") return reply(fsops::dirname(str(args, "path")));
        return reply(fsops::basename(str(args, "path"), str(args, "ext")));
    }

    if (module == "log") {
        static const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::trace,
                                                           spdlog::level::debug, spdlog::level::info,
                                                           spdlog::level::warn, spdlog::level::err};
        int level = args.value("level", 3);
        if (level < 1 || level > 5) level = 3;
        quarn::log::get("webview")->log(levels[level], "{}", str(args, "message"));
        return reply(null);
    }

    if (module == "app") return reply(Json(std::string(quarn::app::kVersion)));

    if (module == "test") {
        if (op == "webview_eval") {
            std::weak_ptr<Connection> weak = conn;
            return window_->evaluate(str(args, "script"), [weak, id](CommandResult r) {
                if (auto c = weak.lock()) c->reply(id, r);
            });
        }
        if (auto r = test_op(conn, op, args)) reply(*r);
        return;
    }
    reply(std::unexpected(acl_refusal(cmd)));
}

std::optional<CommandResult> DesktopShell::fs_op(const std::shared_ptr<Connection>& conn, std::uint64_t id,
                                                 const std::string& op, const Json& args) {
    const std::string cmd = "plugin:fs|" + op;
    auto checked = [&](const char* key) -> std::expected<std::filesystem::path, std::string> {
        if (!args.contains(key) || !args[key].is_string())
            return std::unexpected(fmt::format("command {} missing required key {}", cmd, key));
        return scope_.check(args[key].get<std::string>());
    };

    if (op == "watch") {
        auto paths = args.value("paths", Json::array());
        if (!paths.is_array() || paths.empty()) return missing(cmd, "paths");
        std::vector<std::filesystem::path> list;
        for (const auto& p : paths) {
            if (!p.is_string()) return missing(cmd, "paths");
            auto c = scope_.check(p.get<std::string>());
            if (!c) return std::unexpected(c.error());
            list.push_back(*c);
        }
        auto channel = open_bridge_channel(conn, args.value("onEvent", Json()));
        if (!channel) return missing(cmd, "onEvent");
        const Json opts = args.value("options", Json::object());
        const bool recursive = opts.is_object() && opts.value("recursive", false);
        unsigned delay = opts.is_object() ? opts.value("delayMs", 2000u) : 2000u;
        auto w = FsWatcher::start(list, recursive, delay, channel);
        if (!w) return std::unexpected(w.error());
        const auto rid = next_rid_++;
        watches_[rid] = Watch{conn->id(), std::move(*w)};
        return Json(rid);
    }

    // One path, or two for copy and rename; all checked here, on the main thread.
    std::function<CommandResult()> work;
    if (op == "copy_file" || op == "rename") {
        auto from = checked(op == "rename" ? "oldPath" : "fromPath");
        if (!from) return std::unexpected(from.error());
        auto to = checked(op == "rename" ? "newPath" : "toPath");
        if (!to) return std::unexpected(to.error());
        if (op == "copy_file")
            work = [f = *from, t = *to] { return fsops::copy_file(f, t); };
        else
            work = [f = *from, t = *to] { return fsops::rename(f, t); };
    } else {
        auto p = checked("path");
        if (!p) return std::unexpected(p.error());
        const auto path = *p;
        if (op == "read_dir") work = [path] { return fsops::read_dir(path); };
        else if (op == "read_text_file") work = [path] { return fsops::read_text_file(path); };
        else if (op == "read_file")
            work = [path]() -> CommandResult {
                auto bytes = quarn::read_file(path);
                if (!bytes) return std::unexpected(bytes.error());
                Json out = Json::array();
                for (unsigned char b : *bytes) out.push_back(b);
                return out;
            };
        else if (op == "write_text_file") {
            if (!args.contains("contents") || !args["contents"].is_string()) return missing(cmd, "contents");
            work = [path, contents = args["contents"].get<std::string>()] {
                return fsops::write_text_file(path, contents);
            };
        } else if (op == "mkdir") work = [path, r = option(args, "recursive")] { return fsops::mkdir(path, r); };
        else if (op == "remove") work = [path, r = option(args, "recursive")] { return fsops::remove(path, r); };
        else if (op == "stat") work = [path] { return fsops::stat(path); };
        else if (op == "exists") work = [path] { return fsops::exists(path); };
        else return std::unexpected(acl_refusal(cmd));
    }
    // File work runs on the blocking pool; the answer is posted back in order.
    std::weak_ptr<Connection> weak = conn;
    asio::post(app_.runtime().blocking(), [weak, id, work = std::move(work)] {
        CommandResult r = work();
        if (auto c = weak.lock()) c->reply(id, r);
    });
    return std::nullopt;
}

std::optional<CommandResult> DesktopShell::test_op(const std::shared_ptr<Connection>& conn, const std::string& op,
                                                   const Json& args) {
    if (op == "enabled") return Json(true);
    if (op == "kill_web_process") return Json(window_->terminate_web_process());
    if (op == "dialog_push") {
        dialog_answers_.push_back(args.value("answer", Json()));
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

    if (op == "close") {  // a close request as the window manager sends it
        if (!close_requested()) window_->destroy();
        return Json(nullptr);
    }
    if (op == "drop") {
        std::vector<std::string> paths;
        for (const auto& p : args.value("paths", Json::array()))
            if (p.is_string()) paths.push_back(p.get<std::string>());
        files_dropped(paths, 10, 10);
        return Json(nullptr);
    }
    if (op == "emit") {  // events sent from a worker thread
        const std::string event = str(args, "event");
        const std::uint64_t count = args.value("count", std::uint64_t{1});
        const std::string pad = str(args, "pad");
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
        auto channel = open_bridge_channel(conn, args.value("onEvent", Json()));
        if (!channel) return std::unexpected(std::string("invalid channel"));
        const std::uint64_t count = args.value("count", std::uint64_t{1});
        std::thread([channel = std::move(channel), count]() mutable {
            for (std::uint64_t i = 0; i < count; ++i) (void)channel->send(Json{{"i", i}});
            channel.reset();
        }).detach();
        return Json(nullptr);
    }
    if (op == "log") {
        quarn::log::get("quarn_studio_lib")->info("{}", str(args, "message"));
        return Json(nullptr);
    }
    return std::unexpected(acl_refusal("plugin:test|" + op));
}

}  // namespace quarn::host
