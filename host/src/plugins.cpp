// The shell operations the page may call, declared in one table: window, web
// view, dialogs, file system, opener, path, events, the page's kept settings,
// and the test hooks. A call outside the table is refused; a call in it has
// its arguments checked against the row before the handler runs.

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
using Kind = ShellArgKind;
using Path = std::filesystem::path;

// ---- argument declarations ----

constexpr std::span<const ShellArgSpec> kNoArgs{};

// A required kind is a promise to the handler: listen reads *c.args.whole("handler") without
// testing it, because a call lacking the number is refused before the handler runs. Turning a kind
// here into its Opt form means the handler must first learn to cope with a missing value.
constexpr ShellArgSpec kListen[] = {{"event", Kind::String}, {"handler", Kind::Whole64}};
// The eventId is the number that listen answered, which is the handler number the page passed in.
constexpr ShellArgSpec kUnlisten[] = {{"event", Kind::String}, {"eventId", Kind::Whole64}};

// The label is accepted so that a call carrying it passes the check, but no window handler reads
// it: they all act on the shell's one window_.
constexpr ShellArgSpec kWindow[] = {{"label", Kind::OptString}};
constexpr ShellArgSpec kWindowFlag[] = {{"label", Kind::OptString}, {"value", Kind::OptBool}};
// Unlike the window flags, the zoom value is required, as the handler dereferences it untested.
constexpr ShellArgSpec kZoom[] = {{"label", Kind::OptString}, {"value", Kind::Number}};

// This list is used twice: nested in kDialogPick to check the options object, and again by
// dialog_fields to pick what is passed to the window. A field added here is therefore both
// accepted and handed on. For the filters the row covers the list itself; its entries are examined
// in dialog_fields.
constexpr ShellArgSpec kDialogOptionFields[] = {
    {"directory", Kind::OptBool},    {"multiple", Kind::OptBool}, {"title", Kind::OptString},
    {"defaultPath", Kind::OptString}, {"filters", Kind::OptList},
};
constexpr ShellArgSpec kDialogPick[] = {{"options", Kind::OptOptions, kDialogOptionFields}};
// A message box takes its fields at the top level of the arguments, not inside an options object;
// dialog_op relies on that difference.
constexpr ShellArgSpec kDialogMessage[] = {
    {"message", Kind::OptString}, {"title", Kind::OptString},       {"kind", Kind::OptString},
    {"okLabel", Kind::OptString}, {"cancelLabel", Kind::OptString},
};

constexpr ShellArgSpec kPath[] = {{"path", Kind::String}};
constexpr ShellArgSpec kCreateNew[] = {{"createNew", Kind::OptBool}};
constexpr ShellArgSpec kWriteText[] = {
    {"path", Kind::String}, {"contents", Kind::String}, {"options", Kind::OptOptions, kCreateNew}};
constexpr ShellArgSpec kCopy[] = {{"fromPath", Kind::String}, {"toPath", Kind::String}};
constexpr ShellArgSpec kRename[] = {{"oldPath", Kind::String}, {"newPath", Kind::String}};
constexpr ShellArgSpec kRecursive[] = {{"recursive", Kind::OptBool}};
constexpr ShellArgSpec kPathRecursive[] = {{"path", Kind::String}, {"options", Kind::OptOptions, kRecursive}};
constexpr ShellArgSpec kWatchOptions[] = {{"recursive", Kind::OptBool}, {"delayMs", Kind::OptWhole64}};
// StringList covers the entries as well as the list, so watch_op converts each one to a string
// without looking at its type. An empty list does pass this row and is refused in watch_op.
constexpr ShellArgSpec kWatch[] = {
    {"paths", Kind::StringList}, {"onEvent", Kind::ChannelRef}, {"options", Kind::OptOptions, kWatchOptions}};
// The rid is the number that watch answered when the watcher was started.
constexpr ShellArgSpec kResource[] = {{"rid", Kind::Whole64}};

constexpr ShellArgSpec kUrl[] = {{"url", Kind::String}};
constexpr ShellArgSpec kJoin[] = {{"paths", Kind::StringList}};
constexpr ShellArgSpec kBasename[] = {{"path", Kind::String}, {"ext", Kind::OptString}};
constexpr ShellArgSpec kLog[] = {{"level", Kind::OptWhole64}, {"message", Kind::OptString}};
// The entries must be an object, while written may be anything or be left out; the handler keeps
// "left out" apart by passing a null pointer on to the page storage.
constexpr ShellArgSpec kStorageSet[] = {{"entries", Kind::Object}, {"written", Kind::OptAny}};

constexpr ShellArgSpec kTestDialogPush[] = {{"answer", Kind::OptAny}};
constexpr ShellArgSpec kTestDrop[] = {{"paths", Kind::OptList}, {"x", Kind::OptNumber}, {"y", Kind::OptNumber}};
constexpr ShellArgSpec kTestEmit[] = {{"event", Kind::OptString}, {"count", Kind::OptWhole64}, {"pad", Kind::OptString}};
constexpr ShellArgSpec kTestChannel[] = {{"onEvent", Kind::ChannelRef}, {"count", Kind::OptWhole64}};
constexpr ShellArgSpec kTestMessage[] = {{"message", Kind::OptString}};
constexpr ShellArgSpec kTestScript[] = {{"script", Kind::OptString}};

// ---- helpers of the handlers ----

// The options of a file dialog or the fields of a message box, with only what
// was given (no nulls) passed on to the window; the filters' entries are
// checked here. The error is the call's answer.
std::expected<Json, std::string> dialog_fields(const PluginArgs& args, std::span<const ShellArgSpec> declared) {
    // Starting from an object rather than null means that a call with no fields still hands the
    // window an object, an empty one.
    Json out = Json::object();
    for (const auto& field : declared) {
        const Json* v = args.member(field.key);
        if (!v) continue;
        // The other fields are copied as they are, since the row has settled their kind by now.
        if (field.key != "filters") {
            out[field.key] = *v;
            continue;
        }
        Json list = Json::array();
        for (const auto& f : *v) {
            const PluginArgs filter(field.key, f);
            const Json* name = filter.member("name");
            const Json* ext = filter.member("extensions");
            // One malformed filter refuses the whole dialog. A null entry passes, as does an
            // object without a name or extensions; a name that is not a string, or extensions that
            // are not a list, do not.
            if (!(f.is_object() || f.is_null()) || (name && !name->is_string()) || (ext && !ext->is_array()))
                return std::unexpected(args.refusal("filters", f, "a filter with a name and a list of extensions"));
            // Entries that are not strings are dropped without an error: ["svg", 3, "png"] goes on
            // as ["svg", "png"].
            Json extensions = Json::array();
            if (ext)
                for (const auto& e : *ext)
                    if (e.is_string()) extensions.push_back(e);
            // Both keys are written even when the page left them out, as an empty name and an
            // empty list, so the window finds the same shape in every filter.
            list.push_back(Json{{"name", name ? *name : Json("")}, {"extensions", std::move(extensions)}});
        }
        out["filters"] = std::move(list);
    }
    return out;
}

// reveal_item_in_dir: the file manager shows the folder that holds the item.
CommandResult reveal_in_folder(const std::filesystem::path& p) {
    // With an error code the lookup does not throw; a lookup that fails answers false and is
    // reported as a missing path.
    std::error_code ec;
    if (!std::filesystem::exists(p, ec))
        return std::unexpected(fmt::format("path does not exist: {}", quarn::path_text(p)));
    // The folder is opened, not the item: for /home/u/a.txt the desktop is asked to open /home/u.
    auto opened = open_with_desktop(p.parent_path().string());
    if (!opened) return std::unexpected(opened.error());
    return Json(nullptr);
}

// Success is a null answer and failure is a complete refusal, so a caller can hand the failing
// result to reply unchanged.
CommandResult event_name_checked(const std::string& event) {
    if (quarn::app::is_valid_event_name(event)) return Json(nullptr);
    return std::unexpected(std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
}

const Json kNull = Json(nullptr);

}  // namespace

// Makes the answer function for work that outlives the handler. It keeps the call's id and a weak
// reference to the connection, so a slow job does not keep a closed connection alive; if the
// connection is gone by then, the answer is dropped.
std::function<void(CommandResult)> ShellCall::later() const {
    return [weak = std::weak_ptr<Connection>(conn), id = id](CommandResult r) {
        if (auto c = weak.lock()) c->reply(id, r);
    };
}

// Each row holds the name, the declared arguments, the handler and, for test hooks, a final true.
// The table is built once and lives until the program ends, so the pointers that
// find_shell_operation gives out stay valid. Handlers capture nothing and get the shell as their
// first parameter.
std::span<const ShellOperation> DesktopShell::shell_operations() {
    using S = DesktopShell;
    using C = const ShellCall&;
    // File work runs on the blocking pool, never on the main loop: a slow
    // disk or a special file must not stall the page. Paths are checked
    // against the scope where they really lead, and the work is done on that
    // location; reads check and open in one step (nothing swapped in between
    // is read) and changes act from a descriptor of the folder that holds the
    // checked location (nothing swapped in between is changed); remove and
    // rename act on a link itself, never on what it names.
    static const ShellOperation table[] = {
        {"plugin:event|listen", kListen,
         [](S&, C c) {
             const std::string event = c.args.text("event");
             if (auto bad = event_name_checked(event); !bad) return c.reply(bad);
             const auto handler = *c.args.whole("handler");
             // The listener is registered before the answer goes out, so an event sent once the
             // page has its answer finds the listener in place.
             c.conn->listen(event, handler);
             c.reply(Json(handler));
         }},
        {"plugin:event|unlisten", kUnlisten,
         [](S&, C c) {
             const std::string event = c.args.text("event");
             if (auto bad = event_name_checked(event); !bad) return c.reply(bad);
             c.conn->unlisten(event, *c.args.whole("eventId"));
             c.reply(kNull);
         }},

        {"plugin:window|minimize", kWindow, [](S& s, C c) { s.window_->minimize(), c.reply(kNull); }},
        {"plugin:window|toggle_maximize", kWindow, [](S& s, C c) { s.window_->toggle_maximize(), c.reply(kNull); }},
        {"plugin:window|internal_toggle_maximize", kWindow,
         [](S& s, C c) { s.window_->toggle_maximize(), c.reply(kNull); }},
        {"plugin:window|close", kWindow,
         [](S& s, C c) {
             // The answer is sent first because the window may be gone after the next line. When
             // close_requested() answers true, the window is not destroyed here.
             c.reply(kNull);
             if (!s.close_requested()) s.window_->destroy();
         }},
        {"plugin:window|destroy", kWindow,
         [](S& s, C c) {
             // Answered first for the same reason as close. While a test holds destruction the
             // request is only noted in destroy_pending_, and release_destroy carries it out
             // later.
             c.reply(kNull);
             if (s.hold_destroy_)
                 s.destroy_pending_ = true;
             else
                 s.destroy_asked(c.conn->id());
         }},
        {"plugin:window|is_maximized", kWindow, [](S& s, C c) { c.reply(Json(s.window_->is_maximized())); }},
        {"plugin:window|is_always_on_top", kWindow, [](S& s, C c) { c.reply(Json(s.window_->is_always_on_top())); }},
        {"plugin:window|set_always_on_top", kWindowFlag,
         [](S& s, C c) { s.window_->set_always_on_top(c.args.flag("value")), c.reply(kNull); }},
        {"plugin:window|is_fullscreen", kWindow, [](S& s, C c) { c.reply(Json(s.window_->is_fullscreen())); }},
        {"plugin:window|set_fullscreen", kWindowFlag,
         [](S& s, C c) { s.window_->set_fullscreen(c.args.flag("value")), c.reply(kNull); }},
        {"plugin:window|start_dragging", kWindow, [](S& s, C c) { s.window_->start_dragging(), c.reply(kNull); }},

        {"plugin:webview|set_webview_zoom", kZoom,
         [](S& s, C c) { s.window_->set_zoom(*c.args.number("value")), c.reply(kNull); }},

        {"plugin:dialog|open", kDialogPick, [](S& s, C c) { s.dialog_op(c, &PlatformWindow::dialog_open); }},
        {"plugin:dialog|save", kDialogPick, [](S& s, C c) { s.dialog_op(c, &PlatformWindow::dialog_save); }},
        {"plugin:dialog|message", kDialogMessage, [](S& s, C c) { s.dialog_op(c, &PlatformWindow::dialog_message); }},

        {"plugin:fs|read_dir", kPath,
         [](S& s, C c) { s.answer_on_path(c, LastLink::Follow, [](const Path& p) { return fsops::read_dir(p); }); }},
        {"plugin:fs|read_file", kPath,
         [](S& s, C c) {
             // The path is copied into the job because the call's arguments end with the handler,
             // while the job runs later on another thread. The scope is taken by reference, so the
             // shell must outlive the work it posts. The page's own spelling is passed on, since
             // read_file does the scope check and the opening together.
             s.answer_blocking(c, [&scope = s.scope_, path = c.args.text("path")] { return fsops::read_file(scope, path); });
         }},
        {"plugin:fs|read_text_file", kPath,
         [](S& s, C c) {
             s.answer_blocking(c, [&scope = s.scope_, path = c.args.text("path")] {
                 return fsops::read_text_file(scope, path);
             });
         }},
        {"plugin:fs|write_text_file", kWriteText,
         [](S& s, C c) {
             // Everything the job needs, including the flag nested in options, is read out now and
             // captured by value; c must not be used inside the job.
             s.answer_blocking(c, [&scope = s.scope_, path = c.args.text("path"), contents = c.args.text("contents"),
                                   create_new = c.args.in("options").flag("createNew")] {
                 return fsops::write_text_file(scope, path, contents, create_new);
             });
         }},
        {"plugin:fs|copy_file", kCopy,
         [](S& s, C c) {
             s.answer_blocking(c, [&scope = s.scope_, from = c.args.text("fromPath"), to = c.args.text("toPath")] {
                 return fsops::copy_file(scope, from, to);
             });
         }},
        {"plugin:fs|mkdir", kPathRecursive,
         [](S& s, C c) {
             s.answer_blocking(c, [&scope = s.scope_, path = c.args.text("path"),
                                   recursive = c.args.in("options").flag("recursive")] {
                 return fsops::mkdir(scope, path, recursive);
             });
         }},
        {"plugin:fs|remove", kPathRecursive,
         [](S& s, C c) {
             // The unresolved path goes to fsops::remove together with the scope, because
             // following a final link here would delete what it names instead of the link.
             s.answer_blocking(c, [&scope = s.scope_, path = c.args.text("path"),
                                   recursive = c.args.in("options").flag("recursive")] {
                 return fsops::remove(scope, path, recursive);
             });
         }},
        {"plugin:fs|rename", kRename,
         [](S& s, C c) {
             s.answer_blocking(c, [&scope = s.scope_, from = c.args.text("oldPath"), to = c.args.text("newPath")] {
                 return fsops::rename(scope, from, to);
             });
         }},
        {"plugin:fs|stat", kPath,
         [](S& s, C c) {
             // The entry itself answers isSymlink; what it names must be in scope too.
             s.answer_on_path(c, LastLink::Follow, [&scope = s.scope_, path = c.args.text("path")](const Path&) {
                 // Two checks with different aims. The outer one follows the link and refuses the
                 // call when the target is out of scope; its resolved path is not used here. This
                 // one keeps the last link, so stat describes the link itself and not the file
                 // behind it.
                 auto entry = scope.check(path, LastLink::Keep);
                 return entry ? fsops::stat(*entry) : std::unexpected(entry.error());
             });
         }},
        {"plugin:fs|exists", kPath,
         [](S& s, C c) { s.answer_on_path(c, LastLink::Follow, [](const Path& p) { return fsops::exists(p); }); }},
        {"plugin:fs|watch", kWatch, [](S& s, C c) { s.watch_op(c); }},

        {"plugin:opener|open_url", kUrl,
         [](S&, C c) {
             const std::string url = c.args.text("url");
             // The test comes before the desktop is involved, so a refused address never reaches
             // the opener.
             if (!url_allowed(url)) return c.reply(std::unexpected(fmt::format("Not allowed to open url {}", url)));
             auto r = open_with_desktop(url);
             c.reply(r ? CommandResult(kNull) : std::unexpected(r.error()));
         }},
        {"plugin:opener|reveal_item_in_dir", kPath,
         [](S& s, C c) { s.answer_on_path(c, LastLink::Follow, reveal_in_folder); }},

        {"plugin:path|join", kJoin, [](S&, C c) { c.reply(fsops::join(*c.args.member("paths"))); }},
        {"plugin:path|dirname", kPath, [](S&, C c) { c.reply(fsops::dirname(c.args.text("path"))); }},
        {"plugin:path|basename", kBasename,
         [](S&, C c) { c.reply(fsops::basename(c.args.text("path"), c.args.text("ext"))); }},

        {"plugin:resources|close", kResource,  // ends a watch
         [](S& s, C c) { s.watches_.erase(*c.args.whole("rid")), c.reply(kNull); }},

        {"plugin:log|log", kLog,
         [](S&, C c) {
             // The levels count from 1, so slot 0 is a filler that lets the number serve directly
             // as the index: 1 is trace, 3 is info, 5 is err.
             static const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::trace,
                                                                spdlog::level::debug, spdlog::level::info,
                                                                spdlog::level::warn,  spdlog::level::err};
             std::uint64_t level = c.args.whole("level").value_or(3);
             // This keeps the index inside the six slots: a level of 0 or 9 becomes 3, the same
             // info level as a missing one.
             if (level < 1 || level > 5) level = 3;
             // The message is an argument to "{}" and not the format itself, so braces in the
             // page's text are logged as they are.
             quarn::log::get("webview")->log(levels[level], "{}", c.args.text("message"));
             c.reply(kNull);
         }},

        {"plugin:app|version", kNoArgs, [](S&, C c) { c.reply(Json(std::string(quarn::app::kVersion))); }},

        // The file is read and written off the main loop: a slow disk or a
        // special file in its place must not stall the page.
        {"plugin:storage|load", kNoArgs,
         [](S& s, C c) { s.answer_blocking(c, [&kept = s.page_storage_] { return CommandResult(kept.load()); }); }},
        {"plugin:storage|set", kStorageSet,
         [](S& s, C c) {
             // This points into the call's arguments, which are gone when the job runs; the
             // capture below therefore copies the value into an optional.
             const Json* written = c.args.member("written");
             s.answer_blocking(c, [&kept = s.page_storage_, entries = *c.args.member("entries"),
                                   written = written ? std::optional<Json>(*written) : std::nullopt] {
                 // The pointer handed over is to the job's own copy, or null when the page gave no
                 // written value.
                 auto r = kept.set(entries, written ? &*written : nullptr);
                 return r ? CommandResult(Json(nullptr)) : std::unexpected(r.error());
             });
         }},

        // ---- test hooks ----
        {"plugin:test|enabled", kNoArgs, [](S&, C c) { c.reply(Json(true)); }, true},
        {"plugin:test|kill_web_process", kNoArgs,
         [](S& s, C c) { c.reply(Json(s.window_->terminate_web_process())); }, true},
        {"plugin:test|dialog_fonts", kNoArgs, [](S& s, C c) { c.reply(s.window_->dialog_fonts()); }, true},
        {"plugin:test|webview_eval", kTestScript,
         [](S& s, C c) { s.window_->evaluate(c.args.text("script"), c.later()); }, true},
        {"plugin:test|dialog_push", kTestDialogPush,
         [](S& s, C c) {
             const Json* answer = c.args.member("answer");
             // Answers are added at the back of the list, and an omitted answer is stored as null.
             s.dialog_answers_.push_back(answer ? *answer : Json());
             c.reply(kNull);
         },
         true},
        {"plugin:test|window_state", kNoArgs,
         [](S& s, C c) {
             Json state = s.window_->state();
             // The pending flag belongs to the shell, not the window, so it is added to the
             // window's state here; a test can see by it that a held destroy has arrived.
             state["destroyPending"] = s.destroy_pending_;
             c.reply(state);
         },
         true},
        {"plugin:test|hold_destroy", kNoArgs, [](S& s, C c) { s.hold_destroy_ = true, c.reply(kNull); }, true},
        {"plugin:test|release_destroy", kNoArgs,
         [](S& s, C c) {
             // The hold is lifted first, so later destroy calls act at once again; the window is
             // destroyed here only if one was asked for during the hold.
             s.hold_destroy_ = false;
             if (s.destroy_pending_) s.window_->destroy();
             c.reply(kNull);
         },
         true},
        // Every page socket ends, as a sleep or a network change would.
        {"plugin:test|drop_sockets", kNoArgs,
         [](S& s, C c) {
             s.bridge_->drop_sockets();
             c.reply(kNull);
         },
         true},
        // A close request as the window manager sends it.
        {"plugin:test|close", kNoArgs,
         [](S& s, C c) {
             if (!s.close_requested()) s.window_->destroy();
             c.reply(kNull);
         },
         true},
        // Files dropped where the drop lands, in the window's physical pixels (a corner by default).
        {"plugin:test|drop", kTestDrop,
         [](S& s, C c) {
             std::vector<std::string> paths;
             // Without a list the drop carries no paths, and entries that are not strings are
             // skipped.
             if (const Json* list = c.args.member("paths"))
                 for (const auto& p : *list)
                     if (p.is_string()) paths.push_back(p.get<std::string>());
             s.files_dropped(paths, c.args.number("x").value_or(10), c.args.number("y").value_or(10));
             c.reply(kNull);
         },
         true},
        // Events sent from a worker thread.
        {"plugin:test|emit", kTestEmit,
         [](S& s, C c) {
             // The thread is detached and outlives the handler, so the texts and the count are
             // copied; app is a reference and must still exist while events are being sent. A
             // count of 3 sends i as 0, 1 and 2; a count of 0 sends nothing.
             std::thread([&app = s.app_, event = c.args.text("event"), count = c.args.whole("count").value_or(1),
                          pad = c.args.text("pad")] {
                 for (std::uint64_t i = 0; i < count; ++i) {
                     Json payload = Json::object();
                     payload["i"] = i;
                     payload["pad"] = pad;
                     (void)quarn::app::emit_json_event(app, event, std::move(payload));
                 }
             }).detach();
             // Nothing waits for the thread, so the page may get this answer before, between or
             // after the events.
             c.reply(kNull);
         },
         true},
        // Channel records sent from a worker thread.
        {"plugin:test|channel", kTestChannel,
         [](S&, C c) {
             // The channel is opened before the thread starts, so that a bad reference can still
             // be answered as an error.
             auto channel = open_bridge_channel(c.conn, *c.args.member("onEvent"));
             if (!channel) return c.reply(std::unexpected(std::string("invalid channel")));
             // The lambda is mutable so that it can let go of its channel right after the last
             // record.
             std::thread([channel = std::move(channel), count = c.args.whole("count").value_or(1)]() mutable {
                 for (std::uint64_t i = 0; i < count; ++i) (void)channel->send(Json{{"i", i}});
                 channel.reset();
             }).detach();
             c.reply(kNull);
         },
         true},
        {"plugin:test|log", kTestMessage,
         [](S&, C c) {
             quarn::log::get("quarn_studio_lib")->info("{}", c.args.text("message"));
             c.reply(kNull);
         },
         true},
    };
    return table;
}

// A test hook asked for while hooks are off gives the same nullptr as an unknown name, so the
// caller refuses both in the same way and the page cannot tell that the hook exists.
const ShellOperation* DesktopShell::find_shell_operation(std::string_view name, bool test_hooks) {
    for (const auto& op : shell_operations())
        if (op.name == name) return op.test_hook && !test_hooks ? nullptr : &op;
    return nullptr;
}

// A single pick arrives as a string and several as an array. Any other answer, such as null,
// matches neither branch and widens nothing.
void DesktopShell::grant_picked(const Json& answer) {
    if (answer.is_string()) scope_.allow(answer.get<std::string>());
    if (answer.is_array())
        for (const auto& p : answer)
            if (p.is_string()) scope_.allow(p.get<std::string>());
}

// The order matters: the name is looked up, the arguments are checked against its row, and only
// then does the handler run, which is why handlers may dereference required values. From there the
// handler owes the page its answer. The args object is local to this call, so work that runs later
// must copy what it needs.
void DesktopShell::handle_shell_op(const std::shared_ptr<Connection>& conn, std::uint64_t id, const std::string& cmd,
                                   const Json& raw) {
    const ShellOperation* op = find_shell_operation(cmd, options_.test_hooks);
    if (!op) return conn->reply(id, std::unexpected(acl_refusal(cmd)));
    if (auto refused = check_shell_args(cmd, op->args, raw)) return conn->reply(id, std::unexpected(*refused));
    const PluginArgs args(cmd, raw);
    op->handler(*this, ShellCall{conn, id, args});
}

// Both the work and its reply run on a pool thread, so work must not touch state that belongs to
// the main loop.
void DesktopShell::answer_blocking(const ShellCall& call, std::function<CommandResult()> work) {
    app_.runtime().post_blocking([work = std::move(work), done = call.later()] { done(work()); });
}

// The scope check is part of the posted job, because resolving a path touches the disk too. The
// work receives the checked location, not the page's spelling, and does not run at all when the
// check fails.
void DesktopShell::answer_on_path(const ShellCall& call, LastLink last, PathWork work) {
    answer_blocking(call, [&scope = scope_, path = call.args.text("path"), last, work = std::move(work)] {
        auto p = scope.check(path, last);
        return p ? work(*p) : std::unexpected(p.error());
    });
}

void DesktopShell::dialog_op(const ShellCall& call, void (PlatformWindow::*show)(const Json&, PlatformWindow::Done)) {
    // The member pointer itself tells which dialog is wanted: a message box has its fields at the
    // top level, the file dialogs have theirs in options.
    const bool message = show == &PlatformWindow::dialog_message;
    auto fields = message ? dialog_fields(call.args, kDialogMessage)
                          : dialog_fields(call.args.in("options"), kDialogOptionFields);
    if (!fields) return call.reply(std::unexpected(fields.error()));
    // What the user picks becomes readable by the page.
    auto done = [this, picks = !message, answer = call.later()](CommandResult r) {
        // The grant comes before the answer, so the page can read the picked file as soon as it
        // hears of it. A message box is left out, because a string it answers is not a path the
        // user chose.
        if (r && picks) grant_picked(*r);
        answer(r);
    };
    ((*window_).*show)(*fields, std::move(done));
}

// Starts a watch in three stages: arguments and channel are checked in the handler, paths are
// resolved and the watcher started on the blocking pool, and the result is registered and answered
// on the main loop.
void DesktopShell::watch_op(const ShellCall& call) {
    const auto& args = call.args;
    const Json& given = *args.member("paths");
    if (given.empty()) return call.reply(std::unexpected(args.refusal("paths", given, "a list of paths")));
    std::vector<std::string> paths;
    for (const auto& p : given) paths.push_back(p.get<std::string>());
    const Json& ref = *args.member("onEvent");
    auto channel = open_bridge_channel(call.conn, ref);
    if (!channel) return call.reply(std::unexpected(args.refusal("onEvent", ref, "a channel")));
    const PluginArgs options = args.in("options");
    const bool recursive = options.flag("recursive");
    const auto delay = options.whole("delayMs").value_or(2000);

    std::weak_ptr<Connection> weak = call.conn;
    const auto id = call.id;
    // The cap of one day, 86400000 ms, is applied before the cast: a delay of 5000000000 becomes
    // 86400000, where the bare cast to a 32-bit unsigned would wrap it to 705032704.
    const unsigned delay_ms = static_cast<unsigned>(std::min<std::uint64_t>(delay, 24 * 3600 * 1000));
    app_.runtime().post_blocking([this, weak, id, paths = std::move(paths), recursive, delay_ms,
                                  channel = std::move(channel)]() mutable {
        std::vector<std::filesystem::path> list;
        for (const auto& p : paths) {
            // The first path out of scope ends the whole request with its error; no watcher has
            // been created at that point.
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
            // With /home/u a link to /data/u, the page's /home/u/proj really is /data/u/proj. The
            // spelling resolves to that same place, so changes are reported under /home/u/proj,
            // which the page can match with the paths it knows.
            list.push_back(same && *same == *real ? spelled : *real);
        }
        auto started = FsWatcher::start(list, recursive, delay_ms, std::move(channel));
        std::shared_ptr<FsWatcher> watcher;
        if (started) watcher = std::move(*started);
        // Registration moves to the main loop, which keeps next_rid_ and watches_ off the pool
        // threads. The error text is copied along because started ends with this job.
        on_main_loop([this, weak, id, watcher = std::move(watcher), error = started ? std::string() : started.error()] {
            auto c = weak.lock();
            // If the page has gone meanwhile, nothing is registered; the watcher goes away with
            // this closure, and its destructor stops the watching.
            if (!c || !c->is_open()) return;
            if (!watcher) return c->reply(id, std::unexpected(error));
            const auto rid = next_rid_++;
            // The entry is stored before the page learns the rid, so a resources|close sent right
            // after the answer finds it. The connection's id is kept beside the watcher to tell
            // whose watch it is.
            watches_[rid] = Watch{c->id(), watcher};
            c->reply(id, Json(rid));
        });
    });
}

}  // namespace quarn::host
